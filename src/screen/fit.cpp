/*
 * Makes texts and numbers fit a fixed number of terminal columns. name_glyphs turns UTF-8 into
 * characters that take one column each, so the length of its result is also its width, and clip
 * can cut by counting. short_count shortens a number by steps, from exact digits to a unit letter
 * to a single sign.
 */
#include "screen/fit.hpp"

#include <array>
#include <clocale>
#include <cwchar>
#include <locale.h>
#include <utility>

namespace screen {

namespace {

// How many columns a terminal gives a character, from the C library's
// tables for UTF-8; the process's own locale is left alone. -1 when not
// known.
int columns_of(char32_t u)
{
    // Looked up once, on the first call, and kept for the life of the process. The first name the
    // system knows wins; if none is known, the fallback below decides.
    static const locale_t utf8 = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (const locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t{}); l != locale_t{})
                return l;
        return locale_t{};
    }();
    if (utf8 == locale_t{})
        return u >= 0xA0 && u < 0x300 ? 1 : -1; // Latin letters are safe everywhere
    // Switches the locale of the calling thread alone, and it must be put back before returning.
    const locale_t before = ::uselocale(utf8);
    const int columns = ::wcwidth(static_cast<wchar_t>(u));
    ::uselocale(before);
    return columns;
}

// The code point of the well-formed sequence at the start of s and its
// length, or length 0.
std::pair<char32_t, std::size_t> decode_one(std::string_view s)
{
    // s must not be empty, as its first byte is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t size = 0;
    char32_t u = 0;
    char32_t least = 0;
    if (lead < 0x80)
        return {lead, 1};
    // 0xC0 and 0xC1 could only begin overlong forms, so they are left out here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        u = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        u = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        u = lead & 0x07u;
        least = 0x10000;
    } else {
        return {0, 0};
    }
    if (s.size() < size)
        return {0, 0};
    // Each further byte adds six bits: for C3 A9, u starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return {0, 0};
        u = u << 6 | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and what lies past Unicode are not text.
    if (u < least || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
        return {0, 0};
    return {u, size};
}

} // namespace

std::u32string name_glyphs(std::string_view utf8)
{
    std::u32string glyphs;
    glyphs.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto [u, size] = decode_one(utf8);
        if (size == 0) {
            glyphs += U'?';
            // Drops one byte only, so a valid character right after a broken one is still found.
            utf8.remove_prefix(1);
            continue;
        }
        utf8.remove_prefix(size);
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
        // Characters of width 0 or 2, or of unknown width, become "?", since one cell could not
        // hold them truly.
        glyphs += control || (u >= 0x80 && columns_of(u) != 1) ? U'?' : u;
    }
    return glyphs;
}

std::u32string clip(std::u32string_view glyphs, std::size_t room)
{
    if (glyphs.size() <= room)
        return std::u32string(glyphs);
    if (room == 0)
        return {};
    // The mark takes one of the places: "abcdefg" with room 5 gives "abcd" and the mark.
    std::u32string cut(glyphs.substr(0, room - 1));
    cut += cut_mark;
    return cut;
}

std::string short_count(std::int64_t count, std::size_t room)
{
    std::string exact = std::to_string(count);
    if (exact.size() <= room)
        return exact;
    if (count < 0)
        return std::string(room > 0 ? 1 : 0, '-'); // no count is ever below 0
    struct unit {
        std::int64_t size;
        char letter;
    };
    constexpr std::array<unit, 6> units{{{1'000, 'k'},
                                         {1'000'000, 'M'},
                                         {1'000'000'000, 'G'},
                                         {1'000'000'000'000, 'T'},
                                         {1'000'000'000'000'000, 'P'},
                                         {1'000'000'000'000'000'000, 'E'}}};
    // Division rounds down. With room 3, 12345 gives "12k"; 123456 gives "123k", too long, and
    // then 0 millions, so "<M".
    for (const unit& u : units) {
        const std::int64_t whole = count / u.size;
        if (whole == 0) {
            if (room < 2)
                break;
            return std::string{'<', u.letter};
        }
        std::string form = std::to_string(whole) + u.letter;
        if (form.size() <= room)
            return form;
    }
    // Reached only with room below 2, as the largest count is "9E" in the last unit.
    return std::string(room > 0 ? 1 : 0, '+');
}

} // namespace screen
