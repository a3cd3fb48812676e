/*
 * Pins down what driver::parse_command_line makes of an argument list, and the exact bytes of the
 * help texts. The parsed result says first what to do: run, answer something at once, or refuse.
 * The names, the order string and most options matter for a run, and the refusal text for a
 * refusal, so each table compares the fields that belong to its action. Options are set apart from
 * the usual arguments, whose number then decides what each one means. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "driver/driver.hpp"

namespace {

using driver::command_line;
using action = command_line::action;

// One argument list and the result expected of it. The last four fields are compared only when the
// parsed action is run; rows with another action fill them with the defaults.
struct row {
    std::vector<std::string_view> args;
    action what;
    bool adial_mode;
    const char* input_name;
    const char* output_name;
    const char* order_string;
};

// Long options are recognised between the names too, but -h after "in" is the output name. --help
// wins even over an unknown option before it, yet after a lone "--" it is a plain name, while an H
// that comes first after "--" still asks for help.
TEST(command_line, names_mode_and_order_follow_the_argument_count)
{
    // One argument is the order string and leaves both names at their defaults; two are the names;
    // three are the names and the order string. A first argument of exactly "A" or "a" also turns
    // on the Adial mode and keeps its usual place: alone it is the order string, with "out" after
    // it the input name. An empty third argument is kept and does not fall back to "abc". A
    // leading "h" gives help even when five arguments would otherwise be refused.
    const row rows[] = {
        {{}, action::run, false, "blt1", "mor_vex", "abc"},
        {{"0abc"}, action::run, false, "blt1", "mor_vex", "0abc"},
        {{"A"}, action::run, true, "blt1", "mor_vex", "A"},
        {{"a"}, action::run, true, "blt1", "mor_vex", "a"},
        {{"A", "out"}, action::run, true, "A", "out", "abc"},
        {{"in", "out"}, action::run, false, "in", "out", "abc"},
        {{"in", "out", "BCa"}, action::run, false, "in", "out", "BCa"},
        {{"A", "out", "0abc"}, action::run, true, "A", "out", "0abc"},
        {{"in", "out", ""}, action::run, false, "in", "out", ""},
        // A fourth argument would put the third out of play: refused.
        {{"in", "out", "de", "extra"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"in", "out", "de", "x", "y"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"h", "in", "out", "de", "extra"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"H"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"h", "in", "out"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"--help", "x"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"--version"}, action::version, false, "blt1", "mor_vex", "abc"},
        // Only the whole first argument, with case, is compared.
        {{"help"}, action::run, false, "blt1", "mor_vex", "help"},
        {{"AA"}, action::run, false, "blt1", "mor_vex", "AA"},
        {{"in", "H"}, action::run, false, "in", "H", "abc"},
        {{"in", "A"}, action::run, false, "in", "A", "abc"},
        {{"-help"}, action::run, false, "blt1", "mor_vex", "-help"},
        // Options stand anywhere; "--" ends them and a single "-" begins a
        // parameter string.
        {{"-h"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"-V"}, action::version, false, "blt1", "mor_vex", "abc"},
        {{"-abc"}, action::run, false, "blt1", "mor_vex", "-abc"},
        {{"--", "--abc"}, action::run, false, "blt1", "mor_vex", "--abc"},
        {{"--", "H"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"--table", "t", "A"}, action::run, true, "blt1", "mor_vex", "A"},
        {{"--table=t", "in", "out", "0ab"}, action::run, false, "in", "out", "0ab"},
        {{"in", "--help"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"in", "out", "--version", "x"}, action::version, false, "blt1", "mor_vex", "abc"},
        {{"--foo", "--help"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"h", "--foo"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"in", "out", "0bc", "--format", "csv"}, action::run, false, "in", "out", "0bc"},
        {{"in", "out", "--summary"}, action::run, false, "in", "out", "abc"},
        {{"in", "--table", "t", "out", "de"}, action::run, false, "in", "out", "de"},
        {{"--quiet", "A"}, action::run, true, "blt1", "mor_vex", "A"},
        {{"in", "out", "--", "--summary"}, action::run, false, "in", "out", "--summary"},
        {{"--", "in", "--help"}, action::run, false, "in", "--help", "abc"},
        {{"in", "-h"}, action::run, false, "in", "-h", "abc"},
        {{"-"}, action::run, false, "blt1", "mor_vex", "-"},
        {{"in", "out", "abc", "--", "x"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"in", "out", "--foo"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"--dump-table"}, action::dump_table, false, "blt1", "mor_vex", "abc"},
        {{"--dump-table", "--table", "t"}, action::dump_table, false, "blt1", "mor_vex", "abc"},
        {{"--which", "212-200"}, action::which, false, "blt1", "mor_vex", "abc"},
        {{"--foo"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"--table"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"--table="}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"--which"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"--dump-table", "x"}, action::refused, false, "blt1", "mor_vex", "abc"},
        {{"--table", "t", "--bar", "x"}, action::refused, false, "blt1", "mor_vex", "abc"},
    };
    for (const auto& r : rows) {
        // The quotes round each argument make an empty one visible in the trace, which is attached
        // to each failure in this round of the loop.
        std::string shown;
        for (auto a : r.args)
            shown.append("'").append(a).append("' ");
        SCOPED_TRACE(shown);
        const command_line got = driver::parse_command_line(r.args);
        EXPECT_EQ(got.what, r.what);
        // An answer at once or a refusal has no names, mode or order string worth comparing.
        if (got.what != action::run)
            continue;
        EXPECT_EQ(got.adial_mode, r.adial_mode);
        EXPECT_EQ(got.input_name, r.input_name);
        EXPECT_EQ(got.output_name, r.output_name);
        EXPECT_EQ(got.order_string, r.order_string);
    }
}

TEST(command_line, options_carry_their_values)
{
    // The value is one argument, so its blank is kept, and the word after it is read as an option
    // again.
    const std::vector<std::string_view> table_args{"--table", "my table", "--dump-table"};
    EXPECT_EQ(driver::parse_command_line(table_args).table_file, "my table");
    // The numbers are the usual arguments; an option among them is one.
    const std::vector<std::string_view> which_args{"--which", "212-200", "--table=t", "415-221"};
    const command_line which = driver::parse_command_line(which_args);
    EXPECT_EQ(which.what, action::which);
    EXPECT_EQ(which.table_file, "t");
    EXPECT_EQ(which.numbers, (std::vector<std::string>{"212-200", "415-221"}));
    // A number may come before --which, so the meaning of a usual argument is not settled at the
    // point where it stands.
    const std::vector<std::string_view> after_numbers{"212-200", "--which"};
    EXPECT_EQ(driver::parse_command_line(after_numbers).numbers,
              (std::vector<std::string>{"212-200"}));

    // Each option applies wherever it stands.
    const std::string_view late[] = {"in", "out", "x", "--format=jsonl", "--summary", "--quiet"};
    const command_line got = driver::parse_command_line(late);
    EXPECT_EQ(got.output_format, command_line::format::jsonl);
    EXPECT_TRUE(got.summary);
    EXPECT_TRUE(got.quiet);
    // The count covers the usual arguments and leaves out the options: six words here give 3.
    EXPECT_EQ(got.arguments, 3u);
    // The temporary vector lives until the end of the whole expression, so the arguments still
    // exist when quiet is read.
    EXPECT_FALSE(driver::parse_command_line(std::vector<std::string_view>{"x"}).quiet);
}

TEST(command_line, refusals_say_what_is_wrong)
{
    // With two unknown options the first is named, --bar before --foo. An empty value after "="
    // counts as missing, so "--format=" gets another message than "xml"; "CSV" is unknown because
    // case matters. --quiet after --which is read as an option, which leaves the number missing.
    // In a clash the message starts with --which or --dump-table even when the other option stood
    // first, as in the row that begins with --format=csv.
    const struct {
        std::vector<std::string_view> args;
        const char* refusal;
    } rows[] = {
        {{"--foo", "in"}, "Error: unknown option --foo"},
        {{"in", "out", "--foo"}, "Error: unknown option --foo"},
        {{"in", "--bar", "--foo"}, "Error: unknown option --bar"},
        {{"in", "out", "abc", "x"}, "Error: too many arguments"},
        {{"in", "out", "abc", "--", "--quiet"}, "Error: too many arguments"},
        {{"a", "b", "c", "--summary", "d"}, "Error: too many arguments"},
        {{"in", "out", "--table"}, "Error: --table needs a file name"},
        {{"in", "--format", "xml"}, "Error: unknown format 'xml' (csv or jsonl)"},
        {{"in", "--format="}, "Error: --format needs csv or jsonl"},
        {{"--format", "CSV"}, "Error: unknown format 'CSV' (csv or jsonl)"},
        {{"--sort"}, "Error: --sort needs city, number, name or listing"},
        {{"--sort=date"}, "Error: unknown sort key 'date' (city, number, name or listing)"},
        // Only an option that takes a value takes one after "=".
        {{"--summary=yes"}, "Error: unknown option --summary=yes"},
        {{"--help=x"}, "Error: unknown option --help=x"},
        {{"--=x"}, "Error: unknown option --=x"},
        {{"--tables=t"}, "Error: unknown option --tables=t"},
        {{"--which", "--quiet"}, "Error: --which needs a phone number"},
        // An answer at once uses no option of a run, and the two answers
        // do not go together.
        {{"--which", "--summary"}, "Error: --which does not go with --summary"},
        {{"--format=csv", "--which", "212-200"}, "Error: --which does not go with --format"},
        {{"--which", "212-200", "--sort", "name"}, "Error: --which does not go with --sort"},
        {{"--dump-table", "--sort=city"}, "Error: --dump-table does not go with --sort"},
        {{"--summary", "--dump-table"}, "Error: --dump-table does not go with --summary"},
        {{"--dump-table", "--which", "212-200"}, "Error: --dump-table does not go with --which"},
        {{"A", "-"}, "Error: - (standard input or output) does not go with the Adial mode"},
        {{"x", "--dump-table"}, "Error: --dump-table takes no arguments"},
        {{"--format", "csv", "A"}, "Error: --format does not go with the Adial mode"},
        {{"a", "out", "x", "--format=jsonl"}, "Error: --format does not go with the Adial mode"},
    };
    for (const auto& r : rows) {
        const command_line got = driver::parse_command_line(r.args);
        // These rows set no trace, so the expected message is printed to show which one failed.
        EXPECT_EQ(got.what, action::refused) << r.refusal;
        // The whole text is compared, so new wording in the driver has to be matched in the table.
        EXPECT_EQ(got.refusal, r.refusal);
    }
}

TEST(command_line, long_arguments_are_held_whole)
{
    // The arguments are views into these strings, so the strings must outlive the comparisons
    // below. A name of 300 characters and an order string of 500 must come back uncut.
    const std::string name(300, 'n');
    const std::string order(500, 'd');
    const std::vector<std::string_view> args{name, name, order};
    const command_line got = driver::parse_command_line(args);
    EXPECT_EQ(got.input_name, name);
    EXPECT_EQ(got.output_name, name);
    EXPECT_EQ(got.order_string, order);
}

// The items given, each followed by a line end.
template <std::size_t count> std::string text_of(const char* const (&items)[count])
{
    std::string text;
    // The line end is added whatever the item holds: an empty item gives one blank line, and an
    // item that is itself a newline gives two.
    for (const char* item : items)
        text.append(item).append("\n");
    return text;
}

TEST(command_line, help_text_byte_for_byte)
{
    // Each item followed by a line end; items 3, 6 and 18 carry their own.
    const char* const items[] = {
        "MORVEX reformats the PCB Worldwide Listing and identifying those",
        "which can be reached via PC Pursuit with the proper exchange.",
        "\n",
        "MOR_VEX A         Make Adial directory list",
        "MOR_VEX <no argument>",
        "      Converts default input filename 'blt1' into output file 'mor_vex'\n\n",
        "MOR_VEX [infile] [outfile] [parameters]",
        "Parameter string:  Letters determine order of printing",
        "     0    Don't skip nonpursuitable numbers; Must be first parameter",
        "     a    Phone number",
        "     b    Board name                Capitol letters",
        "     c    Sysop                     remove space padding ",
        "     d    Specs                     between fields",
        "     e    Description",
        "     f    Specs",
        "     n    Carriage return, line feed",
        "     *,-  Separator line",
        "\nDefault parameter string: abc",
    };
    EXPECT_EQ(driver::help_text, text_of(items));

    // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare their
    // addresses. The adjoining literals form one string of two lines.
    EXPECT_STREQ(driver::usage_text, "Syntax:  C:>MORVEX infile outfile options\n"
                                     "            MORVEX H --- help\n");
}

TEST(command_line, options_text_byte_for_byte)
{
    // The empty first item becomes the blank line at the head of the text. A long description runs
    // over several items, so the places where its lines break are checked along with the words,
    // and an option added to the driver's text needs its lines here too.
    const char* const lines[] = {
        "",
        "Options, anywhere before a lone --:",
        "  --table TABLE    use the outdial table in the file TABLE, or an installed one",
        "                   by its name (1988-02): see the manual page",
        "  --dump-table     write the outdial table in use to standard output",
        "  --format csv|jsonl  write the boards as CSV or JSON Lines records in UTF-8",
        "  --summary        after the run, write the counts and the city tally to stderr",
        "  --quiet          write no warnings",
        "  --city LIST      only the boards the outdial cities of LIST reach (CALAN,DCWAS301-)",
        "  --sort KEY       write the boards in the order of city, number, name or listing",
        "  --which NUMBER...  name the outdial city of each number (AAA-EEE,",
        "                   \"(AAA) EEE-NNNN\", AAA.EEE.NNNN, AAAEEENNNN, a leading 1 or +1),",
        "                   or \"not reachable\"",
        "  -h, --help       this text;  -V, --version  the version",
        "  --               the end of the options",
    };
    EXPECT_EQ(driver::options_text, text_of(lines));
}

TEST(command_line, city_lists_add_up_and_the_last_sort_key_counts)
{
    using key = command_line::sort_key;
    // Lists from several --city options are joined in the order of first mention: NJNEW,DCWAS301-
    // followed by CALAN,NJNEW gives NJNEW, DCWAS301-, CALAN, with the second NJNEW dropped. A
    // repeated --sort replaces the earlier key instead, so name followed by number leaves number.
    const struct {
        std::vector<std::string_view> args;
        std::vector<std::string> cities;
        // The same cities joined with commas after the duplicates are gone; empty when no --city
        // was given.
        std::string cities_text;
        // listing is also the key when no --sort was given. Naming it outright is accepted with
        // "A" as the first argument, as one row shows.
        key sort;
        // Shows that the value of an option is not counted as a usual argument: after --city
        // CALAN, "0abc" is still the only one and so the order string.
        std::string_view order_string;
    } rows[] = {
        {{"0abc"}, {}, "", key::listing, "0abc"},
        {{"--city", "CALAN", "0abc"}, {"CALAN"}, "CALAN", key::listing, "0abc"},
        // A city given twice counts once, and is shown once.
        {{"--city", "CALAN", "--city", "CALAN,CALAN"}, {"CALAN"}, "CALAN", key::listing, "abc"},
        {{"--city=NJNEW,DCWAS301-", "x", "y", "--city", "CALAN,NJNEW"},
         {"NJNEW", "DCWAS301-", "CALAN"},
         "NJNEW,DCWAS301-,CALAN",
         key::listing,
         "abc"},
        {{"--sort", "name", "--sort=number"}, {}, "", key::number, "abc"},
        {{"--sort", "city"}, {}, "", key::city, "abc"},
        {{"--sort=listing", "A"}, {}, "", key::listing, "A"},
        // After a lone "--" they are names.
        {{"--", "--sort"}, {}, "", key::listing, "--sort"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const command_line got = driver::parse_command_line(r.args);
        // If a list is refused by mistake, the parser's own message is printed as the reason.
        EXPECT_EQ(got.what, action::run) << got.refusal;
        EXPECT_EQ(got.cities, r.cities);
        EXPECT_EQ(got.cities_text, r.cities_text);
        EXPECT_EQ(got.sort, r.sort);
        EXPECT_EQ(got.order_string, r.order_string);
    }
}

} // namespace
