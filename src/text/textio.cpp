#include "text/textio.hpp"

#include <algorithm>
#include <cstring>
#include <cerrno>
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

unique_fd::~unique_fd() { close(); }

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

bool write_all(int fd, const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

unique_fd open_for_reading(const std::string& name)
{
    int fd;
    do
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

namespace {
constexpr std::size_t read_chunk = 64 * 1024;
constexpr int ctrl_z = 0x1A;
} // namespace

line_reader::line_reader(unique_fd fd, std::size_t max_chars)
    : fd_(std::move(fd)), max_chars_(max_chars), buffer_(read_chunk, '\0')
{
}

// Reads the next chunk and translates it in place: the first Ctrl-Z ends
// the listing, CR LF becomes LF. A CR that ends the chunk waits for the next
// one, which tells whether an LF follows it.
bool line_reader::fill()
{
    char* const data = buffer_.data();
    for (;;) {
        if (finished_)
            return false;
        std::size_t size = 0;
        if (carried_cr_) {
            data[size++] = '\r';
            carried_cr_ = false;
        }
        const ssize_t got = ::read(fd_.get(), data + size, buffer_.size() - size);
        if (got < 0 && errno == EINTR) {
            carried_cr_ = size > 0;
            continue;
        }
        if (got <= 0) {
            if (got < 0)
                error_ = errno;
            finished_ = true;
        } else {
            size += static_cast<std::size_t>(got);
        }
        if (const void* z = std::memchr(data, ctrl_z, size)) {
            size = static_cast<std::size_t>(static_cast<const char*>(z) - data);
            finished_ = true;
        }
        const char* end = data + size;
        if (!finished_ && size > 0 && end[-1] == '\r') {
            carried_cr_ = true;
            --end;
        }
        char* out = data;
        for (const char* in = data; in < end;) {
            const void* found = std::memchr(in, '\r', static_cast<std::size_t>(end - in));
            const char* cr = found ? static_cast<const char*>(found) : end;
            // Keep everything up to the CR, and the CR itself unless an LF follows.
            const char* keep_end = (cr < end && !(cr + 1 < end && cr[1] == '\n')) ? cr + 1 : cr;
            const auto length = static_cast<std::size_t>(keep_end - in);
            if (out != in)
                std::memmove(out, in, length);
            out += length;
            in = cr < end ? cr + 1 : end;
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(out - data);
        has_nul_ = std::memchr(data, '\0', end_) != nullptr;
        if (end_ > 0)
            return true;
    }
}

bool line_reader::read_line(std::string& line)
{
    line.clear();
    std::size_t taken = 0;
    bool text_ended = false;
    while (taken < max_chars_) {
        if (pos_ == end_ && !fill())
            break;
        const char* run = buffer_.data() + pos_;
        std::size_t n = std::min(end_ - pos_, max_chars_ - taken);
        const void* newline = std::memchr(run, '\n', n);
        if (newline)
            n = static_cast<std::size_t>(static_cast<const char*>(newline) - run) + 1;
        if (!text_ended) {
            // The text of a piece ends at a NUL; the piece goes on.
            const void* nul = has_nul_ ? std::memchr(run, '\0', n) : nullptr;
            if (nul) {
                line.append(run, static_cast<std::size_t>(static_cast<const char*>(nul) - run));
                text_ended = true;
            } else {
                line.append(run, n);
            }
        }
        pos_ += n;
        taken += n;
        if (newline)
            break;
    }
    return taken > 0;
}

output_file::output_file(const std::string& name, std::string failure_message)
    : failure_message_(std::move(failure_message))
{
    int fd;
    do
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail();
    fd_ = unique_fd(fd);
    buffer_.reserve(read_chunk + 2);
}

void output_file::write(std::string_view text)
{
    for (;;) {
        const std::size_t newline = text.find('\n');
        buffer_.append(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        buffer_.append("\r\n");
        text.remove_prefix(newline + 1);
        if (buffer_.size() >= read_chunk)
            flush();
    }
    if (buffer_.size() >= read_chunk)
        flush();
}

void output_file::flush()
{
    if (!write_all(fd_.get(), buffer_.data(), buffer_.size()))
        fail();
    buffer_.clear();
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
