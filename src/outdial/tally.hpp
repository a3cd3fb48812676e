// The tally of reachable boards by outdial city that the progress screen
// draws and --summary prints: its cities, in its order, and the city a city
// code counts for.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "outdial/outdial.hpp"

namespace outdial {

// The 43 outdial cities, alphabetical.
inline constexpr std::array<std::string_view, 43> tally_cities{
    "AZPHO", "CACOL", "CAGLE", "CALAN", "CAOAK", "CAPAL", "CASAC", "CASAN", "CASDI",
    "CASFA", "CASJO", "CODEN", "CTHAR", "DCWAS", "FLMIA", "FLORL", "FLTAM", "GAATL",
    "ILCHI", "ININD", "MABOS", "MIAAR", "MIDET", "MNMIN", "MOKCI", "MOSLO", "NCRTP",
    "NJNBR", "NJNEW", "NYHEM", "NYNYO", "OHCLE", "OHCOL", "ORPOR", "PAPHI", "PAPIT",
    "TNMEM", "TXAUS", "TXDAL", "TXHOU", "UTSLC", "WASEA", "WIMIL",
};

namespace tally_detail {

// Five capital letters packed five bits each: keys sort as the names do.
// Anything else names no city.
constexpr std::optional<std::uint32_t> city_key(std::string_view city)
{
    if (city.size() != city_letters)
        return std::nullopt;
    // No early way out: this runs for every reachable board.
    std::uint32_t key = 0;
    unsigned outside = 0;
    for (const char c : city) {
        const auto letter = static_cast<std::uint32_t>(c - 'A');
        outside |= letter > 25 ? 1u : 0u;
        key = key << 5 | (letter & 31u);
    }
    if (outside != 0)
        return std::nullopt;
    return key;
}

inline constexpr std::array<std::uint32_t, tally_cities.size()> city_keys = [] {
    std::array<std::uint32_t, tally_cities.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = *city_key(tally_cities[i]);
    return keys;
}();
static_assert(std::is_sorted(city_keys.begin(), city_keys.end()), "cities must be alphabetical");

// The tally of a city by its key, found in one or two probes: tallying runs
// for every reachable board.
struct slot {
    std::uint32_t key_plus_one = 0; // 0: empty
    std::uint32_t tally = 0;        // index in tally_cities
};
inline constexpr std::size_t slot_count = 256;
static_assert(city_keys.size() * 4 <= slot_count);

constexpr std::size_t slot_of(std::uint32_t key)
{
    return (key * 2654435761u) >> 24; // the top 8 bits of a multiplicative hash
}

inline constexpr std::array<slot, slot_count> slots = [] {
    std::array<slot, slot_count> all{};
    for (std::size_t i = 0; i < city_keys.size(); ++i) {
        std::size_t at = slot_of(city_keys[i]);
        while (all[at].key_plus_one != 0)
            at = (at + 1) % slot_count;
        all[at] = {city_keys[i] + 1, static_cast<std::uint32_t>(i)};
    }
    return all;
}();

} // namespace tally_detail

// The place in tally_cities of the city a city code names, or -1 when the
// tally has no row for it.
inline int tally_index(std::string_view city_code) noexcept
{
    const std::optional<std::uint32_t> found = tally_detail::city_key(city_of(city_code));
    if (!found)
        return -1;
    const std::uint32_t key = *found;
    for (std::size_t at = tally_detail::slot_of(key);; at = (at + 1) % tally_detail::slot_count) {
        const tally_detail::slot& slot = tally_detail::slots[at];
        if (slot.key_plus_one == key + 1)
            return static_cast<int>(slot.tally);
        if (slot.key_plus_one == 0)
            return -1;
    }
}

} // namespace outdial
