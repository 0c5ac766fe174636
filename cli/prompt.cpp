#include "prompt.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "output.h"

namespace cli {
namespace {

// Lines kept across runs, and the longest line worth keeping.
constexpr int kHistoryEntries = 1000;
constexpr std::size_t kHistoryLineBytes = 64 * 1024;

constexpr const char* kCommandNames[] = {":clear", ":delete", ":help", ":quit", ":set", ":vars"};

volatile std::sig_atomic_t g_commandInterrupted = 0;

extern "C" void OnInterrupt(int) { g_commandInterrupted = 1; }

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

// $XDG_STATE_HOME/mathcomp/history, or ~/.local/state/mathcomp/history; empty
// when there is no such place (a relative XDG_STATE_HOME is ignored, as the
// XDG rules say).
std::string HistoryPath() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        return "";
    }
    return base + "/mathcomp/history";
}

// mkdir -p for the directories above path, private to the user when made.
bool MakeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The terminal for the prompt and the editor's echo, apart from standard
// output, which may be a pipe or a file that gets the results only.
std::FILE* OpenTerminal() {
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        if (std::FILE* tty = ::fdopen(fd, "w")) return tty;
        ::close(fd);
    }
    return isatty(STDERR_FILENO) ? stderr : stdout;
}

// Ctrl-C runs a command, its output dropped at the next line, rather than
// ending the program; SA_RESTART, so that the output's writes are not cut short.
class InterruptsStopCommands {
public:
    InterruptsStopCommands() {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed_ = sigaction(SIGINT, &action, &saved_) == 0;
    }
    ~InterruptsStopCommands() {
        if (installed_) sigaction(SIGINT, &saved_, nullptr);
    }
    InterruptsStopCommands(const InterruptsStopCommands&) = delete;
    InterruptsStopCommands& operator=(const InterruptsStopCommands&) = delete;

private:
    struct sigaction saved_ {};
    bool installed_ = false;
};

bool IsSeparator(char c) { return std::strchr(" \t()*+-/=^", c) != nullptr; }

// A variable name as it can be typed where it is completed: in an expression
// it must be one token, after :set and :delete it may use escapes but no blank.
bool Typeable(const std::string& name, bool inExpression) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == ' ' || (inExpression && (IsSeparator(c) || c == '\\' || b < 0x20 || b == 0x7F))) return false;
    }
    return true;
}

class Prompt {
public:
    Prompt(HumanSession& session, const PromptOptions& options) : session_(session), tty_(OpenTerminal()) {
        history_ = history_init();
        if (!history_) return;
        history(history_, &event_, H_SETSIZE, kHistoryEntries);
        history(history_, &event_, H_SETUNIQUE, 1);  // consecutive duplicates folded
        if (options.history) {
            const char* off = std::getenv("MATHCOMP_NO_HISTORY");
            if (!off || !*off) historyPath_ = HistoryPath();
        }
        if (!historyPath_.empty()) history(history_, &event_, H_LOAD, historyPath_.c_str());

        editor_ = el_init("mathcomp-cli", stdin, tty_, tty_);
        if (!editor_) return;
        el_set(editor_, EL_CLIENTDATA, this);
        el_set(editor_, EL_EDITOR, "emacs");
        el_set(editor_, EL_SIGNAL, 1);  // the terminal is restored on a stop or a resize
        el_set(editor_, EL_PROMPT, &PromptText);
        el_set(editor_, EL_HIST, history, history_);
        // Ctrl-C and Ctrl-D reach the editor as keys (and so does Ctrl-Z,
        // which then stops the program itself); Tab completes commands and
        // variables (and never file names).
        el_set(editor_, EL_SETTY, "-d", "-isig", nullptr);
        // Wide names: the narrow EL_ADDFN copies its strings and never frees them.
        el_wset(editor_, EL_ADDFN, L"mathcomp-interrupt", L"drop the line, or quit on a second one", &OnCtrlC);
        el_wset(editor_, EL_ADDFN, L"mathcomp-eof", L"quit on an empty line, else delete", &OnCtrlD);
        el_wset(editor_, EL_ADDFN, L"mathcomp-complete", L"complete a command or a variable", &OnTab);
        el_wset(editor_, EL_ADDFN, L"mathcomp-suspend", L"stop, as the terminal's Ctrl-Z does", &OnCtrlZ);
        el_set(editor_, EL_BIND, "^C", "mathcomp-interrupt", nullptr);
        el_set(editor_, EL_BIND, "^D", "mathcomp-eof", nullptr);
        el_set(editor_, EL_BIND, "^I", "mathcomp-complete", nullptr);
        el_set(editor_, EL_BIND, "^Z", "mathcomp-suspend", nullptr);
    }

