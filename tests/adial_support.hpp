// Helpers for the Adial tests: the five directory files set up and compared
// byte for byte, and directory records built by hand from the record layout.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adial/head.hpp"
#include "support.hpp"

namespace adial_support {

namespace fs = std::filesystem;
using test_support::scratch_dir;

inline constexpr const auto& names = adial::slot_names;
// The layout's facts the tests build and read files by.
inline constexpr std::size_t count_length = adial::count_length;
inline constexpr std::size_t record_length = adial::record_length;
inline constexpr int room = static_cast<int>(adial::slot_room); // entries a file holds
inline constexpr std::size_t room_length = static_cast<std::size_t>(room) * record_length;
// What each of the five files holds; nullopt where there is none.
using files = std::array<std::optional<std::string>, 5>;

using test_support::put;

inline std::optional<std::string> get(const fs::path& path)
{
    if (!fs::is_regular_file(path))
        return std::nullopt;
    return test_support::slurp(path);
}

inline void set_files(const scratch_dir& dir, const files& state)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (state[i])
            put(dir / names[i], *state[i]);
}

// The bytes from a little before at, where a difference shows.
inline std::string hex_around(const std::string& bytes, std::size_t at)
{
    return test_support::hex_dump(bytes, at < 8 ? 0 : at - 8, 24);
}

// Empty when equal, else where and how the bytes differ.
inline std::string difference(const std::optional<std::string>& want,
                              const std::optional<std::string>& got)
{
    if (!want && !got)
        return "";
    if (!want)
        return "should not exist, holds " + std::to_string(got->size()) + " bytes";
    if (!got)
        return "missing, should hold " + std::to_string(want->size()) + " bytes";
    if (*want == *got)
        return "";
    std::size_t at = 0;
    while (at < want->size() && at < got->size() && (*want)[at] == (*got)[at])
        ++at;
    return "differs at offset " + std::to_string(at) + " (lengths " + std::to_string(want->size()) +
           " / " + std::to_string(got->size()) + ")\nwant:\n" + hex_around(*want, at) + "got:\n" +
           hex_around(*got, at);
}

// All five files as wanted, and nothing else left in the folder (no backup,
// no stray file) but the listing.
inline void expect_files(const scratch_dir& dir, const files& want,
                         const std::string& listing_name = "blt1")
{
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(difference(want[i], get(dir / names[i])), "") << names[i];
    std::set<std::string> expected{listing_name};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (want[i])
            expected.insert(names[i]);
    EXPECT_EQ(test_support::names_in(dir.path()), expected);
}

inline std::string pad(std::string text, std::size_t width)
{
    text.resize(width, ' ');
    return text;
}

// One directory record as the layout gives it.
inline std::string record(const std::string& name, const std::string& dial)
{
    // Appended, not "!" + ...: GCC 12 sees a false overlap in the insert
    // at the front (-Wrestrict) in optimised builds.
    std::string line = "!";
    line.append(pad(name, adial::record_at.slash - adial::record_at.name)).append("/");
    line.resize(adial::record_at.dial, ' ');
    return line.append(pad(dial, adial::record_length - adial::record_at.dial));
}

// n in three digits, as a count field holds it.
inline std::string field3(int n)
{
    std::string digits = std::to_string(n);
    return std::string(count_length - digits.size(), '0') + digits;
}

// Records of a directory file from an earlier run.
inline std::string old_records(int n)
{
    std::string bytes;
    for (int i = 0; i < n; ++i)
        bytes += record("OLD BOARD " + std::to_string(i), "NJNEW555-" + field3(i) + "0");
    return bytes;
}

// A directory file from an earlier run that holds n records.
inline std::string filled(int n)
{
    return field3(n) + old_records(n);
}

// The four digits of a local number for board k.
inline std::string number(int k)
{
    return field3(k % 1000) + std::to_string(k / 1000 % 10);
}

inline const std::string second_line = "HST 14.4, Files and messages";

// A reachable TNMEM board (601 342) and its expected record.
inline std::string memphis_line(int k)
{
    return "(601) 342-" + number(k) + "   MEMPHIS " + std::to_string(k) + ", Memphis TN  Jo Smith";
}
inline std::string memphis_record(int k)
{
    return record("MEMPHIS " + std::to_string(k), "TNMEM342-" + number(k));
}
inline std::string memphis_records(int from, int to)
{
    std::string bytes;
    for (int k = from; k <= to; ++k)
        bytes += memphis_record(k);
    return bytes;
}
inline const std::string toll_free_line = "(800) 555-1212   FREE CALL, Nowhere  Al Bundy";

inline std::vector<std::string> memphis_boards(int from, int to)
{
    std::vector<std::string> lines;
    for (int k = from; k <= to; ++k) {
        lines.push_back(memphis_line(k));
        lines.push_back(second_line);
    }
    return lines;
}

// Header lines that look like entries: the header pass must pass over them.
inline std::string listing_bytes(const std::vector<std::string>& lines)
{
    return test_support::listing_of(lines, "(212) 200-0000 header line ");
}

