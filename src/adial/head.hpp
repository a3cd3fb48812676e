// The layout of an Adial directory file, and the one reader of its head:
// the count field at its start and where the records it counts begin.
// The booking, a file that takes records behind its own and a file begun
// anew all read a head through read_head.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace adial {

inline constexpr std::array<const char*, 5> slot_names{"BBS.DAT", "BBS1.DAT", "BBS2.DAT",
                                                       "BBS3.DAT", "BBS4.DAT"};
inline constexpr std::int64_t slot_room = 595; // entries a file holds at most
inline constexpr std::size_t count_length = 3;
inline constexpr std::size_t record_length = 74;
inline constexpr std::size_t record_name_room = 24; // a record holds a board name's first 24
// Where a record's parts stand: "!" at offset 0, the board name from name,
// "/" at slash, and the dial text (the city code, then the local number)
// from dial; blanks fill the rest.
struct record_offsets {
    std::size_t name;
    std::size_t slash;
    std::size_t dial;
};
inline constexpr record_offsets record_at{1, 27, 30};

// The most characters of a file's first line that the count is read from.
inline constexpr std::size_t first_line_room = 9;
// The bytes of a file's start that read_head looks at: they hold the first
// three characters of its first line even as CR LF pairs.
inline constexpr std::size_t head_length = 16;

struct head {
    // The entries the count field gives, read as text: the first three
    // characters of the first line (CR LF is one line end, a Ctrl-Z ends
    // the text) as a decimal number; 0 when that is not above 0.
    std::int64_t count = 0;
    // Where the counted records begin: behind the count field, and behind
    // a line end right after it.
    std::size_t records_begin = count_length;
    // Whether the run may write behind the count field: its three
    // characters are digits with blanks before them, if any ("007", "  7"),
    // or the file holds nothing past them.
    bool trusted = true;
};

// The head of a file whose first bytes are start: head_length of them, or
// the whole file when it is shorter.
head read_head(std::string_view start);

} // namespace adial