    ~Prompt() {
        if (editor_) el_end(editor_);
        if (history_) history_end(history_);
        if (tty_ != stdout && tty_ != stderr) std::fclose(tty_);
    }
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    // Whether the line editor could be set up (it needs memory).
    bool Ready() const noexcept { return editor_ != nullptr; }

    int Run(bool quiet) {
        if (!quiet) Say("Evaluator Tester console. :help lists the commands.\n");
        InterruptsStopCommands interrupts;
        session_.SetInterruptFlag(&g_commandInterrupted);
        int status = 0;
        bool quitTyped = false;
        for (;;) {
            if (!FlushOutput()) {
                status = OutputFailureStatus();
                break;
            }
            key_ = Key::None;
            int count = 0;
            const char* typed = el_gets(editor_, &count);
            if (!typed && g_commandInterrupted) {
                // A SIGINT before the editor took the terminal (or sent by
                // kill) ends el_gets: it counts as Ctrl-C on what was typed.
                g_commandInterrupted = 0;
                const LineInfo* line = el_line(editor_);
                emptyAtCtrlC_ = line->lastchar == line->buffer;
                key_ = Key::CtrlC;
            }
            if (key_ == Key::CtrlC) {
                if (quitArmed_ && emptyAtCtrlC_) break;
                quitArmed_ = emptyAtCtrlC_;
                Say(quitArmed_ ? "\n(Ctrl-C again or Ctrl-D quits)\n" : "\n");
                continue;
            }
            quitArmed_ = false;
            // Ctrl-D, the end of input, or the terminal gone away.
            if (key_ == Key::CtrlD || !typed || count <= 0) break;
            bool go = true;
            try {
                std::string line(typed, static_cast<std::size_t>(count));
                if (!line.empty() && line.back() == '\n') line.pop_back();
                Remember(line);
                g_commandInterrupted = 0;
                go = session_.Line(line);
                if (g_commandInterrupted) {
                    (void)FlushOutput();
                    Say("\ninterrupted\n");
                }
            } catch (const std::bad_alloc&) {
                session_.LineTooLong();
            }
            if (!go) {
                quitTyped = true;
                break;
            }
        }
        session_.SetInterruptFlag(nullptr);
        if (!quitTyped) Say("\n");  // after the last prompt
        if (status == 0 && !FlushOutput()) status = OutputFailureStatus();
        return status;
    }

private:
    enum class Key { None, CtrlC, CtrlD };

    static Prompt& Of(EditLine* editor) {
        void* self = nullptr;
        el_get(editor, EL_CLIENTDATA, &self);
        return *static_cast<Prompt*>(self);
    }

    static char* PromptText(EditLine*) { return const_cast<char*>("> "); }

    static unsigned char OnCtrlC(EditLine* editor, int) {
        Prompt& self = Of(editor);
        const LineInfo* line = el_line(editor);
        self.emptyAtCtrlC_ = line->lastchar == line->buffer;
        self.key_ = Key::CtrlC;
        return CC_NEWLINE;  // hands the line back; Run drops it
    }

    static unsigned char OnCtrlD(EditLine* editor, int) {
        const LineInfo* line = el_line(editor);
        if (line->lastchar == line->buffer) {
            Of(editor).key_ = Key::CtrlD;
            return CC_NEWLINE;
        }
        if (line->cursor == line->lastchar) return CC_REFRESH_BEEP;
        el_cursor(editor, 1);
        el_deletestr(editor, 1);
        return CC_REFRESH;
    }

    // The editor's own handler puts the terminal back before the stop and
    // takes it again after it.
    static unsigned char OnCtrlZ(EditLine*, int) {
        ::kill(0, SIGTSTP);
        return CC_REDISPLAY;
    }

    static unsigned char OnTab(EditLine* editor, int) { return Of(editor).Complete(editor); }

