#include "listing/listing.hpp"

#include <algorithm>

#include "text/columns.hpp"

namespace listing {

namespace {

constexpr std::size_t prefix_length = 9;
constexpr std::string_view no_city_prefix = "NoPC ";

// Cuts columns start .. start + count - 1 of line into field, then its room.
// The field's storage is reused, so this allocates only while a field grows
// to the longest line met.
void take_columns(std::string& field, std::string_view line, int count, int start,
                  std::size_t room)
{
    field.assign(text::column_window(line, count, start).substr(0, room));
}

bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

// The column (one-based) right before the sysop's name: scanning leftwards,
// the first blank that follows a blank or a capital, or the first column
// that follows a ")". The test reads column c - 1, so it stops above column 1.
int sysop_scan(std::string_view line)
{
    const int length = static_cast<int>(line.size());
    int c = length - 1;
    while (c > 1) {
        const char here = line[static_cast<std::size_t>(c - 1)];
        const char left = line[static_cast<std::size_t>(c - 2)];
        if ((here == ' ' && (left == ' ' || upper_letter(left))) || left == ')')
            break;
        --c;
    }
    return c;
}

void take_sysop(std::string& sysop, std::string_view line)
{
    // Columns 78 to 80 (the specs code and column 80) leave the scan; a short
    // line stays whole. Only text behind column 80 makes a copy necessary.
    std::string_view scanned = line.substr(0, std::min<std::size_t>(line.size(), 77));
    if (line.size() > 80) {
        sysop.assign(line);
        text::delete_columns(sysop, 78, 3);
        scanned = sysop;
    }
    scanned = text::without_trailing(scanned);
    const int length = static_cast<int>(scanned.size());
    const int c = sysop_scan(scanned);
    const std::string_view name = text::column_window(scanned, length - c + 1, c + 1)
                                      .substr(0, entry_fields::sysop_room);
    if (scanned.data() == sysop.data()) {
        // The name is a part of sysop itself: move it to the front.
        text::mid_columns(sysop, static_cast<int>(name.size()), c + 1);
    } else {
        sysop.assign(name);
    }
}

// The nine characters ahead of the local number: the city code padded with
// blanks, or "NoPC " with the area code and a dash for a board that no
// city reaches.
void take_prefix(std::string& phone, std::string_view city_code, std::string_view area_code_text)
{
    phone.assign(city_code.empty() ? no_city_prefix : city_code);
    phone.append(7, ' ');
    phone.resize(prefix_length, ' ');
    if (city_code.empty()) {
        // A short area code text leaves its missing places blank.
        for (std::size_t i = 0; i < 3 && i < area_code_text.size(); ++i)
            phone[5 + i] = area_code_text[i];
        phone[8] = '-';
    }
}

} // namespace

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
                        std::string_view area_code_text, std::string& line,
                        text::line_reader& in)
{
    take_columns(fields.local_number, line, 8, 7, entry_fields::local_number_room);

    take_prefix(fields.phone_field, city_code, area_code_text);
    fields.phone_field.append(fields.local_number);
    text::cut(fields.phone_field, entry_fields::phone_field_room);

    const int first_comma = text::find_char(line, ',');
    take_columns(fields.board_name, line, first_comma - 17, 18, entry_fields::board_name_room);

    take_sysop(fields.sysop, line);

    take_columns(fields.specs_code, line, 2, 78, entry_fields::specs_code_room);

    // At the end of the listing line keeps the first line, and the second
    // line's fields come from it.
    in.read_line(line);

    const int comma = text::find_char(line, ',');
    take_columns(fields.specs, line, comma, 1, entry_fields::specs_room);

    const std::string_view description = text::without_trailing(
        text::without_leading_spaces(text::column_window(line, 80 - comma, comma + 2)));
    fields.description.assign(description.substr(0, entry_fields::description_room));
}

} // namespace listing
