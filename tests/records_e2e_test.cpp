// CSV and JSON Lines read back by real parsers (Python's csv and json), and
// the summary checked against the board list.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "adial_support.hpp"
#include "driver/driver.hpp"
#include "support.hpp"

namespace {

using namespace test_support;
using outcome = driver_outcome;
using adial_support::count_length;
using adial_support::record_length;

// Boards with code page 437 names, commas and quotes, and one no city reaches.
std::string awkward_boards()
{
    // In code page 437 the bytes 82, 94, 81 and E1 are é, ö, ü and ß. Code page 437 and UTF-8
    // encode them differently, so a byte copied through unchanged would show up when Python reads
    // the files.
    return listing_of({
        first_line("(212) 200-2222", "Caf\x82 \"Quotes\" Board", " NY  J\x94rg M\x81ller"),
        "HST, Files, games; and \"more\"",
        first_line("(800) 555-4444", "Toll Board", " Somewhere  Ann Smith"),
        "2400, not reachable",
        first_line("(312) 200-3333", "\xe1ig Board", " Chicago  Bob Jones"),
        "V32, plain",
        first_line("(504) 241-5555", "Bayou Board", " New Orleans  Lou Brun"),
        "9600, no row on the window",
    });
}

// Runs python3 on a script with the scratch directory as its working
// directory; its standard output.
std::string python(const scratch_dir& dir, const std::string& script)
{
    dir.write("check.py", script);
    // The script opens its files by bare name, so the shell changes to the scratch directory
    // first. The single quotes keep a path with blanks in one piece.
    const std::string command = "cd '" + dir.path().string() + "' && python3 check.py";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    // A failed assert in the script makes python3 exit with a status other than 0, which pclose
    // returns. popen captures standard output only, so the traceback itself goes to the test's own
    // error output.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    return output;
}

bool have_python()
{
    return std::system("python3 -c 'import csv, json' >/dev/null 2>&1") == 0;
}

TEST(records_e2e, csv_and_json_lines_read_back_as_the_board_list)
{
    if (!have_python())
        GTEST_SKIP() << "no python3";
    scratch_dir dir;
    dir.write("blt1", awkward_boards());
    // These rows give the three area codes the exchanges that the boards use. 800 has no row,
    // which leaves the Toll Board without a city.
    dir.write("moved.table", "212 NYNYO: 200\n312 ILCHI1708: 200\n504 LANOR: 241\n");
    for (const char* format : {"csv", "jsonl"}) {
        // The leading 0 adds no column but keeps boards that no city reaches, so the Toll Board is
        // written. The second e must not add a second specs column, and without an f there is no
        // specs_code in the records.
        const outcome got = run_in(dir, {"--table", "moved.table", "--format", format, "blt1",
                                         std::string("out.") + format, "0bacede"});
        ASSERT_EQ(got.status, 0) << got.err;
    }
    // The same boards once more as a plain board list, with only the phone field and the name.
    // Capital letters choose the same fields as small ones.
    ASSERT_EQ(run_in(dir, {"--table", "moved.table", "blt1", "list.txt", "0AB"}).status, 0);

    // Each record, as the parsers read it, one JSON object a line; then the
    // board list's phone fields and names in the same form.
    const std::string script = R"(
import csv, json
with open('out.csv', newline='', encoding='utf-8') as f:
    rows = list(csv.DictReader(f))
with open('out.jsonl', encoding='utf-8') as f:
    objects = [json.loads(line) for line in f]
assert rows == objects, (rows, objects)
assert open('out.csv', 'rb').read().count(b'\r\n') == len(rows) + 1
for r in rows:
    print(json.dumps(r, ensure_ascii=False, sort_keys=True))
with open('list.txt', encoding='cp437', newline='') as f:
    for line in f.read().split('\r\n')[:-1]:
        print(line)
)";
    const std::string got = python(dir, script);
    // The expected text is what json.dumps prints, not the bytes the program wrote: keys sorted by
    // name, with a blank after each comma and colon. The order of the columns in the files
    // therefore does not matter here.
    const std::string first =
        R"({"area_code": "212", "board_name": "Café \"Quotes\" Board", "city_code": "NYNYO", )"
        R"("description": "Files, games; and \"more\"", "dialling_prefix": "", )"
        R"("exchange": "200", "number": "(212) 200-2222", "phone_field": "NYNYO    200-2222", )"
        R"("specs": "HST", "sysop": "Jörg Müller"})";
    // A board without a city has an empty city_code and dialling_prefix, and its phone field holds
    // NoPC with the full number.
    const std::string toll =
        R"({"area_code": "800", "board_name": "Toll Board", "city_code": "", )"
        R"("description": "not reachable", "dialling_prefix": "", "exchange": "555", )"
        R"("number": "(800) 555-4444", "phone_field": "NoPC 800-555-4444", "specs": "2400", )"
        R"("sysop": "Ann Smith"})";
    // The dialling prefix is what follows the five letters of the city code: ILCHI1708 gives 1708.
    // The code fills all nine columns, so the local number follows it without a blank, while NYNYO
    // is padded with four.
    const std::string chicago =
        R"({"area_code": "312", "board_name": "ßig Board", "city_code": "ILCHI1708", )"
        R"("description": "plain", "dialling_prefix": "1708", "exchange": "200", )"
        R"("number": "(312) 200-3333", "phone_field": "ILCHI1708200-3333", "specs": "V32", )"
        R"("sysop": "Bob Jones"})";
    const std::string bayou =
        R"({"area_code": "504", "board_name": "Bayou Board", "city_code": "LANOR", )"
        R"("description": "no row on the window", "dialling_prefix": "", "exchange": "241", )"
        R"("number": "(504) 241-5555", "phone_field": "LANOR    241-5555", "specs": "9600", )"
        R"("sysop": "Lou Brun"})";
    // Boards come in the order of the listing, first the four JSON objects and then the four lines
    // of the board list, whose trailing blanks are gone.
    EXPECT_EQ(got, first + "\n" + toll + "\n" + chicago + "\n" + bayou + "\n" +
                       "NYNYO    200-2222 Café \"Quotes\" Board\n"
                       "NoPC 800-555-4444 Toll Board\n"
                       "ILCHI1708200-3333 ßig Board\n"
                       "LANOR    241-5555 Bayou Board\n");
}

