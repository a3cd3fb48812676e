/*
 * Puts one interface over system calls that differ between Linux and other POSIX systems: waiting
 * under a signal mask, making a nameless file and naming it later, picking a clock, and opening a
 * pseudo-terminal pair. MORVEX_POSIX_FALLBACKS chooses the branches at compile time; failures come
 * back as -1 with errno set.
 */
#include "text/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// The build sets it; a plain compile of the sources (bench/make_listing's
// stand-alone build, tools/soak.sh) gets the Linux calls.
#ifndef MORVEX_POSIX_FALLBACKS
#define MORVEX_POSIX_FALLBACKS 0
#endif

#if !MORVEX_POSIX_FALLBACKS && __has_include(<pty.h>)
#include <pty.h>
#define MORVEX_HAVE_OPENPTY 1
#endif

namespace text {

int wait_ready(int fd, short events, const sigset_t& mask) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(__linux__)
    pollfd p{fd, events, 0};
    // The null timeout waits without limit. The mask is swapped in atomically for the wait alone,
    // so a signal blocked outside it but not in mask ends the wait with EINTR.
    return ::ppoll(&p, 1, nullptr, &mask);
#else
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET on a larger one would write
    // outside it.
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if ((events & POLLIN) != 0)
        FD_SET(fd, &readable);
    if ((events & POLLOUT) != 0)
        FD_SET(fd, &writable);
    // A hang-up shows as readable or writable: the read or write then tells.
    return ::pselect(fd + 1, &readable, &writable, nullptr, nullptr, &mask) < 0 ? -1 : 1;
#endif
}

int open_unnamed(const char* folder, unsigned mode) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(O_TMPFILE)
    // name_unnamed names it through /proc.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd;
        while ((fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)) < 0 &&
               errno == EINTR) {
        }
        // File systems without it say so in several ways.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
#else
    (void)folder;
    (void)mode;
#endif
    // A missing /proc and a file system without O_TMPFILE both end here as ENOSYS; other failures,
    // such as EACCES, have returned above with their own errno.
    errno = ENOSYS;
    return -1;
}

int name_unnamed(int fd, const char* name) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(O_TMPFILE)
    // Linking through /proc needs no privilege, where AT_EMPTY_PATH would.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open file
    // instead of the entry. An existing name is not replaced: the call fails with EEXIST.
    return ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
#else
    (void)fd;
    (void)name;
    errno = ENOSYS;
    return -1;
#endif
}

#if !MORVEX_POSIX_FALLBACKS && defined(CLOCK_MONOTONIC_COARSE)
const clockid_t coarse_monotonic_clock = CLOCK_MONOTONIC_COARSE;
#else
const clockid_t coarse_monotonic_clock = CLOCK_MONOTONIC;
#endif

int open_pty(int& master, int& slave, const winsize& size) noexcept
{
#ifdef MORVEX_HAVE_OPENPTY
    return ::openpty(&master, &slave, nullptr, nullptr, &size);
#else
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0)
        return -1;
    const char* name = nullptr;
    int s = -1;
    // The slave can be opened only after grantpt and unlockpt, hence the order of the chain.
    if (::grantpt(m) == 0 && ::unlockpt(m) == 0 && (name = ::ptsname(m)) != nullptr)
        s = ::open(name, O_RDWR | O_NOCTTY);
    if (s < 0 || ::ioctl(s, TIOCSWINSZ, &size) != 0) {
        // close may change errno, so the first failure's value is kept across the clean-up. master
        // and slave stay untouched on this path.
        const int error = errno;
        if (s >= 0)
            ::close(s);
        ::close(m);
        errno = error;
        return -1;
    }
    master = m;
    slave = s;
    return 0;
#endif
}

bool posix_fallbacks() noexcept
{
    return MORVEX_POSIX_FALLBACKS != 0;
}

} // namespace text
