/*
 * Walks a listing from entry to entry, finds the city for an entry's phone number and words what
 * was odd about the listing. next_entry skips the header, then stops at each line that begins with
 * "(", leaving it in line_ with the area code copied aside. The city has to be asked for while
 * that first line still stands, before the second is taken. The walk notes what it met in a few
 * members, which warnings reads together with the line reader's own record.
 */
#include "listing/entries.hpp"

#include <algorithm>

#include "listing/layout.hpp"
#include "os/stop.hpp"
#include "text/columns.hpp"
#include "text/escaped.hpp"

namespace listing {

std::string_view city_of_line(const outdial::table& table, std::string_view first_line) noexcept
{
    // One-based columns become offsets: column 2 is offset 1 and column 7 is offset 6, so the
    // quick way needs at least 9 characters.
    constexpr auto area = static_cast<std::size_t>(layout::area_code.first - 1);
    constexpr auto exchange = static_cast<std::size_t>(layout::exchange.first - 1);
    static_assert(layout::area_code.width == 3 && layout::exchange.width == 3);
    static_assert(text::not_three_digits <= outdial::table::number_limit,
                  "a value of three digits is a row");
    // Nearly every first line starts "(AAA) EEE": six digits in their
    // columns, which no newline can cut short, and no test of their range.
    if (first_line.size() >= exchange + layout::exchange.width) {
        const text::three_digit_read a = text::read_three_digits(first_line.data() + area);
        const text::three_digit_read e = text::read_three_digits(first_line.data() + exchange);
        // The larger of the two covers all six characters at once; one that is no digit sends the
        // line to the slower lookup below, which cuts the columns out first.
        if (std::max(a.largest, e.largest) <= 9)
            return table.city_of_digits(a.value, e.value);
    }
    return table.city(text::decimal_value_of_three(text::column_window(
                          first_line, layout::area_code.width, layout::area_code.first)),
                      text::decimal_value_of_three(text::column_window(
                          first_line, layout::exchange.width, layout::exchange.first)));
}

bool entry_reader::next_entry()
{
    if (!header_skipped_) {
        header_skipped_ = true;
        // Reads of at most listing::layout::read_size characters each, so a
        // long header line counts more than once; an end of the listing
        // among them is no error.
        for (int i = 0; i < listing::layout::header_lines && in_.read_line(line_); ++i) {
            if (header_entry_line_ == 0 && !line_.empty() && line_.front() == '(')
                header_entry_line_ = in_.line_number();
        }
    }
    while (in_.read_line(line_)) {
        os::check_stop();
        // Each piece of an over-long line is judged by its own first character, so a later piece
        // that begins with "(" counts as an entry too.
        if (line_.empty() || line_.front() != '(')
            continue;
        // The size copied is kept as well: a line too short for the columns gives fewer than three
        // characters, and the rest of the array may still hold the previous entry's.
        area_size_ = text::column_window(line_, listing::layout::area_code.width,
                                         listing::layout::area_code.first)
                         .copy(area_code_.data(), area_code_.size());
        entry_met_ = true;
        return true;
    }
    ended_ = true;
    return false;
}

namespace {

// 23456 as "23,456".
std::string with_thousands(long long count)
{
    const std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: for 23456 at i = 2, with
        // 3 left. The i > 0 test keeps one from leading 123456.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

// The texts come in the fixed order of the tests below, not by line number; a listing with nothing
// odd gives an empty vector.
std::vector<std::string> entry_reader::warnings(std::string_view name) const
{
    const auto at = [name](long long line) {
        std::string where = text::escaped(name);
        if (line > 0)
            where.append(":").append(std::to_string(line));
        return where.append(": ");
    };
    const os::line_reader::oddities& odd = in_.odd();
    const std::string header = std::to_string(listing::layout::header_lines) + " header lines";
    const std::string piece = std::to_string(listing::layout::read_size);
    std::vector<std::string> texts;
    if (odd.no_line_end)
        texts.push_back(at(1) + "no line end (LF) in the first " +
                        std::to_string(listing::layout::line_end_expected_within / 1024) + " KiB" +
                        (odd.lone_cr ? "; a CR alone ends no line" : "") +
                        ", so the listing is read in pieces of " + piece + " characters");
    if (header_entry_line_ > 0)
        texts.push_back(at(header_entry_line_) +
                        "a line that begins with \"(\" is skipped among the " + header +
                        " (is the header missing?)");
    if (odd.cut_line > 0)
        texts.push_back(at(odd.cut_line) + "a line longer than " +
                        std::to_string(listing::layout::read_size - 1) +
                        " characters is read in pieces of " + piece + ", each taken as a line");
    // A listing whose lines end in CR alone is told of above.
    if (odd.cr_line > 0 && !(odd.no_line_end && odd.lone_cr))
        texts.push_back(at(odd.cr_line) +
                        "a CR that ends no line is read as a character of the line "
                        "(a line ends in CR LF or LF)");
    if (odd.nul_line > 0)
        texts.push_back(at(odd.nul_line) +
                        "a NUL byte ends the text of the line there; what follows it in the "
                        "piece is not read");
    // ended_ is needed because a walk broken off early has not shown that there are no entries.
    // The line named is the Ctrl-Z's if there was one, else the reader's current one.
    if (ended_ && !entry_met_)
        texts.push_back(at(odd.ctrl_z_line > 0 ? odd.ctrl_z_line : in_.line_number()) +
                        "no entry after the " + header +
                        (odd.ctrl_z_line > 0
                             ? " (a Ctrl-Z ends the listing before any line begins with \"(\")"
                             : " (no line begins with \"(\")"));
    if (odd.text_after_ctrl_z)
        texts.push_back(at(odd.ctrl_z_line) + "a Ctrl-Z ends the listing here; " +
                        with_thousands(odd.after_ctrl_z) +
                        (odd.after_ctrl_z == 1 ? " byte after it is" : " bytes after it are") +
                        " not read");
    return texts;
}

} // namespace listing
