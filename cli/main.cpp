// mathcomp-cli: the test bench's commands in a terminal.
//
//   mathcomp-cli --jsonl [--decimal-separator C] [FILE...]   machine protocol
//   mathcomp-cli [options] [EXPRESSION | -f FILE]...          human mode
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

#include "command_layer.h"
#include "human_mode.h"
#include "line_reader.h"
#include "output.h"
#include "prompt.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "protocol.h"
#include "rows_mode.h"

namespace {

// Turns a command line into one run of the calculator in one of three modes and turns what
// happened into the exit status. main offers the arguments to rows mode first, then answers --help
// and --version, then has ParseOptions fill an Options that either RunJsonl or RunHuman consumes.
// The decimal separator is process-wide and is set between parsing and running, so both modes read
// numbers with it. Output failures are remembered by the output helpers and outrank other outcomes
// once a mode is running.
constexpr const char* kVersion = "mathcomp-cli 0.1.0\n";

// Goes to standard output for --help and to standard error after a usage error. Its option list
// and exit statuses are plain text, so a change to kOptions, RunJsonl or RunHuman has to be
// repeated here by hand.
constexpr const char* kUsage =
    "Usage:\n"
    "  mathcomp-cli [OPTION]... [EXPRESSION | -f FILE]...\n"
    "  mathcomp-cli --jsonl [--decimal-separator C] [FILE...]\n"
    "  mathcomp-cli --rows FILE|- [--threads N] [--decimal-separator C] EXPRESSION\n"
    "\n"
    "Human mode (the default): each EXPRESSION is split into tokens, built into a\n"
    "tree and evaluated; the tokens, the tree and the value are printed. Each\n"
    "-f FILE runs the lines of FILE ('-': standard input), in order with the\n"
    "expressions. With neither, the lines come from standard input: with a\n"
    "prompt and line editing when it is a terminal (results still go to standard\n"
    "output, wherever it goes). A line is an expression or a command starting\n"
    "with ':' (:help lists them); blank lines, and lines whose first character\n"
    "that is not blank is '#', are skipped. A text that is refused shows its\n"
    "message only. Texts are shown with '\\' as \\\\ and control bytes as \\xHH,\n"
    "which names given to :set and :delete may use too. Nodes deeper than 24\n"
    "levels are indented as level 24, their depth in brackets.\n"
    "\n"
    "At the prompt: Up and Down recall lines, also those of earlier runs (the\n"
    "last 1000, kept in $XDG_STATE_HOME/mathcomp/history, by default\n"
    "~/.local/state/mathcomp/history); Tab completes :commands and variable\n"
    "names; Ctrl-C drops the line being typed, or stops the command that runs\n"
    "(its output ends there, the variables stay); Ctrl-C twice at an empty\n"
    "prompt, Ctrl-D at an empty line, or :quit leaves; Ctrl-Z stops it as a job.\n"
    "\n"
    "Machine mode (--jsonl): one JSON command a line from the FILEs, or standard\n"
    "input when none is given or a FILE is '-'; one JSON object a line out. A\n"
    "byte B of 0x80 or more that is not part of well-formed UTF-8 is written as\n"
    "the lone surrogate U+DC00+B (\\udc80 to \\udcff, Python's surrogateescape),\n"
    "which no input text can hold. A line that is not one JSON value (text after\n"
    "it, a NUL, bytes that are not UTF-8 and lone surrogate escapes included) gets\n"
    "a protocol error naming the column, with a short excerpt of the line.\n"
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
    "  --var NAME=VALUE       set a variable before anything runs (human mode);\n"
    "                         a VALUE that is no number is a usage error\n"
    "  -f, --file FILE        run the lines of FILE (human mode)\n"
    "  -q, --quiet            print values and messages only, no tokens or tree\n"
    "  --no-history           keep no history of the prompt's lines (so does a\n"
    "                         non-empty MATHCOMP_NO_HISTORY)\n"
    "  --jsonl                machine mode\n"
    "  --help                 show this help\n"
    "  --version              show the version\n"
    "  --                     what follows is an EXPRESSION (or a FILE), even\n"
    "                         when it starts with '-'\n"
    "\n"
    "Messages of the engine and of commands go to standard error as\n"
    "'message: TEXT', errors that end a command as 'error: TEXT'.\n"
    "\n"
    "Exit status, human mode: 0 all went well, and always when the user leaves\n"
    "the prompt; 1 a command ended in an error (an arithmetic fault, \"Out of\n"
    "memory.\") or a line was too long to be held; 4 no error, but a command was\n"
    "refused or gave a message; 2 a usage error (a bad --var included) or a FILE\n"
    "that cannot be opened or read. --jsonl: 0 every line was a command, 1 a\n"
    "protocol error, 2 a FILE that cannot be opened or read or a usage error.\n"
    "Both: 3 the output could not be written; 141 the reader of the output went\n"
    "away (a closed pipe), quietly.\n";

// A line that did not fit in memory; the rest of it was skipped.
constexpr std::string_view kLineTooLong = R"({"protocol_error":"the line is too long to be held in memory"})";

// Feeds each non-blank line to one session and writes one reply for it. Problems are collected in
// flags instead of ending the run, except for a failed output, after which no reply could arrive.
int RunJsonl(const std::vector<std::string>& files) {
    // One session serves all the files, so they act as a single stream of commands and not as
    // separate runs.
    cli::ProtocolSession session;
    bool allValid = true;
    bool fileError = false;
    bool outputFailed = false;
    std::string line;
    // Returns false when the output failed and the run must end.
    auto runStream = [&](int fd, const char* name) {
        // The reader buffers ahead of the line it returns, so it lives as long as its descriptor
        // is being read; a new one per line would lose the bytes already taken in.
        cli::LineReader reader(fd);
        for (;;) {
            // Only a view: the text belongs to the constant or comes from the session, and it is
            // written below before the next line is handled.
            std::string_view out;
            switch (reader.Next(line)) {
                case cli::LineReader::Result::End: return true;
                case cli::LineReader::Result::ReadError:
                    std::fprintf(stderr, "mathcomp-cli: cannot read %s: %s\n", name,
                                 std::strerror(reader.ErrorNumber()));
                    // Ends this stream only. Returning true lets the remaining files run, and the
                    // flag turns the final status into 2.
                    fileError = true;
                    return true;
                case cli::LineReader::Result::TooLong:
                    // A line that could not be held still gets a reply and counts as a protocol
                    // error. The loop goes on, and the next call to Next passes over what is left
                    // of that line.
                    allValid = false;
                    out = kLineTooLong;
                    break;
                case cli::LineReader::Result::Line: {
                    // The continue goes to the next line without a reply, whereas a break only
                    // leaves the switch and reaches WriteLine.
                    if (cli::ProtocolSession::IsBlank(line)) continue;
                    bool valid = true;
                    out = session.Handle(line, valid);
                    allValid = allValid && valid;
                    break;
                }
            }
            // WriteLine flushes each reply, so a program that waits for an answer before sending
            // its next command does not hang.
            if (!cli::WriteLine(out)) {
                outputFailed = true;
                return false;
            }
        }
    };
    if (files.empty()) runStream(STDIN_FILENO, "standard input");
    for (const std::string& file : files) {
        // Checked here and not straight after runStream, so that the descriptor of the file just
        // read is closed before the loop ends.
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
    // The order sets the precedence: a failed output gives 3 or 141, then an unreadable file gives
    // 2, then a protocol error gives 1. One missing file and one malformed line together give 2.
    if (outputFailed || !cli::FlushOutput()) return cli::OutputFailureStatus();
    return fileError ? 2 : allValid ? 0 : 1;
}

// --help and --version: the text, and whether it could be written.
int PrintText(const char* text) {
    // The result of fputs can be ignored because FlushOutput also looks at the stream's error
    // flag, which a failed write leaves set.
    std::fputs(text, stdout);
    return cli::FlushOutput() ? 0 : cli::OutputFailureStatus();
}

// What the command line asks for. Human mode's inputs keep their order.
struct Options {
    bool jsonl = false;
    bool quiet = false;
    bool history = true;
    // Empty means the option was not given, which main answers with the locale's separator; any
    // given text yields a character here.
    std::optional<char> separator;
    std::vector<std::pair<std::string, std::string>> variables;
    struct Input {
        bool file;         // a FILE of lines (-f) rather than one EXPRESSION
        std::string text;  // the file's name or the expression
    };
    std::vector<Input> inputs;
    // Kept for main, which refuses -f together with --jsonl, where plain arguments are already
    // file names.
    bool anyFile = false;
};

// Thrown while the command line is parsed and caught in main, which prints the text followed by
// the usage and returns 2.
struct UsageError {
    std::string text;
};

// One option: its names and what it does with its value (when it takes one).
// A new option is one more line in kOptions.
struct OptionSpec {
    const char* name;   // "--name"
    const char* alias;  // "-n", or null
    bool takesValue;
    // Called once per occurrence, in command-line order, so a repeated --decimal-separator keeps
    // the last value while --var and --file add up. An option without a value gets an empty
    // string.
    void (*apply)(Options&, const std::string& value);
};

// Splits at the first '=', so "a=b=1" gives the name "a" and the value "b=1". An empty name or
// value is refused here; whether the value is a number is left to BadVariable.
void AddVariable(Options& o, const std::string& value) {
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError{"--var needs NAME=VALUE, got '" + value + "'"};
    if (eq + 1 == value.size()) throw UsageError{"--var " + value + " has no value"};
    o.variables.emplace_back(value.substr(0, eq), value.substr(eq + 1));
}

// ParseOptions searches this table by exact name or alias. The lambdas capture nothing, which is
// what lets them convert to the plain function pointer in OptionSpec.
constexpr OptionSpec kOptions[] = {
    {"--jsonl", nullptr, false, [](Options& o, const std::string&) { o.jsonl = true; }},
    {"--decimal-separator", nullptr, true,
     [](Options& o, const std::string& v) { o.separator = mathcomp::SeparatorFromText(v); }},
    {"--var", nullptr, true, AddVariable},
    {"--file", "-f", true,
     [](Options& o, const std::string& v) {
         o.inputs.push_back({true, v});
         o.anyFile = true;
     }},
    {"--quiet", "-q", false, [](Options& o, const std::string&) { o.quiet = true; }},
    {"--no-history", nullptr, false, [](Options& o, const std::string&) { o.history = false; }},
};

// Throws UsageError. --help and --version are answered by the caller.
Options ParseOptions(int argc, char** argv) {
    Options o;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument and a lone "-" count as inputs too; RunJsonl later takes "-" as
        // standard input.
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back({false, arg});
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        const auto eq = arg.find('=');
        const bool isLong = arg.rfind("--", 0) == 0;
        // Only long options may carry their value after '='. "--var=a=1" is cut at the first '='
        // into "--var" and "a=1"; without one, eq is npos and substr keeps the whole argument.
        // "-f=x" stays whole, matches no alias and becomes an expression.
        const std::string name = isLong ? arg.substr(0, eq) : arg;
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : kOptions)
            if (name == candidate.name || (candidate.alias && name == candidate.alias)) spec = &candidate;
        if (!spec) {
            // A single '-' starts an expression as often as an option ("-5").
            if (!isLong) {
                o.inputs.push_back({false, arg});
                continue;
            }
            // An expression that starts with two minus signs ends up here as well, unless "--"
            // comes before it.
            throw UsageError{"unknown option " + arg};
        }
        std::string value;
        if (isLong && eq != std::string::npos) {
            if (!spec->takesValue) throw UsageError{std::string(spec->name) + " takes no value"};
            value = arg.substr(eq + 1);
        } else if (spec->takesValue) {
            if (i + 1 >= argc) throw UsageError{std::string(spec->name) + " needs a value"};
            // Takes the next argument whatever it looks like, even with a leading '-', and moves i
            // past it so that it is not parsed again.
            value = argv[++i];
        }
        spec->apply(o, value);
    }
    return o;
}

