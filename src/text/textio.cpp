#include "text/textio.hpp"

#include <algorithm>
#include <array>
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

bool line_reader::fill()
{
    if (finished_)
        return false;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (got > 0) {
            pos_ = 0;
            end_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error_ = errno;
        finished_ = true;
        return false;
    }
}

int line_reader::next()
{
    if (pos_ == end_ && !fill())
        return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
}

int line_reader::translated()
{
    int c = next();
    if (c == ctrl_z) {
        finished_ = true;
        pos_ = end_;
        return -1;
    }
    if (c != '\r')
        return c;
    // A CR that the next byte does not make a line end stays as it is.
    if (pos_ == end_ && !fill())
        return '\r';
    if (buffer_[pos_] == '\n') {
        ++pos_;
        return '\n';
    }
    return '\r';
}

bool line_reader::read_line(std::string& line)
{
    // Bytes that need a look: the ends of a piece, text-mode translation and
    // the NUL that ends a C string. Runs of any other byte are copied whole.
    static constexpr auto special = [] {
        std::array<bool, 256> table{};
        table['\n'] = table['\r'] = table[ctrl_z] = table['\0'] = true;
        return table;
    }();

    line.clear();
    std::size_t taken = 0;
    bool text_ended = false;
    while (taken < max_chars_) {
        if (pos_ == end_ && !fill())
            break;
        const char* run = buffer_.data() + pos_;
        const std::size_t room = std::min(end_ - pos_, max_chars_ - taken);
        std::size_t n = 0;
        while (n < room && !special[static_cast<unsigned char>(run[n])])
            ++n;
        if (n > 0) {
            if (!text_ended)
                line.append(run, n);
            pos_ += n;
            taken += n;
            continue;
        }
        const int c = translated();
        if (c < 0)
            break;
        ++taken;
        if (c == '\0')
            text_ended = true;
        if (!text_ended)
            line.push_back(static_cast<char>(c));
        if (c == '\n')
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
