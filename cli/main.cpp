// mathcomp-cli: the test bench's commands in a terminal.
//
//   mathcomp-cli --jsonl [--decimal-separator C] [FILE...]   machine protocol
//   mathcomp-cli [options] [EXPRESSION...]                   human mode
//
// Exit status: see kUsage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "human_mode.h"
#include "line_reader.h"
#include "output.h"
#include "prompt.h"
#include "mathcomp/number_text.h"
#include "protocol.h"
#include "rows_mode.h"

namespace {

constexpr const char* kVersion = "mathcomp-cli 0.1.0\n";

constexpr const char* kUsage =
    "Usage:\n"
    "  mathcomp-cli [--decimal-separator C] [--var NAME=VALUE]... [EXPRESSION...]\n"
    "  mathcomp-cli --jsonl [--decimal-separator C] [FILE...]\n"
    "  mathcomp-cli --rows FILE|- [--threads N] [--decimal-separator C] EXPRESSION\n"
    "\n"
    "Human mode (the default): each EXPRESSION is split into tokens, built into a\n"
    "tree and evaluated; the tokens, the tree and the value are printed. With no\n"
    "EXPRESSION, reads one expression a line from standard input, with a prompt at\n"
    "a terminal (with line editing and a history: Up and Down recall lines,\n"
    "Ctrl-C drops the line being typed, Ctrl-D quits);\n"
    "lines starting with ':' are commands (:help lists them). A text that is\n"
    "refused shows its message only. Texts are shown with '\\' as \\\\ and control\n"
    "bytes as \\xHH, which names given to :set and :delete may use too. Nodes\n"
    "deeper than 24 levels are indented as level 24, their depth in brackets.\n"
    "\n"
    "Machine mode (--jsonl): one JSON command a line from the FILEs, or standard\n"
    "input when none is given or a FILE is '-'; one JSON object a line out. A\n"
    "byte B of 0x80 or more that is not part of well-formed UTF-8 is written as\n"
    "the code point U+F700+B (\\uf780 to \\uf7ff).\n"
    "\n"
    "Rows mode (--rows): EXPRESSION over each row of a CSV file whose header names\n"
    "the variables; writes the rows with a value and an outcome column.\n"
    "\n"
    "When memory runs out, the command's reply says \"Out of memory.\" and the run\n"
    "goes on; a line too long to be held is refused and skipped.\n"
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
    "Exit status: 0 success, and always when the user quits the prompt; 1 a\n"
    "protocol error (--jsonl) or, in human mode without a prompt, a command that\n"
    "ended in an error or a line too long to be held; 2 a usage error or a file\n"
    "that cannot be opened or read; 3 the output could not be written; 141 the\n"
    "reader of the output went away (a closed pipe), quietly.\n";

// A line that did not fit in memory; the rest of it was skipped.
constexpr std::string_view kLineTooLong = R"({"protocol_error":"the line is too long to be held in memory"})";

int RunJsonl(const std::vector<std::string>& files) {
    cli::ProtocolSession session;
    bool allValid = true;
    bool fileError = false;
    bool outputFailed = false;
    std::string line;
    // Returns false when the output failed and the run must end.
    auto runStream = [&](int fd, const char* name) {
        cli::LineReader reader(fd);
        for (;;) {
            std::string_view out;
            switch (reader.Next(line)) {
                case cli::LineReader::Result::End: return true;
                case cli::LineReader::Result::ReadError:
                    std::fprintf(stderr, "mathcomp-cli: cannot read %s: %s\n", name,
                                 std::strerror(reader.ErrorNumber()));
                    fileError = true;
                    return true;
                case cli::LineReader::Result::TooLong:
                    allValid = false;
                    out = kLineTooLong;
                    break;
                case cli::LineReader::Result::Line: {
                    if (cli::ProtocolSession::IsBlank(line)) continue;
                    bool valid = true;
                    out = session.Handle(line, valid);
                    allValid = allValid && valid;
                    break;
                }
            }
            if (!cli::WriteLine(out)) {
                outputFailed = true;
                return false;
            }
        }
    };
    if (files.empty()) runStream(STDIN_FILENO, "standard input");
    for (const std::string& file : files) {
        if (outputFailed) break;
        if (file == "-") {
            runStream(STDIN_FILENO, "standard input");
            continue;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "mathcomp-cli: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            fileError = true;
            continue;
        }
        runStream(fd, file.c_str());
        ::close(fd);
    }
    if (outputFailed || !cli::FlushOutput()) return cli::OutputFailureStatus();
    return fileError ? 2 : allValid ? 0 : 1;
}

// --help and --version: the text, and whether it could be written.
int PrintText(const char* text) {
    std::fputs(text, stdout);
    return cli::FlushOutput() ? 0 : cli::OutputFailureStatus();
}

}  // namespace

int main(int argc, char** argv) {
    if (cli::WantsRows(argc, argv)) return cli::RunRows(argc, argv);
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
            return PrintText(kUsage);
        } else if (!endOfOptions && arg == "--version") {
            return PrintText(kVersion);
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
    cli::HumanSession session(stdout, stderr);
    for (const auto& [name, value] : variables) session.Set(name, value);
    if (!operands.empty()) {
        for (const std::string& text : operands) session.Expression(text);
        if (!cli::FlushOutput()) return cli::OutputFailureStatus();
        return session.Failed() ? 1 : 0;
    }
    if (isatty(STDIN_FILENO)) return cli::RunPrompt(session);
    return cli::RunHumanLines(session, STDIN_FILENO);
}
