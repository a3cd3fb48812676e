// The outdial exchange table and its lookup: which outdial city, if any,
// reaches a board by its area code and exchange.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace outdial {

// The city code of the first entry under area_code whose exchange list holds
// exchange, or the empty view when no city reaches the board. O(1), allocates
// nothing; the view points into the constant table.
std::string_view outdial_city(std::int16_t area_code, std::int16_t exchange) noexcept;

// The city code for a listing entry's first line: the area code is the
// decimal value of columns 2-4, the exchange that of columns 7-9.
std::string_view outdial_city_of_line(std::string_view first_line) noexcept;

// Writes the city code into city_buffer on a match and leaves it exactly as
// it was otherwise; callers empty it first. Allocates nothing (a city code
// fits in the string's own storage).
void lookup_outdial_city(std::int16_t area_code, std::int16_t exchange,
                         std::string& city_buffer) noexcept;

// The table itself, as stored, for whoever needs to inspect it rather than
// ask it (tests, benchmarks). The lookup above does not walk it.

struct outdial_entry {
    // Five letters of city, then perhaps a four-character dialling prefix;
    // a NUL follows the last character.
    std::string_view city_code;
    // The exchange list; the 0 end marker follows its last exchange.
    std::span<const std::int16_t> exchanges;
};

struct outdial_key {
    std::int16_t area_code;
    // In the order they are tried.
    std::span<const outdial_entry> entries;
};

// The keys in ascending order.
std::span<const outdial_key> outdial_table() noexcept;

// Every exchange list with its end marker, back to back, as stored.
std::span<const std::int16_t> exchange_words() noexcept;

} // namespace outdial
