// Newlines as a DOS-class text file holds them: each one a CR LF. Every
// writer of a file in that form copies its text through here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace text {

struct crlf_copy {
    std::size_t read = 0;    // bytes of the text taken
    std::size_t written = 0; // bytes put out, each newline as two
};

// Copies text to out, each newline as CR LF, for as much as room bytes hold;
// a CR LF is never cut in two. Twice text's size is room for all of it.
inline crlf_copy copy_as_crlf(std::string_view text, char* out, std::size_t room) noexcept
{
    crlf_copy done;
    while (done.read < text.size()) {
        const char* const from = text.data() + done.read;
        const std::size_t look = std::min(text.size() - done.read, room - done.written);
        const auto* const newline = static_cast<const char*>(std::memchr(from, '\n', look));
        const std::size_t run =
            newline != nullptr ? static_cast<std::size_t>(newline - from) : look;
        std::memcpy(out + done.written, from, run);
        done.read += run;
        done.written += run;
        if (newline == nullptr || room - done.written < 2)
            break;
        out[done.written++] = '\r';
        out[done.written++] = '\n';
        ++done.read;
    }
    return done;
}

} // namespace text
