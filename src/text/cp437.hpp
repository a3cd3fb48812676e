// Code page 437, the character set of the PC text screen and of the
// listings written on it, as Unicode and UTF-8.
#pragma once

#include <string>

namespace text {

// The glyph a PC screen shows for a byte: control bytes and 0x7F show as
// symbols (a smiling face for 0x01), byte 0 as a blank.
char32_t cp437_glyph(unsigned char byte) noexcept;

// The character a byte stands for in text: the glyph, except that control
// bytes and 0x7F stay the controls they are.
char32_t cp437_char(unsigned char byte) noexcept;

// Writes u in UTF-8 at out, one to four bytes (three at most for a code page
// 437 character), and returns the end of what it wrote. Inline: the records
// write every byte above 0x7F through it.
inline char* put_utf8(char* out, char32_t u) noexcept
{
    if (u < 0x80) {
        *out++ = static_cast<char>(u);
    } else if (u < 0x800) {
        *out++ = static_cast<char>(0xC0 | (u >> 6));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (u >> 12));
        *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (u >> 18));
        *out++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// The same, appended to out.
void append_utf8(std::string& out, char32_t u);

} // namespace text
