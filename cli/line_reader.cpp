#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace cli {

bool LineReader::Fill() noexcept {
    if (atEnd_) return false;
    begin_ = end_ = 0;
    // read() rather than stdio: it returns what has arrived, so a program that
    // writes one command and waits for its reply is answered at once.
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        atEnd_ = true;
        if (n < 0) error_ = errno;
        return false;
    }
}

LineReader::Result LineReader::Next(std::string& line) {
    line.clear();
    if (skipping_) {
        // The rest of a line that could not be held, already answered.
        for (;;) {
            if (begin_ == end_ && !Fill()) return error_ ? Result::ReadError : Result::End;
            const char* from = buffer_.data() + begin_;
            const auto* at = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
            if (at) {
                begin_ += static_cast<std::size_t>(at - from) + 1;
                break;
            }
            begin_ = end_;
        }
        skipping_ = false;
    }
    bool any = false;
    for (;;) {
        if (begin_ == end_ && !Fill()) {
            if (error_) return Result::ReadError;
            return any ? Result::Line : Result::End;
        }
        any = true;
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        const std::size_t count = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
        try {
            line.append(start, count);
        } catch (const std::bad_alloc&) {
            std::string().swap(line);
            begin_ += count;
            if (newline)
                ++begin_;
            else
                skipping_ = true;  // answered before the rest is read: it may never end
            return Result::TooLong;
        }
        begin_ += count;
        if (newline) {
            ++begin_;
            return Result::Line;
        }
    }
}

}  // namespace cli
