// Any bytes as the five Adial directory files, then an Adial run over a
// small fixed listing; the files afterwards must hold exactly what the
// booking over their count fields calls for.
//
// Input layout: parts separated by "|BBS|". Parts 1 to 5 are "BBS.DAT" ..
// "BBS4.DAT": an empty part means no such file, any other part is a file
// holding the part without its first byte (so "=" is an empty file). An
// optional sixth part steers the run: its first byte chooses in bits 0-2 how
// many of the fixed boards the listing holds (all of them when the part is
// missing), bit 3 starts the run as "a <listing> x <parameters>" over a
// listing named "a" instead of "A" over "blt1", and bit 4 makes those
// parameters empty (no lookups, so nothing is booked). The rest of the sixth
// part is appended to the listing behind the fixed boards.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "adial/head.hpp"
#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "listing/entries.hpp"
#include "listing/layout.hpp"
#include "listing/listing.hpp"
#include "os/descriptors.hpp"
#include "os/line_reader.hpp"
#include "outdial/outdial.hpp"

#include "scratch.hpp"

namespace {

// The layout's facts from where the program takes them; the rules that read
// a file are this model's own.
using adial::record_length;
using adial::slot_names;
using adial::slot_room;
constexpr std::size_t slot_total = slot_names.size();
constexpr std::string_view separator = "|BBS|";

struct board {
    const char* first_line;
    const char* second_line;
    const char* city_code;   // "" for a board no outdial city reaches
    const char* record_name; // the board name as the record holds it
    const char* local_number;
};

// The fourth board's second line begins with "(" and names a reachable
// number: the main pass reads it as the second line, so it is no board.
constexpr board boards[] = {
    {"(601) 342-1234   Memphis Exchange, Memphis TN  Jo Doe", "HST 14.4, Files and mail", "TNMEM",
     "Memphis Exchange", "342-1234"},
    {"(999) 555-0000   Nowhere Board, Nowhere  Al Nobody", "2400, Nothing here", "", "", ""},
    {"(212) 200-5555   A VERY LONG EXAMPLE BOARD NAME, New York NY  Sam Sysop", "V.32, Chat",
     "NYNYO", "A VERY LONG EXAMPLE BOAR", "200-5555"},
    {"(312) 200-7777   Windy City, Chicago IL  Pat Q Public",
     "(212) 200-1111   Looks like a board, but is a second line", "ILCHI1708", "Windy City",
     "200-7777"},
    {"(601) 342-9999   Second Memphis, Memphis TN  Lee Roe", "9600, Games", "TNMEM",
     "Second Memphis", "342-9999"},
};
constexpr std::size_t board_total = std::size(boards);

[[noreturn]] void broken(const char* what, std::size_t slot = slot_total)
{
    if (slot < slot_total)
        std::fprintf(stderr, "adial_fuzz: invariant broken: %s (%s)\n", what, slot_names[slot]);
    else
        std::fprintf(stderr, "adial_fuzz: invariant broken: %s\n", what);
    __builtin_trap();
}

void require(bool holds, const char* what, std::size_t slot = slot_total)
{
    if (!holds)
        broken(what, slot);
}

// The run opens "blt1" in the working directory, so it runs in the scratch
// directory; libFuzzer's own relative paths (corpus, artifacts) need the
// old one back afterwards.
class in_scratch {
public:
    explicit in_scratch(int dir)
    {
        static const int old = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        old_ = old;
        require(old_ >= 0 && ::fchdir(dir) == 0, "cannot enter the scratch directory");
    }
    ~in_scratch()
    {
        if (::fchdir(old_) != 0)
            broken("cannot leave the scratch directory");
    }
    in_scratch(const in_scratch&) = delete;
    in_scratch& operator=(const in_scratch&) = delete;

private:
    int old_ = -1;
};

// However an input ends, the scratch directory is emptied for the next one,
// and nothing but the listing and the directory files may have been in it.
class emptied_at_end {
public:
    emptied_at_end(const fuzz_support::scratch_dir& dir, std::string_view listing_name)
        : dir_(dir), listing_name_(listing_name)
    {}
    ~emptied_at_end()
    {
        const bool only_known = dir_.empty_out([this](std::string_view name) {
            return name == listing_name_ ||
                   std::find(slot_names.begin(), slot_names.end(), name) != slot_names.end();
        });
        require(only_known, "the run left a stray file behind");
    }
    emptied_at_end(const emptied_at_end&) = delete;
    emptied_at_end& operator=(const emptied_at_end&) = delete;

private:
    const fuzz_support::scratch_dir& dir_;
    std::string_view listing_name_;
};

// Files are named relative to the scratch directory's descriptor.
void write_file(int dir, const char* name, std::string_view bytes)
{
    const os::unique_fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    require(static_cast<bool>(fd), "cannot write a scratch file");
    require(os::write_all(fd.get(), bytes.data(), bytes.size()), "cannot write a scratch file");
}

std::optional<std::string> read_file(int dir, const char* name)
{
    const os::unique_fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string bytes;
    require(fuzz_support::read_rest(fd.get(), bytes), "cannot read a directory file");
    return bytes;
}

// The count a directory file gives the booking, read from the text: the
// file through a text-mode stream (CR LF is one newline, a Ctrl-Z ends it),
// the first three characters of its first line, and the C library's
// decimal conversion of them (a NUL ends the text); 0 for no file, no
// number, or a number not above 0.
std::int64_t count_value(const std::optional<std::string>& file)
{
    if (!file)
        return 0;
    std::string text;
    for (std::size_t i = 0; i < file->size() && text.size() < 16; ++i) {
        const char c = (*file)[i];
        if (c == '\x1A')
            break;
        if (c == '\r' && i + 1 < file->size() && (*file)[i + 1] == '\n')
            continue;
        text.push_back(c);
    }
    const std::string field = text.substr(0, std::min<std::size_t>(text.find('\n'), 3));
    const long value = std::strtol(field.c_str(), nullptr, 10);
    return value > 0 ? value : 0;
}

// The ways a count of entries can stand in the three characters at a
// file's start: its digits, zeros or blanks before them ("007", " 07",
// "  7"), and no other character.
const std::map<std::string, std::int64_t>& count_fields()
{
    static const std::map<std::string, std::int64_t> fields = [] {
        std::map<std::string, std::int64_t> all;
        for (std::int64_t n = 0; n <= 999; ++n)
            for (std::size_t blanks = 0; blanks < 3; ++blanks) {
                char digits[8];
                std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(3 - blanks),
                              static_cast<int>(n));
                if (std::strlen(digits) == 3 - blanks)
                    all.emplace(std::string(blanks, ' ') + digits, n);
            }
        return all;
    }();
    return fields;
}

