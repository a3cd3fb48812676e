// The listing entry by entry: the one walk over a listing that every pass
// makes, so that the Adial count books exactly the boards the writing pass
// writes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os/textio.hpp"
#include "outdial/outdial.hpp"

namespace listing {

class entry_reader {
public:
    // The lines a listing opens with before its first entry.
    static constexpr int header_lines = 25;

    explicit entry_reader(os::line_reader& in) noexcept : in_(in) {}

    // Moves to the next entry's first line, a line that begins with "(";
    // the 25 header lines are skipped first. Every other line is passed
    // over, the second line of an entry not taken among them. False at the
    // end of the listing. Polls the stop flag.
    bool next_entry();

    // The most recent read: the entry's first line, or its second once
    // taken. A view into the reader's buffer, valid until the next read.
    std::string_view& line() noexcept { return line_; }
    // The stream the entry's second line comes from, for the parser, which
    // reads it into line().
    os::line_reader& stream() noexcept { return in_; }

    // Columns 2 to 4 of the entry's first line as they stand (a copy: the
    // second line is read over the first).
    std::string_view area_code_text() const noexcept { return {area_code_.data(), area_size_}; }
    // The city that reaches the entry, by the first line's area code and
    // exchange; empty when none does. Only while line() is the first line.
    std::string_view city_code(const outdial::table& table) const noexcept
    {
        return table.city_of_line(line_);
    }

    // Takes the entry's second line without looking at it; at the end of
    // the listing line() keeps the first line.
    void take_second_line() { in_.read_line(line_); }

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
    std::array<char, 3> area_code_{};
    std::size_t area_size_ = 0;
};

} // namespace listing
