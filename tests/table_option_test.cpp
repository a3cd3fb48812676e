// The table options end to end: --table, --dump-table and --which.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "adial_support.hpp"
#include "driver/driver.hpp"
#include "os/platform.hpp"
#include "support.hpp"

namespace {

using namespace test_support;
using outcome = driver_outcome;
using adial_support::record;

// The driver run in dir with --table NAME looking in folders alone.
outcome run_looking_in(const scratch_dir& dir, std::vector<std::string> folders,
                       const std::vector<std::string>& args)
{
    // These folders are the whole search list of the run. An empty list leaves a table name
    // nothing but its meaning as a file name, which is how the refusal test gets plain "No such
    // file" errors.
    driver::run_options options;
    options.table_folders = std::move(folders);
    return run_driver(dir.path(), args, options);
}

// A run of the program in-process and what it must give.
struct run_row {
    // Never empty in the rows below: one loop labels its failures with the last argument, another
    // with args[1], so a row for that one needs at least two.
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Each check is an EXPECT, so a wrong status still lets the output and error text be compared and
// shown in the same failure.
void expect_run(const outcome& got, const run_row& r)
{
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
}

// MORVEX_TABLE_PATH for the programs a test starts, put back at its end.
class table_path {
public:
    explicit table_path(const char* value)
    {
        // The text is copied before the variable is changed, because a later setenv or unsetenv
        // may make the pointer from getenv invalid.
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value removes the variable, which is not the same as setting it to an empty
        // string.
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Runs on each way out of the scope, a failed ASSERT included, so later tests in this process
    // see the value they would have seen without this one.
    ~table_path()
    {
        if (old_)
            ::setenv(name, old_->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A copy would put the old value back a second time, perhaps after another object had set a
    // new one.
    table_path(const table_path&) = delete;
    table_path& operator=(const table_path&) = delete;

private:
    static constexpr const char* name = "MORVEX_TABLE_PATH";
    // Empty when the variable was not set at all; a variable set to "" is held as an empty string
    // and comes back as one.
    std::optional<std::string> old_;
};

// Follows the "not a phone number" line in the expected errors, so it has to match the program's
// help text to the byte, the last newline included.
const std::string number_forms =
    "A number is written 212-200-1234, (212) 200-1234, (212)200-1234, 212 200 1234,\n"
    "212.200.1234, 2122001234 or 212-200, with or without 1 or +1 in front\n"
    "(1-212-200-1234, +1 212 200 1234, 12122001234).\n";

// 212-200 is NYNYO in the built-in table; 504 is no key there.
std::string two_boards()
{
    // Exchange 200 in area 212 and exchange 241 in area 504. A table that lacks one of the two
    // areas drops that board from the output, which shows which table a run used.
    return listing_of({first_line("(212) 200-2222", "Moved Board"), "V32, a board that moves",
                       first_line("(504) 241-3333", "Bayou Board"), "HST, New Orleans"});
}

TEST(table_option, a_table_moves_a_board_to_another_city)
{
    scratch_dir dir;
    dir.write("blt1", two_boards());
    dir.write("moved.table", "# 212-200 through San Francisco, and New Orleans\n"
                             "212 CASFA: 200 201\n"
                             "504 LANOR: 241\n");

    // One listing, three runs. Without --table only the 212 board is written; with moved.table the
    // 212 board changes city and the 504 board appears as well. In BBS.DAT the leading "002"
    // agrees with the two records after it.
    expect_written(
        dir,
        {
            {{"blt1", "builtin.txt", "AB"}, "builtin.txt", "NYNYO    200-2222 Moved Board\r\n"},
            // A city the screen has no tally row for is written like any other.
            {{"--table", "moved.table", "blt1", "moved.txt", "AB"},
             "moved.txt",
             "CASFA    200-2222 Moved Board\r\n"
             "LANOR    241-3333 Bayou Board\r\n"},
            {{"--table=moved.table", "A"},
             "BBS.DAT",
             "002" + record("Moved Board", "CASFA200-2222") +
                 record("Bayou Board", "LANOR241-3333")},
        });
}

TEST(table_option, a_bad_table_is_refused_before_anything_is_touched)
{
    scratch_dir dir;
    dir.write("blt1", two_boards());
    dir.write("bad.table", "212 NYNYO: 200\n212 NYNYO 201\n");
    fs::create_directory(dir / "folder");
    // No installed tables: a name is a file name as it stands.
    expect_refused(
        dir,
        {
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
        },
        255, [&](const std::vector<std::string>& args) { return run_looking_in(dir, {}, args); });
}

TEST(table_option, which_names_the_city_of_each_number)
{
    scratch_dir dir;
    dir.write("moved.table", "212 CASFA: 200\n");
    // The status sums up the whole run: 0 when each number has a city, 1 when at least one is not
    // reachable, 255 when one is no phone number, 2 when none is given. In the row with 212-200
    // and 212-20 the output is empty although the first number is good, so nothing is printed
    // before all have been checked.
    const run_row rows[] = {
        {{"--which", "212-200", "(415) 221-1234", "602-983-0000"},
         0,
         "212-200 NYNYO\n(415) 221-1234 CASFA\n602-983-0000 AZPHO1602\n",
         ""},
        {{"--which", "212-200", "800-555"}, 1, "212-200 NYNYO\n800-555 not reachable\n", ""},
        {{"--which", "212-199"}, 1, "212-199 not reachable\n", ""},
        {{"--which", "212-200", "212-20"},
         255,
         "",
         "Error: not a phone number: 212-20\n" + number_forms},
        {{"--which", "+2 212 200 1234"},
         255,
         "",
         "Error: not a phone number: +2 212 200 1234\n" + number_forms},
        // Each as given: the forms people write.
        {{"--which", "(212)200-1234", "+1 415 221 1234", "2122001234", "1-602-983-0000",
          "212.200.1234"},
         0,
         "(212)200-1234 NYNYO\n+1 415 221 1234 CASFA\n2122001234 NYNYO\n"
         "1-602-983-0000 AZPHO1602\n212.200.1234 NYNYO\n",
         ""},
        {{"--table", "moved.table", "--which", "212-200", "212-201"},
         1,
         "212-200 CASFA\n212-201 not reachable\n",
         ""},
        {{"--which"}, 2, "", "Error: --which needs a phone number\nTry 'morvex --help'.\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back());
        expect_run(run_in(dir, r.args), r);
    }
}

TEST(table_option, a_dump_read_back_gives_the_same_table_and_files)
{
    scratch_dir dir;
    dir.write("blt1", slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1"));
    const outcome dump = run_in(dir, {"--dump-table"});
    // An ASSERT, since the rest of the test reads this dump back as its table.
    ASSERT_EQ(dump.status, 0);
    EXPECT_TRUE(dump.out.starts_with("# morvex outdial table, the built-in table"));
    dir.write("built-in.table", dump.out);

    const outcome again = run_in(dir, {"--table", "built-in.table", "--dump-table"});
    ASSERT_EQ(again.status, 0) << again.err;
    // The headers differ, as each names its own source, so the comparison starts at the first line
    // that begins with "201 ". If a dump had no such line, find would give npos and substr would
    // throw, which fails the test.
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
    // Both runs write to the same fixed name. With the first file gone, a second run that wrote
    // nothing cannot pass by leaving the old records there.
    fs::remove(dir / "BBS.DAT");
    ASSERT_EQ(run_in(dir, {"--table", "built-in.table", "A"}).status, 0);
    EXPECT_EQ(slurp(dir / "BBS.DAT"), plain_records);
}

TEST(table_option, unknown_options_are_refused_and_write_nothing)
{
    scratch_dir dir;
    dir.write("blt1", two_boards());
    std::vector<refused_run> rows;
    // Two of these resemble real options: --table-x only begins like --table, and --dump is only
    // the beginning of --dump-table. Neither may be taken for the real one.
    for (const std::string option : {"--foo", "--table-x", "--dump"})
        rows.push_back({{option}, "Error: unknown option " + option + "\nTry 'morvex --help'.\n"});
    expect_refused(dir, rows);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
    // The program itself ends with that status.
    EXPECT_EQ(run_program(dir.path(), {"--foo"}).status, 2);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
}

TEST(table_option, a_table_name_is_looked_up_in_the_table_folders)
{
    scratch_dir dir;
    fs::create_directory(dir / "tables");
    fs::create_directory(dir / "more");
    // The folder order outranks the form of the name: "moved" finds outdial-moved.table in the
    // first folder (CASFA) before the exact moved.table in the second (TXHOU).
    dir.write("tables/outdial-moved.table", "212 CASFA: 200\n");
    dir.write("more/moved.table", "212 TXHOU: 200\n");
    // Three marker bytes stand ahead of the "#". They have to be skipped for the first line to
    // count as a comment and the second to be reached.
    dir.write("more/bom.table",
              "\xEF\xBB\xBF# saved by an editor that marks UTF-8\n212 TXDAL: 200\n");
    dir.write("blt1", two_boards());
    const std::string tables = (dir / "tables").string();
    const std::string more = (dir / "more").string();
    const run_row rows[] = {
        {{"--table", "moved", "--which", "212-200"}, 0, "212-200 CASFA\n", ""},
        {{"--table=moved", "--which", "212-200"}, 0, "212-200 CASFA\n", ""},
        {{"--table", "bom", "--which", "212-200"}, 0, "212-200 TXDAL\n", ""},
        {{"--table", "nothing", "--which", "212-200"},
         255,
         "",
         "Error: nothing: no such table: not in the current folder, nor as nothing, "
         "nothing.table or outdial-nothing.table in " +
             tables + ", " + more + "\n"},
        // A file here comes first, and a name with a "/" is never looked up.
        {{"--table", "blt1", "--which", "212-200"},
         255,
         "",
         "Error: blt1:1: expected AREA CITYCODE: EXCHANGE ...\n"},
        {{"--table", "./moved", "--which", "212-200"},
         255,
         "",
         "Error: ./moved: No such file or directory\n"},
        {{"--table", "..", "--which", "212-200"}, 255, "", "Error: ..: Is a directory\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[1]);
        expect_run(run_looking_in(dir, {tables, more}, r.args), r);
    }

    // The dump says which file it read; a run uses that table too.
    const outcome dump = run_looking_in(dir, {tables, more}, {"--table", "moved", "--dump-table"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // A Windows name's backslashes between folders stand as they are.
    const std::string read_from = (fs::path(tables) / "outdial-moved.table").string();
    // The newline in the expected text fixes the end of the path, so a longer name would not
    // match.
    EXPECT_TRUE(dump.out.starts_with("# morvex outdial table, read from " + read_from + "\n"))
        << dump.out;
    const outcome run =
        run_looking_in(dir, {tables, more}, {"--table", "moved", "blt1", "out", "AB"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(dir / "out"), "CASFA    200-2222 Moved Board\r\n");
}

TEST(table_option, the_program_looks_in_the_table_path_then_beside_itself)
{
    scratch_dir dir;
    fs::create_directory(dir / "mine");
    // The built-in tree's table of the same name puts 818-805 in CAGLE, so the city printed tells
    // which of the two files was read.
    dir.write("mine/1988-02.table", "818 NYNYO: 805\n");
    const std::string mine = (dir / "mine").string();
    // This folder is never created. The search has to pass over it without failing, yet still name
    // it in the error.
    const std::string other = (dir / "other").string();
    // A program in its build tree finds the tables of its sources.
    const bool knows_its_place = !test_support::posix_fallbacks && MORVEX_TEST_BUILD_TREE_TABLES;
#ifdef _WIN32
    // Beside the program itself, which Windows names by its drive.
    const std::string beside =
        fs::path(os::executable_path()).parent_path().parent_path().string() + ", " +
        MORVEX_SOURCE_DIR + "/data";
    const char separator = ';';
#else
    // The path is tidied as text, without looking at the disk: a program at /b/bin/morvex gives
    // /b/bin/../share/morvex, which becomes /b/share/morvex.
    const std::string beside =
        (fs::path(MORVEX_BIN).parent_path() / "../share/morvex").lexically_normal().string() +
        ", " + (fs::path(MORVEX_SOURCE_DIR) / "data").string();
    const char separator = ':';
#endif
    {
        // The inner block puts the variable back before the next table_path saves and sets it.
        const table_path unset(nullptr);
        const process_result got =
            run_program(dir.path(), {"--table", "1988-02", "--which", "818-805"});
        if (knows_its_place) {
            EXPECT_EQ(got.status, 0) << got.errors;
            EXPECT_EQ(got.output, "818-805 CAGLE\n");
        }
    }
    const std::string s(1, separator);
    // With ":" the value reads ":mine::other:", with empty entries in front, in the middle and at
    // the end. The error expected below lists just the two named folders, so empty entries are
    // dropped.
    const table_path set((s + mine + s + s + other + s).c_str());
    const process_result got =
        run_program(dir.path(), {"--table", "1988-02", "--which", "818-805"});
    EXPECT_EQ(got.status, 0) << got.errors;
    // NYNYO rather than CAGLE: the folders of the variable come before the program's own.
    EXPECT_EQ(got.output, "818-805 NYNYO\n");

    const process_result none =
        run_program(dir.path(), {"--table", "1988-03", "--which", "818-805"});
    EXPECT_EQ(none.status, 255);
    EXPECT_EQ(none.output, "");
    const std::string looked = "Error: 1988-03: no such table: not in the current folder, nor as "
                               "1988-03, 1988-03.table or outdial-1988-03.table in " +
                               mine + ", " + other + ", ";
    // Only the beginning is compared here, because the folders after it depend on where the
    // program stands; the full text is checked when that is known.
    EXPECT_TRUE(none.errors.starts_with(looked)) << none.errors;
    if (knows_its_place) {
        EXPECT_EQ(none.errors, looked + beside + "\n");
    }
}

TEST(table_option, a_dump_of_a_table_with_any_name_reads_back_the_same)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold control characters";
#endif
    scratch_dir dir;
    // Written raw, the newline would end the comment line in the dump's header, and the rest of
    // the name would be read back as a table row. The dump writes such characters as \x0A, \x0D
    // and \x1B instead.
    const std::string name = "two\nlines\r\x1b[2J.table";
    // Area 212 comes twice, with another area between, so the dump has to keep both of its cities.
    dir.write(name, "212 CASFA: 200 201\n504 LANOR: 241\n212 NYNYO: 202\n");
    const outcome dump = run_in(dir, {"--table", name, "--dump-table"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("# morvex outdial table, read from two\\x0Alines\\x0D\\x1B[2J.table\n"),
              std::string::npos)
        << dump.out;
    dir.write("again.table", dump.out);

    // Three exchanges of 212 from its two rows and one it lacks, then the other area, then an area
    // the table does not have.
    const std::vector<std::string> numbers = {"212-200", "212-201", "212-202",
                                              "212-203", "504-241", "201-200"};
    // --which goes last because the numbers follow it; the same list for both tables makes the
    // outputs comparable line by line.
    const auto which = [&](const std::string& table) {
        std::vector<std::string> args = {"--table", table, "--which"};
        args.insert(args.end(), numbers.begin(), numbers.end());
        return run_in(dir, args);
    };
    const outcome first = which(name);
    const outcome again = which("again.table");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.out, first.out);
    // Agreement alone would also hold if both runs were wrong in the same way, so the answers
    // themselves are checked too.
    EXPECT_EQ(first.out, "212-200 CASFA\n212-201 CASFA\n212-202 NYNYO\n212-203 not reachable\n"
                         "504-241 LANOR\n201-200 not reachable\n");
}

} // namespace
