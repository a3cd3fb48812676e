#include "listing/records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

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
// The bytes of sixteen that need care, one bit each: the high bytes mark
// themselves.
template <record_format Format> unsigned cared_bits(__m128i v) noexcept
{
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
    return static_cast<unsigned>(_mm_movemask_epi8(cared));
}

__m128i block_at(const char* at) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
__m128i half_block_at(const char* at) noexcept
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}
// Stores the low eight bytes of v at out, which needs no alignment.
void put_half_block(char* out, __m128i v) noexcept
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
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
// put_csv_field, itself 31% of a CSV run (perf, 1M boards). A build with
// SSE2 checks as it copies, sixteen bytes at a time (copy_plain_by_blocks);
// this is the check of a build without.
template <record_format Format> bool plain_by_words(std::string_view text) noexcept
{
    const std::size_t size = text.size();
    const char* const data = text.data();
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

template <record_format Format> char* copy_plain_by_bytes(char* out, std::string_view text) noexcept
{
    if (!plain_by_bytes<Format>(text))
        return nullptr;
    if (!text.empty()) // an empty view may hold no pointer at all
        std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The check and the copy were two passes over each text, and the copy a
// library call of its own: one pass that stores what it has checked took a
// CSV run from 121 to 111 million instructions (callgrind, 100,000 boards)
// and from 138 to 130 ms of user time (1M boards). Like the check, it reads
// and writes the text's own bytes alone: its blocks and words overlap where
// the size is no multiple of theirs.
template <record_format Format>
char* copy_plain_by_blocks(char* out, std::string_view text) noexcept
{
    const std::size_t size = text.size();
    const char* const from = text.data();
#if MORVEX_SCAN_SSE2
    if (size > 32) {
        for (std::size_t at = 0;; at += 16) {
            at = std::min(at, size - 16);
            const __m128i block = block_at(from + at);
            if (cared_bits<Format>(block) != 0)
                return nullptr;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), block);
            if (at + 16 == size)
                return out + size;
        }
    }
    // Most texts, eight to thirty-two bytes, as four words whose places
    // follow from the size (each gap at most a word), with no branch on
    // it: a board's texts vary in length, and the guesses of a loop's end
    // and of a size's class went wrong often. A CSV record took 39 ns, now
    // 32; JSON Lines 39, now 34 (records_bench, the fastest of 15 runs).
    if (size >= 8) {
        const std::size_t step = (size - 8 + 2) / 3;
        const std::size_t at[4] = {0, step, size - 8 - step, size - 8};
        const __m128i low = _mm_unpacklo_epi64(half_block_at(from), half_block_at(from + at[1]));
        const __m128i high =
            _mm_unpacklo_epi64(half_block_at(from + at[2]), half_block_at(from + at[3]));
        if ((cared_bits<Format>(low) | cared_bits<Format>(high)) != 0)
            return nullptr;
        put_half_block(out, low);
        put_half_block(out + at[1], _mm_unpackhi_epi64(low, low));
        put_half_block(out + at[2], high);
        put_half_block(out + at[3], _mm_unpackhi_epi64(high, high));
        return out + size;
    }
#else
    if (size >= 8)
        return plain_by_words<Format>(text) ? std::copy(from, from + size, out) : nullptr;
#endif
    if (size >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, from, 4);
        std::memcpy(&high, from + size - 4, 4);
        if (!plain_word<Format>(low | std::uint64_t{high} << 32))
            return nullptr;
        std::memcpy(out, &low, 4);
        std::memcpy(out + size - 4, &high, 4);
        return out + size;
    }
    if (!plain_by_bytes<Format>(text))
        return nullptr;
    for (std::size_t i = 0; i < size; ++i)
        out[i] = from[i];
    return out + size;
}

template bool plain_by_bytes<record_format::csv>(std::string_view) noexcept;
template bool plain_by_bytes<record_format::jsonl>(std::string_view) noexcept;
template bool plain_by_words<record_format::csv>(std::string_view) noexcept;
template bool plain_by_words<record_format::jsonl>(std::string_view) noexcept;
template char* copy_plain_by_bytes<record_format::csv>(char*, std::string_view) noexcept;
template char* copy_plain_by_bytes<record_format::jsonl>(char*, std::string_view) noexcept;
template char* copy_plain_by_blocks<record_format::csv>(char*, std::string_view) noexcept;
template char* copy_plain_by_blocks<record_format::jsonl>(char*, std::string_view) noexcept;

} // namespace detail

