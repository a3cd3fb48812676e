// The built program under bad input: listings that are no files, that vanish
// while read, that hold NUL bytes, high bytes, huge lines or nothing but one
// character. Every run must end by itself, without a signal, leave nothing
// but the files it names, and do what the program promises or say what is wrong.

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>

#include "adial_support.hpp"
#include "driver/driver.hpp"
#include "os/descriptors.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

// Longer than any of these runs needs by far; a run that takes it hangs.
constexpr unsigned run_limit_seconds = 60;

// Every run here is bounded by an alarm, so that a hanging run ends with
// SIGALRM instead of hanging the test.
class started_run : public started_program {
public:
    started_run(const fs::path& dir, const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt,
                unsigned limit_seconds = run_limit_seconds)
        : started_program(dir, args, {.input = input, .alarm_seconds = limit_seconds})
    {}
};

process_result run_bounded(const fs::path& dir, const std::vector<std::string>& args)
{
    return started_run(dir, args).finish();
}

// The same as the user nobody, for whom permissions count (they do not for
// root).
process_result run_bounded_as_nobody(const fs::path& dir, const std::vector<std::string>& args)
{
    fs::permissions(dir, fs::perms::all);
    return started_program(dir, args, {.alarm_seconds = run_limit_seconds, .as_nobody = true})
        .finish();
}

std::string shown(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += " " + n;
    return text;
}

// Bytes as C escapes, so that a differing output shows where it differs.
std::string escaped(const std::string& bytes, std::size_t limit = 400)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r')
            text << "\\r";
        else if (c == '\n')
            text << "\\n\n";
        else if (c < 0x20 || c >= 0x7F)
            text << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        else
            text << bytes[i];
    }
    if (bytes.size() > limit)
        text << "... (" << bytes.size() << " bytes)";
    return text.str();
}

