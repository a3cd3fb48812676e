#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "driver/driver.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

const std::string board = first_line("(212) 200-2222", "Program Board");

TEST(driver_e2e, exit_statuses_and_messages)
{
    scratch_dir dir;
    dir.write("blt1", listing_of({board, "V32, second line"}));
    struct {
        std::vector<std::string> args;
        int status;
        std::string output;
        const char* created; // a file the run must leave behind, or nullptr
    } const rows[] = {
        {{}, 0, "", "mor_vex"},
        {{"blt1", "list.txt", "ABC"}, 0, "", "list.txt"},
        {{"H"}, 0, driver::help_text, nullptr},
        {{"--help"}, 0, std::string(driver::help_text) + driver::options_text, nullptr},
        {{"-h", "in", "out"}, 0, std::string(driver::help_text) + driver::options_text, nullptr},
        {{"missing", "never"}, 255, driver::usage_text, nullptr},
        {{"blt1", "no/dir/out"}, 255, "Error: Check diskspace\n", nullptr},
        {{"blt1", "blt1"}, 255, "Error: output would overwrite the listing blt1\n", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.empty() ? "(no arguments)" : r.args[0]);
        const process_result got = run_program(dir.path(), r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.output, r.output);
        if (r.created != nullptr) {
            EXPECT_TRUE(fs::exists(dir / r.created));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "never"));
    // Board name at column 18, sysop at 51.
    EXPECT_EQ(slurp(dir / "mor_vex"),
              "NYNYO    200-2222 Program Board" + std::string(20, ' ') + "Jane Doe\r\n");
    EXPECT_EQ(slurp(dir / "list.txt"), "NYNYO    200-2222 Program Board Jane Doe\r\n");
}

// A device is written directly, whatever its spelling: a name that opens one
// is never taken for a new file to be made beside it.
TEST(driver_e2e, device_names_are_written_directly)
{
    scratch_dir dir;
    dir.write("blt1", listing_of({board, "V32, second line"}));
#ifdef _WIN32
    const std::vector<std::string> devices{"NUL", "nul", "\\\\.\\NUL"};
#else
    const std::vector<std::string> devices{"/dev/null", "/dev/../dev/null"};
#endif
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        const process_result got = run_program(dir.path(), {"blt1", device});
        EXPECT_EQ(got.status, 0) << got.output << got.errors;
        EXPECT_EQ(got.output, "");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"blt1"}));
    }
}

// A command line the program cannot use is refused before anything is
// opened: status 2, the reason and a hint on stderr, and no file written.
TEST(driver_e2e, refused_command_lines_write_nothing)
{
    const std::string hint = "\nTry 'morvex --help'.\n";
    scratch_dir dir;
    dir.write("blt1", listing_of({board, "V32, second line"}));
    expect_refused(
        dir,
        {
            {{"blt1", "out.csv", "0bc", "extra"}, "Error: too many arguments" + hint},
            {{"blt1", "out.csv", "0bc", "--", "--format"}, "Error: too many arguments" + hint},
            {{"blt1", "out.txt", "--foo"}, "Error: unknown option --foo" + hint},
            {{"--summary", "A", "--bogus"}, "Error: unknown option --bogus" + hint},
            {{"blt1", "out.txt", "--format", "xml"},
             "Error: unknown format 'xml' (csv or jsonl)" + hint},
        },
        2, [&](const std::vector<std::string>& args) {
            const process_result got = run_program(dir.path(), args);
            return driver_outcome{got.status, got.output, got.errors};
        });
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
}

// Options after the usual arguments do what they would first.
TEST(driver_e2e, options_apply_wherever_they_stand)
{
    scratch_dir dir;
    dir.write("blt1", listing_of({board, "V32, second line"}));
    const process_result csv =
        run_program(dir.path(), {"blt1", "out.csv", "0bc", "--format", "csv"});
    EXPECT_EQ(csv.status, 0) << csv.errors;
    EXPECT_EQ(slurp(dir / "out.csv"), "city_code,dialling_prefix,area_code,exchange,number,"
                                      "board_name,sysop\r\n"
                                      "NYNYO,,212,200,(212) 200-2222,Program Board,Jane Doe\r\n");
    const process_result summary = run_program(dir.path(), {"blt1", "out.txt", "--summary"});
    EXPECT_EQ(summary.status, 0);
    EXPECT_TRUE(summary.errors.starts_with("entries read: 1\nboards reachable: 1\n"))
        << summary.errors;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"blt1", "out.csv", "out.txt"}));
    const process_result help = run_program(dir.path(), {"blt1", "out.txt", "--help"});
    EXPECT_EQ(help.output, std::string(driver::help_text) + driver::options_text);
}

