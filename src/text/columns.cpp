/*
 * Cuts and trims text by column and reads decimal numbers modulo 2^16, leaning on the header's
 * inline column_window for the window and is_white_space for leading blanks.
 */
#include "text/columns.hpp"
#include "text/scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace text {

std::size_t detail::before_newline(const char* window, std::size_t size) noexcept
{
    if (const void* newline = std::memchr(window, '\n', size))
        return static_cast<std::size_t>(static_cast<const char*>(newline) - window);
    return size;
}

void mid_columns(std::string& text, int count, int start)
{
    const std::string_view window = column_window(text, count, start);
    const std::size_t size = window.size();
    // The window points into text itself, so the two ranges may overlap, which memmove allows. An
    // empty window can carry a null pointer and is kept away from it.
    if (size > 0)
        std::memmove(text.data(), window.data(), size);
    text.resize(size);
}

std::string_view strip_trailing(std::string_view text) noexcept
{
    return text.substr(0, scan::kept_length(text));
}

std::int16_t decimal_value(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Unsigned arithmetic wraps modulo 2^16 instead of overflowing.
    std::uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    // Negation wraps too: "-32768" stays 32768 here and becomes -32768 in the cast, while "70000"
    // has already wrapped to 4464.
    if (negative)
        value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

} // namespace text
