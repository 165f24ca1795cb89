// Wall-clock and CPU time of a benchmark phase, added up over the spans
// that a Span object covers. Shared by the floor and the stage timer so
// that both measure the same way.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>

namespace pkgindex::bench {

inline std::int64_t now_us(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// User CPU time of the process, apart from the system's.
inline std::int64_t user_us() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_utime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec;
}

// Wall-clock and CPU time spent in one phase, possibly in several spans;
// `user_us` is the part of `cpu_us` spent outside the kernel.
struct PhaseTime {
    std::int64_t wall_us = 0;
    std::int64_t cpu_us = 0;
    std::int64_t user_us = 0;
};

class Span {
public:
    explicit Span(PhaseTime& into)
        : into_(into), wall_(now_us(CLOCK_MONOTONIC)), cpu_(now_us(CLOCK_PROCESS_CPUTIME_ID)), user_(user_us()) {}
    ~Span() {
        into_.wall_us += now_us(CLOCK_MONOTONIC) - wall_;
        into_.cpu_us += now_us(CLOCK_PROCESS_CPUTIME_ID) - cpu_;
        into_.user_us += user_us() - user_;
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    PhaseTime& into_;
    std::int64_t wall_;
    std::int64_t cpu_;
    std::int64_t user_;
};

}  // namespace pkgindex::bench
