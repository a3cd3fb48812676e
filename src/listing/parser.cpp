#include "listing/listing.hpp"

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
    field.assign(line);
    text::mid_columns(field, count, start);
    text::cut(field, room);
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
    sysop.assign(line);
    text::delete_columns(sysop, 78, 3); // the specs code and column 80; a short line stays whole
    text::strip_trailing(sysop);
    const int length = static_cast<int>(sysop.size());
    const int c = sysop_scan(sysop);
    text::mid_columns(sysop, length - c + 1, c + 1);
    text::cut(sysop, entry_fields::sysop_room);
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

    // read_line empties its argument even when nothing comes, so keep the
    // first line aside (in specs, rewritten below anyway) to fall back on.
    fields.specs.assign(line);
    if (!in.read_line(line))
        line.assign(fields.specs);

    const int comma = text::find_char(line, ',');
    take_columns(fields.specs, line, comma, 1, entry_fields::specs_room);

    fields.description.assign(line);
    text::mid_columns(fields.description, 80 - comma, comma + 2);
    text::strip_leading_spaces(fields.description);
    text::strip_trailing(fields.description);
    text::cut(fields.description, entry_fields::description_room);
}

} // namespace listing
