#include "text/escaped.hpp"

#include <cstddef>

namespace text {

namespace {

// The bytes of the UTF-8 character at the start of text, or 0 when they
// are not one (an overlong form, a surrogate, past U+10FFFF, cut short) or
// it is a control character (C1, U+0080 to U+009F).
std::size_t utf8_character(std::string_view text) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    std::size_t size = 0;
    char32_t least = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        least = 0x80;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        least = 0x800;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        least = 0x10000;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0u) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < least || code > 0x10FFFF || surrogate || (code >= 0x80 && code <= 0x9F))
        return 0;
    return size;
}

} // namespace

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    constexpr const char* hex = "0123456789ABCDEF";
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        std::size_t size = 1;
        if (byte >= 0x80)
            size = utf8_character(text);
        if ((byte >= 0x20 && byte < 0x7F) || size > 1) {
            out.append(text.substr(0, size));
            text.remove_prefix(size);
            continue;
        }
        out.append("\\x").append(1, hex[byte >> 4]).append(1, hex[byte & 0xF]);
        text.remove_prefix(1);
    }
    return out;
}

} // namespace text
