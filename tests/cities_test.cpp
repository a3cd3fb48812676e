// --city: the outdial table narrowed to the cities a caller dials through,
// in every mode, with --table, --which and --dump-table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adial_support.hpp"
#include "outdial/cities.hpp"
#include "outdial/outdial.hpp"
#include "support.hpp"

namespace {

using namespace test_support;
using adial_support::record;

// Boards whose cities the built-in table fixes (its given rows and the
// January 1992 lists): 415-340 is in the lists of CAPAL and of CASFA, and
// CAPAL, tried first, reaches it in the whole table.
std::string boards()
{
    // Each board is a pair of strings, its first listing line and a second line of text whose
    // words about cities only guide the reader. The order here fixes the order of every expected
    // board list below, and the number of boards, nine, is the "entries read" of the summary test,
    // so a board added here changes several expectations.
    return listing_of({
        first_line("(415) 340-1111", "Overlap Board"),
        "V32, CAPAL and CASFA",
        first_line("(415) 276-2222", "Palo Board"),
        "HST, CAPAL alone",
        first_line("(415) 221-3333", "Francisco Board"),
        "2400, CASFA alone",
        first_line("(301) 206-4444", "Silver Board"),
        "V32, DCWAS301-",
        first_line("(202) 200-5555", "Capitol Board"),
        "HST, DCWAS",
        first_line("(312) 200-6666", "Windy Board"),
        "V32, ILCHI1708",
        first_line("(815) 254-7777", "Rockford Board"),
        "HST, ILCHI",
        first_line("(213) 200-8888", "Angel Board"),
        "2400, CALAN",
        first_line("(800) 555-9999", "Toll Board"),
        "9600, no city",
    });
}

// A board list line of "AB": the city code filled to nine, the local
// number, one space, the name.
std::string line(const std::string& city, const std::string& local, const std::string& name)
{
    // The code must not be longer than nine characters: the subtraction is unsigned, and a longer
    // code would wrap to a huge count and make the string constructor throw. "CASFA" gets four
    // spaces, while "DCWAS301-" and "ILCHI1708" fill the nine exactly and get none.
    return city + std::string(9 - city.size(), ' ') + local + " " + name + "\r\n";
}

// One board has two expected lines, since its number is on the lists of two cities. Which of the
// two a row expects shows which city answered for 415-340.
const std::string overlap_casfa = line("CASFA", "340-1111", "Overlap Board");
const std::string overlap_capal = line("CAPAL", "340-1111", "Overlap Board");
const std::string palo = line("CAPAL", "276-2222", "Palo Board");
const std::string francisco = line("CASFA", "221-3333", "Francisco Board");
const std::string silver = line("DCWAS301-", "206-4444", "Silver Board");
const std::string capitol = line("DCWAS", "200-5555", "Capitol Board");
const std::string windy = line("ILCHI1708", "200-6666", "Windy Board");
const std::string rockford = line("ILCHI", "254-7777", "Rockford Board");
const std::string angel = line("CALAN", "200-8888", "Angel Board");

// The two literals are joined at compile time, so MORVEX_SOURCE_DIR must expand to a string
// literal.
const std::string table_1988 = MORVEX_SOURCE_DIR "/data/outdial-1988-02.table";

// The row without options is the baseline: eight of the nine boards, the 800 number being reached
// by no city. Each other row is that list with boards taken out, and with the overlap board's code
// changed to CASFA where CAPAL is not there to answer first.
TEST(cities, the_board_list_holds_the_boards_the_chosen_cities_reach)
{
    scratch_dir dir;
    dir.write("blt1", boards());
    const struct {
        std::vector<std::string> options;
        std::string list;
    } rows[] = {
        {{}, overlap_capal + palo + francisco + silver + capitol + windy + rockford + angel},
        {{"--city", "CALAN"}, angel},
        {{"--city=CALAN"}, angel},
        // A five-letter city takes every code of it, a full code that one alone.
        {{"--city", "DCWAS"}, silver + capitol},
        {{"--city", "DCWAS301-"}, silver},
        {{"--city", "ILCHI1708"}, windy},
        {{"--city", "ILCHI"}, windy + rockford},
        // Where CAPAL is not chosen, CASFA's list reaches 415-340.
        {{"--city", "CASFA"}, overlap_casfa + francisco},
        {{"--city", "CAPAL"}, overlap_capal + palo},
        {{"--city", "CASFA,CAPAL"}, overlap_capal + palo + francisco},
        // Two cities, in the listing's order whatever the list's.
        {{"--city", "CALAN,DCWAS301-"}, silver + angel},
        {{"--city", "CALAN", "--city", "CASFA"}, overlap_casfa + francisco + angel},
        {{"--city", "CALAN,CALAN"}, angel},
        // A dated table: it has no CAPAL and no 301-206, and CASFA reaches 415-340.
        {{"--table", table_1988, "--city", "CASFA,DCWAS"}, overlap_casfa + francisco + capitol},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.options));
        // The row's options go in front of the fixed arguments, so one set of file names and one
        // order string serve every row.
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"--quiet", "blt1", "out", "AB"});
        const driver_outcome got = run_driver(dir.path(), args);
        ASSERT_EQ(got.status, 0) << got.err;
        // Every row writes to the same file, so this exact comparison also fails if a run leaves
        // behind anything the row before it wrote.
        EXPECT_EQ(slurp(dir / "out"), r.list);
    }
}

