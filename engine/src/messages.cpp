#include "mathcomp/messages.h"

#include <cstdio>

namespace mathcomp {
namespace {

void WriteToStandardError(const std::string& text, void*) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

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

}  // namespace mathcomp
