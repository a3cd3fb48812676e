// Writes a made-up BBS listing in the PCB Worldwide Listing layout to
// standard output, for benchmarks and the sample listing:
//
//     make_listing N [reachable_percent] [seed] > file
//
// The same arguments always give the same bytes. Every board, town and sysop
// name comes from the small word lists below; phone numbers are drawn at
// random, reachable ones from what the outdial table reaches.
//
// Stand-alone build from the project root:
//     g++ -std=c++20 -O2 -Isrc -o make_listing bench/make_listing.cpp
//         src/outdial/*.cpp src/text/*.cpp src/os/*.cpp

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outdial/outdial.hpp"

namespace {

// splitmix64: small, and the same sequence on every compiler, which the
// standard distributions do not promise.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed ^ 0x6a09e667f3bcc909ULL) {}

    std::uint64_t next() noexcept
    {
        // The state only ever moves by this fixed odd step, wrapping at 64 bits, so it runs
        // through all 2^64 values before it repeats. The mixing below works on the copy z and
        // never feeds back into the state.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    std::size_t below(std::size_t n) noexcept
    {
        // The top 53 bits are reduced modulo n, so n must not be 0. Every call uses up one draw,
        // even for n = 1.
        return static_cast<std::size_t>((next() >> 11) % n);
    }
    // true in percent cases out of a hundred
    bool chance(unsigned percent) noexcept { return below(100) < percent; }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items) noexcept
    {
        // The result refers into the caller's array; the word lists here are constants that last
        // the whole run, so keeping the reference is fine.
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

// The 49 area codes the outdial table holds.
constexpr std::array<std::int16_t, 49> table_area_codes{
    201, 202, 203, 206, 212, 213, 214, 215, 216, 301, 303, 305, 312, 313, 314, 317, 404,
    407, 408, 412, 414, 415, 503, 512, 516, 601, 602, 612, 614, 617, 618, 619, 703, 708,
    713, 714, 718, 801, 813, 815, 816, 817, 818, 901, 908, 913, 914, 916, 919};

struct foreign_area {
    std::int16_t area_code;
    std::string_view state;
};

// Area codes that are no key of the table, each with a plausible state.
constexpr std::array<foreign_area, 16> foreign_areas{{{800, "NY"},
                                                      {907, "AK"},
                                                      {808, "HI"},
                                                      {207, "ME"},
                                                      {505, "NM"},
                                                      {702, "NV"},
                                                      {804, "VA"},
                                                      {509, "WA"},
                                                      {609, "NJ"},
                                                      {615, "TN"},
                                                      {402, "NE"},
                                                      {405, "OK"},
                                                      {316, "KS"},
                                                      {504, "LA"},
                                                      {802, "VT"},
                                                      {406, "MT"}}};

// The two texts are picked together, so the code on the first line fits the speeds on the second.
// The code must be exactly two characters to fill its columns.
struct modem {
    std::string_view code;  // columns 78 and 79 of the first line
    std::string_view specs; // the second line up to its comma
};

// A code listed twice is drawn twice as often: HS, DS and 24 come up in 2 of 10 entries each, V3,
// V4, 12 and 96 in 1 of 10.
constexpr std::array<modem, 10> modems{{{"HS", "HST 14.4"},
                                        {"HS", "HST 9600"},
                                        {"V3", "V.32 9600"},
                                        {"V4", "V.32bis 14.4"},
                                        {"DS", "Dual Std 14.4"},
                                        {"DS", "HST/V.32bis 14.4"},
                                        {"24", "2400"},
                                        {"24", "2400 MNP5"},
                                        {"12", "1200/2400"},
                                        {"96", "9600 V.42bis"}}};

constexpr std::array<std::string_view, 25> board_adjectives{
    "Silver", "Midnight", "Copper",  "Lonesome", "Electric",  "Hidden", "Northern",
    "Rusty",  "Crystal",  "Thunder", "Quiet",    "Wandering", "Purple", "Iron",
    "Golden", "Lost",     "Blue",    "Digital",  "Velvet",    "Frozen", "Lucky",
    "Hollow", "Crimson",  "Twin",    "Amber"};

constexpr std::array<std::string_view, 25> board_nouns{
    "Lantern",  "Modem",    "Kettle",  "Harbor",   "Castle",  "Garden", "Tower",
    "Station",  "Bridge",   "Forge",   "Outpost",  "Cellar",  "Attic",  "Lighthouse",
    "Pipeline", "Junction", "Vault",   "Workshop", "Library", "Canyon", "Orchard",
    "Mill",     "Circuit",  "Compass", "Hearth"};

// Repeats set the odds: " BBS" is drawn 3 times in 10 and no suffix 2 times in 10. A suffix brings
// its own leading blank, so the empty one leaves no blank behind.
constexpr std::array<std::string_view, 10> board_suffixes{
    " BBS", " BBS", " BBS", "", "", " Exchange", " Online", " Connection", " Node", " II"};

constexpr std::array<std::string_view, 20> town_starts{
    "Oak",  "Cedar", "Maple", "Pine", "Elm",   "Birch", "Willow", "Ash",   "Clear", "Stone",
    "Fair", "Green", "Red",   "West", "North", "East",  "Spring", "Brook", "Mill",  "Glen"};

// Ends with a leading blank make towns of two words: "Oak" with "ville" gives "Oakville", with "
// Falls" it gives "Oak Falls".
constexpr std::array<std::string_view, 17> town_ends{
    "field", "ville", "wood", "haven",  "ton",      "dale",     "port",  "ford",   "brook",
    "view",  "ridge", "bury", " Falls", " Springs", " Heights", " Park", " Valley"};

constexpr std::array<std::string_view, 24> first_names{
    "Alex",  "Dana",  "Lee",     "Robin", "Casey", "Jordan", "Morgan", "Terry",
    "Chris", "Pat",   "Jamie",   "Kim",   "Sam",   "Leslie", "Jesse",  "Drew",
    "Quinn", "Avery", "Shannon", "Toby",  "Marty", "Gale",   "Kelly",  "Dale"};

// Invented surnames, so that no sysop is a real person.
constexpr std::array<std::string_view, 24> surnames{
    "Brindlewood", "Quillmore",   "Marrowby",  "Thistlecombe", "Farrowgate", "Pennicott",
    "Ashwimble",   "Greyhollow",  "Lindqvane", "Tumbrelle",    "Ravelston",  "Tamberlin",
    "Wexcombe",    "Yarrowfield", "Dunmarsh",  "Keddleston",   "Sallowmere", "Nettlefold",
    "Umberlane",   "Corviss",     "Drimmelby", "Brackwater",   "Vellowick",  "Pellowind"};

constexpr std::array<std::string_view, 20> topics{"model railway hobby",
                                                  "amateur astronomer",
                                                  "home brewer",
                                                  "genealogy researcher",
                                                  "C and Pascal programmer",
                                                  "flight simulator pilot",
                                                  "chess player",
                                                  "science fiction reader",
                                                  "vintage computer collector",
                                                  "ham radio operator",
                                                  "fly fishing crowd",
                                                  "desktop publisher",
                                                  "Amiga user",
                                                  "OS/2 user",
                                                  "ray tracing artist",
                                                  "wargamer",
                                                  "gardener",
                                                  "small business owner",
                                                  "student",
                                                  "musician with a MIDI setup"};

// description() puts a topic in place of each %. Where % comes first, the topic's first letter is
// made a capital.
constexpr std::array<std::string_view, 8> description_forms{"Files and messages for the %",
                                                            "Support board for the %",
                                                            "Echoes, doors and shareware for the %",
                                                            "Local chat and a conference for the %",
                                                            "% forum, FidoNet echoes",
                                                            "Online games; area for the %",
                                                            "Shareware library, % section",
                                                            "Open to all; % files"};

constexpr std::array<std::string_view, 6> long_tails{
    "; two nodes, 24 hours, new users welcome",
    "; over 900 MB online and growing every week",
    "; QWK mail, Usenet news and a large GIF area",
    "; member of three networks, daily file echoes",
    "; free access, no ratios, first call validated",
    "; running since 1986 on a 386 with a CD-ROM"};

// No note holds a "(", so a piece cut from the middle of one cannot be taken for the start of an
// entry. Each is longer than the 18 characters that still fit before column 99.
constexpr std::array<std::string_view, 5> line_notes{
    "Formerly the Night Owl line, new number since spring; all nodes answer 24 hours a day",
    "Second node rings at the same number, call after 6 pm for full access",
    "Subscription board, first two calls free, voice line given on request",
    "Listed with FidoNet and RelayNet, mail hub for the region, callers welcome",
    "Hours 10 pm to 7 am only on weekdays, all day on weekends and holidays"};

// Changes a to z only, whatever the locale; blanks, digits and punctuation stay as they are.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Fills from the right and keeps the lowest width digits: digits(7, 4) gives "0007", while
// digits(1234, 3) would give "234". Callers therefore pass values that fit the width.
std::string digits(std::size_t value, std::size_t width)
{
    std::string out(width, '0');
    for (std::size_t i = width; i-- > 0; value /= 10)
        out[i] = static_cast<char>('0' + value % 10);
    return out;
}

struct number {
    std::int16_t area_code;
    std::int16_t exchange;
    std::string state;
};

// Builds the header and the entries as text and leaves the writing to main. All choices within
// entries come from one random source, so an entry depends on all the entries made before it.
class listing_writer {
public:
    listing_writer(std::uint64_t seed) : random_(seed) { collect_reachable(); }

    // Must be true before entry(true) is called: pick_reachable() draws an index below the number
    // of areas, and with none that would divide by zero.
    bool has_reachable() const noexcept { return !reachable_.empty(); }

    std::string header(std::uint64_t count, unsigned percent, std::uint64_t seed);
    std::string entry(bool reachable);

private:
    // An area is kept only with at least one exchange, so a draw from exchanges always has
    // something to pick.
    struct reachable_area {
        std::int16_t area_code;
        std::string state;
        std::vector<std::int16_t> exchanges;
    };

    void collect_reachable();
    number pick_reachable();
    number pick_unreachable();
    std::string board_name();
    std::string town();
    std::string sysop();
    std::string description();

    // Adding, dropping or moving a single draw changes everything that follows in the output for
    // the same seed.
    random_source random_;
    std::vector<reachable_area> reachable_;
};

// Asks the table about each area code and exchange once, at construction, so that later picks need
// no search. It takes nothing from random_, so the table's size does not shift the sequence.
void listing_writer::collect_reachable()
{
    for (std::int16_t area : table_area_codes) {
        reachable_area found{area, "", {}};
        // The same range, 200 to 999, that pick_unreachable() draws from.
        for (std::int16_t exchange = 200; exchange <= 999; ++exchange) {
            const std::string_view city = outdial::built_in_table().city(area, exchange);
            if (city.empty())
                continue;
            // The first two letters of the first city code found, so TNMEM would give TN. That
            // state then serves the whole area, whichever exchange is picked later.
            if (found.state.empty())
                found.state = std::string(city.substr(0, 2));
            found.exchanges.push_back(exchange);
        }
        // Areas without any reachable exchange are left out, which keeps both draws in
        // pick_reachable() above zero.
        if (!found.exchanges.empty())
            reachable_.push_back(std::move(found));
    }
}

number listing_writer::pick_reachable()
{
    // The area is drawn first and the exchange second, so an area with few exchanges appears about
    // as often as one with many.
    const reachable_area& area = reachable_[random_.below(reachable_.size())];
    return {area.area_code, area.exchanges[random_.below(area.exchanges.size())], area.state};
}

// Half from area codes that are no key, half from exchanges that no list of
// a key holds; every pick is checked against the table itself.
number listing_writer::pick_unreachable()
{
    // With an empty table the chance is not even drawn, and each number comes from the foreign
    // areas.
    if (!reachable_.empty() && random_.chance(50)) {
        const reachable_area& area = reachable_[random_.below(reachable_.size())];
        // The limit keeps an area whose exchanges are nearly all reachable from holding up the
        // run; after 50 misses a foreign area is used instead.
        for (int tries = 0; tries < 50; ++tries) {
            const auto exchange = static_cast<std::int16_t>(200 + random_.below(800));
            if (outdial::built_in_table().city(area.area_code, exchange).empty())
                return {area.area_code, exchange, area.state};
        }
    }
    // Needs no limit as long as the foreign areas are no keys of the table, for then the first
    // draw already passes. An area added to that list must keep to this.
    for (;;) {
        const foreign_area& area = random_.pick(foreign_areas);
        const auto exchange = static_cast<std::int16_t>(200 + random_.below(800));
        if (outdial::built_in_table().city(area.area_code, exchange).empty())
            return {area.area_code, exchange, std::string(area.state)};
    }
}

std::string listing_writer::board_name()
{
    // The longest result is 35 characters, as in "The Wandering Lighthouse Connection"; entry()
    // draws again when a name leaves too little room.
    std::string name;
    if (random_.chance(20))
        name = "The ";
    name += random_.pick(board_adjectives);
    name += ' ';
    name += random_.pick(board_nouns);
    name += random_.pick(board_suffixes);
    if (random_.chance(4))
        name = upper(name);
    return name;
}

std::string listing_writer::town()
{
    std::string name(random_.pick(town_starts));
    name += random_.pick(town_ends);
    return name;
}

// Sometimes in capitals or with a middle initial, the cases that make the
// parser's backward scan keep only the surname.
std::string listing_writer::sysop()
{
    std::string name(random_.pick(first_names));
    if (random_.chance(5)) {
        name += ' ';
        // The initial is added in 5 of 100 names, and half of those get a period after it.
        name += static_cast<char>('A' + random_.below(26));
        if (random_.chance(50))
            name += '.';
    }
    name += ' ';
    name += random_.pick(surnames);
    if (random_.chance(4))
        name = upper(name);
    return name;
}

std::string listing_writer::description()
{
    const std::string_view form = random_.pick(description_forms);
    std::string_view topic = random_.pick(topics);
    std::string text;
    for (char c : form) {
        if (c != '%') {
            // An empty text here means that the form begins with %. "% forum, FidoNet echoes" with
            // "home brewer" becomes "Home brewer forum, FidoNet echoes"; in any other place the
            // topic is added as it stands.
            text += c;
        } else if (text.empty()) {
            text += upper(topic.substr(0, 1));
            text += topic.substr(1);
        } else {
            text += topic;
        }
    }
    if (random_.chance(8)) {
        text += random_.pick(long_tails);
        if (text.size() <= 56)
            text += "; callers from everywhere welcome";
    }
    return text;
}

// Returns both lines of one board, each ended by CR LF. Calling it with true needs has_reachable()
// to hold.
std::string listing_writer::entry(bool reachable)
{
    const number phone = reachable ? pick_reachable() : pick_unreachable();
    const modem& speed = random_.pick(modems);
    // In 2 of 100 entries a blank stands where the comma after the board name belongs, so a reader
    // cannot count on finding one.
    const bool no_comma = random_.chance(2);
    const bool long_line = random_.chance(2);
    // Drawn once, before the loop, so a long name is not drawn again in favour of a short one.
    // Even the longest, 23 characters, leaves 35 for board, town and state, and these can be as
    // short as 20, so the loop comes to an end.
    const std::string name = sysop();

    // The fixed widths make this 17 characters in every entry: 14 for the number and 3 blanks. The
    // board name thus starts in column 18.
    std::string first = "(" + digits(static_cast<std::size_t>(phone.area_code), 3) + ") " +
                        digits(static_cast<std::size_t>(phone.exchange), 3) + "-" +
                        digits(random_.below(10000), 4) + "   ";
    // Board, town and state must leave room for two blanks and the sysop
    // before column 78; draw again until they do.
    for (;;) {
        std::string place = board_name() + (no_comma ? " " : ", ") + town() + " " + phone.state;
        // In 15 of 100 draws a single blank parts the state from the sysop, so there the gap looks
        // like any blank between words.
        const std::size_t gap = random_.chance(15) ? 1 : 2;
        if (first.size() + place.size() + gap + name.size() <= 77) {
            first += place;
            first.append(gap, ' ');
            first += name;
            break;
        }
    }
    // Pads to column 77 so that the code lands in 78 and 79. The loop has made sure that the size
    // is at most 77; a larger one would make this unsigned subtraction wrap to a huge count.
    first.append(77 - first.size(), ' ');
    first += speed.code;
    if (long_line) {
        // Runs past column 99, so a reader cutting at 99 sees two pieces; the
        // second never begins with "(".
        first += "  ";
        first += random_.pick(line_notes);
    }
    first += "\r\n";

    std::string second(speed.specs);
    second += ", ";
    second += description();
    // A long description still ends well inside one read of 99 characters.
    if (second.size() > 88)
        second.erase(second.rfind(' ', 88));
    // One to eight trailing blanks on a quarter of the lines. With at most 88 characters before
    // them and CR LF after, the line reaches 98 at the most.
    if (random_.chance(25))
        second.append(1 + random_.below(8), ' ');
    second += "\r\n";
    return first + second;
}

// Draws nothing at random; the text depends on the arguments alone, and calling it does not change
// the entries.
std::string listing_writer::header(std::uint64_t count, unsigned percent, std::uint64_t seed)
{
    // The seed is split like a number with mixed places: 12 months, then 28 days, then 4 years,
    // where 336 is 12 * 28. Seed 400 gives month 5, day 6 and year 90, so "05/06/90". Stopping at
    // day 28 keeps the date real in every month.
    const std::size_t month = 1 + seed % 12;
    const std::size_t day = 1 + (seed / 12) % 28;
    const std::size_t year = 89 + (seed / 336) % 4;
    const std::string date = digits(month, 2) + "/" + digits(day, 2) + "/" + digits(year, 2);
    // Round brackets matter: with braces this would be a string of two characters, the one with
    // code 79 and a dash.
    const std::string rule(79, '-');

    // The size must follow the list: with too few texts the array would end in empty strings,
    // which would come out as blank lines. No line here begins with "(" as an entry does.
    const std::array<std::string, 25> lines{
        rule,
        "                 MORVEX SAMPLE BOARDS -- WORLDWIDE BBS LISTING",
        "               laid out as the PCB Worldwide Listing is laid out",
        rule,
        "  Edition of " + date + ", " + std::to_string(count) + " boards, about " +
            std::to_string(percent) + "% of them within reach of an outdial",
        "  Every board, sysop and town in this file is made up; so are the numbers.",
        "  Made by make_listing with seed " + std::to_string(seed) + ".",
        "",
        "  Each board takes two lines.",
        "  First line:",
        "    Columns  1-14   Phone number as (AAA) EEE-NNNN",
        "    Column  18      Board name, ended by a comma",
        "    After the comma Town and state, then the sysop's name",
        "    Columns 78-79   Modem code",
        "  Second line:      Modem speeds, a comma, then a short description",
        "",
        "  Modem codes:  HS = USR HST      V3 = V.32         V4 = V.32bis",
        "                DS = Dual Standard 24 = 2400         12 = 1200/2400",
        "                96 = 9600 V.42bis",
        "",
        "  Send changes to the listing's keeper through any board in this list.",
        "",
        "Phone number     Board name, Town ST  Sysop                                  Md",
        "Modem speeds, Description",
        rule};
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

bool parse_number(const char* text, std::uint64_t max, std::uint64_t& value)
{
    // strtoull would accept leading blanks and a sign, and turn "-1" into a huge value. Asking for
    // a digit first rules that out, and the empty string too.
    if (*text < '0' || *text > '9')
        return false;
    // strtoull sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // Refuses overflow, anything after the digits, as in "12x", and values above max. In each case
    // value keeps what it held.
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

[[noreturn]] void fail_write()
{
    std::fprintf(stderr, "make_listing: cannot write the listing: %s\n", std::strerror(errno));
    std::exit(1);
}

void put(const std::string& text)
{
    // An empty text passes, since 0 bytes written equals 0 asked for; main relies on this for its
    // last block.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        fail_write();
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t count = 0;
    std::uint64_t percent = 60;
    std::uint64_t seed = 1;
    // The argument count is tested first, so argv[1] exists when it is read. Arguments left out
    // keep the defaults above.
    if (argc < 2 || argc > 4 || !parse_number(argv[1], 100'000'000, count) ||
        (argc > 2 && !parse_number(argv[2], 100, percent)) ||
        (argc > 3 && !parse_number(argv[3], UINT64_MAX, seed))) {
        std::fprintf(stderr, "usage: make_listing N [reachable_percent] [seed] > file\n"
                             "  N up to 100000000, reachable_percent 0..100 (default 60), "
                             "seed (default 1)\n");
        return 2;
    }

    listing_writer writer(seed);
    // With percent 0 no reachable number is ever asked for, so an empty table is accepted then.
    if (percent > 0 && !writer.has_reachable()) {
        std::fprintf(stderr, "make_listing: the outdial table reaches no exchange\n");
        return 1;
    }

    // A source of its own, with one draw per entry, decides which entries are reachable. For the
    // same seed, a higher percent therefore only adds reachable entries and never turns one back.
    // The two seeds always differ, because seed * 30 + 7 is odd and so never wraps to 0.
    random_source share(seed * 31 + 7);
    put(writer.header(count, static_cast<unsigned>(percent), seed));
    std::string block;
    for (std::uint64_t i = 0; i < count; ++i) {
        block += writer.entry(share.chance(static_cast<unsigned>(percent)));
        // Writing in blocks of about 64 KiB keeps memory use the same for any count.
        if (block.size() >= 1 << 16) {
            put(block);
            block.clear();
        }
    }
    put(block);
    // Output may still sit in the stdio buffer, so a full disk may show only here or at the close;
    // without these checks a cut-off listing would end with status 0.
    if (std::fflush(stdout) != 0)
        fail_write();
    if (std::fclose(stdout) != 0)
        fail_write();
    return 0;
}
