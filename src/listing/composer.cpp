#include "listing/listing.hpp"

#include <algorithm>
#include <climits>

#include "text/columns.hpp"

namespace listing {

namespace {

struct field_letter {
    char placed;                           // lowercase: put at its column
    char packed;                           // uppercase: behind one space
    std::string entry_fields::*field;
    std::int64_t width;
};

constexpr field_letter field_letters[] = {
    {'a', 'A', &entry_fields::phone_field, entry_fields::phone_field_room},
    {'b', 'B', &entry_fields::board_name, entry_fields::board_name_room},
    {'c', 'C', &entry_fields::sysop, entry_fields::sysop_room},
    {'d', 'D', &entry_fields::specs, entry_fields::specs_room},
    {'e', 'E', &entry_fields::description, entry_fields::description_room},
    {'f', 'F', &entry_fields::specs_code, entry_fields::specs_code_room},
};

const field_letter* find_letter(char c)
{
    for (const field_letter& letter : field_letters)
        if (letter.placed == c || letter.packed == c)
            return &letter;
    return nullptr;
}

// Removes the leading blanks of the whole text, all in one move where the
// count fits the helper's column arithmetic.
void drop_leading_spaces(std::string& composed)
{
    while (!composed.empty() && composed.front() == ' ') {
        const std::size_t blanks = std::min(composed.find_first_not_of(' '), composed.size());
        text::delete_columns(composed, 1, static_cast<int>(std::min<std::size_t>(blanks, INT_MAX)));
    }
}

} // namespace

void composer::compose_output_line(const entry_fields& fields, std::string_view order_string,
                                   std::string& out)
{
    out.clear();
    column_counter_ = 0;
    // Where the current line begins, and whether a break came before it.
    std::size_t line_start = 0;
    bool after_break = false;

    auto end_line = [&] {
        out.push_back('\n');
        line_start = out.size();
        after_break = true;
    };

    for (const char c : order_string) {
        widest_column_ = std::max(widest_column_, column_counter_);

        if (const field_letter* letter = find_letter(c)) {
            const std::string& field = fields.*(letter->field);
            if (c == letter->placed) {
                // The first line keeps one blank more than its column (removed
                // below with the leading blanks); later lines pad to the column
                // itself, so their fields line up with the first line's.
                const auto length = static_cast<std::int64_t>(out.size() - line_start);
                const std::int64_t wanted = after_break ? column_counter_ : column_counter_ + 1;
                if (length < wanted)
                    out.append(static_cast<std::size_t>(wanted - length), ' ');
                out.append(field);
            } else {
                out.push_back(' ');
                out.append(field);
            }
            column_counter_ += letter->width;
            continue;
        }

        switch (c) {
        case 'n':
            end_line();
            column_counter_ = 0;
            break;
        case '-':
        case '*':
            out.push_back('\n');
            if (widest_column_ > 0)
                out.append(static_cast<std::size_t>(widest_column_), c);
            end_line();
            break;
        default:
            break;
        }
    }

    drop_leading_spaces(out);
    out.push_back('\n');
}

} // namespace listing