#ifndef _WIN32
// The writing end of a FIFO; opening it waits for the program to open the
// reading end.
class fifo_writer {
public:
    explicit fifo_writer(const fs::path& fifo) : fd_(::open(fifo.c_str(), O_WRONLY)) {}
    // Opened before any program reads: the writer holds a reading end of its
    // own, so neither open waits and a program that refuses the FIFO and
    // closes it at once cannot leave the writer waiting for good.
    static fifo_writer ahead_of_reader(const fs::path& fifo)
    {
        os::unique_fd held(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        return fifo_writer(fifo, std::move(held));
    }
    bool ok() const { return static_cast<bool>(fd_); }
    bool write(const std::string& bytes) const
    {
        return os::write_all(fd_.get(), bytes.data(), bytes.size());
    }
    void close() { fd_.close(); }

private:
    fifo_writer(const fs::path& fifo, os::unique_fd held)
        : held_(std::move(held)), fd_(held_ ? ::open(fifo.c_str(), O_WRONLY) : -1)
    {}
    os::unique_fd held_;
    os::unique_fd fd_;
};
#endif

using adial_support::record;

void expect_clean_end(const process_result& got)
{
    EXPECT_EQ(got.signal, 0) << (got.signal == SIGALRM ? "the run hung" : "the run was killed");
}

// A line of the board list with placed fields: each field at the sum of the
// widths of the fields before it, or right behind the text that passed it.
std::string placed(const std::vector<std::pair<std::string, std::size_t>>& fields)
{
    std::string line;
    std::size_t column = 0;
    for (const auto& [field, width] : fields) {
        if (line.size() < column)
            line.resize(column, ' ');
        line += field;
        column += width;
    }
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    return line + "\r\n";
}

std::string abc(const std::string& phone, const std::string& name, const std::string& sysop)
{
    return placed({{phone, 18}, {name, 33}, {sysop, 59}});
}

const std::string memphis_phone = "TNMEM    342-1234";
const std::string memphis = first_line("(601) 342-1234", "Memphis Exchange");

constexpr std::size_t text_piece = 99;
constexpr std::size_t megabyte_pieces = (1024 * 1024 + text_piece - 1) / text_piece;

// A 99-character piece that is a whole first line, so that a line without a
// newline made of these is read as first line, second line, first line...
std::string board_piece()
{
    std::string piece = first_line("(601) 342-1234", "Big Board");
    piece.resize(text_piece, ' ');
    return piece;
}

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string bytes;
    bytes.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

TEST(robustness, bad_bytes_in_the_board_list)
{
    using namespace std::string_literals;
    // Bytes that would run into the hex digits or the letters after them.
    const std::string nul = "\0"s;
    const std::string ff = "\xff";
    const std::string az = "az";
    const std::string only_parens_line = "NoPC (((-((((((((" + " "s + std::string(92, '(') + "\r\n";
    struct {
        const char* what;
        std::string listing;
        std::string order;
        std::string board_list;
    } const rows[] = {
        {"NUL in a board name ends the first line's text",
         listing_of({first_line("(601) 342-1234", "Memphis\0 Exchange"s), "HST, Files"}), "abc",
         abc(memphis_phone, "Memphis", "Memphis")},
        {"NUL in a second line ends its text", listing_of({memphis, "HST\0, Files and mail"s}),
         "abcdef",
         placed({{memphis_phone, 18},
                 {"Memphis Exchange", 33},
                 {"Jane Doe", 59},
                 {"HST", 80},
                 {"", 56},
                 {"", 3}})},
        {"NUL at the start of a line: no entry", listing_of({"\0"s + memphis, "HST, Files"}), "abc",
         ""},
        {"NUL inside the area code",
         listing_of({"(6" + nul + "01) 342-1234   Cut Board, x  Jo Doe", "HST, Files"}), "0abc",
         placed({{"NoPC 6  -", 18}, {"", 33}, {"6", 59}})},
        {"bytes 0x80-0xFF in names pass through; trailing ones are stripped",
         listing_of({first_line("(601) 342-1234", "Caf\xe9 \xff\x80", " Town  Jos\xe9 D\xed" + az),
                     "\xa0\xfe 28.8, \xe9t\xe9 \xff"}),
         "abcde",
         placed({{memphis_phone, 18},
                 {"Caf\xe9 \xff\x80", 33},
                 {"Jos\xe9 D\xed" + az, 59},
                 {"\xa0\xfe 28.8", 80},
                 {"\xe9t", 56}})},
        {"a high byte in the area code gives no number",
         listing_of({first_line("(" + ff + "01) 342-1234", "High Board"), "HST, Files"}), "0abc",
         abc("NoPC " + ff + "01-342-1234", "High Board", "Jane Doe")},
        {"a high byte in the parameter string is ignored", listing_of({memphis, "HST, Files"}),
         "a" + ff + "bc\x80", abc(memphis_phone, "Memphis Exchange", "Jane Doe")},
        // Found by the listing fuzzer: the empty local number of a first line
        // shorter than seven characters was copied from a null pointer.
        {"a first line too short for a local number", listing_of({"(", "HST, Files"}), "0abc",
         placed({{"NoPC    -", 18}, {"", 33}, {"(", 59}})},
        {"a Ctrl-Z ends the listing",
         listing_of({memphis, "HST, Files"}) + "\x1a" + first_line("(212) 200-5555", "After") +
             "\r\nV32, more\r\n",
         "abc", abc(memphis_phone, "Memphis Exchange", "Jane Doe")},
        {"only a Ctrl-Z", "\x1a", "0abc", ""},
        {"only CR bytes", std::string(100000, '\r'), "0abc", ""},
        {"only \"(\", passed over", std::string(100 * text_piece, '('), "abc", ""},
        {"only \"(\", every piece handled", std::string(100 * text_piece, '('), "0abc",
         repeated(only_parens_line, 38)},
        {"1 MB line of text without a newline",
         listing_of({}) + std::string(megabyte_pieces * text_piece, 'x'), "0abc", ""},
        {"1 MB line of board pieces without a newline",
         listing_of({}) + repeated(board_piece(), megabyte_pieces), "abc",
         repeated(abc(memphis_phone, "Big Board", "Jane Doe"), megabyte_pieces / 2)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        dir.write("in", r.listing);
        const process_result got = run_bounded(dir.path(), {"in", "out", r.order});
        expect_clean_end(got);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.output, "");
        const std::string written = slurp(dir / "out");
        EXPECT_EQ(written, r.board_list) << "got:\n"
                                         << escaped(written) << "\nwanted:\n"
                                         << escaped(r.board_list);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out"}))
            << shown(names_in(dir.path()));
    }
}

TEST(robustness, listing_that_is_no_readable_file)
{
    scratch_dir dir;
    fs::create_directory(dir / "sub");
    dir.write("locked", listing_of({memphis, "HST, Files"}));
    fs::permissions(dir / "locked", fs::perms::none);
    struct {
        const char* listing;
        bool needs_permissions; // root reads a file whatever its mode
        const char* reason;
    } const rows[] = {{"sub", false, "Is a directory"}, {"locked", true, "Permission denied"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.listing);
#ifdef _WIN32
        if (r.needs_permissions)
            continue; // no other user to run as, and no POSIX modes
#endif
        const process_result got = r.needs_permissions
                                       ? run_bounded_as_nobody(dir.path(), {r.listing, "out"})
                                       : run_bounded(dir.path(), {r.listing, "out"});
        expect_clean_end(got);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.output, driver::usage_text);
        EXPECT_EQ(got.errors, "morvex: " + std::string(r.listing) + ": " + r.reason + "\n");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"locked", "sub"}))
            << shown(names_in(dir.path()));
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(robustness, adial_listing_that_is_no_readable_file)
{
    struct {
        const char* what;
        bool needs_permissions;
        const char* reason;
    } const rows[] = {{"a directory named blt1", false, "Is a directory"},
                      {"an unreadable blt1", true, "Permission denied"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
#ifdef _WIN32
        if (r.needs_permissions)
            continue; // no other user to run as, and no POSIX modes
#endif
        scratch_dir dir;
        if (r.needs_permissions) {
            dir.write("blt1", listing_of({memphis, "HST, Files"}));
            fs::permissions(dir / "blt1", fs::perms::none);
        } else {
            fs::create_directory(dir / "blt1");
        }
        dir.write("BBS.DAT", "002");
        const process_result got = r.needs_permissions ? run_bounded_as_nobody(dir.path(), {"A"})
                                                       : run_bounded(dir.path(), {"A"});
        expect_clean_end(got);
        EXPECT_EQ(got.status, 255);
        // The Adial run reports a listing it cannot read with its own message.
        EXPECT_EQ(got.output, "No file named blt1 in directory\n");
        EXPECT_EQ(got.errors, std::string("morvex: blt1: ") + r.reason + "\n");
        EXPECT_EQ(slurp(dir / "BBS.DAT"), "002");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"BBS.DAT", "blt1"}))
            << shown(names_in(dir.path()));
        fs::permissions(dir / "blt1", fs::perms::owner_all);
    }
}

