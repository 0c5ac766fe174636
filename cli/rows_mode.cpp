// Rows mode (rows_mode.h): the CSV is read a batch of rows at a time, so an
// input of any length streams through in bounded memory.
#include "rows_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "line_reader.h"
#include "mathcomp/errors.h"
#include "mathcomp/number_text.h"
#include "mathcomp/rows.h"
#include "output.h"

namespace cli {

namespace {

// Rows gathered before one evaluation. It bounds the memory by a count of rows, not of bytes,
// since each row's text is held until its batch is written.
constexpr std::size_t kBatch = 8192;
// A terminal on standard error sees a progress line every so many rows.
constexpr std::size_t kProgressEvery = 1 << 18;

constexpr const char* kRowsUsage =
    "Usage: mathcomp-cli --rows FILE|- [--threads N] [--decimal-separator C] EXPRESSION\n";

// Returns 2, the status that a file that can't be opened or read also gives; a fault in the data
// or the expression gives 1.
int UsageError(const char* what) {
    std::fprintf(stderr, "mathcomp-cli: %s\n%s", what, kRowsUsage);
    return 2;
}

// Splits a CSV line into fields: commas, fields in double quotes with "" for
// a quote inside. Returns an error text, or nullptr.
const char* SplitFields(std::string_view line, std::vector<std::string>& fields) {
    // On an error, fields keeps what was split before it, so a caller must not use it then. An
    // empty line gives one empty field, not none.
    fields.clear();
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                // A line is split on its own, so a quoted field cannot run on into the next line.
                if (i >= line.size()) return "a quoted field has no closing quote";
                if (line[i] == '"') {
                    // A doubled quote stands for one and the field goes on, so "a""b" reads as
                    // a"b; a single quote ends the field.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',') return "text after a quoted field";
        } else {
            // With no comma left, find gives npos and min turns it into the end of the line.
            const std::size_t end = std::min(line.find(',', i), line.size());
            field.assign(line.substr(i, end - i));
            if (field.find('"') != std::string::npos) return "a quote inside an unquoted field";
            i = end;
        }
        fields.push_back(std::move(field));
        // Tested before the comma is stepped over, so a trailing comma still yields a last empty
        // field: for "a," the first pass stops at i = 1, the step makes it 2, and the next pass
        // adds "" and returns.
        if (i >= line.size()) return nullptr;
        ++i;  // the comma
    }
}

// A field as CSV: quoted when it holds a comma, a quote or a line break.
void AppendField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// True means that stdio took the bytes, which may still sit in its buffer; FlushOutput at the end
// of Run settles whether they got out.
bool Write(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Gathers parsed rows column by column, evaluates them a batch at a time and writes each input
// line back with its value and outcome appended. The caller adds rows, flushes when Full, flushes
// once more for the last partial batch, then ends the progress line. lines_ and every vector of
// columns_ have the same length between calls.
class RowsRun {
public:
    // rows and name are kept by reference and pointer, so both must outlive this object.
    RowsRun(mathcomp::Rows& rows, unsigned threads, const char* name)
        : rows_(rows), threads_(threads), name_(name), columns_(rows.Names().size()),
          progress_(isatty(STDERR_FILENO) == 1) {
        for (auto& column : columns_) column.reserve(kBatch);
        lines_.reserve(kBatch);
    }

    // Takes one data row; false (after the message) when it is malformed.
    bool Add(const std::string& line, std::size_t lineNumber) {
        // fields_ and row_ are members so that their memory is reused from row to row.
        if (const char* error = SplitFields(line, fields_)) return Malformed(lineNumber, error);
        if (fields_.size() != columns_.size()) {
            std::fprintf(stderr, "mathcomp-cli: %s:%zu: %zu field(s), the header has %zu\n", name_, lineNumber,
                         fields_.size(), columns_.size());
            return false;
        }
        row_.clear();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            mathcomp::Extended x;
            double value = 0;
            // A field must pass two steps: the text must read as an extended number, and that
            // number must be storable as a double. A fault in the second is reported like a
            // failure of the first.
            bool ok = mathcomp::TryTextToNumber(fields_[i], x);
            if (ok) {
                try {
                    value = mathcomp::StoreAsDouble(x);
                } catch (const mathcomp::ArithmeticFault&) {
                    ok = false;
                }
            }
            if (!ok) {
                std::fprintf(stderr, "mathcomp-cli: %s:%zu: %s is not a number: '%s'\n", name_, lineNumber,
                             rows_.Names()[i].c_str(), fields_[i].c_str());
                return false;
            }
            row_.push_back(value);
        }
        // Only a whole row goes into the columns.
        for (std::size_t i = 0; i < row_.size(); ++i) columns_[i].push_back(row_[i]);
        // The line is kept as it was read, so the output repeats the input's own quoting and
        // number spelling.
        lines_.push_back(line);
        return true;
    }

    bool Full() const noexcept { return lines_.size() >= kBatch; }

    // Evaluates and writes the rows taken so far; false when the output failed.
    bool Flush() {
        const std::size_t n = lines_.size();
        // Makes the final flush harmless when the last batch was just written or there were no
        // data rows.
        if (n == 0) return true;
        values_.resize(n);
        outcomes_.resize(n);
        // One span per column, in header order. They point into columns_, which must not change
        // until Evaluate returns.
        std::vector<std::span<const double>> spans(columns_.begin(), columns_.end());
        rows_.Evaluate(spans, values_, outcomes_, threads_);
        if (!defectShown_ && !rows_.DefectMessages().empty()) {
            // The same for every row: once, as the other modes show messages.
            for (const std::string& m : rows_.DefectMessages()) std::fprintf(stderr, "message: %s\n", m.c_str());
            defectShown_ = true;
        }
        out_.clear();
        for (std::size_t r = 0; r < n; ++r) {
            out_ += lines_[r];
            out_ += ',';
            const mathcomp::RowOutcome o = outcomes_[r];
            // Other outcomes leave the value field empty, so such a row ends in two commas and the
            // outcome's text. A number goes through AppendField because its text may hold a comma,
            // which then needs quotes.
            if (o == mathcomp::RowOutcome::Valid || o == mathcomp::RowOutcome::Defect)
                AppendField(out_, mathcomp::NumberToText(values_[r]));
            out_ += ',';
            AppendField(out_, mathcomp::RowOutcomeText(o));
            out_ += '\n';
        }
        // Clearing keeps the reserved capacity for the next batch. It is done before the write, so
        // a batch whose output failed is not evaluated again by a later Flush.
        for (auto& column : columns_) column.clear();
        lines_.clear();
        const std::size_t before = done_;
        done_ += n;
        // Compares quotients, so a line shows when the count crosses a multiple of 262144, even if
        // a batch steps over it. With full batches the 32nd goes from 253952 to 262144 and the
        // quotient from 0 to 1.
        if (progress_ && done_ / kProgressEvery != before / kProgressEvery) {
            std::fprintf(stderr, "\rmathcomp-cli: %zu rows", done_);
            std::fflush(stderr);
            progressShown_ = true;
        }
        return Write(out_);
    }

    // Clears the progress line, if any.
    void EndProgress() {
        // Returns to the start of the line and erases it, so that later text does not land behind
        // the count.
        if (progressShown_) std::fputs("\r\033[K", stderr);
    }

private:
    bool Malformed(std::size_t lineNumber, const char* error) {
        std::fprintf(stderr, "mathcomp-cli: %s:%zu: %s\n", name_, lineNumber, error);
        return false;
    }

    mathcomp::Rows& rows_;
    unsigned threads_;
    const char* name_;
    std::vector<std::vector<double>> columns_;
    std::vector<std::string> lines_;
    std::vector<std::string> fields_;
    std::vector<double> row_;
    std::vector<double> values_;
    std::vector<mathcomp::RowOutcome> outcomes_;
    std::string out_;
    std::size_t done_ = 0;
    bool progress_;
    bool progressShown_ = false;
    bool defectShown_ = false;
};

// Lets files with CRLF line ends through; a line of a lone carriage return becomes empty and is
// skipped as a data row.
void DropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

int Run(const std::string& file, const std::string& text, unsigned threads) {
    const bool standardInput = file == "-";
    const char* name = standardInput ? "standard input" : file.c_str();
    const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "mathcomp-cli: cannot open %s: %s\n", name, std::strerror(errno));
        return 2;
    }
    // Closes the file on every return path but leaves standard input open. Declared before the
    // reader, it is destroyed after it.
    struct Closer {
        int fd;
        bool close;
        ~Closer() {
            if (close) ::close(fd);
        }
    } closer{fd, !standardInput};

    LineReader reader(fd);
    std::string line;
    std::size_t lineNumber = 0;
    // Returns the reader's answer, with a read error or a line too long reported.
    auto next = [&]() {
        const LineReader::Result result = reader.Next(line);
        // A line too long counts as well, so that its message carries its own number.
        if (result == LineReader::Result::Line || result == LineReader::Result::TooLong) ++lineNumber;
        if (result == LineReader::Result::ReadError)
            std::fprintf(stderr, "mathcomp-cli: cannot read %s: %s\n", name, std::strerror(reader.ErrorNumber()));
        if (result == LineReader::Result::TooLong)
            std::fprintf(stderr, "mathcomp-cli: %s:%zu: the line is too long to be held in memory\n", name,
                         lineNumber);
        DropCarriageReturn(line);
        return result;
    };

    LineReader::Result result = next();
    if (result == LineReader::Result::ReadError) return 2;
    if (result != LineReader::Result::Line) {
        if (result == LineReader::Result::End) std::fprintf(stderr, "mathcomp-cli: %s: no header line\n", name);
        return 1;
    }
    std::vector<std::string> names;
    if (const char* error = SplitFields(line, names)) {
        std::fprintf(stderr, "mathcomp-cli: %s:1: %s\n", name, error);
        return 1;
    }
    // The views point into the strings of names, which must stay unchanged while the set is in
    // use.
    std::set<std::string_view> distinct;
    for (const std::string& n : names) {
        if (n.empty() || !distinct.insert(n).second) {
            std::fprintf(stderr, "mathcomp-cli: %s:1: the header needs distinct, non-empty names; '%s'\n", name,
                         n.c_str());
            return 1;
        }
    }

    mathcomp::Rows rows(text, names);
    if (const auto& error = rows.CompileError()) {
        for (const std::string& m : error->messages) std::fprintf(stderr, "message: %s\n", m.c_str());
        std::fprintf(stderr, "mathcomp-cli: the expression is refused: %s\n", error->message.c_str());
        return 1;
    }

    // Written after the expression has compiled, so a refused one leaves standard output empty.
    if (!Write(line + ",value,outcome\n")) return FlushOutput() ? 1 : OutputFailureStatus();
    RowsRun run(rows, threads, name);
    int status = 0;
    for (;;) {
        result = next();
        if (result == LineReader::Result::End) break;
        if (result == LineReader::Result::ReadError) {
            status = 2;
            break;
        }
        if (result == LineReader::Result::TooLong) {
            status = 1;
            break;
        }
        // Skipped lines still count in lineNumber, so messages match the file. With a single
        // column, an empty line is therefore no row, while "" in quotes is an empty field.
        if (line.empty()) continue;
        if (!run.Add(line, lineNumber)) {
            status = 1;
            break;
        }
        if (run.Full() && !run.Flush()) break;
    }
    // Runs after a bad row or a read error too, so the good rows before it are still written.
    run.Flush();
    run.EndProgress();
    // A failed output takes precedence over the status of the input.
    if (!FlushOutput()) return OutputFailureStatus();
    return status;
}

}  // namespace

