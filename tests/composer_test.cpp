#include "listing/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace {

listing::entry_fields example_fields()
{
    listing::entry_fields fields;
    fields.phone_field = "NJNEW    555-1234";
    fields.board_name = "THE EXAMPLE BOARD";
    fields.sysop = "SAMPLE SYSOP";
    return fields;
}

// The example's "abc" text: board name at position 18, sysop at 51.
const std::string abc_text = "NJNEW    555-1234 THE EXAMPLE BOARD                SAMPLE SYSOP";
const std::string ab_text = "NJNEW    555-1234 THE EXAMPLE BOARD";

void expect_bytes(std::string_view got, std::string_view want)
{
    EXPECT_EQ(got, want) << "got:\n"
                         << test_support::hex_dump(got) << "want:\n"
                         << test_support::hex_dump(want);
}

// The text composed, copied: it is valid only until the composer's next call.
void compose_into(listing::composer& composer, const listing::entry_fields& fields,
                  std::string_view order_string, std::string& out)
{
    out.assign(composer.compose(fields, order_string));
}

struct compose_case {
    const char* order_string;
    std::string want;
    std::int64_t widest_column;  // after the call
    std::int64_t column_counter; // at the end of the order string
};

void run_cases(const listing::entry_fields& fields, const compose_case* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const compose_case& row = rows[i];
        SCOPED_TRACE(std::string("order string '") + row.order_string + "'");
        listing::composer composer;
        std::string out = "left over from before";
        compose_into(composer, fields, row.order_string, out);
        expect_bytes(out, row.want);
        EXPECT_EQ(composer.widest_column(), row.widest_column);
        // A rule behind the order string is as wide as the column counter
        // reached, when that is the widest column yet.
        listing::composer ruled;
        ruled.compose(fields, std::string(row.order_string) + "-");
        EXPECT_EQ(ruled.widest_column(), std::max(row.widest_column, row.column_counter));
    }
}

} // namespace

TEST(composer, example_order_strings)
{
    ASSERT_EQ(abc_text.size(), 63u);
    const compose_case rows[] = {
        {"abc", abc_text + "\n", 51, 110},
        {"ABC", "NJNEW    555-1234 THE EXAMPLE BOARD SAMPLE SYSOP\n", 51, 110},
        {"aBc", abc_text + "\n", 51, 110},
        {"abc-", abc_text + "\n" + std::string(110, '-') + "\n\n", 110, 110},
        {"0abc", abc_text + "\n", 51, 110},
    };
    run_cases(example_fields(), rows, std::size(rows));
}

TEST(composer, order_string_cases)
{
    const compose_case rows[] = {
        // Nothing acts: an empty line.
        {"0", "\n", 0, 0},
        {"", "\n", 0, 0},
        {"N", "\n", 0, 0},
        {"0N9 \xe9x", "\n", 0, 0},
        // Ignored characters still take up the column reached before them.
        {"abc \xe9", abc_text + "\n", 110, 110},
        // Separators before any field: nothing taken up yet.
        {"-", "\n\n\n", 0, 0},
        {"*", "\n\n\n", 0, 0},
        {"a*", "NJNEW    555-1234\n" + std::string(18, '*') + "\n\n", 18, 18},
        // A text that begins with a line end keeps it.
        {"nab", "\n" + ab_text + "\n", 18, 51},
        // After a break the column is measured on the current line, with
        // no leading blank, so later lines line up with the first.
        {"abnc", ab_text + "\nSAMPLE SYSOP\n", 51, 59},
        {"abnab", ab_text + "\n" + ab_text + "\n", 51, 51},
        {"ab-c",
         ab_text + "\n" + std::string(51, '-') + "\n" + std::string(51, ' ') + "SAMPLE SYSOP\n", 51,
         110},
        {"a-a",
         "NJNEW    555-1234\n" + std::string(18, '-') + "\n" + std::string(18, ' ') +
             "NJNEW    555-1234\n",
         18, 36},
        // Packed fields advance the column by their whole width.
        {"Ac", "NJNEW    555-1234" + std::string(18 - 17, ' ') + "SAMPLE SYSOP\n", 18, 77},
        {"cA", "SAMPLE SYSOP NJNEW    555-1234\n", 59, 77},
    };
    run_cases(example_fields(), rows, std::size(rows));
}

