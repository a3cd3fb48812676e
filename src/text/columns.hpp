// Column string helpers: cut, trim and search texts laid out in one-based
// columns. None of them allocates: mid_columns changes a text in place and
// never makes it longer; the others hand out views into the text.
#pragma once

#include <algorithm>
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

// The trimming rules, each stated here alone:
// - spaces: 0x20 only, the padding of the listing's columns and of the
//   fields the parser cuts (strip_leading_spaces, strip_spaces);
// - the listing's tail: everything after the last character in '!' .. 'z'
//   (strip_trailing);
// - blanks: space and tab, between the words of a table file's line
//   (is_blank, blanks);
// - returns: the CRs before a line's LF, one for CR LF, two for a text that
//   went through text mode twice (strip_trailing_returns);
// - white space: space and tab to CR, as the C library has it, which
//   decimal_value skips before a number (is_white_space).

// Without the leading run of spaces. Inline: the description of every entry
// goes through it, mostly with one space or none to remove.
inline std::string_view strip_leading_spaces(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ')
        ++first;
    return text.substr(first);
}

// Without the spaces at either end.
inline std::string_view strip_spaces(std::string_view text)
{
    text = strip_leading_spaces(text);
    std::size_t last = text.size();
    while (last > 0 && text[last - 1] == ' ')
        --last;
    return text.substr(0, last);
}

// The text up to and with its last character in '!' .. 'z'; bytes 0x80-0xFF
// count as below the blank, as on a compiler with signed char.
std::string_view strip_trailing(std::string_view text) noexcept;

inline constexpr std::string_view blanks = " \t";
constexpr bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

constexpr bool is_white_space(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline std::string_view strip_trailing_returns(std::string_view line)
{
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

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

inline constexpr unsigned not_three_digits = 1000;

// Three bytes at c read as decimal digits: the value they make, and the
// largest of them, above 9 when one is no digit (a byte below '0' wraps far
// above). The one fast path for the area code and exchange columns, which
// nearly always hold three digits: a caller of two reads tests them once.
struct three_digit_read {
    unsigned value;
    unsigned largest;
};
inline three_digit_read read_three_digits(const char* c) noexcept
{
    const auto d0 = static_cast<unsigned>(c[0] - '0');
    const auto d1 = static_cast<unsigned>(c[1] - '0');
    const auto d2 = static_cast<unsigned>(c[2] - '0');
    return {d0 * 100 + d1 * 10 + d2, std::max({d0, d1, d2})};
}

// Their value, or not_three_digits when one of them is no digit.
inline unsigned three_digit_value(const char* c) noexcept
{
    const three_digit_read read = read_three_digits(c);
    return read.largest <= 9 ? read.value : not_three_digits;
}

// A text of exactly three digits as their value, or -1.
inline int three_digits(std::string_view text) noexcept
{
    if (text.size() != 3)
        return -1;
    const unsigned value = three_digit_value(text.data());
    return value < not_three_digits ? static_cast<int>(value) : -1;
}

// decimal_value for the three-character area code and exchange columns.
inline std::int16_t decimal_value_of_three(std::string_view text)
{
    if (text.size() == 3)
        if (const unsigned value = three_digit_value(text.data()); value < not_three_digits)
            return static_cast<std::int16_t>(value);
    return decimal_value(text);
}

} // namespace text
