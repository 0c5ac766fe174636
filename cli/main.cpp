// mathcomp-cli: the test bench's commands in a terminal.
//
//   mathcomp-cli --jsonl [--decimal-separator C] [FILE...]   machine protocol
//   mathcomp-cli [options] [EXPRESSION...]                   human mode
//
// Exit status: 0 success; 1 a protocol error (jsonl) or a command that ended
// in an error (human mode); 2 a usage error or a file that cannot be opened.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "human_mode.h"
#include "mathcomp/number_text.h"
#include "protocol.h"

namespace {

constexpr const char* kVersion = "mathcomp-cli 0.1.0";

constexpr const char* kUsage =
    "Usage:\n"
    "  mathcomp-cli [--decimal-separator C] [--var NAME=VALUE]... [EXPRESSION...]\n"
    "  mathcomp-cli --jsonl [--decimal-separator C] [FILE...]\n"
    "\n"
    "Human mode (the default): each EXPRESSION is split into tokens, built into a\n"
    "tree and evaluated; the tokens, the tree and the value are printed. With no\n"
    "EXPRESSION, reads one expression a line from standard input, with a prompt at\n"
    "a terminal; lines starting with ':' are commands (:help lists them).\n"
    "\n"
    "Machine mode (--jsonl): one JSON command a line from the FILEs, or standard\n"
    "input when none is given or a FILE is '-'; one JSON object a line out.\n"
    "\n"
    "Options:\n"
    "  --decimal-separator C  use C as the decimal separator (not exactly one\n"
    "                         character means '.'); default: the system locale's\n"
    "  --var NAME=VALUE       set a variable before the expressions (human mode)\n"
    "  --help                 show this help\n"
    "  --version              show the version\n"
    "\n"
    "Messages of the engine go to standard error as 'message: TEXT', errors that\n"
    "end a command as 'error: TEXT'.\n"
    "\n"
    "Exit status: 0 success; 1 a protocol error (--jsonl) or a command that ended\n"
    "in an error (human mode); 2 a usage error or a file that cannot be opened.\n";

int RunJsonl(const std::vector<std::string>& files) {
    cli::ProtocolSession session;
    bool allValid = true;
    bool fileError = false;
    auto runStream = [&](std::istream& in) {
        std::string line;
        while (std::getline(in, line)) {
            if (cli::ProtocolSession::IsBlank(line)) continue;
            bool valid = true;
            std::string out = session.Handle(line, valid);
            allValid = allValid && valid;
            out += '\n';
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
    };
    if (files.empty()) runStream(std::cin);
    for (const std::string& file : files) {
        if (file == "-") {
            runStream(std::cin);
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mathcomp-cli: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            fileError = true;
            continue;
        }
        runStream(in);
    }
    return fileError ? 2 : allValid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    bool jsonl = false;
    std::optional<char> separator;
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> variables;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!endOfOptions && arg == "--version") {
            std::puts(kVersion);
            return 0;
        } else if (!endOfOptions && arg == "--jsonl") {
            jsonl = true;
        } else if (!endOfOptions && (arg == "--decimal-separator" || arg.rfind("--decimal-separator=", 0) == 0)) {
            std::string value;
            if (arg == "--decimal-separator") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "mathcomp-cli: --decimal-separator needs a value\n%s", kUsage);
                    return 2;
                }
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--decimal-separator="));
            }
            separator = mathcomp::SeparatorFromText(value);
        } else if (!endOfOptions && (arg == "--var" || arg.rfind("--var=", 0) == 0)) {
            std::string value;
            if (arg == "--var") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "mathcomp-cli: --var needs NAME=VALUE\n");
                    return 2;
                }
                value = argv[++i];
            } else {
                value = arg.substr(6);
            }
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "mathcomp-cli: --var needs NAME=VALUE, got '%s'\n", value.c_str());
                return 2;
            }
            variables.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (!endOfOptions && arg.size() > 2 && arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "mathcomp-cli: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            operands.push_back(arg);
        }
    }
    if (separator)
        mathcomp::SetDecimalSeparator(*separator);
    else
        mathcomp::ReadDecimalSeparatorFromLocale();
    if (jsonl) {
        if (!variables.empty()) {
            std::fprintf(stderr, "mathcomp-cli: --var is for human mode; use [\"set\", ...] lines\n");
            return 2;
        }
        return RunJsonl(operands);
    }
    return cli::RunHumanMode(operands, variables, isatty(STDIN_FILENO) != 0);
}
