// Runs the built mathcomp-cli on protocol scripts and compares whole output
// objects (parsed, so key order and spacing are free) and the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path kCases = MATHCOMP_CLI_CASES;

// What one run left behind. The status is the program's exit code, or -1 when the shell did not
// exit normally, so -1 cannot be mistaken for a code the program chose.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Reads in binary mode so that NUL and CR bytes reach the comparisons unchanged. A file that
// cannot be opened yields an empty string, not an error.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps an argument for the POSIX shell, where nothing inside single quotes is special. A quote in
// the text closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// Expressions such as a+b*c or (1+ depend on this to arrive as typed. An argument must not hold a
// NUL, since the command is handed over as a C string.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program through the shell, waits for it to end and returns everything it wrote. Output
// goes to files rather than pipes, so two large streams cannot block each other.
Result RunCli(const std::vector<std::string>& args, const std::optional<fs::path>& input = std::nullopt) {
    // The process id keeps test processes that run side by side apart. Within one process each
    // call reuses the same directory, so calls must follow one another and not overlap.
    const fs::path dir = fs::temp_directory_path() / ("mathcomp-cli-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string command = Quote(MATHCOMP_CLI_PATH);
    for (const std::string& a : args) command += " " + Quote(a);
    // Without an input file the program gets an immediate end of input, so it cannot sit waiting
    // for a terminal.
    command += " < " + Quote(input ? input->string() : "/dev/null");
    command += " > " + Quote((dir / "out").string()) + " 2> " + Quote((dir / "err").string());
    const int raw = std::system(command.c_str());
    // system() returns a wait status, which has to be unpacked before it can be compared with an
    // exit code. Both files are read here because the directory is deleted on the next line.
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
    fs::remove_all(dir);
    return r;
}

// Parses one JSON value per line. An empty or malformed line makes the parser throw, which fails
// the calling test; the newline that ends the last line adds no extra element.
std::vector<json> Lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
}

// Compares parsed values pairwise and in order. The size check must come first and be fatal,
// because the loop uses the indexes of one list on the other; it leaves only this helper, so the
// calling test goes on.
void ExpectSameObjects(const std::string& actual, const std::string& expected) {
    const auto a = Lines(actual);
    const auto e = Lines(expected);
    ASSERT_EQ(a.size(), e.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], e[i]) << "output line " << i + 1;
}

}  // namespace