TEST(composer, field_contents)
{
    listing::entry_fields no_board = example_fields();
    no_board.board_name = "";
    const compose_case empty_board[] = {
        {"abc", "NJNEW    555-1234" + std::string(34, ' ') + "SAMPLE SYSOP\n", 51, 110},
    };
    run_cases(no_board, empty_board, std::size(empty_board));

    listing::entry_fields blanks;
    blanks.phone_field = "   ";
    const compose_case all_blank[] = {
        {"ab", "\n", 18, 51},
        {"ABC", "\n", 51, 110},
    };
    run_cases(blanks, all_blank, std::size(all_blank));

    // A field that fills its width is followed directly by the next.
    listing::entry_fields full = example_fields();
    full.phone_field = "DCWAS301-234-56789";
    const compose_case full_phone[] = {
        {"ab", "DCWAS301-234-56789THE EXAMPLE BOARD\n", 18, 51},
    };
    run_cases(full, full_phone, std::size(full_phone));

    listing::entry_fields all;
    all.phone_field = "P";
    all.board_name = "B";
    all.sysop = "S";
    all.specs = "D";
    all.description = "E";
    all.specs_code = "F";
    const compose_case every_field[] = {
        {"fedcba",
         "F  E" + std::string(55, ' ') + "D" + std::string(79, ' ') + "S" + std::string(58, ' ') +
             "B" + std::string(32, ' ') + "P\n",
         231, 249},
        {"FEDCBA", "F E D S B P\n", 231, 249},
    };
    run_cases(all, every_field, std::size(every_field));
}

TEST(composer, long_text_is_never_cut)
{
    listing::entry_fields fields;
    std::string specs;
    for (int i = 0; i < 80; ++i)
        specs.push_back(static_cast<char>('!' + i));
    fields.specs = specs;
    const std::string order_string(40, 'd');
    std::string want;
    for (int i = 0; i < 40; ++i)
        want += specs;
    want += '\n';
    const compose_case rows[] = {
        {order_string.c_str(), want, 39 * 80, 40 * 80},
        {"dddddddddddddddddddd-",
         std::string(want, 0, 20 * 80) + "\n" + std::string(1600, '-') + "\n\n", 1600, 1600},
    };
    run_cases(fields, rows, std::size(rows));
}

TEST(composer, widest_column_grows_across_entries)
{
    const listing::entry_fields fields = example_fields();
    std::string out;

    listing::composer leading;
    compose_into(leading, fields, "-abc", out);
    expect_bytes(out, "\n\n" + abc_text + "\n");
    EXPECT_EQ(leading.widest_column(), 51);
    compose_into(leading, fields, "-abc", out);
    expect_bytes(out, "\n" + std::string(51, '-') + "\n" + abc_text + "\n");
    EXPECT_EQ(leading.widest_column(), 51);

    listing::composer trailing;
    compose_into(trailing, fields, "abc-", out);
    expect_bytes(out, abc_text + "\n" + std::string(110, '-') + "\n\n");
    compose_into(trailing, fields, "-abc", out);
    expect_bytes(out, "\n" + std::string(110, '-') + "\n" + abc_text + "\n");
    // A shorter entry never lowers it, and the counter starts each call at 0.
    compose_into(trailing, fields, "a-", out);
    expect_bytes(out, "NJNEW    555-1234\n" + std::string(110, '-') + "\n\n");
    EXPECT_EQ(trailing.widest_column(), 110);
}

TEST(composer, very_wide_entries_compose_the_same)
{
    // After an entry thousands of columns wide the composer can no longer
    // make room for a whole text at once and makes it as it goes; the
    // texts must not change with that.
    listing::entry_fields fields = example_fields();
    fields.specs = "V32 14.4";
    fields.description = "Files and messages";
    fields.specs_code = "HS";
    const char* const order_strings[] = {"abc", "0aBcdEf", "fedcba", "abnCDnef", "AnBnCnDnEnF"};

    listing::composer wide;
    std::string out;
    compose_into(wide, fields, std::string(1300, 'd'), out);
    ASSERT_EQ(out.size(), 1299u * 80 + fields.specs.size() + 1);
    for (const char* order_string : order_strings) {
        SCOPED_TRACE(order_string);
        listing::composer fresh;
        std::string want;
        compose_into(fresh, fields, order_string, want);
        compose_into(wide, fields, order_string, out);
        expect_bytes(out, want);
    }
}

