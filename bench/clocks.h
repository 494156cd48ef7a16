// The clocks the benchmark reads, in nanoseconds: shared by the driver and exec_stamp, so that
// the stamp taken before a reader's exec and the driver's own readings are the same units.
//
//   nanoseconds(timeval)           a getrusage time in ns.
//   nanoseconds(timespec)          a clock_gettime time in ns.
//   now_ns()                       the monotonic clock, in ns.
//   seconds_since(start)           seconds from a now_ns() reading to now.
//   sleep_ms(ms)                   sleeps that long.
#pragma once

#include <sys/time.h>
#include <time.h>

namespace bench {

long long nanoseconds(const struct timeval &t);
long long nanoseconds(const struct timespec &t);
long long now_ns();
double seconds_since(long long start);
void sleep_ms(int ms);

} // namespace bench
