#include "prompt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <editline/readline.h>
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

}  // namespace

int RunPrompt(HumanSession& session) {
    std::printf("Evaluator Tester console. :help lists the commands.\n");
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