// A directory file as its format lays it out: a count field, a line end
// right after it or none, then the records it counts.
struct layout {
    std::int64_t count;
    std::size_t records_at;
};

// nullopt for a file that holds more than three bytes and does not begin
// with a count field.
std::optional<layout> layout_of(std::string_view file)
{
    if (file.size() <= 3)
        return layout{0, 3};
    const auto field = count_fields().find(std::string(file.substr(0, 3)));
    if (field == count_fields().end())
        return std::nullopt;
    std::size_t at = 3;
    if (file.substr(3, 2) == "\r\n")
        at = 5;
    else if (file.substr(3, 1) == "\n")
        at = 4;
    return layout{field->second, at};
}

// A count field as the program writes it.
std::string field_of(std::int64_t n)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(n));
    return digits;
}

std::string record_of(const board& b)
{
    std::string record = "!";
    record += std::string_view(b.record_name).substr(0, 24);
    record.resize(adial::record_at.slash, ' ');
    record += "/";
    record.resize(adial::record_at.dial, ' ');
    record += b.city_code;
    record += b.local_number;
    record.resize(record_length, ' ');
    return record;
}

// The records the main pass writes, found by the driver's own pass with the
// parser: each reachable board's first line and the line after it.
std::vector<std::string> records_in(int dir, const char* listing_name, bool lookups)
{
    struct finding final : driver::moments {
        void entry_handled(driver::pass_state& s) override
        {
            listing::parse_entry_fields(*s.entries, fields, s.city_code);
            const std::string city_code(s.city_code);
            const std::string name = fields.board_name.str();
            const std::string local_number = fields.local_number.str();
            records.push_back(
                record_of({"", "", city_code.c_str(), name.c_str(), local_number.c_str()}));
        }
        listing::entry_fields fields;
        std::vector<std::string> records;
    } found;
    driver::schedule schedule;
    schedule.entry_handled.push_back(&found);
    os::line_reader in(os::unique_fd(::openat(dir, listing_name, O_RDONLY | O_CLOEXEC)),
                       listing::listing_lines);
    listing::entry_reader entries(in);
    driver::pass_state state;
    state.adial_mode = true;
    state.order_string = lookups ? "A" : ""; // an empty one looks nothing up
    state.entries = &entries;
    driver::run_pass(state, schedule);
    return found.records;
}

