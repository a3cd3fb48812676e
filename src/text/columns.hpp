// Column string helpers: cut, trim and search texts laid out in one-based
// columns. None of them allocates: mid_columns changes a text in place and
// never makes it longer; the others hand out views into the text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace text {

// Keep columns start .. start + count - 1; a newline in the window ends it.
void mid_columns(std::string& text, int count, int start);

namespace detail {
// The length of window up to its first newline.
std::size_t before_newline(const char* window, std::size_t size) noexcept;
} // namespace detail

// Columns start .. start + count - 1 of text as a view, with no regard for
// newlines.
inline std::string_view column_range(std::string_view text, int count, int start)
{
    const int length = static_cast<int>(text.size());
    if (count <= 0 || start > length)
        return {};
    // Columns below 1 do not exist: they narrow the window from the left.
    const int first = start > 1 ? start : 1;
    const int last = start + count - 1 < length ? start + count - 1 : length;
    if (last < first)
        return {};
    return text.substr(static_cast<std::size_t>(first - 1),
                       static_cast<std::size_t>(last - first + 1));
}

// The window of mid_columns as a view into text, for cutting a field
// without a copy. Inline: the parser and the pass cut fixed columns on
// every entry.
inline std::string_view column_window(std::string_view text, int count, int start)
{
    const std::string_view window = column_range(text, count, start);
    // A library call costs more than looking at a few bytes by hand.
    if (window.size() <= 16) {
        for (std::size_t i = 0; i < window.size(); ++i)
            if (window[i] == '\n')
                return window.substr(0, i);
        return window;
    }
    return window.substr(0, detail::before_newline(window.data(), window.size()));
}

// Without the leading run of blanks (0x20 only). Inline: the description of
// every entry goes through it, mostly with one blank or none to remove.
inline std::string_view strip_leading_spaces(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ')
        ++first;
    return text.substr(first);
}

// The text up to and with its last character in '!' .. 'z'; bytes 0x80-0xFF
// count as below the blank, as on a compiler with signed char.
std::string_view strip_trailing(std::string_view text) noexcept;

// Zero-based index of the first c, or the length of the text when absent.
inline int find_char(std::string_view text, char c)
{
    const std::size_t at = text.find(c);
    return static_cast<int>(at < text.size() ? at : text.size());
}

// The C library's decimal conversion (atoi): leading white space, an optional
// sign, then digits up to the first other character; no digits give 0. The
// value is narrowed to 16 bits as the listing's numbers always were.
std::int16_t decimal_value(std::string_view text);

// The same for the three-character area code and exchange columns, which
// nearly always hold three digits.
inline std::int16_t decimal_value_of_three(std::string_view text)
{
    if (text.size() == 3) {
        const auto d0 = static_cast<unsigned>(text[0] - '0');
        const auto d1 = static_cast<unsigned>(text[1] - '0');
        const auto d2 = static_cast<unsigned>(text[2] - '0');
        if (d0 <= 9 && d1 <= 9 && d2 <= 9)
            return static_cast<std::int16_t>(d0 * 100 + d1 * 10 + d2);
    }
    return decimal_value(text);
}

} // namespace text