// A --var whose value is not a number is a usage error before anything runs:
// each value is tried on a scratch variable list first.
std::optional<std::string> BadVariable(const std::pair<std::string, std::string>& variable) {
    commands::CommandLayer scratch;
    scratch.VarNameText = variable.first;
    scratch.VarDataText = variable.second;
    mathcomp::MessageRecorder recorder;
    // Set can fail in two ways, and both count: an error that ends the command, returned by
    // RunCommand, or a message caught by the recorder, of which the first is shown.
    if (auto error = commands::RunCommand([&] { scratch.Set(); })) return error;
    if (!recorder.messages.empty()) return recorder.messages.front();
    return std::nullopt;
}

// Checks every --var before the session exists, so a bad one returns 2 with nothing evaluated.
// After that the inputs run in order on one session, and variables set by one are there for the
// next.
int RunHuman(const Options& options) {
    for (const auto& variable : options.variables) {
        if (auto problem = BadVariable(variable)) {
            std::fprintf(stderr, "mathcomp-cli: --var %s=%s: %s\n", variable.first.c_str(), variable.second.c_str(),
                         problem->c_str());
            return 2;
        }
    }
    cli::HumanSession session(stdout, stderr, options.quiet);
    for (const auto& [name, value] : options.variables) session.Set(name, value);
    if (options.inputs.empty()) {
        // The prompt appears only when no input was named; "-f -" on a terminal reads plain lines
        // through RunHumanLines.
        if (isatty(STDIN_FILENO)) return cli::RunPrompt(session, {options.history, options.quiet});
        switch (cli::RunHumanLines(session, STDIN_FILENO, "standard input")) {
            case cli::LinesEnd::ReadError: return 2;
            case cli::LinesEnd::OutputFailed: return cli::OutputFailureStatus();
            default: return session.Status();
        }
    }
    bool unreadable = false;
    for (const Options::Input& input : options.inputs) {
        if (!input.file) {
            session.Expression(input.text);
            // Flushing after each expression notices a dead output early, before the remaining
            // inputs are evaluated for nobody.
            if (!cli::FlushOutput()) return cli::OutputFailureStatus();
            continue;
        }
        const bool standardInput = input.text == "-";
        const int fd = standardInput ? STDIN_FILENO : ::open(input.text.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "mathcomp-cli: cannot open %s: %s\n", input.text.c_str(), std::strerror(errno));
            unreadable = true;
            continue;
        }
        const cli::LinesEnd end =
            cli::RunHumanLines(session, fd, standardInput ? "standard input" : input.text.c_str());
        // Closed before the result is examined, since the next line may return. Standard input is
        // not opened here and so is left open.
        if (!standardInput) ::close(fd);
        if (end == cli::LinesEnd::OutputFailed) return cli::OutputFailureStatus();
        if (end == cli::LinesEnd::ReadError) unreadable = true;
        // Quitting inside a file skips the remaining inputs too, but still passes through the
        // final flush and the status below.
        if (end == cli::LinesEnd::Quit) break;
    }
    if (!cli::FlushOutput()) return cli::OutputFailureStatus();
    // An unreadable file outranks whatever status the commands themselves left in the session.
    return unreadable ? 2 : session.Status();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first and passes the raw arguments on, so none of the option handling below applies to
    // rows mode.
    if (cli::WantsRows(argc, argv)) return cli::RunRows(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Whatever follows "--" is an input, so "-- --help" does not show the help. Scanning ahead
        // of ParseOptions lets --help work even beside an option that would be refused.
        if (arg == "--") break;
        if (arg == "--help") return PrintText(kUsage);
        if (arg == "--version") return PrintText(kVersion);
    }
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "mathcomp-cli: %s\n%s", e.text.c_str(), kUsage);
        return 2;
    }
    // Has to come before either mode starts: the --var values are tried out at the top of
    // RunHuman, ahead of any expression.
    if (options.separator)
        mathcomp::SetDecimalSeparator(*options.separator);
    else
        mathcomp::ReadDecimalSeparatorFromLocale();
    if (options.jsonl) {
        if (!options.variables.empty() || options.anyFile || options.quiet) {
            std::fprintf(stderr, "mathcomp-cli: --var, --file and --quiet are for human mode\n");
            return 2;
        }
        std::vector<std::string> files;
        // In this mode plain arguments are file names. Those from -f cannot be among them, as
        // anyFile was refused above.
        for (const Options::Input& input : options.inputs) files.push_back(input.text);
        return RunJsonl(files);
    }
    return RunHuman(options);
}
