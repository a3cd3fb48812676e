#include "listing/listing.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>

#include "text/columns.hpp"
#include "text/scan.hpp"

namespace listing {

namespace {

constexpr std::size_t prefix_length = 9;
constexpr std::string_view no_city_prefix = "NoPC ";

// Each field is computed as a view into its line and copied once. A line
// in the reader's buffer can be read well past its end, so its fields are
// copied as whole blocks.
class field_source {
public:
    field_source(std::string_view line, bool whole_blocks)
        : line_start_(line.data()), whole_blocks_(whole_blocks && line.data() != nullptr)
    {}

    template <std::size_t Room>
    void take(field_text<Room>& field, std::string_view text) const noexcept
    {
        const std::size_t size = std::min(text.size(), Room);
        if (whole_blocks_) {
            // An empty view may hold no pointer; the line's own start does.
            field.assign_block(size > 0 ? text.data() : line_start_, size);
        } else {
            field.assign(text.substr(0, size));
        }
    }

    // The first c in the line, or its length.
    int find(std::string_view line, char c) const noexcept
    {
        if (!whole_blocks_)
            return text::find_char(line, c);
        return static_cast<int>(text::scan::find_byte(line.data(), line.size(), c));
    }

private:
    const char* line_start_;
    bool whole_blocks_;
};

std::string_view up_to_newline(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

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

// Whether line is a piece of the reader's own, of the usual length at most:
// then everything cut from it reaches no further than the reader lets it.
bool holds(const os::line_reader& in, std::string_view line)
{
    static_assert(os::line_reader::readable_from_piece >=
                  std::max(os::max_read + widest_field_block, text::scan::find_window));
    return line.size() <= os::max_read && in.holds(line);
}

// A piece the reader handed out holds a newline only as its last character.
std::size_t first_newline(std::string_view line, bool from_reader)
{
    if (from_reader)
        return line.ends_with('\n') ? line.size() - 1 : line.size();
    return std::min(line.find('\n'), line.size());
}

// The index (zero-based) where the sysop's name begins. Scanning leftwards
// by column c, the first blank that follows a blank or a capital, or the
// first column that follows a ")", is the column before the name. The test
// reads column c - 1, so it stops above column 1.
std::size_t sysop_start(std::string_view scanned)
{
    return text::scan::last_name_break(scanned.data(), scanned.size());
}

// The same rule over a text kept in two pieces.
template <typename Text> std::size_t sysop_start(const Text& scanned)
{
    const int length = static_cast<int>(scanned.size());
    int c = length - 1;
    while (c > 1 && !text::scan::name_break(scanned[static_cast<std::size_t>(c - 1)],
                                            scanned[static_cast<std::size_t>(c - 2)]))
        --c;
    // The name is columns c + 1 to the end; c is -1 for an empty text.
    return static_cast<std::size_t>(std::max(c, 0));
}

// The first line as the sysop scan sees it: without columns 78 to 80 (a
// short line stays whole). Kept as the two pieces on either side of the
// removed columns rather than copied.
class sysop_text {
public:
    sysop_text(std::string_view line, std::size_t newline)
        : head_(line.substr(0, std::min<std::size_t>(line.size(), 77))),
          tail_(line.size() > 80 ? line.substr(80) : std::string_view{}), newline_(newline)
    {
        // Trailing characters go from the tail first, then from the head.
        tail_ = text::without_trailing(tail_);
        if (tail_.empty())
            head_ = text::without_trailing(head_);
    }

    std::size_t size() const noexcept { return head_.size() + tail_.size(); }
    // The start of the name; the usual line has nothing left behind the
    // removed columns, and its head is scanned as one piece.
    std::size_t name_start() const
    {
        return tail_.empty() ? sysop_start(head_) : sysop_start(*this);
    }
    char operator[](std::size_t i) const noexcept
    {
        return i < head_.size() ? head_[i] : tail_[i - head_.size()];
    }

    // Copies the characters from index first on into field, ending at a
    // newline and after room characters.
    template <std::size_t Room>
    void copy_from(std::size_t first, field_text<Room>& field, const field_source& source) const
    {
        const std::string_view head =
            first < head_.size() ? head_.substr(first, Room) : std::string_view{};
        // The head is the start of the line: the line's first newline is
        // the head's, unless the name starts behind it.
        const std::string_view head_part =
            newline_ >= first ? head.substr(0, newline_ - first) : up_to_newline(head);
        source.take(field, head_part);
        if (head_part.size() < head.size())
            return;
        const std::size_t tail_first = first > head_.size() ? first - head_.size() : 0;
        const std::string_view tail = up_to_newline(tail_.substr(tail_first, Room - head.size()));
        if (tail.empty())
            return;
        // Only a line with text behind column 80 comes here.
        char joined[Room];
        head_part.copy(joined, head_part.size());
        tail.copy(joined + head_part.size(), tail.size());
        field.assign({joined, head_part.size() + tail.size()});
    }

private:
    std::string_view head_;
    std::string_view tail_;
    std::size_t newline_; // of the whole line
};

// The phone field: the nine characters ahead of the local number (the city
// code padded with blanks, or "NoPC " with the area code and a dash for a
// board that no city reaches), then the local number, cut to its room.
void take_phone(field_text<entry_fields::phone_field_room>& phone, std::string_view city_code,
                std::string_view area_code_text, std::string_view local_number)
{
    static_assert(prefix_length + entry_fields::local_number_room <=
                  entry_fields::phone_field_room);
    const std::size_t local = std::min(local_number.size(), entry_fields::local_number_room);
    // Built in place: a copy read back at once would wait on its own stores.
    char* const out = phone.overwrite(prefix_length + local);
    std::memset(out, ' ', prefix_length);
    if (city_code.empty()) {
        std::memcpy(out, no_city_prefix.data(), no_city_prefix.size());
        // A short area code text leaves its missing places blank.
        for (std::size_t i = 0; i < 3 && i < area_code_text.size(); ++i)
            out[5 + i] = area_code_text[i];
        out[8] = '-';
    } else if (city_code.size() >= prefix_length) {
        std::memcpy(out, city_code.data(), prefix_length);
    } else {
        city_code.copy(out, city_code.size());
    }
    if (local > 0)
        std::memcpy(out + prefix_length, local_number.data(), local);
}

} // namespace

void parse_entry_fields(entry_fields& fields, std::string_view city_code,
                        std::string_view area_code_text, std::string_view& line,
                        os::line_reader& in, unsigned wanted_fields)
{
    // What is not asked for is not cut: the default mode shows three fields.
    const auto asked = [wanted_fields](unsigned field) { return (wanted_fields & field) != 0; };

    const bool held = holds(in, line);
    const field_source first_source(line, held);
    const std::size_t newline = first_newline(line, held);
    const line_columns first(line, newline);
    const std::string_view local_number = first.window(8, 7);
    if (asked(wanted::local_number))
        first_source.take(fields.local_number, local_number);
    if (asked(wanted::phone_field))
        take_phone(fields.phone_field, city_code, area_code_text, local_number);

    if (asked(wanted::board_name)) {
        const int comma_at = first_source.find(line, ',');
        first_source.take(fields.board_name, first.window(comma_at - 17, 18));
    }
    if (asked(wanted::sysop)) {
        const sysop_text scanned(line, newline);
        scanned.copy_from(scanned.name_start(), fields.sysop, first_source);
    }
    if (asked(wanted::specs_code))
        first_source.take(fields.specs_code, first.window(2, 78));

    // At the end of the listing line keeps the first line, and the second
    // line's fields come from it.
    in.read_line(line);
    if (!asked(wanted::specs | wanted::description))
        return;
    const bool second_held = holds(in, line);
    const field_source second_source(line, second_held);
    const line_columns second(line, first_newline(line, second_held));

    const int comma = second_source.find(line, ',');
    if (asked(wanted::specs))
        second_source.take(fields.specs, second.window(comma, 1));
    if (asked(wanted::description)) {
        const std::string_view description = text::without_trailing(
            text::without_leading_spaces(second.window(80 - comma, comma + 2)));
        second_source.take(fields.description, description);
    }
}

} // namespace listing