TEST(composer, fields_shown_by_an_order_string)
{
    using namespace listing;
    const std::pair<const char*, unsigned> rows[] = {
        {"abc", wanted::phone_field | wanted::board_name | wanted::sysop},
        {"0-nABC*", wanted::phone_field | wanted::board_name | wanted::sysop},
        {"fF", wanted::specs_code},
        {"dE", wanted::specs | wanted::description},
        {"abcdef", wanted::every_field & ~wanted::local_number},
        {"", 0},
        {"0n-*xyz", 0},
    };
    for (const auto& [order_string, shown] : rows)
        EXPECT_EQ(composer::fields_shown(order_string), shown) << order_string;
}

TEST(composer, composed_in_place_as_the_file_holds_it)
{
    // compose_to gives the text of compose with CR LF line ends, within the
    // room it asks for (a tight buffer: the sanitizer build sees any byte
    // past it).
    listing::entry_fields fields = example_fields();
    fields.specs = std::string(80, 'S');
    fields.description = "  padded description";
    fields.specs_code = "HS";
    const char* const order_strings[] = {"abc",    "0abcdef", "-abc*",   "nnn",     "FEDCBA",
                                         "dDdDdD", "a-b-c-",  "EnDnCnB", "",        "x",
                                         "eabc",   "d*e*f*",  "ab-cdef", "0-abcnEF"};
    listing::composer in_place;
    listing::composer plain;
    for (const char* order_string : order_strings) {
        SCOPED_TRACE(order_string);
        std::vector<char> room(in_place.room_needed(order_string));
        const std::size_t size = in_place.compose_to(room.data(), fields, order_string);
        ASSERT_LE(size, room.size());
        std::string want;
        for (const char c : plain.compose(fields, order_string))
            want += c == '\n' ? std::string("\r\n") : std::string(1, c);
        expect_bytes(std::string_view(room.data(), size), want);
        EXPECT_EQ(in_place.widest_column(), plain.widest_column());
    }
}

// A parameter string too long for its bound to be reserved: the text grows
// as it goes, and what was written before each growth stays.
TEST(composer, text_that_grows_keeps_what_came_before)
{
    const listing::entry_fields fields = example_fields();
    listing::composer short_one;
    const std::string first(short_one.compose(fields, "ab"));
    const std::string name(short_one.compose(fields, "b"));
    listing::composer long_one;
    const std::string breaks(5000, 'n');
    const std::string got(long_one.compose(fields, "ab" + breaks + "b"));
    expect_bytes(got, first.substr(0, first.size() - 1) + std::string(breaks.size(), '\n') + name);
}

namespace {

TEST(composer, fields_hold_no_more_than_their_room)
{
    // Each field set past its room keeps its room and no more, so every
    // lowercase field fills its width exactly and the next follows at once.
    listing::entry_fields full;
    full.phone_field = std::string(200, '#');
    full.board_name = std::string(200, 'b');
    full.sysop = std::string(200, 'c');
    full.specs = std::string(200, 'd');
    full.description = std::string(200, 'e');
    full.specs_code = std::string(200, 'f');
    full.local_number = std::string(200, 'n');
    EXPECT_EQ(full.phone_field.size(), listing::entry_fields::phone_field_room);
    EXPECT_EQ(full.local_number.size(), listing::entry_fields::local_number_room);

    const std::string every = std::string(18, '#') + std::string(33, 'b') + std::string(59, 'c') +
                              std::string(80, 'd') + std::string(56, 'e') + std::string(3, 'f');
    listing::composer placed;
    expect_bytes(placed.compose(full, "abcdef"), every + "\n");
    listing::composer packed;
    expect_bytes(packed.compose(full, "FEDCBA"),
                 std::string(3, 'f') + " " + std::string(56, 'e') + " " + std::string(80, 'd') +
                     " " + std::string(59, 'c') + " " + std::string(33, 'b') + " " +
                     std::string(18, '#') + "\n");

    // Composed in place, into exactly the room it asks for (the sanitizer
    // build sees a write past it).
    listing::composer in_place;
    std::vector<char> out(in_place.room_needed("abcdef"));
    const std::size_t size = in_place.compose_to(out.data(), full, "abcdef");
    expect_bytes({out.data(), size}, every + "\r\n");
}

} // namespace