// States of the five files before a run over the given lines, and after
// it: the file the run ends on, and the reachable boards left out.
struct state_case {
    const char* what;
    files before;
    std::vector<std::string> lines;
    files after;
    const char* output_name;
    std::int64_t left_out = 0;
    bool lookups = true;
};

inline std::vector<state_case> state_cases()
{
    const std::string stale = "000 an old text\r\n";
    std::vector<std::string> hidden_second_lines{
        memphis_line(1), "(212) 200-0002   HIDDEN BOARD, read as a second line",
        toll_free_line,  "(212) 200-0003   SHOWN BOARD, New York NY  Ann Lee",
        second_line,     memphis_line(4),
        second_line,
    };
    return {
        {"no directory file", {}, memphis_boards(1, 2), {"002" + memphis_records(1, 2)}, "BBS.DAT"},
        {"empty BBS.DAT", {""}, memphis_boards(1, 1), {"001" + memphis_record(1)}, "BBS.DAT"},
        {"count field 0 is begun anew",
         {stale},
         memphis_boards(1, 1),
         {"001" + memphis_record(1)},
         "BBS.DAT"},
        {"count field 0 with records behind it is begun anew",
         {"000" + old_records(2)},
         memphis_boards(1, 1),
         {"001" + memphis_record(1)},
         "BBS.DAT"},
        {"count field without a number and nothing behind it is begun anew",
         {"-1"},
         memphis_boards(1, 1),
         {"001" + memphis_record(1)},
         "BBS.DAT"},
        {"records past the count are left over and written over",
         {filled(5) + old_records(3) + "!PART OF A RECO"},
         memphis_boards(1, 2),
         {"007" + old_records(5) + memphis_records(1, 2)},
         "BBS.DAT"},
        {"records past the count of a file that takes none stay",
         {filled(room) + "!PART", filled(3) + old_records(1)},
         memphis_boards(1, 1),
         {filled(room) + "!PART", "004" + old_records(3) + memphis_record(1)},
         "BBS1.DAT"},
        {"10 in BBS.DAT and 5 in BBS2.DAT",
         {filled(10), std::nullopt, filled(5)},
         memphis_boards(1, 3),
         {filled(10), std::nullopt, "008" + old_records(5) + memphis_records(1, 3)},
         "BBS2.DAT"},
        {"room for 5 and 12 reachable",
         {filled(room - 5)},
         memphis_boards(1, 12),
         {field3(room) + old_records(room - 5) + memphis_records(1, 5),
          "007" + memphis_records(6, 12)},
         "BBS.DAT"},
        {"a full file takes no more",
         {filled(room), stale},
         memphis_boards(1, 2),
         {filled(room), "002" + memphis_records(1, 2)},
         "BBS1.DAT"},
        {"a count above the room takes no more",
         {"700 more than full"},
         memphis_boards(1, 1),
         {"700 more than full", "001" + memphis_record(1)},
         "BBS1.DAT"},
        {"BBS1.DAT without BBS.DAT",
         {std::nullopt, filled(4)},
         memphis_boards(1, 2),
         {std::nullopt, "006" + old_records(4) + memphis_records(1, 2)},
         "BBS1.DAT"},
        {"count field in blanks and CR LF",
         {"  7\r\n" + old_records(7)},
         memphis_boards(1, 1),
         {"008\r\n" + old_records(7) + memphis_record(1)},
         "BBS.DAT"},
        {"no reachable board", {stale}, {toll_free_line, second_line}, {stale}, "BBS.DAT"},
        {"no reachable board behind a full file",
         {filled(room)},
         {toll_free_line},
         {filled(room)},
         "BBS1.DAT"},
        {"empty parameter string makes no lookups",
         {},
         memphis_boards(1, 3),
         {},
         "BBS.DAT",
         0,
         false},
        {"more boards than five files hold",
         {filled(room), filled(room), filled(room), filled(room), filled(room - 5)},
         memphis_boards(1, 12),
         {filled(room), filled(room), filled(room), filled(room),
          field3(room) + old_records(room - 5) + memphis_records(1, 5)},
         "BBS4.DAT",
         7},
        {"all five files full",
         {filled(room), filled(room), filled(room), filled(room), filled(room)},
         memphis_boards(1, 2),
         {filled(room), filled(room), filled(room), filled(room), filled(room)},
         "BBS4.DAT",
         2},
        {"second line that begins with a reachable number",
         {},
         hidden_second_lines,
         {"003" + memphis_record(1) + record("SHOWN BOARD", "NYNYO200-0003") + memphis_record(4)},
         "BBS.DAT"},
    };
}

