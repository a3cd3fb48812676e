#include <gtest/gtest.h>

#include <sstream>

#include "driver/driver.hpp"

namespace {

using driver::command_line;
using action = command_line::action;

struct row {
    std::vector<std::string_view> args;
    action what;
    bool adial_mode;
    const char* input_name;
    const char* output_name;
    const char* order_string;
};

TEST(command_line, names_mode_and_order_follow_the_argument_count)
{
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
        {{"in", "out", "de", "extra"}, action::run, false, "in", "out", "abc"},
        {{"in", "out", "de", "x", "y"}, action::run, false, "in", "out", "abc"},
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
        // Options stand first; "--" ends them and a single "-" begins a
        // parameter string.
        {{"-h"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"-V"}, action::version, false, "blt1", "mor_vex", "abc"},
        {{"-abc"}, action::run, false, "blt1", "mor_vex", "-abc"},
        {{"--", "--abc"}, action::run, false, "blt1", "mor_vex", "--abc"},
        {{"--", "H"}, action::help, false, "blt1", "mor_vex", "abc"},
        {{"--table", "t", "A"}, action::run, true, "blt1", "mor_vex", "A"},
        {{"--table=t", "in", "out", "0ab"}, action::run, false, "in", "out", "0ab"},
        {{"in", "--help"}, action::run, false, "in", "--help", "abc"},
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
        std::string shown;
        for (auto a : r.args)
            shown.append("'").append(a).append("' ");
        SCOPED_TRACE(shown);
        const command_line got = driver::parse_command_line(r.args);
        EXPECT_EQ(got.what, r.what);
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
    const std::vector<std::string_view> table_args{"--table", "my table", "--dump-table"};
    EXPECT_EQ(driver::parse_command_line(table_args).table_file, "my table");
    const std::vector<std::string_view> which_args{"--table=t", "--which", "212-200", "--x"};
    const command_line which = driver::parse_command_line(which_args);
    EXPECT_EQ(which.table_file, "t");
    EXPECT_EQ(which.numbers, (std::vector<std::string>{"212-200", "--x"}));
    const std::vector<std::string_view> unknown{"--foo", "in"};
    EXPECT_EQ(driver::parse_command_line(unknown).refusal, "Error: unknown option --foo");
}

TEST(command_line, long_arguments_are_held_whole)
{
    const std::string name(300, 'n');
    const std::string order(500, 'd');
    const std::vector<std::string_view> args{name, name, order};
    const command_line got = driver::parse_command_line(args);
    EXPECT_EQ(got.input_name, name);
    EXPECT_EQ(got.output_name, name);
    EXPECT_EQ(got.order_string, order);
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
    std::string expected;
    for (const char* item : items)
        expected += std::string(item) + "\n";
    EXPECT_EQ(driver::help_text, expected);

    EXPECT_STREQ(driver::usage_text, "Syntax:  C:>MORVEX infile outfile options\n"
                                     "            MORVEX H --- help\n");
}

} // namespace
