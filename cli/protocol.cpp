/*
 * Turns one line of JSON into a command on the command layer and answers with one JSON object.
 * Handle drives it: Command parses and checks the line and returns a closure, RunCommand runs that
 * closure while a recorder gathers the messages, and Displays writes the reply. Handle returns a
 * view into reply_ or of a constant, so the caller must use it before the next call. The constants
 * are the last resort when even a short reply cannot be allocated.
 */
#include "protocol.h"

#include <nlohmann/json.hpp>

#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"

namespace cli {
namespace {

using nlohmann::json;
using namespace mathcomp;

// Means the line was refused before its command ran. It is not a std::exception, so handlers for
// that type do not catch it; Handle does.
struct ProtocolError {
    std::string text;
};

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t Utf8SequenceLength(std::string_view s) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The first byte is read without a size check, so s must not be empty.
    const unsigned char b0 = byte(0);
    std::size_t length;
    // Only the second byte needs a narrower range: it shuts out overlong forms (E0 80 80),
    // surrogates (ED A0 80) and code points above U+10FFFF (F4 90 80 80).
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// A JSON string of the engine's 8-bit text. Well-formed UTF-8 passes through;
// any other byte B of 0x80 or more is written as the code point U+F700 + B
// ("\uf780" to "\uf7ff"), so no byte is lost and a reader can map it back.
void AppendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain characters are copied as one run. In the test, the unsigned subtraction wraps for
        // control bytes, 0x0A giving a huge value, so one comparison accepts just 0x20 to 0x7F.
        std::size_t plain = i;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) - 0x20u < 0x60u && text[plain] != '"' &&
               text[plain] != '\\')
            ++plain;
        out.append(text.substr(i, plain - i));
        i = plain;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out += "\\uf7";
                out += kHex[c >> 4];
                out += kHex[c & 15];
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void AppendStrings(std::string& out, const std::vector<std::string>& lines) {
    out += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ',';
        AppendString(out, lines[i]);
    }
    out += ']';
}

// The library's dump gives text that reads back as the same double, with '.' whatever the engine's
// separator is; NaN and the infinities become null.
void AppendNumber(std::string& out, double value) { out += json(value).dump(); }

// A command line's elements, read through the parser's event interface rather
// than into a json value: destroying a json array allocates, which under an
// allocation failure would end the program from inside a destructor.
struct Element {
    // Tells which of the fields below holds the value. The parser reports whole numbers without a
    // minus sign as Unsigned and those with one as Integer; one too large for 64 bits arrives as a
    // float and so counts as Other.
    enum Kind { Null, String, Integer, Unsigned, Other } kind = Other;
    std::string text;
    long long integer = 0;
    std::uint64_t unsignedInteger = 0;
};

// Names and signatures follow the library's SAX interface, and true tells the parser to go on.
// Only values directly inside the outermost brackets become elements; Command then refuses the
// line if isArray is false.
class CommandReader {
public:
    using Json = nlohmann::json;
    bool null() { return Mark(Element::Null); }
    bool boolean(bool) { return Mark(Element::Other); }
    bool number_integer(Json::number_integer_t v) {
        Add(Element::Integer).integer = v;
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        Add(Element::Unsigned).unsignedInteger = v;
        return true;
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return Mark(Element::Other); }
    bool string(Json::string_t& v) {
        Add(Element::String).text.swap(v);
        return true;
    }
    bool binary(Json::binary_t&) { return Mark(Element::Other); }
    bool start_object(std::size_t) { return Open(false); }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(true); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Not only syntax: a number beyond the range of a double is refused too.
        throw ProtocolError{std::string("not JSON: ") + e.what()};
    }

    bool isArray = false;
    std::vector<Element> elements;

private:
    // Reading ["set",[1,2]], the outer array sets isArray, the inner one adds a single Other
    // element, and 1 and 2 at depth 2 go to scratch_. So elements has 2 entries, and a nested
    // value counts as one argument.
    bool Open(bool array) {
        if (depth_ == 0)
            isArray = array;
        else if (depth_ == 1)
            Add(Element::Other);
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }
    // The new element, or a scratch one for values nested deeper or at the top.
    Element& Add(Element::Kind kind) {
        if (depth_ != 1) return scratch_;
        elements.emplace_back().kind = kind;
        return elements.back();
    }
    bool Mark(Element::Kind kind) {
        Add(kind);
        return true;
    }

    int depth_ = 0;
    Element scratch_;
};

