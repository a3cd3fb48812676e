/*
 * Feeds small listings to the entry parser and checks how the two lines of an entry are cut into
 * seven fields by fixed columns, commas and a scan from the right for the sysop. Each listing goes
 * through a pipe, so the line reader and the entry walk take part in every case. The parse helper
 * steps to the first entry and cuts it, expect_fields compares the result, and the last line taken
 * shows how far the parse read.
 */
#include "listing/entries.hpp"
#include "listing/layout.hpp"
#include "listing/listing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

// A reader over the given bytes, through a pipe (the texts here are far
// below its capacity, so the write never blocks).
os::line_reader reader_over(std::string_view bytes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        ADD_FAILURE() << "pipe failed";
    os::unique_fd write_end(fds[1]);
    EXPECT_TRUE(os::write_all(write_end.get(), bytes.data(), bytes.size()));
    // The write end must be closed before anything is read: a pipe reports its end only when no
    // writer is left, so a read past the last line would otherwise block for ever.
    EXPECT_TRUE(write_end.close());
    return os::line_reader(os::unique_fd(fds[0]), listing::listing_lines);
}

// A line laid out by column: each text starts at its one-based column, the
// gaps are blanks.
std::string at(std::initializer_list<std::pair<int, std::string_view>> parts)
{
    std::string line;
    for (const auto& [column, part] : parts) {
        // Before column 18 stand 17 characters, so a 14-character phone number gets three blanks.
        // Parts must come in rising columns without overlap, as resize would cut off text already
        // standing at or behind the column.
        line.resize(static_cast<std::size_t>(column - 1), ' ');
        line.append(part);
    }
    return line;
}

// The tables fill this by position, so the order of the members must match the order of the
// strings in each row.
struct expected_fields {
    std::string phone_field;
    std::string board_name;
    std::string sysop;
    std::string specs_code;
    std::string local_number;
    std::string specs;
    std::string description;
};

void expect_fields(const listing::entry_fields& got, const expected_fields& want)
{
    EXPECT_EQ(got.phone_field, want.phone_field) << "phone_field";
    EXPECT_EQ(got.board_name, want.board_name) << "board_name";
    EXPECT_EQ(got.sysop, want.sysop) << "sysop";
    EXPECT_EQ(got.specs_code, want.specs_code) << "specs_code";
    EXPECT_EQ(got.local_number, want.local_number) << "local_number";
    EXPECT_EQ(got.specs, want.specs) << "specs";
    EXPECT_EQ(got.description, want.description) << "description";
}

// The example entry: 79 characters and a newline, then the second line with
// six trailing blanks.
const std::string example_first =
    "(555) 234-5678   Example Board, Springfield IL  Jane Doe" + std::string(21, ' ') + "HS\n";
const std::string example_second =
    "HST 14.4, Files and messages for the model railway hobby      \n";

// A listing of the header lines and then bytes, walked as the pass walks it.
struct listing_over {
    explicit listing_over(std::string_view bytes)
        : in(reader_over(std::string(listing::layout::header_lines, '\n') + std::string(bytes)))
    {}
    // Must stay in front of entries, which is built from it: members are initialised in the order
    // they are declared.
    os::line_reader in;
    listing::entry_reader entries{in};
};

// Parses the first entry of the listing as the pass does; line is the last
// line the parse took.
void parse(listing::entry_fields& fields, std::string_view city_code, std::string_view& line,
           listing_over& listing, unsigned wanted_fields = listing::wanted::every_field)
{
    ASSERT_TRUE(listing.entries.next_entry());
    ASSERT_EQ(listing.entries.line().front(), '(');
    // The parameter has the name of the namespace. This works because a name before :: is looked
    // up among namespaces and types only, while listing.entries finds the parameter.
    listing::parse_entry_fields(listing.entries, fields, city_code, wanted_fields);
    line = listing.entries.line();
}

} // namespace

