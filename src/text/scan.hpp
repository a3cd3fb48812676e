// The byte scans the reader and the parser run on every listing line, each
// in two twins that give the same answers: a plain one, and one that looks
// at sixteen bytes at a time with SSE2. MORVEX_SIMD=0 (the CMake option
// MORVEX_SIMD=OFF) builds the plain twins alone; the tests run both.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if !defined(MORVEX_SIMD)
#define MORVEX_SIMD 1
#endif
#if MORVEX_SIMD && defined(__SSE2__)
#define MORVEX_SCAN_SSE2 1
#include <emmintrin.h>
#else
#define MORVEX_SCAN_SSE2 0
#endif

namespace text::scan {

// The bytes from data that find_byte may read, whatever the size: a short
// text is looked at as one window of this size, with no loop whose end
// would have to be guessed.
inline constexpr std::size_t find_window = 128;

// A control byte: below a blank. The reader's fast path stops at the first:
// a listing's lines hold none but their line end.
constexpr bool control_byte(char c) noexcept
{
    return static_cast<unsigned char>(c) < 0x20;
}

// Whether a byte stays when trailing characters are trimmed: '!' to 'z',
// compared as a signed char, so 0x80-0xFF never stay.
constexpr bool kept_byte(char c) noexcept
{
    const auto value = static_cast<signed char>(c);
    return value >= 0x21 && value <= 0x7A;
}

// Where a sysop's name may begin, reading leftwards: at a blank that follows
// a blank or a capital, or behind a ")". here is a column, left the one
// before it.
constexpr bool name_break(char here, char left) noexcept
{
    return (here == ' ' && (left == ' ' || (left >= 'A' && left <= 'Z'))) || left == ')';
}

namespace scalar {

inline std::size_t find_byte(const char* data, std::size_t size, char c) noexcept
{
    const void* found = size == 0 ? nullptr : std::memchr(data, c, size);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
}

inline std::size_t find_control(const char* data, std::size_t size) noexcept
{
    std::size_t at = 0;
    while (at < size && !control_byte(data[at]))
        ++at;
    return at;
}

inline std::size_t kept_length(std::string_view text) noexcept
{
    std::size_t end = text.size();
    while (end > 0 && !kept_byte(text[end - 1]))
        --end;
    return end;
}

// The highest c in 2 .. size - 1 whose columns c and c - 1 (one-based: the
// bytes at c - 1 and c - 2) make a name break, or 1 when none does (0 for
// an empty text).
inline std::size_t last_name_break(const char* data, std::size_t size) noexcept
{
    auto c = static_cast<std::ptrdiff_t>(size) - 1;
    while (c > 1 && !name_break(data[c - 1], data[c - 2]))
        --c;
    return static_cast<std::size_t>(c > 0 ? c : 0);
}

} // namespace scalar

#if MORVEX_SCAN_SSE2
namespace simd {

// The first of size bytes from data that mark(block) marks, or with
// Passing, the first it does not mark (the marks are then the bytes to
// pass over). Reads at least find_window bytes from data, and up to 15 past
// the end of a longer text: only for a text that has that much readable
// behind it.
template <bool Passing, class Mark>
std::size_t find_first(const char* data, std::size_t size, Mark mark) noexcept
{
    auto marks_at = [mark](const char* at) -> std::uint64_t {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(mark(block)));
    };
    if (size <= find_window) {
        std::uint64_t low = marks_at(data) | marks_at(data + 16) << 16 | marks_at(data + 32) << 32 |
                            marks_at(data + 48) << 48;
        std::uint64_t high = marks_at(data + 64) | marks_at(data + 80) << 16 |
                             marks_at(data + 96) << 32 | marks_at(data + 112) << 48;
        if constexpr (Passing) {
            low = ~low;
            high = ~high;
        }
        // countr_zero of no bits is 64, so a miss in both halves gives 128.
        const auto found = static_cast<std::size_t>(std::countr_zero(low) +
                                                    (low == 0 ? std::countr_zero(high) : 0));
        return found < size ? found : size;
    }
    for (std::size_t at = 0; at < size; at += 16) {
        const std::uint64_t hits = Passing ? ~marks_at(data + at) & 0xFFFFu : marks_at(data + at);
        if (hits != 0) {
            const std::size_t found = at + static_cast<std::size_t>(std::countr_zero(hits));
            return found < size ? found : size;
        }
    }
    return size;
}

inline std::size_t find_byte(const char* data, std::size_t size, char c) noexcept
{
    const __m128i wanted = _mm_set1_epi8(c);
    return find_first<false>(data, size,
                             [wanted](__m128i block) { return _mm_cmpeq_epi8(block, wanted); });
}

// Adding 0x60 with unsigned saturation sets the top bit of every byte but
// those below a blank, which are passed over no more: one instruction a
// block, on every piece the reader hands out.
inline std::size_t find_control(const char* data, std::size_t size) noexcept
{
    const __m128i lift = _mm_set1_epi8(0x60);
    return find_first<true>(data, size,
                            [lift](__m128i block) { return _mm_adds_epu8(block, lift); });
}

// Listing lines pad their columns with long runs of blanks: looks at sixteen
// at a time for the last byte that stays.
inline std::size_t kept_length(std::string_view text) noexcept
{
    std::size_t end = text.size();
    const __m128i below = _mm_set1_epi8(0x21 - 1);
    const __m128i above = _mm_set1_epi8(0x7A + 1);
    while (end >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + end - 16));
        // Signed comparison: 0x80-0xFF are negative and never kept.
        const auto kept = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above))));
        if (kept != 0)
            return end - 16 + static_cast<std::size_t>(32 - std::countl_zero(kept));
        end -= 16;
    }
    return scalar::kept_length(text.substr(0, end));
}

