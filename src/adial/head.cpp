/*
 * Turns the first bytes of a directory file into its count and the offset where its records begin.
 * The count is read leniently as text, while a separate, stricter check on the raw bytes decides
 * whether the run may write behind the field.
 */
#include "adial/head.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "os/text_mode.hpp"
#include "text/columns.hpp"

namespace adial {

namespace {

static_assert(count_length <= first_line_room && first_line_room < head_length);

// The count as text mode reads it: the first line, at most first_line_room
// characters, of which the first three count.
std::int64_t text_count(std::string_view start)
{
    std::array<char, head_length> bytes{};
    const std::size_t size = start.copy(bytes.data(), bytes.size());
    const std::size_t at_hand =
        std::min(os::before_end_of_text(bytes.data(), size), first_line_room + 1);
    const void* const newline = std::memchr(bytes.data(), '\n', at_hand);
    const std::size_t newline_at =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data())
            : at_hand;
    const os::text_piece piece = os::take_piece(bytes.data(), at_hand, first_line_room, newline_at);
    std::string line(bytes.data(), os::text_size(bytes.data(), piece.size));
    text::mid_columns(line, static_cast<int>(count_length), 1);
    const int value = text::decimal_value(line);
    // A count below zero would make book() find room for more than 595 entries.
    return value > 0 ? value : 0;
}

// "007" and "  7" pass; three blanks fail, as no digit is left, and so does "7  ".
bool is_count_field(std::string_view field)
{
    const std::string_view digits = text::strip_leading_spaces(field);
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

head read_head(std::string_view start)
{
    head h;
    h.count = text_count(start);
    // With nothing behind the field there are no records to misplace, so even non-digits stay
    // trusted here; a bare "007" is refused later by vet(), as 3 bytes are fewer than 3 + 7 * 74 =
    // 521.
    if (start.size() <= count_length)
        return h;
    h.trusted = is_count_field(start.substr(0, count_length));
    if (!h.trusted)
        return h;
    const std::string_view after = start.substr(count_length);
    // Records begin at 5 after "007" with CR LF, at 4 with LF alone, and at 3 otherwise.
    if (after.substr(0, 2) == "\r\n")
        h.records_begin += 2;
    else if (after.substr(0, 1) == "\n")
        h.records_begin += 1;
    return h;
}

} // namespace adial
