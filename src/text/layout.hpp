// The layout of a listing in the "PCB Worldwide Listing" form, named once:
// every reader of a listing, its tests and its fuzzers take these facts
// from here. Columns are one-based.
#pragma once

#include <cstddef>

namespace text::layout {

// The lines a listing opens with before its first entry.
inline constexpr int header_lines = 25;

// The most characters one read from a listing takes, the newline included:
// a longer line arrives in several reads, each taken as a line.
inline constexpr std::size_t read_size = 99;

// The columns of an entry's first line. The phone text is columns 1 to 14:
// "(AAA) EEE-NNNN", of which the local number is "EEE-NNNN".
inline constexpr int area_code_column = 2;
inline constexpr int area_code_width = 3;
inline constexpr int exchange_column = 7;
inline constexpr int exchange_width = 3;
inline constexpr int local_number_column = 7;
inline constexpr int local_number_width = 8;
inline constexpr int phone_width = local_number_column + local_number_width - 1;
inline constexpr int name_column = 18;
inline constexpr int specs_code_column = 78;
inline constexpr int specs_code_width = 2;

// The width of a listing line: the sysop's name is looked for in the first
// line without columns specs_code_column to line_width, and the second
// line's description ends at it.
inline constexpr int line_width = 80;

static_assert(phone_width == 14);

} // namespace text::layout
