/*
 * Drives the progress window through its public calls and checks both the grid of cells it keeps
 * and what reaches a display. Most tests wrap progress_screen in faked, whose fake_display writes
 * into a fake_state that the test also holds, so that the kept cells and the received cells can be
 * compared. Window positions go through check_string_at or glyphs_at, which add the window's
 * offset, while screen_text and direct calls of at() take screen positions. Updates may wait until
 * model(), screen_end() or restore() is called, so a test asks for the model again after its
 * updates. The later tests open a real screen::terminal on a pseudo-terminal and search the bytes
 * it sent.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "os/platform.hpp"
#include "screen/console.hpp"
#include "screen/display.hpp"
#include "screen/progress.hpp"
#include "screen/terminal.hpp"
#include "support.hpp"
#include "text/cp437.hpp"

namespace {

using screen::cell;
using screen::console;
using screen::position;
using screen::progress_screen;

// The high hex digit is the background: 1 is blue and 6 is brown, which
// terminal_draws_through_terminfo looks for on xterm as colours 44 and 43.
constexpr screen::attribute border = 0x1B;
constexpr screen::attribute interior = 0x6F;

// The main window's interior starts at screen row 1, column 36.
constexpr int window_top = 1;
// The window's border stands in columns 35 and 79, so the interior runs from 36 to 78, which is 43
// cells. Tests that compare a whole window row use that width.
constexpr int window_left = 36;

// Reads raw cell bytes at screen coordinates. It stops at the right edge of the console, so the
// result can be shorter than count; the row is not limited and must exist.
std::string screen_text(const console& c, int row, int column, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count && column + static_cast<int>(i) < c.columns(); ++i)
        out += static_cast<char>(c.at(row, column + static_cast<int>(i)).ch);
    return out;
}

// Text at a position of the main window, compared cell by cell.
testing::AssertionResult check_string_at(const console& c, int row, int column,
                                         std::string_view expected)
{
    // Reads as many cells as the expected text has, so cells after it go unchecked unless the
    // caller adds blanks. Window position 8, 18 becomes screen row 9, column 54.
    const std::string actual =
        screen_text(c, window_top + row, window_left + column, expected.size());
    if (actual == expected)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "at window " << row << "," << column << ": \"" << actual
                                       << "\", expected \"" << expected << "\"";
}

// A display that keeps what it was sent, as a terminal would show it.
struct fake_state {
    int rows = 25;
    int columns = 80;
    // Empty until the first clear() gives it rows times columns blank cells, so an empty grid
    // means that the display was never cleared.
    std::vector<cell> grid;
    position cursor;
    bool cursor_visible = true;
    int clears = 0;
    // Counts the cells sent, including those sent again with the same content. Tests compare this
    // total before and after a refresh to show that unchanged cells are not sent.
    std::uint64_t cells = 0;
    int flushes = 0;
    // One entry for each give_back call, so the size shows how often the terminal was given back.
    // The tests expect 24, the row below the window, or -1 when no window was drawn.
    std::vector<int> given_back_rows;
};

// Records calls in a state it shares with the test. The progress_screen takes ownership of the
// display itself, so the shared state is the test's way to see what was sent.
class fake_display final : public screen::display {
public:
    explicit fake_display(std::shared_ptr<fake_state> state) : s_(std::move(state)) {}
    screen::screen_size size() override { return {s_->rows, s_->columns}; }
    void clear() override
    {
        ++s_->clears;
        s_->grid.assign(static_cast<std::size_t>(s_->rows * s_->columns), cell{});
    }
    void put(int row, int column, std::span<const cell> cells) override
    {
        // The cells go in row order, and column is a local copy that moves along the run. The
        // checked at() throws if a cell falls outside the grid, which also catches a put() before
        // the first clear().
        for (const cell& c : cells)
            s_->grid.at(static_cast<std::size_t>(row * s_->columns + column++)) = c;
        s_->cells += cells.size();
    }
    void place_cursor(position where, bool visible) override
    {
        s_->cursor = where;
        s_->cursor_visible = visible;
    }
    void flush() override { ++s_->flushes; }
    void give_back(int row) noexcept override { s_->given_back_rows.push_back(row); }

private:
    std::shared_ptr<fake_state> s_;
};

// Bundles a progress_screen with the state its fake display writes to, so that a test can drive
// one and inspect the other.
struct faked {
    // Must stay declared before screen: members are initialised in declaration order, and the
    // display is built from this pointer.
    std::shared_ptr<fake_state> state = std::make_shared<fake_state>();
    progress_screen screen;
    explicit faked(int rows = 25, int columns = 80)
        : state(make_state(rows, columns)), screen(std::make_unique<fake_display>(state))
    {}
    // Static, so that it can run before the object's members exist; refresh_sends_only_changes
    // also uses it without any progress_screen.
    static std::shared_ptr<fake_state> make_state(int rows, int columns)
    {
        auto s = std::make_shared<fake_state>();
        s->rows = rows;
        s->columns = columns;
        return s;
    }
    // True when the display holds exactly the model's cells. Both ends of both ranges are passed,
    // so a different size counts as a difference and a display that was never cleared does not
    // match a model that has cells.
    bool shows_model() const
    {
        const auto model = screen.model().cells();
        return std::equal(model.begin(), model.end(), state->grid.begin(), state->grid.end());
    }
};

// The city grid as the window shows it: four columns of names, by row.
constexpr std::string_view city_grid[11][4] = {
    {"AZPHO", "CODEN", "MIDET", "ORPOR"}, {"CACOL", "CTHAR", "MNMIN", "PAPHI"},
    {"CAGLE", "DCWAS", "MOKCI", "PAPIT"}, {"CALAN", "FLMIA", "MOSLO", "TNMEM"},
    {"CAOAK", "FLORL", "NCRTP", "TXAUS"}, {"CAPAL", "FLTAM", "NJNBR", "TXDAL"},
    {"CASAC", "GAATL", "NJNEW", "TXHOU"}, {"CASAN", "ILCHI", "NYHEM", "UTSLC"},
    {"CASDI", "ININD", "NYNYO", "WASEA"}, {"CASFA", "MABOS", "OHCLE", "WIMIL"},
    {"CASJO", "MIAAR", "OHCOL", ""}};
// Each of the first three columns takes 11 cells: a name of five, a gap of two and a tally of
// four. The last starts at 34, so its tally gets only cells 41 and 42 before the border.
constexpr int grid_columns[4] = {1, 12, 23, 34};

TEST(screen, layout_after_begin)
{
    faked f;
    f.screen.screen_begin("blt1", "mor_vex");
    const console& m = f.screen.model();

    struct text_case {
        int row, column;
        std::string text;
    };
    // The rows of 43 blanks are whole interior rows, which shows that nothing is written on rows
    // 0, 4 and 10 when no cities were chosen.
    const text_case texts[] = {
        {1, 17, "MOR_VEX"},           {2, 12, "BBS List Processsor"},
        {5, 1, "Input:     blt1"},    {6, 1, "Output:    mor_vex"},
        {7, 1, "Current:"},           {8, 1, "Total Processed:"},
        {9, 1, "PCP Reachable: "},    {0, 0, std::string(43, ' ')},
        {4, 0, std::string(43, ' ')}, {10, 0, std::string(43, ' ')},
    };
    for (const auto& t : texts)
        EXPECT_TRUE(check_string_at(m, t.row, t.column, t.text));
    // Only the position of this text is checked, not its wording: three blank cells and then
    // something that is not blank.
    const std::string notice = screen_text(m, window_top + 3, window_left, 43);
    EXPECT_EQ(notice.substr(0, 3), "   ");
    EXPECT_NE(notice.substr(3, 1), " ") << "the maker's notice starts at column 3: " << notice;

    for (int r = 0; r < 11; ++r) {
        for (int k = 0; k < 4; ++k) {
            const std::string_view city = city_grid[r][k];
            if (city.empty())
                continue;
            // The grid fills window rows 11 to 21. Its last row has only three names, and the
            // empty entry there is skipped above.
            EXPECT_TRUE(check_string_at(m, 11 + r, grid_columns[k], city));
            // No tally before the city's first board.
            EXPECT_TRUE(check_string_at(m, 11 + r, grid_columns[k] + 5, k == 3 ? "  " : "      "));
        }
    }

    // The two corners fix the outer size of the window: rows 0 to 23 and columns 35 to 79, border
    // included.
    EXPECT_EQ(m.at(0, 35), (cell{0xDA, border}));
    EXPECT_EQ(m.at(23, 79), (cell{0xD9, border}));
    EXPECT_EQ(m.at(window_top + 1, window_left + 17).attr, interior);
    // On rows 0 to 23 only the 35 columns left of the border lie outside the window; row 24 is
    // below it, so all 80 of its columns are checked.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < (r < 24 ? 35 : 80); ++c)
            ASSERT_EQ(m.at(r, c), cell{}) << "outside the window at " << r << "," << c;
    EXPECT_FALSE(m.cursor_visible());
    EXPECT_EQ(m.open_windows(), 1U);
}

TEST(screen, a_short_run_updates_names_and_totals)
{
    faked f;
    progress_screen& s = f.screen;
    // The model as drawn so far: each call gives it every update made.
    auto m = [&s]() -> const console& { return s.model(); };
    s.screen_begin("blt1", "mor_vex");

    // An empty name is a valid board name and leaves all 31 cells of its field blank.
    s.screen_show_current("");
    s.screen_show_processed(1);
    s.tally_city("TNMEM");
    s.screen_show_reachable(1);
    EXPECT_TRUE(check_string_at(m(), 7, 12, std::string(31, ' ')));
    EXPECT_TRUE(check_string_at(m(), 8, 17, " 1 "));
    EXPECT_TRUE(check_string_at(m(), 9, 17, " 1 "));
    EXPECT_TRUE(check_string_at(m(), 14, 34, "TNMEM  1 "));

    // Longer than 29: cut; a newline would end the name.
    s.screen_show_current("The Quite Remarkably Long Board Name");
    s.screen_show_processed(2);
    // The field has 31 cells but a name gets 29, so two blanks stay at the end. "The Quite
    // Remarkably Long Boa" is exactly 29 characters.
    EXPECT_TRUE(check_string_at(m(), 7, 12, "The Quite Remarkably Long Boa  "));
    // The shorter name must also blank what the longer one left behind, hence the 26 blanks
    // checked after it.
    s.screen_show_current("Short");
    s.screen_show_processed(10);
    EXPECT_TRUE(check_string_at(m(), 7, 1, "Current:   Short" + std::string(26, ' ')));
    s.screen_show_current("Two\nlines");
    EXPECT_TRUE(check_string_at(m(), 7, 12, "Two" + std::string(28, ' ')));

    // The first five characters choose the city and the rest is ignored, so ILCHI1708 and ILCHI
    // give two. The empty code, the lower-case one and the four-letter one match no city and are
    // dropped without an error.
    for (const char* code : {"ILCHI1708", "", "TXDAL817-", "ilchi", "ILCH", "ILCHI"})
        s.tally_city(code);
    s.screen_show_reachable(3);
    EXPECT_TRUE(check_string_at(m(), 8, 18, "10"));
    EXPECT_TRUE(check_string_at(m(), 9, 18, "3"));
    EXPECT_TRUE(check_string_at(m(), 18, 12, "ILCHI  2 "));
    EXPECT_TRUE(check_string_at(m(), 16, 34, "TXDAL  1"));
    // Every other tally field is still blank.
    EXPECT_TRUE(check_string_at(m(), 11, 1, "AZPHO      CODEN      MIDET      ORPOR  "));

    // The last update was the reachable count, a single digit in column 18 of row 9, so the cursor
    // must end up in column 19.
    s.screen_end();
    EXPECT_TRUE(m().cursor_visible());
    EXPECT_EQ(m().cursor(), (position{window_top + 9, window_left + 19})) << "after the last text";
    EXPECT_TRUE(f.shows_model());
}

// Guards the delayed drawing: updates that are replaced before they are drawn may be skipped, but
// the final cells and cursor must not depend on that.
TEST(screen, updates_drawn_late_leave_what_drawing_each_at_once_would)
{
    // One screen is looked at after every call, which draws each update at
    // once; the other only at the end. Both must end the same, cursor too.
    faked late;
    faked at_once;
    // Makes the same call on both screens, then asks only at_once for its model, which forces its
    // pending updates to be drawn. Asking late for its model inside the loop would make the two
    // screens alike and the test empty.
    auto both = [&](auto&& call) {
        call(late.screen);
        call(at_once.screen);
        (void)at_once.screen.model();
    };
    both([](progress_screen& s) { s.screen_begin("blt1", "BBS.DAT"); });
    const char* const cities[] = {"WIMIL", "CASJO1415", "ILCHI1708", "TNMEM", "WIMIL", "AZPHO"};
    for (int i = 1; i <= 700; ++i) {
        // 7919 shares no factor with 1000, so the 700 names all differ. Their numbers have one to
        // three digits, so shorter names often follow longer ones.
        const std::string name = "Board " + std::to_string(i * 7919 % 1000);
        both([&](progress_screen& s) { s.screen_show_current(name); });
        both([&](progress_screen& s) { s.screen_show_processed(i); });
        // Every third board has no city. Of 700 boards WIMIL gets those where i % 6 is 4, which
        // are 4, 10 and so on up to 700, or 117. The call after the loop makes it 118.
        if (i % 3 != 0) {
            both([&](progress_screen& s) { s.tally_city(cities[i % 6]); });
            // i - i / 3 is the number of boards up to i that were not skipped: for i = 5 it is 4,
            // for boards 1, 2, 4 and 5.
            both([&](progress_screen& s) { s.screen_show_reachable(i - i / 3); });
        }
        if (i == 350)
            both([](progress_screen& s) { s.screen_show_adial_file("BBS1.DAT"); });
    }
    // The last call before the end decides where the cursor stands.
    both([](progress_screen& s) { s.tally_city("WIMIL"); });
    // This name is the last update, so the cursor must stand after it, although the window has
    // fields further down that also changed.
    both([](progress_screen& s) { s.screen_show_current("Last"); });
    both([](progress_screen& s) { s.screen_end(); });

    const console& a = late.screen.model();
    const console& b = at_once.screen.model();
    // Compares whole cells, so a difference in attribute or in the Unicode character counts as
    // well as one in the byte.
    EXPECT_TRUE(std::equal(a.cells().begin(), a.cells().end(), b.cells().begin(), b.cells().end()));
    EXPECT_EQ(a.cursor(), b.cursor());
    EXPECT_TRUE(late.shows_model());
    // WIMIL's tally of 118 takes its short form in the two cells it has.
    EXPECT_TRUE(check_string_at(a, 20, 34, "WIMIL  <k"));
    // WIMIL's tally ends in the last interior column, so the start of the next row is checked for
    // anything that spilled over.
    EXPECT_TRUE(check_string_at(a, 21, 0, " CASJO"));
}

// A count that outgrows its cells must change to a short form and not run into the next name or
// the border. The cases include a last-column tally of 108, which shows as "<k", and 1000, which
// fits again as "1k".
TEST(screen, tallies_grow_in_place_and_never_leave_their_cells)
{
    struct tally_case {
        std::string_view code;
        int boards;
        int row, column;           // where the tally starts
        std::string_view on_row;   // text from the city's column
        std::string_view next_row; // from column 0 of the next row, "" = not checked
    };
    // Four cells up to the next column of names, two up to the border.
    const tally_case cases[] = {
        {"AZPHO", 1000, 11, 1, "AZPHO  1000CODEN", ""},
        {"AZPHO", 12345, 11, 1, "AZPHO  12k CODEN", ""},
        {"DCWAS301-", 9, 13, 12, "DCWAS  9 ", ""},
        {"OHCOL", 1234, 21, 23, "OHCOL  1234", ""},
        {"TNMEM", 12, 14, 34, "TNMEM  12", " CAOAK"},
        {"TNMEM", 108, 14, 34, "TNMEM  <k", " CAOAK"},
        {"TXAUS", 100, 15, 34, "TXAUS  <k", " CAPAL"},
        {"TXAUS", 1000, 15, 34, "TXAUS  1k", " CAPAL"},
        {"WIMIL", 12345, 20, 34, "WIMIL  <M", " CASJO"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.code << " x" << t.boards);
        faked f;
        f.screen.screen_begin("blt1", "mor_vex");
        // tally_city adds one board a call, so a tally is reached by calling it that many times.
        // The model is asked for only afterwards. The text is then checked from the city's name
        // on; the count itself starts seven cells to the right of it.
        for (int i = 0; i < t.boards; ++i)
            f.screen.tally_city(t.code);
        const console& m = f.screen.model();
        EXPECT_TRUE(check_string_at(m, t.row, t.column, t.on_row));
        if (!t.next_row.empty()) {
            EXPECT_TRUE(check_string_at(m, t.row + 1, 0, t.next_row));
        }
    }
}

// Finding the names on the screen, and not in city_grid, ties each tally to the place where its
// city is really shown.
TEST(screen, every_city_on_the_window_has_a_tally_of_its_own)
{
    // The names come off the window itself: five capitals followed by two
    // blanks. Each is tallied a different number of times (1 to 43), and
    // each must then show exactly its own count.
    faked f;
    f.screen.screen_begin("blt1", "mor_vex");
    struct place {
        int row, column;
        std::string name;
    };
    // Rows and columns here are screen positions, since whole screen rows are scanned, so the
    // reads below add no window offset.
    std::vector<place> cities;
    const console& before = f.screen.model();
    for (int row = 0; row < before.rows(); ++row) {
        const std::string text =
            screen_text(before, row, 0, static_cast<std::size_t>(before.columns()));
        // The bound keeps all seven characters inside the row. A row shorter than seven would give
        // no match.
        for (std::size_t at = 0; at + 7 <= text.size(); ++at) {
            const std::string_view seven = std::string_view(text).substr(at, 7);
            const bool capitals = std::all_of(seven.begin(), seven.begin() + 5,
                                              [](char c) { return c >= 'A' && c <= 'Z'; });
            // The character before must be a blank or a digit, or there must be none. Otherwise
            // the last five letters of a longer word in capitals would pass for a city.
            if (capitals && seven.substr(5) == "  " &&
                (at == 0 || text[at - 1] == ' ' || (text[at - 1] >= '0' && text[at - 1] <= '9'))) {
                cities.push_back({row, static_cast<int>(at), std::string(seven.substr(0, 5))});
                // Together with the loop's own step this moves past the seven characters just
                // matched.
                at += 6;
            }
        }
    }
    // Eleven rows of four names, less the one empty place in the last row. The test stops here if
    // the scan found another number, since the counts below would then mean nothing.
    ASSERT_EQ(cities.size(), 43u);
    // City i is tallied i + 1 times, so no two cities share a count and a tally credited to the
    // wrong city shows up. The largest, 43, still fits the two cells of the last column.
    for (std::size_t i = 0; i < cities.size(); ++i)
        for (std::size_t n = 0; n <= i; ++n)
            f.screen.tally_city(cities[i].name);
    // Asking for the model again draws the tallies made since the names were read.
    const console& m = f.screen.model();
    for (std::size_t i = 0; i < cities.size(); ++i) {
        const std::string count = std::to_string(i + 1);
        EXPECT_EQ(screen_text(m, cities[i].row, cities[i].column + 7, count.size()), count)
            << cities[i].name;
    }
}

TEST(screen, a_short_form_leaves_nothing_of_the_longer_count_before_it)
{
    faked f;
    f.screen.screen_begin("blt1", "mor_vex");
    for (int i = 0; i < 9999; ++i)
        f.screen.tally_city("AZPHO");
    // Drawing here matters: the four digits must really be on the screen before the shorter form
    // replaces them.
    EXPECT_TRUE(check_string_at(f.screen.model(), 11, 1, "AZPHO  9999CODEN"));
    f.screen.tally_city("AZPHO");
    const console& m = f.screen.model();
    EXPECT_TRUE(check_string_at(m, 11, 1, "AZPHO  10k CODEN"));
    // The count starts in column 8 and "10k" takes three cells, so the cursor stands in column 11.
    // The blank that removes the old fourth digit must not move it further.
    EXPECT_EQ(m.cursor(), (position{window_top + 11, window_left + 11})) << "after the count";
    f.screen.screen_end();
    EXPECT_TRUE(f.shows_model());
}

// The cells of a row of the main window from a column, with the cut mark's
// stand-in where a cell shows another character.
std::u32string glyphs_at(const console& c, int row, int column, std::size_t count)
{
    // Takes the cell's Unicode character when it has one and the raw byte otherwise. Unlike
    // screen_text it has no limit at the right edge, so the caller must keep the range on the
    // screen.
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i) {
        const cell& at = c.at(window_top + row, window_left + column + static_cast<int>(i));
        out += at.unicode != 0 ? at.unicode : static_cast<char32_t>(at.ch);
    }
    return out;
}

// A file name has window columns 12 to 42, or 31 cells. The input name of 40 characters keeps 30
// and ends in the mark, while the output name of 31 fits uncut.
TEST(screen, long_file_names_are_cut_to_their_row)
{
    faked f;
    const std::string input = "a-listing-name-of-forty-characters-long!"; // 40
    const std::string output = "an-output-name-of-thirty-one-ch";         // 31: fits
    ASSERT_EQ(input.size(), 40U);
    ASSERT_EQ(output.size(), 31U);
    f.screen.screen_begin(input, output);
    const console& m = f.screen.model();
    EXPECT_EQ(glyphs_at(m, 5, 0, 43), U" Input:     a-listing-name-of-forty-charac…");
    EXPECT_EQ(glyphs_at(m, 6, 0, 43), U" Output:    an-output-name-of-thirty-one-ch");
    EXPECT_TRUE(check_string_at(m, 7, 0, " Current:   "));
    // Where the terminal cannot show the mark, it shows ">".
    EXPECT_TRUE(check_string_at(m, 5, 42, ">"));
    EXPECT_TRUE(f.shows_model());
}

// The limit of 31 counts characters, not bytes. Twenty-nine letters and three accented ones are 32
// characters in 35 bytes, so 30 are kept and the mark takes the last cell.
TEST(screen, file_names_are_utf8_and_cut_by_characters)
{
    struct name_case {
        std::string name;
        std::u32string shown; // the 31 cells from column 12, blanks after
    };
    const std::string ascii29 = "abcdefghijklmnopqrstuvwxyz012";
    // Widening byte by byte is correct here because the string holds only ASCII.
    const std::u32string ascii29_shown(ascii29.begin(), ascii29.end());
    const name_case cases[] = {
        {"caf\xC3\xA9", U"café"},
        // 31 characters fit in 31 cells, however many bytes they take.
        {"\xC3\xA9" + std::string(30, 'x'), std::u32string(U"é").append(30, U'x')},
        {ascii29 + "\xC3\xA9\xC3\xA9", ascii29_shown + U"éé"},
        // One too many: the cut falls between characters, never in one.
        {ascii29 + "\xC3\xA9\xC3\xA9\xC3\xA9", ascii29_shown + U"é…"},
        {ascii29 + "x\xE2\x82\xAC!", ascii29_shown + U"x…"},
        // Bytes that are no UTF-8, controls and a wide character show as "?".
        {"a\xE9"
         "b\nc\xE6\x97\xA5",
         U"a?b?c?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        faked f;
        f.screen.screen_begin(c.name, "out.txt");
        std::u32string expected = c.shown;
        // Pads the expected text to the whole field, so the test also checks that the cells after
        // a short name are blank.
        expected.resize(31, U' ');
        EXPECT_EQ(glyphs_at(f.screen.model(), 5, 12, 31), expected);
        EXPECT_TRUE(check_string_at(f.screen.model(), 6, 1, "Output:    out.txt "));
    }
}

TEST(screen, adial_file_names_cover_the_output_row)
{
    faked f;
    f.screen.screen_begin("blt1", "BBS.DAT");
    const console& m = f.screen.model();
    EXPECT_TRUE(check_string_at(m, 6, 12, "BBS.DAT" + std::string(24, ' ')));
    // The new text replaces the output name in the same row and adds " for Adial" to it; a second
    // call replaces the first.
    f.screen.screen_show_adial_file("BBS1.DAT");
    EXPECT_TRUE(check_string_at(m, 6, 1, "Output:    BBS1.DAT for Adial "));
    f.screen.screen_show_adial_file("BBS2.DAT");
    EXPECT_TRUE(check_string_at(m, 6, 12, "BBS2.DAT for Adial "));
}

TEST(screen, a_long_adial_text_is_cut_to_its_row)
{
    faked f;
    // With this folder the text is 26 + 8 + 10 = 44 characters. The cut applies to the text as a
    // whole, so 30 characters stay and the added words are lost along with the end of the file
    // name.
    const std::string folder = "a-folder-with-a-long-name/"; // 26
    f.screen.screen_begin("blt1", folder + "BBS.DAT");
    f.screen.screen_show_adial_file(folder + "BBS1.DAT");
    const console& m = f.screen.model();
    EXPECT_EQ(glyphs_at(m, 6, 0, 43), U" Output:    a-folder-with-a-long-name/BBS1…");
    EXPECT_TRUE(check_string_at(m, 7, 0, " Current:   "));
}

TEST(screen, a_terminal_too_small_gets_no_window_and_one_notice)
{
    struct size_case {
        int rows, columns;
        std::string notice; // "" when the window fits
    };
    // 24x79 misses by one column, 23x120 by one row, and 24x80 is the smallest size that fits. The
    // notice gives columns first, the reverse of the order of the fields here.
    const size_case cases[] = {
        {20, 60, "morvex: warning: terminal is 60x20, the window needs 80x24; drawing none\n"},
        {24, 79, "morvex: warning: terminal is 79x24, the window needs 80x24; drawing none\n"},
        {23, 120, "morvex: warning: terminal is 120x23, the window needs 80x24; drawing none\n"},
        {24, 80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
        // Declared before the screen, which is given only its address, so the stream outlives it.
        std::ostringstream notices;
        faked f(c.rows, c.columns);
        f.screen.set_notices(&notices);
        f.screen.screen_begin("blt1", "mor_vex");
        f.screen.tally_city("TNMEM");
        f.screen.screen_end();
        // Compared after the whole run, so a notice repeated by tally_city or screen_end would
        // fail too.
        EXPECT_EQ(notices.str(), c.notice);
        EXPECT_EQ(f.screen.model().open_windows(), c.notice.empty() ? 1U : 0U);
        // With no window the cursor stays after the notice for the prompt.
        EXPECT_EQ(f.state->given_back_rows, std::vector<int>{c.notice.empty() ? 24 : -1});
    }
    // Without a place for notices nothing is said, and nothing breaks.
    faked quiet(20, 60);
    // No stream was set, so the refusal has nowhere to be reported; the calls must still work and
    // leave no window open.
    quiet.screen.screen_begin("blt1", "mor_vex");
    quiet.screen.screen_end();
    EXPECT_EQ(quiet.screen.model().open_windows(), 0U);
}

TEST(screen, adial_notice_and_cursor_states)
{
    faked f;
    progress_screen& s = f.screen;
    // One reference serves the whole test: opening and closing the notice change the cells at
    // once, so they can be read without asking for the model again.
    const console& m = s.model();

    s.screen_adial_notice_open();
    // The notice's frame spans rows 10 to 13 and columns 25 to 51. Each line has 23 characters
    // from column 27, so the cursor ends in column 50 of the second one.
    EXPECT_EQ(screen_text(m, 11, 27, 23), "Processing Adial header");
    EXPECT_EQ(screen_text(m, 12, 27, 23), "This will take a moment");
    EXPECT_EQ(m.at(10, 25), (cell{0xDA, border}));
    EXPECT_EQ(m.at(13, 51), (cell{0xD9, border}));
    EXPECT_EQ(m.at(11, 26), (cell{' ', interior}));
    EXPECT_EQ(m.at(11, 24), cell{});
    EXPECT_TRUE(m.cursor_visible());
    EXPECT_EQ(m.cursor(), (position{12, 50}));
    EXPECT_TRUE(f.shows_model()) << "the notice is drawn at once";
    EXPECT_TRUE(f.state->cursor_visible);

    s.screen_adial_notice_close();
    // Closing must give back every cell with its default attribute too, not just a blank
    // character.
    for (const cell& c : m.cells())
        ASSERT_EQ(c, cell{}) << "the cleared screen comes back";
    EXPECT_EQ(m.open_windows(), 0U);
    EXPECT_TRUE(f.shows_model()) << "closing is drawn at once";

    s.screen_begin("blt1", "BBS.DAT");
    EXPECT_FALSE(m.cursor_visible());
    EXPECT_TRUE(f.shows_model());
    EXPECT_FALSE(f.state->cursor_visible);
    // This update is still pending when the run ends; screen_end must leave the cursor visible in
    // both the model and the display.
    s.screen_show_processed(1);
    s.screen_end();
    EXPECT_TRUE(m.cursor_visible());
    EXPECT_TRUE(f.state->cursor_visible);
    EXPECT_EQ(f.state->given_back_rows, std::vector<int>{24}) << "shell gets the row below";
}

TEST(screen, refresh_sends_only_changes)
{
    // Works with the painter and a console directly, without a progress_screen, so that each
    // refresh happens exactly where the test asks for it.
    auto state = faked::make_state(25, 80);
    fake_display target(state);
    screen::painter painter(target);
    console m;
    m.open_window(0, 35, 23, 79, border, interior);
    painter.refresh(m);
    const std::uint64_t first = state->cells;
    EXPECT_EQ(state->clears, 1);
    // 24 rows of 45 columns are 1080 cells. The rest of the screen is already blank after the
    // clear and is not sent.
    EXPECT_EQ(first, 24U * 45U) << "a blank screen needs only the window";

    painter.refresh(m);
    EXPECT_EQ(state->cells, first) << "no change, no cell";

    // Positions are relative to the open window. The digits in columns 18 and 21 are two unchanged
    // cells apart, so they go out as one run of four; the digit on row 20 is a run of its own.
    m.go_to(8, 18);
    m.write("%d", 7);
    m.go_to(8, 21);
    m.write("%d", 9);
    m.go_to(20, 0);
    m.write("%d", 5);
    painter.refresh(m);
    // Two cells close together go as one run with the gap between them.
    EXPECT_EQ(state->cells - first, 4U + 1U);
    EXPECT_EQ(state->clears, 1);
    const auto shown = m.cells();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), state->grid.begin(), state->grid.end()));
    // The last digit was written at window row 20, column 0, so the cursor stands at column 1
    // there, which is screen row 21, column 37.
    EXPECT_EQ(state->cursor, (position{21, 37}));
}

TEST(screen, final_terminal_state_equals_the_model)
{
    faked f;
    progress_screen& s = f.screen;
    s.screen_begin("blt1", "mor_vex");
    // Everything that screen_begin drew must already have been sent by now, or the count would
    // still grow in screen_end.
    const std::uint64_t after_begin = f.state->cells;
    s.screen_end();
    EXPECT_EQ(f.state->cells, after_begin) << "ending with no change sends no cell";

    faked g;
    progress_screen& t = g.screen;
    t.screen_adial_notice_open();
    t.screen_adial_notice_close();
    t.screen_begin("blt1", "BBS.DAT");
    // i % 5 chooses the code, so each one gets 4000 of the 20000 boards. The empty one is not
    // counted as reachable, which leaves 16000.
    constexpr std::string_view codes[] = {"TNMEM", "NYNYO1516", "CASAN", "ILCHI1708", ""};
    std::int64_t reachable = 0;
    for (std::int64_t i = 1; i <= 20000; ++i) {
        t.screen_show_current(i % 3 == 0 ? "Board number three" : "A board");
        t.screen_show_processed(i);
        const std::string_view code = codes[i % 5];
        t.tally_city(code);
        if (!code.empty())
            t.screen_show_reachable(++reachable);
        if (i == 15000)
            t.screen_show_adial_file("BBS1.DAT");
    }
    t.screen_end();
    EXPECT_TRUE(g.shows_model());
    // Opening and closing the notice before the window must not cause a second clear.
    EXPECT_EQ(g.state->clears, 1) << "the terminal is cleared once, at its first refresh";
    EXPECT_EQ(g.state->cursor, t.model().cursor());
    EXPECT_TRUE(g.state->cursor_visible);
    EXPECT_TRUE(check_string_at(t.model(), 8, 18, "20000"));
    EXPECT_TRUE(check_string_at(t.model(), 9, 18, "16000"));
    EXPECT_TRUE(check_string_at(t.model(), 19, 23, "NYNYO  4000"));
    EXPECT_TRUE(check_string_at(t.model(), 6, 12, "BBS1.DAT for Adial"));

    // Given back once; later calls draw nothing.
    const std::uint64_t cells = g.state->cells;
    // screen_end has already given the terminal back, so this call and the one after the update
    // must do nothing: no more cells and no second entry in given_back_rows.
    t.restore();
    t.screen_show_processed(99999);
    t.restore();
    EXPECT_EQ(g.state->cells, cells);
    EXPECT_EQ(g.state->given_back_rows.size(), 1U);
}

TEST(screen, restore_on_an_early_stop_draws_the_last_state)
{
    faked f;
    f.screen.screen_begin("blt1", "mor_vex");
    f.screen.screen_show_current("Halfway Board");
    f.screen.screen_show_processed(3);
    // The two updates above may still be pending; restore must draw them before it gives the
    // terminal back.
    f.screen.restore(); // as after a signal stop
    EXPECT_TRUE(f.shows_model());
    EXPECT_EQ(f.state->given_back_rows, std::vector<int>{24});

    faked never_drawn;
    // Without a window or a notice there is nothing to restore, so the display must not even be
    // cleared.
    never_drawn.screen.restore();
    EXPECT_EQ(never_drawn.state->cells, 0U);
    EXPECT_EQ(never_drawn.state->clears, 0);
}

TEST(screen, small_display_keeps_the_window_closed)
{
    faked f(24, 79);
    f.screen.screen_begin("blt1", "mor_vex");
    f.screen.screen_show_current("Board");
    f.screen.screen_show_processed(1);
    f.screen.tally_city("TNMEM");
    f.screen.screen_end();
    const console& m = f.screen.model();
    // The model takes the size of the display and is not fixed at 25 by 80.
    EXPECT_EQ(m.rows(), 24);
    EXPECT_EQ(m.columns(), 79);
    EXPECT_EQ(m.open_windows(), 0U);
    for (const cell& c : m.cells())
        ASSERT_EQ(c, cell{});
    // The display's grid gets its size only from clear(), so a match also shows that the display
    // was cleared although no window was opened.
    EXPECT_TRUE(f.shows_model());
}

TEST(screen, no_terminal_means_no_drawing)
{
    // With no descriptor nothing can be drawn, yet the model is kept as usual and the tally can be
    // read from it.
    progress_screen s(-1);
    s.screen_begin("blt1", "mor_vex");
    s.tally_city("CASAN");
    s.screen_end();
    EXPECT_TRUE(check_string_at(s.model(), 18, 1, "CASAN  1"));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // The inner block destroys the screen before the pipe's write end is closed, so anything
        // its destructor wrote would be seen by the read below.
        progress_screen piped(fds[1]);
        piped.screen_begin("blt1", "mor_vex");
        piped.screen_end();
    }
    ::close(fds[1]);
    char byte = 0;
    // A read returns 0 only at the end of the data. That needs the write end closed, as it was
    // just above; with it open, the read would wait.
    EXPECT_EQ(::read(fds[0], &byte, 1), 0) << "nothing written to a pipe";
    ::close(fds[0]);
}

TEST(screen, code_page_437_shows_as_unicode)
{
    // Byte 0x1B has a glyph of its own here, an arrow, which is how an escape byte in a name can
    // be shown without being sent as a control.
    struct glyph_case {
        unsigned char byte;
        char32_t shown;
    };
    const glyph_case cases[] = {
        {'A', U'A'},       {0x00, U' '},      {0x1B, U'\u2190'}, {0x7F, U'\u2302'},
        {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'}, {0xB3, U'\u2502'},
        {0xBF, U'\u2510'}, {0xC0, U'\u2514'}, {0xC4, U'\u2500'}, {0xD9, U'\u2518'},
        {0xDA, U'\u250C'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(text::cp437_glyph(c.byte)),
                  static_cast<std::uint32_t>(c.shown))
            << "byte 0x" << std::hex << int{c.byte};
}

// A pseudo-terminal of 80x25 whose output the test reads back.
struct pty_pair {
    // -1 marks a descriptor that is not open. Tests check master before use, and the destructor
    // closes only what was opened.
    int master = -1;
    int slave = -1;
    explicit pty_pair(unsigned short rows = 25)
    {
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = 80;
        // Without O_NONBLOCK the read in drain() would wait for more output once everything had
        // been read, and the test would hang.
        if (test_support::open_pty(master, slave, ws) == 0)
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~pty_pair()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    // Returns what has been sent since the last call and removes it, so a call whose result is
    // dropped throws away earlier output.
    std::string drain() const
    {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

TEST(screen, terminal_refuses_unknown_terminals_silently)
{
#ifdef _WIN32
    GTEST_SKIP() << "no terminfo and no pseudo-terminal on Windows";
#endif
    pty_pair pty;
    ASSERT_GE(pty.master, 0);
    // The descriptor is a real terminal here, so the refusal comes from the unknown name. The
    // second case is the reverse: a known name on a pipe.
    EXPECT_EQ(screen::terminal::open(pty.slave, {border, "no-such-terminal-here", 1}), nullptr);
    EXPECT_EQ(pty.drain(), "");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(screen::terminal::open(fds[1], {border, "xterm", 1}), nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(screen, terminal_draws_through_terminfo)
{
#ifdef _WIN32
    GTEST_SKIP() << "no terminfo and no pseudo-terminal on Windows";
#endif
    struct terminal_case {
        const char* term;
        int utf8;
        // Parts of the output that must appear somewhere, in any order; those in absent must not
        // appear at all.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const terminal_case cases[] = {
        // xterm: ANSI colours (blue background 44, brown 43), Unicode box.
        {"xterm",
         1,
         {"\u250C\u2500", "\x1b[?25l", "\x1b[?25h", "MOR_VEX", "Caf\u00E9", "\x1b[44m", "\x1b[43m",
          "\x1b[25;1H", "\u2190", "na\u00EFve.lst", "an-output-name-of-forty-charac\u2026"},
         {"\x1b[?1049h"}},
        // No UTF-8: line drawing through acsc, '?' for the rest.
        {"xterm",
         0,
         {"\x1b(0lq", "Caf?", "\x1b[25;1H", "na?ve.lst", "an-output-name-of-forty-charac>"},
         {"\u250C", "\x82"}},
        // vt100 has no colours: the border in reverse video.
        {"vt100", 0, {"\x1b[7m", "MOR_VEX", "Caf?", "na?ve.lst"}, {"\x1b[44m", "\x1b[43m"}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.term << " utf8=" << t.utf8);
        pty_pair pty;
        ASSERT_GE(pty.master, 0);
        auto term = screen::terminal::open(pty.slave, {border, t.term, t.utf8});
        ASSERT_NE(term, nullptr);
        std::string shown;
        {
            // The screen takes over the terminal, and the block ends its life before the output is
            // read, so the bytes include whatever is sent on destruction.
            progress_screen s(std::move(term));
            // A UTF-8 input name, and an output name cut at 30 of its 40.
            s.screen_begin("na\xC3\xAFve.lst", "an-output-name-of-forty-characters-long!");
            // A board name is read in code page 437, unlike the file names, which are UTF-8. Byte
            // 0x82 is an accented e, and the escape byte is drawn as an arrow, or as "?" without
            // UTF-8.
            s.screen_show_current("Caf\x82 \x1b Board");
            s.screen_show_processed(1);
            s.screen_end();
        }
        shown = pty.drain();
        for (const std::string& p : t.present)
            EXPECT_NE(shown.find(p), std::string::npos) << "missing " << testing::PrintToString(p);
        for (const std::string& a : t.absent)
            EXPECT_EQ(shown.find(a), std::string::npos) << "found " << testing::PrintToString(a);
        // The name's ESC byte must never reach the terminal as such.
        EXPECT_EQ(shown.find("\x1b Board"), std::string::npos);
        // Colours reset and the cursor back on the first column below.
        const std::size_t last_move = shown.rfind("\x1b[25;1H");
        ASSERT_NE(last_move, std::string::npos);
        // The order matters: attributes must be reset before the final move, so that the shell's
        // prompt starts on the row below in its own colours.
        const std::size_t last_reset = shown.rfind("\x1b[m");
        ASSERT_NE(last_reset, std::string::npos);
        EXPECT_LT(last_reset, last_move);
        // The first entry is only the beginning of a sequence, so it finds the background colours
        // 44 and 43 alike. A colour that was never sent is skipped.
        for (const char* colour : {"\x1b[4", "\x1b[7m", "\x1b[1m"}) {
            const std::size_t at = shown.rfind(colour);
            if (at != std::string::npos) {
                EXPECT_LT(at, last_reset) << "attributes reset after " << colour;
            }
        }
        if (t.utf8 == 0) {
            for (const char ch : shown)
                ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "raw byte sent";
        }
    }
}

// A terminal that scrolls when its last cell is written (ansi: am without
// xenl) never gets that cell; one that does not (xterm) gets it.
TEST(screen, terminal_leaves_the_scrolling_corner_alone)
{
#ifdef _WIN32
    GTEST_SKIP() << "no terminfo and no pseudo-terminal on Windows";
#endif
    const struct {
        const char* term;
        std::string written;
    } rows[] = {{"ansi", "Q"}, {"xterm", "QZ"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.term);
        pty_pair pty;
        ASSERT_GE(pty.master, 0);
        auto term = screen::terminal::open(pty.slave, {border, r.term, 0});
        ASSERT_NE(term, nullptr);
        // Two cells put at row 24, column 78 fill the last two places of an 80x25 screen, so Z
        // falls in the corner.
        const cell cells[] = {{'Q', screen::default_attribute}, {'Z', screen::default_attribute}};
        term->put(24, 78, cells);
        term->flush();
        const std::string shown = pty.drain();
        // Escape sequences count from 1, so row 24, column 78 is sent as 25;79. The sequence is
        // eight bytes long, which is the amount skipped below.
        const std::size_t at = shown.find("\x1b[25;79H");
        ASSERT_NE(at, std::string::npos) << testing::PrintToString(shown);
        std::string text = shown.substr(at + 8);
        // Drops everything but the two letters, so sequences sent between or after them do not
        // affect the comparison.
        std::erase_if(text, [](char c) { return c != 'Q' && c != 'Z'; });
        EXPECT_EQ(text, r.written);
    }
}

// The terminal is given back one way: the text made ahead for a stop ends as
// give_back does, on the row below the window, or, with no row below it, on
// a new line made under the last one.
TEST(screen, terminal_gives_back_one_way)
{
#ifdef _WIN32
    GTEST_SKIP() << "no terminfo and no pseudo-terminal on Windows";
#endif
    // With 25 rows, row 24 exists and the cursor moves there. With 24 rows it moves to the last
    // row and a newline makes the new line.
    const struct {
        unsigned short rows;
        std::string tail;
    } rows[] = {{25, "\x1b[25;1H"}, {24, "\x1b[24;1H\n"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rows);
        pty_pair pty(r.rows);
        ASSERT_GE(pty.master, 0);
        auto term = screen::terminal::open(pty.slave, {border, "xterm", 1});
        ASSERT_NE(term, nullptr);
        const cell cells[] = {{'Q', 0x1B}};
        term->put(0, 0, cells);
        term->flush();
        // Discards the output of opening and drawing, so that sent holds only what give_back
        // writes.
        pty.drain();
        // Made before give_back, while the terminal is still in use. The text is only returned
        // here, so it does not mix with the bytes drained afterwards.
        const std::string ahead = term->give_back_text(24);
        term->give_back(24);
        std::string sent = pty.drain();
        // The pseudo-terminal's output processing sends a newline as CR LF.
        if (sent.ends_with("\r\n"))
            sent.erase(sent.size() - 2, 1);
        // The cast gives both pointers one type, which the list needs, since ahead is const and
        // sent is not.
        for (const std::string* text : {&ahead, static_cast<const std::string*>(&sent)}) {
            EXPECT_TRUE(text->ends_with(r.tail)) << testing::PrintToString(*text);
            EXPECT_NE(text->find("\x1b[?25h"), std::string::npos) << testing::PrintToString(*text);
            EXPECT_NE(text->find("\x1b[m"), std::string::npos) << testing::PrintToString(*text);
        }
    }
}

} // namespace

namespace {

// With a choice of cities the other names are left out of the grid, and row 10, otherwise blank,
// shows the list as it was given.
TEST(screen, chosen_cities_alone_are_tallied_and_named_on_the_empty_row)
{
    const struct {
        std::string shown;
        // The five-letter names expected in the grid; a longer code in the shown list, such as
        // DCWAS301-, appears here without its digits.
        std::vector<std::string> cities;
        std::u32string row_10; // the whole row, from window column 0
    } cases[] = {
        {"CALAN,DCWAS301-", {"CALAN", "DCWAS"}, U" Cities:    CALAN,DCWAS301-                "},
        // A list too long for its row is cut with the mark.
        {"CALAN,CAGLE,CASFA,CAPAL,CAOAK,NJNEW,DCWAS301-",
         {"CAGLE", "CALAN", "CAOAK", "CAPAL", "CASFA", "DCWAS", "NJNEW"},
         U" Cities:    CALAN,CAGLE,CASFA,CAPAL,CAOAK,…"},
    };
    // The second list has 45 characters for 31 cells. Its first five codes with their commas are
    // exactly 30, and the mark takes the last cell.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        faked f;
        // The choice is made before screen_begin, so the window's first drawing already shows only
        // these cities.
        f.screen.show_chosen_cities(c.shown, c.cities);
        f.screen.screen_begin("blt1", "mor_vex");
        EXPECT_TRUE(f.shows_model());
        f.screen.tally_city("DCWAS301-");
        f.screen.tally_city("CALAN");
        f.screen.tally_city("CALAN");
        const console& m = f.screen.model();
        EXPECT_EQ(glyphs_at(m, 10, 0, 43), c.row_10);
        // The rows of the window's own texts stay as they are.
        EXPECT_TRUE(check_string_at(m, 9, 0, " PCP Reachable: "));
        EXPECT_TRUE(check_string_at(m, 0, 0, std::string(43, ' ')));
        EXPECT_TRUE(check_string_at(m, 4, 0, std::string(43, ' ')));
        for (int r = 0; r < 11; ++r) {
            for (int k = 0; k < 4; ++k) {
                const std::string city(city_grid[r][k]);
                if (city.empty())
                    continue;
                const bool chosen =
                    std::find(c.cities.begin(), c.cities.end(), city) != c.cities.end();
                // Chosen cities keep their usual places in the grid, and the place of any other
                // must hold five blanks; the names do not move up to fill the gaps.
                EXPECT_TRUE(check_string_at(m, 11 + r, grid_columns[k],
                                            chosen ? city : std::string(5, ' ')));
            }
        }
        EXPECT_TRUE(check_string_at(m, 14, 1, "CALAN  2"));
        EXPECT_TRUE(check_string_at(m, 13, 12, "DCWAS  1"));
    }
}

} // namespace
