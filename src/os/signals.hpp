// What os/ and the terminal code of screen/ share that takes the system's
// own types (signal sets, clocks): no other folder includes this, so no
// other folder needs the system's headers, nor on Windows their stand-ins.
#pragma once

#include <csignal>
#include <ctime>

namespace os {

// Adds the signals that stop a run (os/stop.hpp) to set (on Windows,
// SIGINT, SIGTERM and SIGHUP).
void add_stop_signals(sigset_t& set) noexcept;

// The signals that ask for attention (SIGCONT, SIGTSTP, SIGWINCH), which a
// wait lets in with the stops.
void add_attention_signals(sigset_t& set) noexcept;

// Waits until fd is ready for events (POLLIN, POLLOUT) or has hung up, with
// the signal mask set to mask while it waits (ppoll; pselect elsewhere).
// 1 when ready, -1 with errno (EINTR when a signal came in).
int wait_ready(int fd, short events, const sigset_t& mask) noexcept;

// A monotonic clock, the cheap coarse one where there is one.
extern const clockid_t coarse_monotonic_clock;
// That clock's time in nanoseconds.
inline long long coarse_monotonic_ns() noexcept
{
    timespec now{};
    ::clock_gettime(coarse_monotonic_clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

} // namespace os