using Elements = std::vector<Element>;

// index is not checked, so ExpectArguments has to come first. The result refers into command.
const std::string& StringArgument(const Elements& command, std::size_t index, const char* what) {
    if (command[index].kind != Element::String) throw ProtocolError{std::string(what) + " must be a string"};
    return command[index].text;
}

void ExpectArguments(const Elements& command, std::size_t count, const std::string& name) {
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

// Checks the whole line but runs nothing, so a ProtocolError leaves the engine and the displays as
// they were. The returned closure may hold this and must not outlive the session.
std::function<void()> ProtocolSession::Command(std::string_view line) {
    {
        CommandReader reader;
        // The result is ignored: the reader's other callbacks return true, and a parse error
        // throws.
        json::sax_parse(line.begin(), line.end(), &reader);
        const Elements& command = reader.elements;
        if (!reader.isArray || command.empty() || command[0].kind != Element::String)
            throw ProtocolError{"a command is a JSON array whose first element names it"};
        const std::string name = command[0].text;

        std::function<void()> run;
        if (name == "make") {
            ExpectArguments(command, 1, name);
            const std::string& text = StringArgument(command, 1, "the expression");
            // text refers into reader, which is gone when this function returns; the capture makes
            // a copy.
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
            const Element& index = command[1];
            // -1 stands for no selected line, which is what null asks for.
            int selected = -1;
            if (index.kind != Element::Null) {
                const bool isUnsigned = index.kind == Element::Unsigned;
                if (!isUnsigned && index.kind != Element::Integer)
                    throw ProtocolError{"the index must be an integer or null"};
                const auto lines = static_cast<long long>(commands_.VariableLines.size());
                // A value above INT64_MAX would turn negative in the cast. Clamped,
                // 18446744073709551615 becomes INT64_MAX and still fails the range test, while the
                // error text shows the number as sent.
                const long long i =
                    isUnsigned ? static_cast<long long>(std::min<std::uint64_t>(index.unsignedInteger, INT64_MAX))
                               : index.integer;
                if (i < 0 || i >= lines)
                    throw ProtocolError{"the variables list box has no line " +
                                        (isUnsigned ? std::to_string(index.unsignedInteger) : std::to_string(i))};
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

        return run;
    }
}

// valid tells whether the line was a proper command, not whether it succeeded: a command that ends
// in an error leaves it true and has its text under "error".
std::string_view ProtocolSession::Handle(std::string_view line, bool& valid) noexcept {
    // clear() would keep the capacity; the swap lets it go. The view from the previous call is no
    // longer good after this.
    std::string().swap(reply_);  // the last reply's memory is free for this command
    valid = true;
    std::function<void()> run;
    try {
        run = Command(line);
    } catch (const ProtocolError& e) {
        valid = false;
        try {
            std::string out = "{\"protocol_error\":";
            AppendString(out, e.text);
            out += '}';
            reply_.swap(out);
            return reply_;
        } catch (const std::bad_alloc&) {
            return kOutOfMemoryProtocolError;
        }
    } catch (const std::bad_alloc&) {
        valid = false;
        return kOutOfMemoryProtocolError;
    }

    std::optional<std::string> error;
    std::vector<std::string> messages;
    try {
        MessageRecorder recorder;
        error = commands::RunCommand(run);
        messages.swap(recorder.messages);
    } catch (const std::bad_alloc&) {
        error = std::string("Out of memory.");  // the recorder itself could not be made
    }
    try {
        reply_ = Displays(messages, error ? &*error : nullptr);
        return reply_;
    } catch (const std::bad_alloc&) {
    }
    // The command ran, but its reply did not fit: say so with the displays if
    // they fit now that the first attempt is released, else with the error alone.
    try {
        // This text replaces the command's own error, if it had one. Its 14 characters fit the
        // small-string buffer of the usual standard libraries, so making it allocates nothing.
        const std::string outOfMemory = "Out of memory.";
        reply_ = Displays(messages, &outOfMemory);
        return reply_;
    } catch (const std::bad_alloc&) {
        return kOutOfMemoryReply;
    }
}

// Gives the whole state after the command, not the changes, so the client need not keep track. A
// null error is written as null.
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
        // One node reads [depth,"kind","text",valid,value]. The kind is put in unescaped, so its
        // names must not contain '"' or '\'. The value is written even when valid is false.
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
