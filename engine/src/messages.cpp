/*
 * Sends message text to the calling thread's handler, standard error by default; a recorder
 * installs itself there and restores the former handler when destroyed.
 */
#include "mathcomp/messages.h"

#include <cstdio>

namespace mathcomp {
namespace {

void WriteToStandardError(const std::string& text, void*) { std::fprintf(stderr, "%s\n", text.c_str()); }

// One handler per thread: separate trees on separate threads report apart.
constinit thread_local MessageHandler t_handler = &WriteToStandardError;
constinit thread_local void* t_context = nullptr;

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler, void* context, void** previousContext) {
    MessageHandler previous = t_handler;
    if (previousContext) *previousContext = t_context;
    // Null selects the default handler, and the context passed with it is dropped.
    t_handler = handler ? handler : &WriteToStandardError;
    t_context = handler ? context : nullptr;
    return previous;
}

void ShowMessage(const std::string& text) { t_handler(text, t_context); }

MessageRecorder::MessageRecorder() {
    previous_ = SetMessageHandler(
        [](const std::string& text, void* self) { static_cast<MessageRecorder*>(self)->messages.push_back(text); },
        this, &previousContext_);
}

// Recorders must end on their own thread in reverse order of construction, or a destroyed one may
// stay installed as context.
MessageRecorder::~MessageRecorder() { SetMessageHandler(previous_, previousContext_); }

std::vector<std::string> MessageRecorder::Take() {
    std::vector<std::string> out;
    // Leaves messages empty, so the next Take returns only later texts.
    out.swap(messages);
    return out;
}

}  // namespace mathcomp
