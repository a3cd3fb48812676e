// A text held behind one byte of its size, the form in which --sort packs
// a board's fields and an Adial record's parts until they are written.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace text {

// The longest text a size byte can tell.
inline constexpr std::size_t most_sized = 255;

// Puts part (at most most_sized bytes) at out behind its size; returns the
// bytes used.
inline std::size_t put_sized(char* out, std::string_view part) noexcept
{
    out[0] = static_cast<char>(part.size());
    std::memcpy(out + 1, part.data(), part.size());
    return 1 + part.size();
}

// The text at the front of packed, which moves past it.
inline std::string_view take_sized(std::string_view& packed) noexcept
{
    const auto size = static_cast<unsigned char>(packed.front());
    const std::string_view part = packed.substr(1, size);
    packed.remove_prefix(1 + size);
    return part;
}

} // namespace text
