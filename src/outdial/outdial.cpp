#include "outdial/outdial.hpp"

#include "text/columns.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>

namespace outdial {

namespace {

// outdial_table.inc is read twice: once for the exchange lists, stored back
// to back with a 0 after each, and once for the key, city code and length of
// every entry.
#define OUTDIAL_ENTRY(area_code, city_code, ...) __VA_ARGS__, 0,
constexpr std::int16_t words[] = {
#include "outdial_table.inc"
};
#undef OUTDIAL_ENTRY

struct entry_head {
    std::int16_t area_code;
    std::string_view city_code;
    std::size_t length;
};

#define OUTDIAL_ENTRY(area_code, city_code, ...)                                                   \
    {area_code, city_code, std::initializer_list<std::int16_t>{__VA_ARGS__}.size()},
constexpr entry_head heads[] = {
#include "outdial_table.inc"
};
#undef OUTDIAL_ENTRY

constexpr std::size_t entry_count = std::size(heads);
constexpr std::int16_t area_code_limit = 1000; // area codes are three digits
constexpr std::int16_t first_exchange = 200;
constexpr std::int16_t last_exchange = 999;
constexpr std::size_t exchange_range = last_exchange - first_exchange + 1;

// The lookup relies on these; a bad edit of the data file stops the build.
constexpr bool lists_well_formed()
{
    std::size_t at = 0;
    for (const entry_head& head : heads) {
        if (head.length == 0)
            return false;
        for (std::size_t i = 0; i < head.length; ++i)
            if (words[at + i] < first_exchange || words[at + i] > last_exchange)
                return false;
        at += head.length + 1;
        if (words[at - 1] != 0)
            return false;
    }
    return at == std::size(words);
}
static_assert(lists_well_formed(), "outdial_table.inc: every exchange must be 200 to 999");

constexpr bool keys_well_formed()
{
    for (std::size_t e = 0; e < entry_count; ++e) {
        const std::int16_t area_code = heads[e].area_code;
        if (area_code < 0 || area_code >= area_code_limit)
            return false;
        // Ascending keys keep the entries of one key together.
        if (e > 0 && area_code < heads[e - 1].area_code)
            return false;
    }
    return true;
}
static_assert(keys_well_formed(), "outdial_table.inc: area codes 0 to 999, in ascending order");

constexpr bool city_codes_well_formed()
{
    for (const entry_head& head : heads) {
        const std::string_view code = head.city_code;
        if (code.size() != 5 && code.size() != 9)
            return false;
        for (std::size_t i = 0; i < 5; ++i)
            if (code[i] < 'A' || code[i] > 'Z')
                return false;
    }
    return true;
}
static_assert(city_codes_well_formed(),
              "outdial_table.inc: a city code is five capital letters and perhaps four more");

constexpr std::size_t key_count = [] {
    std::size_t count = 0;
    for (std::size_t e = 0; e < entry_count; ++e)
        if (e == 0 || heads[e].area_code != heads[e - 1].area_code)
            ++count;
    return count;
}();

// Index and entry numbers below are stored plus one in a byte, 0 meaning none.
static_assert(entry_count < 255 && key_count < 255);

constexpr std::array<outdial_entry, entry_count> entries = [] {
    std::array<outdial_entry, entry_count> out{};
    std::size_t at = 0;
    for (std::size_t e = 0; e < entry_count; ++e) {
        out[e] = {heads[e].city_code, std::span<const std::int16_t>(words + at, heads[e].length)};
        at += heads[e].length + 1;
    }
    return out;
}();

constexpr std::array<outdial_key, key_count> keys = [] {
    std::array<outdial_key, key_count> out{};
    std::size_t k = 0;
    std::size_t first = 0;
    for (std::size_t e = 1; e <= entry_count; ++e) {
        if (e == entry_count || heads[e].area_code != heads[first].area_code) {
            out[k++] = {heads[first].area_code,
                        std::span<const outdial_entry>(entries.data() + first, e - first)};
            first = e;
        }
    }
    return out;
}();

// For each area code its key, and for each key and exchange the first of
// its entries that holds the exchange: the answer of a search of the lists
// in entry order, worked out once at compile time. The entries of a key are
// numbered from 1 in a nibble, so the whole index stays small enough to
// stay in the processor's nearest cache.
constexpr std::size_t most_entries_of_a_key = [] {
    std::size_t most = 0;
    for (const outdial_key& key : keys)
        most = std::max(most, key.entries.size());
    return most;
}();
static_assert(most_entries_of_a_key <= 15, "an area code with more than 15 cities");

struct lookup_index {
    std::array<std::uint8_t, area_code_limit> key_of_area; // plus one; 0: none
    std::array<std::uint8_t, key_count> first_entry_of_key;
    // Two exchanges a byte, the lower in the low nibble.
    std::array<std::array<std::uint8_t, exchange_range / 2>, key_count> entry_of_exchange;
};
static_assert(exchange_range % 2 == 0);

constexpr lookup_index first_match = [] {
    lookup_index out{};
    std::size_t at = 0;
    std::size_t key = 0;
    for (std::size_t e = 0; e < entry_count; ++e) {
        if (e == 0 || heads[e].area_code != heads[e - 1].area_code) {
            out.key_of_area[static_cast<std::size_t>(heads[e].area_code)] =
                static_cast<std::uint8_t>(++key);
            out.first_entry_of_key[key - 1] = static_cast<std::uint8_t>(e);
        }
        const auto number = static_cast<unsigned>(e - out.first_entry_of_key[key - 1] + 1);
        for (std::size_t i = 0; i < heads[e].length; ++i) {
            const auto x = static_cast<std::size_t>(words[at + i] - first_exchange);
            std::uint8_t& pair = out.entry_of_exchange[key - 1][x / 2];
            const unsigned shift = x % 2 == 0 ? 0 : 4;
            if (((pair >> shift) & 0xFu) == 0)
                pair = static_cast<std::uint8_t>(pair | (number << shift));
        }
        at += heads[e].length + 1;
    }
    return out;
}();

} // namespace

std::string_view outdial_city(std::int16_t area_code, std::int16_t exchange) noexcept
{
    if (area_code < 0 || area_code >= area_code_limit || exchange < first_exchange ||
        exchange > last_exchange)
        return {};
    const std::uint8_t key = first_match.key_of_area[static_cast<std::size_t>(area_code)];
    if (key == 0)
        return {};
    const auto x = static_cast<std::size_t>(exchange - first_exchange);
    const unsigned number = (first_match.entry_of_exchange[key - 1u][x / 2] >> (x % 2 * 4)) & 0xFu;
    if (number == 0)
        return {};
    return entries[first_match.first_entry_of_key[key - 1u] + number - 1u].city_code;
}

std::string_view outdial_city_of_line(std::string_view first_line) noexcept
{
    // Nearly every first line starts "(AAA) EEE": six digits in their
    // columns, which no newline can cut short.
    if (first_line.size() >= 9) {
        const char* const c = first_line.data();
        const auto digit = [c](std::size_t i) { return static_cast<unsigned>(c[i] - '0'); };
        const unsigned a0 = digit(1), a1 = digit(2), a2 = digit(3);
        const unsigned e0 = digit(6), e1 = digit(7), e2 = digit(8);
        if (std::max({a0, a1, a2, e0, e1, e2}) <= 9)
            return outdial_city(static_cast<std::int16_t>(a0 * 100 + a1 * 10 + a2),
                                static_cast<std::int16_t>(e0 * 100 + e1 * 10 + e2));
    }
    return outdial_city(text::decimal_value_of_three(text::column_window(first_line, 3, 2)),
                        text::decimal_value_of_three(text::column_window(first_line, 3, 7)));
}

void lookup_outdial_city(std::int16_t area_code, std::int16_t exchange,
                         std::string& city_buffer) noexcept
{
    // Nine characters at most: within the short-string storage of every
    // std::string, so assign cannot allocate (and so cannot throw).
    const std::string_view city_code = outdial_city(area_code, exchange);
    if (!city_code.empty())
        city_buffer.assign(city_code);
}

std::span<const outdial_key> outdial_table() noexcept
{
    return keys;
}

std::span<const std::int16_t> exchange_words() noexcept
{
    return words;
}

} // namespace outdial