// A FIFO as the listing tells exactly when the program has opened it: the
// writer's open returns then. The name is removed while the program reads,
// as an unlinked file would be, and the open stream must read on.
TEST(robustness, listing_removed_while_read)
{
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO as the listing; Windows has no FIFOs";
#else
    scratch_dir dir;
    const fs::path fifo = dir / "in";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes =
        listing_of({memphis, "HST, Files", first_line("(212) 200-5555", "Apple"), "V32, Chat"});
    std::signal(SIGPIPE, SIG_IGN); // a program that stops reading fails the writes instead
    started_run run(dir.path(), {"in", "out"});
    fifo_writer writer(fifo);
    ASSERT_TRUE(writer.ok());
    const std::size_t half = bytes.size() / 2;
    ASSERT_TRUE(writer.write(bytes.substr(0, half)));
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_TRUE(writer.write(bytes.substr(half)));
    writer.close();
    const process_result got = run.finish();
    expect_clean_end(got);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.output, "");
    EXPECT_EQ(slurp(dir / "out"), abc(memphis_phone, "Memphis Exchange", "Jane Doe") +
                                      abc("NYNYO    200-5555", "Apple", "Jane Doe"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out"})) << shown(names_in(dir.path()));
#endif
}

// The Adial run reads the listing twice, so a listing that is no regular
// file is refused before any directory file is looked at or changed.
TEST(robustness, adial_fifo_listing_leaves_the_directory_alone)
{
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO as the listing; Windows has no FIFOs";
#else
    scratch_dir dir;
    const fs::path fifo = dir / "blt1";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string old_directory = "001" + record("Old Board", "TNMEM342-0000");
    dir.write("BBS.DAT", old_directory);
    std::signal(SIGPIPE, SIG_IGN);
    const fifo_writer writer = fifo_writer::ahead_of_reader(fifo);
    ASSERT_TRUE(writer.ok());
    started_run run(dir.path(), {"A"});
    ASSERT_TRUE(writer.write(listing_of({memphis, "HST, Files"})));
    const process_result got = run.finish();
    expect_clean_end(got);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.output, "Error: blt1 is not a regular file\n");
    EXPECT_EQ(slurp(dir / "BBS.DAT"), old_directory);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"BBS.DAT", "blt1"}))
        << shown(names_in(dir.path()));
#endif
}

// The Adial run reads its listing twice, once to count and book, once to
// write. A listing that can be read only once (a pipe, a FIFO) must not hang
// the run, nor end it with status 0 while the boards it counted are lost:
// it writes them all, or says what is wrong and leaves the directory alone.
TEST(robustness, adial_listing_that_reads_only_once)
{
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/stdin; Windows has neither";
#else
    std::signal(SIGPIPE, SIG_IGN);
    const std::string bytes = listing_of({memphis, "HST, Files", memphis, "HST, Files"});
    const std::string two_records =
        record("Memphis Exchange", "TNMEM342-1234") + record("Memphis Exchange", "TNMEM342-1234");
    struct {
        const char* what;
        bool fifo; // else blt1 links to standard input, a pipe
    } const rows[] = {{"blt1 links to a pipe", false}, {"blt1 is a FIFO written once", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        process_result got;
        if (r.fifo) {
            ASSERT_EQ(::mkfifo((dir / "blt1").c_str(), 0600), 0);
            fifo_writer writer = fifo_writer::ahead_of_reader(dir / "blt1");
            ASSERT_TRUE(writer.ok());
            started_run run(dir.path(), {"A"}, std::nullopt, 10);
            writer.write(bytes); // a run that refuses the FIFO may stop reading
            writer.close();
            got = run.finish();
        } else {
            fs::create_symlink("/dev/stdin", dir / "blt1");
            got = started_run(dir.path(), {"A"}, bytes, 10).finish();
        }
        expect_clean_end(got);
        if (got.signal != 0)
            continue;
        if (got.status == 0) {
            EXPECT_EQ(got.output, "");
            const std::string bbs = fs::exists(dir / "BBS.DAT") ? slurp(dir / "BBS.DAT") : "";
            EXPECT_TRUE(bbs.size() == adial::count_length + two_records.size() &&
                        bbs.substr(adial::count_length) == two_records)
                << "status 0, yet BBS.DAT does not hold the two boards:\n"
                << escaped(bbs);
        } else {
            EXPECT_EQ(got.output.rfind("Error: ", 0), 0u) << escaped(got.output);
            EXPECT_FALSE(fs::exists(dir / "BBS.DAT"));
        }
        const std::set<std::string> allowed{"BBS.DAT", "blt1"};
        const std::set<std::string> names = names_in(dir.path());
        EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), names.begin(), names.end()))
            << shown(names);
    }
#endif
}

