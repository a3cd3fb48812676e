/*
 * Checks the built-in table and the ways of asking it for a city. The table's shape, lists and
 * overlaps are first pinned against figures written out here; lookups are then compared with known
 * answers, with a plain search in table order, and with the column rule for listing lines. The
 * last test sets the indexed lookup against the searching one, on the built-in table, the dated
 * files and a made-up table at the limits. Replacing the global operator new lets one sweep show
 * that lookups do not allocate, so the counter and these operators serve the whole test program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "listing/entries.hpp"
#include "outdial/outdial.hpp"
#include "text/columns.hpp"

// Counts every plain allocation of the program, so that the sweep below can
// show that a lookup makes none.
namespace {
// Other code in the program adds to this count too, so a test takes its value before and after and
// compares the two. It is a plain integer, so the count holds only while one thread allocates.
std::size_t allocation_count = 0;
}

// Replaces the global operator for the whole program. The library's default array form calls this
// one, so arrays are counted as well; over-aligned types go through another overload and are not.
void* operator new(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure here, so a request for no bytes
    // asks for one.
    ++allocation_count;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    // This form of operator new may not return null: a new expression would go on to construct at
    // that address.
    throw std::bad_alloc();
}
// Kept out of line: GCC 12 otherwise pairs the inlined free() with the
// operator new above and warns of a mismatch (-Wmismatched-new-delete).
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
// The sized form has to be replaced with the plain one, since the compiler may call either; free
// needs no size. Both must match the malloc above.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using outdial::outdial_entry;
using outdial::outdial_key;

// Points into the built-in table, or is null when the area code has no key. The walk goes through
// the keys and not through the lookup under test, so the checks stay independent of it.
const outdial_key* find_key(std::int16_t area_code)
{
    for (const outdial_key& key : outdial::built_in_table().keys())
        if (key.area_code == area_code)
            return &key;
    return nullptr;
}

// Matches the whole city code with its dialling prefix: under 602, AZPHO and AZPHO1602 are two
// entries. Null means that the area code or the city under it is missing.
const outdial_entry* find_entry(std::int16_t area_code, std::string_view city_code)
{
    if (const outdial_key* key = find_key(area_code))
        for (const outdial_entry& entry : key->entries)
            if (entry.city_code == city_code)
                return &entry;
    return nullptr;
}

// A copy of the list in stored order, repeats included. A missing entry gives an empty list, so a
// comparison fails with a message instead of following a null pointer.
std::vector<std::int16_t> list_of(std::int16_t area_code, std::string_view city_code)
{
    const outdial_entry* entry = find_entry(area_code, city_code);
    if (entry == nullptr)
        return {};
    return {entry->exchanges.begin(), entry->exchanges.end()};
}

// A linear search, because not every list is sorted: the one of AZPHO1602 is not, and a binary
// search could miss exchanges in it.
bool holds(const outdial_entry& entry, std::int16_t exchange)
{
    return std::find(entry.exchanges.begin(), entry.exchanges.end(), exchange) !=
           entry.exchanges.end();
}

// Gathered in a set, so an exchange that one list repeats counts once.
std::set<std::int16_t> shared(const outdial_entry& a, const outdial_entry& b)
{
    std::set<std::int16_t> out;
    for (std::int16_t exchange : a.exchanges)
        if (holds(b, exchange))
            out.insert(exchange);
    return out;
}

// The lookup as the table reads: the first entry of the key, in order, whose
// list holds the exchange.
std::string_view linear_first_match(int area_code, int exchange)
{
    // The numbers stay int here, so a value out of range is compared as it is and matches nothing.
    for (const outdial_key& key : outdial::built_in_table().keys()) {
        if (key.area_code != area_code)
            continue;
        for (const outdial_entry& entry : key.entries)
            for (std::int16_t held : entry.exchanges)
                if (held == exchange)
                    return entry.city_code;
        // An area code has one key, so once its lists are searched without a hit there is nowhere
        // else to look. The empty view stands for no board, as it does in city().
        return {};
    }
    return {};
}

// Serves for the expected rows and for those read from the table, so the two sides are compared
// field by field. The exchanges field is the length of the list, with repeats counted.
struct list_row {
    std::int16_t area_code;
    std::string_view city_code;
    std::size_t exchanges;
};

// Every key with its entries in the order they are tried.
constexpr list_row list_rows[] = {
    {201, "NJNEW", 338},     {202, "DCWAS", 643},     {203, "CTHAR", 111},
    {206, "WASEA", 234},     {212, "NYNYO", 611},     {213, "CALAN", 566},
    {213, "CAGLE", 250},     {213, "CASAN", 18},      {214, "TXDAL", 392},
    {215, "PAPHI", 341},     {216, "OHCLE", 195},     {301, "DCWAS301-", 207},
    {303, "CODEN", 275},     {305, "FLMIA", 251},     {312, "ILCHI1708", 742},
    {313, "MIAAR", 42},      {313, "MIDET", 189},     {314, "MOSLO", 190},
    {317, "ININD", 187},     {404, "GAATL", 384},     {407, "FLORL", 126},
    {408, "CASJO", 179},     {412, "PAPIT", 182},     {414, "WIMIL", 176},
    {415, "CAPAL", 131},     {415, "CAOAK", 299},     {415, "CASJO1415", 28},
    {415, "CASFA", 308},     {503, "ORPOR", 141},     {512, "TXAUS", 106},
    {516, "NYHEM", 199},     {516, "NYNYO1516", 187}, {601, "TNMEM", 5},
    {602, "AZPHO", 272},     {602, "AZPHO1602", 23},  {612, "MNMIN", 287},
    {614, "OHCOL", 146},     {617, "MABOS", 321},     {618, "MOSLO1618", 8},
    {619, "CASDI", 222},     {703, "DCWAS703-", 195}, {708, "ILCHI1708", 406},
    {713, "TXHOU", 472},     {714, "CASAN", 289},     {714, "CACOL", 76},
    {718, "NYNYO", 357},     {801, "UTSLC", 109},     {813, "FLTAM", 114},
    {815, "ILCHI", 24},      {816, "MOKCI", 116},     {817, "TXDAL817-", 52},
    {818, "CAGLE", 183},     {818, "CALAN", 63},      {901, "TNMEM", 124},
    {908, "NJNBR1908", 104}, {908, "NJNEW", 60},      {913, "MOKCI", 58},
    {914, "NYNYO1914", 99},  {916, "CASAC", 170},     {919, "NCRTP", 96},
};

// An exchange in both lists is answered by the earlier one. Under 213 CALAN shares 250 exchanges
// with CAGLE, which is the whole of CAGLE's list, so CAGLE never answers there; the same goes for
// CASJO1415 (28 of 28) and NYNYO1516 (187 of 187).
struct overlap_row {
    std::int16_t area_code;
    std::string_view earlier;
    std::string_view later;
    std::size_t exchanges;
};

// Exchanges held by two lists of one key; every other pair of lists of a key
// (the entries of 313 and 714, and CASAN under 213, among them) shares none.
constexpr overlap_row overlap_rows[] = {
    {213, "CALAN", "CAGLE", 250},   {415, "CAPAL", "CAOAK", 22},  {415, "CAPAL", "CASJO1415", 28},
    {415, "CAPAL", "CASFA", 23},    {415, "CAOAK", "CASFA", 197}, {516, "NYHEM", "NYNYO1516", 187},
    {602, "AZPHO", "AZPHO1602", 1}, {818, "CAGLE", "CALAN", 39},  {908, "NJNBR1908", "NJNEW", 5},
};

// The cities of the progress screen's tally, in its order.
constexpr std::string_view screen_cities[] = {
    "AZPHO", "CACOL", "CAGLE", "CALAN", "CAOAK", "CAPAL", "CASAC", "CASAN", "CASDI",
    "CASFA", "CASJO", "CODEN", "CTHAR", "DCWAS", "FLMIA", "FLORL", "FLTAM", "GAATL",
    "ILCHI", "ININD", "MABOS", "MIAAR", "MIDET", "MNMIN", "MOKCI", "MOSLO", "NCRTP",
    "NJNBR", "NJNEW", "NYHEM", "NYNYO", "OHCLE", "OHCOL", "ORPOR", "PAPHI", "PAPIT",
    "TNMEM", "TXAUS", "TXDAL", "TXHOU", "UTSLC", "WASEA", "WIMIL",
};

TEST(outdial, table_has_the_known_shape_and_rows)
{
    const auto table = outdial::built_in_table().keys();

    // Keys, entries and list lengths, row by row.
    std::vector<list_row> stored;
    // Flattens keys and entries into one list in the order they are tried, so a swapped pair of
    // entries shows up as well as a wrong length.
    for (const outdial_key& key : table)
        for (const outdial_entry& entry : key.entries)
            stored.push_back({key.area_code, entry.city_code, entry.exchanges.size()});
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(stored.size(), std::size(list_rows));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "entry " << i << ": stored " << stored[i].area_code << ' '
                     << stored[i].city_code << ' ' << stored[i].exchanges);
        EXPECT_EQ(stored[i].area_code, list_rows[i].area_code);
        EXPECT_EQ(stored[i].city_code, list_rows[i].city_code);
        EXPECT_EQ(stored[i].exchanges, list_rows[i].exchanges);
    }

    ASSERT_EQ(table.size(), 49u);
    std::vector<std::size_t> entries_per_key;
    std::vector<std::int16_t> two_entry_keys;
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (k > 0) {
            // Strictly less, so that an area code appearing twice fails as well as one out of
            // order.
            EXPECT_LT(table[k - 1].area_code, table[k].area_code) << "keys ascending, once each";
        }
        entries_per_key.push_back(table[k].entries.size());
        if (table[k].entries.size() == 2)
            two_entry_keys.push_back(table[k].area_code);
    }
    // The shape adds up: 41 keys with one entry, six with two, one with three and one with four
    // make 49 keys and 41 + 12 + 3 + 4 = 60 entries.
    EXPECT_EQ(std::count(entries_per_key.begin(), entries_per_key.end(), 1u), 41);
    EXPECT_EQ(two_entry_keys, (std::vector<std::int16_t>{313, 516, 602, 714, 818, 908}));
    EXPECT_EQ(find_key(213)->entries.size(), 3u);
    EXPECT_EQ(find_key(415)->entries.size(), 4u);

    // Totals, distinct codes and pairs, and the lists as stored: back to
    // back, in key order.
    std::size_t entry_total = 0;
    std::size_t exchange_total = 0;
    std::size_t distinct_pairs = 0;
    std::set<std::string_view> city_codes;
    // Where the next list has to begin: one past the end of the list before it, also across keys.
    // It is null until the first list has been seen, which has nothing before it to be compared
    // with.
    const std::int16_t* next_list = nullptr;
    for (const outdial_key& key : table) {
        std::set<std::int16_t> of_key;
        for (const outdial_entry& entry : key.entries) {
            SCOPED_TRACE(testing::Message() << key.area_code << ' ' << entry.city_code);
            ++entry_total;
            exchange_total += entry.exchanges.size();
            city_codes.insert(entry.city_code);
            of_key.insert(entry.exchanges.begin(), entry.exchanges.end());
            // Reads the byte just past the view: each city code is followed by a NUL, so its data
            // can also be used as a C string.
            EXPECT_EQ(entry.city_code.data()[entry.city_code.size()], '\0');

            if (next_list != nullptr) {
                EXPECT_EQ(entry.exchanges.data(), next_list);
            }
            next_list = entry.exchanges.data() + entry.exchanges.size();

            EXPECT_TRUE(std::all_of(entry.exchanges.begin(), entry.exchanges.end(),
                                    [](std::int16_t x) { return x >= 200 && x <= 999; }));
            // adjacent_find with greater_equal looks for a neighbour that does not rise, so a
            // repeated exchange breaks the order too. Only the list of AZPHO1602 may fail this: it
            // begins 566, 583, 584, 546 and holds 983 twice.
            const bool ascending =
                std::adjacent_find(entry.exchanges.begin(), entry.exchanges.end(),
                                   std::greater_equal<>()) == entry.exchanges.end();
            EXPECT_EQ(ascending, !(key.area_code == 602 && entry.city_code == "AZPHO1602"));
        }
        // Counted per key, because the same exchange under two area codes makes two pairs.
        distinct_pairs += of_key.size();
    }
    EXPECT_EQ(entry_total, 60u);
    EXPECT_EQ(city_codes.size(), 52u);
    // The two totals differ by 753: the overlap rows add up to 752 exchanges held by two lists,
    // and the 983 repeated within AZPHO1602 is the last one.
    EXPECT_EQ(exchange_total, 12'679u);
    EXPECT_EQ(distinct_pairs, 11'926u);

    // Overlaps between the lists of one key, and none in three lists.
    for (const outdial_key& key : table) {
        for (std::size_t a = 0; a < key.entries.size(); ++a) {
            for (std::size_t b = a + 1; b < key.entries.size(); ++b) {
                const outdial_entry& earlier = key.entries[a];
                const outdial_entry& later = key.entries[b];
                // A pair without an overlap row must share nothing, so an overlap that is new to
                // the table fails here as well as one whose size changed.
                std::size_t expected = 0;
                for (const overlap_row& row : overlap_rows)
                    if (row.area_code == key.area_code && row.earlier == earlier.city_code &&
                        row.later == later.city_code)
                        expected = row.exchanges;
                const std::set<std::int16_t> both = shared(earlier, later);
                EXPECT_EQ(both.size(), expected)
                    << key.area_code << ' ' << earlier.city_code << " and " << later.city_code;
                // With no exchange in three lists of a key, the overlaps of the pairs can simply
                // be added up to explain the duplicates.
                for (std::size_t c = b + 1; c < key.entries.size(); ++c)
                    for (std::int16_t exchange : both)
                        EXPECT_FALSE(holds(key.entries[c], exchange))
                            << key.area_code << ": " << exchange << " in three lists";
            }
        }
    }
    EXPECT_EQ(shared(*find_entry(602, "AZPHO"), *find_entry(602, "AZPHO1602")),
              (std::set<std::int16_t>{986}));
    EXPECT_EQ(shared(*find_entry(908, "NJNBR1908"), *find_entry(908, "NJNEW")),
              (std::set<std::int16_t>{602, 634, 636, 750, 855}));

    // The rows known exchange by exchange.
    EXPECT_EQ(list_of(601, "TNMEM"), (std::vector<std::int16_t>{342, 349, 393, 781, 851}));
    EXPECT_EQ(list_of(618, "MOSLO1618"),
              (std::vector<std::int16_t>{271, 274, 337, 451, 452, 482, 583, 797}));
    // Compared in stored order, unsorted and with 983 in it twice; sorting this list or dropping
    // the repeat would change its 23 numbers and the totals above.
    EXPECT_EQ(list_of(602, "AZPHO1602"),
              (std::vector<std::int16_t>{566, 583, 584, 546, 492, 561, 581, 582, 780, 569, 586, 471,
                                         837, 373, 380, 983, 982, 984, 986, 983, 671, 987, 988}));
    EXPECT_EQ(list_of(213, "CASAN"),
              (std::vector<std::int16_t>{430, 431, 433, 434, 438, 439, 493, 494, 498, 592, 594, 596,
                                         597, 598, 797, 799, 985, 987}));
    const std::vector<std::int16_t> njnew = list_of(201, "NJNEW");
    // The length is settled first, since the first and last four are taken by iterator arithmetic,
    // which needs that many elements.
    ASSERT_EQ(njnew.size(), 338u);
    EXPECT_EQ(std::vector<std::int16_t>(njnew.begin(), njnew.begin() + 4),
              (std::vector<std::int16_t>{200, 207, 216, 217}));
    EXPECT_EQ(std::vector<std::int16_t>(njnew.end() - 4, njnew.end()),
              (std::vector<std::int16_t>{992, 994, 997, 998}));
    const std::vector<std::int16_t> ilchi = list_of(312, "ILCHI1708");
    ASSERT_EQ(ilchi.size(), 742u);
    EXPECT_EQ(ilchi.front(), 200);
    EXPECT_EQ(ilchi.back(), 998);

    // Starts above the longest list, 742, so the first list replaces it. The shortest turns out to
    // be TNMEM under 601, the longest ILCHI1708 under 312.
    std::size_t shortest = 1000;
    std::size_t longest = 0;
    for (const outdial_key& key : table)
        for (const outdial_entry& entry : key.entries) {
            shortest = std::min(shortest, entry.exchanges.size());
            longest = std::max(longest, entry.exchanges.size());
        }
    EXPECT_EQ(shortest, 5u);
    EXPECT_EQ(longest, 742u);

    // The cities are the screen's, each used; the longer codes end in a
    // dialling prefix "1" and an area code, or an area code and "-".
    std::set<std::string_view> cities;
    std::set<std::string_view> prefixed;
    for (std::string_view code : city_codes) {
        // Nine or five characters and nothing else: the prefix below is then exactly four long,
        // and prefix[3] is within it.
        ASSERT_TRUE(code.size() == 5 || code.size() == 9) << code;
        cities.insert(code.substr(0, 5));
        if (code.size() == 9) {
            prefixed.insert(code);
            const std::string_view prefix = code.substr(5);
            const auto digits = [](std::string_view s) {
                return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            // The two forms, by example: CASJO1415 ends in 1 and the area code 415, DCWAS301- in
            // the area code 301 and a hyphen.
            EXPECT_TRUE((prefix[0] == '1' && digits(prefix.substr(1))) ||
                        (digits(prefix.substr(0, 3)) && prefix[3] == '-'))
                << code;
        }
    }
    // The set is sorted, so this also requires the screen's list to be in alphabetical order. Of
    // the 52 codes ten carry a prefix; the 42 plain ones give 42 cities, and NJNBR, found only
    // with a prefix, is the 43rd.
    EXPECT_EQ(std::vector<std::string_view>(cities.begin(), cities.end()),
              std::vector<std::string_view>(std::begin(screen_cities), std::end(screen_cities)));
    EXPECT_EQ(prefixed, (std::set<std::string_view>{
                            "CASJO1415", "NYNYO1516", "AZPHO1602", "MOSLO1618", "ILCHI1708",
                            "NJNBR1908", "NYNYO1914", "DCWAS301-", "DCWAS703-", "TXDAL817-"}));
}

TEST(outdial, lookup_answers_the_known_cases)
{
    constexpr std::int16_t lowest = std::numeric_limits<std::int16_t>::min();
    constexpr std::int16_t highest = std::numeric_limits<std::int16_t>::max();
    struct row {
        std::int16_t area_code;
        std::int16_t exchange;
        std::string_view city_code; // empty: unreachable
    };
    // Beside plain hits, the rows take both ends of a list, numbers one step outside it, exchanges
    // held by two lists, and values an index must not wrap round or cut short: 1212 is 212 with a
    // thousand added, -212 is its negative, and the limits of the 16-bit type are there as well.
    constexpr row rows[] = {
        {212, 200, "NYNYO"},
        {919, 248, "NCRTP"},
        {312, 200, "ILCHI1708"},
        {312, 998, "ILCHI1708"},
        {312, 999, ""},
        {815, 254, "ILCHI"},
        {601, 851, "TNMEM"},
        {601, 342, "TNMEM"},
        {601, 343, ""},
        {618, 797, "MOSLO1618"},
        {201, 200, "NJNEW"},
        {201, 201, ""},
        {201, 998, "NJNEW"},
        {201, 999, ""},
        {213, 201, "CALAN"}, // CAGLE holds it too, but is tried later
        {213, 430, "CASAN"},
        {213, 987, "CASAN"},
        {818, 200, "CAGLE"},
        {818, 805, "CALAN"},
        {908, 602, "NJNBR1908"},
        {908, 855, "NJNBR1908"},
        {908, 200, "NJNEW"},
        {415, 276, "CAPAL"},
        {415, 200, "CAOAK"},
        {415, 221, "CASFA"},
        {602, 986, "AZPHO"}, // AZPHO1602 holds it too
        {602, 983, "AZPHO1602"},
        {602, 373, "AZPHO1602"},
        {602, 566, "AZPHO1602"},
        {602, 988, "AZPHO1602"},
        {800, 200, ""},
        {800, 555, ""},
        {0, 200, ""},
        {0, 0, ""},
        {-1, 200, ""},
        {-212, 200, ""},
        {lowest, 200, ""},
        {1000, 200, ""},
        {1212, 200, ""},
        {highest, 200, ""},
        {212, 0, ""},
        {212, 199, ""},
        {212, -1, ""},
        {212, -200, ""},
        {212, lowest, ""},
        {212, 1000, ""},
        {212, 1200, ""},
        {212, highest, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.area_code << '/' << r.exchange);
        EXPECT_EQ(outdial::built_in_table().city(r.area_code, r.exchange), r.city_code);
    }
    // Proves that the rows for 213-201 and 602-986 test the order of trying: the later entry does
    // hold the exchange, and still the earlier one answers.
    ASSERT_NE(find_entry(213, "CAGLE"), nullptr);
    EXPECT_TRUE(holds(*find_entry(213, "CAGLE"), 201));
    EXPECT_TRUE(holds(*find_entry(602, "AZPHO1602"), 986));

    // Exchanges below 200 reach no board under any area code; nor does a
    // key's list that stands wholly in an earlier one ever answer.
    for (int area_code = -1; area_code <= 1000; ++area_code) {
        for (int exchange : {-1, 0, 1, 100, 199})
            EXPECT_EQ(outdial::built_in_table().city(static_cast<std::int16_t>(area_code),
                                                     static_cast<std::int16_t>(exchange)),
                      "")
                << area_code << '/' << exchange;
    }
    // NYHEM has 199 exchanges under 516 and takes in the whole list of NYNYO1516, so exactly 199
    // numbers answer, with NYHEM for each of them.
    std::size_t reachable_516 = 0;
    for (std::int16_t exchange = 200; exchange <= 999; ++exchange) {
        const std::string_view in_516 = outdial::built_in_table().city(516, exchange);
        EXPECT_TRUE(in_516.empty() || in_516 == "NYHEM") << "516/" << exchange << ' ' << in_516;
        reachable_516 += !in_516.empty();
        EXPECT_NE(outdial::built_in_table().city(213, exchange), "CAGLE") << "213/" << exchange;
        EXPECT_NE(outdial::built_in_table().city(415, exchange), "CASJO1415") << "415/" << exchange;
    }
    EXPECT_EQ(reachable_516, 199u);
}

TEST(outdial, lookup_matches_a_linear_search_everywhere)
{
    std::vector<int> exchanges;
    // From one below the valid numbers to one above, with the two limits of the 16-bit type added:
    // 1004 values. They serve for area codes as well, which makes 1,008,016 pairs.
    for (int exchange = -1; exchange <= 1000; ++exchange)
        exchanges.push_back(exchange);
    exchanges.push_back(std::numeric_limits<std::int16_t>::min());
    exchanges.push_back(std::numeric_limits<std::int16_t>::max());
    const std::vector<int> area_codes = exchanges;

    std::size_t reachable = 0;
    std::size_t mismatches = 0;
    outdial::built_in_table(); // made once, on first use; the lookups after allocate nothing
    // From here to the comparison after the loops nothing else may allocate. The search and the
    // lookup give back views; a reported failure does allocate, so a mismatch can make the
    // allocation check fail too.
    const std::size_t allocations_before = allocation_count;
    for (int area_code : area_codes) {
        for (int exchange : exchanges) {
            const std::string_view expected = linear_first_match(area_code, exchange);
            const auto a = static_cast<std::int16_t>(area_code);
            const auto e = static_cast<std::int16_t>(exchange);
            const std::string_view fast = outdial::built_in_table().city(a, e);
            // Counts every mismatch but describes only the first twenty, so a broken lookup does
            // not flood the output.
            if (fast != expected && ++mismatches <= 20)
                ADD_FAILURE() << area_code << '/' << exchange << ": linear \"" << expected
                              << "\", fast \"" << fast << '"';
            // Counts the answers of the plain search, so the total checks the sweep itself even
            // where the fast lookup differs.
            reachable += !expected.empty();
        }
    }
    EXPECT_EQ(allocation_count, allocations_before) << "a lookup allocated";
    EXPECT_EQ(mismatches, 0u);
    // Every distinct (area code, exchange) pair of the table, once.
    EXPECT_EQ(reachable, 11'926u);
}

TEST(outdial, first_line_columns_give_the_numbers)
{
    // The area code is read from columns 2 to 4 and the exchange from 7 to 9, whatever stands
    // between. Without the blank, "(601)342-1234" has "42-" in the second window, so the exchange
    // is 42; with a blank too many, "( 601) 342" has " 60" in the first, so the area code is 60.
    // Neither reaches a board.
    const std::pair<const char*, std::string_view> cases[] = {
        {"(601) 342-1234   Board, x", "TNMEM"},
        {"(312) 200-0000", "ILCHI1708"},
        {"(601) 200-1234   Not on the list", ""},
        {"(   ) 342-1234", ""},
        {"(601", ""},
        {"", ""},
        {"(601) 342", "TNMEM"},
        {"(601) 34\n2", ""},
        {"(601)342-1234", ""},
        {"( 601) 342", ""},
    };
    for (const auto& [line, city] : cases)
        EXPECT_EQ(listing::city_of_line(outdial::built_in_table(), line), city) << line;
}

TEST(outdial, first_line_agrees_with_the_column_rule)
{
    // Lines of digits, signs, blanks and newlines around the number columns:
    // whatever shortcut the lookup takes, it must give what atoi on the
    // column windows gives.
    const char alphabet[] = "0123456789 +-\n(x:?/";
    // A fixed seed gives the same lines on each run, so a failure can be repeated. The arithmetic
    // is unsigned and wraps round by definition.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 200000; ++i) {
        // Lengths run from 0 to 13, so lines end before, inside and after the exchange's columns.
        std::string line(next() % 14, ' ');
        // About one character in four comes from the alphabet and the others are digits, so that
        // many windows hold a real number. The size less one leaves out the NUL that ends the
        // literal.
        for (char& c : line)
            c = (next() % 4 == 0) ? alphabet[next() % (sizeof alphabet - 1)]
                                  : static_cast<char>('0' + next() % 10);
        // mid_columns cuts the string it is given, so each window is taken from a fresh copy of
        // the line.
        std::string area = line;
        text::mid_columns(area, 3, 2);
        std::string exchange = line;
        text::mid_columns(exchange, 3, 7);
        const std::string_view expected = outdial::built_in_table().city(
            text::decimal_value(area), text::decimal_value(exchange));
        ASSERT_EQ(listing::city_of_line(outdial::built_in_table(), line), expected)
            << '"' << line << '"';
    }
}

TEST(outdial, the_index_and_the_search_agree_on_every_table)
{
    // The built-in table, the dated tables as --table reads them, and a
    // made-up one at the edges: area codes 0 and 999, exchanges 200 and 999,
    // fifteen entries under one area code, each holding the next's first
    // exchange, and one exchange in every list of that code.
    std::vector<outdial::entry_source> made_up{{0, "NJNEW", {200, 999}},
                                               {999, "CASJO1415", {999, 500, 200}}};
    // Entry n holds 300 + n, 301 + n and 777. Neighbours overlap by one exchange: 301 is in the
    // first two lists, and the first must answer.
    for (std::int16_t n = 0; n < 15; ++n)
        made_up.push_back(
            {500,
             std::string("CA") + static_cast<char>('A' + n) + "XX",
             {static_cast<std::int16_t>(300 + n), static_cast<std::int16_t>(301 + n), 777}});
    std::vector<outdial::table> tables;
    tables.emplace_back(made_up);
    for (const char* name : {"outdial-1988-02", "outdial-1988-11", "outdial-1992-01"}) {
        outdial::read_result loaded =
            outdial::load_table(std::string(MORVEX_SOURCE_DIR) + "/data/" + name + ".table");
        ASSERT_TRUE(loaded.value) << loaded.error;
        tables.push_back(std::move(*loaded.value));
    }
    // The count is added to, not set, so the caller clears it before each table. A failed
    // assertion leaves the lambda, not the test around it.
    const auto check = [](const outdial::table& t, std::size_t& reachable) {
        for (unsigned area_code = 0; area_code < 1000; ++area_code) {
            const bool key = std::any_of(t.keys().begin(), t.keys().end(), [&](const auto& k) {
                return static_cast<unsigned>(k.area_code) == area_code;
            });
            // Away from the keys, a few exchanges are enough.
            for (unsigned exchange = 0; exchange < 1000; exchange += key ? 1 : 97) {
                const std::string_view searched = t.searched_city(area_code, exchange);
                ASSERT_EQ(t.indexed_city(area_code, exchange), searched)
                    << area_code << '/' << exchange;
                reachable += !searched.empty();
            }
        }
    };
    std::size_t reachable = 0;
    check(outdial::built_in_table(), reachable);
    EXPECT_EQ(reachable, 11'926u); // every pair of the table, once
    reachable = 0;
    check(tables[0], reachable);
    // Two exchanges under area code 0, three under 999, and under 500 the sixteen from 300 to 315
    // and the 777 that its lists share.
    EXPECT_EQ(reachable, 2u + 3u + 16u + 1u);
    EXPECT_EQ(tables[0].indexed_city(500, 777), "CAAXX"); // the first of fifteen
    // 315 is held by the fifteenth entry alone, so the highest entry number the index has to hold
    // is used as well.
    EXPECT_EQ(tables[0].indexed_city(500, 315), "CAOXX");
    for (std::size_t i = 1; i < tables.size(); ++i) {
        reachable = 0;
        check(tables[i], reachable);
        // A lower bound for the dated tables, so that two lookups which both found nothing could
        // not pass as agreeing.
        EXPECT_GT(reachable, 5000u);
    }
}

} // namespace