// Sixteen columns at a time from the right: the first break found is the
// highest. Reads only within the text.
inline std::size_t last_name_break(const char* data, std::size_t size) noexcept
{
    const auto length = static_cast<std::ptrdiff_t>(size);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i paren = _mm_set1_epi8(')');
    const __m128i below_a = _mm_set1_epi8('A' - 1);
    const __m128i above_z = _mm_set1_epi8('Z' + 1);
    // here runs from length - 2 down to 1; a block covers here .. here + 15
    // and needs the column left of each.
    std::ptrdiff_t block = length - 17;
    for (; block >= 1; block -= 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block - 1));
        // Signed bytes: 0x80-0xFF are below 'A' and never capitals.
        const __m128i capital =
            _mm_and_si128(_mm_cmpgt_epi8(left, below_a), _mm_cmplt_epi8(left, above_z));
        const __m128i stop =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, blank),
                                       _mm_or_si128(_mm_cmpeq_epi8(left, blank), capital)),
                         _mm_cmpeq_epi8(left, paren));
        if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(stop)); hits != 0)
            return static_cast<std::size_t>(block + 31 - std::countl_zero(hits) + 1);
    }
    // The columns left of the last whole block, one at a time.
    return scalar::last_name_break(data, static_cast<std::size_t>(block + 17 > 0 ? block + 17 : 0));
}

} // namespace simd
namespace fast = simd;
#else
namespace fast = scalar;
#endif

// The twin the build uses.
inline std::size_t find_byte(const char* data, std::size_t size, char c) noexcept
{
    return fast::find_byte(data, size, c);
}
inline std::size_t find_control(const char* data, std::size_t size) noexcept
{
    return fast::find_control(data, size);
}
inline std::size_t kept_length(std::string_view text) noexcept
{
    return fast::kept_length(text);
}
inline std::size_t last_name_break(const char* data, std::size_t size) noexcept
{
    return fast::last_name_break(data, size);
}

} // namespace text::scan
