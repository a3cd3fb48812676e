// Tables read from text and files, written back, and the shipped ones.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/entries.hpp"
#include "outdial/outdial.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

// The macro MORVEX_SOURCE_DIR is fixed at compile time; the shipped tables are read from the data
// folder under it, not from copies made for the tests.
const fs::path data_dir = fs::path(MORVEX_SOURCE_DIR) / "data";

// The entry lines of a dump, without its comments.
std::vector<std::string> entry_lines(const std::string& dump)
{
    // Cuts the dump at its newlines. The text has to end in a newline, as a dump does: at then
    // lands on dump.size() and the loop stops. An empty dump gives an empty list.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < dump.size()) {
        const std::size_t end = dump.find('\n', at);
        const std::string line = dump.substr(at, end - at);
        // A comment is known by its first byte, which is enough for a dump, where # stands at the
        // very start of the line. An indented comment, which read_table accepts, would be kept
        // here.
        if (!line.starts_with("#"))
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Errors are compared whole, so a changed wording fails here as well as a wrong line number. A
// refusal tied to a line gives name, line and reason; a text without a single entry has no line to
// blame and gives the name alone.
TEST(outdial_table, bad_tables_are_refused_with_line_and_reason)
{
    // Two literals are broken for the compiler's sake. A hex escape takes in the hex digits that
    // follow it, so "\x01" must be closed before 201, and \0 followed by 01 would be read as the
    // one octal escape \001. The row with the NUL byte gives its length, 31 (15 bytes for the
    // first line, 16 for the second), because a string made from the bare literal would end at the
    // NUL.
    const struct {
        std::string text;
        std::string error;
    } rows[] = {
        {"", "t: no entries; not a table"},
        {"# only comments\n\n   \n", "t: no entries; not a table"},
        {"212 NYNYO 200 201\n", "t:1: expected AREA CITYCODE: EXCHANGE ..."},
        {"# ok\n212: 200\n", "t:2: expected AREA CITYCODE: EXCHANGE ..."},
        {"212 NYNYO extra: 200\n", "t:1: expected AREA CITYCODE: EXCHANGE ..."},
        {"21 NYNYO: 200\n", "t:1: area code '21' is not three digits"},
        {"2121 NYNYO: 200\n", "t:1: area code '2121' is not three digits"},
        {"2x2 NYNYO: 200\n", "t:1: area code '2x2' is not three digits"},
        {"212 nynyo: 200\n", "t:1: city code 'nynyo' is not five capital letters and perhaps a "
                             "dialling prefix (1 and three digits, or three digits and -)"},
        {"212 NYNY: 200\n", "t:1: city code 'NYNY' is not five capital letters and perhaps a "
                            "dialling prefix (1 and three digits, or three digits and -)"},
        {"212 NYNYO212: 200\n", "t:1: city code 'NYNYO212' is not five capital letters and "
                                "perhaps a dialling prefix (1 and three digits, or three "
                                "digits and -)"},
        {"212 NYNYO2121: 200\n", "t:1: city code 'NYNYO2121' is not five capital letters and "
                                 "perhaps a dialling prefix (1 and three digits, or three "
                                 "digits and -)"},
        {"212 NYNYO: \n", "t:1: no exchanges"},
        {"212 NYNYO: 200 199\n", "t:1: exchange '199' is not a number from 200 to 999"},
        {"212 NYNYO: 200 1000\n", "t:1: exchange '1000' is not a number from 200 to 999"},
        {"212 NYNYO: 200 20\n", "t:1: exchange '20' is not a number from 200 to 999"},
        {"212 NYNYO: 200,201\n", "t:1: exchange '200,201' is not a number from 200 to 999"},
        {"212 NYNYO: 200\n\n212 NYNYO: 2a1\n",
         "t:3: exchange '2a1' is not a number from 200 to 999"},
        {"212 NYNYO: 200 \x01"
         "201\n",
         "t:1: exchange '\x01"
         "201' is not a number from 200 to 999"},
        {std::string("212 NYNYO: 200\n213 CALAN: 2\0"
                     "01\n",
                     31),
         "t:2: a NUL byte; not a text file"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // The second argument is the name that leads the messages, which is why the expected
        // errors begin with t.
        const outdial::read_result got = outdial::read_table(r.text, "t");
        EXPECT_FALSE(got.value.has_value());
        EXPECT_EQ(got.error, r.error);
    }

    // Sixteen cities under one area code are more than the index numbers.
    std::string crowded;
    for (char c = 'A'; c <= 'P'; ++c)
        crowded += std::string("212 NYNY") + c + ": 200\n";
    EXPECT_EQ(outdial::read_table(crowded, "t").error,
              "t:16: more than 15 entries for area code 212");
    // Dropping the last fifteen bytes removes exactly the NYNYP line. The fifteen cities left are
    // the most one area code may have, and they load.
    EXPECT_TRUE(outdial::read_table(crowded.substr(0, crowded.size() - 15), "t").value);
}

TEST(outdial_table, entries_are_tried_in_file_order_under_their_area_code)
{
    // One text holds the liberties the reader allows: CR LF beside plain LF, tabs and runs of
    // blanks, an indented comment, an exchange given twice, and a last line without a newline. The
    // 415 lines are parted by other area codes, so they must be gathered under one key without
    // losing their order.
    const std::string text = "# a comment\r\n"
                             "\n"
                             "415 CASFA: 221 222\r\n"
                             "\t212   NYNYO:\t200  201 200\n"
                             "  # an indented comment\n"
                             "415 CAOAK1415: 222 223\n"
                             "099 LANOR: 999\n"
                             "415 DCWAS301-: 223 224"; // no line end at the end
    const outdial::read_result got = outdial::read_table(text, "t");
    ASSERT_TRUE(got.value) << got.error;
    const outdial::table& t = *got.value;
    // 415-222 stands in the lists of CASFA and CAOAK1415, and 223 in those of CAOAK1415 and
    // DCWAS301-. The line that comes first in the file answers, so DCWAS301- is left with 224. An
    // empty city means no board: an exchange in no list, an area code without a line, or a number
    // out of range such as -1.
    const struct {
        std::int16_t area_code;
        std::int16_t exchange;
        std::string_view city;
    } rows[] = {
        {415, 221, "CASFA"}, {415, 222, "CASFA"}, {415, 223, "CAOAK1415"}, {415, 224, "DCWAS301-"},
        {415, 225, ""},      {212, 200, "NYNYO"}, {212, 201, "NYNYO"},     {212, 202, ""},
        {99, 999, "LANOR"},  {201, 200, ""},      {-1, 200, ""},           {415, 0, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(t.city(r.area_code, r.exchange), r.city) << r.area_code << '-' << r.exchange;
    // 099 is kept as the number 99, so the three digits in a listing line must come to the same
    // key.
    EXPECT_EQ(listing::city_of_line(t, "(099) 999-0000  A board"), "LANOR");

    // Keys ascending when written; a repeated exchange stays as given.
    const std::string_view comments[] = {"from t"};
    // The area code gets its leading zero back, 99 as 099; written as 99 it would be refused for
    // not having three digits. The 415 entries keep their file order, since sorting them by city
    // would put CAOAK1415 before CASFA and change the answer for 222.
    EXPECT_EQ(outdial::dump_table(t, comments), "# from t\n"
                                                "099 LANOR: 999\n"
                                                "212 NYNYO: 200 201 200\n"
                                                "415 CASFA: 221 222\n"
                                                "415 CAOAK1415: 222 223\n"
                                                "415 DCWAS301-: 223 224\n");
}

TEST(outdial_table, the_built_in_table_survives_a_round_trip)
{
    const std::string_view comments[] = {"built in", "second comment"};
    const std::string dump = outdial::dump_table(outdial::built_in_table(), comments);
    // Each comment becomes a line of its own with # and a blank in front, in the order given,
    // ahead of the first entry.
    EXPECT_TRUE(dump.starts_with("# built in\n# second comment\n201 NJNEW: 200 207 216 217 "));
    const outdial::read_result again = outdial::read_table(dump, "dump");
    ASSERT_TRUE(again.value) << again.error;
    // The second dump is made without comments, so the first must lose its own before the two can
    // be compared.
    EXPECT_EQ(entry_lines(outdial::dump_table(*again.value, {})), entry_lines(dump));
    EXPECT_EQ(entry_lines(dump).size(), 60u);

    // And it answers as the built-in table does, everywhere.
    std::size_t differences = 0;
    // 199 and 1000 lie just outside the valid exchanges, so the sweep covers both edges. The
    // differences are summed and checked once: a spoilt table gives one failure instead of up to
    // 802,000 (1000 area codes by 802 exchanges).
    for (int area_code = 0; area_code < 1000; ++area_code)
        for (int exchange = 199; exchange <= 1000; ++exchange) {
            const auto a = static_cast<std::int16_t>(area_code);
            const auto e = static_cast<std::int16_t>(exchange);
            differences += again.value->city(a, e) != outdial::built_in_table().city(a, e);
        }
    EXPECT_EQ(differences, 0u);
}

TEST(outdial_table, shipped_tables_load_and_answer)
{
    // The entries field is the count for the whole file, repeated on each of its rows; the last
    // three fields are one lookup. The same number may answer differently from table to table:
    // 415-221 is CAOAK in the 1992 file, but CASFA in the built-in table.
    const struct {
        const char* file;
        std::size_t entries;
        std::int16_t area_code;
        std::int16_t exchange;
        std::string_view city;
    } rows[] = {
        // Every 1992 block, the ones the built-in table leaves out too.
        {"outdial-1992-01.table", 64, 212, 200, "NYNYO"},
        {"outdial-1992-01.table", 64, 504, 241, "LANOR"},
        {"outdial-1992-01.table", 64, 510, 200, "CAOAK"},
        {"outdial-1992-01.table", 64, 916, 721, "CASAC1916"},
        {"outdial-1992-01.table", 64, 415, 221, "CAOAK"}, // the whole 1992 block holds it
        {"outdial-1992-01.table", 64, 602, 986, "AZPHO"},
        {"outdial-1988-11.table", 42, 718, 204, "NYNYO"},
        {"outdial-1988-11.table", 42, 817, 261, "TXDAL817-"},
        {"outdial-1988-11.table", 42, 815, 423, "ILCHI"},
        {"outdial-1988-11.table", 42, 601, 342, ""}, // no Memphis yet
        {"outdial-1988-02.table", 31, 216, 221, "OHCLV"},
        {"outdial-1988-02.table", 31, 415, 490, "CASJO1415"},
        {"outdial-1988-02.table", 31, 415, 200, "CASFA"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.file << ' ' << r.area_code << '-' << r.exchange);
        const outdial::read_result got = outdial::load_table((data_dir / r.file).string());
        ASSERT_TRUE(got.value) << got.error;
        // A table groups its lines by area code, so the entries are summed over the keys; the
        // number of keys alone would count area codes.
        std::size_t entries = 0;
        for (const outdial::outdial_key& key : got.value->keys())
            entries += key.entries.size();
        EXPECT_EQ(entries, r.entries);
        EXPECT_EQ(got.value->city(r.area_code, r.exchange), r.city);
    }
}

TEST(outdial_table, files_that_are_no_table_are_refused)
{
    scratch_dir dir;
    dir.write("empty", "");
    // One byte past the limit. Its text would be a single comment, so without the size check the
    // error would be that there are no entries.
    dir.write("big", std::string(outdial::table_file_limit + 1, '#'));
    // Exactly at the limit: the comment is 16 bytes short of it, and the newline and the 15 bytes
    // of the entry line make those up. It must load, so the limit itself is still allowed.
    dir.write("full", std::string(outdial::table_file_limit - 16, '#') + "\n212 NYNYO: 200\n");
    fs::create_directory(dir / "folder");
    // The errors start at the slash because the path of the scratch folder is known only at run
    // time; it is put in front when they are compared.
    const struct {
        std::string name;
        std::string error; // empty: loads
    } rows[] = {
        {"missing", "/missing: No such file or directory"},
        {"folder", "/folder: Is a directory"},
        {"empty", "/empty: no entries; not a table"},
        {"big", "/big: larger than 1048576 bytes; too large to be a table"},
        {"full", ""},
    };
    for (const auto& r : rows) {
        const std::string path = dir.path().string() + "/" + r.name;
        const outdial::read_result got = outdial::load_table(path);
        EXPECT_EQ(got.value.has_value(), r.error.empty()) << r.name;
        if (!r.error.empty()) {
            EXPECT_EQ(got.error, dir.path().string() + r.error);
        }
    }
}

TEST(outdial_table, phone_numbers_as_people_write_them)
{
    using number = std::optional<std::pair<std::int16_t, std::int16_t>>;
    const number nyc = std::pair{212, 200};
    // Without separators the count of digits decides. Ten are taken as they stand, so 1212200123
    // gives 121 and 220 although it starts with 1; eleven that start with 1 lose it, so
    // 12122001234 gives 212 and 200. The last four digits may be left out of 212-200, but not out
    // of the bare 212200.
    const std::pair<std::string_view, number> rows[] = {
        {"212-200", nyc},
        {"212-200-1234", nyc},
        {"(212) 200-1234", nyc},
        {"(212)200-1234", nyc},
        {"212 200 1234", nyc},
        {"212.200.1234", nyc},
        {"2122001234", nyc},
        {"212 200", nyc},
        {"(212) 200", nyc},
        // The separators stand for one another.
        {"212-200 1234", nyc},
        {"(212) 200 1234", nyc},
        {"(212)-200-1234", nyc},
        // A country code in front.
        {"1-212-200-1234", nyc},
        {"+1 212 200 1234", nyc},
        {"1.212.200.1234", nyc},
        {"1 (212) 200-1234", nyc},
        {"1(212)200-1234", nyc},
        {"+1(212) 200-1234", nyc},
        {"1-212-200", nyc},
        {"12122001234", nyc},
        {"+12122001234", nyc},
        {"1 2122001234", nyc},
        // Any digits are a number; the table decides what it reaches.
        {"001-999", std::pair{1, 999}},
        {"121-200-1234", std::pair{121, 200}},
        {"1212200123", std::pair{121, 220}},
        // Refused: a part cut short or too long.
        {"212-20", std::nullopt},
        {"212-2000", std::nullopt},
        {"212-200-123", std::nullopt},
        {"(212) 200-12345", std::nullopt},
        {"212-2001234", std::nullopt},
        {"212200", std::nullopt},
        {"2122001", std::nullopt},
        {"21220012345", std::nullopt},
        {"121220012345", std::nullopt},
        {"212", std::nullopt},
        // Refused: a parenthesis left open or out of place.
        {"(212 200", std::nullopt},
        {"(212 200-1234", std::nullopt},
        {"212) 200-1234", std::nullopt},
        {"(21) 200-1234", std::nullopt},
        {"(212) (200) 1234", std::nullopt},
        // Refused: separators doubled, leading, trailing or of another kind.
        {"212--200", std::nullopt},
        {"212  200 1234", std::nullopt},
        {"212-200-", std::nullopt},
        {" 212-200", std::nullopt},
        {"212-200 ", std::nullopt},
        {"212/200/1234", std::nullopt},
        {"212_200_1234", std::nullopt},
        // Refused: another country code, or a 1 or + in the wrong place.
        {"+2 212 200 1234", std::nullopt},
        {"+44 20 7946 0000", std::nullopt},
        {"+12-200", std::nullopt},
        {"+1212-200-1234", std::nullopt},
        {"1212-200-1234", std::nullopt},
        {"11-212-200-1234", std::nullopt},
        {"+ 1 212 200 1234", std::nullopt},
        {"++1 212 200 1234", std::nullopt},
        {"1-", std::nullopt},
        {"+1", std::nullopt},
        {"+", std::nullopt},
        // Refused: letters.
        {"2a2-200", std::nullopt},
        {"212-200-12x4", std::nullopt},
        {"1-800-FLOWERS", std::nullopt},
        {"212-CAB-1234", std::nullopt},
        {"", std::nullopt},
    };
    // The quotes in the message make a leading or trailing blank visible, which is all that sets
    // some rows apart.
    for (const auto& [text, want] : rows)
        EXPECT_EQ(outdial::phone_number(text), want) << '"' << text << '"';
}

// Each row's text read as a table named "t": it loads, and 212-200 is NYNYO,
// or it is refused with the row's error.
template <class Rows> void expect_read_as(const Rows& rows)
{
    // Rows is a template parameter because the callers' row types are local structs without a
    // name; a row needs the members text and error.
    for (const auto& r : rows) {
        const outdial::read_result got = outdial::read_table(r.text, "t");
        // A row that goes the wrong way ends this helper, not the test that called it, and the
        // rows after it are not tried.
        ASSERT_EQ(got.value.has_value(), r.error.empty()) << r.text << ": " << got.error;
        if (got.value)
            EXPECT_EQ(got.value->city(212, 200), "NYNYO") << r.text;
        else
            EXPECT_EQ(got.error, r.error);
    }
}

TEST(outdial_table, a_byte_order_mark_is_skipped_at_the_start_only)
{
    const std::string mark = "\xEF\xBB\xBF";
    // The mark takes up no line of its own. A second mark, a mark on a later line, or its first
    // two bytes alone stay in the text and end up in the area code, which is then refused. A mark
    // with nothing after it counts as an empty text.
    const struct {
        std::string text;
        std::string error; // empty: loads, and 212-200 is NYNYO
    } rows[] = {
        {mark + "212 NYNYO: 200\n", ""},
        {mark + "# a comment\n212 NYNYO: 200\n", ""},
        {mark + "\n212 NYNYO: 200\r\n", ""},
        // The lines keep their numbers.
        {mark + "# a comment\n212 NYNYO 200\n", "t:2: expected AREA CITYCODE: EXCHANGE ..."},
        {"212 NYNYO: 200\n" + mark + "212 NYNYO: 201\n",
         "t:2: area code '" + mark + "212' is not three digits"},
        {mark + mark + "212 NYNYO: 200\n", "t:1: area code '" + mark + "212' is not three digits"},
        {mark, "t: no entries; not a table"},
        {mark.substr(0, 2) + "212 NYNYO: 200\n",
         "t:1: area code '" + mark.substr(0, 2) + "212' is not three digits"},
    };
    expect_read_as(rows);
}

// A table kept as listings were: a Ctrl-Z ends it, and the CRs of CR CR
// LF belong to the line end.
TEST(outdial_table, a_table_of_the_time_loads_as_a_listing_reads)
{
    // In the third row 2x0 would be refused if it were read, so loading proves that reading
    // stopped at the Ctrl-Z. As the first byte it leaves no entries. A CR with digits after it is
    // no line end and stays in the exchange. The literals are broken after \x1a because the digits
    // of 212 would otherwise join the escape.
    const struct {
        std::string text;
        std::string error; // empty: loads, and 212-200 is NYNYO
    } rows[] = {
        {"212 NYNYO: 200\r\n\x1a", ""},
        {"212 NYNYO: 200\r\n\x1a\x1a\x1a\x1a", ""},
        {"212 NYNYO: 200\n\x1a"
         "212 NYNYO: 2x0\n",
         ""}, // nothing after it is read
        {"212 NYNYO: 200\r\r\n", ""},
        {"# a comment\r\r\n212 NYNYO: 200 201\r\r\n", ""},
        {"\x1a"
         "212 NYNYO: 200\n",
         "t: no entries; not a table"},
        {"212 NYNYO: 2\r00\n", "t:1: exchange '2\r00' is not a number from 200 to 999"},
    };
    expect_read_as(rows);
}

TEST(outdial_table, a_comment_stays_one_line_whatever_it_holds)
{
    const outdial::read_result t = outdial::read_table("212 NYNYO: 200 201\n", "t");
    ASSERT_TRUE(t.value) << t.error;
    // Written raw, the newline in the first comment would leave lines.table on a line of its own,
    // and the dump could not be read back. Control bytes are expected as \x and two hex digits,
    // while backslashes and the two UTF-8 bytes pass unchanged. The last view gives its length, 7,
    // to keep the NUL and what follows it.
    const std::string_view comments[] = {
        "read from two\nlines.table", "cr\rtab\tesc\033del\177bell\a",
        "back\\slash\\n, caf\xC3\xA9", std::string_view("nul\0end", 7)};
    const std::string dump = outdial::dump_table(*t.value, comments);
    // As every message shows a name: a backslash stays single.
    EXPECT_EQ(dump, "# read from two\\x0Alines.table\n"
                    "# cr\\x0Dtab\\x09esc\\x1Bdel\\x7Fbell\\x07\n"
                    "# back\\slash\\n, caf\xC3\xA9\n"
                    "# nul\\x00end\n"
                    "212 NYNYO: 200 201\n");
    const outdial::read_result again = outdial::read_table(dump, "dump");
    ASSERT_TRUE(again.value) << again.error;
    EXPECT_EQ(outdial::dump_table(*again.value, {}), "212 NYNYO: 200 201\n");
}

TEST(outdial_table, a_table_name_is_looked_for_here_then_in_each_folder)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so on Windows nothing below it runs, though it is still
    // compiled.
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    scratch_dir dir;
    fs::create_directories(dir / "here" / "sub");
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    // Empty files will do: find_table is asked for paths, and no table is loaded in this test.
    dir.write("here/local", "");
    dir.write("here/x", ""); // here wins over every folder
    fs::create_symlink("nowhere", dir / "here" / "dangling");
    dir.write("a/x.table", "");
    dir.write("a/outdial-y.table", "");
    dir.write("b/y", "");
    dir.write("b/outdial-z.table", "");
    dir.write("b/z.table.table", "");
    fs::create_directory(dir / "a" / "d"); // a folder is no table
    dir.write("b/d.table", "");
    dir.write("b/w", "");
    fs::create_symlink("../b/w", dir / "a" / "w.table"); // a link to a table is one
    fs::create_symlink("gone", dir / "a" / "v");         // nor is a dangling link
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    const std::vector<std::string> folders = {a, b};
    // The forms of a name are tried in one folder before the next folder is looked at: y gives
    // outdial-y.table in a, though b holds a plain y. The current folder has a looser rule than
    // the others: a folder or a dangling link there comes back as named, while d passes over the
    // folder in a, and v is not found. A name with a slash, such as sub/y, is returned as it
    // stands even when there is no such file.
    const struct {
        std::string name;
        std::string path; // empty: not found
    } rows[] = {
        {"local", "local"},
        {"x", "x"},
        {"dangling", "dangling"},
        {"sub", "sub"},
        {"sub/y", "sub/y"},
        {"../a/x.table", "../a/x.table"},
        {".", "."},
        {"..", ".."},
        {"y", a + "/outdial-y.table"}, // the first folder before the first name
        {"z", b + "/outdial-z.table"},
        {"z.table", b + "/z.table.table"},
        {"d", b + "/d.table"},
        {"w", a + "/w.table"},
        {"v", ""},
        {"none", ""},
        {"x.table", a + "/x.table"}, // the name as it is comes first
    };
    // The relative names in the rows need here as the current folder. Being declared after dir,
    // this object is destroyed before the scratch folder is.
    in_directory in(dir / "here");
    for (const auto& r : rows) {
        const outdial::table_file got = outdial::find_table(r.name, folders);
        EXPECT_EQ(got.path, r.path) << r.name;
        // A name that is not found must give an empty path and an error listing the three forms
        // and the folders in the order searched.
        if (r.path.empty())
            EXPECT_EQ(got.error, r.name + ": no such table: not in the current folder, nor as " +
                                     r.name + ", " + r.name + ".table or outdial-" + r.name +
                                     ".table in " + a + ", " + b);
        else
            EXPECT_EQ(got.error, "") << r.name;
    }
    // With no folder to look in, the name is a file name as it stands.
    EXPECT_EQ(outdial::find_table("none", {}).path, "none");
}

} // namespace
