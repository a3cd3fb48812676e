// Column string helpers: cut, remove, trim and search texts laid out in
// one-based columns. Every operation that changes a text does so in place and
// never makes it longer, so none of them allocates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Keep columns start .. start + count - 1; a newline in the window ends it.
void mid_columns(std::string& text, int count, int start);

// The same window as a view into text, for cutting a field without a copy.
std::string_view column_window(std::string_view text, int count, int start);

// Remove count characters from column start. Returns -1 (text unchanged)
// when start lies outside the text, else 0.
int delete_columns(std::string& text, int start, int count);

// Remove the leading run of blanks (0x20 only).
void strip_leading_spaces(std::string& text);
std::string_view without_leading_spaces(std::string_view text);

// End the text after its last character in '!' .. 'z'; bytes 0x80-0xFF count
// as below the blank, as on a compiler with signed char.
void strip_trailing(std::string& text);
std::string_view without_trailing(std::string_view text);

// Zero-based index of the first c, or the length of the text when absent.
int find_char(std::string_view text, char c);

// The C library's decimal conversion (atoi): leading white space, an optional
// sign, then digits up to the first other character; no digits give 0. The
// value is narrowed to 16 bits as the listing's numbers always were.
std::int16_t decimal_value(std::string_view text);

// Keep at most the first room characters.
inline void cut(std::string& text, std::size_t room)
{
    if (text.size() > room)
        text.resize(room);
}

} // namespace text
