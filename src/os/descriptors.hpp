// Descriptors and the checked calls over them: a descriptor that closes
// itself, writes that loop until everything is written, opens that a stop
// can end, the program's own standard streams, and the wait for a
// descriptor that would block. The line reader and the output file are
// built on these.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// Runs call (a system call's wrapper returning a negative value with errno
// on failure) again while it fails with EINTR; returns its last result.
template <class Call> auto retry_on_eintr(Call call) noexcept(noexcept(call()))
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

// Owns a file descriptor; closes it on destruction without looking at the
// result, so close explicitly wherever a failed close matters.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    // Returns false (errno set) when close fails.
    bool close() noexcept;

private:
    int fd_ = -1;
};

// close(2), the lock that try_lock took through fd given up first: on
// Windows that lock is kept apart from the descriptor. Every descriptor the
// program opens is closed through here.
int close_descriptor(int fd) noexcept;

// Writes all of data, looping over short writes and retrying EINTR.
// Returns false (errno set) on failure.
bool write_all(int fd, const void* data, std::size_t size) noexcept;
// The same at a given offset of the file (pwrite).
bool write_all_at(int fd, const void* data, std::size_t size, long long offset) noexcept;

// The program's standard streams.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// The ways a file is opened outside os/, each named for what it is for.
enum class open_mode {
    read,       // for reading; a FIFO waits for its writer
    folder,     // a folder, for its lock or its sync
    read_write, // for reading and writing, not waiting for a FIFO's other end
    create_new, // for reading and writing, made here: fails when the name is taken
};

// open(2) with O_CLOEXEC, retried on EINTR until a stop is asked for; -1
// (errno set) on failure.
int open_file(const std::string& name, int flags, unsigned mode = 0) noexcept;
// The same for one of the open_modes (mode: a new file's permissions).
int open_file(const std::string& name, open_mode how, unsigned mode = 0) noexcept;
// One open(2) with O_CLOEXEC, a name in UTF-8 on every system, made even
// once a stop is asked for (a roll back must go on); -1 (errno set, EINTR
// too) on failure.
int open_file_once(const std::string& name, int flags, unsigned mode = 0) noexcept;

// Opens name for reading without waiting for a FIFO's writer (line_reader
// waits for data instead); returns an empty unique_fd (errno set) on failure.
unique_fd open_for_reading(const std::string& name);

// The name that stands for standard input as a file to read, and for
// standard output as one to write.
inline constexpr std::string_view standard_stream_name = "-";

// A descriptor of its own for one the program was given (standard input,
// standard output, or one a name such as /dev/fd/3 stands for), closed
// without closing the stream; empty (errno set) when there is none.
unique_fd standard_stream(int fd);

// Waits until fd can be read or written (events: POLLIN, POLLOUT), or has
// hung up. The stop signals, and those that ask for a redraw, are let in
// only while it waits, so one that comes just before the wait still ends
// it or is attended to at once. Throws through check_stop when a stop is
// asked for.
void wait_until(int fd, short events);

namespace detail {
// The fuzz build (MORVEX_FUZZ_BUILD) reads and writes in small blocks and
// writes on the caller's thread, the twin used when no thread can be had:
// under the sanitizers a thread's start, and the fresh pages of large
// blocks, cost more than a whole run of a small input; small blocks also
// put a refill and a hand-over into short inputs.
#ifdef MORVEX_FUZZ_BUILD
inline constexpr bool small_buffers = true;
#else
inline constexpr bool small_buffers = false;
#endif
} // namespace detail

} // namespace os
