#include "text/textio.hpp"

#include "text/reach.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace text {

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
    const int result = ::close(release());
    return result == 0 || errno == EINTR;
}

namespace {

// Loops over short writes and retries EINTR; write_some(bytes, size, done)
// writes part of what is left, done bytes into the whole.
template <class Write>
bool write_looping(const void* data, std::size_t size, Write write_some) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    long long done = 0;
    while (size > 0) {
        const ssize_t written = write_some(bytes, size, done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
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
        return ::write(fd, bytes, n);
    });
}

bool write_all_at(int fd, const void* data, std::size_t size, long long offset) noexcept
{
    return write_looping(data, size,
                         [fd, offset](const char* bytes, std::size_t n, long long done) {
                             return ::pwrite(fd, bytes, n, static_cast<off_t>(offset + done));
                         });
}

int open_file(const std::string& name, int flags, unsigned mode) noexcept
{
    int fd;
    do
        fd = ::open(name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    return fd;
}

unique_fd open_for_reading(const std::string& name)
{
    return unique_fd(open_file(name, O_RDONLY));
}

static_assert(line_reader::piece_reach >= reach_window, "the newline search reads a whole window");

namespace {
// The fuzz build (MORVEX_FUZZ_BUILD) reads and writes in small blocks and
// writes on the caller's thread, the twin used when no thread can be had:
// under the sanitizers a thread's start, and the fresh pages of large
// blocks, cost more than a whole run of a small input; small blocks also
// put a refill and a hand-over into short inputs.
#ifdef MORVEX_FUZZ_BUILD
constexpr bool small_buffers = true;
#else
constexpr bool small_buffers = false;
#endif
constexpr std::size_t read_chunk = small_buffers ? 1024 : 64 * 1024;
constexpr int ctrl_z = 0x1A;
} // namespace

line_reader::line_reader(unique_fd fd, std::size_t max_chars)
    : fd_(std::move(fd)), max_chars_(max_chars), buffer_(read_chunk + piece_reach, '\0')
{}

bool line_reader::holds(std::string_view text) const noexcept
{
    const std::less<const char*> before;
    const char* const start = buffer_.data();
    return !before(text.data(), start) && !before(start + end_, text.data() + text.size());
}

// Moves the last piece and the unread bytes to the front and reads more
// behind them. The first Ctrl-Z ends the listing: nothing behind it is ever
// kept. Returns false when nothing more comes.
bool line_reader::fill()
{
    if (finished_)
        return false;
    char* const data = buffer_.data();
    const std::size_t keep = last_start_;
    std::memmove(data, data + keep, end_ - keep);
    last_start_ = 0;
    pos_ -= keep;
    end_ -= keep;
    for (;;) {
        // The last piece_reach bytes are never filled: the reach of a piece.
        const ssize_t got = ::read(fd_.get(), data + end_, buffer_.size() - piece_reach - end_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0)
                error_ = errno;
            finished_ = true;
            return false;
        }
        auto size = static_cast<std::size_t>(got);
        if (const void* z = std::memchr(data + end_, ctrl_z, size)) {
            size = static_cast<std::size_t>(static_cast<const char*>(z) - (data + end_));
            finished_ = true;
        }
        end_ += size;
        has_nul_ = std::memchr(data + pos_, '\0', end_ - pos_) != nullptr;
        return size > 0;
    }
}

bool line_reader::read_line(std::string_view& line)
{
    // A piece and the byte behind it must be at hand: that byte tells
    // whether a CR at the piece's end is half of a CR LF.
    const std::size_t wanted = max_chars_ + 1;
    if (end_ - pos_ < wanted) {
        while (end_ - pos_ < wanted && fill()) {
        }
        if (pos_ == end_) {
            if (has_last_)
                line = {buffer_.data() + last_start_, last_size_};
            return false;
        }
    }

    char* const run = buffer_.data() + pos_;
    const std::size_t at_hand = std::min(end_ - pos_, wanted);
    std::size_t consumed = std::min(at_hand, max_chars_);
    // The bytes of the piece; with CR LF that includes the CR, which then
    // becomes the newline.
    std::size_t size = consumed;
    // The buffer reaches well past end_, so the search may read ahead.
    if (const std::size_t at = find_in_reach(run, at_hand, '\n'); at < at_hand) {
        // Text mode: CR LF arrives as one newline; any other CR stays.
        const bool crlf = at > 0 && run[at - 1] == '\r';
        if ((crlf ? at : at + 1) <= max_chars_) {
            consumed = at + 1;
            size = crlf ? at : at + 1;
            // Behind pos_ nothing is read twice, so the CR can become the
            // newline where it stands.
            if (crlf)
                run[at - 1] = '\n';
        }
    }
    // The text of a piece ends at a NUL, as a C string would. The newline
    // (or the CR of a CR LF) copied last is never a NUL.
    if (has_nul_)
        if (const void* nul = std::memchr(run, '\0', size))
            size = static_cast<std::size_t>(static_cast<const char*>(nul) - run);
    last_start_ = pos_;
    last_size_ = size;
    has_last_ = true;
    pos_ += consumed;
    line = {run, size};
    return true;
}