// A parameter string that names no field warns, and the run goes on as
// ever; the hint to give an output name only when the string names a file
// and stood alone.
TEST(driver_e2e, a_parameter_string_without_fields_warns)
{
    const std::string warning = "morvex: warning: parameter string \"wwlist.txt\" names no field "
                                "(a to f): every line will be empty";
    const std::string hint = "; to read wwlist.txt, give an output name too";
    // A single argument that names a file, whatever its letters.
    const auto names_file = [](const std::string& name) {
        return "morvex: warning: the single argument \"" + name +
               "\" names a file, but is taken as the parameter string and blt1 is read; to "
               "read " +
               name + ", give an output name too\n";
    };
    const struct {
        const char* file; // a file there besides blt1, or null
        std::vector<std::string> args;
        std::string errors;
    } rows[] = {
        {nullptr, {"wwlist.txt"}, warning + "\n"},
        {"wwlist.txt", {"wwlist.txt"}, warning + hint + "\n"},
        {"wwlist.txt", {"blt1", "mor_vex", "wwlist.txt"}, warning + "\n"},
        {"wwlist.txt", {"--quiet", "wwlist.txt"}, ""},
        {"wwlist.txt", {"wwlist.txt", "--quiet"}, ""},
        {nullptr, {"--format", "csv", "wwlist.txt"}, ""}, // records carry their facts
        {"wwlist.txt", {"--format", "csv", "wwlist.txt"}, names_file("wwlist.txt")},
        {"boards.txt", {"boards.txt"}, names_file("boards.txt")},
        {nullptr, {"boards.txt"}, ""},
        {"boards.txt", {"blt1", "out", "boards.txt"}, ""},
        {"wwlist.txt", {"blt1", "mor_vex", ""}, ""}, // no board is written at all
        {"A", {"A"}, ""},                            // the order string of the Adial mode
        {"wwlist.txt", {"blt1", "mor_vex", "0Board"}, ""},
        // A warning stays one line.
        {nullptr,
         {"blt1", "mor_vex", "x\ty\n"},
         "morvex: warning: parameter string \"x\\x09y\\x0A\" names no field (a to f): every "
         "line will be empty\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back() + (r.file != nullptr ? std::string(", with ") + r.file : ""));
        scratch_dir dir;
        dir.write("blt1", listing_of({board, "V32, second line"}));
        if (r.file != nullptr)
            dir.write(r.file, "a board list\n");
        const process_result got = run_program(dir.path(), r.args);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.output, "");
        EXPECT_EQ(got.errors, r.errors);
    }
}

