#pragma once
// The console harness's machine protocol: one JSON array a line in, one JSON
// object a line out, describing what the command showed and what the window
// shows after it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command_layer.h"

namespace cli {

class ProtocolSession {
public:
    ProtocolSession();
    ~ProtocolSession();
    ProtocolSession(const ProtocolSession&) = delete;
    ProtocolSession& operator=(const ProtocolSession&) = delete;

    // Handles one input line and returns the output line (without a newline),
    // valid until the next call. Sets valid to false for a protocol error.
    // Blank lines are not commands: the caller skips them (IsBlank). Throws
    // nothing: when memory runs out, the reply carries "Out of memory." (or is
    // one of the fixed replies below when even that cannot be built).
    std::string_view Handle(std::string_view line, bool& valid) noexcept;

    // A command whose displays could not be listed.
    static constexpr std::string_view kOutOfMemoryReply = R"({"error":"Out of memory."})";
    // A line that could not be read or parsed for want of memory.
    static constexpr std::string_view kOutOfMemoryProtocolError =
        R"({"protocol_error":"out of memory: the line could not be read"})";

    static bool IsBlank(std::string_view line);

    commands::CommandLayer& Commands() { return commands_; }

private:
    std::function<void()> Command(std::string_view line);
    std::string Displays(const std::vector<std::string>& messages, const std::string* error) const;

    commands::CommandLayer commands_;
    std::string reply_;
};

}  // namespace cli
