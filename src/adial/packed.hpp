// An Adial record's few fields packed into bytes, to be held and written
// later (--sort): the city code, the board name and the local number, each
// behind its size in one byte.
#pragma once

#include <cstddef>
#include <string_view>

#include "listing/listing.hpp"
#include "outdial/outdial.hpp"
#include "text/sized.hpp"

namespace adial {

// The longest city code: its letters and a dialling prefix.
inline constexpr std::size_t city_code_room =
    outdial::city_letters + outdial::dialling_prefix_length;

// The parts a packed record holds, each behind a byte of its size.
inline constexpr std::size_t packed_parts = 3;
inline constexpr std::size_t most_packed_bytes = packed_parts + city_code_room +
                                                 listing::entry_fields::board_name_room +
                                                 listing::entry_fields::local_number_room;
static_assert(city_code_room <= text::most_sized &&
                  listing::entry_fields::board_name_room <= text::most_sized &&
                  listing::entry_fields::local_number_room <= text::most_sized,
              "a part's size is one byte");

// Packs the record of a board into out, which has room for
// most_packed_bytes; returns the bytes used.
std::size_t pack_record(char* out, std::string_view city_code, const listing::entry_fields& fields);
// Puts a packed record back: returns its city code (into packed) and fills
// the board name and the local number.
std::string_view unpack_record(std::string_view packed, listing::entry_fields& fields);

} // namespace adial
