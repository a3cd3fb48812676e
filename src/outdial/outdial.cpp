#include "outdial/outdial.hpp"

#include "text/columns.hpp"
#include "text/scan.hpp" // MORVEX_SIMD, the choice of twins

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>

namespace outdial {

namespace {

// outdial_table.inc is read twice: once for the exchange lists, stored back
// to back, and once for the key, city code and length of every entry.
#define OUTDIAL_ENTRY(area_code, city_code, ...) __VA_ARGS__,
constexpr std::int16_t built_in_words[] = {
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
constexpr entry_head built_in_heads[] = {
#include "outdial_table.inc"
};
#undef OUTDIAL_ENTRY

} // namespace

bool is_city_code(std::string_view code)
{
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (code.size() != city_letters && code.size() != city_letters + dialling_prefix_length)
        return false;
    const std::string_view city = city_of(code);
    if (!std::all_of(city.begin(), city.end(), letter))
        return false;
    if (code.size() == city_letters)
        return true;
    // A dialling prefix: "1" and an area code, or an area code and "-".
    const std::string_view prefix = dialling_prefix(code);
    return (prefix[0] == '1' && text::three_digits(prefix.substr(1)) >= 0) ||
           (text::three_digits(prefix.substr(0, 3)) >= 0 && prefix[3] == '-');
}

namespace {

// The entries, checked, with those of one area code together in the order
// given.
std::vector<const entry_source*> checked_order(std::span<const entry_source> entries)
{
    std::vector<const entry_source*> order;
    std::array<std::size_t, area_code_limit> per_area{};
    for (const entry_source& e : entries) {
        const bool well_formed =
            e.area_code >= 0 && e.area_code < area_code_limit && is_city_code(e.city_code) &&
            !e.exchanges.empty() &&
            std::all_of(e.exchanges.begin(), e.exchanges.end(),
                        [](std::int16_t x) { return x >= first_exchange && x <= last_exchange; }) &&
            ++per_area[static_cast<std::size_t>(e.area_code)] <= most_entries_per_area_code;
        if (!well_formed)
            throw std::invalid_argument("outdial table: a malformed entry for area code " +
                                        std::to_string(e.area_code));
        order.push_back(&e);
    }
    // Stable by the order given (pointers into one span compare in order).
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) {
        return a->area_code != b->area_code ? a->area_code < b->area_code : a < b;
    });
    return order;
}

} // namespace

table::table(std::span<const entry_source> entries)
{
    const std::vector<const entry_source*> order = checked_order(entries);
    store(order);
    index(order);
    for (std::size_t k = 0; k < first_entry_of_key_.size(); ++k) {
        const std::size_t from = first_entry_of_key_[k];
        const std::size_t to =
            k + 1 < first_entry_of_key_.size() ? first_entry_of_key_[k + 1] : entries_.size();
        keys_.push_back({order[from]->area_code,
                         std::span<const outdial_entry>(entries_.data() + from, to - from)});
    }
}

void table::store(std::span<const entry_source* const> order)
{
    std::size_t exchange_count = 0;
    std::size_t text_size = 0;
    for (const entry_source* e : order) {
        exchange_count += e->exchanges.size();
        text_size += e->city_code.size() + 1;
    }
    // Reserved whole first, so the views below stay put.
    exchanges_.reserve(exchange_count);
    city_text_.reserve(text_size);
    entries_.reserve(order.size());
    for (const entry_source* e : order) {
        const char* const code = city_text_.data() + city_text_.size();
        city_text_.insert(city_text_.end(), e->city_code.begin(), e->city_code.end());
        city_text_.push_back('\0');
        const std::int16_t* const list = exchanges_.data() + exchanges_.size();
        exchanges_.insert(exchanges_.end(), e->exchanges.begin(), e->exchanges.end());
        entries_.push_back({std::string_view(code, e->city_code.size()),
                            std::span<const std::int16_t>(list, e->exchanges.size())});
    }
}

// For each key and exchange the first of its entries that holds it: the
// answer of a search of the lists in entry order, worked out once. Row 0
// stands for every area code that is no key, so a lookup needs no test:
// the tests of a key and of an entry, which a listing's unreachable boards
// take either way, made the lookup 10.7% of an "abc" run on a million
// boards (perf), 9.3% without them. The 1992 table's index takes 25 KiB.
void table::index(std::span<const entry_source* const> order)
{
    static_assert(most_entries_per_area_code < numbers_per_row, "a number fits a nibble and a row");
    row_of_area_.assign(number_limit, 0);
    entry_of_exchange_.assign(number_limit / 2, 0);
    city_of_number_.assign(numbers_per_row, {});
    std::size_t first = 0;
    for (std::size_t e = 0; e < order.size(); ++e) {
        if (e == 0 || order[e]->area_code != order[e - 1]->area_code) {
            first = e;
            first_entry_of_key_.push_back(static_cast<std::uint32_t>(e));
            row_of_area_[static_cast<std::size_t>(order[e]->area_code)] =
                static_cast<std::uint16_t>(first_entry_of_key_.size());
            entry_of_exchange_.resize(entry_of_exchange_.size() + number_limit / 2);
            city_of_number_.resize(city_of_number_.size() + numbers_per_row);
        }
        std::uint8_t* const of_key =
            entry_of_exchange_.data() + entry_of_exchange_.size() - number_limit / 2;
        const auto number = static_cast<unsigned>(e - first + 1);
        city_of_number_[city_of_number_.size() - numbers_per_row + number] = entries_[e].city_code;
        for (const std::int16_t exchange : order[e]->exchanges) {
            const auto x = static_cast<std::size_t>(exchange);
            std::uint8_t& pair = of_key[x / 2];
            const unsigned shift = x % 2 == 0 ? 0 : 4;
            if (((static_cast<unsigned>(pair) >> shift) & 0xFu) == 0)
                pair = static_cast<std::uint8_t>(pair | (number << shift));
        }
    }
}

std::string_view table::searched_city(unsigned area_code, unsigned exchange) const noexcept
{
    for (const outdial_key& key : keys_)
        if (static_cast<unsigned>(key.area_code) == area_code)
            for (const outdial_entry& entry : key.entries)
                for (const std::int16_t held : entry.exchanges)
                    if (static_cast<unsigned>(held) == exchange)
                        return entry.city_code;
    return {};
}

namespace {

// The twin the build uses.
} // namespace

std::string_view table::city(std::int16_t area_code, std::int16_t exchange) const noexcept
{
    if (area_code < 0 || area_code >= area_code_limit || exchange < 0 ||
        static_cast<std::size_t>(exchange) >= number_limit)
        return {};
    return city_of_digits(static_cast<unsigned>(area_code), static_cast<unsigned>(exchange));
}

const table& built_in_table()
{
    static const table built_in = [] {
        std::vector<entry_source> entries;
        const std::int16_t* list = built_in_words;
        for (const entry_head& head : built_in_heads) {
            entries.push_back({head.area_code, std::string(head.city_code),
                               std::vector<std::int16_t>(list, list + head.length)});
            list += head.length;
        }
        return table(entries);
    }();
    return built_in;
}

} // namespace outdial
