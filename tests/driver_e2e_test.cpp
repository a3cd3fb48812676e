#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/driver.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

const std::string board = first_line("(212) 200-2222", "Program Board");

TEST(driver_e2e, exit_statuses_and_messages)
{
    scratch_dir dir;
    dir.write("blt1", listing({board, "V32, second line"}));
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

// A command line the program cannot use is refused before anything is
// opened: status 2, the reason and a hint on stderr, and no file written.
TEST(driver_e2e, refused_command_lines_write_nothing)
{
    const struct {
        std::vector<std::string> args;
        const char* refusal;
    } rows[] = {
        {{"blt1", "out.csv", "0bc", "extra"}, "Error: too many arguments"},
        {{"blt1", "out.csv", "0bc", "--", "--format"}, "Error: too many arguments"},
        {{"blt1", "out.txt", "--foo"}, "Error: unknown option --foo"},
        {{"--summary", "A", "--bogus"}, "Error: unknown option --bogus"},
        {{"blt1", "out.txt", "--format", "xml"}, "Error: unknown format 'xml' (csv or jsonl)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.refusal);
        scratch_dir dir;
        dir.write("blt1", listing({board, "V32, second line"}));
        const process_result got = run_program(dir.path(), r.args);
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.output, "");
        EXPECT_EQ(got.errors, std::string(r.refusal) + "\nTry 'morvex --help'.\n");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
    }
}

// Options after the usual arguments do what they would first.
TEST(driver_e2e, options_apply_wherever_they_stand)
{
    scratch_dir dir;
    dir.write("blt1", listing({board, "V32, second line"}));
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
        dir.write("blt1", listing({board, "V32, second line"}));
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
    std::string cr_only = listing({board, second, board, second});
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
        {"120 characters", listing({board, second, std::string(120, 'L'), board, second}),
         w + "28: a line longer than 98 characters is read in pieces of 99, each taken as a "
             "line\n"},
        {"header only", listing({}),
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
        dir.write("blt1", listing({board, second, std::string(120, 'L')}));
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
    dir.write("blt1", listing({board, "V32, second line"}));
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
