// The byte scans: both twins on the same inputs, and against the rules
// written out one byte at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/scan.hpp"

namespace {

namespace scan = text::scan;

// A text with readable bytes behind it, as the reader's pieces have.
struct padded {
    // Allocates find_window + 16 bytes beyond the text, all set to filler, so a scan may load
    // whole blocks past the end without leaving the vector. An empty text still gets a real
    // buffer.
    explicit padded(std::string_view text, char filler = '\n')
        : bytes(text.size() + scan::find_window + 16, filler), size(text.size())
    {
        // Overwrites only the front of the buffer and adds no terminator, so the byte right behind
        // the text is already filler.
        text.copy(bytes.data(), text.size());
    }
    std::vector<char> bytes;
    // Length of the text alone; bytes.size() also counts the filler and must not be passed to a
    // scan as the length.
    std::size_t size;
    const char* data() const { return bytes.data(); }
};

// One implementation of the three scans as plain function pointers, so each test can loop over the
// twins with a single table of expectations.
struct twin {
    const char* name;
    std::size_t (*find_byte)(const char*, std::size_t, char);
    std::size_t (*kept_length)(std::string_view);
    std::size_t (*last_name_break)(const char*, std::size_t);
};

std::vector<twin> twins()
{
    // The scalar twin is listed on every build; the simd one joins only where MORVEX_SCAN_SSE2 is
    // set, so elsewhere the tests check scalar alone.
    std::vector<twin> out{{"scalar", scan::scalar::find_byte, scan::scalar::kept_length,
                           scan::scalar::last_name_break}};
#if MORVEX_SCAN_SSE2
    out.push_back(
        {"simd", scan::simd::find_byte, scan::simd::kept_length, scan::simd::last_name_break});
#endif
    return out;
}

TEST(scan, find_control_gives_the_first_byte_below_a_blank)
{
    struct one_twin {
        const char* name;
        std::size_t (*find)(const char*, std::size_t);
    };
    std::vector<one_twin> finds{{"scalar", scan::scalar::find_control}};
#if MORVEX_SCAN_SSE2
    finds.push_back({"simd", scan::simd::find_control});
#endif
    const struct {
        std::string text;
        std::size_t want;
    } rows[] = {
        {"", 0},
        {"abc", 3},
        {"ab\ncd", 2},
        {"ab\tc\n", 2},
        {"\x1f", 0},
        {" !~\x7f\x80\xff", 6}, // a blank, DEL and the high bytes are no control bytes
        {std::string(40, 'x') + '\0', 40},
        {std::string(127, 'a') + "\r", 127},
        {std::string(128, 'a') + "\r", 128},
        {std::string(200, 'a') + "\x1a", 200},
        {std::string(150, 'a'), 150},
    };
    for (const auto& t : finds)
        for (const auto& r : rows) {
            const padded p(r.text, '\x01'); // control bytes behind: never found
            EXPECT_EQ(t.find(p.data(), p.size), r.want) << t.name << ' ' << r.want;
        }
}

TEST(scan, find_byte_gives_the_first_place_or_the_size)
{
    // Commas stand at 200 and 221, and the first must win. Cut to 200 bytes the text has none, and
    // the same 200 then means "not found".
    const std::string long_text = std::string(200, 'x') + "," + std::string(20, 'y') + ",";
    // Hits at 15 and 127 fall on the last byte of a 16- or 128-byte stretch, those at 16 and 128
    // on the first byte after it.
    const struct {
        std::string text;
        char c;
        std::size_t want;
    } rows[] = {
        {"", ',', 0},
        {",", ',', 0},
        {"abc", ',', 3},
        {"ab,c,", ',', 2},
        {std::string(127, 'a') + ",", ',', 127},
        {std::string(128, 'a') + ",", ',', 128},
        {std::string(128, 'a'), ',', 128},
        {std::string(15, 'a') + "\n", '\n', 15},
        {std::string(16, 'a') + "\n", '\n', 16},
        {long_text, ',', 200},
        {long_text.substr(0, 200), ',', 200},
        {std::string("a\0,b", 4), ',', 2},
    };
    for (const twin& t : twins())
        for (const auto& r : rows) {
            // Behind the text the filler is the byte looked for: never found.
            const padded p(r.text, r.c);
            EXPECT_EQ(t.find_byte(p.data(), p.size, r.c), r.want) << t.name << ' ' << r.text;
        }
}

TEST(scan, kept_length_drops_what_is_outside_bang_to_z)
{
    const struct {
        std::string text;
        std::size_t want;
    } rows[] = {
        {"", 0},
        {"   ", 0},
        {"abc   ", 3},
        {"abc\n", 3},
        {"ab{|}~\x7f", 2},
        {"ab\x80\xff ", 2},
        {"!", 1},
        {"z" + std::string(40, ' '), 1},
        {std::string(40, 'q') + std::string(17, ' '), 40},
        {std::string(33, '{'), 0},
        {"x" + std::string(31, '~'), 1},
    };
    // Unlike the find tests, the text goes in without padding behind it.
    for (const twin& t : twins())
        for (const auto& r : rows)
            EXPECT_EQ(t.kept_length(r.text), r.want) << t.name << " \"" << r.text << '"';
}

TEST(scan, name_breaks_follow_the_rule_and_the_twins_agree)
{
    // With no break the answer is 1, or 0 for texts shorter than two bytes. Where several breaks
    // exist the last one counts: the "Jane Q Doe" row also has one at 16, behind the two blanks,
    // but wants 23.
    const struct {
        std::string text;
        std::size_t want;
    } rows[] = {
        {"", 0},
        {"a", 0},
        {"ab", 1},
        {"xyz", 1},
        {"(TX)Bob", 5}, // behind the ")"
        {"Town  Jane Doe", 6},
        {"Town TX Jane", 8}, // a blank after a capital
        {"board, Town ST  Jane Q Doe" + std::string(30, 'x'), 23},
        {std::string(40, 'a') + "  " + std::string(40, 'b'), 42},
        {std::string(100, 'a'), 1},
    };
    for (const twin& t : twins())
        for (const auto& r : rows)
            EXPECT_EQ(t.last_name_break(r.text.data(), r.text.size()), r.want)
                << t.name << " \"" << r.text << '"';

    // Random lines of the bytes that matter, against the rule byte by byte.
    std::mt19937 random(7);
    const std::string alphabet = " )AZaz(\x80\xff";
    // The fixed seed makes mt19937 yield the same lines on each run, so a mismatch can be
    // reproduced.
    for (int i = 0; i < 20000; ++i) {
        std::string line(random() % 120, ' ');
        for (char& c : line)
            c = alphabet[random() % alphabet.size()];
        // Signed, because an empty line starts at -1 where an unsigned index would wrap.
        auto c = static_cast<std::ptrdiff_t>(line.size()) - 1;
        // Tests the two bytes before c, the nearer one first; c > 1 keeps c - 2 inside the line.
        // For "Town TX Jane" c goes from 11 down to 8, where those bytes are a blank and "X".
        while (c > 1 && !scan::name_break(line[static_cast<std::size_t>(c - 1)],
                                          line[static_cast<std::size_t>(c - 2)]))
            --c;
        const std::size_t want = static_cast<std::size_t>(c > 0 ? c : 0);
        // ASSERT ends the test at the first mismatch instead of reporting up to 20000 lines.
        for (const twin& t : twins())
            ASSERT_EQ(t.last_name_break(line.data(), line.size()), want) << t.name << " " << line;
        // Counts a length, not an index, so a line with nothing to keep ends at 0; "a) \x80" goes
        // from 4 to 2.
        std::size_t kept = line.size();
        while (kept > 0 && !scan::kept_byte(line[kept - 1]))
            --kept;
        for (const twin& t : twins())
            ASSERT_EQ(t.kept_length(line), kept) << t.name << " " << line;
    }
}

} // namespace