// Listings the pass cannot read as meant: each kind is told once on
// stderr, after the run; the board list and the status are what they are
// without the warning, and --quiet silences it.
TEST(driver_e2e, listings_read_against_their_meaning_are_warned_of)
{
    const std::string second = "V32, second line";
    std::string boards;
    for (int i = 0; i < 15; ++i)
        boards += board + "\r\n" + second + "\r\n";
    std::string cr_only = listing_of({board, second, board, second});
    for (char& c : cr_only)
        c = c == '\n' ? '\r' : c;
    const std::string w = "morvex: warning: blt1:";
    const struct {
        const char* name;
        std::string bytes;
        std::string errors;
    } rows[] = {
        {"CR alone", cr_only,
         w +
             "1: no line end (LF) in the first 64 KiB; a CR alone ends no line, so the listing is "
             "read in pieces of 99 characters\n" +
             w +
             "1: a line longer than 98 characters is read in pieces of 99, each taken as a "
             "line\n" +
             w + "1: no entry after the 25 header lines (no line begins with \"(\")\n"},
        {"no header", boards,
         w + "1: a line that begins with \"(\" is skipped among the 25 header lines (is the "
             "header missing?)\n"},
        {"120 characters", listing_of({board, second, std::string(120, 'L'), board, second}),
         w + "28: a line longer than 98 characters is read in pieces of 99, each taken as a "
             "line\n"},
        {"header only", listing_of({}),
         w + "25: no entry after the 25 header lines (no line begins with \"(\")\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        dir.write("blt1", r.bytes);
        const process_result told = run_program(dir.path(), {"blt1", "told.txt"});
        EXPECT_EQ(told.status, 0);
        EXPECT_EQ(told.output, "");
        EXPECT_EQ(told.errors, r.errors);
        const process_result quiet = run_program(dir.path(), {"--quiet", "blt1", "quiet.txt"});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.errors, "");
        EXPECT_EQ(slurp(dir / "told.txt"), slurp(dir / "quiet.txt"));
        EXPECT_EQ(slurp(dir / "told.txt").find("warning"), std::string::npos);

        // The Adial mode reads the listing twice and tells once.
        const process_result adial = run_program(dir.path(), {"A"});
        EXPECT_EQ(adial.status, 0);
        EXPECT_EQ(adial.errors, r.errors);
        const process_result adial_quiet = run_program(dir.path(), {"A", "--quiet"});
        EXPECT_EQ(adial_quiet.errors, "");
    }

    // A failed run keeps its status and its message; the warning follows.
    if (fs::exists("/dev/full")) {
        scratch_dir dir;
        dir.write("blt1", listing_of({board, second, std::string(120, 'L')}));
        const process_result full = run_program(dir.path(), {"blt1", "/dev/full"});
        EXPECT_EQ(full.status, 255);
        EXPECT_EQ(full.output, "Error: Check diskspace\n");
        EXPECT_EQ(full.errors, "morvex: /dev/full: No space left on device\n" + w +
                                   "28: a line longer than 98 characters is read in pieces of 99, "
                                   "each taken as a line\n");
    }
}

TEST(driver_e2e, failed_write_is_not_success)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    scratch_dir dir;
    dir.write("blt1", listing_of({board, "V32, second line"}));
    const process_result got = run_program(dir.path(), {"blt1", "/dev/full"});
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.output, "Error: Check diskspace\n");
    EXPECT_EQ(got.errors, "morvex: /dev/full: No space left on device\n");
}

TEST(driver_e2e, lost_standard_output_is_a_failure)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string command = std::string(MORVEX_BIN) + " H > /dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the help text was lost, yet the run succeeded";
}

} // namespace

namespace {

// The lines of a listing, each without its CR LF.
std::vector<std::string> crlf_lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find("\r\n", at), bytes.size());
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string crlf_joined(const std::vector<std::string>& lines, const std::string& end = "\r\n")
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + end;
    return bytes;
}

// A line as a DOS editor keeps it: each run of blanks that reaches a tab
// stop (every 8 columns) written as a tab.
std::string with_tabs(const std::string& line)
{
    std::string out;
    std::size_t blanks = 0;
    for (std::size_t column = 0; column < line.size(); ++column) {
        if (line[column] == ' ') {
            ++blanks;
            if ((column + 1) % 8 == 0) {
                out += blanks > 1 ? "\t" : " ";
                blanks = 0;
            }
            continue;
        }
        out.append(blanks, ' ');
        blanks = 0;
        out += line[column];
    }
    return out.append(blanks, ' ');
}

// A count as the warnings write it: 23456 as "23,456".
std::string thousands(std::size_t n)
{
    std::string out;
    for (bool first = true;; first = false) {
        std::string group = std::to_string(n % 1000);
        n /= 1000;
        if (n > 0)
            group = std::string(3 - group.size(), '0') + group;
        out = group + (first ? "" : ",") + out;
        if (n == 0)
            return out;
    }
}

// Bytes as hex, for a failing comparison of board lists.
std::string hex_of(const std::string& bytes)
{
    std::string out;
    constexpr const char* hex = "0123456789abcdef";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(1, hex[b >> 4]).append(1, hex[b & 0xF]).append(" ");
    }
    return out;
}

} // namespace

