#pragma once
// Human mode: expressions and ':' commands, answered in plain text.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "command_layer.h"
#include "text_escape.h"

namespace cli {

// The reverse of Escaped (text_escape.h), for names typed at ':set' and ':delete'; false for a '\' that
// starts neither \\ nor \xHH.
bool Unescape(std::string_view text, std::string& out);

// Exit statuses of human mode besides 0 (all went well), 2 (usage, unreadable
// input) and the output's (output.h).
constexpr int kExitError = 1;    // a command ended in an error (an arithmetic fault)
constexpr int kExitRefused = 4;  // no error, but a command was refused or gave a message

class HumanSession {
public:
    // Results go to out, messages and errors to err. Quiet: an expression
    // prints its value alone, without its tokens and tree.
    HumanSession(std::FILE* out, std::FILE* err, bool quiet = false);
    ~HumanSession();
    HumanSession(const HumanSession&) = delete;
    HumanSession& operator=(const HumanSession&) = delete;

    // One input line: an expression, a ':' command, or nothing when it is
    // blank or a comment ('#' its first character that is not blank). Returns
    // false when it asks to quit. Every line is answered, "Out of memory."
    // included.
    bool Line(const std::string& line) noexcept;
    void Expression(const std::string& text);
    void Set(const std::string& name, const std::string& value);
    // Answers a line that could not be held in memory.
    void LineTooLong();
    // Whether a command ended in an error or a line was refused for its size.
    bool Failed() const noexcept;
    // Whether a message was shown (a refused text or command included).
    bool Refused() const noexcept;
    // kExitError, kExitRefused or 0, by what the commands met so far.
    int Status() const noexcept;

    // While *flag is set (by a signal handler), the command under way prints
    // nothing more and evaluates nothing more; it ends at the next point
    // where the tree and the variables are whole. Null: never interrupted.
    void SetInterruptFlag(const volatile std::sig_atomic_t* flag) noexcept;

    const commands::CommandLayer& Commands() const noexcept;

private:
    bool LineCommand(const std::string& line);

    struct State;
    std::unique_ptr<State> state_;
};

// Lines from a file descriptor (named name in messages) until the end or
// ":quit".
enum class LinesEnd { End, Quit, ReadError, OutputFailed };
LinesEnd RunHumanLines(HumanSession& session, int fd, const char* name);

}  // namespace cli
