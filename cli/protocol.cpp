#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"
#include "text_escape.h"

namespace cli {
namespace {

using nlohmann::json;
using namespace mathcomp;

// Means the line was refused before its command ran. It is not a std::exception, so handlers for
// that type do not catch it; Handle does.
struct ProtocolError {
    std::string text;
};

// A JSON string of the engine's 8-bit text. Well-formed UTF-8 passes through;
// any other byte B of 0x80 or more is written as the lone low surrogate
// U+DC00 + B ("\udc80" to "\udcff", the surrogateescape form of Python and
// others). No UTF-8 text holds a lone surrogate, and the reader refuses one in
// a command, so the form cannot be taken for any character of the input.
void AppendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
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
                out += "\\udc";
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
    enum Kind { Null, String, Integer, Unsigned, Float, Other } kind = Other;
    std::string text;  // a string's value, or a float's text as written
    bool outOfRange = false;  // a number beyond the range of a double
    long long integer = 0;
    std::uint64_t unsignedInteger = 0;
};

// Longest excerpt of an input line that an error shows, in bytes of input.
constexpr std::size_t kExcerptBytes = 32;

// Up to kExcerptBytes of line around offset at, for people: escaped as human
// mode escapes texts, bytes that are not UTF-8 included, and "..." where the
// line goes on.
std::string Excerpt(std::string_view line, std::size_t at) {
    std::size_t begin = at > kExcerptBytes / 4 ? at - kExcerptBytes / 4 : 0;
    // Near the end of the line, as much of what leads up to the fault as fits.
    if (line.size() > kExcerptBytes) begin = std::min(begin, line.size() - kExcerptBytes);
    if (line.size() <= kExcerptBytes) begin = 0;
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
    for (int back = 0; back < 3 && begin > 0 && begin < line.size() && continuation(begin); ++back) --begin;
    std::size_t end = std::min(line.size(), begin + kExcerptBytes);
    for (int back = 0; back < 3 && end > begin && end < line.size() && continuation(end); ++back) --end;
    return "'" + std::string(begin > 0 ? "..." : "") + Escaped(line.substr(begin, end - begin), true) +
           (end < line.size() ? "..." : "") + "'";
}

ProtocolError NotJson(std::string_view line, std::size_t at, const std::string& reason) {
    return ProtocolError{"not JSON at column " + std::to_string(at + 1) + ": " + reason + ": " + Excerpt(line, at)};
}

// The first byte of line that no JSON text has (a NUL, or a byte that is not
// part of well-formed UTF-8), or npos. The parser takes a NUL for the end of
// its input, and would not say where bad UTF-8 begins.
std::size_t FirstForeignByte(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\0') return i;
        const std::size_t length = Utf8SequenceLength(line.substr(i));
        if (length == 0) return i;
        i += length;
    }
    return std::string_view::npos;
}

// A number beyond the range of a double is valid JSON that the parser
// refuses. Each such number (outside strings) is written over with a 0 and
// blanks, so the line keeps its columns and parses; returns the ordinals
// (from 0, in the order of the text) of the numbers written over, and their texts.
struct Overflows {
    std::vector<std::size_t> ordinals;
    std::vector<std::string> texts;
};

Overflows ZeroOverflowingNumbers(std::string& line) {
    Overflows overflows;
    std::size_t ordinal = 0;
    const auto digits = [&](std::size_t i) {
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        return i;
    };
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i)
                if (line[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t begin = i;
            // As JSON reads a number: an integer part of "0" stops there.
            const std::size_t integer = c == '-' ? i + 1 : i;
            std::size_t end = integer < line.size() && line[integer] == '0' ? integer + 1 : digits(integer);
            if (end < line.size() && line[end] == '.') end = digits(end + 1);
            if (end < line.size() && (line[end] == 'e' || line[end] == 'E')) {
                std::size_t exponent = end + 1;
                if (exponent < line.size() && (line[exponent] == '+' || line[exponent] == '-')) ++exponent;
                end = digits(exponent);
            }
            std::string number = line.substr(begin, end - begin);
            if (std::isinf(std::strtod(number.c_str(), nullptr))) {
                line.replace(begin, end - begin, "0" + std::string(end - begin - 1, ' '));
                overflows.ordinals.push_back(ordinal);
                overflows.texts.push_back(std::move(number));
            }
            ++ordinal;
            i = std::max(end, begin + 1);
        } else {
            ++i;
        }
    }
    return overflows;
}

class CommandReader {
public:
    using Json = nlohmann::json;
    // overflowed: ordinals of numbers that ZeroOverflowingNumbers wrote over.
    // The parser reads the first parsedSize bytes of line.
    CommandReader(std::string_view line, std::size_t parsedSize, const Overflows& overflowed)
        : line_(line), parsedSize_(parsedSize), overflowed_(overflowed) {}

