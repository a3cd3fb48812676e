// Board records for other programs: CSV (RFC 4180) or JSON Lines, one record
// a board, its text converted from code page 437 to UTF-8.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing.hpp"

namespace listing {

enum class record_format { csv, jsonl };

// What a record tells of a board besides its fields, as its first line has it.
struct board_facts {
    // A city code of the table, its dialling prefix included; empty: no
    // city reaches the board.
    std::string_view city_code;
    // Columns 2-4 and 7-9 as they stand: as views into number, they need
    // no check of their own when it needs none.
    std::string_view area_code;
    std::string_view exchange;
    std::string_view number; // the phone text, columns 1-14
};

class record_writer {
public:
    // The letters a-f (either case) of order_string add their fields, in
    // their order, after the board's facts; any other letter, and a letter
    // again, adds nothing.
    record_writer(record_format format, std::string_view order_string);

    // The CSV header row with its line end; empty for JSON Lines.
    std::string header() const;
    // The fields the records show, as a set for parse_entry_fields.
    unsigned fields_shown() const noexcept { return fields_shown_; }
    // The most bytes one record can take.
    std::size_t most_bytes() const noexcept;
    // Writes one board's record with its line end (CR LF for CSV, LF for
    // JSON Lines) into out, which has most_bytes() bytes, and returns its size.
    std::size_t compose_to(char* out, const board_facts& board, const entry_fields& fields) const;

    // What comes before a value, or after the last: the quote that closes
    // a JSON value, the comma, a JSON key and the quote that opens the
    // next; or the record's end. Made once, and copied as a whole block.
    struct joint {
        static constexpr std::size_t room = 32;
        std::array<char, room> bytes{};
        std::size_t size = 0;
    };

private:
    template <record_format Format> static char* put_joint(char* out, const joint& j) noexcept;
    template <record_format Format>
    static char* put_value(char* out, const joint& before, std::string_view value);
    template <record_format Format> char* put_facts(char* out, const board_facts& board) const;
    template <record_format Format>
    std::size_t compose_as(char* out, const board_facts& board, const entry_fields& fields) const;

    record_format format_;
    std::vector<std::size_t> columns_; // places in lettered_fields
    std::vector<joint> joints_;        // the facts', the columns', the end
    unsigned fields_shown_ = 0;
};

namespace detail {
// Whether no byte of text needs care in Format (quoting, escaping or
// UTF-8), so that the text is copied whole: a byte at a time, and its fast
// twin, a word at a time, which copy_plain_by_blocks uses without SSE2.
template <record_format Format> bool plain_by_bytes(std::string_view text) noexcept;
template <record_format Format> bool plain_by_words(std::string_view text) noexcept;
// Copies text to out when no byte of it needs care in Format and returns
// its end there, else nullptr (what out holds then means nothing): the
// check, then one copy; and its fast twin, which stores what it checked as
// it goes, in words of eight bytes or blocks of sixteen with SSE2. Neither
// touches a byte past the text or past its copy.
template <record_format Format>
char* copy_plain_by_bytes(char* out, std::string_view text) noexcept;
template <record_format Format>
char* copy_plain_by_blocks(char* out, std::string_view text) noexcept;
} // namespace detail

} // namespace listing
