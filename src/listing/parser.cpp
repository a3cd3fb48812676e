#include "listing/listing.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>

#include "listing/layout.hpp"
#include "os/line_reader.hpp"
#include "text/columns.hpp"
#include "text/scan.hpp"

namespace listing {

namespace {

constexpr std::size_t prefix_length = 9;
constexpr std::string_view no_city_prefix = "NoPC ";

// Each field is computed as a view into its line and copied once, as a
// whole block: a line the reader handed out can be read well past its end.
class field_source {
public:
    explicit field_source(std::string_view line) : line_start_(line.data()) {}

    template <std::size_t Room>
    void take(field_text<Room>& field, std::string_view text) const noexcept
    {
        // An empty view may hold no pointer; the line's own start does.
        const std::size_t size = std::min(text.size(), Room);
        field.assign_block(size > 0 ? text.data() : line_start_, size);
    }

private:
    const char* line_start_;
};

// A line with the place of its first newline found once: a column window
// that starts at or before it ends there, and needs no search of its own.
class line_columns {
public:
    line_columns(std::string_view line, std::size_t newline)
        : line_(line), text_(line.substr(0, newline))
    {}
    std::string_view line() const noexcept { return line_; }
    std::string_view window(int count, int start) const
    {
        if (start > static_cast<int>(text_.size()) + 1)
            return text::column_window(line_, count, start); // behind the newline
        return text::column_range(text_, count, start);
    }

private:
    std::string_view line_;
    std::string_view text_; // up to the first newline
};

// Everything cut from a piece the reader handed out reaches no further than
// the reader lets it be read.
static_assert(fits_every_field(widest_field_block) &&
              os::line_reader::readable_from_piece >=
                  listing::layout::read_size + widest_field_block);

// A piece the reader handed out holds a newline only as its last character.
std::size_t first_newline(std::string_view line)
{
    return line.ends_with('\n') ? line.size() - 1 : line.size();
}

// The sysop's name, from where text::scan::last_name_break finds that it
// begins in the first line without its columns specs_code.first to
// line_width (a short line stays whole), trailing characters trimmed from
// the part behind them first. Neither part holds the line's newline: a
// piece holds one only as its last character, which the trim takes.
void take_sysop(field_text<entry_fields::sysop_room>& sysop, std::string_view line,
                const field_source& source)
{
    constexpr auto head_end = static_cast<std::size_t>(listing::layout::specs_code.first - 1);
    constexpr auto tail_start = static_cast<std::size_t>(listing::layout::line_width);
    std::string_view head = line.substr(0, std::min(line.size(), head_end));
    const std::string_view tail =
        text::strip_trailing(line.size() > tail_start ? line.substr(tail_start) : "");
    if (tail.empty()) {
        head = text::strip_trailing(head);
        source.take(sysop, head.substr(text::scan::last_name_break(head.data(), head.size())));
        return;
    }
    // Only a line with text behind column line_width comes here.
    char joined[listing::layout::read_size];
    head.copy(joined, head.size());
    tail.copy(joined + head.size(), tail.size());
    const std::size_t size = head.size() + tail.size();
    const std::size_t start = text::scan::last_name_break(joined, size);
    sysop.assign({joined + start, size - start});
}

// The phone field: the nine characters ahead of the local number (the city
// code padded with blanks, or "NoPC " with the area code and a dash for a
// board that no city reaches), then the local number, cut to its room.
void take_phone(field_text<entry_fields::phone_field_room>& phone, std::string_view city_code,
                std::string_view area_code_text, std::string_view local_number)
{
    static_assert(prefix_length + entry_fields::local_number_room <=
                  entry_fields::phone_field_room);
    static_assert(prefix_length == no_city_prefix.size() + listing::layout::area_code.width + 1);
    const std::size_t local = std::min(local_number.size(), entry_fields::local_number_room);
    // Built in place: a copy read back at once would wait on its own stores.
    char* const out = phone.overwrite(prefix_length + local);
    std::memset(out, ' ', prefix_length);
    if (city_code.empty()) {
        std::memcpy(out, no_city_prefix.data(), no_city_prefix.size());
        // A short area code text leaves its missing places blank.
        constexpr auto area_width = static_cast<std::size_t>(listing::layout::area_code.width);
        for (std::size_t i = 0; i < area_width && i < area_code_text.size(); ++i)
            out[no_city_prefix.size() + i] = area_code_text[i];
        out[no_city_prefix.size() + area_width] = '-';
    } else if (city_code.size() >= prefix_length) {
        std::memcpy(out, city_code.data(), prefix_length);
    } else {
        city_code.copy(out, city_code.size());
    }
    if (local > 0)
        std::memcpy(out + prefix_length, local_number.data(), local);
}

} // namespace

void parse_first_line(entry_fields& fields, std::string_view city_code,
                      std::string_view area_code_text, std::string_view line,
                      unsigned wanted_fields)
{
    namespace layout = listing::layout;
    // What is not asked for is not cut: the default mode shows three fields.
    const auto asked = [wanted_fields](unsigned field) { return (wanted_fields & field) != 0; };
    const field_source source(line);
    const line_columns first(line, first_newline(line));
    const std::string_view local_number =
        first.window(layout::local_number.width, layout::local_number.first);
    if (asked(wanted::local_number))
        source.take(fields.local_number, local_number);
    if (asked(wanted::phone_field))
        take_phone(fields.phone_field, city_code, area_code_text, local_number);
    if (asked(wanted::board_name)) {
        const int comma_at = text::find_char(line, ',');
        source.take(fields.board_name,
                    first.window(comma_at - (layout::name_column - 1), layout::name_column));
    }
    if (asked(wanted::sysop))
        take_sysop(fields.sysop, line, source);
    if (asked(wanted::specs_code))
        source.take(fields.specs_code,
                    first.window(layout::specs_code.width, layout::specs_code.first));
}

void parse_second_line(entry_fields& fields, std::string_view line, unsigned wanted_fields)
{
    const bool specs = (wanted_fields & wanted::specs) != 0;
    const bool description = (wanted_fields & wanted::description) != 0;
    if (!specs && !description)
        return;
    const field_source source(line);
    const line_columns second(line, first_newline(line));
    const int comma = text::find_char(line, ',');
    if (specs)
        source.take(fields.specs, second.window(comma, 1));
    if (description)
        source.take(fields.description,
                    text::strip_trailing(text::strip_leading_spaces(
                        second.window(listing::layout::line_width - comma, comma + 2))));
}

} // namespace listing
