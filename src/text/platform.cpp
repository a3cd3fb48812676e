#include "text/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if !MORVEX_POSIX_FALLBACKS && __has_include(<pty.h>)
#include <pty.h>
#define MORVEX_HAVE_OPENPTY 1
#endif

namespace text {

namespace {

// link() refuses an existing name, so link then unlink never replaces one.
int link_then_unlink(const char* from, const char* to) noexcept
{
    if (::link(from, to) != 0) {
        // No hard links here (FAT, some network file systems).
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS)
            errno = ENOSYS;
        return -1;
    }
    if (::unlink(from) != 0) {
        const int error = errno;
        ::unlink(to);
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

int rename_no_replace(const char* from, const char* to) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Old kernels and some file systems do not know the flag.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    return link_then_unlink(from, to);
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
    if (::grantpt(m) == 0 && ::unlockpt(m) == 0 && (name = ::ptsname(m)) != nullptr)
        s = ::open(name, O_RDWR | O_NOCTTY);
    if (s < 0 || ::ioctl(s, TIOCSWINSZ, &size) != 0) {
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
