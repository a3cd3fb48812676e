// The layout of a listing in the "PCB Worldwide Listing" form, named once:
// every reader of a listing, its tests and its fuzzers take these facts
// from here. Columns are one-based.
#pragma once

#include <cstddef>

namespace listing::layout {

// The lines a listing opens with before its first entry.
inline constexpr int header_lines = 25;

// The most characters one read from a listing takes, the newline included:
// a longer line arrives in several reads, each taken as a line.
inline constexpr std::size_t read_size = 99;

// A listing of the time is read as DOS showed it: a tab stands for blanks
// up to the next multiple of tab_width columns, and form feeds at the start
// of a line are page breaks, skipped.
inline constexpr std::size_t tab_width = 8;

// Bytes from the start in which a line end is looked for before the listing
// is taken for one without line ends.
inline constexpr long long line_end_expected_within = 64 * 1024;

// Columns first to first + width - 1 of a line.
struct column_span {
    int first;
    int width;
};

// The columns of an entry's first line: "(AAA) EEE-NNNN", the board name
// from name_column, and the specs code.
inline constexpr column_span area_code{2, 3};
inline constexpr column_span exchange{7, 3};
inline constexpr column_span local_number{7, 8}; // "EEE-NNNN"
inline constexpr column_span phone{1, 14};
inline constexpr int name_column = 18;
inline constexpr column_span specs_code{78, 2};

// The width of a listing line: the sysop's name is looked for in the first
// line without columns specs_code.first to line_width, and the second
// line's description ends at it.
inline constexpr int line_width = 80;

static_assert(phone.first == 1 && phone.width == local_number.first + local_number.width - 1);

} // namespace listing::layout