TEST(robustness, bad_bytes_in_adial_mode)
{
    using namespace std::string_literals;
    const std::string big_board = record("Big Board", "TNMEM342-1234");
    struct {
        const char* what;
        std::string listing;
        int status;
        std::string output;
        std::string records; // the records of BBS.DAT afterwards
        int files;           // directory files afterwards
    } const rows[] = {
        {"NUL in a board name",
         listing_of({first_line("(601) 342-1234", "Memphis\0 Exchange"s), "HST, Files"}), 0, "",
         record("Memphis", "TNMEM342-1234"), 1},
        {"only a Ctrl-Z", "\x1a", 0, "", "", 0},
        {"only \"(\"", std::string(100 * text_piece, '('), 0, "", "", 0},
        {"only CR bytes", std::string(100000, '\r'), 0, "", "", 0},
        {"1 MB line of board pieces fills every file",
         listing_of({}) + repeated(board_piece(), megabyte_pieces), 1,
         "Adial directory full: " +
             std::to_string(megabyte_pieces / 2 -
                            adial_support::names.size() *
                                static_cast<std::size_t>(adial_support::room)) +
             " boards not written\n",
         repeated(big_board, adial_support::room), 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        dir.write("blt1", r.listing);
        const process_result got = run_bounded(dir.path(), {"A"});
        expect_clean_end(got);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.output, r.output);
        const char* const slots[] = {"BBS.DAT", "BBS1.DAT", "BBS2.DAT", "BBS3.DAT", "BBS4.DAT"};
        const std::size_t count = r.records.size() / adial::record_length;
        for (int i = 0; i < r.files; ++i) {
            // The count field may be filled with zeros or blanks; it reads
            // back as the number of records behind it.
            const std::string file = slurp(dir / slots[i]);
            SCOPED_TRACE(slots[i]);
            EXPECT_EQ(std::strtoul(file.substr(0, adial::count_length).c_str(), nullptr, 10),
                      count);
            EXPECT_TRUE(file.size() >= adial::count_length &&
                        file.compare(adial::count_length, std::string::npos, r.records) == 0)
                << "got:\n"
                << escaped(file) << "\nwanted behind the count:\n"
                << escaped(r.records);
        }
        std::set<std::string> wanted{"blt1"};
        for (int i = 0; i < r.files; ++i)
            wanted.insert(slots[i]);
        EXPECT_EQ(names_in(dir.path()), wanted) << shown(names_in(dir.path()));
    }
}

// Arguments far beyond their rooms must not overrun anything: the run ends
// normally, or refuses them with a message.
TEST(robustness, oversized_arguments)
{
    scratch_dir dir;
    dir.write("in", listing_of({memphis, "HST, Files"}));
    const std::string order = "abc" + std::string(4000, '-') + std::string(4000, 'd');
    const std::string long_output = std::string(200, 'o');
    const process_result got = run_bounded(dir.path(), {"in", long_output, order});
    expect_clean_end(got);
    if (got.status == 0) {
        EXPECT_TRUE(fs::exists(dir / long_output));
        EXPECT_EQ(got.output, "");
    } else {
        EXPECT_EQ(got.output.rfind("Error: ", 0), 0u) << got.output;
    }
}

// A FIFO listing whose writer is slow, or never comes: every stop signal
// ends the run while its read or open waits, and no board list is left.
TEST(robustness, signals_end_a_run_that_waits_for_its_listing)
{
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and SIGINT, SIGTERM, SIGHUP sent by number; Windows has neither";
#else
    std::signal(SIGPIPE, SIG_IGN);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool writer_comes : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(stop)) +
                         (writer_comes ? ", slow writer" : ", no writer"));
            scratch_dir dir;
            ASSERT_EQ(::mkfifo((dir / "in").c_str(), 0600), 0);
            dir.write("out", "the old board list\r\n");
            started_run run(dir.path(), {"in", "out"});
            std::optional<fifo_writer> writer;
            if (writer_comes) {
                writer.emplace(dir / "in");
                ASSERT_TRUE(writer->ok());
                ASSERT_TRUE(writer->write(listing_of({memphis, "HST, Files", memphis})));
            }
            ::usleep(100 * 1000); // the run is waiting now, in its read or its open
            ::kill(run.pid(), stop);
            const process_result got = run.finish();
            EXPECT_TRUE(got.signal == stop || got.status == 128 + stop)
                << "status " << got.status << ", signal " << got.signal;
            EXPECT_EQ(slurp(dir / "out"), "the old board list\r\n");
            EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out"}))
                << shown(names_in(dir.path()));
        }
    }
#endif
}

// A board list that is a FIFO whose reader stops reading: the run waits in
// its write, and a stop signal ends it there.
TEST(robustness, signal_ends_a_run_that_waits_to_write)
{
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO and SIGTERM sent by number; Windows has neither";
#else
    std::vector<std::string> lines;
    for (int i = 0; i < 40000; ++i) {
        lines.push_back(memphis);
        lines.push_back("HST, Files");
    }
    scratch_dir dir;
    dir.write("in", listing_of(lines));
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
    const os::unique_fd reader(::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    started_run run(dir.path(), {"in", "out"});
    ::usleep(300 * 1000); // the pipe is full by now, and the run waits
    ::kill(run.pid(), SIGTERM);
    const process_result got = run.finish();
    EXPECT_TRUE(got.signal == SIGTERM || got.status == 128 + SIGTERM)
        << "status " << got.status << ", signal " << got.signal;
#endif
}

// The Adial run refuses a FIFO at once, even one that no writer opens.
TEST(robustness, adial_fifo_listing_without_a_writer)
{
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO as the listing; Windows has no FIFOs";
#else
    scratch_dir dir;
    ASSERT_EQ(::mkfifo((dir / "blt1").c_str(), 0600), 0);
    const process_result got = started_run(dir.path(), {"A"}, std::nullopt, 10).finish();
    expect_clean_end(got);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.output, "Error: blt1 is not a regular file\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"blt1"}));
#endif
}

// Every failure to create the board list keeps the program's text and adds
// the system's reason.
TEST(robustness, board_list_that_cannot_be_created)
{
#ifdef _WIN32
    GTEST_SKIP() << "another user (nobody) and POSIX modes; Windows has neither";
#else
    scratch_dir dir;
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("in", listing_of({memphis, "HST, Files"}));
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const std::string long_name(4000, 'n');
    const struct {
        const char* what;
        std::string output;
        std::string reason;
    } rows[] = {
        {"a missing folder", "no/such/out", "No such file or directory"},
        {"a folder nobody may write in", "locked/out", "Permission denied"},
        {"a name of 4000 characters", long_name, "File name too long"},
        {"a folder in its place", "locked", "Is a directory"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const process_result got =
            started_program(dir.path(), {"in", r.output},
                            {.alarm_seconds = run_limit_seconds, .as_nobody = true})
                .finish();
        expect_clean_end(got);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.output, "Error: Check diskspace\n");
        EXPECT_EQ(got.errors, "morvex: " + r.output + ": " + r.reason + "\n");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "locked"}));
        EXPECT_TRUE(fs::is_empty(dir / "locked"));
    }
