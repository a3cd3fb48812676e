// The outdial exchange table and its lookup: which outdial city, if any,
// reaches a board by its area code and exchange. The built-in table comes
// from the January 1992 list (see TABLE.md); a user's table in the same
// shape can be read from a file, and any table written back as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/scan.hpp" // MORVEX_SIMD, the choice of twins

namespace outdial {

// A city code: city_letters capital letters that name the city, then
// perhaps a dialling prefix of dialling_prefix_length characters: "1" and
// three digits, or three digits and "-". is_city_code checks it; the
// messages word it as below.
inline constexpr std::size_t city_letters = 5;
inline constexpr std::size_t dialling_prefix_length = 4;
bool is_city_code(std::string_view code);

// The form in a table file's error, and in a --city refusal, which shows a
// name of each kind.
inline constexpr std::string_view city_code_form =
    "five capital letters and perhaps a dialling prefix (1 and three digits, or three digits "
    "and -)";
inline constexpr std::string_view city_name_form =
    "five capital letters (CALAN), or a city code with its dialling prefix (DCWAS301-, "
    "ILCHI1708)";

// The city a city code names: its first city_letters characters.
constexpr std::string_view city_of(std::string_view city_code) noexcept
{
    return city_code.substr(0, city_letters);
}
// Its dialling prefix, or the empty text.
constexpr std::string_view dialling_prefix(std::string_view city_code) noexcept
{
    return city_code.size() > city_letters ? city_code.substr(city_letters) : std::string_view{};
}

struct outdial_entry {
    // A city code; a NUL follows the last character.
    std::string_view city_code;
    // The exchange list as given.
    std::span<const std::int16_t> exchanges;
};

struct outdial_key {
    std::int16_t area_code;
    // In the order they are tried.
    std::span<const outdial_entry> entries;
};

// One entry as a table is made from it: entries of one area code are tried
// in the order they are given.
struct entry_source {
    std::int16_t area_code;
    std::string city_code;
    std::vector<std::int16_t> exchanges;
};

// Limits of a table, checked where one is read.
inline constexpr std::size_t area_code_digits = 3;
inline constexpr std::int16_t area_code_limit = 1000; // of area_code_digits
inline constexpr std::int16_t first_exchange = 200;
inline constexpr std::int16_t last_exchange = 999;
inline constexpr std::size_t most_entries_per_area_code = 15;

class table {
public:
    // The entries must be well formed (area codes below area_code_limit,
    // exchanges first_exchange..last_exchange, city codes is_city_code takes,
    // at most most_entries_per_area_code under one area code); read_table
    // checks that for a file. Builds the
    // index once, so that a lookup is O(1).
    explicit table(std::span<const entry_source> entries);
    table(table&&) noexcept = default;
    table& operator=(table&&) noexcept = default;
    // The views it hands out point into its own storage.
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // The city code of the first entry under area_code whose list holds
    // exchange, or the empty view when no city reaches the board. Allocates
    // nothing; the view lives as long as the table.
    std::string_view city(std::int16_t area_code, std::int16_t exchange) const noexcept;

    // city() for an area code and an exchange of three digits each
    // (0..999), with no test of their range: the twin below that the build
    // chose.
    std::string_view city_of_digits(unsigned area_code, unsigned exchange) const noexcept
    {
#if MORVEX_SIMD
        return indexed_city(area_code, exchange);
#else
        return searched_city(area_code, exchange);
#endif
    }

    // The twins city() chooses between, for an area code and an exchange of
    // three digits each (0..999): the index, read with no branch at all,
    // and the plain search of the lists in entry order, which the build
    // uses when MORVEX_SIMD is off. They give the same answers.
    std::string_view indexed_city(unsigned area_code, unsigned exchange) const noexcept
    {
        const std::size_t row = row_of_area_[area_code];
        const unsigned pair = entry_of_exchange_[row * (number_limit / 2) + exchange / 2];
        const unsigned number = (pair >> (exchange % 2 * 4)) & 0xFu;
        return city_of_number_[row * numbers_per_row + number];
    }
    std::string_view searched_city(unsigned area_code, unsigned exchange) const noexcept;

    // One more than the largest value of three digits.
    static constexpr std::size_t number_limit = 1000;

    // The keys in ascending order.
    std::span<const outdial_key> keys() const noexcept
    {
        return keys_;
    }

private:
    // Fills the storage and the index from the checked entries in order.
    void store(std::span<const entry_source* const> order);
    void index(std::span<const entry_source* const> order);

    static constexpr std::size_t numbers_per_row = 16; // 0 and the entries of a key

    std::vector<std::int16_t> exchanges_; // every exchange list, back to back
    std::vector<char> city_text_;         // every city code and its NUL
    std::vector<outdial_entry> entries_;
    std::vector<outdial_key> keys_;
    std::vector<std::uint32_t> first_entry_of_key_;
    // For each area code its row: its key plus one, or 0, a row that no
    // exchange reaches. For each row and exchange the first of the key's
    // entries that holds it, numbered from 1 in a nibble (0: none), two
    // exchanges a byte; for each row and number its city code (0: empty).
    std::vector<std::uint16_t> row_of_area_;
    std::vector<std::uint8_t> entry_of_exchange_;
    std::vector<std::string_view> city_of_number_;
};

// The table built into the program; made on first use, constant after.
const table& built_in_table();

// Tables as text (table_file.cpp).

// A table read from text in the table format:
//     # comment
//     AREA CITYCODE: EXCHANGE EXCHANGE ...
// error is "NAME:LINE: what is wrong" (or "NAME: what is wrong") when the
// text is not a table; name is what the message calls the text.
struct read_result {
    std::optional<table> value;
    std::string error;
};
read_result read_table(std::string_view text, std::string_view name);

// The same for a file, refusing one larger than table_file_limit bytes.
inline constexpr std::size_t table_file_limit = 1 << 20;
read_result load_table(const std::string& path);

// The file that --table NAME means: NAME itself when it holds a "/" or is
// the name of a file in the current folder; else the first file of NAME,
// NAME.table and outdial-NAME.table in each of folders in turn. A name
// that is found nowhere gives error, which names every place looked in.
struct table_file {
    std::string path;
    std::string error;
};
table_file find_table(const std::string& name, std::span<const std::string> folders);

// The table in the table format: the comment lines (shown as text::escaped
// shows a name: a line end as \x0A), then one line an entry,
// keys ascending and the entries of a key in the order they are tried. The
// text read back with read_table gives the same entries.
std::string dump_table(const table& t, std::span<const std::string_view> comments);

// Phone numbers, as --which takes them (numbers.cpp).

// The area code and exchange of a phone number as people write it, or
// nothing when the text is none of the forms of phone_number_forms.
std::optional<std::pair<std::int16_t, std::int16_t>> phone_number(std::string_view text);
inline constexpr std::string_view phone_number_forms =
    "A number is written 212-200-1234, (212) 200-1234, (212)200-1234, 212 200 1234,\n"
    "212.200.1234, 2122001234 or 212-200, with or without 1 or +1 in front\n"
    "(1-212-200-1234, +1 212 200 1234, 12122001234).\n";

} // namespace outdial
