// The program's own notices on its error stream: a line of their own that
// begins "morvex: ", flushed, so that it is out before whatever the run
// does next (a wait, a redraw, the end).
#pragma once

#include <ostream>
#include <string_view>

namespace os {

inline void notice(std::ostream& out, std::string_view text)
{
    out << "morvex: " << text << '\n' << std::flush;
}

// "morvex: warning: " and text.
inline void warning(std::ostream& out, std::string_view text)
{
    out << "morvex: warning: " << text << '\n' << std::flush;
}

} // namespace os
