#include "listing/records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "outdial/outdial.hpp"
#include "text/columns.hpp"
#include "text/cp437.hpp"
#include "text/scan.hpp" // MORVEX_SIMD, the choice of twins

namespace listing {

namespace {

constexpr std::array<std::string_view, 5> fact_keys{"city_code", "dialling_prefix", "area_code",
                                                    "exchange", "number"};

// The bytes a field cannot be copied whole with: those JSON escapes or CSV
// quotes, and the upper half of code page 437, which becomes two or three
// bytes of UTF-8.
template <record_format Format> constexpr bool needs_care(unsigned char b) noexcept
{
    if (b >= 0x80 || b == '"')
        return true;
    if constexpr (Format == record_format::jsonl)
        return b < 0x20 || b == '\\';
    else
        return b == ',' || b == '\r' || b == '\n';
}

template <record_format Format>
constexpr auto care_table = [] {
    std::array<bool, 256> care{};
    for (std::size_t b = 0; b < 256; ++b)
        care[b] = needs_care<Format>(static_cast<unsigned char>(b));
    return care;
}();

constexpr std::uint64_t every_byte(unsigned char b)
{
    return 0x0101010101010101ull * b;
}
constexpr std::uint64_t high_bits = every_byte(0x80);

// The high bit of each byte of word that equals b (words of ASCII bytes).
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char b)
{
    const std::uint64_t x = word ^ every_byte(b);
    return (x - every_byte(1)) & ~x & high_bits;
}

// Whether no byte of word needs care.
template <record_format Format> bool plain_word(std::uint64_t word) noexcept
{
    // A borrow can only mark a byte above one that is marked already.
    if ((word & high_bits) != 0)
        return false;
    std::uint64_t cared = bytes_equal(word, '"');
    if constexpr (Format == record_format::jsonl) {
        cared |= bytes_equal(word, '\\');
        cared |= (word - every_byte(0x20)) & ~word & high_bits; // below 0x20
    } else {
        cared |= bytes_equal(word, ',') | bytes_equal(word, '\r') | bytes_equal(word, '\n');
    }
    return cared == 0;
}

template <record_format Format> bool plain_word_at(const char* at) noexcept
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    return plain_word<Format>(word);
}

#if MORVEX_SCAN_SSE2
// Whether no byte of sixteen needs care: the high bytes mark themselves.
template <record_format Format> bool plain_block_at(const char* at) noexcept
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i cared = _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    if constexpr (Format == record_format::jsonl) {
        cared = _mm_or_si128(cared, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        const __m128i below_blank = _mm_set1_epi8(0x1F);
        cared = _mm_or_si128(cared, _mm_cmpeq_epi8(_mm_min_epu8(v, below_blank), v));
    } else {
        cared = _mm_or_si128(cared, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
        cared = _mm_or_si128(cared, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        cared = _mm_or_si128(cared, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    }
    return _mm_movemask_epi8(cared) == 0;
}
#endif

} // namespace

namespace detail {

template <record_format Format> bool plain_by_bytes(std::string_view text) noexcept
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return care_table<Format>[static_cast<unsigned char>(c)]; });
}

// A field is nearly always plain ASCII, and a byte at a time through the
// table cost more than the rest of its record. Only whole words of the text
// are read, the last one overlapping the one before: padding a short last
// word in a buffer of its own made each load wait for the byte stores
// before it (a store-forwarding stall), and that one load was 39% of
// put_csv_field, itself 31% of a CSV run (perf, 1M boards).
//
// Then, with SSE2, a text of sixteen bytes or more is looked at sixteen at a
// time, the last block overlapping too, and one of four to seven as two
// overlapping halves of a word: the check was still 17% of a CSV run
// (perf), and a CSV run executes 8% fewer instructions so, JSON Lines 5%
// (callgrind, 100,000 boards).
template <record_format Format> bool plain_by_words(std::string_view text) noexcept
{
    const std::size_t size = text.size();
    const char* const data = text.data();
#if MORVEX_SCAN_SSE2
    if (size >= 16) {
        for (std::size_t at = 0; at + 16 < size; at += 16)
            if (!plain_block_at<Format>(data + at))
                return false;
        return plain_block_at<Format>(data + size - 16);
    }
#endif
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8)
            if (!plain_word_at<Format>(data + at))
                return false;
        return plain_word_at<Format>(data + size - 8);
    }
    if (size >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, data, 4);
        std::memcpy(&high, data + size - 4, 4);
        return plain_word<Format>(low | std::uint64_t{high} << 32);
    }
    return plain_by_bytes<Format>(text);
}

