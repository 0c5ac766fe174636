#pragma once
// The engine's one output channel: every message it reports about malformed
// input goes through ShowMessage. The program installs what "showing" means
// (a modal box in the window, a recorder in the console harness, a capture in
// tests). The default writes the text to standard error.
//
// The handler belongs to the thread that installs it: each thread has its own
// (the default until it installs one), and ShowMessage calls the handler of the
// thread it runs on. A MessageRecorder records the messages of its own thread.
#include <string>
#include <vector>

namespace mathcomp {

using MessageHandler = void (*)(const std::string& text, void* context);

// Installs a handler for this thread and returns the previous one (with its context in *previousContext
// when that is not null). Passing nullptr restores the default.
MessageHandler SetMessageHandler(MessageHandler handler, void* context = nullptr, void** previousContext = nullptr);

// Shows text; returns when the handler returns (a modal box: when it is closed).
void ShowMessage(const std::string& text);

// For its lifetime, records every message of the thread that made it instead
// of showing it; then puts that thread's previous handler back. Made and
// destroyed on the same thread.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<std::string> messages;

    // Returns the messages recorded so far and forgets them.
    std::vector<std::string> Take();

private:
    MessageHandler previous_;
    void* previousContext_ = nullptr;
};

}  // namespace mathcomp