TEST(records_e2e, format_rules_hold_as_for_the_board_list)
{
    scratch_dir dir;
    dir.write("blt1", awkward_boards());
    // Both spellings of the option are tried, with the value as its own argument and behind an
    // equals sign. A lone --format has no value left to take and gets its own message.
    expect_refused(dir,
                   {
                       {{"--format", "csv", "A"},
                        "Error: --format does not go with the Adial mode\nTry 'morvex --help'.\n"},
                       {{"--format=jsonl", "a", "x"},
                        "Error: --format does not go with the Adial mode\nTry 'morvex --help'.\n"},
                       {{"--format", "xml", "blt1", "x"},
                        "Error: unknown format 'xml' (csv or jsonl)\n"
                        "Try 'morvex --help'.\n"},
                       {{"--format"}, "Error: --format needs csv or jsonl\nTry 'morvex --help'.\n"},
                   });
    // Unlike the rows above, these command lines are well formed and fail only when the run meets
    // its files. /dev/full can be opened, but each write to it fails for lack of space.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } failed[] = {
        {{"--format", "csv", "blt1", "blt1"}, ""}, // the same-file guard
        {{"--format", "csv", "blt1", "/dev/full"}, "morvex: /dev/full: No space left on device\n"},
    };
    for (const auto& r : failed) {
        SCOPED_TRACE(r.args.back());
#ifdef _WIN32
        if (r.args.back() == "/dev/full")
            continue; // Windows has no device that is always full
#endif
        const outcome got = run_in(dir, r.args);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.err, r.err);
    }
    // Checked after the refused runs and the failed ones: none may leave a file behind, and the
    // listing named as its own output must still hold its bytes.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blt1"});
    EXPECT_EQ(slurp(dir / "blt1"), awkward_boards());
}

