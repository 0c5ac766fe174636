/*
 * Answers typed lines: a plain line is built into a tree and evaluated through a CommandLayer, and
 * a line starting with ':' works on its variables or controls the session. RunHumanLines reads the
 * lines and passes each to HumanSession::Line, which has LineCommand take it apart; the calls that
 * change or evaluate something go through State::Run, which prints their errors. Results go to out
 * and messages to err, and out is flushed before a write to err so that the two appear in order on
 * a shared terminal. State remembers for the whole session whether anything failed or was refused,
 * and Status turns that into the exit status.
 */
#include "human_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "command_layer.h"
#include "line_reader.h"
#include "mathcomp/messages.h"
#include "mathcomp/tree_text.h"
#include "output.h"

namespace cli {

// On false, out holds only the part decoded so far and must not be used. The text must not be a
// view of out itself, which is cleared first.
bool Unescape(std::string_view text, std::string& out) {
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            // \x41 gives 4*16+1 = 65, the letter A. Skipping 3 here and 1 in the loop header
            // passes all four characters.
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

constexpr const char* kPromptHelp =
    "Type an expression to build and evaluate it, or a command:\n"
    "  :set NAME VALUE   set a variable (VALUE is the rest of the line)\n"
    "  :delete NAME      delete a variable\n"
    "  :vars             list the variables\n"
    "  :clear            delete all variables\n"
    "  :help             this text\n"
    "  :quit             leave (end of input does too)\n"
    "In names, \\\\ stands for '\\' and \\xHH for the byte HH, as texts are shown.\n"
    "Blank lines, and lines whose first character that is not blank is '#', are skipped.\n";

constexpr const char* kBadEscape = "a '\\' in a name starts \\\\ or \\xHH";

// Past this depth the outline stops indenting and shows the depth as a number,
// so its size stays linear in the tree's.
constexpr std::size_t kIndentedLevels = 24;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Strips spaces only, so a tab at either end stays part of the name or value. A text of nothing
// but spaces gives an empty string.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

struct HumanSession::State {
    std::FILE* out;
    std::FILE* err;
    commands::CommandLayer commands;
    bool quiet;
    // The handler in place before this session, kept with its context so that the destructor can
    // put it back.
    mathcomp::MessageHandler previous = nullptr;
    void* previousContext = nullptr;
    bool failed = false;
    bool refused = false;
    // Owned by the caller and only read here; volatile makes each test read it afresh, since a
    // signal handler may set it at any moment.
    const volatile std::sig_atomic_t* interrupt = nullptr;

    bool Interrupted() const { return interrupt && *interrupt; }

    // A message of the engine, or of human mode itself (already escaped).
    void Message(const std::string& shown) {
        (void)FlushOutput(out);
        std::fprintf(err, "message: %s\n", shown.c_str());
        refused = true;
    }

    // The handler is a plain function pointer, so the State it belongs to comes back through the
    // context given at registration.
    static void PrintMessage(const std::string& text, void* context) {
        static_cast<State*>(context)->Message(Escaped(text));
    }

    void Run(const std::function<void()>& command) {
        // A returned text means the command ended in an error. Whatever the command had printed
        // until then is flushed out ahead of it.
        if (auto error = commands::RunCommand(command)) {
            (void)FlushOutput(out);
            std::fprintf(err, "error: %s\n", error->c_str());
            failed = true;
        }
        (void)FlushOutput(out);
    }

    void PrintOutline() {
        for (const commands::TreeViewItem& item : commands::TreeViewItems(commands.TreeViewRoot())) {
            if (Interrupted()) return;
            // Depth 3 is indented by 2+2*3 = 8 spaces. Depth 30 stops at the 50 spaces of level 24
            // and is followed by "[30]".
            const std::size_t shown = std::min(item.depth, kIndentedLevels);
            std::fprintf(out, "%*s", static_cast<int>(2 + 2 * shown), "");
            if (item.depth > shown) std::fprintf(out, "[%zu] ", item.depth);
            const mathcomp::TExpressionNode& node = *item.node;
            if (node.NodeType == mathcomp::ttUnknown) {
                std::fputs("(group)\n", out);
            } else {
                std::string text = Escaped(node.Text);
                if (node.NodeType == mathcomp::ttVariable || node.NodeType == mathcomp::ttConstant) {
                    text += "  ";
                    text += mathcomp::NodeKindName(node.NodeType);
                }
                std::fprintf(out, "%s\n", text.c_str());
            }
        }
    }
};

// State is filled by position, so its first four fields must keep their order. The handler keeps a
// raw pointer to the State, which stays valid because the State lives on the heap and the session
// cannot be copied.
HumanSession::HumanSession(std::FILE* out, std::FILE* err, bool quiet) : state_(new State{out, err, {}, quiet}) {
    state_->previous = mathcomp::SetMessageHandler(&State::PrintMessage, state_.get(), &state_->previousContext);
}

// This runs before state_ is destroyed, so the handler is replaced while its context still exists.
// Sessions that overlap must end in reverse order of creation, or the handler of one already ended
// is put back.
HumanSession::~HumanSession() { mathcomp::SetMessageHandler(state_->previous, state_->previousContext); }

bool HumanSession::Failed() const noexcept { return state_->failed; }

bool HumanSession::Refused() const noexcept { return state_->refused; }

// An error outweighs a refusal: with both flags set the status is 1, not 4. Neither flag is reset
// between lines.
int HumanSession::Status() const noexcept {
    return state_->failed ? kExitError : state_->refused ? kExitRefused : 0;
}

void HumanSession::SetInterruptFlag(const volatile std::sig_atomic_t* flag) noexcept { state_->interrupt = flag; }

const commands::CommandLayer& HumanSession::Commands() const noexcept { return state_->commands; }

void HumanSession::LineTooLong() {
    (void)FlushOutput(state_->out);
    std::fputs("error: the line is too long to be held in memory\n", state_->err);
    state_->failed = true;
}

// Takes the steps of "Make Tree" and "Evaluate" in turn, and asks for an interrupt between them
// because a signal can arrive during either. Returning early leaves the tree as it was built.
void HumanSession::Expression(const std::string& text) {
    State& s = *state_;
    s.Run([&] {
        s.commands.ExpressionText = text;
        s.commands.MakeTree();
        // A refused text has shown its message; the old tree is not shown again.
        if (s.commands.ExprTree->Expression != text || s.Interrupted()) return;
        if (!s.quiet) {
            std::string tokens = "tokens:";
            for (const std::string& token : s.commands.TokenLines) tokens += "  " + Escaped(token);
            std::fprintf(s.out, "%s\ntree:\n", tokens.c_str());
            s.PrintOutline();
            (void)FlushOutput(s.out);
        }
        // Stopped between the two presses, the tree stands as "Make Tree" left it.
        if (!s.commands.ExprTree->Root || s.Interrupted()) return;
        s.commands.Evaluate();
        // After an interrupt the value may already be computed, but it is not printed.
        if (s.Interrupted()) return;
        if (s.quiet)
            std::fprintf(s.out, "%s\n", Escaped(s.commands.ValueLabel).c_str());
        else
            std::fprintf(s.out, "value: %s\n", Escaped(s.commands.ValueLabel).c_str());
    });
}

// Takes the name as it is, without escapes; LineCommand has decoded it before calling.
void HumanSession::Set(const std::string& name, const std::string& value) {
    State& s = *state_;
    s.Run([&] {
        s.commands.VarNameText = name;
        s.commands.VarDataText = value;
        s.commands.Set();
    });
}

// Errors of the commands are dealt with in State::Run; this catch is for the copies and substrings
// made around them. Being noexcept, the function ends the program if an exception of another type
// gets out.
bool HumanSession::Line(const std::string& raw) noexcept {
    try {
        return LineCommand(raw);
    } catch (const std::bad_alloc&) {
        // Taking the line apart, before any command ran.
        (void)FlushOutput(state_->out);
        // A fixed text needs no new string at a moment when memory has run out.
        std::fputs("error: Out of memory.\n", state_->err);
        state_->failed = true;
        return true;
    }
}

bool HumanSession::LineCommand(const std::string& raw) {
    State& s = *state_;
    std::string line = raw;
    // Lines ending in CR LF arrive with the CR still attached; it would otherwise become part of a
    // name or an expression.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
    if (first == line.end() || *first == '#') return true;
    // Only the very first character counts, so " :vars" with a leading space is taken as an
    // expression.
    if (line[0] != ':') {
        Expression(line);
        return true;
    }
    const std::string rest = line.substr(1);
    const auto space = rest.find(' ');
    // Without a space, the position is npos and substr takes the whole rest as the word.
    const std::string word = rest.substr(0, space);
    const std::string args = space == std::string::npos ? "" : rest.substr(space + 1);
    std::string name;
    if (word == "quit" || word == "q") return false;
    if (word == "help") {
        std::fputs(kPromptHelp, s.out);
    } else if (word == "vars") {
        s.Run([&] {
            s.commands.ShowVariables();
            for (const std::string& l : s.commands.VariableLines) {
                if (s.Interrupted()) break;
                std::fprintf(s.out, "%s\n", Escaped(l).c_str());
            }
        });
    } else if (word == "clear") {
        s.Run([&] { s.commands.Clear(); });
    } else if (word == "set") {
        const std::string trimmed = Trim(args);
        // The first space ends the name and all after it is the value: ":set a 1 + 2" sets a from
        // "1 + 2". A name containing a space has to be typed with \x20.
        const auto gap = trimmed.find(' ');
        if (trimmed.empty() || gap == std::string::npos) {
            s.Message("usage: :set NAME VALUE");
        } else if (!Unescape(trimmed.substr(0, gap), name)) {
            s.Message(kBadEscape);
        } else {
            Set(name, Trim(trimmed.substr(gap + 1)));
        }
    } else if (word == "delete" || word == "del") {
        // The whole rest of the line is the name here, so inner spaces need no escape, unlike in
        // ':set'.
        const std::string typed = Trim(args);
        if (typed.empty()) {
            s.Message("usage: :delete NAME");
        } else if (!Unescape(typed, name)) {
            s.Message(kBadEscape);
        } else if (const int index = s.commands.ExprTree->Variables->IndexOfName(name); index < 0) {
            s.Message("no variable " + Escaped(name));
        } else {
            s.Run([&] {
                // The list is brought up to date before an entry is selected, and the selection
                // must be made before Delete, which takes no argument of its own.
                s.commands.ShowVariables();
                s.commands.SelectedVariable = index;
                s.commands.Delete();
            });
        }
    } else {
        // Escaped because the word is raw input and may hold bytes that would disturb a terminal.
        s.Message("unknown command :" + Escaped(word) + " (:help lists them)");
    }
    (void)FlushOutput(s.out);
    return true;
}

// A line that is too long is answered and reading goes on; only the end of input, a read error,
// failed output or a quit command ends the loop.
LinesEnd RunHumanLines(HumanSession& session, int fd, const char* name) {
    LineReader reader(fd);
    std::string line;
    for (;;) {
        bool go = true;
        switch (reader.Next(line)) {
            case LineReader::Result::End: return LinesEnd::End;
            case LineReader::Result::ReadError:
                std::fprintf(stderr, "mathcomp-cli: cannot read %s: %s\n", name, std::strerror(reader.ErrorNumber()));
                return LinesEnd::ReadError;
            case LineReader::Result::TooLong: session.LineTooLong(); break;
            case LineReader::Result::Line: go = session.Line(line); break;
        }
        // Checked after every line and before the quit test, so output that could not be written
        // is reported even when the line was ":quit".
        if (!FlushOutput()) return LinesEnd::OutputFailed;
        if (!go) return LinesEnd::Quit;
    }
}

}  // namespace cli
