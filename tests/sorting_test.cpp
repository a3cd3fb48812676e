// --sort: the boards of a run written in the order of a key. Each sorted
// run is checked against the same run without --sort, put in order here:
// its boards' keys read from the records of the run, stably sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <tuple>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

#include "adial_support.hpp"
#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "driver/sorting.hpp"
#include "os/stop.hpp"
#include "support.hpp"

namespace {

using namespace test_support;
using adial_support::count_length;
using adial_support::field3;
using adial_support::record;
using adial_support::record_length;

const std::string sample = MORVEX_SOURCE_DIR "/examples/blt1";

// The lines of a text, each with its CR LF.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF";
        if (end == std::string::npos)
            break;
        out.push_back(text.substr(at, end + 2 - at));
        at = end + 2;
    }
    return out;
}

// The fields of one CSV row (RFC 4180: a quoted field doubles its quotes).
std::vector<std::string> csv_fields(const std::string& row)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\r' && c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The sort key of a board as its CSV row tells it, compared as a tuple: the
// whole city code; the area code, exchange and line number as numbers; the
// name.
using board_key = std::tuple<std::string, int, int, int, std::string>;

board_key key_of(const std::vector<std::string>& header, const std::vector<std::string>& row,
                 const std::string& sort)
{
    const auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return at == header.end() ? std::string()
                                  : row.at(static_cast<std::size_t>(at - header.begin()));
    };
    if (sort == "city")
        return {column("city_code") + column("dialling_prefix"), 0, 0, 0, ""};
    if (sort == "number") {
        const std::string number = column("number"); // "(AAA) EEE-NNNN"
        return {"", std::stoi(column("area_code")), std::stoi(column("exchange")),
                std::stoi(number.substr(number.size() - 4)), ""};
    }
    return {"", 0, 0, 0, trimmed(column("board_name"))};
}

