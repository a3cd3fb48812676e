// Helpers for the Adial tests: the five directory files set up and compared
// byte for byte, and directory records built by hand from the record layout.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace adial_support {

namespace fs = std::filesystem;
using test_support::scratch_dir;

inline constexpr std::array<const char*, 5> names{"BBS.DAT", "BBS1.DAT", "BBS2.DAT", "BBS3.DAT",
                                                  "BBS4.DAT"};
// What each of the five files holds; nullopt where there is none.
using files = std::array<std::optional<std::string>, 5>;

inline void put(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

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

inline std::string hex_around(const std::string& bytes, std::size_t at)
{
    std::string out;
    const std::size_t from = at < 8 ? 0 : at - 8;
    for (std::size_t i = from; i < bytes.size() && i < from + 24; ++i) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(bytes[i]));
        out += cell;
    }
    return out;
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
           " / " + std::to_string(got->size()) + ")\n  want: " + hex_around(*want, at) +
           "\n  got:  " + hex_around(*got, at);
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
    return line.append(pad(name, 26)).append("/  ").append(pad(dial, 44));
}

// n in three digits, as a count field holds it.
inline std::string field3(int n)
{
    std::string digits = std::to_string(n);
    return std::string(3 - digits.size(), '0') + digits;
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

} // namespace adial_support