// The bytes listings of the time came with: tabs, page breaks and CR CR LF
// are read as the listing meant (as the same listing with blanks and clean
// line ends), a Ctrl-Z ends it, a lone CR and a NUL are read as text mode
// reads them; each that changes the reading is told with its line.
TEST(driver_e2e, bytes_of_the_time_are_read_as_meant_or_named)
{
    const std::string sample = slurp(MORVEX_SOURCE_DIR "/examples/blt1");
    const std::vector<std::string> lines = crlf_lines(sample);
    ASSERT_EQ(lines.size(), 625u);
    const std::string w = "morvex: warning: blt1:";
    // What the sample itself is warned of.
    const std::string long_line =
        w + "68: a line longer than 98 characters is read in pieces of 99, each taken as a line\n";

    std::vector<std::string> tabbed;
    std::size_t tabs = 0;
    for (const std::string& line : lines) {
        tabbed.push_back(with_tabs(line));
        tabs += tabbed.back().size() != line.size() ? 1u : 0u;
    }
    ASSERT_GT(tabs, 300u);
    std::vector<std::string> paged = lines;
    for (std::size_t i = 59; i < paged.size(); i += 60)
        paged[i] = "\f" + paged[i];
    const std::vector<std::string> first_100(lines.begin(), lines.begin() + 100);
    const std::string rest = crlf_joined({lines.begin() + 100, lines.end()});
    const std::string header = crlf_joined({lines.begin(), lines.begin() + 25});
    const std::string entries = crlf_joined({lines.begin() + 25, lines.end()});

    // Two boards; the odd byte stands in the second's first line (line 28).
    const std::string plain_board = first_line("(212) 200-2222", "Program Board");
    const auto two_boards = [&](const std::string& name) {
        return listing_of({plain_board, "V32, second line", first_line("(212) 200-3333", name),
                           "HST, its second line"});
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string meant; // the listing it reads as
        std::string errors;
        char stand_in = '\0'; // a byte of meant that the board list shows as cr
    } rows[] = {
        {"tabs", crlf_joined(tabbed), sample, long_line},
        {"form feeds", crlf_joined(paged), sample, long_line},
        {"CR CR LF", crlf_joined(lines, "\r\r\n"), sample, long_line},
        {"Ctrl-Z with data after", crlf_joined(first_100) + "\x1a" + rest, crlf_joined(first_100),
         long_line + w + "101: a Ctrl-Z ends the listing here; " + thousands(rest.size()) +
             " bytes after it are not read\n"},
        {"Ctrl-Z and blank lines after", sample + "\x1a\r\n  \r\n\x1a\x1a", sample, long_line},
        {"Ctrl-Z after the header", header + "\x1a" + entries, header,
         w +
             "26: no entry after the 25 header lines (a Ctrl-Z ends the listing before any line "
             "begins with \"(\")\n" +
             w + "26: a Ctrl-Z ends the listing here; " + thousands(entries.size()) +
             " bytes after it are not read\n"},
        {"a lone CR", two_boards("Big\rApple"), two_boards("Big~Apple"),
         w + "28: a CR that ends no line is read as a character of the line (a line ends in CR LF "
             "or LF)\n",
         '~'},
        {"a NUL", two_boards(std::string("Al\0ice Board", 12)),
         listing_of(
             {plain_board, "V32, second line", "(212) 200-3333   Al", "HST, its second line"}),
         w + "28: a NUL byte ends the text of the line there; what follows it in the piece is not "
             "read\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        dir.write("meant", r.meant);
        ASSERT_EQ(run_program(dir.path(), {"--quiet", "meant", "meant.txt", "0abcdef"}).status, 0);
        std::string want = slurp(dir / "meant.txt");
        if (r.stand_in != '\0')
            std::replace(want.begin(), want.end(), r.stand_in, '\r');
        dir.write("blt1", r.bytes);
        for (const bool quiet : {false, true}) {
            std::vector<std::string> args = {"blt1", "out.txt", "0abcdef"};
            if (quiet)
                args.insert(args.begin(), "--quiet");
            const process_result got = run_program(dir.path(), args);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.output, "");
            EXPECT_EQ(got.errors, quiet ? "" : r.errors);
            const std::string list = slurp(dir / "out.txt");
            EXPECT_TRUE(list == want) << "got  " << hex_of(list.substr(0, 400)) << "\nwant "
                                      << hex_of(want.substr(0, 400));
        }
    }
}

