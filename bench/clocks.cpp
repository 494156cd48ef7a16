/*
 * Brings timeval, timespec and the monotonic clock to one nanosecond scale in long long, so that
 * readings can be subtracted directly.
 */
#include "clocks.h"

#include <chrono>
#include <thread>

namespace bench {

long long nanoseconds(const struct timeval &t)
{
    return (static_cast<long long>(t.tv_sec) * 1000000000LL) +
           (static_cast<long long>(t.tv_usec) * 1000LL);
}

long long nanoseconds(const struct timespec &t)
{
    return (static_cast<long long>(t.tv_sec) * 1000000000LL) + static_cast<long long>(t.tv_nsec);
}

long long now_ns()
{
    struct timespec t = {};
    // Changes to the wall-clock time do not move this clock, so two readings differ by elapsed
    // time.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return nanoseconds(t);
}

double seconds_since(long long start)
{
    return static_cast<double>(now_ns() - start) / 1e9;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace bench