template bool plain_by_bytes<record_format::csv>(std::string_view) noexcept;
template bool plain_by_bytes<record_format::jsonl>(std::string_view) noexcept;
template bool plain_by_words<record_format::csv>(std::string_view) noexcept;
template bool plain_by_words<record_format::jsonl>(std::string_view) noexcept;

} // namespace detail

namespace {

// The twin the build uses.
template <record_format Format> bool all_plain(std::string_view text) noexcept
{
#if MORVEX_SIMD
    return detail::plain_by_words<Format>(text);
#else
    return detail::plain_by_bytes<Format>(text);
#endif
}

char* put_utf8(char* out, unsigned char byte)
{
    return text::put_utf8(out, text::cp437_char(byte));
}

char* put_json_string(char* out, std::string_view text)
{
    constexpr char hex[] = "0123456789abcdef";
    *out++ = '"';
    if (all_plain<record_format::jsonl>(text)) {
        if (!text.empty()) // an empty view may hold no pointer at all
            std::memcpy(out, text.data(), text.size());
        out += text.size();
        *out++ = '"';
        return out;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!needs_care<record_format::jsonl>(byte)) {
            *out++ = c;
            continue;
        }
        if (byte >= 0x80) {
            out = put_utf8(out, byte);
            continue;
        }
        *out++ = '\\';
        switch (c) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\r':
            *out++ = 'r';
            break;
        case '\t':
            *out++ = 't';
            break;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 15];
        }
    }
    *out++ = '"';
    return out;
}

char* put_csv_field(char* out, std::string_view text)
{
    if (all_plain<record_format::csv>(text)) {
        if (!text.empty()) // an empty view may hold no pointer at all
            std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quoted)
        *out++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            out = put_utf8(out, byte);
            continue;
        }
        if (c == '"')
            *out++ = '"';
        *out++ = c;
    }
    if (quoted)
        *out++ = '"';
    return out;
}

} // namespace

record_writer::record_writer(record_format format, std::string_view order_string) : format_(format)
{
    for (const char c : order_string) {
        const int i = field_of_letter(c);
        if (i < 0 || (fields_shown_ & field_wanted[static_cast<std::size_t>(i)]) != 0)
            continue;
        columns_.push_back(static_cast<std::size_t>(i));
        fields_shown_ |= field_wanted[static_cast<std::size_t>(i)];
    }
}

std::string record_writer::header() const
{
    if (format_ != record_format::csv)
        return {};
    std::string out;
    for (const std::string_view key : fact_keys)
        out.append(out.empty() ? "" : ",").append(key);
    for (const std::size_t place : columns_)
        out.append(",").append(field_names[place]);
    return out + "\r\n";
}

std::size_t record_writer::most_bytes() const noexcept
{
    // A byte becomes at most six escaped (or three of UTF-8); the facts are
    // short, and each key and its quotes fit in 32 bytes.
    static_assert(fits_every_field(widest_field_room), "a column holds one field");
    return 256 + columns_.size() * (32 + widest_field_room * 6);
}

template <record_format Format>
char* record_writer::put(char* out, std::string_view key, std::string_view value, bool first)
{
    value = text::strip_spaces(value); // the padding the parser leaves
    if constexpr (Format == record_format::csv) {
        if (!first)
            *out++ = ',';
        return put_csv_field(out, value);
    } else {
        *out++ = first ? '{' : ',';
        *out++ = '"';
        std::memcpy(out, key.data(), key.size());
        out += key.size();
        *out++ = '"';
        *out++ = ':';
        return put_json_string(out, value);
    }
}

template <record_format Format>
std::size_t record_writer::compose_as(char* out, const board_facts& board,
                                      const entry_fields& fields) const
{
    char* const start = out;
    const std::string_view prefix = outdial::dialling_prefix(board.city_code);
    out = put<Format>(out, fact_keys[0], board.city_code, true);
    out = put<Format>(out, fact_keys[1], prefix, false);
    out = put<Format>(out, fact_keys[2], board.area_code, false);
    out = put<Format>(out, fact_keys[3], board.exchange, false);
    out = put<Format>(out, fact_keys[4], board.number, false);
    for (const std::size_t place : columns_)
        out = put<Format>(
            out, field_names[place],
            visit_field(fields, place, [](const auto& field) { return field.view(); }), false);
    *out++ = Format == record_format::csv ? '\r' : '}';
    *out++ = '\n';
    return static_cast<std::size_t>(out - start);
}

std::size_t record_writer::compose_to(char* out, const board_facts& board,
                                      const entry_fields& fields) const
{
    return format_ == record_format::csv ? compose_as<record_format::csv>(out, board, fields)
                                         : compose_as<record_format::jsonl>(out, board, fields);
}

} // namespace listing
