#include "prompt.h"

#include <cstdio>
#include <cstdlib>
#include <editline/readline.h>
#include <string>

#include "output.h"

namespace cli {

int RunPrompt(HumanSession& session) {
    std::printf("Evaluator Tester console. :help lists the commands.\n");
    using_history();
    for (;;) {
        if (!FlushOutput()) return OutputFailureStatus();
        char* typed = readline("> ");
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