// The sample with its blanks written as tabs, as `unexpand -a` writes it,
// gives the same board list byte for byte.
TEST(driver_e2e, the_sample_with_tabs_gives_the_same_board_list)
{
    const std::string sample = slurp(MORVEX_SOURCE_DIR "/examples/blt1");
    std::vector<std::string> lines = crlf_lines(sample);
    for (std::string& line : lines)
        line = with_tabs(line);
    scratch_dir dir;
    dir.write("blt1", sample);
    dir.write("tab", crlf_joined(lines));
    const struct {
        std::vector<std::string> options;
        std::string order;
    } runs[] = {{{}, "abc"}, {{}, "0abcdef"}, {{}, "0ABCDEF-"}, {{"--format", "csv"}, "0bcdef"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.order);
        for (const auto& [in, out] :
             {std::pair{"blt1", "blanks.txt"}, std::pair{"tab", "tabs.txt"}}) {
            std::vector<std::string> args = run.options;
            args.insert(args.end(), {"--quiet", in, out, run.order});
            ASSERT_EQ(run_program(dir.path(), args).status, 0);
        }
        EXPECT_TRUE(slurp(dir / "blanks.txt") == slurp(dir / "tabs.txt"));
    }
}

// A name, a table line or a value with a tab, a CR, a newline or a byte
// that is not UTF-8 in it: every message shows it by one rule, \xHH, so that
// each message stays the one line it is.
TEST(driver_e2e, every_message_shows_names_and_values_by_one_rule)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold control characters";
#endif
    const std::string header_only = listing_of({});
    const std::string_view outdial_forms =
        "A number is written 212-200-1234, (212) 200-1234, (212)200-1234, 212 200 1234,\n"
        "212.200.1234, 2122001234 or 212-200, with or without 1 or +1 in front\n"
        "(1-212-200-1234, +1 212 200 1234, 12122001234).\n";
    const struct {
        const char* name;
        std::vector<std::string> args; // @ stands for the byte
        const char* file;              // a file made first, @ in its name, or null
        std::string file_bytes;        // @ stands for the byte
        std::string output;            // the program's own message
        std::string errors;            // @ stands for the byte as shown
        int status;
        const char* only = nullptr; // the bytes the row is for; null: all
    } rows[] = {
        {"a listing not there",
         {"l@st", "out"},
         nullptr,
         "",
         driver::usage_text,
         "morvex: l@st: No such file or directory\n",
         255},
        {"a board list not made",
         {"blt1", "no/dir/o@t"},
         "blt1",
         header_only,
         "Error: Check diskspace\n",
         "morvex: no/dir/o@t: No such file or directory\n",
         255},
        {"a warning",
         {"l@st", "out"},
         "l@st",
         header_only,
         "",
         "morvex: warning: l@st:25: no entry after the 25 header lines (no line begins with "
         "\"(\")\n",
         0},
        {"a table line",
         {"--table", "t@.table", "--dump-table"},
         "t@.table",
         "212 NYNYO: 200\n212 NYNYO: 2001\n",
         "",
         "Error: t@.table:2: exchange '2001' is not a number from 200 to 999\n",
         255},
        // A tab is a blank there, and a line end ends the line.
        {"a value in a table line",
         {"--table", "t.table", "--dump-table"},
         "t.table",
         "212 NYNYO: 200 2@1\n",
         "",
         "Error: t.table:1: exchange '2@1' is not a number from 200 to 999\n",
         255,
         "\r\xFF"},
        {"a table not found",
         {"--table", "n@me", "--dump-table"},
         nullptr,
         "",
         "",
         "Error: n@me: no such table: ",
         255},
        {"a --city value",
         {"--city", "CA@N"},
         nullptr,
         "",
         "",
         "Error: --city: 'CA@N' is no outdial city: five capital letters (CALAN), or a city code "
         "with its dialling prefix (DCWAS301-, ILCHI1708)\nTry 'morvex --help'.\n",
         2},
        {"a --which value",
         {"--which", "212@200"},
         nullptr,
         "",
         "",
         "Error: not a phone number: 212@200\n" + std::string(outdial_forms),
         255},
        {"an unknown option",
         {"--f@o"},
         nullptr,
         "",
         "",
         "Error: unknown option --f@o\nTry 'morvex --help'.\n",
         2},
    };
    const std::pair<std::string, std::string> bytes[] = {
        {"\t", "\\x09"}, {"\r", "\\x0D"}, {"\n", "\\x0A"}, {"\xFF", "\\xFF"}};
    const auto put = [](std::string text, const std::string& byte) {
        for (std::size_t at = text.find('@'); at != std::string::npos;
             at = text.find('@', at + byte.size()))
            text.replace(at, 1, byte);
        return text;
    };
    for (const auto& r : rows) {
        for (const auto& [raw, escaped] : bytes) {
            if (r.only != nullptr && std::string_view(r.only).find(raw) == std::string_view::npos)
                continue;
            SCOPED_TRACE(std::string(r.name) + " with " + escaped);
            scratch_dir dir;
            if (r.file != nullptr)
                dir.write(put(r.file, raw), put(r.file_bytes, raw));
            std::vector<std::string> args;
            for (const std::string& arg : r.args)
                args.push_back(put(arg, raw));
            const process_result got = run_program(dir.path(), args);
            EXPECT_EQ(got.status, r.status);
            EXPECT_EQ(got.output, r.output);
            const std::string want = put(r.errors, escaped);
            // A table not found names every place looked in after this.
            EXPECT_EQ(
                got.errors.substr(0, r.errors.ends_with('\n') ? std::string::npos : want.size()),
                want);
            for (const char c : got.errors + got.output)
                EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20)
                    << "a raw control byte";
        }
    }
}

