// Runs of the built program in Adial mode, each in a scratch directory: the
// directory files it leaves, its message and status, and what a failed
// write, a SIGTERM and a SIGKILL leave behind.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adial_support.hpp"

namespace {

using namespace adial_support;
using test_support::process_result;
using test_support::started_program;

// Reachable boards on four cities, each with its record.
struct board {
    std::string line;
    std::string record;
};

board reachable_board(int k)
{
    const std::string name = "BOARD " + std::to_string(k);
    switch (k % 4) {
    case 0:
        return {"(601) 349-" + number(k) + "   " + name + ", Memphis TN  Jo Smith",
                record(name, "TNMEM349-" + number(k))};
    case 1:
        return {"(212) 200-" + number(k) + "   " + name + ", New York NY  Ann Lee",
                record(name, "NYNYO200-" + number(k))};
    case 2:
        return {"(602) 373-" + number(k) + "   " + name + ", Phoenix AZ  Al Gore",
                record(name, "AZPHO1602373-" + number(k))};
    default:
        return {"(312) 200-" + number(k) + "   " + name + ", Chicago IL  Bo Diddley",
                record(name, "ILCHI1708200-" + number(k))};
    }
}

std::string header()
{
    return test_support::listing({}, "(601) 342-0000 header line ");
}

// A listing of boards from..to (each followed by its second line) and the
// records they give.
std::pair<std::string, std::string> boards(int from, int to)
{
    std::string listing = header();
    std::string records;
    for (int k = from; k <= to; ++k) {
        const board b = reachable_board(k);
        listing += b.line + "\r\n" + second_line + "\r\n";
        records += b.record;
    }
    return {listing, records};
}

process_result run(const scratch_dir& dir, const std::vector<std::string>& args,
                   rlim_t file_size_limit = 0)
{
    return test_support::run_program(dir.path(), args, {.file_size_limit = file_size_limit});
}

TEST(adial_e2e, directory_states)
{
    const auto [two, two_records] = boards(1, 2);
    const auto [twelve, twelve_records] = boards(1, 12);
    const board b1 = reachable_board(1);
    const board b2 = reachable_board(2);
    const board b3 = reachable_board(3);
    // The line after a reachable first line is its second line, whatever it
    // holds; the one after an unreachable first line is a line of its own.
    const std::string hidden = header() + b1.line + "\r\n" + reachable_board(9).line + "\r\n" +
                               "(800) 555-1212   FREE CALL, Nowhere  Al\r\n" + b2.line + "\r\n" +
                               second_line + "\r\n" + b3.line + "\r\n" + second_line + "\r\n";
    const struct {
        const char* what;
        files before;
        std::string listing;
        files after;
    } cases[] = {
        {"no directory file", {}, two, {"002" + two_records}},
        {"590 and 12 reachable",
         {filled(590)},
         twelve,
         {"595" + old_records(590) + twelve_records.substr(0, 5 * 74),
          "007" + twelve_records.substr(5 * 74)}},
        {"BBS1.DAT without BBS.DAT",
         {std::nullopt, filled(4)},
         two,
         {std::nullopt, "006" + old_records(4) + two_records}},
        {"second lines", {}, hidden, {"003" + b1.record + b2.record + b3.record}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "blt1", c.listing);
        const process_result result = run(dir, {"A"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "");
        expect_files(dir, c.after);
    }
}

TEST(adial_e2e, two_runs_in_a_row)
{
    scratch_dir dir;
    const auto [first, first_records] = boards(1, 2);
    const auto [second, second_records] = boards(3, 5);
    put(dir / "blt1", first);
    EXPECT_EQ(run(dir, {"A"}).status, 0);
    EXPECT_EQ(get(dir / "BBS.DAT").value_or("").size(), 151u);
    put(dir / "blt1", second);
    EXPECT_EQ(run(dir, {"a"}).status, 0);
    EXPECT_EQ(get(dir / "BBS.DAT").value_or("").size(), 373u);
    expect_files(dir, {"005" + first_records + second_records});
}

TEST(adial_e2e, missing_listing)
{
    scratch_dir dir;
    const process_result result = run(dir, {"A"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "No file named blt1 in directory");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(adial_e2e, no_lookups_with_empty_parameter_string)
{
    // Three arguments: "A" is the mode and the listing's name at once.
    scratch_dir dir;
    put(dir / "A", boards(1, 3).first);
    const process_result result = run(dir, {"A", "out", ""});
    EXPECT_EQ(result.status, 0);
    expect_files(dir, {}, "A");
}

TEST(adial_e2e, more_boards_than_five_files_hold)
{
    scratch_dir dir;
    const files before{filled(595), filled(595), filled(595), filled(595), filled(590)};
    set_files(dir, before);
    const auto [listing, records] = boards(1, 12);
    put(dir / "blt1", listing);
    const process_result result = run(dir, {"A"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Adial directory full: 7 boards not written\n");
    files after = before;
    after[4] = "595" + old_records(590) + records.substr(0, 5 * 74);
    expect_files(dir, after);
}

TEST(adial_e2e, failed_write_leaves_every_file_as_it_was)
{
    const struct {
        const char* what;
        files before;
        int boards;
        rlim_t limit;
    } cases[] = {
        {"appending behind old records", {filled(590), "000 stale"}, 12, 3 + 590 * 74 + 100},
        {"a further file", {"594" + old_records(1), "000 stale"}, 100, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "blt1", boards(1, c.boards).first);
        const process_result result = run(dir, {"A"}, c.limit);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.output, "Error: Check diskspace\n");
        expect_files(dir, c.before);
    }
}

// A big listing: one reachable board in every hundred, so records are
// written all through the main pass and reach all five files.
constexpr int big_entries = 200000;
const files big_before{filled(500), "000 stale\r\n"};

std::string big_listing()
{
    std::string listing = header();
    listing.reserve(static_cast<std::size_t>(big_entries) * 90);
    for (int k = 0; k < big_entries; ++k) {
        if (k % 100 == 0)
            listing += reachable_board(k / 100).line;
        else
            listing +=
                "(800) 555-" + number(k) + "   FREE CALL " + std::to_string(k) + ", Nowhere  Al";
        listing += "\r\n" + second_line + "\r\n";
    }
    return listing;
}

// Whether the process has path open; true where that cannot be seen.
bool has_open(pid_t pid, const fs::path& path)
{
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    if (!fs::exists("/proc/self/fd", ec))
        return true;
    for (const auto& entry : fs::directory_iterator(fds, ec))
        if (fs::read_symlink(entry.path(), ec) == path)
            return true;
    return false;
}

// Stops the program again and again, and looks while it stands still: once
// reached() holds, SIGTERM is left pending and the program goes on. So the
// signal lands in that state whatever the speed of the build or the load
// of the machine. False when the program ended first.
template <class State> bool sigterm_at(pid_t pid, State reached)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        ::kill(pid, SIGSTOP);
        siginfo_t info{};
        // WNOWAIT: an ended program is left for finish() to collect.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
            info.si_code != CLD_STOPPED)
            return false;
        int stopped = 0;
        ::waitpid(pid, &stopped, WUNTRACED);
        const bool now = reached();
        if (now)
            ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        if (now)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

TEST(adial_e2e, sigterm_rolls_back)
{
    const std::string listing = big_listing();
    {
        // The whole run, to know what an unstopped run writes.
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        ASSERT_EQ(run(dir, {"A"}).status, 0);
        const auto bbs4 = get(dir / "BBS4.DAT");
        ASSERT_TRUE(bbs4.has_value());
        EXPECT_EQ(bbs4->substr(0, 3), "120");
    }
    // Stopped once records are being written (BBS.DAT has grown), and once
    // the listing is open but BBS.DAT still as it was (the counting pass or
    // the start of the writing one).
    const auto grown = [](const fs::path& dir) {
        std::error_code ec;
        return fs::file_size(dir / "BBS.DAT", ec) > big_before[0]->size();
    };
    const std::pair<const char*, std::function<bool(pid_t, const fs::path&)>> states[] = {
        {"records written", [&](pid_t, const fs::path& dir) { return grown(dir); }},
        {"listing open, BBS.DAT untouched",
         [&](pid_t pid, const fs::path& dir) {
             return has_open(pid, dir / "blt1") && !grown(dir);
         }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.first);
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        started_program p(dir.path(), {"A"});
        const pid_t pid = p.pid();
        EXPECT_TRUE(sigterm_at(pid, [&] { return state.second(pid, dir.path()); }))
            << "the run ended before it was seen in that state";
        const process_result result = p.finish();
        EXPECT_TRUE(result.signal == SIGTERM || result.status == 128 + SIGTERM)
            << "status " << result.status << ", signal " << result.signal;
        expect_files(dir, big_before);
    }
}

// After a SIGKILL no count field claims more records than its file holds.
TEST(adial_e2e, sigkill_leaves_count_fields_true)
{
    const std::string listing = big_listing();
    std::chrono::microseconds whole{0};
    {
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(run(dir, {"A"}).status, 0);
        whole = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - begin);
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> when(0, whole.count());
    for (int attempt = 0; attempt < 5; ++attempt) {
        const long delay = when(random);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        started_program p(dir.path(), {"A"});
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(p.pid(), SIGKILL);
        p.finish();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto bytes = get(dir / names[i]);
            if (!bytes)
                continue;
            SCOPED_TRACE(names[i]);
            if (i == 1 && *bytes == *big_before[1])
                continue; // not begun anew yet
            if (bytes->empty())
                continue; // created, count field not yet written: claims nothing
            ASSERT_GE(bytes->size(), 3u);
            const int count = std::atoi(bytes->substr(0, 3).c_str());
            EXPECT_LE(3 + 74 * static_cast<std::size_t>(count), bytes->size());
            // Nothing more is promised: a kill can stop a write of several
            // pages between two of them, leaving part of a record behind the
            // ones the count field claims.
        }
    }
}

} // namespace
