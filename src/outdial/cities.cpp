/*
 * Turns a --city list into names, and a table into a smaller one holding the entries those names
 * choose. Parsing checks just the form of a name; whether a table has such a city shows only in
 * narrow_table, which reports it through missing.
 */
#include "outdial/cities.hpp"

#include <algorithm>

namespace outdial {

namespace {

bool names_entry(std::string_view name, std::string_view city_code)
{
    // "DCWAS" matches "DCWAS301-" by its city part, but "DCWAS301-" does not match a plain
    // "DCWAS".
    return name.size() == city_letters ? city_of(city_code) == name : city_code == name;
}

} // namespace

city_list parse_city_list(std::string_view list)
{
    city_list result;
    if (list.empty()) {
        result.error = "Error: --city needs a list of outdial cities (as CALAN,DCWAS301-)";
        return result;
    }
    while (true) {
        // With no comma left, find gives npos, which min cuts to the list's length, so the last
        // name runs to the end.
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string_view name = list.substr(0, comma);
        // An empty name, as after the comma in "CALAN,", is refused here too.
        if (!is_city_code(name)) {
            result.names.clear();
            result.error = "Error: --city: '" + std::string(name) +
                           "' is no outdial city: " + std::string(city_name_form);
            return result;
        }
        if (std::find(result.names.begin(), result.names.end(), name) == result.names.end())
            result.names.emplace_back(name);
        if (comma == list.size())
            return result;
        list.remove_prefix(comma + 1);
    }
}

std::vector<std::string> cities_of(const table& t)
{
    std::vector<std::string> cities;
    for (const outdial_key& key : t.keys())
        for (const outdial_entry& entry : key.entries)
            cities.emplace_back(city_of(entry.city_code));
    std::sort(cities.begin(), cities.end());
    // unique drops only neighbouring duplicates, so the sort must come first.
    cities.erase(std::unique(cities.begin(), cities.end()), cities.end());
    return cities;
}

narrowed_table narrow_table(const table& t, std::span<const std::string> names)
{
    narrowed_table result;
    // Every name must match before any entry is copied. With no names at all, the result is a
    // table without keys.
    for (const std::string& name : names) {
        bool found = false;
        for (const outdial_key& key : t.keys())
            for (const outdial_entry& entry : key.entries)
                found = found || names_entry(name, entry.city_code);
        if (!found) {
            result.missing = name;
            return result;
        }
    }
    // The keys come ascending and their entries in the order tried, so the
    // narrowed table keeps that order.
    std::vector<entry_source> kept;
    for (const outdial_key& key : t.keys())
        for (const outdial_entry& entry : key.entries)
            if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                    return names_entry(name, entry.city_code);
                }))
                kept.push_back({key.area_code,
                                std::string(entry.city_code),
                                {entry.exchanges.begin(), entry.exchanges.end()}});
    // The new table copies codes and exchanges into its own storage, so it outlives both kept and
    // t.
    result.value.emplace(kept);
    return result;
}

} // namespace outdial