#endif
}

// A run that fails leaves the board list as it was; one that succeeds puts
// the new list in its place with the old one's mode, and through a link.
TEST(robustness, board_list_is_replaced_only_by_a_whole_one)
{
#ifdef _WIN32
    GTEST_SKIP() << "a file size limit, POSIX modes, symbolic links, /dev/stdout: none on Windows";
#else
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
        lines.push_back(memphis);
        lines.push_back("HST, Files");
    }
    const std::string big = listing_of(lines);
    const std::string old_list = "the old board list\r\n";
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    {
        SCOPED_TRACE("a write past the file size limit");
        scratch_dir dir;
        dir.write("in", big);
        const old_board_list old(dir, "out");
        fs::permissions(dir / "out", mode);
        const process_result got = started_program(dir.path(), {"in", "out"},
                                                   {.alarm_seconds = run_limit_seconds,
                                                    .file_size_limit = 20 * 512,
                                                    .ignore_file_size_signal = false})
                                       .finish();
        expect_clean_end(got);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.output, "Error: Check diskspace\n");
        EXPECT_EQ(got.errors, "morvex: out: File too large\n");
        old.expect_kept();
        EXPECT_EQ(fs::status(dir / "out").permissions(), mode);
    }
    const std::string one = abc(memphis_phone, "Memphis Exchange", "Jane Doe");
    {
        SCOPED_TRACE("a whole run keeps the mode");
        scratch_dir dir;
        dir.write("in", listing_of({memphis, "HST, Files"}));
        dir.write("out", old_list);
        fs::permissions(dir / "out", mode);
        const process_result got = run_bounded(dir.path(), {"in", "out"});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(slurp(dir / "out"), one);
        EXPECT_EQ(fs::status(dir / "out").permissions(), mode);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out"}));
    }
    {
        SCOPED_TRACE("through a link");
        scratch_dir dir;
        dir.write("in", listing_of({memphis, "HST, Files"}));
        fs::create_directory(dir / "keep");
        dir.write("keep/list", old_list);
        fs::create_symlink("keep/list", dir / "out");
        const process_result got = run_bounded(dir.path(), {"in", "out"});
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(fs::is_symlink(dir / "out"));
        EXPECT_EQ(slurp(dir / "keep" / "list"), one);
        EXPECT_EQ(names_in(dir / "keep"), (std::set<std::string>{"list"}));
    }
    {
        SCOPED_TRACE("a file with a second name keeps it");
        scratch_dir dir;
        dir.write("in", listing_of({memphis, "HST, Files"}));
        dir.write("out", old_list);
        fs::create_hard_link(dir / "out", dir / "other");
        const process_result got = run_bounded(dir.path(), {"in", "out"});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(slurp(dir / "out"), one);
        EXPECT_EQ(slurp(dir / "other"), one);
    }
    {
        SCOPED_TRACE("a device is written directly");
        scratch_dir dir;
        dir.write("in", listing_of({memphis, "HST, Files"}));
        const process_result got = run_bounded(dir.path(), {"in", "/dev/stdout"});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.output, one);
    }
    {
        SCOPED_TRACE("/dev/stdout that is a regular file is written, not replaced");
        scratch_dir dir;
        dir.write("in", listing_of({memphis, "HST, Files"}));
        dir.write("list", old_list);
        struct stat before {};
        ASSERT_EQ(::stat((dir / "list").c_str(), &before), 0);
        const std::string command =
            "cd " + dir.path().string() + " && " + MORVEX_BIN + " in /dev/stdout > list";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(slurp(dir / "list"), one);
        struct stat after {};
        ASSERT_EQ(::stat((dir / "list").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file the shell opened was replaced";
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "list"}));
    }
#endif
}

#ifndef _WIN32
// Whether a run can meet a folder's permissions: as root only by becoming
// nobody.
bool permissions_count_for_runs()
{
    if (::geteuid() != 0)
        return true;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A folder every user may read and enter, and nobody may write in.
constexpr fs::perms closed_folder = fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;

// Opens dir to every user and makes tmp in it, where every user may write.
void open_to_every_user(const scratch_dir& dir)
{
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir / "tmp");
    fs::permissions(dir / "tmp", fs::perms::all);
}

// Polls done() every millisecond for up to 20 seconds.
template <class Done> bool soon(Done&& done)
{
    for (int i = 0; i < 20000; ++i) {
        if (done())
            return true;
        ::usleep(1000);
    }
    return false;
}

// Whether the run has written more than size bytes of the new list.
bool written_past(const fs::path& list, std::uintmax_t size)
{
    std::error_code error;
    const std::uintmax_t now = fs::file_size(list, error);
    return !error && now > size;
}

// A listing of boards that all reach a city, whose "0abcdef" list takes a
// debug build well over a second to write.
std::string long_listing()
{
    return listing_of({}) + repeated(memphis + "\r\nHST, Files\r\n", 200000);
}
#endif

