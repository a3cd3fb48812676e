// The listing entry by entry: the one walk over a listing that every pass
// makes, so that the Adial count books exactly the boards the writing pass
// writes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "listing/layout.hpp"
#include "listing/listing.hpp"
#include "os/line_reader.hpp"
#include "outdial/outdial.hpp"

namespace listing {

// The city code for an entry's first line: the area code is the decimal
// value of its columns (layout::area_code), the exchange that of its own.
std::string_view city_of_line(const outdial::table& table, std::string_view first_line) noexcept;

// How every reader of a listing cuts and reads its lines.
inline constexpr os::line_form listing_lines{layout::read_size, layout::tab_width, true,
                                             layout::line_end_expected_within};

class entry_reader {
public:
    explicit entry_reader(os::line_reader& in) noexcept : in_(in) {}

    // Moves to the next entry's first line, a line that begins with "(";
    // the listing::layout::header_lines header lines are skipped first. Every
    // other line is passed over, the second line of an entry not taken
    // among them. False at the end of the listing. Polls the stop flag.
    bool next_entry();

    // The most recent read: the entry's first line, or its second once
    // taken. A piece of the reader's, valid until the next read.
    std::string_view line() const noexcept { return line_; }

    // Takes the entry's second line, so that the walk goes on behind it:
    // the one read of a second line. At the end of the listing it is the
    // first line again. Valid until the next entry.
    std::string_view second_line()
    {
        in_.read_line(line_);
        return line_;
    }

    // The first line's area code columns as they stand (a copy: the second
    // line is read over the first).
    std::string_view area_code_text() const noexcept { return {area_code_.data(), area_size_}; }
    // The city that reaches the entry, by the first line's area code and
    // exchange; empty when none does. Only before second_line().
    std::string_view city_code(const outdial::table& table) const noexcept
    {
        return city_of_line(table, line_);
    }

    // What the walk met that a listing is not meant to hold, one text for
    // each kind met, "NAME:LINE: what" with the line of its first case,
    // once the walk has reached the end of the listing. The walk reads such
    // a listing as ever; these say why its result may not be what was meant.
    std::vector<std::string> warnings(std::string_view name) const;

private:
    os::line_reader& in_;
    std::string_view line_;
    bool header_skipped_ = false;
    bool entry_met_ = false;
    bool ended_ = false;
    long long header_entry_line_ = 0; // a header line that begins with "(", or 0
    std::array<char, listing::layout::area_code.width> area_code_{};
    std::size_t area_size_ = 0;
};

// Parses the entry reader stands at: its first line, then its second line,
// which it takes. An empty city_code gives the "NoPC " prefix with the area
// code. Only the fields in wanted_fields are cut; the second line is taken
// whatever is asked.
inline void parse_entry_fields(entry_reader& reader, entry_fields& fields,
                               std::string_view city_code,
                               unsigned wanted_fields = wanted::every_field)
{
    parse_first_line(fields, city_code, reader.area_code_text(), reader.line(), wanted_fields);
    parse_second_line(fields, reader.second_line(), wanted_fields);
}

} // namespace listing