TEST(parser, example_entry_for_each_kind_of_city_code)
{
    // 56 characters of text, 21 blanks and HS make 79, and the newline is the 80th. HS thus stands
    // in columns 78 and 79, where the specs code is cut.
    ASSERT_EQ(example_first.size(), 80u);
    // The phone field is 17 characters for each kind of code. Five letters are padded with four
    // blanks to nine, a nine-character code needs none, and the eight of the local number follow.
    // Without a code, NoPC and a blank precede the twelve of the full number.
    const struct {
        std::string_view city_code;
        std::string_view phone_field;
    } rows[] = {
        {"NJNEW", "NJNEW    234-5678"},
        {"DCWAS301-", "DCWAS301-234-5678"},
        {"", "NoPC 555-234-5678"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("city code '") + std::string(row.city_code) + "'");
        listing_over listing(example_first + example_second);
        listing::entry_fields fields;
        std::string_view line;
        parse(fields, row.city_code, line, listing);
        expect_fields(fields,
                      {std::string(row.phone_field), "Example Board", "Jane Doe", "HS", "234-5678",
                       "HST 14.4", "Files and messages for the model railway hobby"});
        EXPECT_EQ(line, example_second);
    }
}

TEST(parser, only_the_fields_asked_for_are_cut)
{
    using namespace listing;
    const std::string next = "(555) 342-0000   Next Board, Town  Ann Poe\n";
    // Each field starts as "old", so "old" among the wanted values means that the parse must not
    // touch that field.
    const struct {
        unsigned wanted_fields;
        expected_fields want;
    } rows[] = {
        {wanted::board_name | wanted::local_number,
         {"old", "Example Board", "old", "old", "234-5678", "old", "old"}},
        {wanted::phone_field | wanted::sysop,
         {"NJNEW    234-5678", "old", "Jane Doe", "old", "old", "old", "old"}},
        {wanted::description,
         {"old", "old", "old", "old", "old", "old",
          "Files and messages for the model railway hobby"}},
        {wanted::specs | wanted::specs_code, {"old", "old", "old", "HS", "old", "HST 14.4", "old"}},
        {0, {"old", "old", "old", "old", "old", "old", "old"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wanted_fields);
        listing_over listing(example_first + example_second + next);
        entry_fields fields;
        fields.phone_field = fields.board_name = fields.sysop = fields.specs_code =
            fields.local_number = fields.specs = fields.description = "old";
        std::string_view line;
        parse(fields, "NJNEW", line, listing, row.wanted_fields);
        expect_fields(fields, row.want);
        // The second line is taken whatever is asked for.
        EXPECT_EQ(line, example_second);
        // Finding the next entry shows that the parse took no more than the second line, even when
        // nothing was asked for.
        ASSERT_TRUE(listing.entries.next_entry());
        EXPECT_EQ(listing.entries.line(), next);
    }
}

TEST(parser, sysop_scan_finds_the_same_stop_wherever_it_falls)
{
    // The scan looks at many columns at once; on lines of random blanks,
    // capitals, parentheses and high bytes it must stop where a scan one
    // column at a time stops, whichever block the stop falls in.
    const char alphabet[] = {' ', ' ', ' ', 'A', 'Z', 'b', ')', '(', '@', '[', '\x80', '\xc1'};
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        std::string line = "(555) 234-5678";
        const std::size_t length = 20 + next() % 58; // up to column 77
        // The @ and [ are the neighbours of A and Z, and 0xC1 is A with the high bit set: a range
        // test that is off by one or drops that bit would stop in a wrong column.
        while (line.size() + 1 < length)
            line += alphabet[next() % sizeof alphabet];
        line += 'x'; // nothing to trim
        // c is a one-based column. It starts one left of the x, so the sysop keeps at least that
        // letter even when a parenthesis stands right before it.
        int c = static_cast<int>(line.size()) - 1;
        while (c > 1) {
            const char here = line[static_cast<std::size_t>(c - 1)];
            const char left = line[static_cast<std::size_t>(c - 2)];
            // Stops on a blank that follows a blank or a capital, or on whatever follows a closing
            // parenthesis. In "City  Jo" that is the second blank; in "(TX)Bob" it is the B, which
            // is lost.
            if ((here == ' ' && (left == ' ' || (left >= 'A' && left <= 'Z'))) || left == ')')
                break;
            --c;
        }
        // Index c is column c + 1, so the text starts just right of the stop. The cut at 59
        // matters for a far stop: column 6 in a line of 77 leaves 71 characters.
        const std::string want = line.substr(static_cast<std::size_t>(c), 59);
        listing_over listing(line + "\n" + example_second);
        listing::entry_fields fields;
        std::string_view read;
        parse(fields, "NJNEW", read, listing);
        ASSERT_EQ(fields.sysop, want) << '"' << line << '"';
    }
}