// A list that must be written where it is (it has a second name, or its
// folder takes no new file) keeps its old bytes in a copy, which a run
// that fails or is stopped puts back into the same file: every name sees
// the old list again, and no copy is left.
TEST(robustness, old_board_list_comes_back_whatever_holds_it)
{
#ifdef _WIN32
    GTEST_SKIP() << "another user, POSIX modes, a file size limit, SIGINT: none on Windows";
#else
    if (!permissions_count_for_runs())
        GTEST_SKIP() << "running as root, and a child cannot become nobody";
    const std::string big = long_listing();
    const struct {
        const char* what;
        std::string list;
        bool folder_closed;
    } holders[] = {
        {"a second name", "list.txt", false},
        {"a folder nobody may write in", "ro/list.txt", true},
    };
    for (const auto& h : holders) {
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(h.what) +
                         (stopped ? ", SIGINT while it writes" : ", ulimit -f 20"));
            scratch_dir dir;
            open_to_every_user(dir);
            dir.write("in", big);
            const tmpdir_for_runs tmp(dir / "tmp");
            fs::create_directory(dir / "ro");
            const old_board_list old(dir, h.list,
                                     h.folder_closed ? std::nullopt
                                                     : std::optional<std::string>("backup.txt"),
                                     "my old list\n");
            fs::permissions(dir / h.list, fs::perms::all & ~fs::perms::owner_exec &
                                              ~fs::perms::group_exec & ~fs::perms::others_exec);
            if (h.folder_closed)
                fs::permissions(dir / "ro", closed_folder);

            started_program run(dir.path(), {"in", h.list, "0abcdef"},
                                {.alarm_seconds = run_limit_seconds,
                                 .file_size_limit = stopped ? rlim_t{0} : rlim_t{20 * 1024},
                                 .ignore_file_size_signal = false,
                                 .as_nobody = h.folder_closed});
            if (stopped) {
                EXPECT_TRUE(soon([&] { return written_past(dir / h.list, old.bytes().size()); }))
                    << "the list was never written";
                ::kill(run.pid(), SIGINT);
            }
            const process_result got = run.finish();
            if (stopped) {
                EXPECT_TRUE(got.signal == SIGINT || got.status == 128 + SIGINT)
                    << "status " << got.status << ", signal " << got.signal;
                EXPECT_EQ(got.output, "");
            } else {
                expect_clean_end(got);
                EXPECT_EQ(got.status, 255);
                EXPECT_EQ(got.output, "Error: Check diskspace\n");
                EXPECT_EQ(got.errors, "morvex: " + h.list + ": File too large\n");
            }
            old.expect_kept();
            EXPECT_EQ(names_in(dir / "ro").size(), h.folder_closed ? 1u : 0u)
                << shown(names_in(dir / "ro"));
            EXPECT_TRUE(fs::is_empty(dir / "tmp")) << shown(names_in(dir / "tmp"));
            fs::permissions(dir / "ro", fs::perms::all);
        }
    }
#endif
}

// In a folder that takes no new file the journal goes to $TMPDIR, and is
// gone after a whole run; where none can be made the run is refused before
// the list is touched, naming where it was to be.
TEST(robustness, board_list_in_a_folder_nobody_may_write_in)
{
#ifdef _WIN32
    GTEST_SKIP() << "another user (nobody) and POSIX modes; Windows has neither";
#else
    if (!permissions_count_for_runs())
        GTEST_SKIP() << "running as root, and a child cannot become nobody";
    const std::string old_list = "my old list\n";
    const std::string in = listing_of({memphis, "HST, Files"});
    const std::string one = abc(memphis_phone, "Memphis Exchange", "Jane Doe");
    for (const bool tmp_closed : {false, true}) {
        SCOPED_TRACE(tmp_closed ? "no room for a copy" : "a copy in $TMPDIR");
        scratch_dir dir;
        open_to_every_user(dir);
        dir.write("in", in);
        fs::create_directory(dir / "ro");
        dir.write("ro/list", old_list);
        fs::permissions(dir / "ro/list", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write);
        fs::permissions(dir / "ro", closed_folder);
        const tmpdir_for_runs tmp(dir / (tmp_closed ? "ro" : "tmp"));
        const process_result got =
            started_program(dir.path(), {"in", "ro/list"},
                            {.alarm_seconds = run_limit_seconds, .as_nobody = true})
                .finish();
        expect_clean_end(got);
        if (tmp_closed) {
            EXPECT_EQ(got.status, 255);
            EXPECT_EQ(got.output, "Error: Check diskspace\n");
            const std::string journal = (dir / "ro/morvex-").string();
            EXPECT_EQ(got.errors.rfind("morvex: " + journal, 0), 0u) << got.errors;
            EXPECT_TRUE(got.errors.ends_with(": Permission denied\n")) << got.errors;
            EXPECT_EQ(slurp(dir / "ro/list"), old_list);
        } else {
            EXPECT_EQ(got.status, 0) << got.output << got.errors;
            EXPECT_EQ(slurp(dir / "ro/list"), one);
        }
        EXPECT_EQ(names_in(dir / "ro"), (std::set<std::string>{"list"}));
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << shown(names_in(dir / "tmp"));
        fs::permissions(dir / "ro", fs::perms::all);
    }
#endif
}

