#include "os/descriptors.hpp"

#include "os/files.hpp"
#include "os/platform.hpp"
#include "os/signals.hpp"
#include "os/stop.hpp"
#ifdef _WIN32
#include "os/win/wide.hpp"
#endif

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace os {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

unique_fd::~unique_fd()
{
    close();
}

int unique_fd::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool unique_fd::close() noexcept
{
    if (fd_ < 0)
        return true;
    // On Linux the descriptor is gone even when close reports EINTR.
    const int result = close_descriptor(release());
    return result == 0 || errno == EINTR;
}

int close_descriptor(int fd) noexcept
{
#ifdef _WIN32
    win::forget_lock(fd); // flock's, which the C runtime's close leaves
#endif
    return ::close(fd);
}

namespace {

// Loops over short writes; write_some(bytes, size, done) writes part of
// what is left, done bytes into the whole.
template <class Write>
bool write_looping(const void* data, std::size_t size, Write write_some) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    long long done = 0;
    while (size > 0) {
        const long long written = retry_on_eintr([&] { return write_some(bytes, size, done); });
        if (written < 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
        done += written;
    }
    return true;
}

} // namespace

bool write_all(int fd, const void* data, std::size_t size) noexcept
{
    return write_looping(data, size, [fd](const char* bytes, std::size_t n, long long) {
        return files.write(fd, bytes, n);
    });
}

bool write_all_at(int fd, const void* data, std::size_t size, long long offset) noexcept
{
    return write_looping(data, size,
                         [fd, offset](const char* bytes, std::size_t n, long long done) {
                             return files.pwrite(fd, bytes, n, offset + done);
                         });
}

int open_file(const std::string& name, int flags, unsigned mode) noexcept
{
    // An open that waits (a FIFO's other end) returns on a signal: a stop
    // ends it instead of opening again.
    for (;;) {
        if (stop_requested()) {
            errno = EINTR;
            return -1;
        }
        const int fd = open_file_once(name, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

int open_file(const std::string& name, open_mode how, unsigned mode) noexcept
{
    switch (how) {
    case open_mode::read:
        return open_file(name, O_RDONLY, mode);
    case open_mode::folder:
        return open_file(name, O_RDONLY | O_DIRECTORY, mode);
    case open_mode::read_write:
        return open_file(name, O_RDWR | nonblocking, mode);
    case open_mode::create_new:
        return open_file(name, O_RDWR | O_CREAT | O_EXCL, mode);
    }
    errno = EINVAL;
    return -1;
}

int open_file_once(const std::string& name, int flags, unsigned mode) noexcept
{
    return files.open(name.c_str(), flags | O_CLOEXEC, mode);
}

unique_fd open_for_reading(const std::string& name)
{
    if (name == standard_stream_name)
        return standard_stream(standard_input);
    return unique_fd(open_file(name, O_RDONLY | nonblocking));
}

unique_fd standard_stream(int fd)
{
    return unique_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void wait_until(int fd, short events)
{
    sigset_t stops;
    sigemptyset(&stops);
    add_stop_signals(stops);
    sigset_t held = stops;
    add_attention_signals(held);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &held, &old);
    sigset_t waiting = old;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&stops, s) == 1)
            sigdelset(&waiting, s);
    // What the screen holds back is drawn before the wait may sleep, and a
    // resize or fg while a FIFO keeps the run waiting is drawn at once, not
    // after the next line comes.
    request_attention();
    for (attend(); !stop_requested() && wait_ready(fd, events, waiting) < 0 && errno == EINTR;
         attend()) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    check_stop();
}

} // namespace os
