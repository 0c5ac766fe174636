#include "protocol.h"

#include <nlohmann/json.hpp>

#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"

namespace cli {
namespace {

using nlohmann::json;
using namespace mathcomp;

struct ProtocolError {
    std::string text;
};

// Strings go out through the library's own escaper; bytes that are not UTF-8
// are replaced rather than failing the whole line.
void AppendString(std::string& out, std::string_view text) {
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

void AppendStrings(std::string& out, const std::vector<std::string>& lines) {
    out += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ',';
        AppendString(out, lines[i]);
    }
    out += ']';
}

void AppendNumber(std::string& out, double value) { out += json(value).dump(); }

const std::string& StringArgument(const json& command, std::size_t index, const char* what) {
    if (!command[index].is_string()) throw ProtocolError{std::string(what) + " must be a string"};
    return command[index].get_ref<const std::string&>();
}

void ExpectArguments(const json& command, std::size_t count, const std::string& name) {
    if (command.size() != count + 1)
        throw ProtocolError{"\"" + name + "\" takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                            ", got " + std::to_string(command.size() - 1)};
}

}  // namespace

ProtocolSession::ProtocolSession() = default;
ProtocolSession::~ProtocolSession() = default;

bool ProtocolSession::IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string ProtocolSession::Handle(std::string_view line, bool& valid) {
    valid = true;
    try {
        json command;
        try {
            command = json::parse(line.begin(), line.end());
        } catch (const json::exception& e) {
            // Not only syntax: a number beyond the range of a double is refused too.
            throw ProtocolError{std::string("not JSON: ") + e.what()};
        }
        if (!command.is_array() || command.empty() || !command[0].is_string())
            throw ProtocolError{"a command is a JSON array whose first element names it"};
        const std::string name = command[0].get<std::string>();

        std::function<void()> run;
        if (name == "make") {
            ExpectArguments(command, 1, name);
            const std::string& text = StringArgument(command, 1, "the expression");
            run = [this, text] {
                commands_.ExpressionText = text;
                commands_.MakeTree();
            };
        } else if (name == "evaluate") {
            ExpectArguments(command, 0, name);
            run = [this] {
                if (commands_.EvaluateEnabled) commands_.Evaluate();  // a disabled button takes no click
            };
        } else if (name == "set") {
            ExpectArguments(command, 2, name);
            const std::string& varName = StringArgument(command, 1, "the name");
            const std::string& value = StringArgument(command, 2, "the value");
            run = [this, varName, value] {
                commands_.VarNameText = varName;
                commands_.VarDataText = value;
                commands_.Set();
            };
        } else if (name == "delete") {
            ExpectArguments(command, 1, name);
            const json& index = command[1];
            int selected = -1;
            if (!index.is_null()) {
                if (!index.is_number_integer()) throw ProtocolError{"the index must be an integer or null"};
                const auto lines = static_cast<long long>(commands_.VariableLines.size());
                const long long i =
                    index.is_number_unsigned()
                        ? static_cast<long long>(std::min<std::uint64_t>(index.get<std::uint64_t>(), INT64_MAX))
                        : index.get<long long>();
                if (i < 0 || i >= lines) throw ProtocolError{"the variables list box has no line " + index.dump()};
                selected = static_cast<int>(i);
            }
            run = [this, selected] {
                commands_.SelectedVariable = selected;
                commands_.Delete();
            };
        } else if (name == "clear") {
            ExpectArguments(command, 0, name);
            run = [this] { commands_.Clear(); };
        } else if (name == "separator") {
            ExpectArguments(command, 1, name);
            const std::string& separator = StringArgument(command, 1, "the separator");
            run = [separator] { SetDecimalSeparator(SeparatorFromText(separator)); };
        } else {
            throw ProtocolError{"unknown command \"" + name + "\""};
        }

        MessageRecorder recorder;
        const std::optional<std::string> error = commands::RunCommand(run);
        return Displays(recorder.messages, error ? &*error : nullptr);
    } catch (const ProtocolError& e) {
        valid = false;
        std::string out = "{\"protocol_error\":";
        AppendString(out, e.text);
        out += '}';
        return out;
    }
}

std::string ProtocolSession::Displays(const std::vector<std::string>& messages, const std::string* error) const {
    std::string out;
    out += "{\"messages\":";
    AppendStrings(out, messages);
    out += ",\"error\":";
    if (error)
        AppendString(out, *error);
    else
        out += "null";
    out += ",\"tokens\":";
    AppendStrings(out, commands_.TokenLines);

    const TExpressionNode* root = commands_.ExprTree->Root;
    out += ",\"tree\":";
    if (root)
        AppendString(out, TreeNotation(root));
    else
        out += "null";
    out += ",\"nodes\":[";
    bool first = true;
    for (const commands::TreeViewItem& item : commands::TreeViewItems(root)) {
        if (!first) out += ',';
        first = false;
        const TExpressionNode& node = *item.node;
        out += '[';
        out += std::to_string(item.depth);
        out += ",\"";
        out += NodeKindName(node.NodeType);
        out += "\",";
        AppendString(out, node.Text);
        out += node.Valid ? ",true," : ",false,";
        AppendNumber(out, node.Value);
        out += ']';
    }
    out += "],\"value\":";
    AppendString(out, commands_.ValueLabel);
    out += ",\"variables\":";
    AppendStrings(out, commands_.VariableLines);
    out += ",\"evaluate_enabled\":";
    out += commands_.EvaluateEnabled ? "true" : "false";
    out += '}';
    return out;
}

}  // namespace cli
