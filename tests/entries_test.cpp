// The walk over a listing entry by entry, and the Adial count that books
// exactly what the writing pass writes, both made by the one entry reader.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "adial/adial.hpp"
#include "adial/head.hpp"
#include "listing/entries.hpp"
#include "listing/layout.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

// Writes small listings into a scratch directory and checks which lines the entry reader takes as
// first lines, which as second lines, and what it warns about. Each walk asks next_entry for a
// first line and calls second_line only when city_code finds the area reachable, so the line after
// an unreachable entry is tested in its own right. The last test makes the Adial count and then a
// whole driver run over the same file, and holds the two numbers and the size of BBS.DAT against
// each other.
os::line_reader reader_over(const scratch_dir& dir, const std::string& bytes)
{
    dir.write("listing", bytes);
    return os::line_reader(os::open_for_reading((dir / "listing").string()),
                           listing::listing_lines);
}

std::string header(int lines)
{
    std::string bytes;
    for (int i = 1; i <= lines; ++i)
        bytes += "Header line " + std::to_string(i) + "\r\n";
    return bytes;
}

// Listings whose entries are easy to miscount. 212-200 and 601-342 are
// reachable, 800-555 is not.
struct odd_listing {
    const char* name;
    std::string bytes;
};

// A reachable entry swallows the line after it, whatever that holds. In "second line is an entry"
// the 601 line goes to the 212 entry and the 800 entry is unreachable, so one board is booked. In
// "long lines" 14 characters and 85 spaces fill a read of 99, so "(601) 342-5555" starts the next
// read and becomes the second line of "(212) 200-3333".
std::vector<odd_listing> odd_listings()
{
    const std::string reachable = "(212) 200-2222   Near Board, Town  Ann Lee\r\n";
    const std::string other = "(601) 342-1111   Other Board, Town  Bo Ray\r\n";
    const std::string far = "(800) 555-4444   Far Board, Town  Cy Fox\r\n";
    return {
        {"header short", header(3) + reachable},
        {"header only", header(listing::layout::header_lines)},
        {"entry at the end", header(listing::layout::header_lines) + "V32, second\r\n" + reachable},
        {"entry at the end, no line end",
         header(listing::layout::header_lines) + "(212) 200-2222   Last, x  Jo Doe"},
        {"second line is an entry",
         header(listing::layout::header_lines) + reachable + other + "HST, second\r\n" + far},
        {"far entry's second line is an entry",
         header(listing::layout::header_lines) + far + reachable + "V32, x\r\n"},
        {"long lines", header(listing::layout::header_lines) + reachable.substr(0, 30) +
                           std::string(200, 'x') + "\r\n" + "(212) 200-3333" +
                           std::string(85, ' ') + "(601) 342-5555\r\n" + other},
        {"Ctrl-Z",
         header(listing::layout::header_lines) + reachable + "V32\r\n\x1a" + other + "HST\r\n"},
        {"long header line", header(listing::layout::header_lines - 1) +
                                 std::string(listing::layout::read_size, 'h') +
                                 "(212) 200-0000 x\r\n" + reachable + "V32\r\n"},
    };
}

TEST(entries, the_reader_yields_each_first_line_and_its_area_code)
{
    scratch_dir dir;
    const std::string reachable = "(212) 200-2222   Near Board, Town  Ann Lee";
    const std::string second = "(601) 342-1111   Taken as a second line";
    os::line_reader in =
        reader_over(dir, header(listing::layout::header_lines) + reachable + "\r\n" + second +
                             "\r\n" + "(1) x\r\n" + "plain line\r\n" + "(80" + "\r\n");
    listing::entry_reader entries(in);
    std::vector<std::string> met;
    std::vector<std::string> areas;
    while (entries.next_entry()) {
        met.push_back(std::string(entries.line()));
        areas.push_back(std::string(entries.area_code_text()));
        // The 601 line also begins with "(", but it is consumed here and so must be absent from
        // met.
        if (!entries.city_code(outdial::built_in_table()).empty()) {
            entries.second_line();
            EXPECT_EQ(entries.line(), second + "\n");
        }
    }
    // A CR LF line comes back ending in a bare newline. The area code is the three columns after
    // "(" whatever they hold, hence "1) ".
    EXPECT_EQ(met, (std::vector<std::string>{reachable + "\n", "(1) x\n", "(80\n"}));
    // A newline ends the columns.
    EXPECT_EQ(areas, (std::vector<std::string>{"212", "1) ", "80"}));
    // Asking again after the end must go on giving false.
    EXPECT_FALSE(entries.next_entry());
}

