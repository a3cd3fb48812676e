// The few calls that differ between Linux and the other POSIX systems, each
// with a plain POSIX twin. Building with MORVEX_POSIX_FALLBACKS=ON uses the
// twins on Linux too, so that CI keeps them working.
#pragma once

#include <ctime>
#include <sys/ioctl.h> // winsize

namespace text {

// Renames from to to, failing with EEXIST when to exists, never replacing
// it. Where the file system offers no way to do so atomically, fails with
// ENOSYS and leaves both names alone.
int rename_no_replace(const char* from, const char* to) noexcept;

// A monotonic clock, the cheap coarse one where there is one.
extern const clockid_t coarse_monotonic_clock;

// Opens a pseudo-terminal pair of the given size; 0, or -1 with errno.
int open_pty(int& master, int& slave, const winsize& size) noexcept;

// Whether the POSIX twins are in use.
bool posix_fallbacks() noexcept;

} // namespace text
