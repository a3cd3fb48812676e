// Text mode as a DOS-class system reads a file: CR LF arrives as one
// newline, the first Ctrl-Z ends the file, and a piece's text ends at its
// first NUL byte, as a C string's would. The line reader and the reader of
// a directory file's count field both decode through these.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace os {

inline constexpr char ctrl_z = '\x1A';

// How many of the size bytes at data come before the first Ctrl-Z.
inline std::size_t before_end_of_text(const char* data, std::size_t size) noexcept
{
    const void* const z = std::memchr(data, ctrl_z, size);
    return z != nullptr ? static_cast<std::size_t>(static_cast<const char*>(z) - data) : size;
}

struct text_piece {
    std::size_t consumed = 0; // bytes taken from the input
    std::size_t size = 0;     // bytes of the piece, its newline included
    bool ended = false;       // a newline ends it
};

// The next piece of at most max_chars characters from the at_hand bytes at
// run: it ends after a newline or once max_chars are taken. newline_at is
// the first '\n' among them (at_hand when there is none). at_hand reaches
// one byte past max_chars wherever the input does, which tells whether a CR
// at the end is half of a CR LF. The CR of a CR LF becomes the newline
// where it stands.
inline text_piece take_piece(char* run, std::size_t at_hand, std::size_t max_chars,
                             std::size_t newline_at) noexcept
{
    text_piece piece;
    piece.consumed = std::min(at_hand, max_chars);
    piece.size = piece.consumed;
    if (newline_at < at_hand) {
        const bool crlf = newline_at > 0 && run[newline_at - 1] == '\r';
        if ((crlf ? newline_at : newline_at + 1) <= max_chars) {
            piece.consumed = newline_at + 1;
            piece.size = crlf ? newline_at : newline_at + 1;
            piece.ended = true;
            if (crlf)
                run[newline_at - 1] = '\n';
        }
    }
    return piece;
}

// How much of a piece's size bytes at piece is text: up to its first NUL.
inline std::size_t text_size(const char* piece, std::size_t size) noexcept
{
    const void* const nul = std::memchr(piece, '\0', size);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - piece) : size;
}

} // namespace os