// In the A mode the summary counts the records the directory files took;
// the boards they had no room for are reachable all the same.
TEST(records_e2e, the_summary_counts_what_the_directory_takes)
{
    const std::string sample = slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1");
    const struct {
        const char* what;
        const char* file;       // the file the records go to
        std::string before;     // what it held
        // The new records start behind the count field and this many bytes. In the second row the
        // last directory file holds one record less than its room, so exactly one more fits.
        std::size_t old_length; // of its records, behind the count field
    } rows[] = {
        {"an empty folder", "BBS.DAT", "", 0},
        {"room for one record", "BBS4.DAT", adial_support::filled(adial_support::room - 1),
         adial_support::room_length - record_length},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        dir.write("blt1", sample);
        if (!r.before.empty())
            dir.write(r.file, r.before);
        const outcome got = run_in(dir, {"--summary", "--quiet", "A"});
        const std::string file = slurp(dir / r.file);
        // substr throws when its start lies past the end, so a file that is too short has to stop
        // the test here.
        ASSERT_GE(file.size(), count_length + r.old_length);
        const std::string added = file.substr(count_length + r.old_length);
        ASSERT_EQ(added.size() % record_length, 0u);
        const std::size_t written = added.size() / record_length;

        std::istringstream summary(got.err);
        std::string line;
        std::getline(summary, line);
        EXPECT_TRUE(line.starts_with("entries read: ")) << line;
        std::getline(summary, line);
        ASSERT_TRUE(line.starts_with("boards reachable: ")) << line;
        const long reachable = std::stol(line.substr(line.find(':') + 2));
        std::getline(summary, line);
        EXPECT_EQ(line, "boards written: " + std::to_string(written));
        std::map<std::string, long> tallied;
        long tallied_total = 0;
        while (std::getline(summary, line)) {
            // A tally line is a city, blanks and a count. The text is cut at the first blank, and
            // stol skips further blanks before the digits.
            tallied[line.substr(0, line.find(' '))] = std::stol(line.substr(line.find(' ') + 1));
            tallied_total += tallied[line.substr(0, line.find(' '))];
        }
        EXPECT_EQ(tallied_total, reachable);
        // The two rows part here by what happened: either every reachable board was written, or
        // the directory was full.
        if (written == static_cast<std::size_t>(reachable)) {
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.out, "");
            // Each record's dial text begins with its city's code.
            std::map<std::string, long> cities;
            for (std::size_t at = 0; at < added.size(); at += record_length)
                ++cities[added.substr(at + adial::record_at.dial, 5)];
            // The tally counts reachable boards, so it can be compared with the records only when
            // all of them were written.
            EXPECT_EQ(tallied, cities);
        } else {
            // Only the one free place in BBS4.DAT is used. The run reports the other reachable
            // boards as not written and ends with status 1.
            EXPECT_EQ(written, 1u);
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.out, "Adial directory full: " + std::to_string(reachable - 1) +
                                   " boards not written\n");
        }
    }
}

TEST(records_e2e, the_summary_counts_what_the_board_list_holds)
{
    scratch_dir dir;
    dir.write("blt1", slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1") + awkward_boards());
    dir.write("moved.table", "212 NYNYO: 200\n312 ILCHI1708: 200\n504 LANOR: 241\n");
    // The second argument tells the runs apart: the listing itself, --table or --format. Only the
    // --table run has a leading 0, so its list also holds boards without a city.
    for (const std::vector<std::string>& args :
         // The sample's long line is warned of: --quiet leaves the summary alone.
         {std::vector<std::string>{"--summary", "blt1", "list.txt", "--quiet", "a"},
          std::vector<std::string>{"--summary", "--table", "moved.table", "blt1", "list.txt",
                                   "--quiet", "0a"},
          std::vector<std::string>{"--summary", "--format", "csv", "blt1", "list.txt", "--quiet",
                                   "a"}}) {
        SCOPED_TRACE(args[1] + " " + args[args.size() - 1]);
        const outcome got = run_in(dir, args);
        ASSERT_EQ(got.status, 0);

        // What the summary should say, worked out from the board list.
        std::istringstream list(slurp(dir / "list.txt"));
        std::map<std::string, int> cities;
        int written = 0;
        // The CSV file opens with a header line, which is no board and must not be counted.
        const bool csv = args[1] == "--format";
        std::string line;
        if (csv)
            std::getline(list, line);
        while (std::getline(list, line)) {
            ++written;
            // In CSV the city code is the first column and may be longer than five letters, so
            // ILCHI1708 is cut to ILCHI below. In the board list the line itself begins with the
            // code.
            const std::string city = csv ? line.substr(0, line.find(',')) : line.substr(0, 5);
            // A board without a city shows as an empty column in CSV and as NoPC in the list. It
            // counts as written but belongs to no city in the tally.
            if (!city.empty() && city != "NoPC ")
                ++cities[city.substr(0, 5)];
        }
        std::istringstream summary(got.err);
        std::getline(summary, line);
        EXPECT_TRUE(line.starts_with("entries read: ")) << line;
        std::getline(summary, line);
        EXPECT_TRUE(line.starts_with("boards reachable: ")) << line;
        std::getline(summary, line);
        EXPECT_EQ(line, "boards written: " + std::to_string(written));
        std::map<std::string, int> tallied;
        std::vector<std::string> order;
        while (std::getline(summary, line)) {
            const std::string city = line.substr(0, line.find(' '));
            tallied[city] = std::stoi(line.substr(line.find(' ') + 1));
            order.push_back(city);
        }
        EXPECT_EQ(tallied, cities);
        // The window's order, and a city it has no row for after them.
        if (cities.count("LANOR") != 0) {
            // LANOR has to come last although it sorts before NYNYO, so it is taken off before the
            // remaining cities are checked for ascending order.
            EXPECT_EQ(order.back(), "LANOR");
            order.pop_back();
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
    // Without --quiet the error output must still open with the summary, so no warning may come
    // before it.
    const outcome plain = run_in(dir, {"--summary", "blt1", "list.txt"});
    EXPECT_TRUE(plain.err.starts_with("entries read: 304\nboards reachable: "));
}

} // namespace