// A SIGKILL leaves the list half written and the journal beside it; the
// next run that writes the list puts it back first, says so, and then
// writes it whole under both names, leaving nothing else behind.
TEST(robustness, sigkill_leaves_a_journal_the_next_run_puts_back)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGKILL; Windows has no signals to send";
#else
    const std::string old_list = "my old list\n";
    scratch_dir dir;
    dir.write("in", long_listing());
    dir.write("list.txt", old_list);
    fs::create_hard_link(dir / "list.txt", dir / "backup.txt");
    started_program run(dir.path(), {"in", "list.txt", "0abcdef"},
                        {.alarm_seconds = run_limit_seconds});
    EXPECT_TRUE(soon([&] { return written_past(dir / "list.txt", old_list.size()); }))
        << "the list was never written";
    ::kill(run.pid(), SIGKILL);
    const process_result got = run.finish();
    EXPECT_EQ(got.signal, SIGKILL);
    std::set<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 4u) << shown(left);
    for (const char* name : {"in", "list.txt", "backup.txt"})
        left.erase(name);
    EXPECT_TRUE(left.begin()->starts_with(".morvex-") && left.begin()->ends_with(".journal"))
        << shown(left);
    EXPECT_NE(slurp(dir / "backup.txt"), old_list);

    scratch_dir clean;
    clean.write("in", long_listing());
    const process_result whole = run_program(clean.path(), {"in", "list.txt", "0abcdef"});
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const process_result next = run_program(dir.path(), {"in", "list.txt", "0abcdef"});
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_NE(next.errors.find("morvex: list.txt: put back as it was before an interrupted run\n"),
              std::string::npos)
        << next.errors;
    EXPECT_EQ(slurp(dir / "list.txt"), slurp(clean / "list.txt"));
    EXPECT_EQ(slurp(dir / "backup.txt"), slurp(clean / "list.txt"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "list.txt", "backup.txt"}));
#endif
}

// What an output name is, is decided by what it opens, not by its spelling;
// each row is a case that was once written wrongly.
TEST(robustness, output_name_is_what_it_opens)
{
#ifdef _WIN32
    GTEST_SKIP() << "a POSIX shell, /dev/shm, file size limits and POSIX modes: none on Windows";
#else
    const std::string in = listing_of({memphis, "HST, Files"});
    const std::string one = abc(memphis_phone, "Memphis Exchange", "Jane Doe");
    const std::string old_list = "my old list\n";
    {
        SCOPED_TRACE("/dev/stdout appends to what >> opened");
        scratch_dir dir;
        dir.write("in", in);
        dir.write("log", "earlier lines\n");
        const std::string command = "cd " + dir.path().string() + " && " + MORVEX_BIN +
                                    " --quiet in /dev/stdout abc >> log";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(slurp(dir / "log"), "earlier lines\n" + one);
    }
    if (fs::is_directory("/dev/shm")) {
        SCOPED_TRACE("a file under /dev/shm is a file: a failed run leaves it as it was");
        char name[] = "/dev/shm/morvex-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        const fs::path shm = name;
        scratch_dir dir;
        dir.write("in", long_listing());
        std::ofstream(shm / "mor_vex", std::ios::binary) << old_list;
        const process_result got =
            started_program(dir.path(), {"--quiet", "in", (shm / "mor_vex").string(), "abc"},
                            {.alarm_seconds = run_limit_seconds, .file_size_limit = 8192})
                .finish();
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(slurp(shm / "mor_vex"), old_list);
        EXPECT_EQ(names_in(shm), (std::set<std::string>{"mor_vex"}));
        fs::remove_all(shm);
    }
    {
        SCOPED_TRACE("/proc/self/cwd/NAME is the file in the folder");
        scratch_dir dir;
        dir.write("in", in);
        dir.write("out", old_list);
        const process_result got = run_bounded(dir.path(), {"in", "/proc/self/cwd/out"});
        EXPECT_EQ(got.status, 0) << got.errors;
        EXPECT_EQ(slurp(dir / "out"), one);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out"}));
    }
#endif
}

// A run never replaces a list its user could not have opened for writing,
// with one name or two; a run as root keeps the old list's owner and never
// carries setuid or setgid over.
TEST(robustness, list_permissions_and_owner)
{
#ifdef _WIN32
    GTEST_SKIP() << "another user, owners and POSIX modes: none on Windows";
#else
    const std::string in = listing_of({memphis, "HST, Files"});
    const std::string one = abc(memphis_phone, "Memphis Exchange", "Jane Doe");
    const std::string old_list = "my old list\n";
    if (permissions_count_for_runs()) {
        for (const bool second_name : {false, true}) {
            SCOPED_TRACE(second_name ? "mode 444, two names" : "mode 444, one name");
            scratch_dir dir;
            open_to_every_user(dir);
            dir.write("in", in);
            const old_board_list old(
                dir, "out", second_name ? std::optional<std::string>("other") : std::nullopt,
                old_list);
            const fs::perms read_only =
                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
            fs::permissions(dir / "out", read_only);
            const process_result got = run_bounded_as_nobody(dir.path(), {"in", "out"});
            expect_clean_end(got);
            EXPECT_EQ(got.status, 255);
            EXPECT_EQ(got.output, "Error: Check diskspace\n");
            EXPECT_EQ(got.errors, "morvex: out: Permission denied\n");
            old.expect_kept();
            EXPECT_EQ(fs::status(dir / "out").permissions(), read_only);
        }
    }
    for (const bool second_name : {false, true}) {
        if (::geteuid() != 0)
            break;
        SCOPED_TRACE(second_name ? "root over another user's setuid list, two names"
                                 : "root over another user's setuid list");
        scratch_dir dir;
        dir.write("in", in);
        dir.write("out", old_list);
        if (second_name)
            fs::create_hard_link(dir / "out", dir / "other");
        ASSERT_EQ(::chown((dir / "out").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod((dir / "out").c_str(), 06754), 0);
        const process_result got = run_bounded(dir.path(), {"in", "out"});
        EXPECT_EQ(got.status, 0) << got.errors;
        EXPECT_EQ(slurp(dir / "out"), one);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0754u);
    }
#endif
}

