// Texts and counts made to fit the cells the window gives them, so that
// nothing drawn runs on over a border or a label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

// Stands last in a text that was cut.
inline constexpr char32_t cut_mark = U'\u2026'; // …

// A file name as the system gives it (UTF-8), one glyph a cell: a byte
// that is not part of a well-formed sequence, a control character, and a
// character a terminal does not show in exactly one column each become
// "?", as ls shows them.
std::u32string name_glyphs(std::string_view utf8);

// The glyphs whole when they fit in room cells; else the first room - 1 of
// them and cut_mark.
std::u32string clip(std::u32string_view glyphs, std::size_t room);

// A count in at most room cells: in decimal when it fits, else rounded down
// to whole thousands, millions and so on ("12k" for 12000 to 12999), with
// the smallest unit that fits; where no such form fits (100 to 999 in two
// cells) "<" and the unit it stays under ("<k"). A letter always says the
// count is not exact.
std::string short_count(std::int64_t count, std::size_t room);

} // namespace screen
