/*
 * Collects stream output in a string and passes it to Win32 by one of two routes, chosen once per
 * descriptor: unchanged bytes for a file or pipe, UTF-16 for a console. Text stays in held_ until
 * a flush, the destructor or a size of 4096 bytes sends it through write_held. No put area is set,
 * so characters arrive through overflow or xsputn. The first failed write is final: later ones
 * fail without trying the handle.
 */
#include "os/win/console_writer.hpp"

#include <windows.h>

#include <cstddef>
#include <io.h>
#include <iostream>

#include "os/win/wide.hpp"

namespace os::win {

namespace {

// Where a UTF-8 text may be cut: before a character that its last bytes
// begin but do not end.
std::size_t whole_characters(const std::string& text) noexcept
{
    // Steps back over continuation bytes to the last lead byte. For "ab" and then E2 82, back
    // reaches 2 at E2, whose length is 3, so the result is 4 - 2 = 2 and both bytes wait for the
    // third.
    std::size_t back = 0;
    while (back < text.size() && back < 4) {
        const auto c = static_cast<unsigned char>(text[text.size() - 1 - back]);
        ++back;
        if ((c & 0xC0) != 0x80) { // a lead byte (or ASCII): does its character end here?
            const std::size_t length = c < 0x80    ? 1
                                       : c >= 0xF0 ? 4
                                       : c >= 0xE0 ? 3
                                       : c >= 0xC0 ? 2
                                                   : 1;
            return length > back ? text.size() - back : text.size();
        }
    }
    // No lead byte in reach: waiting could not complete a character, so everything goes out.
    return text.size();
}

// Writes size units of data in chunks of at most chunk_room, as write
// (WriteFile, WriteConsoleW) takes them, until all are gone or one fails.
template <class Unit, class Write>
bool write_all(const Unit* data, std::size_t size, DWORD chunk_room, Write write) noexcept
{
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD chunk = size > chunk_room ? chunk_room : static_cast<DWORD>(size);
        // A success that wrote nothing counts as failure, or the loop would never end.
        if (!write(data, chunk, &wrote) || wrote == 0)
            return false;
        data += wrote;
        size -= wrote;
    }
    return true;
}

bool write_bytes(HANDLE h, const char* data, std::size_t size) noexcept
{
    return write_all(data, size, 1U << 20, [h](const char* d, DWORD n, DWORD* wrote) {
        return ::WriteFile(h, d, n, wrote, nullptr) != 0;
    });
}

bool write_console(HANDLE h, const std::wstring& text) noexcept
{
    return write_all(text.data(), text.size(), 1U << 14,
                     [h](const wchar_t* d, DWORD n, DWORD* wrote) {
                         return ::WriteConsoleW(h, d, n, wrote, nullptr) != 0;
                     });
}

} // namespace

console_writer::console_writer(int fd) noexcept
    : handle_(reinterpret_cast<void*>(::_get_osfhandle(fd))), console_(false)
{
    DWORD mode = 0;
    // GetConsoleMode fails on a file or pipe, which selects the byte route.
    console_ = handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode) != 0;
}

console_writer::~console_writer()
{
    // Nothing more can complete a cut character, so its bytes go too.
    write_held(true);
}

bool console_writer::write_held(bool all) noexcept
{
    // Tested before emptiness, so a flush with nothing held still reports the earlier failure.
    if (failed_)
        return false;
    if (held_.empty())
        return true;
    std::size_t size = held_.size();
    bool ok = true;
    if (!console_) {
        ok = write_bytes(handle_, held_.data(), size);
    } else {
        if (!all)
            size = whole_characters(held_);
        // A byte that is no UTF-8 shows as U+FFFD.
        try {
            ok = write_console(handle_, to_wide(std::string_view(held_).substr(0, size)));
        } catch (...) {
            ok = false;
        }
    }
    // Dropped even after a failure, since part of it may already be written.
    held_.erase(0, size);
    failed_ = !ok;
    return ok;
}

console_writer::int_type console_writer::overflow(int_type c)
{
    // An eof argument only asks for a flush; not_eof keeps success distinct from failure.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    held_.push_back(traits_type::to_char_type(c));
    if (held_.size() >= 4096 && !write_held(false))
        return traits_type::eof();
    return c;
}

std::streamsize console_writer::xsputn(const char* s, std::streamsize n)
{
    held_.append(s, static_cast<std::size_t>(n));
    if (held_.size() >= 4096 && !write_held(false))
        return 0;
    return n;
}

int console_writer::sync()
{
    // Success may leave a cut character's bytes held.
    return write_held(false) ? 0 : -1;
}

standard_streams::standard_streams()
    : out_(1), err_(2), old_out_(std::cout.rdbuf(&out_)), old_err_(std::cerr.rdbuf(&err_))
{}

standard_streams::~standard_streams()
{
    // Flushed while the writers are still attached, so that a failure reaches the stream's state;
    // the writers are destroyed after this body.
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
}

} // namespace os::win
