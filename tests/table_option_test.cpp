// The table options end to end: --table, --dump-table and --which.
#include <gtest/gtest.h>

#include <sstream>

#include "adial_support.hpp"
#include "driver/driver.hpp"
#include "support.hpp"

namespace {

using namespace test_support;
using outcome = driver_outcome;
using adial_support::record;

outcome run_in(const scratch_dir& dir, const std::vector<std::string>& args)
{
    return run_driver(dir.path(), args);
}

// 212-200 is NYNYO in the built-in table; 504 is no key there.
std::string two_boards()
{
    return listing({first_line("(212) 200-2222", "Moved Board"), "V32, a board that moves",
                    first_line("(504) 241-3333", "Bayou Board"), "HST, New Orleans"});
}

TEST(table_option, a_table_moves_a_board_to_another_city)
{
    scratch_dir dir;
    dir.write("blt1", two_boards());
    dir.write("moved.table", "# 212-200 through San Francisco, and New Orleans\n"
                             "212 CASFA: 200 201\n"
                             "504 LANOR: 241\n");

    ASSERT_EQ(run_in(dir, {"blt1", "builtin.txt", "AB"}).status, 0);
    EXPECT_EQ(slurp(dir / "builtin.txt"), "NYNYO    200-2222 Moved Board\r\n");

    const outcome moved = run_in(dir, {"--table", "moved.table", "blt1", "moved.txt", "AB"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    // A city the screen has no tally row for is written like any other.
    EXPECT_EQ(slurp(dir / "moved.txt"), "CASFA    200-2222 Moved Board\r\n"
                                        "LANOR    241-3333 Bayou Board\r\n");

    const outcome adial = run_in(dir, {"--table=moved.table", "A"});
    ASSERT_EQ(adial.status, 0) << adial.err;
    EXPECT_EQ(slurp(dir / "BBS.DAT"), "002" + record("Moved Board", "CASFA200-2222") +
                                          record("Bayou Board", "LANOR241-3333"));
}

TEST(table_option, a_bad_table_is_refused_before_anything_is_touched)
{
    scratch_dir dir;
    dir.write("blt1", two_boards());
    dir.write("bad.table", "212 NYNYO: 200\n212 NYNYO 201\n");
    fs::create_directory(dir / "folder");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--table", "bad.table", "blt1", "out"},
         "Error: bad.table:2: expected AREA CITYCODE: "
         "EXCHANGE ...\n"},
        {{"--table", "bad.table", "A"},
         "Error: bad.table:2: expected AREA CITYCODE: "
         "EXCHANGE ...\n"},
        {{"--table", "missing", "A"}, "Error: missing: No such file or directory\n"},
        {{"--table", "folder", "blt1", "out"}, "Error: folder: Is a directory\n"},
        {{"--table", "blt1", "--which", "212-200"},
         "Error: blt1:1: expected AREA CITYCODE: EXCHANGE ...\n"},
        {{"--table", "missing", "--dump-table"}, "Error: missing: No such file or directory\n"},
    };
    const std::set<std::string> before = names_in(dir.path());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[1] + " " + r.args[2]);
        const outcome got = run_in(dir, r.args);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

TEST(table_option, which_names_the_city_of_each_number)
{
    scratch_dir dir;
    dir.write("moved.table", "212 CASFA: 200\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } rows[] = {
        {{"--which", "212-200", "(415) 221-1234", "602-983-0000"},
         0,
         "212-200 NYNYO\n(415) 221-1234 CASFA\n602-983-0000 AZPHO1602\n",
         ""},
        {{"--which", "212-200", "800-555"}, 1, "212-200 NYNYO\n800-555 not reachable\n", ""},
        {{"--which", "212-199"}, 1, "212-199 not reachable\n", ""},
        {{"--which", "212-200", "2122001234"}, 255, "", "Error: not a phone number: 2122001234\n"},
        {{"--table", "moved.table", "--which", "212-200", "212-201"},
         1,
         "212-200 CASFA\n212-201 not reachable\n",
         ""},
        {{"--which"}, 2, "", "Error: --which needs a phone number\nTry 'morvex --help'.\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back());
        const outcome got = run_in(dir, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

TEST(table_option, a_dump_read_back_gives_the_same_table_and_files)
{
    scratch_dir dir;
    dir.write("blt1", slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1"));
    const outcome dump = run_in(dir, {"--dump-table"});
    ASSERT_EQ(dump.status, 0);
    EXPECT_TRUE(dump.out.starts_with("# morvex outdial table, the built-in table"));
    dir.write("built-in.table", dump.out);

    const outcome again = run_in(dir, {"--table", "built-in.table", "--dump-table"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.substr(again.out.find("\n201 ")), dump.out.substr(dump.out.find("\n201 ")));
    EXPECT_NE(again.out.find("read from built-in.table"), std::string::npos);

    for (const char* order : {"0abcdef", "aBnC-"}) {
        SCOPED_TRACE(order);
        ASSERT_EQ(run_in(dir, {"blt1", "plain.txt", order}).status, 0);
        ASSERT_EQ(run_in(dir, {"--table", "built-in.table", "blt1", "loaded.txt", order}).status,
                  0);
        EXPECT_EQ(slurp(dir / "loaded.txt"), slurp(dir / "plain.txt"));
    }
    ASSERT_EQ(run_in(dir, {"A"}).status, 0);
    const std::string plain_records = slurp(dir / "BBS.DAT");
    fs::remove(dir / "BBS.DAT");
    ASSERT_EQ(run_in(dir, {"--table", "built-in.table", "A"}).status, 0);
    EXPECT_EQ(slurp(dir / "BBS.DAT"), plain_records);
}

TEST(table_option, unknown_options_are_refused_and_write_nothing)
{
    scratch_dir dir;
    dir.write("blt1", two_boards());
    for (const char* option : {"--foo", "--table-x", "--dump"}) {
        const outcome got = run_in(dir, {option});
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err,
                  std::string("Error: unknown option ") + option + "\nTry 'morvex --help'.\n");
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
    // The program itself ends with that status.
    EXPECT_EQ(run_program(dir.path(), {"--foo"}).status, 2);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
}

} // namespace
