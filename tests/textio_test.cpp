#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "listing/entries.hpp"
#include "os/descriptors.hpp"
#include "os/line_reader.hpp"
#include "os/output_file.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::scratch_dir;

// The reader as every pass over a listing builds it.
constexpr os::line_form listing_form = listing::listing_lines;

std::vector<std::string> read_all(const std::string& bytes,
                                  const os::line_form& form = listing_form)
{
    scratch_dir dir;
    os::line_reader reader(os::open_for_reading(dir.write("in", bytes).string()), form);
    std::vector<std::string> pieces;
    std::string line;
    while (reader.read_line(line))
        pieces.push_back(line);
    EXPECT_EQ(reader.error(), 0);
    return pieces;
}

using pieces = std::vector<std::string>;

TEST(textio, text_mode_translation)
{
    constexpr std::size_t read_size = listing::layout::read_size;
    const std::string x(read_size, 'x');
    const std::string y(read_size, 'y');
    struct {
        const char* name;
        std::string bytes;
        pieces expected;
    } const cases[] = {
        {"crlf", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
        {"bare lf", "ab\ncd", {"ab\n", "cd"}},
        {"lone cr stays", "a\rb\r\n", {"a\rb\n"}},
        {"cr cr lf: the CRs ahead of a line end are part of it", "a\r\r\n", {"a\n"}},
        {"cr at end", "ab\r", {"ab\r"}},
        {"ctrl-z ends",
         "ab\r\ncd\x1a"
         "ef\r\n",
         {"ab\n", "cd"}},
        {"ctrl-z first",
         "\x1a"
         "ab\r\n",
         {}},
        {"empty", "", {}},
        {"empty lines", "\r\n\r\n", {"\n", "\n"}},
        {"nul ends the text, not the piece", std::string("ab\0cd\r\nef\r\n", 11), {"ab", "ef\n"}},
        {"high bytes", "\x80\xff\r\n", {"\x80\xff\n"}},
        {"a long line comes in pieces of the read size",
         std::string(250, 'x') + "\r\nnext\r\n",
         {x, x, std::string(250 - 2 * read_size, 'x') + "\n", "next\n"}},
        {"exactly the read size before the line end: the newline is a piece alone",
         y + "\r\n",
         {y, "\n"}},
        {"a CR LF split by the last character of a read still counts as one newline",
         y.substr(1) + "\r\n",
         {y.substr(1) + "\n"}},
        {"no line end: cut at the read size", x + "7890", {x, "7890"}},
        // Tabs stand for blanks to the next multiple of 8 columns of the line.
        {"tabs to DOS's stops",
         "a\tb\t\tc\r\n\td\r\n",
         {"a       b               c\n", "        d\n"}},
        {"a tab at a stop is 8 blanks", "12345678\tx\n", {"12345678        x\n"}},
        {"a tab's blanks count towards the read size",
         std::string(97, 'x') + "\tyz\r\n",
         {std::string(97, 'x') + "  ", "     yz\n"}},
        {"the columns of a cut line run on",
         std::string(100, 'x') + "\ty\n",
         {x, "x" + std::string(4, ' ') + "y\n"}},
        // A page break at the start of a line is skipped; elsewhere it stays.
        {"form feed first", "\fab\r\n\f\fcd\r\n", {"ab\n", "cd\n"}},
        {"form feed inside", "a\fb\r\n", {"a\fb\n"}},
        {"form feed ahead of a full line", "\f" + y.substr(1) + "\r\n", {y.substr(1) + "\n"}},
        {"form feed after a cut", std::string(99, 'x') + "\fz\n", {x, "\fz\n"}},
        {"many CRs ahead of a line end", "a\r\r\r\nb\r\n", {"a\n", "b\n"}},
        {"ctrl-z in a line, after a tab",
         "a\tb\x1a"
         "cd\r\n",
         {"a       b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.bytes), c.expected) << c.name;
}

// The line of each piece, counted by the file's line ends, and what the
// reading met that a listing should not hold.
TEST(textio, the_reader_counts_lines_and_notes_what_no_listing_holds)
{
    const std::string x98(98, 'x');
    const std::string cr_only = [] {
        std::string bytes;
        while (bytes.size() < 70'000)
            bytes += "(212) 200-2222   Board, Town  Ann Lee\r";
        return bytes;
    }();
    const auto kib64 = static_cast<std::size_t>(listing::layout::line_end_expected_within);
    struct {
        const char* name;
        std::string bytes;
        std::vector<long long> lines; // the line of each piece
        long long cut_line;
        bool no_line_end;
        bool lone_cr;
    } const cases[] = {
        {"98 characters fit", x98 + "\r\n" + x98 + "\n", {1, 2}, 0, false, false},
        {"99 and LF", "ok\n" + x98 + "y\n", {1, 2, 2}, 2, false, false},
        {"99 and CR LF", "ok\r\n" + x98 + "y\r\n" + "z", {1, 2, 2, 3}, 2, false, false},
        {"99 at the end, whole", "ok\n" + x98 + "y", {1, 2}, 0, false, false},
        {"100 at the end, cut", "ok\n" + x98 + "yz", {1, 2, 2}, 2, false, false},
        {"the first of two",
         "a\n" + std::string(120, 'l') + "\r\nb\n" + std::string(130, 'm'),
         {1, 2, 2, 3, 4, 4},
         2,
         false,
         false},
        {"empty", "", {}, 0, false, false},
        {"no line end at all", "abc", {1}, 0, true, false},
        {"CR alone, short", "a\rb\rc\r", {1}, 0, true, true},
        {"line end past 64 KiB", std::string(kib64, 'x') + "\nnext\n", {}, 1, true, false},
        {"line end as the last of 64 KiB",
         std::string(kib64 - 1, 'x') + "\nnext\n",
         {},
         1,
         false,
         false},
        {"CR alone, long", cr_only, {}, 1, true, true},
        {"a CR in a line is no CR-only listing",
         "a\rb\n" + std::string(kib64, 'c'),
         {},
         2,
         false,
         false},
        {"a tab, a page break and CR CR LF: lines as ever",
         "a\tb\r\n\fc\r\r\n" + x98 + "\t\n",
         {1, 2, 3, 3},
         3,
         false,
         false},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::line_reader reader(os::open_for_reading(dir.write("in", c.bytes).string()),
                               listing_form);
        EXPECT_EQ(reader.line_number(), 0);
        std::vector<long long> lines;
        std::string_view piece;
        while (reader.read_line(piece))
            lines.push_back(reader.line_number());
        if (!c.lines.empty() || c.bytes.empty()) {
            EXPECT_EQ(lines, c.lines);
        }
        EXPECT_EQ(reader.odd().cut_line, c.cut_line);
        EXPECT_EQ(reader.odd().no_line_end, c.no_line_end);
        EXPECT_EQ(reader.odd().lone_cr, c.lone_cr);
    }
}

// A lone CR, a NUL and a Ctrl-Z, each noted with the line of its first;
// what follows a Ctrl-Z is counted, and told of when it holds more than line
// ends, blanks and more Ctrl-Zs.
TEST(textio, the_reader_names_the_line_of_a_lone_cr_a_nul_and_a_ctrl_z)
{
    const struct {
        const char* name;
        std::string bytes;
        long long cr_line, nul_line, ctrl_z_line, after_ctrl_z;
        bool text_after;
    } cases[] = {
        {"clean", "a\r\nb\r\n", 0, 0, 0, 0, false},
        {"lone CRs", "a\r\nb\rc\r\nd\re\r\n", 2, 0, 0, 0, false},
        {"CR CR LF is no lone CR", "a\r\r\nb\r\n", 0, 0, 0, 0, false},
        {"NULs", std::string("a\r\nb\r\nc\0d\r\n\0\r\n", 15), 0, 3, 0, 0, false},
        {"Ctrl-Z with text after",
         "a\r\nb\r\n\x1a"
         "cd\r\n",
         0, 0, 3, 4, true},
        {"Ctrl-Z in a line", "a\r\nbb\x1a\r\n", 0, 0, 2, 2, false},
        {"Ctrl-Z with filling after", "a\r\n\x1a \t\r\n\x1a\x1a", 0, 0, 2, 6, false},
        {"Ctrl-Z last", "a\r\n\x1a", 0, 0, 2, 0, false},
        {"Ctrl-Z beyond a fill", std::string(100'000, 'x') + "\n\x1a" + std::string(70'000, 'y'), 0,
         0, 2, 70'000, true},
        // Far enough in for the reads ahead to be used up, behind and before it.
        {"Ctrl-Z beyond the reads ahead",
         std::string(900'000, 'x') + "\n\x1a" + std::string(1'500'000, ' ') + "\r\n", 0, 0, 2,
         1'500'002, false},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::line_reader reader(os::open_for_reading(dir.write("in", c.bytes).string()),
                               listing_form);
        std::string_view piece;
        while (reader.read_line(piece)) {
        }
        EXPECT_EQ(reader.odd().cr_line, c.cr_line);
        EXPECT_EQ(reader.odd().nul_line, c.nul_line);
        EXPECT_EQ(reader.odd().ctrl_z_line, c.ctrl_z_line);
        EXPECT_EQ(reader.odd().after_ctrl_z, c.after_ctrl_z);
        EXPECT_EQ(reader.odd().text_after_ctrl_z, c.text_after);
    }
    // Within a byte limit, only what the limit lets be read is counted.
    os::line_reader limited(os::open_for_reading(dir.write("in", "a\r\n\x1a"
                                                                 "bcdef")
                                                     .string()),
                            listing_form, 6);
    std::string_view piece;
    while (limited.read_line(piece)) {
    }
    EXPECT_EQ(limited.odd().after_ctrl_z, 2);
}

// The piece size, the tab stops and the page breaks are the caller's.
TEST(textio, the_reader_cuts_and_expands_as_its_form_says)
{
    struct {
        const char* name;
        os::line_form form;
        std::string bytes;
        pieces expected;
    } const cases[] = {
        {"pieces of 4", {4, 8, true, 1024}, "abcdefg\r\nhi\n", {"abcd", "efg\n", "hi\n"}},
        {"a newline past the piece is the next one's",
         {4, 8, true, 1024},
         "abcd\n",
         {"abcd", "\n"}},
        {"pieces of 1", {1, 8, true, 1024}, "ab\r\n", {"a", "b", "\n"}},
        {"tab stops of 4", {99, 4, true, 1024}, "a\tbcdef\tg\n", {"a   bcdef   g\n"}},
        {"a tab cut by the piece", {6, 4, true, 1024}, "ab\tcd\te\n", {"ab  cd", "  e\n"}},
        {"page breaks skipped", {99, 8, true, 1024}, "\f\fab\n\fc\n", {"ab\n", "c\n"}},
        {"form feeds kept", {99, 8, false, 1024}, "\f\fab\n\fc\n", {"\f\fab\n", "\fc\n"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.bytes, c.form), c.expected) << c.name;
}

TEST(textio, the_reader_looks_for_a_line_end_as_far_as_its_form_says)
{
    scratch_dir dir;
    const std::string bytes = std::string(40, 'x') + "\nmore\n";
    for (const long long within : {10LL, 39LL, 40LL, 41LL, 1000LL}) {
        os::line_reader reader(os::open_for_reading(dir.write("in", bytes).string()),
                               {99, 8, true, within});
        std::string line;
        while (reader.read_line(line)) {
        }
        // The line end is the 41st byte.
        EXPECT_EQ(reader.odd().no_line_end, within < 41) << within;
    }
}

TEST(textio, a_form_no_reader_can_keep_is_refused)
{
    const os::line_form refused[] = {
        {0, 8, true, 1024},
        {os::line_reader::fill_size, 8, true, 1024},
        {99, 0, true, 1024},
    };
    for (const os::line_form& form : refused)
        EXPECT_THROW(os::line_reader(os::unique_fd(), form), std::invalid_argument)
            << form.piece_size << " " << form.tab_width;
    EXPECT_NO_THROW(
        os::line_reader(os::unique_fd(), {os::line_reader::fill_size - 1, 1, false, 0}));
}

TEST(textio, crlf_across_the_read_buffer)
{
    // A CR at the last byte of a fill.
    constexpr std::size_t fill = os::line_reader::fill_size;
    std::string bytes;
    while (bytes.size() < fill - 1)
        bytes += "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01\r\n";
    bytes.resize(fill - 1);
    bytes += "\r\nend\r\n";
    const pieces got = read_all(bytes);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), "end\n");
    EXPECT_EQ(got[got.size() - 2].back(), '\n');
    for (const auto& p : got)
        EXPECT_EQ(p.find('\r'), std::string::npos);
}

TEST(textio, read_error_is_reported)
{
    scratch_dir dir;
#ifdef _WIN32
    // Windows refuses to open a folder as a file: the open says why.
    EXPECT_FALSE(os::open_for_reading(dir.path().string()));
    EXPECT_EQ(errno, EISDIR);
#endif
    os::line_reader reader(os::open_for_reading(dir.path().string()), listing_form);
    std::string line = "old";
    EXPECT_FALSE(reader.read_line(line));
#ifdef _WIN32
    EXPECT_EQ(reader.error(), EBADF);
#else
    EXPECT_EQ(reader.error(), EISDIR);
#endif
    EXPECT_EQ(line, "old");
}

TEST(textio, the_last_piece_stays_at_hand_across_a_refill)
{
    // Whichever byte of a fill the listing ends at, the read that finds the
    // end points at the last piece again, in the reader's buffer.
    constexpr std::size_t fill = os::line_reader::fill_size;
    scratch_dir dir;
    std::vector<std::string> listings;
    for (const std::size_t size : {std::size_t{1}, std::size_t{98}, fill - 96, fill - 1, fill,
                                   fill + 1, fill + 64, 2 * fill + 1}) {
        std::string bytes;
        for (int i = 0; bytes.size() < size; ++i)
            bytes += "line " + std::to_string(i) + " of the listing\r\n";
        bytes.resize(size);
        listings.push_back(bytes);
    }
    // A last line of 98 characters and CR LF that ends a full fill exactly:
    // the read that finds the end must refill, and move the piece.
    std::string exact(fill - 100, 'f');
    for (std::size_t at = 60; at < exact.size(); at += 61)
        exact[at] = '\n';
    exact.back() = '\n';
    listings.push_back(exact + std::string(98, 'L') + "\r\n");
    for (const std::string& bytes : listings) {
        const std::size_t size = bytes.size();
        os::line_reader reader(os::open_for_reading(dir.write("in", bytes).string()), listing_form);
        std::string_view line;
        std::string last;
        std::size_t count = 0;
        while (reader.read_line(line)) {
            ASSERT_TRUE(reader.holds(line));
            last.assign(line);
            ++count;
        }
        ASSERT_GT(count, 0u) << size;
        EXPECT_EQ(line, last) << size;
        EXPECT_TRUE(reader.holds(line)) << size;
        EXPECT_FALSE(reader.holds(last)) << "a copy elsewhere is not the reader's";
    }
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the reader hands out, piece by piece, and what it met.
struct reading {
    std::vector<std::pair<std::string, long long>> pieces; // and their line numbers
    os::line_reader::oddities odd;
    int error = 0;
};

reading read_through(os::line_reader reader)
{
    reading got;
    std::string_view piece;
    while (reader.read_line(piece))
        got.pieces.emplace_back(piece, reader.line_number());
    got.odd = reader.odd();
    got.error = reader.error();
    return got;
}

// The same bytes through a pipe, read a fill at a time as they come.
reading read_through_pipe(const std::string& bytes, long long limit)
{
    int fds[2];
    if (::pipe(fds) != 0)
        ADD_FAILURE() << "pipe failed";
    os::unique_fd write_end(fds[1]);
    std::thread writer([&] {
        // The reader may stop at its limit or a Ctrl-Z before taking all.
        std::signal(SIGPIPE, SIG_IGN);
        os::write_all(write_end.get(), bytes.data(), bytes.size());
        write_end.close();
    });
    reading got = read_through(os::line_reader(os::unique_fd(fds[0]), listing_form, limit));
    writer.join();
    return got;
}

// A regular file of more than one fill is read ahead on a thread, a pipe
// by plain reads: the two hand out the same pieces and meet the same
// things, however the blocks fall.
TEST(textio, reading_ahead_and_plain_reads_agree_on_the_fuzz_corpus)
{
    scratch_dir dir;
    std::string all;
    for (const auto& file :
         fs::directory_iterator(fs::path(MORVEX_SOURCE_DIR) / "fuzz" / "corpus" / "listing")) {
        // A Ctrl-Z ends it: the one case below that has one puts it deep in.
        const std::string text = slurp(file.path());
        if (text.find('\x1a') == std::string::npos)
            all += text;
    }
    ASSERT_GT(all.size(), 1000u);
    // Several blocks read ahead, and a start that moves where they cut.
    std::string big;
    for (std::size_t shift = 0; big.size() < 1'500'000; ++shift)
        big += all.substr(shift % 97);
    std::string ctrl_z_deep = big;
    ctrl_z_deep.insert(1'200'000, 1, '\x1a');
    const struct {
        const char* name;
        const std::string& bytes;
        long long limit;
    } cases[] = {
        {"whole", big, os::line_reader::no_limit},
        {"within a limit", big, 1'000'003},
        {"Ctrl-Z deep in", ctrl_z_deep, os::line_reader::no_limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const reading ahead = read_through(os::line_reader(
            os::open_for_reading(dir.write("in", c.bytes).string()), listing_form, c.limit));
        const reading plain = read_through_pipe(c.bytes, c.limit);
        ASSERT_GT(ahead.pieces.size(), 10'000u);
        EXPECT_TRUE(ahead.pieces == plain.pieces);
        EXPECT_EQ(ahead.odd.cut_line, plain.odd.cut_line);
        EXPECT_EQ(ahead.odd.no_line_end, plain.odd.no_line_end);
        EXPECT_EQ(ahead.odd.lone_cr, plain.odd.lone_cr);
        EXPECT_EQ(ahead.odd.cr_line, plain.odd.cr_line);
        EXPECT_EQ(ahead.odd.nul_line, plain.odd.nul_line);
        EXPECT_EQ(ahead.odd.ctrl_z_line, plain.odd.ctrl_z_line);
        EXPECT_EQ(ahead.odd.after_ctrl_z, plain.odd.after_ctrl_z);
        EXPECT_EQ(ahead.odd.text_after_ctrl_z, plain.odd.text_after_ctrl_z);
        EXPECT_EQ(ahead.error, 0);
        EXPECT_EQ(plain.error, 0);
    }
}

TEST(textio, end_of_file_leaves_the_line_alone)
{
    scratch_dir dir;
    os::line_reader reader(os::open_for_reading(dir.write("in", "only\r\n").string()),
                           listing_form);
    std::string line;
    ASSERT_TRUE(reader.read_line(line));
    EXPECT_FALSE(reader.read_line(line));
    EXPECT_FALSE(reader.read_line(line));
    EXPECT_EQ(line, "only\n");
    EXPECT_EQ(reader.error(), 0);
}

TEST(textio, output_file_writes_crlf)
{
    scratch_dir dir;
    const fs::path name = dir.write("out", "old content that must go");
    os::output_file out(name.string(), "Error: Check diskspace");
    out.write("a\nb");
    out.write("c\n\n");
    out.close();
    EXPECT_EQ(slurp(name), "a\r\nbc\r\n\r\n");
}

TEST(textio, output_file_many_blocks_in_both_ways)
{
    // Texts made in place (with their CR LF) and texts written (newlines
    // become CR LF), over many blocks: every byte arrives once, in order.
    scratch_dir dir;
    const fs::path name = dir.path() / "out";
    os::output_file out(name.string(), "Error: Check diskspace");
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = std::to_string(i) +
                                 std::string(static_cast<std::size_t>(i % 700), 'x') + "\n" +
                                 std::string(static_cast<std::size_t>(i % 3), 'y');
        std::string as_stored;
        for (const char c : text)
            as_stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
        if (i % 2 == 0) {
            char* to = out.room(as_stored.size() + 100);
            as_stored.copy(to, as_stored.size());
            out.commit(as_stored.size());
        } else {
            out.write(text);
        }
        want += as_stored;
    }
    out.close();
    const std::string got = slurp(name);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST(textio, output_file_that_cannot_be_created_throws)
{
    try {
        os::output_file out("/nonexistent-dir/out", "Error: Check diskspace");
        FAIL() << "created a file in a missing directory";
    } catch (const os::failure& f) {
        EXPECT_STREQ(f.what(), "Error: Check diskspace");
        EXPECT_EQ(f.status(), 255);
    }
}

TEST(textio, failed_write_is_reported)
{
    // /dev/full takes the open but fails every write.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    os::output_file out("/dev/full", "Error: Check diskspace");
    out.write("some text\n");
    EXPECT_THROW(out.close(), os::failure);
}

TEST(textio, file_size_limit_fails_the_write)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit and no fork";
#else
    scratch_dir dir;
    const std::string name = (dir.path() / "big").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            os::output_file out(name, "Error: Check diskspace");
            out.write(std::string(200000, 'x'));
            out.close();
        } catch (const os::failure& f) {
            ::_exit(f.status() == 255 ? 7 : 1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "the write past the limit was not reported";
#endif
}

// A limited reader stops at its limit, whatever the file holds behind it,
// even in the middle of a line; the limit reaches over many refills.
TEST(textio, reader_stops_at_its_byte_limit)
{
    scratch_dir dir;
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    const std::string name = dir.write("in", bytes).string();
    for (const long long limit : {0LL, 7LL, 12LL, 100000LL, static_cast<long long>(bytes.size())}) {
        SCOPED_TRACE(limit);
        os::line_reader reader(os::open_for_reading(name), listing_form, limit);
        std::string got;
        std::string line;
        while (reader.read_line(line))
            got += line;
        EXPECT_EQ(reader.error(), 0);
        EXPECT_TRUE(got == bytes.substr(0, static_cast<std::size_t>(limit)));
    }
}

// An output file that is not closed (a failed or stopped run) leaves the old
// file as it was and nothing beside it.
TEST(textio, output_file_without_close_leaves_the_old_file)
{
    scratch_dir dir;
    const fs::path name = dir.write("out", "old content");
    {
        os::output_file out(name.string(), "Error: Check diskspace");
        out.write(std::string(3 * 1024 * 1024, 'x')); // several blocks handed over
    }
    EXPECT_EQ(slurp(name), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

} // namespace