TEST(parser, column_cases)
{
    const std::string plain_second = "V32, Desc\n";
    // 14 and 85 characters make 99, a full read without a newline, so the S characters of that row
    // come as the next read. The sysop scan runs back to column 6 and takes columns 7 to 65.
    const std::string full_first = "(555) 234-5678" + std::string(85, 'W');
    // The board name runs from column 18 to the first comma, at most 33 characters, so a comma in
    // or left of column 18 leaves it empty. The specs run to the comma of the second line, at most
    // 80 characters. The description starts behind that comma, loses its leading blanks, and ends
    // at column 81 or after 56 characters. With a comma in column 80 only the T of column 81 is
    // left.
    const struct {
        const char* name;
        std::string first;
        std::string second; // as on disk; "": the listing ends after the first line
        // The specs code is cut from columns 78 and 79, and is X alone when column 79 is the
        // newline. Text from column 81 on counts for the sysop again, so Zed is found there before
        // Jane Doe.
        expected_fields want;
        std::string_view city_code = "NJNEW";
    } rows[] = {
        {"a single blank after a capital still ends the sysop scan",
         "(555) 234-5678   Example Board, Springfield IL Jane Doe" + std::string(22, ' ') + "HS\n",
         example_second,
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678", "HST 14.4",
          "Files and messages for the model railway hobby"}},
        {"end of the listing after the first line: specs and description come from it",
         example_first,
         "",
         {"NoPC 555-234-5678", "Example Board", "Jane Doe", "HS", "234-5678",
          "(555) 234-5678   Example Board",
          "Springfield IL  Jane Doe" + std::string(21, ' ') + "HS"},
         ""},
        {"CR LF on disk reaches the parser as one newline",
         "(555) 234-5678   Board, City  Jo Roe\r\n",
         "V32, Desc\r\n",
         {"TNMEM    234-5678", "Board", "Jo Roe", "", "234-5678", "V32", "Desc"},
         "TNMEM"},
        {"full reads of 99 characters on both lines, no comma: each field within its room",
         full_first,
         std::string(listing::layout::read_size, 'S') + "\n",
         {"DCWAS301-234-5678", std::string(33, 'W'), full_first.substr(6, 59), "WW", "234-5678",
          std::string(80, 'S'), ""},
         "DCWAS301-"},
        {"first line without a comma",
         "(555) 234-5678   Board Without Any Comma At All In It\n",
         plain_second,
         {"NJNEW    234-5678", "Board Without Any Comma At All In",
          "Board Without Any Comma At All In It", "", "234-5678", "V32", "Desc"}},
        {"comma in column 18",
         "(555) 234-5678   , Somewhere  Bob Smith\n",
         plain_second,
         {"NJNEW    234-5678", "", "Bob Smith", "", "234-5678", "V32", "Desc"}},
        {"comma left of column 18",
         "(555) 234-5678 , Board Text, City  Al Jones\n",
         plain_second,
         {"NJNEW    234-5678", "", "Al Jones", "", "234-5678", "V32", "Desc"}},
        {"all-capital name",
         "(555) 234-5678   Board, City  JANE DOE\n",
         plain_second,
         {"NJNEW    234-5678", "Board", "DOE", "", "234-5678", "V32", "Desc"}},
        {"middle initial",
         "(555) 234-5678   Board, City  Jane Q Doe\n",
         plain_second,
         {"NJNEW    234-5678", "Board", "Doe", "", "234-5678", "V32", "Desc"}},
        {"parenthesis in the text",
         "(555) 234-5678   Board, City (TX)Bob\n",
         plain_second,
         {"NJNEW    234-5678", "Board", "ob", "", "234-5678", "V32", "Desc"}},
        {"first line that is only the number",
         "(555) 234-5678\n",
         plain_second,
         {"NJNEW    234-5678", "", "234-5678", "", "234-5678", "V32", "Desc"}},
        {"column 79 is the newline",
         at({{1, "(555) 234-5678"}, {18, "Board, City  Sam Lee"}, {78, "X"}}) + "\n",
         plain_second,
         {"NJNEW    234-5678", "Board", "Sam Lee", "X", "234-5678", "V32", "Desc"}},
        {"text from column 81 joins the sysop scan",
         at({{1, "(555) 234-5678"}, {18, "Board, City  Jane Doe"}, {78, "HSx"}, {81, "  Zed"}}) +
             "\n",
         plain_second,
         {"NJNEW    234-5678", "Board", "Zed", "HS", "234-5678", "V32", "Desc"}},
        {"second line without a comma, longer than 80",
         example_first,
         std::string(45, 'a') + std::string(45, 'b') + "\n",
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678",
          std::string(45, 'a') + std::string(35, 'b'), ""}},
        {"second comma in column 82",
         example_first,
         std::string(81, 'x') + ",Tail\n",
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678", std::string(80, 'x'),
          ""}},
        {"second comma in column 80: only column 81 remains",
         example_first,
         std::string(79, 'x') + ",Tail\n",
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678", std::string(79, 'x'),
          "T"}},
        {"description ends at column 81",
         example_first,
         at({{1, "Specs,"}, {78, "Word"}, {82, "Gone"}}) + "\n",
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678", "Specs", "Word"}},
        {"description over 56 characters",
         example_first,
         "V32,   " + std::string(30, 'd') + std::string(30, 'e') + "   \n",
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678", "V32",
          std::string(30, 'd') + std::string(26, 'e')}},
        {"blank and control bytes around the description",
         example_first,
         // A vertical tab: the reader expands a tab before the parser sees it.
         "V32,\v  x y }\n",
         {"NJNEW    234-5678", "Example Board", "Jane Doe", "HS", "234-5678", "V32", "\v  x y"}},
    };
    // A line as the reader hands it out: CR LF as one newline, at most
    // read_size characters.
    const auto as_read = [](std::string text) {
        if (text.ends_with("\r\n"))
            text.replace(text.size() - 2, 2, "\n");
        // Cuts the newline off the row of read_size S characters, because that read is full before
        // the newline comes.
        return text.substr(0, listing::layout::read_size);
    };
    const std::string next = "(555) 342-0000   Next Board, Town  Ann Poe\n";
    // One record for all rows: every parse must rewrite every field.
    listing::entry_fields fields;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An entry behind each second line, which the walk must meet next.
        const bool ends = row.second.empty();
        listing_over listing(row.first + row.second + (ends ? "" : next));
        std::string_view line;
        parse(fields, row.city_code, line, listing);
        expect_fields(fields, row.want);
        // When the listing ends early, the first line is also the last one taken and serves as the
        // second: its comma in column 31 leaves 30 characters of specs.
        EXPECT_EQ(line, as_read(ends ? row.first : row.second));
        const bool more = listing.entries.next_entry();
        EXPECT_EQ(more, !ends);
        if (more && !ends) {
            EXPECT_EQ(listing.entries.line(), next);
        }
    }
}