// The status column shows what counts as failure in JSONL mode: the fault script still ends with
// 0, while protocol_errors ends with 1.
TEST(CliProtocol, GoldenScripts) {
    const struct {
        const char* name;
        int status;
    } cases[] = {
        {"round_trip", 0}, {"refused_text", 0}, {"engine_messages", 0}, {"fault", 0},
        {"variables", 0},  {"separator", 0},    {"protocol_errors", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = kCases / (std::string(c.name) + ".jsonl");
        // The separator is passed explicitly so that the expected values do not hang on the
        // program's default.
        const Result r = RunCli({"--jsonl", "--decimal-separator", ".", script.string()});
        EXPECT_EQ(r.status, c.status);
        ExpectSameObjects(r.out, Slurp(kCases / (std::string(c.name) + ".expected.jsonl")));
    }
}

TEST(CliProtocol, FilesAndStandardInputAreOneSession) {
    const fs::path roundTrip = kCases / "round_trip.jsonl";
    const std::string expected = Slurp(kCases / "round_trip.expected.jsonl");
    // Standard input alone, and as "-".
    Result r = RunCli({"--jsonl", "--decimal-separator", "."}, roundTrip);
    EXPECT_EQ(r.status, 0);
    ExpectSameObjects(r.out, expected);

    // Two files in turn share one window: the second "make" of the same text builds nothing new.
    r = RunCli({"--jsonl", "--decimal-separator", ".", roundTrip.string(), "-"}, kCases / "refused_text.jsonl");
    EXPECT_EQ(r.status, 0);
    const auto lines = Lines(r.out);
    // The count covers the replies to both inputs together, and is fatal because the lines below
    // index into the list.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[6]["variables"], json::parse(R"(["x: 3"])"));
    // "x: 3" is still listed once a and b have joined it, so the variables carry on through the
    // session instead of starting afresh.
    EXPECT_EQ(lines[8]["variables"], json::parse(R"(["x: 3", "a: 0", "b: 0"])"));
}

// An unreadable script has its own status, 2, apart from the 1 given for protocol errors. The
// message names the file and goes to standard error, so a reader of the replies sees nothing.
TEST(CliProtocol, MissingFileIsExitStatusTwo) {
    const Result r = RunCli({"--jsonl", (kCases / "no-such-file.jsonl").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no-such-file.jsonl"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
}

TEST(CliProtocol, DecimalSeparatorOption) {
    const fs::path dir = fs::temp_directory_path();
    const fs::path script = dir / ("sep-" + std::to_string(::getpid()) + ".jsonl");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(script) << R"(["make", "1,5 + 1"])"
                          << "\n"
                          << R"(["evaluate"])"
                          << "\n";
    Result r = RunCli({"--jsonl", "--decimal-separator", ",", script.string()});
    // Element 1 is the reply to "evaluate", after the one to "make". With the comma as separator
    // 1,5 + 1 is 2,5, and the result is written with the same comma. Using at() makes a missing
    // reply an exception instead of an invalid access.
    EXPECT_EQ(Lines(r.out).at(1)["value"], "2,5");
    // Not exactly one character: ".".
    r = RunCli({"--jsonl", "--decimal-separator", ",,", script.string()});
    EXPECT_EQ(Lines(r.out).at(1)["value"], "1");
    fs::remove(script);
}

// Checks size and depth separately: the sum has a million operands, and the power chain, being
// right-associative, nests one level deeper with each operator. Both go through a file, as texts
// of about 2 MB are too long for a command line.
TEST(CliProtocol, MillionTokensAndMillionLevels) {
    const fs::path script = fs::temp_directory_path() / ("large-" + std::to_string(::getpid()) + ".jsonl");
    const int n = 1000000;
    {
        std::string sum = "1", chain = "a";
        for (int i = 1; i < n; ++i) {
            sum += "+1";
            chain += "^a";
        }
        // The stream lives in this inner block so that it is closed, and its buffer written out,
        // before the program reads the script.
        std::ofstream out(script);
        out << json::array({"make", sum}).dump() << "\n"
            << R"(["evaluate"])"
            << "\n";
        out << json::array({"set", "a", "1"}).dump() << "\n";
        out << json::array({"make", chain}).dump() << "\n"
            << R"(["evaluate"])"
            << "\n";
    }
    const Result r = RunCli({"--jsonl", "--decimal-separator", ".", script.string()});
    // Removed before the fatal checks, which would otherwise leave the file behind when they fail.
    fs::remove(script);
    ASSERT_EQ(r.status, 0);
    const auto lines = Lines(r.out);
    // One reply per command: make, evaluate, set, make, evaluate. The two evaluations are
    // therefore at indexes 1 and 4.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1]["value"], "1000000");
    // n operands need n - 1 operators, giving 2n - 1 tokens and as many tree nodes; 1+1+1 has 5 of
    // each.
    EXPECT_EQ(lines[1]["tokens"].size(), 2u * n - 1);
    EXPECT_EQ(lines[1]["nodes"].size(), 2u * n - 1);
    EXPECT_EQ(lines[4]["value"], "1");
    const auto& nodes = lines[4]["nodes"];
    ASSERT_EQ(nodes.size(), 2u * n - 1);
    // The root has depth 0 and every ^ moves its right operand one level down, so the last a lies
    // at n - 1. In a^a^a that is depth 2.
    EXPECT_EQ(nodes.back()[0], n - 1) << "deepest node's depth";
    // Each operator contributes six characters, "^(", "a", ", " and ")", around its right operand,
    // and the innermost a adds one. For two operands ^(a, a) has 6 * 1 + 1 = 7.
    EXPECT_EQ(lines[4]["tree"].get<std::string>().size(), 6u * (n - 1) + 1);
}

// The variables b and c are never set and count as 0, so the value is 2 + 0 * 0 = 2. The product
// stands below the sum in the outline because * binds tighter.
TEST(CliHumanMode, OneShotPrintsTokensTreeAndValue) {
    Result r = RunCli({"--decimal-separator", ".", "--var", "a=2", "a+b*c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "tokens:  a  +  b  *  c\n"
              "tree:\n"
              "  +\n"
              "    a  variable\n"
              "    *\n"
              "      b  variable\n"
              "      c  variable\n"
              "value: 2\n");
    r = RunCli({"1/0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: Floating point division by zero.\n");
    // An argument with a single dash is taken as an expression, not as an unknown option, so the
    // complaint comes from the engine.
    r = RunCli({"-5"});
    EXPECT_EQ(
        r.err,
        "message: Error in expression: -5\nmessage: Error in evaluation tree: ttUnknown node with no children.\n");
    EXPECT_EQ(RunCli({"--help"}).status, 0);
    EXPECT_EQ(RunCli({"--version"}).status, 0);
    EXPECT_EQ(RunCli({"--bogus"}).status, 2);
}

TEST(CliHumanMode, LinesFromStandardInput) {
    const fs::path script = fs::temp_directory_path() / ("human-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(script) << ":set x 3\nx*2\n:vars\n:delete x\n:vars\n:clear\n:quit\nx\n";
    const Result r = RunCli({"--decimal-separator", "."}, script);
    fs::remove(script);
    EXPECT_EQ(r.status, 0);
    // The two lines must be adjacent: x*2 with x = 3 prints 6, and :vars follows directly with the
    // stored variable.
    EXPECT_NE(r.out.find("value: 6\nx: 3\n"), std::string::npos) << r.out;
    // A bare x would print a tree whose root is x. The earlier x*2 has * as its root, so it cannot
    // match by accident.
    EXPECT_EQ(r.out.find("tree:\n  x"), std::string::npos) << "nothing runs after :quit";
}

TEST(CliHumanMode, ControlBytesAreShownEscapedAndNamesTakeEscapes) {
    const fs::path script = fs::temp_directory_path() / ("escapes-" + std::to_string(::getpid()) + ".txt");
    // The explicit length 6 counts x, NUL, y, +, 1 and the newline; without it the literal would
    // end at the NUL. The doubled backslashes after it put escapes into the script as typed text,
    // so a\x00b reaches the program as six characters that name a three-byte variable.
    std::ofstream(script, std::ios::binary) << std::string("x\0y+1\n", 6)
                                            << ":set a\\x00b 2\n:set c\\\\d 3\n:vars\n:delete a\\x00b\n:delete "
                                               "c\\\\d\n:vars\n:delete a\\q\n";
    const Result r = RunCli({"--decimal-separator", "."}, script);
    fs::remove(script);
    EXPECT_EQ(r.status, 4) << "the refused escape gave a message";
    // The first :vars lists three names, the second only the one not deleted. So :set and :delete
    // decode an escape to the same name, and the listing writes names in the form the commands
    // accept.
    EXPECT_EQ(r.out,
              "tokens:  x\\x00y  +  1\n"
              "tree:\n"
              "  +\n"
              "    x\\x00y  variable\n"
              "    1  constant\n"
              "value: 1\n"
              "x\\x00y: 0\na\\x00b: 2\nc\\\\d: 3\n"
              "x\\x00y: 0\n");
    EXPECT_EQ(r.err, "message: a '\\' in a name starts \\\\ or \\xHH\n");
}

TEST(CliHumanMode, DeepTreesAreOutlinedInLinearSpace) {
    // A right-deep chain: past 24 levels the indentation stops and the depth is shown.
    const int n = 4000;
    std::string chain = "a";
    for (int i = 1; i < n; ++i) chain += "^a";
    const Result r = RunCli({"--var", "a=1", chain});
    EXPECT_EQ(r.status, 0);
    // Two spaces of margin plus two per level give 50 spaces at level 24, the last one shown by
    // indentation alone. The leading newline in the pattern makes the width exact.
    EXPECT_NE(r.out.find("\n" + std::string(2 + 2 * 24, ' ') + "^\n"), std::string::npos);
    // From level 25 on the indentation stays at 50 and the depth stands in brackets, up to [3999]
    // for the last a.
    EXPECT_NE(r.out.find("\n" + std::string(2 + 2 * 24, ' ') + "[25] ^\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n" + std::string(2 + 2 * 24, ' ') + "[" + std::to_string(n - 1) + "] a  variable\n"),
              std::string::npos);
    // About 2n nodes at up to 80 bytes a line allow 640,000 bytes. Indenting two spaces per level
    // would average n spaces over 2n lines, about 32,000,000.
    EXPECT_LT(r.out.size(), 80u * 2 * n) << "indented by depth, the outline would take " << 2u * n * n << " bytes";
}

// The refused text comes after a successful parse on purpose: the tree of 1/0 is still held then,
// and must not be printed again as if it belonged to (1+.
TEST(CliHumanMode, RefusedTextShowsOnlyItsMessage) {
    const fs::path script = fs::temp_directory_path() / ("refused-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(script) << "1/0\n(1+\n";
    const Result r = RunCli({}, script);
    fs::remove(script);
    EXPECT_EQ(r.status, 1) << "piped input keeps the status of the errors met";
    EXPECT_EQ(r.err,
              "error: Floating point division by zero.\n"
              "message: Error in syntax: parentheses unbalanced at 1\n");
    EXPECT_EQ(r.out.find("tokens:"), r.out.rfind("tokens:")) << "the old tree shown once only: " << r.out;
    EXPECT_EQ(RunCli({"(1+"}).out, "");
}

TEST(CliProtocol, BytesThatAreNotUtf8ComeOutAsLoneSurrogates) {
    // A reader with surrogateescape maps \udc80 back to the byte 0x80
    // (tests/cli/jsonl_bytes_test.py reads replies so); this JSON library
    // refuses lone surrogates, so the reply is checked as text.
    const fs::path script = fs::temp_directory_path() / ("bytes-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream(script) << R"(["make","5/2"])"
                          << "\n"
                          << R"(["evaluate"])"
                          << "\n";
    // The separator is a single byte that is not valid UTF-8 on its own, so the result 2.5 is the
    // digit 2, this byte and the digit 5.
    const Result r = RunCli({"--jsonl", "--decimal-separator", "\x80", script.string()});
    fs::remove(script);
    EXPECT_EQ(r.status, 0);
    // The raw literal looks for the escape as written, backslash included. The escape is 0xDC00
    // plus the byte and takes exactly four hex digits, so the 5 after dc80 is the digit of the
    // value.
    EXPECT_NE(r.out.find(R"("value":"2\udc805")"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\x80"), std::string::npos) << "the raw byte is never written";
}

namespace {

// Writes the bytes unchanged, NULs included, and closes the file before returning. Only the stem
// tells apart files of one process, so files in use together need different stems. The caller
// removes the file.
fs::path WriteScript(const std::string& stem, const std::string& text) {
    const fs::path path = fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(CliHumanMode, BlankAndCommentLinesAreSkipped) {
    // Blanks, tabs and a CR alone are no expression (the engine would report
    // a grouping node with no children); '#' after blanks starts a comment.
    const fs::path script = WriteScript("blank", "\n   \n\t \r\n# a comment\n   # indented\n1+2\n \t# x\n");
    // Standard input carries the script in both rounds, yet the expected output appears once in
    // each. So with -f alone the program does not read standard input as well.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-f", script.string()}}) {
        const Result r = RunCli(args, script);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "tokens:  1  +  2\ntree:\n  +\n    1  constant\n    2  constant\nvalue: 3\n");
    }
    // Blank lines in JSONL stay skipped too.
    const fs::path jsonl = WriteScript("blank-jsonl", "\n  \t\n[\"clear\"]\n\n");
    const Result r = RunCli({"--jsonl", jsonl.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.out).size(), 1u);
    fs::remove(script);
    fs::remove(jsonl);
}

TEST(CliHumanMode, FilesRunInOrderWithExpressionsAndStandardInput) {
    const fs::path first = WriteScript("first", ":set a 2\n# a is 2 now\na*3\n");
    const fs::path second = WriteScript("second", "a+b\n:quit\nnever\n");
    const fs::path input = WriteScript("stdin", ":set b 10\n");
    // One session: -f FILE, --file FILE, an expression and "-" (standard input) in the order given.
    Result r = RunCli({"-q", "-f", first.string(), "a*a", "--file", "-", "--file=" + second.string(), "9"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    // Traced in order: the first file sets a to 2 and prints a*3 = 6, the argument a*a gives 4,
    // standard input sets b to 10, and the second file prints a+b = 12. Neither the line after
    // :quit nor the argument 9 runs.
    EXPECT_EQ(r.out, "6\n4\n12\n") << ":quit in a file ends the run";
    EXPECT_EQ(r.err, "");

    // A file that cannot be opened: a message, the others still run, status 2.
    r = RunCli({"-q", "-f", (kCases / "no-such-file.txt").string(), "-f", first.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no-such-file.txt"), std::string::npos);
    EXPECT_EQ(r.out, "6\n");
    // A directory cannot be read.
    r = RunCli({"-f", fs::temp_directory_path().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    fs::remove(first);
    fs::remove(second);
    fs::remove(input);
}

TEST(CliHumanMode, QuietPrintsValuesAndMessagesOnly) {
    const fs::path script = WriteScript("quiet", "1+2\n(1+\n:set x 4\nx/2\n:vars\n1/0\n-5\n");
    const Result r = RunCli({"--quiet"}, script);
    fs::remove(script);
    // The refused (1+ and the faulting 1/0 print nothing here, whereas -5 still prints a value,
    // marked as not valid, besides its messages.
    EXPECT_EQ(r.out, "3\n2\nx: 4\n0 [Not valid]\n");
    EXPECT_EQ(r.err,
              "message: Error in syntax: parentheses unbalanced at 1\n"
              "error: Floating point division by zero.\n"
              "message: Error in expression: -5\n"
              "message: Error in evaluation tree: ttUnknown node with no children.\n");
    EXPECT_EQ(r.status, 1);
}

// Three outcomes are ranked: 0 when nothing was reported, 4 when there were only messages, and 1
// as soon as one arithmetic fault occurred, wherever it stands in the run.
TEST(CliHumanMode, ExitStatusTellsErrorsFromMessages) {
    const struct {
        const char* lines;
        int status;
    } cases[] = {
        {"1+2\n:set x 1\n:vars\n:delete x\n# fine\n\n", 0},
        {"(1+\n", 4},              // a refused text
        {":set x abc\n", 4},       // a value that is no number
        {":set x\n", 4},           // a command used wrongly
        {":delete\n", 4},          // likewise
        {":delete nobody\n", 4},   // no such variable
        {":frob\n", 4},            // no such command
        {"-5\n", 4},               // engine messages, no error
        {"1/0\n", 1},              // an arithmetic fault
        {":set x 1e400\n", 1},     // a fault in SET
        {"1/0\n(1+\n", 1},         // the fault wins over the message
        {"(1+\n1/0\n1+1\n", 1},    // whatever the order
        {":set x abc\n:quit\n", 4},  // :quit keeps what was met
    };
    // Each script runs twice, so that piped lines and a file given with -f are held to the same
    // statuses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const fs::path script = WriteScript("status", c.lines);
        EXPECT_EQ(RunCli({}, script).status, c.status) << "standard input";
        EXPECT_EQ(RunCli({"-f", script.string()}).status, c.status) << "-f";
        fs::remove(script);
    }
    EXPECT_EQ(RunCli({"(1+"}).status, 4);
    // The fault sits between a good expression and a refused one, so neither the first nor the
    // last argument decides the status.
    EXPECT_EQ(RunCli({"1+1", "2/0", "(1+"}).status, 1);
}

// An overflowing value given to --var is a usage error with status 2, whereas the same number in a
// :set line is a fault with status 1. The expression 1+1 is there to show that it is not
// evaluated.
TEST(CliHumanMode, BadVariableIsUsageErrorBeforeAnythingRuns) {
    const struct {
        const char* option;
        const char* shown;  // on standard error
    } cases[] = {
        {"a=abc", "--var a=abc: abc is not a valid numeric value."},
        {"a=1e400", "--var a=1e400: Floating point overflow."},
        {"a=", "--var a= has no value"},
        {"=1", "--var needs NAME=VALUE, got '=1'"},
        {"a", "--var needs NAME=VALUE, got 'a'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // Both spellings of the option, separate and joined by =, must lead to the same message.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--var", c.option, "1+1"},
                                                     std::vector<std::string>{std::string("--var=") + c.option, "1+1"}}) {
            const Result r = RunCli(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "") << "nothing ran";
            EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        }
    }
    const Result r = RunCli({"-q", "--var", "a=1.5", "--var", "b=-2", "a*b"});
    EXPECT_EQ(r.status, 0);
    // 1.5 * -2 = -3, which also shows that a value may begin with a minus sign.
    EXPECT_EQ(r.out, "-3\n");
}

TEST(CliHumanMode, UsageErrors) {
    // Covers an unknown option, a value for a flag that takes none, options whose value is
    // missing, and options that --jsonl excludes.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--bogus"},
             {"--quiet=yes"},
             {"-f"},
             {"--file"},
             {"--var"},
             {"--decimal-separator"},
             {"--jsonl", "--quiet"},
             {"--jsonl", "-f", "x"},
             {"--jsonl", "--var", "a=1"},
         }) {
        SCOPED_TRACE(args.front());
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    // After "--" and for one dash, an expression.
    EXPECT_EQ(RunCli({"-q", "--", "--quiet"}).out, "0 [Not valid]\n");
    EXPECT_EQ(RunCli({"-q", "-x"}).out, "0 [Not valid]\n");
}

TEST(CliProtocol, LinesAreOneJsonValueAndErrorsSayWhereInShort) {
    using namespace std::string_literals;
    // Each line is refused with the text given and changes nothing: the
    // "evaluate" after each one still shows the tree of "1+1".
    const struct {
        // A std::string rather than a C string, since several lines contain a NUL and would be cut
        // there. A line must not contain a newline, which would split it into two commands and
        // shift the replies.
        std::string line;
        std::string error;
    } cases[] = {
        {R"(["make","2+2"]junk)", "not JSON at column 15: text after the JSON value: '[\"make\",\"2+2\"]junk'"},
        {"[\"make\",\"2+2\"]\0junk"s, "not JSON at column 15: a NUL byte after the JSON value: '[\"make\",\"2+2\"]\\x00junk'"},
        {"[\"make\",\"2+2\"] \0"s, "not JSON at column 16: a NUL byte after the JSON value: '[\"make\",\"2+2\"] \\x00'"},
        {"[\"make\",\0\"2\"]"s, "not JSON at column 9: a NUL byte inside the JSON value: '[\"make\",\\x00\"2\"]'"},
        {R"(["evaluate"] ["clear"])", "not JSON at column 14: text after the JSON value: '[\"evaluate\"] [\"clear\"]'"},
        {R"(["make")", "not JSON at column 8: the line ends inside the JSON value: '[\"make\"'"},
        {"[", "not JSON at column 2: the line ends inside the JSON value: '['"},
        // Bytes that are not UTF-8 are shown as \xHH, a '\' of the line as \\,
        // so neither can be taken for the other nor for a code point typed.
        {"[\"make\",\"x\xc3(\"]", "not JSON at column 11: a byte that is not UTF-8: '[\"make\",\"x\\xc3(\"]'"},
        {"[\"make\",\"\\\\xc3\xff\"]", "not JSON at column 15: a byte that is not UTF-8: '[\"make\",\"\\\\\\\\xc3\\xff\"]'"},
        {"[\"make\",\"\\uf7ff\xff\"]", "not JSON at column 16: a byte that is not UTF-8: '[\"make\",\"\\\\uf7ff\\xff\"]'"},
        // A lone surrogate is the form a reply gives a byte that is not
        // UTF-8; in a command it is no character. Shown where its escape begins.
        {R"(["make","x\udc80"])",
         "a lone surrogate escape at column 11, which is no character (replies write a byte that is not UTF-8 as "
         "\\udcHH): '[\"make\",\"x\\\\udc80\"]'"},
        {R"(["make","\ud800\u0041"])",
         "a lone surrogate escape at column 10, which is no character (replies write a byte that is not UTF-8 as "
         "\\udcHH): '[\"make\",\"\\\\ud800\\\\u0041\"]'"},
        {"[\"make\",\"a\x01\"]", "not JSON at column 11: a control character inside a string (JSON writes it as \\u00XX): "
                                 "'[\"make\",\"a\\x01\"]'"},
        {R"(["ma\qke"])", "not JSON at column 6: an escape that JSON does not have: '[\"ma\\\\qke\"]'"},
        {"not json", "not JSON at column 1: unexpected text: 'not json'"},
        {R"(["make" "x\"y"])", "not JSON at column 9: unexpected text: '[\"make\" \"x\\\\\"y\"]'"},
        {R"(["make", truex])", "not JSON at column 10: unexpected text: '[\"make\", truex]'"},
        {R"(["make",])", "not JSON at column 9: unexpected text: '[\"make\",]'"},
        // Valid JSON out of range for the command: the command's own error.
        {R"(["delete", 1e400])", "the index is a number beyond the range of a double; it must be an integer or null"},
        {R"(["delete", -1E+999])", "the index is a number beyond the range of a double; it must be an integer or null"},
        {R"(["delete", 123456789012345678901234567890])", "the variables list box has no line 123456789012345678901234567890"},
        {"[\"delete\", " + std::string(400, '9') + "]",
         "the variables list box has no line " + std::string(32, '9') + "..."},
        {R"(["make", 1e400])", "the expression must be a string"},
        {R"(["set", "x", [2e999, {"a": -3e999}]])", "the value must be a string"},
        {R"(["make", "1e400", 1e400])", "\"make\" takes 1 argument, got 2"},
        {R"([1e999])", "a command is a JSON array whose first element names it"},
        // Still not JSON when something else is wrong.
        {R"(["delete", 1e400] x)", "not JSON at column 19: text after the JSON value: '[\"delete\", 1e400] x'"},
        {R"(["delete", 01e400])", "not JSON at column 12: unexpected text: '[\"delete\", 01e400]'"},
        {R"(["delete", -01e400])", "not JSON at column 12: unexpected text: '[\"delete\", -01e400]'"},
        {R"(["delete", 1e400)", "not JSON at column 17: the line ends inside the JSON value: '[\"delete\", 1e400'"},
    };
    std::string script = "[\"make\",\"1+1\"]\n";
    // Every case adds two commands, the bad line and an "evaluate" that reveals whether the bad
    // line altered the session.
    for (const auto& c : cases) script += c.line + "\n[\"evaluate\"]\n";
    const fs::path path = WriteScript("strict", script);
    const Result r = RunCli({"--jsonl", path.string()});
    fs::remove(path);
    EXPECT_EQ(r.status, 1);
    const auto replies = Lines(r.out);
    // One reply to the opening "make" and two per case. Case i has its error at 1 + 2i and its
    // evaluation at 2 + 2i, so one reply too many or too few would misalign all the later ones.
    ASSERT_EQ(replies.size(), 1 + 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        // The whole object is compared, so a refusal may carry no other key besides the error.
        EXPECT_EQ(replies[1 + 2 * i], json({{"protocol_error", cases[i].error}}));
        EXPECT_EQ(replies[2 + 2 * i]["tree"], "+(1, 1)");
        // Had the command in ["make","2+2"]junk been run before the trailing text was noticed, the
        // value would be 4 here instead of 2.
        EXPECT_EQ(replies[2 + 2 * i]["value"], "2");
    }
}

TEST(CliProtocol, ErrorsOfLongLinesAreShort) {
    // A malformed line of 10 MB, and a long command name: the reply shows a
    // short excerpt, never the line.
    const std::string long_text(10 * 1024 * 1024, 'a');
    const fs::path path =
        WriteScript("long", "[\"make\", \"" + long_text + "\n[\"" + long_text + "\"]\n[\"" + long_text + "\"\n");
    const Result r = RunCli({"--jsonl", path.string()});
    fs::remove(path);
    EXPECT_EQ(r.status, 1);
    // The limit holds for all three replies together, against about 30 MB of input.
    EXPECT_LT(r.out.size(), 500u);
    const auto replies = Lines(r.out);
    ASSERT_EQ(replies.size(), 3u);
    // The ten characters up to and including the opening quote of the string precede the long
    // text, so the line ends at its length plus 11: 10485760 + 11 = 10485771. The excerpt keeps
    // the 32 characters before that point.
    EXPECT_EQ(replies[0]["protocol_error"], "not JSON at column " + std::to_string(long_text.size() + 11) +
                                                ": the line ends inside the JSON value: '..." + std::string(32, 'a') +
                                                "'");
    // A long name is cut at the other end: its first 32 characters are kept and the dots follow.
    EXPECT_EQ(replies[1]["protocol_error"], "unknown command \"" + std::string(32, 'a') + "...\"");
    EXPECT_EQ(replies[2]["protocol_error"].get<std::string>().substr(0, 19), "not JSON at column ");
}
