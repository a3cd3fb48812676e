// How a message shows a name, a table line or a value, one rule for every
// message: a control byte, or a byte that is no part of a UTF-8 character,
// as \xHH, so that what is shown stays one line and leaves the terminal as
// it was. Everything else, the backslash of a Windows path included, as it
// stands; so a text shown once is shown again as it is.
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string escaped(std::string_view text);

} // namespace text
