#include "large_stack.h"

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

void EnsureLargeStack(char** argv) {
    constexpr rlim_t kWanted = rlim_t(4) << 30;  // 4 GiB of address space, used only as touched
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kWanted) return;
    if (std::getenv("MATHTEST_STACK_RAISED")) return;  // raised once already: do not loop
    const rlim_t target = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kWanted ? kWanted : limit.rlim_max;
    if (target <= limit.rlim_cur) return;
    limit.rlim_cur = target;
    if (setrlimit(RLIMIT_STACK, &limit) != 0) return;
    setenv("MATHTEST_STACK_RAISED", "1", 1);
    execv("/proc/self/exe", argv);
    // exec failed: go on with the stack there is.
}
