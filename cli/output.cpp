#include "output.h"

#include <cerrno>
#include <cstring>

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
    errno = 0;
    return Check(std::fflush(out) == 0 && !std::ferror(out));
}

int OutputFailureStatus() noexcept {
    if (g_error == EPIPE) return kExitClosedPipe;
    std::fprintf(stderr, "mathcomp-cli: cannot write the output: %s\n", std::strerror(g_error));
    return kExitWriteError;
}

}  // namespace cli
