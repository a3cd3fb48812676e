// Board records as CSV and JSON Lines: columns, quoting, escaping, UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "listing/records.hpp"
#include "support.hpp"
#include "text/cp437.hpp"

namespace {

using listing::record_format;
using listing::record_writer;

// compose_to writes into a buffer the caller provides and returns how many bytes it used. The
// string therefore starts at most_bytes(), the writer's upper bound for one record, and is cut to
// the length used.
std::string compose(const record_writer& writer, const listing::board_facts& facts,
                    const listing::entry_fields& fields)
{
    std::string out(writer.most_bytes(), '\0');
    out.resize(writer.compose_to(out.data(), facts, fields));
    return out;
}

TEST(records, the_letters_choose_the_columns_once_each)
{
    // Five columns about the number always come first, and the letters add theirs in the order
    // given. Case does not matter and a repeated letter counts once: fn-*edd gives specs_code,
    // description and specs. The characters 0, n, -, * and x to z add no column.
    const struct {
        const char* order;
        const char* header;
    } rows[] = {
        {"abc", "city_code,dialling_prefix,area_code,exchange,number,phone_field,board_name,sysop"},
        {"0CbA",
         "city_code,dialling_prefix,area_code,exchange,number,sysop,board_name,phone_field"},
        {"fn-*edd",
         "city_code,dialling_prefix,area_code,exchange,number,specs_code,description,specs"},
        {"", "city_code,dialling_prefix,area_code,exchange,number"},
        {"xyzn", "city_code,dialling_prefix,area_code,exchange,number"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(record_writer(record_format::csv, r.order).header(),
                  std::string(r.header) + "\r\n")
            << r.order;
        // A JSON Lines file has no header, because each record names its own fields.
        EXPECT_EQ(record_writer(record_format::jsonl, r.order).header(), "");
    }
    // fields_shown() holds one flag for each chosen field, so the order and case of the letters
    // are lost in it.
    EXPECT_EQ(record_writer(record_format::csv, "aBf").fields_shown(),
              listing::wanted::phone_field | listing::wanted::board_name |
                  listing::wanted::specs_code);
}

TEST(records, fields_are_trimmed_quoted_escaped_and_made_utf8)
{
    // CSV quotes a field only for a comma, a quote, CR or LF, and doubles the quotes inside; a
    // bell or a tab goes through as it is. JSON always quotes and escapes quotes, backslashes and
    // control characters. In the last row \x82 becomes two UTF-8 bytes, the comma forces the CSV
    // quotes, and the one quote is doubled, so three quotes end the field.
    const struct {
        std::string board_name;
        std::string csv;  // the board_name column
        std::string json; // the board_name value
    } rows[] = {
        {"Plain Board   ", "Plain Board", "\"Plain Board\""},
        {"  ", "", "\"\""},
        {"Caf\x82 M\x94hre", "Caf\xc3\xa9 M\xc3\xb6hre", "\"Caf\xc3\xa9 M\xc3\xb6hre\""},
        {"\xe1\xb0\xdb", "\xc3\x9f\xe2\x96\x91\xe2\x96\x88",
         "\"\xc3\x9f\xe2\x96\x91\xe2\x96\x88\""},
        {"Say \"Hi\"", "\"Say \"\"Hi\"\"\"", "\"Say \\\"Hi\\\"\""},
        {"A, B", "\"A, B\"", "\"A, B\""},
        {"Back\\slash", "Back\\slash", "\"Back\\\\slash\""},
        {"Bell\x07\tTab", "Bell\x07\tTab", "\"Bell\\u0007\\tTab\""},
        {"Line\rEnd", "\"Line\rEnd\"", "\"Line\\rEnd\""},
        {"\x82,\"", "\"\xc3\xa9,\"\"\"", "\"\xc3\xa9,\\\"\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.board_name);
        listing::entry_fields fields;
        fields.board_name = r.board_name;
        // The writer works out the dialling prefix from the city code: ILCHI1708 without its first
        // five letters is 1708.
        const listing::board_facts facts{"ILCHI1708", "312", "200", "(312) 200-1234"};
        EXPECT_EQ(compose(record_writer(record_format::csv, "b"), facts, fields),
                  "ILCHI1708,1708,312,200,(312) 200-1234," + r.csv + "\r\n");
        EXPECT_EQ(compose(record_writer(record_format::jsonl, "b"), facts, fields),
                  "{\"city_code\":\"ILCHI1708\",\"dialling_prefix\":\"1708\",\"area_code\":\"312\","
                  "\"exchange\":\"200\",\"number\":\"(312) 200-1234\",\"board_name\":" +
                      r.json + "}\n");
    }
}

TEST(records, the_columns_of_a_number_that_needs_care_are_written_with_care_too)
{
    // The area code and the exchange as the pass hands them over: views
    // into the number, columns 2-4 and 7-9.
    const struct {
        std::string number;
        std::string csv;  // area code, exchange, number
        std::string json; // the same, as JSON values
    } rows[] = {
        {"(312) 200-1234", "312,200,(312) 200-1234",
         R"("area_code":"312","exchange":"200","number":"(312) 200-1234")"},
        {"(3,2) 2\"0-1234", R"("3,2","2""0","(3,2) 2""0-1234")",
         R"("area_code":"3,2","exchange":"2\"0","number":"(3,2) 2\"0-1234")"},
        {"(3\x82"
         "2) 200-1234",
         "3\xc3\xa9"
         "2,200,(3\xc3\xa9"
         "2) 200-1234",
         "\"area_code\":\"3\xc3\xa9"
         "2\",\"exchange\":\"200\",\"number\":\"(3\xc3\xa9"
         "2) 200-1234\""},
        {"(312)\t200\r1234", "312,200,\"(312)\t200\r1234\"",
         R"("area_code":"312","exchange":"200","number":"(312)\t200\r1234")"},
        {"(312) 2\n", "312,\"2\n\",\"(312) 2\n\"",
         R"("area_code":"312","exchange":"2\n","number":"(312) 2\n")"},
        {"(31", "31,,(31", R"("area_code":"31","exchange":"","number":"(31")"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        const std::string_view number = r.number;
        // substr stops at the end of the text but throws when its start lies beyond it, hence the
        // check before the exchange is taken. "(31" gives the area code 31 and no exchange, and
        // the eight characters of "(312) 2\n" give the two-character exchange 2 and line feed.
        const listing::board_facts facts{"DCWAS301-", number.substr(1, 3),
                                         number.size() > 6 ? number.substr(6, 3) : "", number};
        // With no letters only the five fixed columns remain. The prefix is everything behind the
        // fifth letter of the code, here 301 with its hyphen.
        EXPECT_EQ(compose(record_writer(record_format::csv, ""), facts, {}),
                  "DCWAS301-,301-," + r.csv + "\r\n");
        EXPECT_EQ(compose(record_writer(record_format::jsonl, ""), facts, {}),
                  R"({"city_code":"DCWAS301-","dialling_prefix":"301-",)" + r.json + "}\n");
    }
}

TEST(records, an_unreached_board_has_no_city_and_full_fields_fit)
{
    listing::entry_fields fields;
    fields.phone_field = "NoPC 615-679-3067";
    // Every field at its fullest (a field keeps its room), of the byte that
    // grows most: within the bound, which the sanitizer build checks.
    const std::string widest(listing::entry_fields::specs_room, '\x01');
    fields.board_name = widest;
    fields.sysop = widest;
    fields.specs = widest;
    fields.description = widest;
    fields.specs_code = widest;
    // An empty city code must give an empty prefix, although it has no fifth letter to start
    // behind.
    const listing::board_facts facts{"", "615", "679", "(615) 679-3067"};
    const record_writer json(record_format::jsonl, "abcdef");
    const std::string record = compose(json, facts, fields);
    EXPECT_TRUE(record.starts_with("{\"city_code\":\"\",\"dialling_prefix\":\"\",\"area_code\":"
                                   "\"615\",\"exchange\":\"679\",\"number\":\"(615) 679-3067\","
                                   "\"phone_field\":\"NoPC 615-679-3067\",\"board_name\":\""))
        << record;
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // The quotes on both sides of the run make the count exact: the name was cut at its room,
    // neither earlier nor later.
    EXPECT_NE(record.find("\"board_name\":\"" +
                          repeated("\\u0001", listing::entry_fields::board_name_room) + "\","),
              std::string::npos);
    EXPECT_LE(record.size(), json.most_bytes());

    const record_writer csv(record_format::csv, "abcdef");
    // CSV has no six-byte escapes, so a character that takes three bytes in UTF-8 is used here
    // instead. The commas on both sides show that the name was neither cut short nor quoted.
    fields.board_name = std::string(listing::entry_fields::board_name_room, '\xdb');
    const std::string row = compose(csv, facts, fields);
    EXPECT_NE(row.find(",NoPC 615-679-3067," +
                       repeated("\xe2\x96\x88", listing::entry_fields::board_name_room) + ","),
              std::string::npos);
}

TEST(records, any_bytes_are_written_as_a_plain_rule_would)
{
    // The rules one byte at a time, against the writer's word-at-a-time
    // shortcut, on texts of every length around the word size.
    const std::string alphabet = "aZ ~,\"\\\r\n\t\x01\x1f\x7f\x80\xe1\xff";
    const auto utf8 = [](std::string_view text) {
        std::string out;
        for (const char c : text)
            text::append_utf8(out, text::cp437_char(static_cast<unsigned char>(c)));
        return out;
    };
    // Quoting is decided on the UTF-8 text. This cannot mistake part of a character for a
    // delimiter, because the bytes of a multi-byte character are all 80 or above.
    const auto csv = [&](std::string_view text) {
        const std::string u = utf8(text);
        if (u.find_first_of(",\"\r\n") == std::string::npos)
            return u;
        std::string out = "\"";
        for (const char c : u)
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    const auto json = [&](std::string_view text) {
        std::string out = "\"";
        for (const char c : utf8(text)) {
            // A plain char may be signed, and the bytes of é would then be negative, pass the test
            // for less than 0x20 and be escaped. The unsigned copy prevents that.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\')
                out += std::string("\\") + c;
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (byte < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", byte);
                out += code;
            } else
                out += c;
        }
        return out + "\"";
    };
    // The fixed seed makes each run try the same 20000 names, so a failure can be repeated. The
    // arithmetic is unsigned and wraps around without harm.
    std::uint32_t seed = 99;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const record_writer as_csv(record_format::csv, "b");
    const record_writer as_json(record_format::jsonl, "b");
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 33. About a third of the characters come from the alphabet and the
        // others are x, so names have plain stretches as well as bytes that need care.
        std::string name(next() % 34, 'a');
        for (char& c : name)
            c = next() % 3 == 0 ? alphabet[next() % alphabet.size()] : 'x';
        listing::entry_fields fields;
        fields.board_name = name;
        // The expected text starts from what the field kept, not from the name, because a field
        // may cut a text that is longer than its room.
        const std::string_view kept = fields.board_name.view();
        const std::size_t first = kept.find_first_not_of(' ');
        // Only blanks are trimmed, at both ends. A name of nothing but blanks has no first
        // character to start from, and substr would throw on npos, so it is handled apart.
        const std::string trimmed =
            first == std::string_view::npos
                ? std::string()
                : std::string(kept.substr(first, kept.find_last_not_of(' ') - first + 1));
        const listing::board_facts facts{"", "615", "679", "(615) 679-3067"};
        ASSERT_EQ(compose(as_csv, facts, fields),
                  ",,615,679,(615) 679-3067," + csv(trimmed) + "\r\n")
            << name;
        ASSERT_EQ(compose(as_json, facts, fields),
                  "{\"city_code\":\"\",\"dialling_prefix\":\"\",\"area_code\":\"615\","
                  "\"exchange\":\"679\",\"number\":\"(615) 679-3067\",\"board_name\":" +
                      json(trimmed) + "}\n")
            << name;
    }
}

TEST(records, the_plain_check_twins_agree_on_the_fuzz_corpus)
{
    // The checks and the copies, on every slice of up to 40 bytes of every
    // corpus listing, and on made-up texts of every length up to 40 with a
    // byte that needs care at each place, or none.
    constexpr std::size_t longest = 40;
    std::vector<std::string> texts;
    for (const char* folder : {"listing", "adial"})
        for (const auto& file : std::filesystem::directory_iterator(
                 std::filesystem::path(MORVEX_SOURCE_DIR) / "fuzz" / "corpus" / folder))
            texts.push_back(test_support::slurp(file.path()));
    std::vector<std::string> made;
    for (std::size_t size = 0; size <= longest; ++size) {
        made.emplace_back(size, 'x');
        // 7F is among the odd bytes although both formats take it as plain, so a check that is too
        // strict shows up too. For each size there is one text of x alone and 11 for each
        // position, which makes 41 + 11 * 820 = 9061 texts in all.
        for (const char odd : std::string_view(",\"\\\r\n\t\x01\x1f\x7f\x80\xff", 11))
            for (std::size_t at = 0; at < size; ++at) {
                std::string text(size, 'x');
                text[at] = odd;
                made.push_back(text);
            }
    }
    // With an empty corpus the loop over its slices would run no checks and still pass.
    ASSERT_GE(texts.size(), 10u) << "the fuzz corpus";
    using listing::detail::plain_by_bytes;
    using listing::detail::plain_by_words;
    // Each slice ends where its buffer does, so that the sanitizer build
    // sees a read past it; the copies go between guard bytes.
    std::vector<char> source(longest);
    constexpr char guard = '\x5a';
    // Each target has 16 guard bytes, room for the longest slice and 16 more guard bytes, 72 in
    // all.
    constexpr std::size_t before = 16;
    std::string by_bytes(before + longest + 16, guard);
    std::string by_blocks = by_bytes;
    // The format is a template argument of the copies, so it comes in as the type of an
    // integral_constant and is read back at compile time. An ASSERT that fails in here leaves only
    // the lambda, and the loops go on with the next slice.
    const auto copies_agree = [&](std::string_view slice, auto format) {
        constexpr record_format f = decltype(format)::value;
        // Only the target of the block copy is filled afresh, because only its bytes are
        // inspected. From the copy by bytes the test uses just the returned pointer.
        std::fill(by_blocks.begin(), by_blocks.end(), guard);
        char* const a = listing::detail::copy_plain_by_bytes<f>(by_bytes.data() + before, slice);
        char* const b = listing::detail::copy_plain_by_blocks<f>(by_blocks.data() + before, slice);
        // A null pointer means that some byte needs care. The copy has to give the same answer as
        // the check by bytes, and the block copy the same as the copy by bytes.
        ASSERT_EQ(a != nullptr, plain_by_bytes<f>(slice)) << slice;
        ASSERT_EQ(b != nullptr, a != nullptr) << slice;
        const std::string_view copied(by_blocks);
        if (a != nullptr) {
            ASSERT_EQ(a - by_bytes.data(), b - by_blocks.data()) << slice;
            ASSERT_EQ(copied.substr(before, slice.size()), slice);
        }
        // Nothing written outside the copy's place, whatever the answer.
        ASSERT_EQ(copied.substr(0, before).find_first_not_of(guard), std::string_view::npos)
            << slice;
        // A block copy must not round up to whole blocks. For a slice of 13 bytes only positions
        // 16 to 28 may change, and 29 to 71 must still be guard bytes, even when the copy gives up
        // halfway.
        ASSERT_EQ(copied.substr(before + slice.size()).find_first_not_of(guard),
                  std::string_view::npos)
            << slice;
    };
    std::size_t plain = 0;
    std::size_t cared = 0;
    const auto twins_agree = [&](std::string_view text) {
        std::copy(text.begin(), text.end(),
                  source.end() - static_cast<std::ptrdiff_t>(text.size()));
        // The text sits at the right end of the 40-byte buffer: three bytes take positions 37 to
        // 39. Its start therefore moves with its length, which also varies the alignment the
        // word-wise check meets.
        const std::string_view slice(source.data() + longest - text.size(), text.size());
        // The answers by bytes are the reference for the faster twins; the table in the next test
        // ties them to the rules themselves.
        const bool csv = plain_by_bytes<record_format::csv>(slice);
        const bool json = plain_by_bytes<record_format::jsonl>(slice);
        ASSERT_EQ(plain_by_words<record_format::csv>(slice), csv) << slice;
        ASSERT_EQ(plain_by_words<record_format::jsonl>(slice), json) << slice;
        copies_agree(slice, std::integral_constant<record_format, record_format::csv>{});
        copies_agree(slice, std::integral_constant<record_format, record_format::jsonl>{});
        (csv ? plain : cared) += 1;
    };
    for (const std::string& text : texts)
        for (std::size_t at = 0; at < text.size(); ++at)
            for (std::size_t size = 0; size <= longest && at + size <= text.size(); ++size)
                twins_agree(std::string_view(text).substr(at, size));
    for (const std::string& text : made)
        twins_agree(text);
    // Both answers were met, often.
    EXPECT_GT(plain, 1000u);
    // Slices are counted by their CSV answer alone. Both counts must be high, or the twins would
    // have agreed on one kind of text only.
    EXPECT_GT(cared, 1000u);
}

TEST(records, the_plain_check_by_bytes_is_the_rule_of_each_format)
{
    // A comma matters only to CSV, while a backslash and a tab matter only to JSON. A byte from 80
    // up is plain in neither, because it has to be converted to UTF-8 and cannot be copied as it
    // is. The empty text is plain in both.
    const struct {
        std::string text;
        bool csv;
        bool json;
    } rows[] = {
        {"", true, true},
        {"Plain Board 1200/2400", true, true},
        {"a,b", false, true},
        {"say \"hi\"", false, false},
        {"back\\slash", true, false},
        {"tab\there", true, false},
        {"line\r\n", false, false},
        {"\x7f", true, true},
        {"Caf\x82", false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(listing::detail::plain_by_bytes<record_format::csv>(r.text), r.csv) << r.text;
        EXPECT_EQ(listing::detail::plain_by_bytes<record_format::jsonl>(r.text), r.json) << r.text;
    }
}

} // namespace