bool line_reader::read_line(std::string& line)
{
    std::string_view piece;
    if (!read_line(piece))
        return false;
    // resize and copy: cheaper than assign, and line never shares the buffer.
    line.resize(piece.size());
    if (!piece.empty())
        std::memcpy(line.data(), piece.data(), piece.size());
    return true;
}

namespace {
// Large blocks: every hand-over may wake the writer, which costs far more
// than the copying when the writer has to be woken often.
constexpr std::size_t out_block = small_buffers ? 4096 : 512 * 1024;
} // namespace

// Writes handed-over blocks to the file on a thread of its own; without a
// thread (none could be started) it writes them at once. After a failed
// write it drops everything, so the caller never waits on it.
class output_file::writer {
public:
    explicit writer(int fd) : fd_(fd)
    {
        // Signals stay with the main thread, where the run looks for them.
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            if (!small_buffers)
                thread_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // Written by the caller's thread instead.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer() { finish(); }

    // Once the block taken before is written, takes the first size bytes of
    // block and gives that one back in its place, to be filled again.
    void take(std::string& block, std::size_t size)
    {
        if (!thread_.joinable()) {
            write_out(block.data(), size);
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !has_pending_; });
        pending_.swap(block);
        if (block.size() < pending_.size())
            block.resize(pending_.size());
        pending_size_ = size;
        has_pending_ = true;
        changed_.notify_all();
    }
    // Waits until everything taken is written; then no thread is left.
    void finish()
    {
        if (!thread_.joinable())
            return;
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The errno of the first failed write, or 0.
    int error() const noexcept { return error_.load(std::memory_order_acquire); }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return has_pending_ || finishing_; });
            if (!has_pending_)
                return;
            lock.unlock();
            write_out(pending_.data(), pending_size_);
            lock.lock();
            has_pending_ = false;
            changed_.notify_all();
        }
    }

    void write_out(const char* data, std::size_t size)
    {
        if (error() == 0 && !write_all(fd_, data, size))
            error_.store(errno != 0 ? errno : EIO, std::memory_order_release);
    }

    const int fd_;
    std::atomic<int> error_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::size_t pending_size_ = 0;
    bool has_pending_ = false;
    bool finishing_ = false;
    std::thread thread_; // last: started once everything it uses is there
};

output_file::output_file(const std::string& name, std::string failure_message)
    : failure_message_(std::move(failure_message)), block_(out_block, '\0')
{
    const int fd = open_file(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fail();
    fd_ = unique_fd(fd);
    writer_ = std::make_unique<writer>(fd_.get());
}

output_file::~output_file() = default;

void output_file::write(std::string_view text)
{
    const char* data = text.data();
    const char* const end = data + text.size();
    while (data != end) {
        if (block_.size() - used_ < 3)
            hand_over();
        // Two bytes stay free for the CR LF a newline becomes.
        const std::size_t room = block_.size() - used_ - 2;
        const std::size_t look = std::min(static_cast<std::size_t>(end - data), room);
        const auto* newline = static_cast<const char*>(std::memchr(data, '\n', look));
        const std::size_t run = newline ? static_cast<std::size_t>(newline - data) : look;
        std::memcpy(block_.data() + used_, data, run);
        used_ += run;
        data += run;
        if (newline) {
            block_[used_++] = '\r';
            block_[used_++] = '\n';
            ++data;
        }
    }
}

char* output_file::room(std::size_t size)
{
    if (size > block_.size() - used_) {
        hand_over();
        if (size > block_.size())
            block_.resize(size);
    }
    return block_.data() + used_;
}

void output_file::hand_over()
{
    if (!writer_ || writer_->error() != 0)
        fail();
    writer_->take(block_, used_);
    used_ = 0;
}

void output_file::close()
{
    if (!fd_)
        return;
    hand_over();
    writer_->finish(); // hand_over left a writer
    if (writer_->error() != 0)
        fail();
    if (!fd_.close())
        fail();
}

void output_file::fail()
{
    // The writer goes before the descriptor it writes to.
    writer_.reset();
    fd_.close();
    throw failure(failure_message_, 255);
}

} // namespace text
