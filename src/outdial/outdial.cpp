#include "outdial/outdial.hpp"

#include "listing/layout.hpp"
#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "os/path.hpp"
#include "os/text_mode.hpp"
#include "text/columns.hpp"
#include "text/scan.hpp" // MORVEX_SIMD, the choice of twins
#include "text/shown.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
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

constexpr std::int16_t area_code_limit = 1000; // area codes are three digits

} // namespace

bool is_city_code(std::string_view code)
{
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (code.size() != city_letters && code.size() != city_letters + dialling_prefix_length)
        return false;
    const std::string_view city = city_of(code);
    if (!std::all_of(city.begin(), city.end(), letter))
        return false;
    if (code.size() == city_letters)
        return true;
    // A dialling prefix: "1" and an area code, or an area code and "-".
    const std::string_view prefix = dialling_prefix(code);
    return (prefix[0] == '1' && digit(prefix[1]) && digit(prefix[2]) && digit(prefix[3])) ||
           (digit(prefix[0]) && digit(prefix[1]) && digit(prefix[2]) && prefix[3] == '-');
}

namespace {

// A three-digit number in text, or -1.
int three_digits(std::string_view text)
{
    if (text.size() != 3)
        return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            return out;
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
}

} // namespace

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
std::string_view chosen_city(const table& t, unsigned area_code, unsigned exchange) noexcept
{
#if MORVEX_SIMD
    return t.indexed_city(area_code, exchange);
#else
    return t.searched_city(area_code, exchange);
#endif
}

} // namespace

std::string_view table::city(std::int16_t area_code, std::int16_t exchange) const noexcept
{
    if (area_code < 0 || area_code >= area_code_limit || exchange < 0 ||
        static_cast<std::size_t>(exchange) >= number_limit)
        return {};
    return chosen_city(*this, static_cast<unsigned>(area_code), static_cast<unsigned>(exchange));
}

std::string_view table::city_of_line(std::string_view first_line) const noexcept
{
    namespace layout = listing::layout;
    constexpr auto area = static_cast<std::size_t>(layout::area_code.first - 1);
    constexpr auto exchange = static_cast<std::size_t>(layout::exchange.first - 1);
    static_assert(layout::area_code.width == 3 && layout::exchange.width == 3);
    // Nearly every first line starts "(AAA) EEE": six digits in their
    // columns, which no newline can cut short, and no test of their range.
    if (first_line.size() >= exchange + 3) {
        const char* const c = first_line.data();
        const auto digit = [c](std::size_t i) { return static_cast<unsigned>(c[i] - '0'); };
        const unsigned a0 = digit(area), a1 = digit(area + 1), a2 = digit(area + 2);
        const unsigned e0 = digit(exchange), e1 = digit(exchange + 1), e2 = digit(exchange + 2);
        if (std::max({a0, a1, a2, e0, e1, e2}) <= 9)
            return chosen_city(*this, a0 * 100 + a1 * 10 + a2, e0 * 100 + e1 * 10 + e2);
    }
    return city(text::decimal_value_of_three(text::column_window(
                    first_line, layout::area_code.width, layout::area_code.first)),
                text::decimal_value_of_three(text::column_window(first_line, layout::exchange.width,
                                                                 layout::exchange.first)));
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

namespace {

// One entry line of a table file into entry; what is wrong with it, or "".
std::string read_entry(std::string_view line, entry_source& entry)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return "expected AREA CITYCODE: EXCHANGE ...";
    const std::vector<std::string_view> head = words_of(line.substr(0, colon));
    if (head.size() != 2)
        return "expected AREA CITYCODE: EXCHANGE ...";
    const int area_code = three_digits(head[0]);
    if (area_code < 0)
        return "area code '" + std::string(head[0]) + "' is not three digits";
    if (!is_city_code(head[1]))
        return "city code '" + std::string(head[1]) +
               "' is not five capital letters and perhaps a dialling "
               "prefix (1 and three digits, or three digits and -)";
    entry = {static_cast<std::int16_t>(area_code), std::string(head[1]), {}};
    // The exchanges are most of a table: scanned by hand, a word at a time.
    const std::string_view tail = line.substr(colon + 1);
    for (std::size_t from = 0; from < tail.size();) {
        if (is_blank(tail[from])) {
            ++from;
            continue;
        }
        std::size_t to = from;
        while (to < tail.size() && !is_blank(tail[to]))
            ++to;
        const std::string_view word = tail.substr(from, to - from);
        const int exchange = three_digits(word);
        if (exchange < first_exchange || exchange > last_exchange)
            return "exchange '" + std::string(word) + "' is not a number from 200 to 999";
        entry.exchanges.push_back(static_cast<std::int16_t>(exchange));
        from = to;
    }
    if (entry.exchanges.empty())
        return "no exchanges";
    return {};
}

} // namespace

read_result read_table(std::string_view text, std::string_view name)
{
    read_result result;
    const auto fail = [&](std::size_t line, const std::string& what) {
        result.error = std::string(name) + ':' + std::to_string(line) + ": " + what;
        return std::move(result);
    };
    std::vector<entry_source> entries;
    std::array<std::size_t, area_code_limit> per_area{};
    std::size_t number = 0;
    // A byte-order mark, which some editors put first in a UTF-8 file; a
    // Ctrl-Z ends the text, as it ends a listing.
    text = text.substr(0, os::before_end_of_text(text.data(), text.size()));
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size()) {
        ++number;
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // CR LF, and the CR CR LF of a file that went through text mode twice.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos)
            return fail(number, "a NUL byte; not a text file");
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        entry_source entry;
        if (const std::string wrong = read_entry(line, entry); !wrong.empty())
            return fail(number, wrong);
        if (++per_area[static_cast<std::size_t>(entry.area_code)] > most_entries_per_area_code)
            return fail(number, "more than " + std::to_string(most_entries_per_area_code) +
                                    " entries for area code " + std::string(line.substr(start, 3)));
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        result.error = std::string(name) + ": no entries; not a table";
        return result;
    }
    result.value.emplace(entries);
    return result;
}