// "-" as the listing reads standard input, a pipe here; as the board list,
// it writes standard output, as /dev/stdout would be written. A file named
// "-" is read or written as ./-.
TEST(driver_e2e, a_dash_is_standard_input_or_output)
{
    const std::string sample = slurp(MORVEX_SOURCE_DIR "/examples/blt1");
    scratch_dir dir;
    dir.write("blt1", sample);
    ASSERT_EQ(run_program(dir.path(), {"--quiet", "blt1", "named.txt", "0abcf"}).status, 0);
    const std::string want = slurp(dir / "named.txt");
    ASSERT_FALSE(want.empty());

    run_options piped;
    piped.input = sample;
    const process_result from_stdin = run_program(dir.path(), {"-", "in.txt", "0abcf"}, piped);
#ifdef _WIN32
    // A pipe there is a named pipe, which has no twin of the wait for more.
    EXPECT_EQ(from_stdin.status, 255);
    EXPECT_EQ(from_stdin.output, "Error: - is not a regular file\n");
    piped.input.reset();
#else
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_TRUE(slurp(dir / "in.txt") == want);
    // Its warnings name it as it was given.
    EXPECT_EQ(from_stdin.errors, "morvex: warning: -:68: a line longer than 98 characters is read "
                                 "in pieces of 99, each taken as a line\n");
#endif

    const process_result to_stdout = run_program(dir.path(), {"--quiet", "blt1", "-", "0abcf"});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_TRUE(to_stdout.output == want);
    EXPECT_FALSE(fs::exists(dir / "-"));

#ifndef _WIN32
    const process_result both = run_program(dir.path(), {"--quiet", "-", "-", "0abcf"}, piped);
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.output == want);
#endif

    // A file named "-" is ./- .
    dir.write("-", sample);
    ASSERT_EQ(run_program(dir.path(), {"--quiet", "./-", "./-.out", "0abcf"}).status, 0);
    EXPECT_TRUE(slurp(dir / "-.out") == want);

    // The Adial mode reads its listing twice and writes its own files.
    const process_result adial = run_program(dir.path(), {"A", "-"}, piped);
    EXPECT_EQ(adial.status, 2);
    EXPECT_EQ(adial.errors, "Error: - (standard input or output) does not go with the Adial "
                            "mode\nTry 'morvex --help'.\n");
    EXPECT_FALSE(fs::exists(dir / "BBS.DAT"));
}
