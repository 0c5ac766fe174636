#include "mathcomp/messages.h"

#include <cstdio>

namespace mathcomp {
namespace {

void WriteToStandardError(const std::string& text, void*) { std::fprintf(stderr, "%s\n", text.c_str()); }

MessageHandler g_handler = &WriteToStandardError;
void* g_context = nullptr;

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler, void* context, void** previousContext) {
    MessageHandler previous = g_handler;
    if (previousContext) *previousContext = g_context;
    g_handler = handler ? handler : &WriteToStandardError;
    g_context = handler ? context : nullptr;
    return previous;
}

void ShowMessage(const std::string& text) { g_handler(text, g_context); }

MessageRecorder::MessageRecorder() {
    previous_ = SetMessageHandler(
        [](const std::string& text, void* self) { static_cast<MessageRecorder*>(self)->messages.push_back(text); },
        this, &previousContext_);
}

MessageRecorder::~MessageRecorder() { SetMessageHandler(previous_, previousContext_); }

std::vector<std::string> MessageRecorder::Take() {
    std::vector<std::string> out;
    out.swap(messages);
    return out;
}

}  // namespace mathcomp
