// Standard output and standard error on Windows: the program's UTF-8 text
// sent to a console arrives as the characters it spells, whatever the
// console's code page, and goes to a file or a pipe as the bytes it is.
#pragma once

#include <streambuf>
#include <string>

namespace os::win {

class console_writer : public std::streambuf {
public:
    // fd: a descriptor of the C runtime (1, 2), open for as long as this.
    explicit console_writer(int fd) noexcept;
    console_writer(const console_writer&) = delete;
    console_writer& operator=(const console_writer&) = delete;
    // Writes what is left; a failure shows only through the stream's flush.
    ~console_writer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Writes what is held, to a console up to a character cut at the end.
    bool write_held(bool all) noexcept;

    void* handle_;
    bool console_;
    bool failed_ = false;
    std::string held_;
};

// For its life, std::cout and std::cerr write through console_writers; the
// streams get their own buffers back when it ends.
class standard_streams {
public:
    standard_streams();
    standard_streams(const standard_streams&) = delete;
    standard_streams& operator=(const standard_streams&) = delete;
    ~standard_streams();

private:
    console_writer out_;
    console_writer err_;
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};

} // namespace os::win