std::vector<std::string_view> split(std::string_view input)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = input.find(separator);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        input.remove_prefix(at + separator.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz_support::scratch_dir scratch("adial-fuzz");
    const int dir_fd = scratch.fd();
    const std::vector<std::string_view> parts =
        split(std::string_view(reinterpret_cast<const char*>(data), size));

    std::array<std::optional<std::string>, slot_total> before;
    for (std::size_t i = 0; i < slot_total && i < parts.size(); ++i)
        if (!parts[i].empty()) {
            before[i] = std::string(parts[i].substr(1));
            write_file(dir_fd, slot_names[i], *before[i]);
        }

    std::size_t board_count = board_total;
    unsigned steer = 0;
    std::string_view extra;
    if (parts.size() > slot_total && !parts[slot_total].empty()) {
        steer = static_cast<unsigned char>(parts[slot_total][0]);
        board_count = (steer & 7u) % (board_total + 1);
        extra = parts[slot_total].substr(1);
    }
    const bool named = (steer & 8u) != 0;
    const bool lookups = !named || (steer & 16u) == 0;
    const char* const listing_name = named ? "a" : "blt1";
    const emptied_at_end emptied(scratch, listing_name);

    static const std::string header = [] {
        std::string lines;
        for (int i = 1; i <= listing::layout::header_lines; ++i)
            lines += "Header line " + std::to_string(i) + "\r\n";
        return lines;
    }();
    std::string listing = header;
    for (std::size_t i = 0; i < board_count; ++i) {
        listing += boards[i].first_line;
        listing += "\r\n";
        listing += boards[i].second_line;
        listing += "\r\n";
    }
    listing += extra;
    write_file(dir_fd, listing_name, listing);
    // The fixed boards alone give the same records every time: the parser
    // is checked against them once for each way of choosing them.
    static std::array<std::optional<std::vector<std::string>>, 2 * (board_total + 1)> fixed_records;
    std::optional<std::vector<std::string>>& fixed = fixed_records[2 * board_count + lookups];
    std::vector<std::string> records;
    if (!extra.empty() || !fixed) {
        records = records_in(dir_fd, listing_name, lookups);
        if (extra.empty()) {
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < board_count; ++i)
                if (*boards[i].city_code != '\0' && lookups)
                    expected.push_back(record_of(boards[i]));
            require(records == expected, "the parser's records are not the boards' records");
            fixed = records;
        }
    } else {
        records = *fixed;
    }

    // The booking: every slot before the last one that holds entries counts
    // as full; new entries fill from that one on, 595 at most a file.
    std::array<std::int64_t, slot_total> count{};
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < slot_total; ++i) {
        count[i] = count_value(before[i]);
        if (count[i] > 0)
            chosen = i;
    }
    std::array<std::int64_t, slot_total> held = count;
    for (std::size_t i = 0; i < chosen; ++i)
        held[i] = slot_room;
    std::array<std::int64_t, slot_total> added{};
    auto remaining = static_cast<std::int64_t>(records.size());
    for (std::size_t i = chosen; i < slot_total; ++i) {
        added[i] = std::clamp<std::int64_t>(slot_room - held[i], 0, remaining);
        remaining -= added[i];
    }

    const std::string_view adial_args[] = {"A"};
    const std::string_view named_args[] = {"a", "x", lookups ? "abc" : ""};
    const std::span<const std::string_view> args =
        named ? std::span<const std::string_view>(named_args)
              : std::span<const std::string_view>(adial_args);
    // What each file that takes records must hold afterwards, from the
    // format: the new count, the line end and counted records it held, and
    // the new records. A file whose head is not a count field, or that
    // holds fewer records than its count, is refused, every file left as it
    // was; the first such file in slot order is named, a head that is no
    // count field before a count that claims too much.
    std::array<std::string, slot_total> expected;
    std::string refusal;
    std::size_t next_record = 0;
    for (std::size_t i = 0; i < slot_total && refusal.empty(); ++i) {
        if (added[i] == 0)
            continue;
        const std::string old = before[i].value_or("");
        const std::optional<layout> l = layout_of(old);
        const std::string name = slot_names[i];
        if (!l) {
            refusal = "Error: cannot write " + name + ": count field is not a number of entries";
            break;
        }
        // A file of three bytes or fewer holds no records, whatever it counts.
        const std::int64_t entries = old.size() <= 3 ? count[i] : l->count;
        const std::size_t counted_end =
            l->records_at + static_cast<std::size_t>(entries) * record_length;
        if (entries > 0 && old.size() < counted_end) {
            refusal = "Error: cannot write " + name +
                      ": count field claims more entries than the file holds";
            break;
        }
        if (entries > 0)
            expected[i] = field_of(entries + added[i]) + old.substr(3, counted_end - 3);
        else
            expected[i] = field_of(added[i]);
        for (std::int64_t r = 0; r < added[i]; ++r)
            expected[i] += records[next_record++];
    }
    const bool refused = !refusal.empty();

    std::ostringstream messages;
    std::ostringstream reasons; // and the warnings about the listing
    driver::run_result run;
    {
        // The directory files are found in the current folder, as a user's
        // run finds them.
        const in_scratch here(dir_fd);
        driver::run_options options; // no terminal, the current folder
        options.err = &reasons;
        run = driver::run(args, messages, options);
    }
    require(run.stop_signal == 0, "the run reported a signal");
    if (refused) {
        require(run.status == 255, "a file that cannot be trusted was not refused");
        require(messages.str() == refusal + "\n", "the refusal names the wrong file or reason");
        for (std::size_t i = 0; i < slot_total; ++i)
            require(read_file(dir_fd, slot_names[i]) == before[i], "a refused run changed a file",
                    i);
        return 0;
    }
    require(run.status == (remaining > 0 ? 1 : 0), "unexpected exit status");
    std::istringstream told(reasons.str());
    for (std::string line; std::getline(told, line);)
        require(line.starts_with("morvex: warning: "), "a run that did its work wrote a reason");
    require(run.reachable_count == static_cast<std::int64_t>(records.size()),
            "reachable_count differs from the listing");
    require((remaining > 0) == !messages.str().empty(), "a message, or none, unexpectedly");

    for (std::size_t i = 0; i < slot_total; ++i) {
        const std::optional<std::string> after = read_file(dir_fd, slot_names[i]);
        if (added[i] == 0)
            require(after == before[i], "a file the run did not need changed", i);
        else
            require(after == expected[i], "a file that took records is not what it must be", i);
    }
    return 0;
}