// Empty when bytes are a directory file on the record grid, else what is
// wrong: a count field of three characters, digits with blanks before
// them; a line end right after it, if any; then exactly as many records as
// it counts, each beginning with "!".
inline std::string grid_fault(const std::string& bytes)
{
    const std::string field = bytes.substr(0, count_length);
    const std::size_t digits = field.find_first_not_of(' ');
    if (field.size() != count_length || digits == std::string::npos ||
        field.find_first_not_of("0123456789", digits) != std::string::npos)
        return "no count field: " + hex_around(bytes, 0);
    const std::size_t count = std::stoul(field.substr(digits));
    std::size_t begin = count_length;
    if (bytes.compare(count_length, 2, "\r\n") == 0)
        begin += 2;
    else if (bytes.compare(count_length, 1, "\n") == 0)
        begin += 1;
    if (bytes.size() != begin + record_length * count)
        return std::to_string(bytes.size()) + " bytes for a count of " + std::to_string(count) +
               " behind " + std::to_string(begin);
    for (std::size_t at = begin; at < bytes.size(); at += record_length)
        if (bytes[at] != '!')
            return "a record off the grid at offset " + std::to_string(at) + ": " +
                   hex_around(bytes, at);
    return "";
}

// Every file that differs from before is on the record grid.
inline void expect_written_on_grid(const scratch_dir& dir, const files& before)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto now = get(dir / names[i]);
        if (now && now != before[i]) {
            EXPECT_EQ(grid_fault(*now), "") << names[i];
        }
    }
}

// Heads of directory files, for a run that writes two records: each is
// refused with every file as it was, nothing guessed and nothing thrown
// away, or the run goes on, and every file it wrote is on the record grid
// with a count of the records it holds; "000" and an empty file hold no
// entries. Files that are only counted (full, or before the last one with
// entries) are read as text and left alone whatever their head.
struct head_case {
    const char* what;
    files before;
    std::string message; // empty: the run goes on
    files after;         // when it goes on
};

inline std::vector<head_case> head_cases(const std::string& two_records)
{
    const std::string no_number = "count field is not a number of entries";
    const std::string claims_more = "count field claims more entries than the file holds";
    const auto refused = [&](const char* what, files before, const std::string& why,
                             const char* file = "BBS.DAT") {
        return head_case{what, before, "Error: cannot write " + std::string(file) + ": " + why,
                         before};
    };
    const std::string seven = old_records(7);
    return {
        refused("7 and LF", {"7\n" + seven}, no_number),
        refused("7 and CR LF", {"7\r\n" + seven}, no_number),
        refused("7 right before the records", {"7" + seven}, no_number),
        {"007 and LF", {"007\n" + seven}, "", {"009\n" + seven + two_records}},
        {"007 and CR LF", {"007\r\n" + seven}, "", {"009\r\n" + seven + two_records}},
        {"blanks before 7", {"  7" + seven}, "", {"009" + seven + two_records}},
        refused("a sign", {"+07" + seven}, no_number),
        refused("a sign and nothing behind it", {"+07"}, claims_more),
        refused("letters behind a digit", {"5ab" + old_records(5)}, no_number),
        {"a fragment past the counted records",
         {"007" + seven + "!PART"},
         "",
         {"009" + seven + two_records}},
        {"999 and a few bytes: full", {"999!PA"}, "", {"999!PA", "002" + two_records}},
        {"only counted: 7 and LF before a file with entries",
         {"7\n" + seven, filled(2)},
         "",
         {"7\n" + seven, "004" + old_records(2) + two_records}},
        refused("in the file the pass moves on to", {filled(room - 1), "0\n" + old_records(2)},
                no_number, "BBS1.DAT"),
        refused("more entries than records", {"010" + old_records(9)}, claims_more),
        refused("a count and no records", {"7"}, claims_more),
        refused("a short count field", {"12"}, claims_more),
        refused("letters", {"abc" + old_records(2)}, no_number),
        refused("a minus sign", {"-01" + old_records(2)}, no_number),
        refused("hexadecimal", {"0x5" + old_records(2)}, no_number),
        refused("a short text before records", {"5!" + old_records(2)}, no_number),
        refused("letters in the file the pass moves on to",
                {filled(room - 1), "abc" + old_records(1)}, no_number, "BBS1.DAT"),
        {"000 and records", {"000" + old_records(3)}, "", {"002" + two_records}},
        {"empty", {""}, "", {"002" + two_records}},
    };
}

// Writes that fail for real, under a file size limit: the run ends with
// "Error: Check diskspace" and every file as it was.
struct failed_write_case {
    const char* what;
    files before;
    int boards;        // in the listing, each reachable
    std::size_t limit; // RLIMIT_FSIZE, in bytes
    const char* file;  // whose write fails
    bool in_full;      // named with its folder, as a journal is
};

inline std::vector<failed_write_case> failed_write_cases()
{
    return {
        {"appending behind old records",
         {filled(room - 5), "000 stale"},
         12,
         filled(room - 5).size() + 100,
         "BBS.DAT",
         false},
        // The journal is written before the file it keeps.
        {"a new file: the journal's first write", {}, 1, 2, ".BBS.morvex-journal", true},
    };
}

} // namespace adial_support