read_result load_table(const std::string& path)
{
    read_result result;
    const auto fail = [&](const std::string& what) {
        result.error = path + ": " + what;
        return std::move(result);
    };
    const os::unique_fd fd(os::open_file(path, os::open_mode::read));
    if (!fd)
        return fail(std::strerror(errno));
    // Read one byte past the limit to tell a full table from a larger file;
    // a file's size, where it has one, spares clearing the whole buffer.
    os::file_info info;
    std::size_t room = table_file_limit + 1;
    if (os::info_of(fd.get(), info) && info.kind == os::file_kind::regular &&
        static_cast<std::size_t>(info.size) < table_file_limit)
        room = static_cast<std::size_t>(info.size) + 1;
    std::string text;
    text.resize(room);
    std::size_t size = 0;
    int error = 0;
    while (size <= table_file_limit) {
        if (size == text.size())
            text.resize(table_file_limit + 1);
        const long long got = os::read_some(fd.get(), text.data() + size, text.size() - size);
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    if (error != 0)
        return fail(std::strerror(error));
    if (size > table_file_limit)
        return fail("larger than " + std::to_string(table_file_limit) +
                    " bytes; too large to be a table");
    text.resize(size);
    return read_table(text, path);
}

std::string dump_table(const table& t, std::span<const std::string_view> comments)
{
    std::string out;
    for (const std::string_view comment : comments) {
        // A comment is one line whatever it quotes (a file name may hold a
        // line end), shown as every message shows a name.
        out.append("# ").append(text::shown(comment));
        out.append("\n");
    }
    for (const outdial_key& key : t.keys()) {
        const std::string area = std::to_string(key.area_code);
        for (const outdial_entry& entry : key.entries) {
            out.append(3 - std::min<std::size_t>(area.size(), 3), '0').append(area);
            out.append(" ").append(entry.city_code).append(":");
            for (const std::int16_t exchange : entry.exchanges)
                out.append(" ").append(std::to_string(exchange));
            out.append("\n");
        }
    }
    return out;
}

table_file find_table(const std::string& name, std::span<const std::string> folders)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // "." and ".." stand in every folder, and a name with a "/" is a path:
    // such a name is taken as it is and never joined to a folder.
    if (name.find('/') != std::string::npos || name == "." || name == ".." || folders.empty() ||
        fs::symlink_status(os::path_of(name), ec).type() != fs::file_type::not_found)
        return {name, {}};
    const std::string tried[] = {name, name + ".table", "outdial-" + name + ".table"};
    std::string places;
    for (const std::string& folder : folders) {
        for (const std::string& file : tried) {
            const fs::path path = os::path_of(folder) / os::path_of(file);
            const fs::file_status st = fs::status(path, ec);
            if (fs::exists(st) && !fs::is_directory(st))
                return {os::name_of(path), {}};
        }
        places.append(places.empty() ? "" : ", ").append(folder);
    }
    return {{},
            name + ": no such table: not in the current folder, nor as " + tried[0] + ", " +
                tried[1] + " or " + tried[2] + " in " + places};
}

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_digit);
}

// Takes one of the separators people put between the parts of a number.
bool take_separator(std::string_view& text)
{
    if (text.empty() || (text[0] != ' ' && text[0] != '-' && text[0] != '.'))
        return false;
    text.remove_prefix(1);
    return true;
}

// Takes three digits as a number.
bool take_three(std::string_view& text, std::int16_t& value)
{
    const int digits = three_digits(text.substr(0, 3));
    if (digits < 0)
        return false;
    value = static_cast<std::int16_t>(digits);
    text.remove_prefix(3);
    return true;
}

} // namespace

std::optional<std::pair<std::int16_t, std::int16_t>> phone_number(std::string_view text)
{
    // No area code begins with 1, so a 1 before a separator, a "(" or ten
    // digits is the country code, and so is "+1".
    const bool plus = text.starts_with('+');
    if (plus)
        text.remove_prefix(1);
    if (plus ||
        (text.size() > 1 && text[0] == '1' &&
         (text[1] == '(' || text[1] == ' ' || text[1] == '-' || text[1] == '.')) ||
        (text.size() == 11 && text[0] == '1' && all_digits(text))) {
        if (!text.starts_with('1'))
            return std::nullopt;
        text.remove_prefix(1);
        if (!take_separator(text) && !text.starts_with('(') &&
            !(text.size() == 10 && all_digits(text)))
            return std::nullopt;
    }
    std::int16_t area = 0;
    std::int16_t exchange = 0;
    if (text.starts_with('(')) {
        text.remove_prefix(1);
        if (!take_three(text, area) || !text.starts_with(')'))
            return std::nullopt;
        text.remove_prefix(1);
        take_separator(text); // "(212) 200-1234" or "(212)200-1234"
    } else {
        if (!take_three(text, area))
            return std::nullopt;
        if (text.size() == 7 && all_digits(text)) // ten digits in a row
            return std::pair{area, static_cast<std::int16_t>(three_digits(text.substr(0, 3)))};
        if (!take_separator(text))
            return std::nullopt;
    }
    if (!take_three(text, exchange))
        return std::nullopt;
    // The line number may be left out, never cut short.
    if (!text.empty() && (!take_separator(text) || text.size() != 4 || !all_digits(text)))
        return std::nullopt;
    return std::pair{area, exchange};
}

} // namespace outdial
