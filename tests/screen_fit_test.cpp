#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "screen/fit.hpp"
#include "text/cp437.hpp"

namespace {

using screen::clip;
using screen::name_glyphs;
using screen::short_count;

TEST(screen_fit, counts_in_cells_of_each_width)
{
    struct count_case {
        std::int64_t count;
        std::size_t room;
        std::string shown;
    };
    // The window's tally cells are four and two wide; three covers the rest.
    const count_case cases[] = {
        {0, 4, "0"},
        {999, 4, "999"},
        {1000, 4, "1000"},
        {9999, 4, "9999"},
        {10000, 4, "10k"},
        {12999, 4, "12k"},
        {99999, 4, "99k"},
        {100000, 4, "100k"},
        {999999, 4, "999k"},
        {1000000, 4, "1M"},
        {999, 3, "999"},
        {1000, 3, "1k"},
        {99999, 3, "99k"},
        {100000, 3, "<M"},
        {1000000, 3, "1M"},
        {99, 2, "99"},
        {100, 2, "<k"},
        {999, 2, "<k"},
        {1000, 2, "1k"},
        {9999, 2, "9k"},
        {10000, 2, "<M"},
        {99999, 2, "<M"},
        {1000000, 2, "1M"},
        {10000000, 2, "<G"},
        {std::numeric_limits<std::int64_t>::max(), 2, "9E"},
        {std::numeric_limits<std::int64_t>::max(), 4, "9E"},
        {std::numeric_limits<std::int64_t>::max(), 25, "9223372036854775807"},
        {9, 1, "9"},
        {10, 1, "+"},
        {10, 0, ""},
    };
    for (const auto& c : cases) {
        const std::string shown = short_count(c.count, c.room);
        EXPECT_EQ(shown, c.shown) << c.count << " in " << c.room << " cells";
        EXPECT_LE(shown.size(), c.room) << c.count << " in " << c.room << " cells";
    }
}

TEST(screen_fit, clip_marks_a_cut)
{
    struct clip_case {
        std::u32string text;
        std::size_t room;
        std::u32string shown;
    };
    const clip_case cases[] = {
        {U"", 3, U""},           {U"abc", 3, U"abc"}, // fits exactly
        {U"abcd", 3, U"ab…"},                         // one too long
        {U"caféé", 4, U"caf…"},                       // the cut counts characters
        {U"caféé", 5, U"caféé"}, {U"ab", 0, U""},     {U"ab", 1, U"…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clip(c.text, c.room), c.shown)
            << testing::PrintToString(c.text) << " in " << c.room;
}

TEST(screen_fit, names_read_as_utf8_one_glyph_a_cell)
{
#ifdef _WIN32
    GTEST_SKIP() << "no C library width tables for UTF-8 on Windows, where no window is drawn";
#endif
    struct name_case {
        std::string name;
        std::u32string glyphs;
    };
    const name_case cases[] = {
        {"blt1", U"blt1"},
        {"caf\xC3\xA9", U"café"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", U"€?x"}, // an emoji takes two columns
        {"\xE6\x97\xA5", U"?"},                    // so does a CJK character
        {"e\xCC\x81", U"e?"},                      // a combining accent takes none
        // Not UTF-8: every byte that is not part of a sequence is one "?".
        {"caf\xE9", U"caf?"},
        {"\xC3", U"?"},
        {"\xC3x", U"?x"},
        {"\xE2\x82x", U"??x"},
        {"\xC0\xAF", U"??"},           // an overlong "/"
        {"\xED\xA0\x80", U"???"},      // a surrogate
        {"\xF4\x90\x80\x80", U"????"}, // past U+10FFFF
        {"\xFF", U"?"},
        // Controls, C1 ones too, never reach the terminal.
        {"a\nb\tc\x7F"
         "d\xC2\x85",
         U"a?b?c?d?"},
        {"\xC2\xA0\xC3\xBF", U"\u00A0\u00FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_glyphs(c.name), c.glyphs) << testing::PrintToString(c.name);
}

} // namespace

// What the terminal sends for a glyph of a name: every code point in the
// shortest UTF-8, four bytes past U+FFFF.
TEST(screen_fit, glyphs_go_out_as_utf8)
{
    const struct {
        char32_t u;
        std::string bytes;
    } rows[] = {
        {U'\x7F', "\x7F"},
        {U'\x80', "\xC2\x80"},
        {U'\u07FF', "\xDF\xBF"},
        {U'\u0800', "\xE0\xA0\x80"},
        {U'\uFFFD', "\xEF\xBF\xBD"},
        {U'\U00010000', "\xF0\x90\x80\x80"},
        {U'\U0001D400', "\xF0\x9D\x90\x80"},
        {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<std::uint32_t>(r.u));
        std::string out;
        text::append_utf8(out, r.u);
        EXPECT_EQ(out, r.bytes);
    }
}
