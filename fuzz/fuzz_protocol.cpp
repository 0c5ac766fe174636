// The console protocol on arbitrary command sequences: every input line gets
// exactly one output line that parses as JSON, and after every command the
// variables list box shows a leading part of the variable list, line by line.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "invariants.h"
#include "mathcomp/number_text.h"
#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mathcomp::SetDecimalSeparator('.');
    cli::ProtocolSession session;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (cli::ProtocolSession::IsBlank(line)) continue;
        bool valid = true;
        const std::string_view out = session.Handle(line, valid);
        const nlohmann::json parsed = nlohmann::json::parse(out);
        FUZZ_CHECK(parsed.is_object());
        FUZZ_CHECK(valid == !parsed.contains("protocol_error"));
        const commands::CommandLayer& bench = session.Commands();
        const mathcomp::TVarList& list = *bench.ExprTree->Variables;
        FUZZ_CHECK(bench.VariableLines.size() <= static_cast<std::size_t>(list.Count()));
        for (std::size_t i = 0; i < bench.VariableLines.size(); ++i) {
            const std::string& name = list.Items(static_cast<int>(i))->Name;
            FUZZ_CHECK(bench.VariableLines[i].compare(0, name.size() + 2, name + ": ") == 0);
        }
        if (valid) CheckTreeInvariants(*bench.ExprTree);
    }
    return 0;
}
