#include "adial/head.hpp"

#include <string>

#include "text/columns.hpp"

namespace adial {

namespace {

constexpr std::size_t first_line_room = 9;

// The count as text mode reads it: the first line, at most 9 characters,
// of which the first three count.
std::int64_t text_count(std::string_view start)
{
    std::string line;
    bool text_ended = false;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < start.size() && taken < first_line_room; ++i) {
        char c = start[i];
        if (c == '\x1A')
            break;
        if (c == '\r' && i + 1 < start.size() && start[i + 1] == '\n') {
            c = '\n';
            ++i;
        }
        ++taken;
        if (c == '\0')
            text_ended = true;
        if (!text_ended)
            line.push_back(c);
        if (c == '\n')
            break;
    }
    text::mid_columns(line, static_cast<int>(count_length), 1);
    const int value = text::decimal_value(line);
    return value > 0 ? value : 0;
}

bool is_count_field(std::string_view field)
{
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    if (i == field.size())
        return false;
    for (; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9')
            return false;
    return true;
}

} // namespace

head read_head(std::string_view start)
{
    head h;
    h.count = text_count(start);
    if (start.size() <= count_length)
        return h;
    h.trusted = is_count_field(start.substr(0, count_length));
    if (!h.trusted)
        return h;
    const std::string_view after = start.substr(count_length);
    if (after.substr(0, 2) == "\r\n")
        h.records_begin += 2;
    else if (after.substr(0, 1) == "\n")
        h.records_begin += 1;
    return h;
}

} // namespace adial
