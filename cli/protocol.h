#pragma once
// The console harness's machine protocol: one JSON array a line in, one JSON
// object a line out, describing what the command showed and what the window
// shows after it.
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

    // Handles one input line and returns the output line (without a newline).
    // Sets valid to false for a protocol error. Blank lines are not commands:
    // the caller skips them (IsBlank).
    std::string Handle(std::string_view line, bool& valid);

    static bool IsBlank(std::string_view line);

    commands::CommandLayer& Commands() { return commands_; }

private:
    std::string Displays(const std::vector<std::string>& messages, const std::string* error) const;

    commands::CommandLayer commands_;
};

}  // namespace cli
