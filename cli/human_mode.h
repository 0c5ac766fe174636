#pragma once
// Human mode: expressions and ':' commands, answered in plain text.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "command_layer.h"

namespace cli {

// Texts as human mode shows them: '\' and the bytes below 0x20 and 0x7F are
// written \\ and \xHH, so a NUL or a line break inside a name is visible and
// can be typed back.
std::string Escaped(std::string_view text);
// The reverse, for names typed at ':set' and ':delete'; false for a '\' that
// starts neither \\ nor \xHH.
bool Unescape(std::string_view text, std::string& out);

class HumanSession {
public:
    // Results go to out, messages and errors to err.
    HumanSession(std::FILE* out, std::FILE* err);
    ~HumanSession();
    HumanSession(const HumanSession&) = delete;
    HumanSession& operator=(const HumanSession&) = delete;

    // One input line: an expression, a ':' command or nothing. Returns false
    // when it asks to quit. Every line is answered, "Out of memory." included.
    bool Line(const std::string& line) noexcept;
    void Expression(const std::string& text);
    void Set(const std::string& name, const std::string& value);
    // Answers a line that could not be held in memory.
    void LineTooLong();
    // Whether a command ended in an error or a line was refused for its size.
    bool Failed() const noexcept;

    const commands::CommandLayer& Commands() const noexcept;

private:
    bool LineCommand(const std::string& line);

    struct State;
    std::unique_ptr<State> state_;
};

// Lines from a file descriptor until the end or ":quit". Returns the exit
// status: 0, 1 when a command ended in an error, 2 when the input could not be
// read, or the status of a failed output.
int RunHumanLines(HumanSession& session, int fd);

}  // namespace cli
