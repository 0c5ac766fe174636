#pragma once
// Installs a message handler that records the engine's messages for the
// lifetime of the object, and restores the previous handler afterwards.
#include <string>
#include <vector>

#include "mathcomp/messages.h"

class MessageCapture {
public:
    MessageCapture() { previous_ = mathcomp::SetMessageHandler(&Record, this, &previousContext_); }
    ~MessageCapture() { mathcomp::SetMessageHandler(previous_, previousContext_); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<std::string> messages;

    // Returns the recorded messages and forgets them.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(messages);
        return out;
    }

private:
    static void Record(const std::string& text, void* self) {
        static_cast<MessageCapture*>(self)->messages.push_back(text);
    }
    mathcomp::MessageHandler previous_;
    void* previousContext_ = nullptr;
};
