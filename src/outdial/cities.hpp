// The outdial cities a caller chooses to dial through (--city): a table
// narrowed to their entries.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outdial/outdial.hpp"

namespace outdial {

// The names of a comma-separated list, in their order; error says what is
// wrong when the list is empty or a name is no city code (is_city_code).
// Five capital letters name every city code of that city ("DCWAS":
// "DCWAS", "DCWAS301-" and "DCWAS703-"); a full city code ("DCWAS301-")
// names that code alone.
struct city_list {
    std::vector<std::string> names;
    std::string error;
};
city_list parse_city_list(std::string_view list);

// The five-letter cities of a table, once each, in alphabetical order.
std::vector<std::string> cities_of(const table& t);

// The table narrowed to the entries whose city code a name names, in the
// order they are tried under each area code. missing is the first name
// that names no entry of t; then there is no value.
struct narrowed_table {
    std::optional<table> value;
    std::string missing;
};
narrowed_table narrow_table(const table& t, std::span<const std::string> names);

} // namespace outdial
