// The few calls that differ between Linux and the other POSIX systems, each
// with a plain POSIX twin. Building with MORVEX_POSIX_FALLBACKS=ON uses the
// twins on Linux too, so that CI keeps them working.
#pragma once

#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h> // mode_t

namespace os {

// Waits until fd is ready for events (POLLIN, POLLOUT) or has hung up, with
// the signal mask set to mask while it waits (ppoll; pselect elsewhere).
// 1 when ready, -1 with errno (EINTR when a signal came in).
int wait_ready(int fd, short events, const sigset_t& mask) noexcept;

// A new file in folder that has no name yet, open for writing (O_TMPFILE),
// so that a killed run leaves nothing behind; -1 with errno, ENOSYS where
// the system cannot make one (the caller then names a file of its own).
int open_unnamed(const char* folder, unsigned mode) noexcept;
// Gives the file open_unnamed made the name name; -1 with errno.
int name_unnamed(int fd, const char* name) noexcept;

// Copies the whole of the file open on from, from its start, over the start
// of the file open on to (copy_file_range; pread and pwrite elsewhere); the
// offsets of both descriptors stay where they were. The bytes copied, or -1
// with errno.
long long copy_from_start(int from, int to) noexcept;
// The plain way of that copy, from byte done on, through a buffer (pread
// and write_all_at): what copy_from_start falls back on.
long long copy_by_reading(int from, int to, long long done) noexcept;

// The calls with which an output file puts itself in place, through one
// table so that tests can make each of them fail. Defined in platform.cpp.
struct output_calls {
    int (*close)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*rename)(const char* from, const char* to);
};
extern output_calls output_file_calls;

// A monotonic clock, the cheap coarse one where there is one.
extern const clockid_t coarse_monotonic_clock;

// The running program's own file, links resolved (/proc/self/exe), or ""
// where the system does not say (the twin: POSIX has no such call).
std::string executable_path();

// An environment variable's value in UTF-8, or nothing when it is not set
// (Windows keeps the environment in UTF-16; getenv there gives the ANSI
// code page's bytes).
std::optional<std::string> environment_variable(const char* name);

} // namespace os