bool WantsRows(int argc, char** argv) noexcept {
    for (int i = 1; i < argc; ++i) {
        // What follows "--" is no option, so a "--rows" there does not select this mode.
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--rows") == 0 || std::strncmp(argv[i], "--rows=", 7) == 0) return true;
    }
    return false;
}

int RunRows(int argc, char** argv) {
    std::string file, text;
    bool haveFile = false, haveText = false, endOfOptions = false;
    unsigned threads = 1;
    bool separatorGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes both "--threads=4" and "--threads 4"; the second form moves i past the value, so
        // the loop does not read it as an argument of its own.
        auto value = [&](std::string_view option, std::string& out) {
            if (arg.size() > option.size() && arg.substr(0, option.size()) == option && arg[option.size()] == '=') {
                out = arg.substr(option.size() + 1);
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (arg == "--rows" || arg.starts_with("--rows="))) {
            if (haveFile) return UsageError("--rows given twice");
            if (!value("--rows", file)) return UsageError("--rows needs a file (or - for standard input)");
            haveFile = true;
        } else if (!endOfOptions && (arg == "--threads" || arg.starts_with("--threads="))) {
            if (!value("--threads", v)) return UsageError("--threads needs a number");
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            // strtoul accepts a minus sign and wraps, so "-1" becomes a huge number that the upper
            // bound refuses; "4x" leaves end at the x.
            if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 256)
                return UsageError("--threads needs a number from 1 to 256");
            threads = static_cast<unsigned>(n);
        } else if (!endOfOptions && (arg == "--decimal-separator" || arg.starts_with("--decimal-separator="))) {
            if (!value("--decimal-separator", v)) return UsageError("--decimal-separator needs a value");
            mathcomp::SetDecimalSeparator(mathcomp::SeparatorFromText(v));
            separatorGiven = true;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::string what = "unknown option in rows mode: ";
            what += arg;
            return UsageError(what.c_str());
        } else {
            if (haveText) return UsageError("rows mode takes one expression");
            text = arg;
            haveText = true;
        }
    }
    if (!haveText) return UsageError("rows mode needs an expression");
    // The separator is settled before Run, which compiles the expression and reads the fields. The
    // locale is consulted only when no option gave one.
    if (!separatorGiven) mathcomp::ReadDecimalSeparatorFromLocale();
    try {
        return Run(file, text, threads);
    } catch (const std::bad_alloc&) {
        std::fputs("mathcomp-cli: out of memory\n", stderr);
        // Pushes out what earlier batches left in the output buffer; rows of the unfinished batch
        // are lost.
        FlushOutput();
        return 1;
    }
}

}  // namespace cli