namespace {

// The twin the build uses.
template <record_format Format> char* copy_plain(char* out, std::string_view text) noexcept
{
#if MORVEX_SIMD
    return detail::copy_plain_by_blocks<Format>(out, text);
#else
    return detail::copy_plain_by_bytes<Format>(out, text);
#endif
}

char* put_utf8(char* out, unsigned char byte)
{
    return text::put_utf8(out, text::cp437_char(byte));
}

// The text between a JSON string's quotes, escaped.
char* put_json_escaped(char* out, std::string_view text)
{
    constexpr char hex[] = "0123456789abcdef";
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
    return out;
}

// A CSV field, quoted where it must be.
char* put_csv_quoted(char* out, std::string_view text)
{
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

// A text known to need no care, as it is. The facts are short, and their
// copies by the library were 3% of a CSV run (perf): one of four to
// sixteen bytes is copied as two overlapping words, with no call.
char* put_as_is(char* out, std::string_view text) noexcept
{
    const std::size_t size = text.size();
    const char* const from = text.data();
    if (size >= 8 && size <= 16) {
        std::memcpy(out, from, 8);
        std::memcpy(out + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
        std::memcpy(out, from, 4);
        std::memcpy(out + size - 4, from + size - 4, 4);
    } else if (size > 16) {
        std::memcpy(out, from, size);
    } else if (size > 0) { // an empty view may hold no pointer at all
        out[0] = from[0];
        out[size / 2] = from[size / 2];
        out[size - 1] = from[size - 1];
    }
    return out + size;
}

// A text that may need care: quoted or escaped, and made UTF-8.
template <record_format Format> char* put_with_care(char* out, std::string_view text)
{
    if constexpr (Format == record_format::csv)
        return put_csv_quoted(out, text);
    else
        return put_json_escaped(out, text);
}

template <record_format Format> char* put_text(char* out, std::string_view text)
{
    char* const end = copy_plain<Format>(out, text);
    return end != nullptr ? end : put_with_care<Format>(out, text);
}

// Whether part lies within whole.
bool within(std::string_view part, std::string_view whole) noexcept
{
    const std::less_equal<const char*> at_most;
    return part.empty() || (at_most(whole.data(), part.data()) &&
                            at_most(part.data() + part.size(), whole.data() + whole.size()));
}

consteval std::size_t longest_key()
{
    std::size_t longest = 0;
    for (const std::string_view key : fact_keys)
        longest = std::max(longest, key.size());
    for (const std::string_view key : field_names)
        longest = std::max(longest, key.size());
    return longest;
}

} // namespace

// The most a joint takes: a JSON value's closing quote, the comma, the key
// in its quotes, the colon and the next value's opening quote.
static_assert(longest_key() + 6 <= record_writer::joint::room, "every joint fits its room");

record_writer::record_writer(record_format format, std::string_view order_string) : format_(format)
{
    for (const char c : order_string) {
        const int i = field_of_letter(c);
        if (i < 0 || (fields_shown_ & field_wanted[static_cast<std::size_t>(i)]) != 0)
            continue;
        columns_.push_back(static_cast<std::size_t>(i));
        fields_shown_ |= field_wanted[static_cast<std::size_t>(i)];
    }
    const bool json = format_ == record_format::jsonl;
    const auto add_joint = [this, json](std::string_view key) {
        std::string text = joints_.empty() ? "" : json ? "\"," : ",";
        if (json)
            text.append(joints_.empty() ? "{\"" : "\"").append(key).append("\":\"");
        joint& j = joints_.emplace_back();
        j.size = text.copy(j.bytes.data(), j.bytes.size());
    };
    for (const std::string_view key : fact_keys)
        add_joint(key);
    for (const std::size_t place : columns_)
        add_joint(field_names[place]);
    const std::string_view end = json ? "\"}\n" : "\r\n";
    joint& last = joints_.emplace_back();
    last.size = end.copy(last.bytes.data(), last.bytes.size());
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
    // short, and each joint is copied as a block of its room, the record's
    // end too.
    static_assert(fits_every_field(widest_field_room), "a column holds one field");
    return 256 + joint::room + columns_.size() * (joint::room + widest_field_room * 6);
}

// A joint is made once and copied as a block: the keys and quotes of JSON
// took a call to the library for each value, and a JSON Lines run went
// from 118 to 114 million instructions (callgrind, 100,000 boards), from
// 195 to 187 ms (1M boards). One of CSV is a comma, or the record's CR LF.
template <record_format Format> char* record_writer::put_joint(char* out, const joint& j) noexcept
{
    constexpr std::size_t block = Format == record_format::csv ? 2 : joint::room;
    std::memcpy(out, j.bytes.data(), block);
    return out + j.size;
}

template <record_format Format>
char* record_writer::put_value(char* out, const joint& before, std::string_view value)
{
    return put_text<Format>(put_joint<Format>(out, before), text::strip_spaces(value));
}

// A city code and its dialling prefix need no care: a table holds only
// codes that outdial::is_city_code takes, capital letters, digits and "-".
// The area code and the exchange are columns of the number, and need none
// when it needs none. Five checks of a record's eight went: a CSV run took
// 156 ms of user time, not 187 (1M boards).
template <record_format Format>
char* record_writer::put_facts(char* out, const board_facts& board) const
{
    const joint* const j = joints_.data();
    out = put_as_is(put_joint<Format>(out, j[0]), board.city_code);
    out = put_as_is(put_joint<Format>(out, j[1]), outdial::dialling_prefix(board.city_code));
    char* const columns = out;
    if (within(board.area_code, board.number) && within(board.exchange, board.number)) {
        out = put_as_is(put_joint<Format>(out, j[2]), text::strip_spaces(board.area_code));
        out = put_as_is(put_joint<Format>(out, j[3]), text::strip_spaces(board.exchange));
        if (char* const end =
                copy_plain<Format>(put_joint<Format>(out, j[4]), text::strip_spaces(board.number)))
            return end;
        out = columns; // the number needs care, and its columns may
    }
    out = put_value<Format>(out, j[2], board.area_code);
    out = put_value<Format>(out, j[3], board.exchange);
    return put_value<Format>(out, j[4], board.number);
}

template <record_format Format>
std::size_t record_writer::compose_as(char* out, const board_facts& board,
                                      const entry_fields& fields) const
{
    char* const start = out;
    out = put_facts<Format>(out, board);
    const joint* j = joints_.data() + fact_keys.size();
    for (const std::size_t place : columns_)
        out = put_value<Format>(
            out, *j++, visit_field(fields, place, [](const auto& field) { return field.view(); }));
    out = put_joint<Format>(out, *j);
    return static_cast<std::size_t>(out - start);
}

std::size_t record_writer::compose_to(char* out, const board_facts& board,
                                      const entry_fields& fields) const
{
    return format_ == record_format::csv ? compose_as<record_format::csv>(out, board, fields)
                                         : compose_as<record_format::jsonl>(out, board, fields);
}

} // namespace listing