    unsigned char Complete(EditLine* editor) {
        const LineInfo* info = el_line(editor);
        const std::string before(info->buffer, info->cursor);
        std::vector<std::string> candidates;
        std::size_t wordStart;
        if (!before.empty() && before[0] == ':') {
            const std::size_t space = before.find(' ');
            if (space == std::string::npos) {
                wordStart = 0;
                candidates.assign(std::begin(kCommandNames), std::end(kCommandNames));
            } else {
                const std::string command = before.substr(0, space);
                wordStart = space + 1;
                // Only the name after :set and :delete is a variable's.
                if ((command != ":set" && command != ":delete" && command != ":del") ||
                    before.find(' ', wordStart) != std::string::npos)
                    return CC_REFRESH_BEEP;
                VariableNames(false, candidates);
            }
        } else {
            wordStart = before.size();
            while (wordStart > 0 && !IsSeparator(before[wordStart - 1])) --wordStart;
            VariableNames(true, candidates);
        }
        const std::string word = before.substr(wordStart);
        std::vector<std::string> matches;
        for (std::string& candidate : candidates)
            if (candidate.rfind(word, 0) == 0) matches.push_back(std::move(candidate));
        if (matches.empty()) return CC_REFRESH_BEEP;
        std::string common = matches.front();
        for (const std::string& match : matches) {
            const auto [a, b] = std::mismatch(common.begin(), common.end(), match.begin(), match.end());
            common.erase(a, common.end());
        }
        if (matches.size() == 1 && wordStart == 0 && before[0] == ':') common += ' ';
        if (common.size() > word.size()) {
            return el_insertstr(editor, common.substr(word.size()).c_str()) == 0 ? CC_REFRESH : CC_REFRESH_BEEP;
        }
        if (matches.size() == 1) return CC_REFRESH;
        std::sort(matches.begin(), matches.end());
        std::string list = "\n";
        for (const std::string& match : matches) list += (list.size() > 1 ? "  " : "") + match;
        list += '\n';
        Say(list.c_str());
        return CC_REDISPLAY;
    }

    void VariableNames(bool inExpression, std::vector<std::string>& out) const {
        const mathcomp::TVarList& variables = *session_.Commands().ExprTree->Variables;
        for (int i = 0; i < variables.Count(); ++i) {
            const std::string& name = variables.Items(i)->Name;
            if (Typeable(name, inExpression)) out.push_back(inExpression ? name : Escaped(name));
        }
    }

    // Into the history, and the history into its file at once, so that a
    // session that is hung up on keeps what was typed.
    void Remember(const std::string& line) {
        if (line.find_first_not_of(" \t") == std::string::npos || line.size() > kHistoryLineBytes ||
            line.find('\0') != std::string::npos)
            return;
        history(history_, &event_, H_ENTER, line.c_str());
        if (historyPath_.empty()) return;
        // Written aside and renamed, so that a file cut short by a full disk
        // or a second session never replaces the whole one.
        const std::string aside = historyPath_ + ".new-" + std::to_string(::getpid());
        if (MakeParents(historyPath_) && history(history_, &event_, H_SAVE, aside.c_str()) >= 0 &&
            std::rename(aside.c_str(), historyPath_.c_str()) == 0)
            return;
        const int error = errno;
        std::remove(aside.c_str());
        if (!historyWarned_) {
            historyWarned_ = true;
            Say(("mathcomp-cli: cannot keep the history in " + historyPath_ + ": " + std::strerror(error) + "\n")
                    .c_str());
        }
    }

    void Say(const char* text) {
        std::fputs(text, tty_);
        std::fflush(tty_);
    }

    HumanSession& session_;
    std::FILE* tty_;
    EditLine* editor_ = nullptr;
    History* history_ = nullptr;
    HistEvent event_{};
    std::string historyPath_;
    bool historyWarned_ = false;
    Key key_ = Key::None;
    bool emptyAtCtrlC_ = false;
    bool quitArmed_ = false;
};

}  // namespace

int RunPrompt(HumanSession& session, const PromptOptions& options) {
    TakeCharacterLocale();
    Prompt prompt(session, options);
    if (prompt.Ready()) return prompt.Run(options.quiet);
    // No editor: the lines as typed, as from any other input.
    switch (RunHumanLines(session, STDIN_FILENO, "standard input")) {
        case LinesEnd::ReadError: return 2;
        case LinesEnd::OutputFailed: return OutputFailureStatus();
        default: return 0;
    }
}

}  // namespace cli