TEST(cities, every_board_with_a_leading_zero_and_the_others_written_as_not_reachable)
{
    scratch_dir dir;
    dir.write("blt1", listing_of({first_line("(415) 340-1111", "Overlap Board"), "V32",
                                  first_line("(213) 200-8888", "Angel Board"), "2400"}));
    // The leading zero of the order string keeps boards that no chosen city reaches. CALAN would
    // reach 213-200 in the whole table, but with CASFA alone that board becomes a "NoPC" line,
    // which carries the full number with its area code instead of a city code and local number.
    const driver_outcome got = run_driver(dir.path(), {"--city", "CASFA", "blt1", "out", "0AB"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(slurp(dir / "out"), overlap_casfa + "NoPC 213-200-8888 Angel Board\r\n");
}

TEST(cities, records_and_adial_take_the_narrowed_table)
{
    scratch_dir dir;
    dir.write("blt1", boards());
    // Both rows read the same listing, though the Adial one names no file at all. In the CSV the
    // dialling prefix of CASFA is an empty column. In BBS.DAT the count "002" comes first, then
    // one record per board, with the city code run straight into the local number and no filling
    // to nine as in the board list.
    expect_written(dir,
                   {
                       {{"--quiet", "--city", "CASFA", "--format", "csv", "blt1", "out.csv", "b"},
                        "out.csv",
                        "city_code,dialling_prefix,area_code,exchange,number,board_name\r\n"
                        "CASFA,,415,340,(415) 340-1111,Overlap Board\r\n"
                        "CASFA,,415,221,(415) 221-3333,Francisco Board\r\n"},
                       {{"--quiet", "--city", "DCWAS", "A"},
                        "BBS.DAT",
                        "002" + record("Silver Board", "DCWAS301-206-4444") +
                            record("Capitol Board", "DCWAS200-5555")},
                   });
}

TEST(cities, the_summary_tells_the_chosen_cities_and_their_tallies_alone)
{
    scratch_dir dir;
    dir.write("blt1", boards());
    // NJNEW reaches none of these boards: its tally is 0.
    const driver_outcome got = run_driver(
        dir.path(), {"--quiet", "--summary", "--city", "DCWAS,NJNEW,ILCHI1708", "blt1", "out"});
    ASSERT_EQ(got.status, 0) << got.err;
    // Tallies go by five-letter city, so DCWAS 2 is Silver Board through DCWAS301- plus Capitol
    // Board through DCWAS. ILCHI is 1 because only ILCHI1708 was chosen, which leaves Rockford
    // Board out. The "cities chosen" line keeps the order of the option, while the tallies are in
    // alphabetical order.
    EXPECT_EQ(got.err, "entries read: 9\n"
                       "boards reachable: 3\n"
                       "boards written: 3\n"
                       "cities chosen: DCWAS,NJNEW,ILCHI1708\n"
                       "DCWAS 2\n"
                       "ILCHI 1\n"
                       "NJNEW 0\n");
}

TEST(cities, a_list_that_is_no_list_of_cities_is_refused_before_anything_is_touched)
{
    scratch_dir dir;
    dir.write("blt1", boards());
    // The cities stand in alphabetical order, twelve to a line, by their five letters alone. That
    // is why DCWAS999- is refused below with a list that does hold DCWAS.
    const std::string lists = "The table's outdial cities:\n"
                              "  AZPHO CACOL CAGLE CALAN CAOAK CAPAL CASAC CASAN CASDI CASFA "
                              "CASJO CODEN\n"
                              "  CTHAR DCWAS FLMIA FLORL FLTAM GAATL ILCHI ININD MABOS MIAAR "
                              "MIDET MNMIN\n"
                              "  MOKCI MOSLO NCRTP NJNBR NJNEW NYHEM NYNYO OHCLE OHCOL ORPOR "
                              "PAPHI PAPIT\n"
                              "  TNMEM TXAUS TXDAL TXHOU UTSLC WASEA WIMIL\n";
    // This text starts with the closing quote, so each row puts the opening quote and the refused
    // item in front of it. "CALAN," leaves an empty item between the quotes, and "CALAN, NJNEW"
    // keeps the space as part of the second item.
    const std::string malformed = "' is no outdial city: five capital letters (CALAN), or a city "
                                  "code with its dialling prefix (DCWAS301-, ILCHI1708)\n"
                                  "Try 'morvex --help'.\n";
    // A list that is empty as a whole, or an option that ends the command line without a value,
    // gets this message instead of the one for a malformed item.
    const std::string empty =
        "Error: --city needs a list of outdial cities (as CALAN,DCWAS301-)\nTry 'morvex --help'.\n";
    // The form of an item and its presence in the table give different messages: DCWAS301 without
    // its dash is malformed, while DCWAS999- is well formed but unknown. The row with the dated
    // table must list that table's own cities, not the built-in ones.
    expect_refused(
        dir, {
                 {{"--city", "TXELP", "blt1", "out"},
                  "Error: --city: no outdial city TXELP in the table\n" + lists},
                 {{"--city", "CALAN,TXELP", "A"},
                  "Error: --city: no outdial city TXELP in the table\n" + lists},
                 // A code of a city the table has, but not with that prefix.
                 {{"--city", "DCWAS999-", "blt1", "out"},
                  "Error: --city: no outdial city DCWAS999- in the table\n" + lists},
                 {{"--city", "TXELP", "--which", "212-200"},
                  "Error: --city: no outdial city TXELP in the table\n" + lists},
                 {{"--table", table_1988, "--city", "CAPAL", "--dump-table"},
                  "Error: --city: no outdial city CAPAL in the table\n"
                  "The table's outdial cities:\n"
                  "  AZPHO CAGLE CALAN CASFA CASJO CODEN DCWAS FLMIA FLTAM GAATL ILCHI MABOS\n"
                  "  MIDET MNMIN NCRTP NJNEW NYNYO OHCLV ORPOR PAPHI TXDAL TXHOU UTSLC WASEA\n"
                  "  WIMIL\n"},
                 {{"--city", "", "blt1", "out"}, empty},
                 {{"--city=", "A"}, empty},
                 {{"blt1", "out", "--city"}, empty},
                 {{"--city", "calan", "blt1", "out"}, "Error: --city: 'calan" + malformed},
                 {{"--city", "CALA", "blt1", "out"}, "Error: --city: 'CALA" + malformed},
                 {{"--city", "DCWAS301", "blt1", "out"}, "Error: --city: 'DCWAS301" + malformed},
                 {{"--city", "CALAN,", "blt1", "out"}, "Error: --city: '" + malformed},
                 {{"--city", "CALAN, NJNEW", "blt1", "out"}, "Error: --city: ' NJNEW" + malformed},
             });
}

TEST(cities, which_answers_from_the_narrowed_table)
{
    scratch_dir dir;
    // The status is 1 as soon as one of the numbers asked for is not reachable, and 0 when all are
    // answered. 202-200 fails in the second row because DCWAS703- was chosen and not DCWAS, which
    // reaches it. The third row puts --city after the numbers.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {{"--city", "CASFA", "--which", "415-340", "415-276", "415-221"},
         1,
         "415-340 CASFA\n415-276 not reachable\n415-221 CASFA\n"},
        {{"--city", "DCWAS703-,ILCHI1708", "--which", "703-204", "202-200", "312-200", "815-254"},
         1,
         "703-204 DCWAS703-\n202-200 not reachable\n312-200 ILCHI1708\n815-254 not reachable\n"},
        {{"--which", "415-340", "--city", "CAPAL,CASFA"}, 0, "415-340 CAPAL\n"},
        {{"--table", table_1988, "--city", "CASFA", "--which", "415-340", "415-276"},
         1,
         "415-340 CASFA\n415-276 not reachable\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const driver_outcome got = run_driver(dir.path(), r.args);
        EXPECT_EQ(got.status, r.status) << got.err;
        EXPECT_EQ(got.out, r.out);
    }
}

// Every area code and exchange: the answer of a table.
std::vector<std::string_view> answers(const outdial::table& t)
{
    // The views do not own their text, so what they point to must outlive this vector. Exchanges
    // start at 200, giving 800 answers per area code: 415-340 is at index 415 * 800 + 140 =
    // 332140, the same place for every table, so two results can be compared directly.
    std::vector<std::string_view> out;
    for (int area = 0; area < 1000; ++area)
        for (int exchange = 200; exchange < 1000; ++exchange)
            out.emplace_back(
                t.city(static_cast<std::int16_t>(area), static_cast<std::int16_t>(exchange)));
    return out;
}

TEST(cities, a_dump_of_a_narrowed_table_loads_back_to_the_same_answers)
{
    scratch_dir dir;
    dir.write("blt1", boards());
    // The code below relies on the shape of these options: "--table" and its path come first if
    // present, and the city list is last.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--city", "CASFA,DCWAS301-,NYNYO"},
          std::vector<std::string>{"--table", table_1988, "--city", "CASFA,ILCHI"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.push_back("--dump-table");
        const driver_outcome dump = run_driver(dir.path(), args);
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_NE(dump.out.find("narrowed to --city "), std::string::npos) << dump.out;
        dir.write("narrow.table", dump.out);

        // The dump read back answers every number as the narrowed run does.
        const outdial::read_result back = outdial::read_table(dump.out, "dump");
        ASSERT_TRUE(back.value) << back.error;
        // An empty result here means the built-in table. The result has to stay in scope, because
        // the reference to the whole table points into it.
        const outdial::read_result full =
            options[0] == "--table" ? outdial::load_table(table_1988) : outdial::read_result{};
        const outdial::table& whole = full.value ? *full.value : outdial::built_in_table();
        const std::vector<std::string> names =
            outdial::parse_city_list(options[options.size() - 1]).names;
        const outdial::narrowed_table narrowed = outdial::narrow_table(whole, names);
        ASSERT_TRUE(narrowed.value);
        // Comparing views compares their characters, so the two tables may hold their text in
        // different places.
        EXPECT_EQ(answers(*back.value), answers(*narrowed.value));

        // And the run: the same list from the dump as from --city.
        std::vector<std::string> run_args = options;
        run_args.insert(run_args.end(), {"--quiet", "blt1", "with-city", "AB"});
        ASSERT_EQ(run_driver(dir.path(), run_args).status, 0);
        ASSERT_EQ(run_driver(dir.path(),
                             {"--quiet", "--table", "narrow.table", "blt1", "with-dump", "AB"})
                      .status,
                  0);
        EXPECT_EQ(slurp(dir / "with-dump"), slurp(dir / "with-city"));
        // Two empty lists would also be equal, so this makes sure that the comparison above had
        // boards to compare.
        EXPECT_NE(slurp(dir / "with-city"), "");
    }
}

TEST(cities, a_narrowed_table_keeps_the_entries_of_the_cities_in_their_order)
{
    // 415 in the built-in table: CAPAL, CAOAK, CASJO1415, CASFA, tried in that order.
    const outdial::narrowed_table got = outdial::narrow_table(
        outdial::built_in_table(), std::vector<std::string>{"CASFA", "CASJO"});
    ASSERT_TRUE(got.value) << got.missing;
    std::vector<std::string> entries;
    for (const outdial::outdial_key& key : got.value->keys())
        for (const outdial::outdial_entry& entry : key.entries)
            entries.push_back(std::to_string(key.area_code) + " " + std::string(entry.city_code));
    // The cities were asked for as CASFA, CASJO, yet within 415 the table's own order stays, with
    // CASJO1415 ahead of CASFA. The plain name CASJO takes in both its code under 408 and
    // CASJO1415.
    EXPECT_EQ(entries, (std::vector<std::string>{"408 CASJO", "415 CASJO1415", "415 CASFA"}));
    // CASJO and CASJO1415 count as one city here.
    EXPECT_EQ(outdial::cities_of(*got.value), (std::vector<std::string>{"CASFA", "CASJO"}));
    // Every exchange of CASJO1415's list is CAPAL's too: narrowed, CASJO1415 answers first.
    EXPECT_EQ(got.value->city(415, 490), "CASJO1415");
    // The whole table gives another answer for the same number, which shows that the narrowing is
    // what changed it.
    EXPECT_EQ(outdial::built_in_table().city(415, 490), "CAPAL");
}

} // namespace
