// Searching a short text that has readable bytes behind it, sixteen bytes at
// a time and without a library call. Listing pieces are short and searched
// several times each, where the call itself costs more than the search.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

// Bytes that may be read past the end of the text by find_in_reach.
inline constexpr std::size_t reach_overread = 15;

// The index of the first c in data[0 .. size), or size. Reads whole blocks of
// sixteen, up to reach_overread bytes past size: only for a text that has
// that much readable behind it.
inline std::size_t find_in_reach(const char* data, std::size_t size, char c) noexcept
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (std::size_t at = 0; at < size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        if (hits != 0) {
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
