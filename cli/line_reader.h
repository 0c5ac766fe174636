#pragma once
// Line input for both modes: a line that does not fit in memory is reported
// and skipped instead of ending the run, and a read error is told apart from
// the end of the input.
#include <array>
#include <string>

namespace cli {

class LineReader {
public:
    // Reads the file descriptor directly; nothing else may read from it.
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Result {
        Line,       // line holds the next line, without its '\n'
        TooLong,    // the line could not be held; it has been skipped
        End,        // no more input
        ReadError,  // reading failed: ErrorNumber() says why
    };
    Result Next(std::string& line);
    int ErrorNumber() const noexcept { return error_; }

private:
    bool Fill() noexcept;

    int fd_;
    std::array<char, 65536> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false;
    bool skipping_ = false;
    int error_ = 0;
};

}  // namespace cli
