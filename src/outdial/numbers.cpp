#include "outdial/outdial.hpp"

#include "text/columns.hpp"

#include <algorithm>

namespace outdial {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_digit);
}

// Takes one of the separators people put between the parts of a number.
bool take_separator(std::string_view& text)
{
    if (text.empty() || (text[0] != ' ' && text[0] != '-' && text[0] != '.'))
        return false;
    text.remove_prefix(1);
    return true;
}

// Takes three digits as a number.
bool take_three(std::string_view& text, std::int16_t& value)
{
    const int digits = text::three_digits(text.substr(0, 3));
    if (digits < 0)
        return false;
    value = static_cast<std::int16_t>(digits);
    text.remove_prefix(3);
    return true;
}

} // namespace

std::optional<std::pair<std::int16_t, std::int16_t>> phone_number(std::string_view text)
{
    // No area code begins with 1, so a 1 before a separator, a "(" or ten
    // digits is the country code, and so is "+1".
    const bool plus = text.starts_with('+');
    if (plus)
        text.remove_prefix(1);
    if (plus ||
        (text.size() > 1 && text[0] == '1' &&
         (text[1] == '(' || text[1] == ' ' || text[1] == '-' || text[1] == '.')) ||
        (text.size() == 11 && text[0] == '1' && all_digits(text))) {
        if (!text.starts_with('1'))
            return std::nullopt;
        text.remove_prefix(1);
        if (!take_separator(text) && !text.starts_with('(') &&
            !(text.size() == 10 && all_digits(text)))
            return std::nullopt;
    }
    std::int16_t area = 0;
    std::int16_t exchange = 0;
    if (text.starts_with('(')) {
        text.remove_prefix(1);
        if (!take_three(text, area) || !text.starts_with(')'))
            return std::nullopt;
        text.remove_prefix(1);
        take_separator(text); // "(212) 200-1234" or "(212)200-1234"
    } else {
        if (!take_three(text, area))
            return std::nullopt;
        if (text.size() == 7 && all_digits(text)) // ten digits in a row
            return std::pair{area,
                             static_cast<std::int16_t>(text::three_digits(text.substr(0, 3)))};
        if (!take_separator(text))
            return std::nullopt;
    }
    if (!take_three(text, exchange))
        return std::nullopt;
    // The line number may be left out, never cut short.
    if (!text.empty() && (!take_separator(text) || text.size() != 4 || !all_digits(text)))
        return std::nullopt;
    return std::pair{area, exchange};
}

} // namespace outdial
