// One tree per thread: trees and variable lists are not shared, so nothing is
// locked. Each thread has its own message handler, too.
#include <cstdio>
#include <thread>
#include <vector>

#include <mathcomp/expression.h>

int main() {
    const int kThreads = 4;
    std::vector<double> sums(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &sums] {
            mathcomp::Expression e("x*x", {"x"});  // this thread's own
            for (int i = 0; i < 1000; ++i) sums[t] += e.Evaluate({t + i / 1000.0}).value;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) std::printf("thread %d: %.4f\n", t, sums[t]);
}
