/*
 * Wraps system calls whose better form is missing on some POSIX systems. Where forms differ, the
 * preprocessor picks the Linux one if it is there and MORVEX_POSIX_FALLBACKS is off, else a twin
 * that manages with less or reports that it cannot. open_unnamed and name_unnamed hang on the same
 * condition, as the descriptor from the first goes to the second.
 */
#include "os/platform.hpp"

#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "os/signals.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

int wait_ready(int fd, short events, const sigset_t& mask) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(__linux__)
    pollfd p{fd, events, 0};
    return ::ppoll(&p, 1, nullptr, &mask);
#else
    // An fd_set has room for descriptors 0 to FD_SETSIZE - 1; FD_SET on another number would write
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
        const int fd = retry_on_eintr(
            [&] { return files.open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); });
        // File systems without it say so in several ways.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
#else
    (void)folder;
    (void)mode;
#endif
    // Also reached when /proc cannot be used or the file system refused, so that the caller meets
    // one errno for both; other errors, such as EACCES, were returned as they came.
    errno = ENOSYS;
    return -1;
}

int name_unnamed(int fd, const char* name) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(O_TMPFILE)
    // Linking through /proc needs no privilege, where AT_EMPTY_PATH would.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link: without AT_SYMLINK_FOLLOW the link itself would be
    // linked, not the open file. A name already taken fails with EEXIST.
    return ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
#else
    (void)fd;
    (void)name;
    errno = ENOSYS;
    return -1;
#endif
}

void start_writeback(int fd) noexcept
{
#if !MORVEX_POSIX_FALLBACKS && defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

int replace_name(const char* from, const char* to) noexcept
{
    return ::rename(from, to);
}

#if !MORVEX_POSIX_FALLBACKS && defined(CLOCK_MONOTONIC_COARSE)
const clockid_t coarse_monotonic_clock = CLOCK_MONOTONIC_COARSE;
#else
const clockid_t coarse_monotonic_clock = CLOCK_MONOTONIC;
#endif

std::string executable_path()
{
#if !MORVEX_POSIX_FALLBACKS && defined(__linux__)
    std::string path(256, '\0');
    while (true) {
        // readlink cuts without an error and adds no NUL, so a path of exactly 256 bytes looks cut
        // too and is read again with 512.
        const ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size());
        if (got < 0)
            return {};
        // A full buffer may hold a cut name: try again with more room.
        if (static_cast<std::size_t>(got) < path.size()) {
            path.resize(static_cast<std::size_t>(got));
            return path;
        }
        path.resize(path.size() * 2);
    }
#else
    return {};
#endif
}

std::optional<std::string> environment_variable(const char* name)
{
    // A variable set to nothing gives an empty string, not nullopt.
    if (const char* const value = std::getenv(name))
        return value;
    return std::nullopt;
}

} // namespace os
