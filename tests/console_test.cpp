/*
 * Checks a text-mode screen model: bordered windows stacked on a grid of cells, with text written
 * inside the active one. Each test builds its own console, drives it through calls such as
 * open_window, go_to and write, and then reads the grid back through at, cells and cursor. Two
 * coordinate systems meet here: open_window, at and cursor count from the screen's corner, while
 * go_to counts from the first cell inside the border. Closing a window must bring back the cells
 * it covered and hand writing to the window below. The version number stands for visible change,
 * so calls that do nothing are checked to leave it alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen/console.hpp"

namespace {

using screen::attribute;
using screen::cell;
using screen::console;
using screen::position;

// The two colours differ from each other and from the 0x07 expected outside a window, so a cell's
// attr tells which part painted it.
constexpr attribute border = 0x1B;
constexpr attribute interior = 0x6F;

// Takes screen coordinates, so a window's border counts as cells too. It compares characters only;
// colours need their own check.
std::string text_at(const console& c, int row, int column, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>(c.at(row, column + i).ch);
    return out;
}

// A copy, so it keeps the old cells while the console goes on changing. The cells come row by row,
// which the resize test relies on when it indexes row * 80 + column.
std::vector<cell> snapshot(const console& c)
{
    return {c.cells().begin(), c.cells().end()};
}

// A window over screen rows 1..4 and columns 2..7: interior 2 rows by 4.
int open_small(console& c)
{
    // Both corners belong to the window, so the border takes rows 1 and 4 and columns 2 and 7.
    // Interior cell r,c is therefore screen cell 2 + r, 3 + c.
    return c.open_window(1, 2, 4, 7, border, interior);
}

TEST(console, window_draws_border_and_interior)
{
    console c;
    ASSERT_EQ(c.rows(), 25);
    ASSERT_EQ(c.columns(), 80);
    const int handle = c.open_window(0, 35, 23, 79, border, interior);
    EXPECT_NE(handle, 0);

    struct expected_cell {
        int row, column;
        unsigned char ch;
        attribute attr;
    };
    // Border corners and edges first, then interior cells, then cells just outside the rectangle:
    // 0,34 is one left of its corner and row 24 is one below it, so drawing a cell too far shows
    // up.
    const expected_cell cases[] = {
        {0, 35, 0xDA, border},  {0, 36, 0xC4, border},   {0, 78, 0xC4, border},
        {0, 79, 0xBF, border},  {1, 35, 0xB3, border},   {22, 79, 0xB3, border},
        {23, 35, 0xC0, border}, {23, 50, 0xC4, border},  {23, 79, 0xD9, border},
        {1, 36, ' ', interior}, {22, 78, ' ', interior}, {12, 60, ' ', interior},
        {0, 34, ' ', 0x07},     {24, 35, ' ', 0x07},     {24, 79, ' ', 0x07},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << e.row << "," << e.column);
        EXPECT_EQ(c.at(e.row, e.column).ch, e.ch);
        EXPECT_EQ(c.at(e.row, e.column).attr, e.attr);
    }
    EXPECT_EQ(c.cursor(), (position{1, 36}));
    EXPECT_EQ(c.open_windows(), 1U);
}

TEST(console, write_formats_and_takes_interior_colour)
{
    console c;
    c.open_window(0, 0, 2, 60, border, interior);
    // Here %d must take a full 64-bit value. The result is 47 characters, which fits the 59
    // columns of the interior, so no wrap disturbs the check.
    c.write("%d|%d|%s for Adial|100%%", std::int64_t{-42}, INT64_MAX, "BBS1.DAT");
    const std::string expected = "-42|9223372036854775807|BBS1.DAT for Adial|100%";
    EXPECT_EQ(text_at(c, 1, 1, static_cast<int>(expected.size())), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(c.at(1, 1 + static_cast<int>(i)).attr, interior) << "column " << i;
    EXPECT_EQ(c.cursor(), (position{1, 1 + static_cast<int>(expected.size())}));

    // A text ends at its first NUL, as a C text would.
    c.go_to(0, 0);
    // The length 5 is given because a view made from the bare literal would stop at the NUL
    // itself. Only "ab" is written, over the "-4" of the earlier "-42|", which leaves "ab2|".
    c.write("%s", std::string_view("ab\0cd", 5));
    EXPECT_EQ(text_at(c, 1, 1, 4), "ab2|");
}

TEST(console, write_wraps_and_scrolls_inside_the_interior)
{
    console c;
    open_small(c);
    c.write("%s", "abcd");
    // Exactly at the right edge: nothing wraps until the next character.
    EXPECT_EQ(text_at(c, 3, 3, 4), "    ");
    // Four characters fill columns 3 to 6, and the cursor is reported on the last of them, not on
    // the border at column 7.
    EXPECT_EQ(c.cursor(), (position{2, 6}));
    c.write("%s", "efgh");
    EXPECT_EQ(text_at(c, 2, 3, 4), "abcd");
    EXPECT_EQ(text_at(c, 3, 3, 4), "efgh");
    // Both rows are full, so the "i" needs a third: the interior scrolls up, "abcd" is lost, and
    // the freed row is blank in the interior colour before "ij" lands in it.
    c.write("%s", "ij");
    EXPECT_EQ(text_at(c, 2, 3, 4), "efgh");
    EXPECT_EQ(text_at(c, 3, 3, 4), "ij  ");
    EXPECT_EQ(c.at(3, 5).attr, interior);
    EXPECT_EQ(c.cursor(), (position{3, 5}));
    // The border is never written over.
    EXPECT_EQ(c.at(2, 7).ch, 0xB3);
    EXPECT_EQ(c.at(4, 3).ch, 0xC4);
    EXPECT_EQ(c.at(1, 4).ch, 0xC4);
}

TEST(console, glyphs_take_a_cell_each_and_wrap_as_text_does)
{
    console c;
    open_small(c); // interior 2 rows by 4
    c.go_to(0, 1);
    // Starting at screen 2,4, three glyphs reach the right edge at 2,6. The line end is no line
    // break here: it takes cell 3,3 as a '?', and the last glyph follows at 3,4.
    c.write_glyphs(U"a\u00E9\u2026\n\U0001F600");
    // ASCII as code page 437 would give it; others with a plain stand-in;
    // a control, or what is no character, never reaches a cell.
    const cell expected[] = {{'a', interior},
                             {'?', interior, U'\u00E9'},
                             {'>', interior, U'\u2026'},
                             {'?', interior},
                             {'?', interior, U'\U0001F600'}};
    const position at[] = {{2, 4}, {2, 5}, {2, 6}, {3, 3}, {3, 4}};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(c.at(at[i].row, at[i].column), expected[i]) << "glyph " << i;
    EXPECT_EQ(c.cursor(), (position{3, 5}));
    // A lone surrogate and the first value past U+10FFFF: both show as '?', and no original
    // character is kept beside it.
    c.write_glyphs(std::u32string{static_cast<char32_t>(0xD800), static_cast<char32_t>(0x110000)});
    EXPECT_EQ(c.at(3, 5), (cell{'?', interior}));
    EXPECT_EQ(c.at(3, 6), (cell{'?', interior}));
}

TEST(console, clear_to_end_of_line_keeps_the_write_position)
{
    console c;
    c.open_window(0, 0, 3, 9, border, interior);
    c.write("%s", "abcdefgh");
    c.go_to(0, 2);
    c.clear_to_end_of_line();
    EXPECT_EQ(text_at(c, 1, 1, 8), "ab      ");
    EXPECT_EQ(c.cursor(), (position{1, 3}));
    c.write("%s", "X");
    EXPECT_EQ(text_at(c, 1, 1, 8), "abX     ");
    EXPECT_EQ(c.at(1, 9).ch, 0xB3) << "clearing stops at the interior's edge";
}

TEST(console, close_restores_what_the_window_covered)
{
    console c;
    const auto before = snapshot(c);
    c.open_window(0, 0, 5, 20, border, 0x17);
    c.go_to(1, 1);
    c.write("%s", "under");
    const auto with_first = snapshot(c);
    const position first_cursor = c.cursor();

    // Overlaps the first window from 2,4 on, covering the "der" of "under" at 2,2 to 2,6, so
    // closing must restore text as well as border and colour.
    c.open_window(2, 4, 8, 30, border, interior);
    c.write("%s", "over");
    c.close_window();
    EXPECT_EQ(snapshot(c), with_first);
    EXPECT_EQ(c.cursor(), first_cursor);

    // The first window is active again, with its write position.
    c.write("%s", "!");
    EXPECT_EQ(text_at(c, 2, 2, 6), "under!");
    // 0x17 is the first window's own interior colour, so this shows that writing went back to that
    // window and not just to its position.
    EXPECT_EQ(c.at(2, 7).attr, 0x17);

    c.close_window();
    EXPECT_EQ(snapshot(c), before);
    EXPECT_EQ(c.open_windows(), 0U);
}

TEST(console, go_to_outside_the_interior_is_refused)
{
    console c;
    open_small(c); // interior 2 rows by 4 columns
    ASSERT_TRUE(c.go_to(1, 1));
    // Valid positions are rows 0 to 1 and columns 0 to 3, so 2,0 and 0,4 are each one past the
    // end. A refused move leaves the cursor at 3,4, where 1,1 put it.
    const position refused[] = {{-1, 0}, {0, -1}, {2, 0}, {0, 4}, {5, 5}};
    for (const position& p : refused) {
        SCOPED_TRACE(testing::Message() << "go to " << p.row << "," << p.column);
        EXPECT_FALSE(c.go_to(p.row, p.column));
        EXPECT_EQ(c.cursor(), (position{3, 4}));
    }
    c.write("%s", "Z");
    EXPECT_EQ(c.at(3, 4).ch, 'Z');
    EXPECT_TRUE(c.go_to(1, 3));
}

TEST(console, nothing_happens_without_a_window)
{
    console c;
    const auto before = snapshot(c);
    const std::uint64_t version = c.version();
    EXPECT_FALSE(c.go_to(0, 0));
    c.write("%s", "lost");
    c.clear_to_end_of_line();
    c.close_window();
    EXPECT_EQ(snapshot(c), before);
    EXPECT_EQ(c.version(), version);
}

TEST(console, window_that_does_not_fit_is_not_opened)
{
    struct size_case {
        int rows, columns;
    };
    // The window reaches row 23 and column 79 and so needs 24 by 80: the first two sizes are one
    // row and one column short.
    for (const size_case s : {size_case{23, 80}, size_case{24, 79}, size_case{10, 40}}) {
        SCOPED_TRACE(testing::Message() << s.rows << "x" << s.columns);
        console c(s.rows, s.columns);
        c.clear_screen();
        const auto before = snapshot(c);
        EXPECT_EQ(c.open_window(0, 35, 23, 79, border, interior), 0);
        EXPECT_EQ(c.open_windows(), 0U);
        EXPECT_FALSE(c.go_to(1, 17));
        c.write("%s", "MOR_VEX");
        c.clear_to_end_of_line();
        EXPECT_EQ(snapshot(c), before);
    }
    console exact(24, 80);
    EXPECT_NE(exact.open_window(0, 35, 23, 79, border, interior), 0);
    // A rectangle with no room inside its border is no window either.
    console c;
    // Rows 3 and 4 would both be border, with no row between them; the next call does the same
    // with columns.
    EXPECT_EQ(c.open_window(3, 3, 4, 10, border, interior), 0);
    EXPECT_EQ(c.open_window(3, 3, 10, 4, border, interior), 0);
}

TEST(console, clear_screen_takes_the_colour_under_the_cursor)
{
    console c;
    c.open_window(2, 2, 6, 10, border, interior);
    c.go_to(1, 1);
    c.clear_screen();
    EXPECT_EQ(c.cursor(), (position{0, 0}));
    for (const cell& x : c.cells())
        ASSERT_EQ(x, (cell{' ', interior}));
    // Closing puts the old cells back only in rows 2 to 6 and columns 2 to 10. Cell 0,0 lies
    // outside them and keeps the window's colour.
    c.close_window();
    c.clear_screen(); // the cell at 0,0 is blank in the window's colour now
    EXPECT_EQ(c.at(24, 79), (cell{' ', interior}));
}

TEST(console, cursor_hides_and_comes_back)
{
    console c;
    EXPECT_TRUE(c.cursor_visible());
    c.hide_cursor();
    // Hiding does not nest: after two calls a single show_cursor is enough.
    c.hide_cursor();
    EXPECT_FALSE(c.cursor_visible());
    c.show_cursor();
    EXPECT_TRUE(c.cursor_visible());
    const std::uint64_t version = c.version();
    c.show_cursor();
    EXPECT_EQ(c.version(), version) << "showing a visible cursor changes nothing";
}

TEST(console, prepare_takes_the_display_size)
{
    console c;
    // Mark the screen: everything but the window's rectangle in its colour.
    c.open_window(0, 0, 2, 4, border, interior);
    // Colours the whole grid, window included. Closing later restores the default cells under the
    // window, so 0,0 and 24,79 end up different and both can be recognised after the new size is
    // taken.
    c.clear_screen();
    c.prepare(40, 120);
    EXPECT_EQ(c.rows(), 25) << "no new size while a window is open";
    c.close_window();

    c.prepare(40, 120);
    ASSERT_EQ(c.rows(), 40);
    ASSERT_EQ(c.columns(), 120);
    EXPECT_EQ(c.at(0, 0), cell{}) << "kept where the sizes overlap";
    EXPECT_EQ(c.at(24, 79), (cell{' ', interior})) << "kept where the sizes overlap";
    EXPECT_EQ(c.at(39, 119), cell{}) << "new cells are blank";
    EXPECT_NE(c.open_window(30, 100, 39, 119, border, interior), 0);
}

// A new size while the main window is open: refused when the window would
// not fit, else the grid keeps its cells where the sizes overlap.
TEST(console, resize_keeps_open_windows_or_refuses)
{
    struct row {
        int rows, columns;
        bool fits;
    };
    const row rows[] = {
        {20, 60, false}, {23, 80, false}, {24, 79, false}, {24, 80, true},
        {25, 80, true},  {40, 120, true}, {0, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rows << "x" << r.columns);
        console c;
        c.open_window(0, 35, 23, 79, border, interior);
        // The interior starts at 1,36, so 21,42 is 1 + 21, 36 + 42.
        c.go_to(21, 42); // the interior's last cell: the cursor at 22,78
        const std::vector<cell> before = snapshot(c);
        const std::uint64_t version = c.version();
        EXPECT_EQ(c.resize(r.rows, r.columns), r.fits);
        if (!r.fits) {
            EXPECT_EQ(c.rows(), 25);
            EXPECT_EQ(c.columns(), 80);
            EXPECT_EQ(snapshot(c), before);
            continue;
        }
        EXPECT_EQ(c.rows(), r.rows);
        EXPECT_EQ(c.columns(), r.columns);
        // At 25 by 80 the size stays as it was, so no new version is asked for.
        if (r.rows != 25 || r.columns != 80) {
            EXPECT_NE(c.version(), version) << "a display would miss the change";
        }
        // 24 by 80 is the smallest size accepted, so these cells exist in each grid that gets
        // here. The index uses 80 because before was taken at the old width, whatever the new one
        // is.
        for (int row_at = 0; row_at < 24; ++row_at)
            for (int column = 0; column < 80; ++column)
                ASSERT_EQ(c.at(row_at, column),
                          before[static_cast<std::size_t>(row_at * 80 + column)])
                    << row_at << "," << column;
        EXPECT_EQ(c.cursor(), (position{22, 78}));
        // Closing the window still puts back what it covered.
        c.close_window();
        // The corners at 0,35 and 23,79 held border characters; blanks there show that the covered
        // cells outlived the change of size.
        EXPECT_EQ(c.at(0, 35).ch, ' ');
        EXPECT_EQ(c.at(23, 79).ch, ' ');
    }
}

} // namespace