    bool null() { return Mark(Element::Null); }
    bool boolean(bool) { return Mark(Element::Other); }
    bool number_integer(Json::number_integer_t v) {
        if (Number()) return true;
        Add(Element::Integer).integer = v;
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (Number()) return true;
        Add(Element::Unsigned).unsignedInteger = v;
        return true;
    }
    bool number_float(Json::number_float_t, const Json::string_t& text) {
        if (Number()) return true;
        Add(Element::Float).text = text;
        return true;
    }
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
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        if (e.id == 406) {  // a number beyond the range of a double: valid JSON
            overflow = true;
            return false;
        }
        // position counts the bytes read, the one that did not fit included
        // (one past the end when the line ended too soon).
        const std::size_t at = position > 0 ? position - 1 : 0;
        if (at >= parsedSize_) {
            if (parsedSize_ == line_.size()) throw NotJson(line_, line_.size(), "the line ends inside the JSON value");
            // The parse stopped at the first NUL or byte that is not UTF-8.
            if (line_[parsedSize_] == '\0') throw NotJson(line_, parsedSize_, "a NUL byte inside the JSON value");
            throw NotJson(line_, parsedSize_, "a byte that is not UTF-8");
        }
        if (complete_) throw NotJson(line_, at, "text after the JSON value");
        const std::string what = e.what();
        if (what.find("surrogate") != std::string::npos) {
            // Valid JSON grammar, but no character: a command's strings are
            // UTF-8, and this is the form a reply gives a byte that is not.
            const std::size_t escape = SurrogateEscape(at, what.find("must be followed") != std::string::npos);
            throw ProtocolError{"a lone surrogate escape at column " + std::to_string(escape + 1) +
                                ", which is no character (replies write a byte that is not UTF-8 as \\udcHH): " +
                                Excerpt(line_, escape)};
        }
        if (what.find("invalid string") != std::string::npos) {
            if (static_cast<unsigned char>(line_[at]) < 0x20)
                throw NotJson(line_, at, "a control character inside a string (JSON writes it as \\u00XX)");
            throw NotJson(line_, at, "an escape that JSON does not have");
        }
        throw NotJson(line_, TokenStart(at, what), "unexpected text");
    }

    bool isArray = false;
    bool overflow = false;  // the parse stopped at a number out of range
    std::vector<Element> elements;

private:
    // Where the \uXXXX escape of the surrogate that the parser refused at
    // its byte at begins: the last high one (D800-DBFF) up to at when high,
    // else the last low one (DC00-DFFF).
    std::size_t SurrogateEscape(std::size_t at, bool high) const {
        const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        for (std::size_t j = std::min(at, line_.size() - 1) + 1; j-- > 0;) {
            if (line_[j] != '\\' || j + 6 > line_.size() || line_[j + 1] != 'u') continue;
            std::size_t backslashes = 0;
            while (backslashes < j && line_[j - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 != 0) continue;  // an escaped '\' followed by "u"
            if (!hex(line_[j + 2]) || !hex(line_[j + 3]) || !hex(line_[j + 4]) || !hex(line_[j + 5])) continue;
            const unsigned long unit = std::strtoul(std::string(line_.substr(j + 2, 4)).c_str(), nullptr, 16);
            if (high ? unit >= 0xD800 && unit <= 0xDBFF : unit >= 0xDC00 && unit <= 0xDFFF) return j;
        }
        return at;
    }

    // Where the token that the parser stopped in (at its byte at) begins: a
    // word or number, or a string out of place; else at itself.
    std::size_t TokenStart(std::size_t at, const std::string& what) const {
        const auto wordByte = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '+' || c == '-';
        };
        if (what.find("string literal") != std::string::npos && line_[at] == '"') {
            // A whole string was read: back to its opening quote, one that no '\' escapes.
            for (std::size_t j = at; j-- > 0;) {
                if (line_[j] != '"') continue;
                std::size_t backslashes = 0;
                while (backslashes < j && line_[j - 1 - backslashes] == '\\') ++backslashes;
                if (backslashes % 2 == 0) return j;
            }
            return at;
        }
        if (what.find("literal") == std::string::npos && what.find("number") == std::string::npos) return at;
        std::size_t start = at;
        if (!wordByte(line_[start]) && start > 0 && wordByte(line_[start - 1])) --start;  // the byte that ended it
        while (start > 0 && wordByte(line_[start - 1])) --start;
        return start;
    }

    // A number, the next in the text; true when it is one written over,
    // which becomes a float out of range.
    bool Number() {
        const std::size_t ordinal = numbers_++;
        const auto& ordinals = overflowed_.ordinals;
        const auto found = std::lower_bound(ordinals.begin(), ordinals.end(), ordinal);
        if (found == ordinals.end() || *found != ordinal) return false;
        Element& element = Add(Element::Float);
        element.outOfRange = true;
        element.text = overflowed_.texts[static_cast<std::size_t>(found - ordinals.begin())];
        return true;
    }
    bool Open(bool array) {
        if (depth_ == 0)
            isArray = array;
        else if (depth_ == 1)
            Add(Element::Other);
        ++depth_;
        return true;
    }
    bool Close() {
        if (--depth_ == 0) complete_ = true;
        return true;
    }
    // The new element, or a scratch one for values nested deeper or at the top.
    Element& Add(Element::Kind kind) {
        if (depth_ == 0) complete_ = true;
        if (depth_ != 1) return scratch_;
        elements.emplace_back().kind = kind;
        return elements.back();
    }
    bool Mark(Element::Kind kind) {
        Add(kind);
        return true;
    }

    std::string_view line_;
    std::size_t parsedSize_;
    const Overflows& overflowed_;
    std::size_t numbers_ = 0;
    int depth_ = 0;
    bool complete_ = false;  // the one top-level value has ended
    Element scratch_;
};

