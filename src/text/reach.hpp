// Searching a short text that has readable bytes behind it, sixteen bytes at
// a time and without a library call. Listing pieces are short and searched
// several times each, where the call itself costs more than the search.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

// The bytes from data that find_in_reach may read, whatever the size: a
// short text is looked at as one window of this size, with no loop whose
// end would have to be guessed.
inline constexpr std::size_t reach_window = 128;

// The index of the first c in data[0 .. size), or size. Reads at least
// reach_window bytes from data, and up to 15 past the end of a longer text:
// only for a text that has that much readable behind it.
inline std::size_t find_in_reach(const char* data, std::size_t size, char c) noexcept
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    auto hits_at = [wanted](const char* at) -> std::uint64_t {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    };
    if (size <= reach_window) {
        const std::uint64_t low = hits_at(data) | hits_at(data + 16) << 16 |
                                  hits_at(data + 32) << 32 | hits_at(data + 48) << 48;
        const std::uint64_t high = hits_at(data + 64) | hits_at(data + 80) << 16 |
                                   hits_at(data + 96) << 32 | hits_at(data + 112) << 48;
        // countr_zero of no bits is 64, so a miss in both halves gives 128.
        const auto found = static_cast<std::size_t>(std::countr_zero(low) +
                                                    (low == 0 ? std::countr_zero(high) : 0));
        return found < size ? found : size;
    }
    for (std::size_t at = 0; at < size; at += 16) {
        if (const std::uint64_t hits = hits_at(data + at); hits != 0) {
            const std::size_t found = at + static_cast<std::size_t>(std::countr_zero(hits));
            return found < size ? found : size;
        }
    }
    return size;
#else
    const void* found = std::memchr(data, c, size);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
#endif
}

} // namespace text