// Each kind of listing the walk cannot read as meant is told once, at the
// line of its first case, after the walk; the walk itself is unchanged.
TEST(entries, the_walk_tells_what_it_cannot_read_as_meant)
{
    const std::string board = "(212) 200-2222   Near Board, Town  Ann Lee\r\nV32, second\r\n";
    std::string boards;
    for (int i = 0; i < 20; ++i)
        boards += board;
    std::string cr_only = header(listing::layout::header_lines) + boards;
    // Swapping each LF for a CR keeps the length at 1531 bytes, which is 16 reads of 99. They all
    // fall within the 25 header reads, so this case expects no entries.
    for (char& c : cr_only)
        c = c == '\n' ? '\r' : c;
    // 34 characters and 86 more make 120, so each such line takes two reads, of 99 and 21.
    const std::string long_line = "(800) 555-4444   Far Board, Town  " + std::string(86, 'z');
    // The expected texts spell out 25, 98 and 99, so they must be edited by hand if the layout
    // constants change.
    const std::string header_paren = "a line that begins with \"(\" is skipped among the 25 header "
                                     "lines (is the header missing?)";
    const std::string cut = "a line longer than 98 characters is read in pieces of 99, each taken "
                            "as a line";
    const std::string no_entry = "no entry after the 25 header lines (no line begins with \"(\")";
    const std::string no_line_end =
        "no line end (LF) in the first 64 KiB; a CR alone ends no line, "
        "so the listing is read in pieces of 99 characters";
    struct {
        const char* name;
        std::string bytes;
        int entries; // met by the walk, warned or not
        std::vector<std::string> warnings;
    } const cases[] = {
        {"as meant", header(listing::layout::header_lines) + boards, 20, {}},
        {"header missing", boards, 7, {"L:1: " + header_paren}},
        {"header of 3 lines", header(3) + boards, 9, {"L:4: " + header_paren}},
        {"a long line",
         header(listing::layout::header_lines) + board + long_line + "\r\n" + long_line + "\r\n" +
             board,
         4,
         {"L:28: " + cut}},
        {"a long header line",
         header(3) + std::string(120, 'h') + "\r\n" + header(21) + board,
         1,
         {"L:4: " + cut}},
        {"header only", header(listing::layout::header_lines), 0, {"L:25: " + no_entry}},
        {"header cut short", header(7), 0, {"L:7: " + no_entry}},
        {"empty", "", 0, {"L: " + no_entry}},
        {"CR alone", cr_only, 0, {"L:1: " + no_line_end, "L:1: " + cut, "L:1: " + no_entry}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        os::line_reader in = reader_over(dir, c.bytes);
        listing::entry_reader entries(in);
        int met = 0;
        while (entries.next_entry()) {
            ++met;
            if (!entries.city_code(outdial::built_in_table()).empty())
                entries.second_line();
        }
        EXPECT_EQ(met, c.entries);
        // "L" is the name put before each warning; the empty listing has no line to point at, so
        // its warning carries no number.
        EXPECT_EQ(entries.warnings("L"), c.warnings);
    }
}

TEST(entries, the_adial_count_books_what_the_pass_writes)
{
    for (const odd_listing& l : odd_listings()) {
        SCOPED_TRACE(l.name);
        scratch_dir dir;
        dir.write("blt1", l.bytes);
        std::int64_t counted = 0;
        {
            // The count alone; the directory puts back what it prepared.
            adial::directory directory(dir.path().string());
            ASSERT_TRUE(directory.adial_header_pass((dir / "blt1").string()));
            counted = directory.counted();
        }
        const driver_outcome got = run_driver(dir.path(), {"A"});
        ASSERT_EQ(got.status, 0) << got.out << got.err;
        EXPECT_EQ(got.reachable, counted);
        // With nothing reachable the run must leave only the listing, so there is no BBS.DAT to
        // measure. This also fails if the count above left a file behind.
        if (counted == 0) {
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
            continue;
        }
        const std::string bbs = slurp(dir / "BBS.DAT");
        EXPECT_EQ(bbs.size(),
                  adial::count_length + adial::record_length * static_cast<std::size_t>(counted));
        // The file opens with the count as text, followed by records of fixed length; std::stoll
        // accepts leading blanks in that field.
        EXPECT_EQ(std::stoll(bbs.substr(0, adial::count_length)), counted);
    }
}

} // namespace
