#include "text/textio.hpp"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

namespace {
constexpr std::size_t read_chunk = 64 * 1024;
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
    if (const void* found = std::memchr(run, '\n', at_hand)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - run);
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

output_file::output_file(const std::string& name, std::string failure_message)
    : failure_message_(std::move(failure_message))
{
    const int fd = open_file(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fail();
    fd_ = unique_fd(fd);
    // A full chunk plus room for the line that crosses its end.
    buffer_.resize(2 * read_chunk);
}

void output_file::put(const char* data, std::size_t size)
{
    if (size > buffer_.size() - used_)
        buffer_.resize(std::max(2 * buffer_.size(), used_ + size));
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
}

// The buffer is written out once a chunk is full, checked after every line.
void output_file::write(std::string_view text)
{
    const char* piece = text.data();
    const char* const end = piece + text.size();
    while (piece != end) {
        const auto rest = static_cast<std::size_t>(end - piece);
        const auto* newline = static_cast<const char*>(std::memchr(piece, '\n', rest));
        if (newline == nullptr) {
            put(piece, rest);
            break;
        }
        put(piece, static_cast<std::size_t>(newline - piece));
        put("\r\n", 2);
        piece = newline + 1;
        if (used_ >= read_chunk)
            flush();
    }
    if (used_ >= read_chunk)
        flush();
}

void output_file::flush()
{
    if (!write_all(fd_.get(), buffer_.data(), used_))
        fail();
    used_ = 0;
}

void output_file::close()
{
    if (!fd_)
        return;
    flush();
    if (!fd_.close())
        fail();
}

void output_file::fail()
{
    fd_.close();
    throw failure(failure_message_, 255);
}

} // namespace text
