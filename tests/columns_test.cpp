/*
 * Checks the text helpers that cut columns out of a line, trim its ends, find a character and read
 * short numbers. The tests share no state and can run in any order; most walk a table of inputs
 * and expected results and print the input when a row fails. Where a quick reading exists beside a
 * plain one, both get the same inputs and must agree. Columns are counted from 1, while positions
 * found in a text are counted from 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "text/columns.hpp"

namespace {

struct mid_case {
    const char* text;
    int count;
    int start;
    const char* expected;
};

TEST(columns, mid_columns)
{
    // A start before column 1 spends part of the count on columns that do not exist: count 2 from
    // 0 covers columns 0 and 1 and leaves "a", while count 2 from -5 ends at -4 and leaves
    // nothing. A newline takes up a column and ends the result, so a start at 2 in the two-line
    // text stops after "b", but a start at 4, past the newline, gives "cd".
    const mid_case cases[] = {
        {"(555) 234-5678", 3, 2, "555"},
        {"(555) 234-5678", 8, 7, "234-5678"},
        {"abc\n", 10, 1, "abc"},
        {"abc", 2, 4, ""},
        {"abc", 2, 9, ""},
        {"abc", 0, 1, ""},
        {"abc", -3, 1, ""},
        {"abc", 2, 0, "a"},
        {"abc", 2, -5, ""},
        {"abc", 1, 3, "c"},
        {"ab\ncd", 5, 2, "b"},
        {"ab\ncd", 2, 4, "cd"},
        {"", 3, 1, ""},
    };
    for (const auto& c : cases) {
        // mid_columns changes the string in place, so each row works on its own copy.
        std::string text = c.text;
        text::mid_columns(text, c.count, c.start);
        EXPECT_EQ(text, c.expected)
            << "'" << c.text << "' count " << c.count << " start " << c.start;
    }
}

TEST(columns, strip_leading_spaces)
{
    // A tab in front stops the trimming and also keeps the blank behind it.
    const std::pair<const char*, const char*> cases[] = {
        {"   a b ", "a b "}, {"    ", ""}, {"", ""}, {"\t a", "\t a"}, {"x  ", "x  "},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(text::strip_leading_spaces(in), expected) << "'" << in << "'";
    }
}

// The rules other than the listing's tail, each on the bytes the others
// would take or leave.
TEST(columns, trimming_rules)
{
    // The rows own their texts because the rules return views; a view into a row's input stays
    // valid as long as the array does.
    struct trim_case {
        std::string_view (*rule)(std::string_view);
        const char* rule_name;
        std::string in;
        std::string expected;
    };
    // Without captures the lambdas convert to the plain function pointer in trim_case, so one
    // table serves both rules.
    const auto spaces = [](std::string_view t) { return text::strip_spaces(t); };
    const auto returns = [](std::string_view t) { return text::strip_trailing_returns(t); };
    const trim_case cases[] = {
        {spaces, "spaces", "  a b  ", "a b"},
        {spaces, "spaces", "\ta\t", "\ta\t"},
        {spaces, "spaces", "x\r ", "x\r"},
        {spaces, "spaces", "   ", ""},
        {spaces, "spaces", "", ""},
        {returns, "returns", "212 NYNYO: 200\r", "212 NYNYO: 200"},
        {returns, "returns", "a\r\r", "a"},
        {returns, "returns", "\ra b ", "\ra b "},
        {returns, "returns", "a\r ", "a\r "},
        {returns, "returns", "\r", ""},
    };
    for (const trim_case& c : cases)
        EXPECT_EQ(c.rule(c.in), c.expected) << c.rule_name << " '" << c.in << "'";
    // The bytes 0x08 and 0x0E lie just outside the white-space run from tab (0x09) to return
    // (0x0D), and so mark its ends.
    const struct {
        char c;
        bool blank;
        bool white_space;
    } bytes[] = {
        {' ', true, true},    {'\t', true, true},  {'\n', false, true},    {'\v', false, true},
        {'\f', false, true},  {'\r', false, true}, {'\b', false, false},   {'\x0e', false, false},
        {'\0', false, false}, {'a', false, false}, {'\xa0', false, false}, {'\x85', false, false},
    };
    for (const auto& b : bytes) {
        // The conversion to int makes a failure show the byte's number instead of an unprintable
        // character.
        EXPECT_EQ(text::is_blank(b.c), b.blank) << int{b.c};
        EXPECT_EQ(text::is_white_space(b.c), b.white_space) << int{b.c};
    }
    EXPECT_EQ(std::string_view(" a\tb").find_first_not_of(text::blanks), 1u);
    EXPECT_EQ(std::string_view("a\tb").find_first_of(text::blanks), 1u);
}

TEST(columns, strip_trailing)
{
    // A text ends after its last byte from 0x21 to 0x7A: '!' and 'z' are the outermost bytes kept,
    // and '{' (0x7B) is dropped. Bytes before that point stay, such as the \xfc inside a name.
    const std::pair<std::string, std::string> cases[] = {
        {"Sanchez  \n", "Sanchez"},
        {"Doe}", "Doe"},
        {"   ", ""},
        {"x y", "x y"},
        {"a{|}~\x7f", "a"},
        {"name\r\n\t", "name"},
        // Bytes 0x80-0xFF count as below the blank, wherever they stand at the end.
        {"M\xfcller\x81\xff ", "M\xfcller"},
        {"\xe9\xe9", ""},
        {"!", "!"},
        {"z", "z"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(text::strip_trailing(in), expected) << "'" << in << "'";
    }
}

TEST(columns, strip_trailing_over_long_texts)
{
    // Long texts are looked at sixteen bytes at a time; every boundary byte
    // at every place must still end the text where the one-at-a-time rule
    // would.
    const char edges[] = {' ', '!', 'z', '{', '\n', '\x7f', '\x80', '\xff', 'a', '\0'};
    // The fixed seed builds the same texts on each run, so the index printed on a failure is
    // enough to find the text again.
    std::uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 69, so there are texts shorter than one block of sixteen and texts
        // of several blocks with a remainder.
        std::string text(next() % 70, ' ');
        for (char& c : text)
            c = (next() % 3 == 0) ? edges[next() % sizeof edges] : ' ';
        std::size_t end = text.size();
        // The cast makes bytes from 0x80 up negative, and so below 0x21, even where plain char is
        // unsigned.
        while (end > 0 && !(static_cast<signed char>(text[end - 1]) >= 0x21 &&
                            static_cast<signed char>(text[end - 1]) <= 0x7A))
            --end;
        ASSERT_EQ(text::strip_trailing(text).size(), end) << i;
    }
}

TEST(columns, find_char)
{
    EXPECT_EQ(text::find_char("Board, City", ','), 5);
    // A missing character gives the length of the text, here 8. For an empty text that is 0, the
    // same as a match at the front, so a caller has to compare with the length.
    EXPECT_EQ(text::find_char("no comma", ','), 8);
    EXPECT_EQ(text::find_char("", ','), 0);
    EXPECT_EQ(text::find_char(",a,", ','), 0);
    EXPECT_EQ(text::find_char("a\xe9", '\xe9'), 1);
}

TEST(columns, decimal_value)
{
    // The result wraps to a signed 16-bit number: 40000 - 65536 = -25536, and 65536 becomes 0.
    // Reading stops at the first byte that does not fit, and no digits give 0.
    const std::pair<const char*, int> cases[] = {
        {"555", 555}, {" 42", 42}, {"\t\n-7x", -7}, {"+12", 12},  {"abc", 0},   {"", 0},
        {"-", 0},     {"2 3", 2},  {"007", 7},      {"-99", -99}, {"65536", 0}, {"40000", -25536},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(text::decimal_value(in), expected) << "'" << in << "'";
}

TEST(columns, three_digit_fast_path_agrees_with_the_conversion)
{
    // The literals with \xff are split because a hex escape would otherwise swallow the 9s after
    // it as further hex digits.
    const char* const cases[] = {"555",
                                 "007",
                                 "999",
                                 "000",
                                 " 42",
                                 "4 2",
                                 "-12",
                                 "+12",
                                 "12x",
                                 "1\n",
                                 "ab1",
                                 "",
                                 "12",
                                 "1234",
                                 "\xff"
                                 "99",
                                 "9\xff"
                                 "9"};
    for (const char* c : cases)
        EXPECT_EQ(text::decimal_value_of_three(c), text::decimal_value(c)) << "'" << c << "'";
}

TEST(columns, three_digits)
{
    // '/' and ':' are the neighbours of '0' and '9', so they catch a range check that is off by
    // one.
    const std::pair<std::string_view, int> cases[] = {
        {"200", 200},
        {"000", 0},
        {"999", 999},
        {"2a1", -1},
        {"20", -1},
        {"2001", -1},
        {" 20", -1},
        {"/99", -1},
        {":99", -1},
        {"99\xff", -1},
        {"-12", -1},
        {"", -1},
        {"\xff"
         "00",
         -1},
        {"0\x80"
         "0",
         -1},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(text::three_digits(in), expected) << "'" << in << "'";
        // The readers below get a bare pointer without a length, so they may be called only when
        // three bytes are there.
        if (in.size() == 3) {
            // The column fast path: the same answer from the bytes alone.
            const text::three_digit_read read = text::read_three_digits(in.data());
            // A largest digit above 9 means that some byte was not a digit; value is compared only
            // when all three were.
            EXPECT_EQ(read.largest <= 9, expected >= 0) << "'" << in << "'";
            if (expected >= 0) {
                EXPECT_EQ(read.value, static_cast<unsigned>(expected)) << "'" << in << "'";
            }
            EXPECT_EQ(text::three_digit_value(in.data()),
                      expected >= 0 ? static_cast<unsigned>(expected) : text::not_three_digits)
                << "'" << in << "'";
        }
    }
}

TEST(columns, column_window_and_range)
{
    // column_range ignores newlines; column_window ends at one, as mid_columns.
    EXPECT_EQ(text::column_range("ab\ncd", 5, 2), "b\ncd");
    EXPECT_EQ(text::column_window("ab\ncd", 5, 2), "b");
    // The newline is column 41, so a window of 60 columns must stop after the 40 x's.
    const std::string long_line = std::string(40, 'x') + "\n" + "tail";
    EXPECT_EQ(text::column_window(long_line, 60, 1), std::string(40, 'x'));
    EXPECT_EQ(text::column_window("abc", 2, 0), "a");
    EXPECT_EQ(text::column_window("abc", 2, 4), "");
    EXPECT_EQ(text::column_range("abc", 0, 1), "");
}

} // namespace