// The order the boards of an unsorted run take under the key: their places
// in the run, stably sorted by the keys of a CSV run over the same boards.
std::vector<std::size_t> sorted_order(const std::string& csv, const std::string& sort)
{
    std::vector<std::string> rows = lines_of(csv);
    const std::vector<std::string> header = csv_fields(rows.at(0));
    std::vector<board_key> keys;
    for (std::size_t i = 1; i < rows.size(); ++i)
        keys.push_back(key_of(header, csv_fields(rows[i]), sort));
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

std::vector<std::string> records_of(const std::string& file)
{
    std::vector<std::string> out;
    for (std::size_t at = count_length; at + record_length <= file.size(); at += record_length)
        out.push_back(file.substr(at, record_length));
    EXPECT_EQ((file.size() - count_length) % record_length, 0u);
    return out;
}

std::vector<std::string> in_order(const std::vector<std::string>& units,
                                  const std::vector<std::size_t>& order)
{
    std::vector<std::string> out;
    for (const std::size_t i : order)
        out.push_back(units.at(i));
    return out;
}

// The same run in a fresh folder: its output file, or BBS.DAT.
std::string output_of(const std::vector<std::string>& args)
{
    scratch_dir dir;
    fs::copy_file(sample, dir / "blt1");
    std::vector<std::string> all = {"--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    const driver_outcome got = run_driver(dir.path(), all);
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    return slurp(dir / (args.back() == "A" ? "BBS.DAT" : "out"));
}

TEST(sorting, each_key_orders_the_board_list_the_records_and_the_adial_files)
{
    for (const std::string sort : {"city", "number", "name", "listing"}) {
        SCOPED_TRACE("--sort " + sort);
        const std::string by = sort == "listing" ? "name" : sort;
        {
            // Every board, so that the boards no city reaches are sorted too.
            const std::vector<std::size_t> order =
                sort == "listing"
                    ? std::vector<std::size_t>{}
                    : sorted_order(output_of({"--format", "csv", "blt1", "out", "0ab"}), by);
            const std::vector<std::string> unsorted = lines_of(output_of({"blt1", "out", "0abc"}));
            ASSERT_EQ(unsorted.size(), 300u);
            const std::vector<std::string> want =
                sort == "listing" ? unsorted : in_order(unsorted, order);
            EXPECT_EQ(lines_of(output_of({"--sort", sort, "blt1", "out", "0abc"})), want);

            const std::vector<std::string> csv =
                lines_of(output_of({"--format", "csv", "blt1", "out", "0bcf"}));
            std::vector<std::string> rows(csv.begin() + 1, csv.end());
            std::vector<std::string> want_csv = {csv.at(0)};
            for (const std::string& row : sort == "listing" ? rows : in_order(rows, order))
                want_csv.push_back(row);
            EXPECT_EQ(
                lines_of(output_of({"--sort=" + sort, "--format", "csv", "blt1", "out", "0bcf"})),
                want_csv);
        }
        {
            // The reachable boards alone, as the Adial files take them.
            const std::string unsorted = output_of({"A"});
            const std::vector<std::string> records = records_of(unsorted);
            ASSERT_EQ(records.size(), 184u);
            const std::string sorted = output_of({"--sort", sort, "A"});
            EXPECT_EQ(sorted.substr(0, count_length), unsorted.substr(0, count_length));
            const std::vector<std::string> want =
                sort == "listing"
                    ? records
                    : in_order(
                          records,
                          sorted_order(output_of({"--format", "csv", "blt1", "out", "ab"}), by));
            EXPECT_EQ(records_of(sorted), want);
        }
    }
}

// A separator line is as long as the widest column taken up by the boards
// written before it: the first board written gets two line ends and no
// dashes, every later one 51 dashes (the phone field and the board name).
// Sorted, that follows the order written, not the listing's.
TEST(sorting, separators_follow_the_order_written)
{
    const std::vector<std::string> boards = lines_of(output_of({"blt1", "out", "0abc"}));
    ASSERT_EQ(boards.size(), 300u);
    const std::vector<std::size_t> order =
        sorted_order(output_of({"--format", "csv", "blt1", "out", "0ab"}), "name");
    ASSERT_NE(order.front(), 0u) << "the sample's first board would be first anyway";
    std::string want;
    for (std::size_t k = 0; k < order.size(); ++k)
        want += "\r\n" + std::string(k == 0 ? 0 : 51, '-') + "\r\n" + boards[order[k]];
    EXPECT_EQ(output_of({"--sort", "name", "blt1", "out", "0-abc"}), want);
}

TEST(sorting, keys_compare_as_the_key_says)
{
    scratch_dir dir;
    // Names: byte order after trimming; numbers: as numbers, so "(80 )" (80)
    // comes before "(213)" though its text would not.
    dir.write("blt1", listing_of({
                          first_line("(213) 200-0001", " beta"),
                          "V32",
                          first_line("(213) 200-0002", "Alpha"),
                          "V32",
                          first_line("(213) 200-0003", "alpha"),
                          "V32",
                          first_line("(213) 200-0004", "\x80Zed"),
                          "V32",
                          first_line("(213) 200-0005", "Beta  "),
                          "V32",
                          first_line("(213) 200-0006", "Alpha"),
                          "V32",
                          first_line("(80 ) 555-0007", "Eighty"),
                          "V32",
                          first_line("(312) 200-0008", "Windy"),
                          "V32",
                          first_line("(213) 199-0009", "Low Exchange"),
                          "V32",
                      }));
    const struct {
        std::string sort;
        std::vector<int> boards; // by the last digit of their numbers
    } rows[] = {
        {"name", {2, 6, 5, 7, 9, 8, 3, 1, 4}},
        {"number", {7, 9, 1, 2, 3, 4, 5, 6, 8}},
        // The boards no city reaches first, then CALAN, then ILCHI1708.
        {"city", {7, 9, 1, 2, 3, 4, 5, 6, 8}},
        {"listing", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sort);
        ASSERT_EQ(run_driver(dir.path(), {"--quiet", "--sort", r.sort, "blt1", "out", "0a"}).status,
                  0);
        std::string got;
        for (const std::string& l : lines_of(slurp(dir / "out")))
            got += l.substr(l.size() - 3, 1);
        std::string want;
        for (const int b : r.boards)
            want += std::to_string(b);
        EXPECT_EQ(got, want);
    }
}

TEST(sorting, an_unknown_key_is_refused)
{
    scratch_dir dir;
    std::vector<refused_run> rows;
    for (const std::string key : {"", "Name", "names", "phone"})
        rows.push_back({{"--sort=" + key, "blt1", "out"},
                        key.empty() ? "Error: --sort needs city, number, name or listing\n"
                                      "Try 'morvex --help'.\n"
                                    : "Error: unknown sort key '" + key +
                                          "' (city, number, name or listing)\n"
                                          "Try 'morvex --help'.\n"});
    expect_refused(dir, rows);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// count records made up for files that already hold entries.
std::string old_records(int count, const std::string& name)
{
    std::string out = field3(count);
    for (int i = 0; i < count; ++i)
        out += record(name + " " + std::to_string(i), "NJNEW555-0000");
    return out;
}

TEST(sorting, adial_files_partly_filled_count_the_records_they_hold)
{
    const std::vector<std::string> chosen = {"--city", "CALAN,NJNEW,DCWAS"};
    // The boards of those cities in name order: from a run into empty files.
    std::vector<std::string> args = chosen;
    args.insert(args.end(), {"--sort", "name", "A"});
    const std::vector<std::string> boards = records_of(output_of(args));
    ASSERT_GT(boards.size(), 12u);
    {
        std::vector<std::string> plain = chosen;
        plain.push_back("A");
        std::vector<std::string> csv = chosen;
        csv.insert(csv.end(), {"--format", "csv", "blt1", "out", "ab"});
        EXPECT_EQ(boards,
                  in_order(records_of(output_of(plain)), sorted_order(output_of(csv), "name")));
    }

    const std::string full_590 = old_records(adial_support::room - 5, "Old");
    const std::string holds_10 = old_records(10, "Ten");
    const struct {
        std::string what;
        adial_support::files before;
        std::size_t first;      // the file the first new record goes to
        std::size_t room_first; // the new records it takes
    } rows[] = {
        {"BBS.DAT holds 590",
         {full_590, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         0,
         5},
        {"BBS1.DAT holds 10",
         {std::nullopt, holds_10, std::nullopt, std::nullopt, std::nullopt},
         1,
         static_cast<std::size_t>(adial_support::room) - 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        fs::copy_file(sample, dir / "blt1");
        adial_support::set_files(dir, r.before);
        std::vector<std::string> run_args = chosen;
        run_args.insert(run_args.end(), {"--quiet", "--sort", "name", "A"});
        const driver_outcome got = run_driver(dir.path(), run_args);
        ASSERT_EQ(got.status, 0) << got.out << got.err;

        std::vector<std::string> written;
        for (std::size_t i = 0; i < adial_support::names.size(); ++i) {
            const std::optional<std::string> now =
                adial_support::get(dir / adial_support::names[i]);
            if (!now)
                continue;
            // Every count field equals the records the file holds.
            ASSERT_GE(now->size(), count_length);
            EXPECT_EQ(std::stoul(now->substr(0, count_length)),
                      (now->size() - count_length) / record_length)
                << adial_support::names[i];
            std::vector<std::string> records = records_of(*now);
            // The records held before stay first, as they were.
            const std::size_t old = r.before[i] ? records_of(*r.before[i]).size() : 0;
            if (old > 0) {
                EXPECT_EQ(now->substr(count_length, old * record_length),
                          r.before[i]->substr(count_length));
            }
            written.insert(written.end(), records.begin() + static_cast<long>(old), records.end());
            if (i == r.first) {
                EXPECT_EQ(records.size() - old, std::min(r.room_first, boards.size()));
            }
        }
        EXPECT_EQ(written, boards);
    }
}

TEST(sorting, a_failed_write_of_the_sorted_boards_puts_everything_back)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit";
#else
    scratch_dir dir;
    fs::copy_file(sample, dir / "blt1");
    const std::string full_590 = old_records(adial_support::room - 5, "Old");
    dir.write("BBS.DAT", full_590);
    const old_board_list old_list(dir, "out");
    run_options limited;
    // Room for the old directory file and two records more: the sorted
    // boards fill it while they are written.
    limited.file_size_limit = full_590.size() + 2 * record_length;
    const struct {
        std::vector<std::string> args;
    } rows[] = {
        {{"--quiet", "--sort", "name", "blt1", "out", "0abcdef"}},
        {{"--quiet", "--sort", "number", "--format", "jsonl", "blt1", "out", "0abcdef"}},
        {{"--quiet", "--sort", "city", "A"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const process_result got = run_program(dir.path(), r.args, limited);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.output, "Error: Check diskspace\n");
        old_list.expect_kept();
        EXPECT_EQ(slurp(dir / "BBS.DAT"), full_590);
    }
#endif
}

#ifndef _WIN32
// Asks for a stop when the last board is handled: the pass has read its
// last line by then, so the stop is met while the sorted boards are written.
class stop_at_last final : public driver::moments {
public:
    explicit stop_at_last(int boards) : boards_(boards) {}
    void entry_handled(driver::pass_state&) override
    {
        if (++handled_ == boards_)
            os::request_stop(SIGTERM);
    }

private:
    int boards_;
    int handled_ = 0;
};
#endif

TEST(sorting, a_stop_before_the_sorted_boards_are_written_puts_everything_back)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no fork";
#else
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sort", "name", "blt1", "out", "0abc"},
          std::vector<std::string>{"--sort", "name", "A"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scratch_dir dir;
        fs::copy_file(sample, dir / "blt1");
        const std::string old = old_records(7, "Seven");
        dir.write("BBS.DAT", old);
        const old_board_list old_list(dir, "out");
        // In a child: the stop flag stays set for the rest of a process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            stop_at_last stop(args.back() == "A" ? 184 : 300);
            const driver_outcome got = run_driver(dir.path(), args, &stop);
            ::_exit(got.stop_signal == SIGTERM && got.out.empty() ? got.status : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        old_list.expect_kept();
        EXPECT_EQ(slurp(dir / "BBS.DAT"), old);
    }
#endif
}

// The buffer itself: keys in byte order, whatever their length or bytes,
// boards of one key in the order they came, texts of any size.
TEST(sorting, held_boards_come_back_in_key_order_and_whole)
{
    const std::string long_text(5 << 20, 'x'); // larger than a block
    struct board {
        std::string key, text;
    };
    std::vector<board> boards = {
        {"ABCDEFGHij", "1"},
        {"ABCDEFGHi", "2"},
        {"ABCDEFGH", "3"},
        {"AB", "4"},
        {std::string("AB\0", 3), "5"},
        {"", "6"},
        {"\xff", "7"},
        {"AB", "8"},
        {"ABCDEFGHij", "9"},
        {"ABCDEFGHIJ", long_text},
        {"a", ""},
        {"AB", "10\n"},
        // Written with its newlines as CR LF, in room for twice its size
        // that it does not fill, in a block of its own.
        {"ABCDEFGHIJK", std::string(5 << 20, 'y') + "\n"},
        {"ABCDEFGHIJ", "11"},
    };
    // Enough boards to fill several blocks.
    for (int i = 0; i < 20000; ++i)
        boards.push_back(
            {std::string(1, static_cast<char>('A' + i % 7)) + "key" + std::to_string(i % 13),
             std::string(300, static_cast<char>('a' + i % 26))});
    driver::sorted_boards held;
    for (const board& b : boards) {
        held.set_key(b.key);
        if (b.text.ends_with('\n')) {
            held.write(b.text);
        } else {
            std::memcpy(held.room(b.text.size()), b.text.data(), b.text.size());
            held.commit(b.text.size());
        }
    }
    ASSERT_EQ(held.boards(), boards.size());
    std::vector<board> want = boards;
    std::stable_sort(want.begin(), want.end(),
                     [](const board& a, const board& b) { return a.key < b.key; });
    std::vector<std::string> got;
    held.write_sorted([&](std::string_view text) { got.emplace_back(text); });
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::string text = want[i].text;
        if (text.ends_with('\n'))
            text.insert(text.size() - 1, "\r");
        ASSERT_EQ(got[i], text) << "board " << i << ", key " << testing::PrintToString(want[i].key);
    }
}

// More boards than the item array is first given room for: it grows while
// it holds them, and every board comes back, in order.
TEST(sorting, held_boards_come_back_past_the_first_room)
{
    constexpr std::uint32_t count = 1'500'000;
    constexpr std::uint32_t keys = 1000;
    driver::sorted_boards held;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string key = "Board " + std::to_string(keys + i % keys); // all four digits
        held.set_key(key);
        std::memcpy(held.room(sizeof i), &i, sizeof i);
        held.commit(sizeof i);
    }
    // Key by key, each key's boards in the order they came.
    std::uint32_t want_key = 0;
    std::uint32_t want = 0;
    std::size_t wrong = 0;
    std::size_t got_count = 0;
    held.write_sorted([&](std::string_view text) {
        std::uint32_t got = 0;
        if (text.size() == sizeof got)
            std::memcpy(&got, text.data(), sizeof got);
        if (text.size() != sizeof got || got != want)
            ++wrong;
        ++got_count;
        want += keys;
        if (want >= count)
            want = ++want_key;
    });
    EXPECT_EQ(got_count, count);
    EXPECT_EQ(wrong, 0u);
}

// Boards held under keys come back in the keys' byte order, those of one
// key in the order they came, compared either way.
void expect_byte_order_both_ways(const std::vector<std::string>& keys)
{
    std::vector<std::size_t> want(keys.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        want[i] = i;
    std::stable_sort(want.begin(), want.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    using by = driver::sorted_boards::compare_by;
    for (const by how : {by::bytes, by::words}) {
        driver::sorted_boards held;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            held.set_key(keys[i]);
            const std::string text = std::to_string(i);
            std::memcpy(held.room(text.size()), text.data(), text.size());
            held.commit(text.size());
        }
        std::vector<std::size_t> got;
        held.write_sorted(
            [&](std::string_view text) { got.push_back(std::stoul(std::string(text))); }, how);
        EXPECT_EQ(got, want) << (how == by::words ? "by words" : "by bytes");
    }
}

// The two ways of comparing keys, on keys around the length an item holds
// (19 bytes) and the 16 more of a rest read as words: shared beginnings,
// NULs, high bytes, one the beginning of another; enough boards that the
// runs of one first two bytes are sorted on threads.
TEST(sorting, keys_by_words_and_by_bytes_come_back_alike)
{
    const std::string alphabet("aB \0\xff\x7f", 6);
    const std::vector<std::string> stems = {"",
                                            "The Golden Bridge ",
                                            "AMBER ATTIC ONLINE ",
                                            std::string(24, 'x'),
                                            std::string(23, '\0'),
                                            "Wandering Bridge E",
                                            std::string("Lucky Castle\0Onlin\0", 20),
                                            "Purple Canyon Exchange, Cedar He",
                                            std::string(34, '\xff') + std::string(2, '\0')};
    std::uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::string> keys;
    for (int i = 0; i < 80000; ++i) {
        std::string key = stems[next() % stems.size()];
        for (std::size_t n = next() % 12; n > 0; --n)
            key += alphabet[next() % alphabet.size()];
        keys.push_back(key.substr(0, next() % 41));
    }
    expect_byte_order_both_ways(keys);
}

// Orders that a quicksort's partition meets at its edges: every item on
// one side of the pivot, runs longer than a block of the partition, one
// key throughout (the place alone orders), a few keys over and over.
TEST(sorting, keys_by_words_and_by_bytes_come_back_alike_in_every_arrangement)
{
    const auto numbered = [](std::size_t i) { return "Board " + std::to_string(100000 + i); };
    struct row {
        const char* name;
        std::function<std::string(std::size_t)> key_of;
    };
    constexpr std::size_t count = 5000;
    const std::vector<row> rows = {
        {"in order", numbered},
        {"in reverse", [&](std::size_t i) { return numbered(count - i); }},
        {"one key", [](std::size_t) { return std::string("The Same Board Online"); }},
        {"two keys, alternately", [](std::size_t i) { return std::string(i % 2 ? "B" : "A"); }},
        {"a key in order, one out",
         [&](std::size_t i) { return i % 100 == 0 ? std::string("Aaa") : numbered(i); }},
        {"sawtooth", [&](std::size_t i) { return numbered(i % 300); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i)
            keys.push_back(r.key_of(i));
        expect_byte_order_both_ways(keys);
    }
}

// The same on the board names and every other cut of the fuzz corpus's
// listings: text as listings hold it, many keys alike.
TEST(sorting, keys_by_words_and_by_bytes_come_back_alike_on_the_fuzz_corpus)
{
    std::vector<std::string> keys;
    for (const auto& file : std::filesystem::directory_iterator(
             std::filesystem::path(MORVEX_SOURCE_DIR) / "fuzz" / "corpus" / "listing")) {
        std::ifstream in(file.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // The board name's columns, up to the comma.
            const std::string head = line.substr(0, line.find(','));
            keys.push_back(head.substr(std::min<std::size_t>(17, head.size())));
            for (std::size_t at = 0; at < line.size(); at += 3)
                keys.push_back(line.substr(at, 1 + at % 40));
        }
    }
    ASSERT_GT(keys.size(), 1000u);
    expect_byte_order_both_ways(keys);
}

} // namespace