// Runs into one hard-linked list follow one another: the list ends as one
// run's whole output, never a mix. A file a killed run left beside the
// list is removed by the next run; one a live run holds is not.
TEST(robustness, runs_into_one_list_follow_one_another)
{
#ifdef _WIN32
    GTEST_SKIP() << "fork and a start barrier; POSIX only";
#else
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
        lines.push_back(memphis);
        lines.push_back("HST, Files");
    }
    const std::string in = listing_of(lines);
    const std::vector<std::string> orders{"0abc", "abcdef", "ba", "cd-", "A", "0e", "fab", "abn*"};
    scratch_dir whole;
    whole.write("in", in);
    std::set<std::string> outputs;
    for (const std::string& order : orders) {
        ASSERT_EQ(run_bounded(whole.path(), {"--quiet", "in", order, order}).status, 0);
        outputs.insert(slurp(whole / order));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir dir;
        dir.write("in", in);
        dir.write("list", "old\n");
        fs::create_hard_link(dir / "list", dir / "other");
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        std::vector<std::unique_ptr<started_program>> runs;
        for (const std::string& order : orders)
            runs.push_back(std::make_unique<started_program>(
                dir.path(), std::vector<std::string>{"--quiet", "in", "list", order},
                run_options{.alarm_seconds = run_limit_seconds, .barrier = barrier}));
        ::close(barrier[0]);
        ::close(barrier[1]);
        for (auto& r : runs) {
            const process_result got = r->finish();
            EXPECT_EQ(got.status, 0) << got.errors;
        }
        EXPECT_EQ(outputs.count(slurp(dir / "list")), 1u) << "a mix of runs";
        EXPECT_EQ(slurp(dir / "other"), slurp(dir / "list"));
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "list", "other"}));
    }
    {
        SCOPED_TRACE("what a killed run left beside the list");
        scratch_dir dir;
        dir.write("in", listing_of({memphis, "HST, Files"}));
        dir.write(".list.morvex-dead1234", "a whole list, never renamed\n");
        dir.write(".list.morvex-live1234", "a list being written\n");
        const os::unique_fd live(::open((dir / ".list.morvex-live1234").c_str(), O_RDONLY));
        ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
        const process_result got = run_bounded(dir.path(), {"in", "list"});
        EXPECT_EQ(got.status, 0) << got.errors;
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{"in", "list", ".list.morvex-live1234"}));
    }
#endif
}

// A board list written under a directory file's name waits for the A run
// that holds the folder, and so never writes under its records.
TEST(robustness, board_list_into_a_directory_file_waits_for_the_adial_run)
{
#ifdef _WIN32
    GTEST_SKIP() << "flock of a folder held by another process: POSIX only here";
#else
    scratch_dir dir;
    dir.write("in", listing_of({memphis, "HST, Files"}));
    dir.write("BBS.DAT", "000");
    const os::unique_fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0); // as an A run holds it
    started_program list(dir.path(), {"in", "BBS.DAT"}, {.alarm_seconds = run_limit_seconds});
    ::usleep(300 * 1000);
    EXPECT_EQ(slurp(dir / "BBS.DAT"), "000") << "written while the folder was held";
    ASSERT_EQ(::flock(folder.get(), LOCK_UN), 0);
    const process_result got = list.finish();
    EXPECT_EQ(got.status, 0) << got.errors;
    EXPECT_EQ(got.errors, "morvex: waiting for another run in this folder\n");
    EXPECT_EQ(slurp(dir / "BBS.DAT"), abc(memphis_phone, "Memphis Exchange", "Jane Doe"));
#endif
}

// An A run in a folder that takes no new file, whose records fit in a
// directory file it may write: its journal goes to $TMPDIR, and is gone
// after the run.
TEST(robustness, adial_run_in_a_folder_nobody_may_write_in)
{
#ifdef _WIN32
    GTEST_SKIP() << "another user (nobody) and POSIX modes; Windows has neither";
#else
    if (!permissions_count_for_runs())
        GTEST_SKIP() << "running as root, and a child cannot become nobody";
    scratch_dir dir;
    open_to_every_user(dir);
    fs::create_directory(dir / "ro");
    dir.write("ro/blt1", listing_of({memphis, "HST, Files"}));
    dir.write("ro/BBS.DAT", adial_support::filled(3));
    fs::permissions(dir / "ro/BBS.DAT", fs::perms::all & ~fs::perms::owner_exec &
                                            ~fs::perms::group_exec & ~fs::perms::others_exec);
    fs::permissions(dir / "ro", closed_folder);
    const tmpdir_for_runs tmp(dir / "tmp");
    const process_result got = run_bounded_as_nobody(dir / "ro", {"--quiet", "A"});
    fs::permissions(dir / "ro", fs::perms::all);
    expect_clean_end(got);
    EXPECT_EQ(got.status, 0) << got.output << got.errors;
    EXPECT_EQ(slurp(dir / "ro/BBS.DAT"),
              "004" + adial_support::old_records(3) + record("Memphis Exchange", "TNMEM342-1234"));
    EXPECT_EQ(names_in(dir / "ro"), (std::set<std::string>{"blt1", "BBS.DAT"}));
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << shown(names_in(dir / "tmp"));
#endif
}

} // namespace