struct ParsedLine {
    bool isArray = false;
    std::vector<Element> elements;
};

// Parses a command line into its top-level elements; throws ProtocolError
// for a line that is not one JSON value.
ParsedLine ReadCommand(std::string_view line) {
    const std::size_t foreign = FirstForeignByte(line);
    // The parser ends its input at a NUL; what comes before it is checked
    // first, so that the first fault of the line is the one reported.
    const std::string_view parsed = line.substr(0, foreign);
    ParsedLine out;
    const Overflows none;
    CommandReader reader(line, parsed.size(), none);
    json::sax_parse(parsed.begin(), parsed.end(), &reader);
    if (reader.overflow) {
        // Rare: a second pass over the line with those numbers written over.
        std::string rewritten(parsed);
        const Overflows overflowed = ZeroOverflowingNumbers(rewritten);
        CommandReader again(line, parsed.size(), overflowed);
        json::sax_parse(rewritten.begin(), rewritten.end(), &again);
        if (again.overflow) throw ProtocolError{"not JSON: a number out of range could not be read"};
        out.isArray = again.isArray;
        out.elements.swap(again.elements);
    } else {
        out.isArray = reader.isArray;
        out.elements.swap(reader.elements);
    }
    if (foreign != std::string_view::npos) {
        if (line[foreign] != '\0') throw NotJson(line, foreign, "a byte that is not UTF-8");
        throw NotJson(line, foreign, "a NUL byte after the JSON value");
    }
    return out;
}

using Elements = std::vector<Element>;

// index is not checked, so ExpectArguments has to come first. The result refers into command.
const std::string& StringArgument(const Elements& command, std::size_t index, const char* what) {
    if (command[index].kind != Element::String) throw ProtocolError{std::string(what) + " must be a string"};
    return command[index].text;
}

// A name from the input as an error shows it: whole when short, else its start.
std::string ShortName(const std::string& name, bool quoted = true) {
    std::string shown = name;
    if (shown.size() > kExcerptBytes) {
        std::size_t cut = kExcerptBytes;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "...";
    }
    return quoted ? "\"" + shown + "\"" : shown;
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

std::function<void()> ProtocolSession::Command(std::string_view line) {
    {
        const ParsedLine reader = ReadCommand(line);
        const Elements& command = reader.elements;
        if (!reader.isArray || command.empty() || command[0].kind != Element::String)
            throw ProtocolError{"a command is a JSON array whose first element names it"};
        const std::string name = command[0].text;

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
            const Element& index = command[1];
            int selected = -1;
            if (index.kind != Element::Null) {
                const bool isUnsigned = index.kind == Element::Unsigned;
                // An integer written with more digits than 64 bits hold.
                if (index.kind == Element::Float && index.text.find_first_not_of("-0123456789") == std::string::npos)
                    throw ProtocolError{"the variables list box has no line " + ShortName(index.text, false)};
                if (index.outOfRange)
                    throw ProtocolError{"the index is a number beyond the range of a double; it must be an integer or null"};
                if (!isUnsigned && index.kind != Element::Integer)
                    throw ProtocolError{"the index must be an integer or null"};
                const auto lines = static_cast<long long>(commands_.VariableLines.size());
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
            throw ProtocolError{"unknown command " + ShortName(name)};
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
