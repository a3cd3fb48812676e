#include "listing/listing.hpp"

#include <algorithm>
#include <cstring>

#include "text/columns.hpp"

namespace listing {

namespace {

constexpr std::size_t prefix_length = 9;
constexpr std::string_view no_city_prefix = "NoPC ";

// Each field is computed as a view into the line and copied once; the
// fields' storage is reused, so nothing is allocated once every field has
// held its longest text.
void take(std::string& field, std::string_view text, std::size_t room)
{
    const std::size_t size = std::min(text.size(), room);
    field.resize(size);
    // An empty view may hold no pointer at all, which memcpy must not see.
    if (size > 0)
        std::memcpy(field.data(), text.data(), size);
}

std::string_view up_to_newline(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

bool upper_letter(char c)
{
    return c >= 'A' && c <= 'Z';
}

// A line with the place of its first newline found once: a column window
// that starts at or before it ends there, and needs no search of its own.
class line_columns {
public:
    explicit line_columns(std::string_view line)
        : line_(line), text_(line.substr(0, line.find('\n')))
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

// The index (zero-based) where the sysop's name begins. Scanning leftwards
// by column c, the first blank that follows a blank or a capital, or the
// first column that follows a ")", is the column before the name. The test
// reads column c - 1, so it stops above column 1.
template <typename Text> std::size_t sysop_start(const Text& scanned)
{
    const int length = static_cast<int>(scanned.size());
    int c = length - 1;
    while (c > 1) {
        const char here = scanned[static_cast<std::size_t>(c - 1)];
        const char left = scanned[static_cast<std::size_t>(c - 2)];
        if ((here == ' ' && (left == ' ' || upper_letter(left))) || left == ')')
            break;
        --c;
    }
    // The name is columns c + 1 to the end; c is -1 for an empty text.
    return static_cast<std::size_t>(std::max(c, 0));
}

// The first line as the sysop scan sees it: without columns 78 to 80 (a
// short line stays whole). Kept as the two pieces on either side of the
// removed columns rather than copied.
class sysop_text {
public:
    explicit sysop_text(std::string_view line)
        : head_(line.substr(0, std::min<std::size_t>(line.size(), 77))),
          tail_(line.size() > 80 ? line.substr(80) : std::string_view{})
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
    void copy_from(std::size_t first, std::size_t room, std::string& field) const
    {
        const std::string_view head =
            first < head_.size() ? head_.substr(first, room) : std::string_view{};
        const std::string_view head_part = up_to_newline(head);
        field.assign(head_part);
        if (head_part.size() < head.size())
            return;
        const std::size_t tail_first = first > head_.size() ? first - head_.size() : 0;
        const std::string_view tail = tail_.substr(tail_first, room - head.size());
        if (!tail.empty())
            field.append(up_to_newline(tail));
    }

private:
    std::string_view head_;
    std::string_view tail_;
};

// The phone field: the nine characters ahead of the local number (the city
// code padded with blanks, or "NoPC " with the area code and a dash for a
// board that no city reaches), then the local number, cut to its room.
void take_phone(std::string& phone, std::string_view city_code, std::string_view area_code_text,
                std::string_view local_number)
{
    char composed[prefix_length + entry_fields::local_number_room];
    const std::string_view start = city_code.empty() ? no_city_prefix : city_code;
    const std::size_t kept = std::min(start.size(), prefix_length);
    std::memcpy(composed, start.data(), kept);
    std::memset(composed + kept, ' ', prefix_length - kept);
    if (city_code.empty()) {
        // A short area code text leaves its missing places blank.
        for (std::size_t i = 0; i < 3 && i < area_code_text.size(); ++i)
            composed[5 + i] = area_code_text[i];
        composed[8] = '-';
    }
    const std::size_t local = std::min(local_number.size(), entry_fields::local_number_room);
    if (local > 0)
        std::memcpy(composed + prefix_length, local_number.data(), local);
    take(phone, {composed, prefix_length + local}, entry_fields::phone_field_room);
}

} // namespace

void skip_header(text::line_reader& in, std::string& line)
{
    constexpr int header_lines = 25;
    for (int i = 0; i < header_lines && in.read_line(line); ++i) {
    }
}

entry_fields::entry_fields()
{
    phone_field.reserve(phone_field_room);
    board_name.reserve(board_name_room);
    sysop.reserve(sysop_room);
    specs.reserve(specs_room);
    description.reserve(description_room);
    specs_code.reserve(specs_code_room);
    local_number.reserve(local_number_room);
}

void parse_entry_fields(entry_fields& fields, std::string_view city_code,
                        std::string_view area_code_text, std::string& line, text::line_reader& in)
{
    const line_columns first(line);
    const std::string_view local_number = first.window(8, 7);
    take(fields.local_number, local_number, entry_fields::local_number_room);
    take_phone(fields.phone_field, city_code, area_code_text, local_number);

    const int first_comma = text::find_char(first.line(), ',');
    take(fields.board_name, first.window(first_comma - 17, 18), entry_fields::board_name_room);

    const sysop_text scanned(first.line());
    scanned.copy_from(scanned.name_start(), entry_fields::sysop_room, fields.sysop);

    take(fields.specs_code, first.window(2, 78), entry_fields::specs_code_room);

    // At the end of the listing line keeps the first line, and the second
    // line's fields come from it.
    in.read_line(line);
    const line_columns second(line);

    const int comma = text::find_char(second.line(), ',');
    take(fields.specs, second.window(comma, 1), entry_fields::specs_room);

    const std::string_view description =
        text::without_trailing(text::without_leading_spaces(second.window(80 - comma, comma + 2)));
    take(fields.description, description, entry_fields::description_room);
}

} // namespace listing
