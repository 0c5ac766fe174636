#include "output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace cli {
namespace {

int g_error = 0;  // errno of the first failed write

bool Check(bool ok) noexcept {
    if (!ok && g_error == 0) g_error = errno != 0 ? errno : EIO;
    return g_error == 0;
}

}  // namespace

bool WriteLine(std::string_view text) noexcept {
    if (g_error) return false;
    errno = 0;
    return Check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fputc('\n', stdout) != EOF &&
                 std::fflush(stdout) == 0);
}

bool FlushOutput(std::FILE* out) noexcept {
    if (g_error) return false;
    const bool failedBefore = std::ferror(out) != 0;
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return true;
    if (failedBefore || errno == 0) {
        // A write inside an earlier print failed and its cause is gone: ask
        // the descriptor itself, so that a closed pipe still reads as one.
        std::clearerr(out);
        errno = 0;
        if (::write(fileno(out), "\n", 1) < 0) g_error = errno;
    }
    return Check(false);
}

int OutputFailureStatus() noexcept {
    if (g_error == EPIPE) return kExitClosedPipe;
    std::fprintf(stderr, "mathcomp-cli: cannot write the output: %s\n", std::strerror(g_error));
    return kExitWriteError;
}

}  // namespace cli
