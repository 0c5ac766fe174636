#include "prompt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <editline/readline.h>
#include <langinfo.h>
#include <string>

#include "output.h"

namespace cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// Ctrl-C while a line is typed drops it and asks again, as a shell does; it
// does not end the session. (Without SA_RESTART the terminal read returns, and
// the line editor hands back no line.) Only while reading: a command that runs
// long can still be stopped with Ctrl-C.
class InterruptAtPrompt {
public:
    InterruptAtPrompt() {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        installed_ = sigaction(SIGINT, &action, &saved_) == 0;
    }
    ~InterruptAtPrompt() {
        if (installed_) sigaction(SIGINT, &saved_, nullptr);
    }
    InterruptAtPrompt(const InterruptAtPrompt&) = delete;
    InterruptAtPrompt& operator=(const InterruptAtPrompt&) = delete;

private:
    struct sigaction saved_ {};
    bool installed_ = false;
};

// The line editor decodes what is typed by LC_CTYPE; in the C locale it drops
// every byte of 0x80 or more. The environment's setting is taken; when it
// names no locale that exists, or plain ASCII, C.UTF-8 (always present in
// glibc) keeps UTF-8 input as typed. Only LC_CTYPE changes: the engine reads
// its decimal separator from the environment's LC_NUMERIC on its own, and the
// process's numeric locale stays "C".
void TakeCharacterLocale() {
    const char* set = std::setlocale(LC_CTYPE, "");
    if (!set || std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int RunPrompt(HumanSession& session, const PromptOptions& options) {
    TakeCharacterLocale();
    if (!options.quiet) std::printf("Evaluator Tester console. :help lists the commands.\n");
    using_history();
    for (;;) {
        if (!FlushOutput()) return OutputFailureStatus();
        g_interrupted = 0;
        char* typed;
        {
            InterruptAtPrompt interrupts;
            typed = readline("> ");
        }
        if (g_interrupted) {
            std::free(typed);
            std::printf("\n");
            continue;
        }
        if (!typed) break;  // end of input
        bool go = true;
        try {
            const std::string line = typed;
            if (line.find_first_not_of(' ') != std::string::npos) add_history(typed);
            go = session.Line(line);
        } catch (const std::bad_alloc&) {
            session.LineTooLong();
        }
        std::free(typed);
        if (!go) break;
    }
    std::printf("\n");
    if (!FlushOutput()) return OutputFailureStatus();
    return 0;
}

}  // namespace cli
