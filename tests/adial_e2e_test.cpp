// Runs of the built program in Adial mode, each in a scratch directory: the
// directory files it leaves, its message and status, and what a failed
// write, a SIGTERM and a SIGKILL leave behind.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
    return test_support::listing_of({}, "(601) 342-0000 header line ");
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

// The directory's states through the built program. Without lookups "A"
// is the mode and the listing's name at once, and the output name goes
// unused.
TEST(adial_e2e, directory_states)
{
    for (const state_case& c : state_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        const std::string listing_name = c.lookups ? "blt1" : "A";
        put(dir / listing_name, listing_bytes(c.lines));
        const process_result result =
            run(dir, c.lookups ? std::vector<std::string>{"A"}
                               : std::vector<std::string>{"A", "out", ""});
        EXPECT_EQ(result.status, c.left_out > 0 ? 1 : 0);
        EXPECT_EQ(result.output, c.left_out > 0
                                     ? "Adial directory full: " + std::to_string(c.left_out) +
                                           " boards not written\n"
                                     : "");
        expect_files(dir, c.after, listing_name);
    }
}

TEST(adial_e2e, two_runs_in_a_row)
{
    scratch_dir dir;
    const auto [first, first_records] = boards(1, 2);
    const auto [second, second_records] = boards(3, 5);
    put(dir / "blt1", first);
    EXPECT_EQ(run(dir, {"A"}).status, 0);
    EXPECT_EQ(get(dir / "BBS.DAT").value_or("").size(), count_length + 2 * record_length);
    put(dir / "blt1", second);
    EXPECT_EQ(run(dir, {"a"}).status, 0);
    EXPECT_EQ(get(dir / "BBS.DAT").value_or("").size(), count_length + 5 * record_length);
    expect_files(dir, {"005" + first_records + second_records});
}

TEST(adial_e2e, missing_listing)
{
    scratch_dir dir;
    const process_result result = run(dir, {"A"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "No file named blt1 in directory\n");
    EXPECT_EQ(result.errors, "morvex: blt1: No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(adial_e2e, failed_write_leaves_every_file_as_it_was)
{
#ifdef _WIN32
    GTEST_SKIP() << "the failed write comes from a file size limit (setrlimit); Windows has none";
#else
    for (const failed_write_case& c : failed_write_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "blt1", boards(1, c.boards).first);
        const process_result result = run(dir, {"A"}, c.limit);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.output, "Error: Check diskspace\n");
        const std::string folder = c.in_full ? fs::canonical(dir.path()).string() + "/" : "";
        EXPECT_EQ(result.errors, "morvex: " + folder + c.file + ": File too large\n");
        expect_files(dir, c.before);
    }
#endif
}

#ifndef _WIN32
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
#endif

#ifndef _WIN32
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

// Stops the program and waits until it stands still: true, or false when
// it ended first. Under ThreadSanitizer on two busy cores a SIGSTOP sent
// just after a SIGCONT was seen to be lost, the program running on to its
// end while the wait went on; so the stop is sent again until it is seen.
bool stop_program(pid_t pid)
{
    for (int tries = 0;; ++tries) {
        if (tries % 100 == 0)
            ::kill(pid, SIGSTOP);
        siginfo_t info{};
        // WNOWAIT: an ended program is left for finish() to collect.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                     WSTOPPED | WEXITED | WNOWAIT | WNOHANG) != 0)
            return false;
        if (info.si_pid != 0)
            return info.si_code == CLD_STOPPED;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Stops the program again and again, and looks while it stands still: once
// reached() holds, the signal is left pending and the program goes on. So
// the signal lands in that state whatever the speed of the build or the
// load of the machine. False when the program ended first.
template <class State> bool signal_at(pid_t pid, int signal, State reached)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!stop_program(pid))
            return false;
        int stopped = 0;
        ::waitpid(pid, &stopped, WUNTRACED);
        const bool now = reached();
        if (now)
            ::kill(pid, signal);
        ::kill(pid, SIGCONT);
        if (now)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}
#endif

TEST(adial_e2e, sigterm_rolls_back)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGTERM, SIGSTOP and /proc; Windows has no signals to send";
#else
    const std::string listing = big_listing();
    {
        // The whole run, to know what an unstopped run writes.
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        ASSERT_EQ(run(dir, {"A"}).status, 0);
        const auto bbs4 = get(dir / "BBS4.DAT");
        ASSERT_TRUE(bbs4.has_value());
        EXPECT_EQ(bbs4->substr(0, count_length), "120");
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
        EXPECT_TRUE(signal_at(pid, SIGTERM, [&] { return state.second(pid, dir.path()); }))
            << "the run ended before it was seen in that state";
        const process_result result = p.finish();
        EXPECT_TRUE(result.signal == SIGTERM || result.status == 128 + SIGTERM)
            << "status " << result.status << ", signal " << result.signal;
        expect_files(dir, big_before);
    }
#endif
}

// After a SIGKILL no count field claims more records than its file holds.
TEST(adial_e2e, sigkill_leaves_count_fields_true)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGKILL; Windows has no signals to send";
#else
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
            ASSERT_GE(bytes->size(), count_length);
            const int count = std::atoi(bytes->substr(0, count_length).c_str());
            EXPECT_LE(count_length + record_length * static_cast<std::size_t>(count),
                      bytes->size());
            // Nothing more is promised: a kill can stop a write of several
            // pages between two of them, leaving part of a record behind the
            // ones the count field claims.
        }
    }
#endif
}

// The records the five files count, in slot order; fails the test where a
// file holds anything but its count field and the records it counts, or,
// after a kill (which may leave records past the count), fewer records.
std::string counted_records(const scratch_dir& dir, bool after_kill = false)
{
    std::string held;
    for (const char* name : names) {
        const auto bytes = get(dir / name);
        // A kill can come between making a file and writing its count.
        if (!bytes || (after_kill && bytes->empty()))
            continue;
        SCOPED_TRACE(name);
        const std::size_t count = std::strtoul(bytes->substr(0, count_length).c_str(), nullptr, 10);
        const std::size_t length = count_length + record_length * count;
        if (after_kill)
            EXPECT_GE(bytes->size(), length) << "a file holds less than it counts";
        else
            EXPECT_EQ(bytes->size(), length) << "a file holds more or less than it counts";
        held += bytes->substr(count_length, record_length * count);
    }
    return held;
}

// Everything in the folder is the listing or a directory file: no backup,
// no lock file, no stray name.
void expect_no_debris(const scratch_dir& dir)
{
    for (const auto& name : test_support::names_in(dir.path())) {
        const bool known =
            name == "blt1" || std::find(names.begin(), names.end(), name) != names.end();
        EXPECT_TRUE(known) << "left behind: " << name;
    }
}

// A listing of many entries, one reachable in every `every`, so that a run
// lasts long enough for another to start beside it.
std::pair<std::string, std::string> spread_boards(int reachable, int every)
{
    std::string listing = header();
    std::string records;
    for (int k = 0; k < reachable * every; ++k) {
        if (k % every == 0) {
            const board b = reachable_board(k / every);
            listing += b.line;
            records += b.record;
        } else {
            listing +=
                "(800) 555-" + number(k) + "   FREE CALL " + std::to_string(k) + ", Nowhere  Al";
        }
        listing += "\r\n" + second_line + "\r\n";
    }
    return {listing, records};
}

// Two runs started together in one folder: the second waits for the first,
// and the files hold both runs' records, each once, behind true counts.
TEST(adial_e2e, two_runs_at_once)
{
    const auto [listing, records] = spread_boards(600, 40);
    for (const bool with_entries : {false, true}) {
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(std::string(with_entries ? "BBS.DAT holds 10" : "no directory file") +
                         ", trial " + std::to_string(trial));
            scratch_dir dir;
            if (with_entries)
                put(dir / "BBS.DAT", filled(10));
            put(dir / "blt1", listing);
            int barrier[2];
            ASSERT_EQ(::pipe(barrier), 0);
            started_program first(dir.path(), {"A"}, {.barrier = barrier});
            started_program second(dir.path(), {"A"}, {.barrier = barrier});
            ::close(barrier[0]);
            ::close(barrier[1]);
            const process_result a = first.finish();
            const process_result b = second.finish();
            EXPECT_EQ(a.status, 0) << a.output << a.errors;
            EXPECT_EQ(b.status, 0) << b.output << b.errors;
            const std::string want = (with_entries ? old_records(10) : "") + records + records;
            const std::string held = counted_records(dir);
            EXPECT_EQ(held.size() / record_length, want.size() / record_length);
            EXPECT_TRUE(held == want);
            expect_no_debris(dir);
        }
    }
}

// Two runs at once in two folders whose BBS.DAT links to one file: the lock
// is on the file's own folder, so the runs take turns there too.
TEST(adial_e2e, two_runs_at_once_through_links)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links, which the program does not follow on Windows";
#else
    const auto [listing, records] = spread_boards(100, 10);
    for (int pair = 0; pair < 20; ++pair) {
        const bool with_entries = pair % 2 == 1;
        SCOPED_TRACE("pair " + std::to_string(pair) +
                     (with_entries ? ", BBS.DAT holds 10" : ", BBS.DAT empty"));
        scratch_dir dir;
        fs::create_directory(dir / "shared");
        put(dir / "shared" / "BBS.DAT", with_entries ? filled(10) : "");
        for (const char* folder : {"X", "Y"}) {
            fs::create_directory(dir / folder);
            put(dir / folder / "blt1", listing);
            fs::create_symlink("../shared/BBS.DAT", dir / folder / "BBS.DAT");
        }
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        started_program x(dir / "X", {"A"}, {.barrier = barrier});
        started_program y(dir / "Y", {"A"}, {.barrier = barrier});
        ::close(barrier[0]);
        ::close(barrier[1]);
        const process_result a = x.finish();
        const process_result b = y.finish();
        EXPECT_EQ(a.status, 0) << a.output << a.errors;
        EXPECT_EQ(b.status, 0) << b.output << b.errors;
        const std::string held = get(dir / "shared" / "BBS.DAT").value_or("");
        const std::string want = (with_entries ? old_records(10) : "") + records + records;
        EXPECT_EQ(held.substr(0, count_length),
                  field3(static_cast<int>(want.size() / record_length)));
        EXPECT_EQ(grid_fault(held), "");
        EXPECT_TRUE(held.compare(count_length, std::string::npos, want) == 0)
            << "both runs' records, each once, behind the old ones";
        for (const char* folder : {"X", "Y"})
            EXPECT_EQ(test_support::names_in(dir / folder),
                      (std::set<std::string>{"BBS.DAT", "blt1"}));
        EXPECT_EQ(test_support::names_in(dir / "shared"), std::set<std::string>{"BBS.DAT"});
    }
#endif
}

// Two runs at once, one of them stopped: the other's records are all there,
// the stopped one's not at all (or all, when it had finished).
TEST(adial_e2e, two_runs_at_once_one_stopped)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGTERM and SIGINT sent by number; Windows has no signals to send";
#else
    const auto [listing, records] = spread_boards(600, 40);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> when(0, 60);
    for (int trial = 0; trial < 4; ++trial) {
        const int delay = when(random);
        SCOPED_TRACE("stopped after " + std::to_string(delay) + " ms");
        scratch_dir dir;
        put(dir / "BBS.DAT", filled(10));
        put(dir / "blt1", listing);
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        started_program stopped(dir.path(), {"A"}, {.barrier = barrier});
        started_program kept(dir.path(), {"A"}, {.barrier = barrier});
        ::close(barrier[0]);
        ::close(barrier[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(stopped.pid(), trial % 2 == 0 ? SIGTERM : SIGINT);
        const process_result s = stopped.finish();
        const process_result k = kept.finish();
        EXPECT_EQ(k.status, 0) << k.output << k.errors;
        const bool finished = s.status == 0;
        EXPECT_TRUE(finished || s.signal == SIGTERM || s.signal == SIGINT)
            << "status " << s.status << ", signal " << s.signal;
        const std::string want = old_records(10) + records + (finished ? records : "");
        EXPECT_TRUE(counted_records(dir) == want);
        expect_no_debris(dir);
    }
#endif
}

// Two runs at once, one of them out of space: it puts back what it wrote,
// whether it ran first or second, and the other's records are all there.
TEST(adial_e2e, two_runs_at_once_one_out_of_space)
{
#ifdef _WIN32
    GTEST_SKIP() << "a file size limit (setrlimit) and SIGXFSZ; Windows has neither";
#else
    const auto [listing, records] = spread_boards(600, 40);
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        scratch_dir dir;
        put(dir / "BBS.DAT", filled(10));
        put(dir / "blt1", listing);
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        started_program full(
            dir.path(), {"A"},
            {.file_size_limit = 20000, .ignore_file_size_signal = false, .barrier = barrier});
        started_program kept(dir.path(), {"A"}, {.barrier = barrier});
        ::close(barrier[0]);
        ::close(barrier[1]);
        const process_result f = full.finish();
        const process_result k = kept.finish();
        EXPECT_EQ(f.status, 255);
        EXPECT_EQ(f.output, "Error: Check diskspace\n");
        EXPECT_EQ(k.status, 0) << k.output << k.errors;
        EXPECT_TRUE(counted_records(dir) == old_records(10) + records);
        expect_no_debris(dir);
    }
#endif
}

// Every signal that would end the run unhandled, and that a handler can
// catch, rolls back as SIGTERM does; a SIGKILL close behind a SIGINT (as
// timeout -k sends them) cuts the roll back short, and the next run
// finishes it, then adds its records once.
TEST(adial_e2e, every_ending_signal_rolls_back)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals sent by number; Windows has none";
#else
    const std::string listing = big_listing();
    const auto grown = [](const fs::path& dir) {
        std::error_code ec;
        return fs::file_size(dir / "BBS.DAT", ec) > big_before[0]->size();
    };
    for (const int signal :
         {SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(signal));
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        started_program p(dir.path(), {"A"});
        EXPECT_TRUE(signal_at(p.pid(), signal, [&] { return grown(dir.path()); }))
            << "the run ended before it wrote";
        const process_result result = p.finish();
        EXPECT_TRUE(result.signal == signal || result.status == 128 + signal)
            << "status " << result.status << ", signal " << result.signal;
        expect_files(dir, big_before);
        expect_no_debris(dir);
    }
    std::string records;
    for (int k = 0; k < big_entries / 100; ++k)
        records += reachable_board(k).record;
    for (const int delay_us : {0, 300, 3000}) {
        SCOPED_TRACE("SIGKILL " + std::to_string(delay_us) + " us after SIGINT");
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        {
            started_program p(dir.path(), {"A"});
            EXPECT_TRUE(signal_at(p.pid(), SIGINT, [&] { return grown(dir.path()); }));
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            ::kill(p.pid(), SIGKILL);
            p.finish();
        }
        const process_result next = test_support::run_program(dir.path(), {"A"});
        EXPECT_EQ(next.status, 0) << next.output << next.errors;
        EXPECT_EQ(counted_records(dir), old_records(500) + records);
        expect_no_debris(dir);
    }
#endif
}

// A SIGKILL in the middle of an append leaves the journal; the next run puts
// the files back as they were, says so, and then adds its own records once.
TEST(adial_e2e, run_after_a_killed_run)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGKILL; Windows has no signals to send";
#else
    const std::string listing = big_listing();
    std::string records;
    for (int k = 0; k < big_entries / 100; ++k)
        records += reachable_board(k).record;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        scratch_dir dir;
        set_files(dir, big_before);
        put(dir / "blt1", listing);
        {
            started_program p(dir.path(), {"A"});
            // Killed once it appends to BBS.DAT, a little later each time.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::error_code ec;
            while (fs::file_size(dir / "BBS.DAT", ec) <= big_before[0]->size() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 3));
            ::kill(p.pid(), SIGKILL);
            p.finish();
        }
        EXPECT_TRUE(fs::exists(dir / ".BBS.morvex-journal")) << "no journal under the change";

        const process_result next = test_support::run_program(dir.path(), {"A"});
        EXPECT_EQ(next.status, next.output.empty() ? 0 : 1) << next.output << next.errors;
        EXPECT_NE(
            next.errors.find("morvex: BBS.DAT: put back as it was before an interrupted run\n"),
            std::string::npos)
            << next.errors;
        const std::string held = counted_records(dir);
        const std::string want =
            (old_records(500) + records)
                .substr(0, std::min<std::size_t>(held.size(), names.size() * room_length));
        EXPECT_EQ(held.size(), want.size());
        EXPECT_TRUE(held == want) << "duplicates or lost records after the kill";
        expect_no_debris(dir);
    }
#endif
}

// (ulimit -f N; morvex A) from a shell: SIGXFSZ is not ignored there, and
// the run must not die of it.
TEST(adial_e2e, file_size_limit_from_the_shell)
{
#ifdef _WIN32
    GTEST_SKIP() << "a file size limit (setrlimit) and SIGXFSZ; Windows has neither";
#else
    scratch_dir dir;
    const files before{filled(100)};
    set_files(dir, before);
    put(dir / "blt1", boards(1, 200).first);
    const process_result result = test_support::run_program(
        dir.path(), {"A"}, {.file_size_limit = 20 * 512, .ignore_file_size_signal = false});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "Error: Check diskspace\n");
    EXPECT_EQ(result.errors, "morvex: BBS.DAT: File too large\n");
    expect_files(dir, before);
#endif
}

// The heads' table through the built program.
TEST(adial_e2e, directory_file_heads)
{
    const auto [two, two_records] = boards(1, 2);
    for (const head_case& c : head_cases(two_records)) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "blt1", two);
        const process_result result = run(dir, {"A"});
        EXPECT_EQ(result.status, c.message.empty() ? 0 : 255);
        EXPECT_EQ(result.output, c.message.empty() ? "" : c.message + "\n");
        expect_files(dir, c.after);
        expect_written_on_grid(dir, c.before);
    }
}

// A directory file the user may not write is not replaced or changed. Run
// as nobody: root writes any file whatever its mode.
TEST(adial_e2e, read_only_directory_file)
{
#ifdef _WIN32
    GTEST_SKIP() << "another user (nobody) and POSIX modes; Windows has neither";
#else
    const auto [two, two_records] = boards(1, 2);
    for (const std::string& bbs : {filled(3), std::string("000"), std::string()}) {
        SCOPED_TRACE("BBS.DAT of " + std::to_string(bbs.size()) + " bytes");
        scratch_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        put(dir / "BBS.DAT", bbs);
        put(dir / "blt1", two);
        fs::permissions(dir / "BBS.DAT",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const process_result result =
            test_support::run_program(dir.path(), {"A"}, {.as_nobody = true});
        if (::geteuid() != 0 && ::access((dir / "BBS.DAT").c_str(), W_OK) == 0)
            GTEST_SKIP() << "cannot make a file read-only for this user";
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.output, "Error: cannot write BBS.DAT: Permission denied\n");
        EXPECT_EQ(result.errors, "morvex: BBS.DAT: Permission denied\n");
        expect_files(dir, {bbs});
        EXPECT_EQ(fs::status(dir / "BBS.DAT").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
#endif
}

// Two folders whose BBS.DAT links to one file: a run killed in one leaves
// its journal beside that file, where a run from the other folder, which
// locks it too, finds it and puts the file back before adding its own
// records; the killed run's half-written records never stay under them.
TEST(adial_e2e, a_run_through_another_link_puts_back_first)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGKILL and symbolic links; Windows has neither here";
#else
    scratch_dir dir;
    for (const char* folder : {"x", "y", "shared"})
        fs::create_directory(dir / folder);
    put(dir / "shared/BBS.DAT", filled(500));
    for (const char* folder : {"x", "y"})
        fs::create_symlink("../shared/BBS.DAT", dir / folder / "BBS.DAT");
    put(dir / "x/blt1", big_listing());
    const auto [small, small_records] = boards(1, 3);
    put(dir / "y/blt1", small);
    {
        started_program p(dir / "x", {"A"});
        EXPECT_TRUE(signal_at(p.pid(), SIGKILL, [&] {
            std::error_code ec;
            return fs::file_size(dir / "shared/BBS.DAT", ec) > filled(500).size();
        })) << "the run ended before it wrote";
        p.finish();
    }
    EXPECT_TRUE(fs::exists(dir / "shared/.BBS.morvex-journal"));
    const process_result y = test_support::run_program(dir / "y", {"A"});
    EXPECT_EQ(y.status, 0) << y.output << y.errors;
    EXPECT_NE(y.errors.find("morvex: BBS.DAT: put back as it was before an interrupted run\n"),
              std::string::npos)
        << y.errors;
    EXPECT_EQ(get(dir / "shared/BBS.DAT"), "503" + old_records(500) + small_records);
    EXPECT_EQ(test_support::names_in(dir / "shared"), (std::set<std::string>{"BBS.DAT"}));
#endif
}

// What lies at the journal's name and is no journal of this user's (here a
// link) is never followed: the run is refused, naming it, and no file
// changes.
TEST(adial_e2e, something_in_the_journals_way_is_named)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links; Windows follows none here";
#else
    scratch_dir dir;
    const files before{filled(3)};
    set_files(dir, before);
    put(dir / "blt1", boards(1, 2).first);
    put(dir / "elsewhere", "not a journal");
    fs::create_symlink("elsewhere", dir / ".BBS.morvex-journal");
    const process_result got = run(dir, {"A"});
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.output, "Error: .BBS.morvex-journal is in the way\n");
    EXPECT_EQ(get(dir / "BBS.DAT"), before[0]);
    EXPECT_FALSE(get(dir / "BBS1.DAT").has_value());
    EXPECT_EQ(get(dir / "elsewhere"), "not a journal");
#endif
}

// One rule for links: a link is followed and its target updated in place;
// a dangling link or a link to anything but a regular file is refused.
TEST(adial_e2e, symlinked_directory_files)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links, which the program does not follow on Windows";
#else
    const auto [two, two_records] = boards(1, 2);
    const struct {
        const char* what;
        std::optional<std::string> target; // a regular file's bytes, else
        bool folder;                       // a folder, or nothing at all
        std::string message;
        std::string after; // the target afterwards, when it is a file
    } cases[] = {
        {"to a file with entries", filled(3), false, "", "005" + old_records(3) + two_records},
        {"to an empty file", std::string(), false, "", "002" + two_records},
        {"to 000", std::string("000"), false, "", "002" + two_records},
        {"dangling", std::nullopt, false, "Error: cannot write BBS.DAT: No such file or directory",
         ""},
        {"to a folder", std::nullopt, true, "Error: cannot write BBS.DAT: Is a directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        fs::create_directory(dir / "store");
        const fs::path target = dir / "store" / "real.dat";
        if (c.target)
            put(target, *c.target);
        else if (c.folder)
            fs::create_directory(target);
        fs::create_symlink("store/real.dat", dir / "BBS.DAT");
        put(dir / "blt1", two);
        const process_result result = run(dir, {"A"});
        EXPECT_TRUE(fs::is_symlink(dir / "BBS.DAT")) << "the link was replaced";
        if (c.message.empty()) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(difference(c.after, get(target)), "");
        } else {
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.output, c.message + "\n");
            EXPECT_EQ(result.errors, "morvex: BBS.DAT: " + c.message.substr(29) + "\n");
            EXPECT_EQ(c.folder, fs::is_directory(target));
            EXPECT_EQ(fs::exists(target), c.folder);
        }
        EXPECT_EQ(test_support::names_in(dir.path()),
                  (std::set<std::string>{"BBS.DAT", "blt1", "store"}));
    }
#endif
}

// The listing grows once the count has begun (BBS.DAT is begun anew at the
// end of the count): the run writes the boards it counted, and only those.
TEST(adial_e2e, listing_that_grows_between_the_passes)
{
    const auto [listing, records] = spread_boards(300, 400);
    scratch_dir dir;
    put(dir / "blt1", listing);
    started_program p(dir.path(), {"A"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir / "BBS.DAT") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    {
        std::ofstream more(dir / "blt1", std::ios::binary | std::ios::app);
        for (int k = 1000; k < 3000; ++k)
            more << reachable_board(k).line << "\r\n" << second_line << "\r\n";
    }
    const process_result result = p.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(counted_records(dir) == records);
}

// A run whose folder another run holds waits, says so, and then does its
// work; a stop ends the wait with nothing changed.
TEST(adial_e2e, run_waits_for_the_folder_lock)
{
#ifdef _WIN32
    GTEST_SKIP() << "the lock is held by flock and the wait ended by SIGTERM; Windows has neither";
#else
    const auto [two, two_records] = boards(1, 2);
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped while waiting" : "waits, then writes");
        scratch_dir dir;
        put(dir / "BBS.DAT", filled(3));
        put(dir / "blt1", two);
        os::unique_fd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        // Its header lines begin with "(": --quiet keeps that warning out.
        started_program p(dir.path(), {"--quiet", "A"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(get(dir / "BBS.DAT"), filled(3)) << "written while another run held the folder";
        if (stopped)
            ::kill(p.pid(), SIGTERM);
        else
            held.close();
        const process_result result = p.finish();
        EXPECT_EQ(result.errors, "morvex: waiting for another run in this folder\n");
        if (stopped) {
            EXPECT_EQ(result.signal, SIGTERM);
            expect_files(dir, {filled(3)});
        } else {
            EXPECT_EQ(result.status, 0);
            expect_files(dir, {"005" + old_records(3) + two_records});
        }
    }
#endif
}

// A run whose BBS.DAT links into a folder another run holds waits for it,
// and names that folder; a dangling link too, as the file may be made
// there while it waits.
TEST(adial_e2e, run_waits_for_the_folder_a_link_leads_to)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links, flock and SIGTERM; Windows has none of them";
#else
    const auto [two, two_records] = boards(1, 2);
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link, its file made meanwhile" : "link to a file");
        scratch_dir dir;
        fs::create_directory(dir / "shared");
        fs::create_directory(dir / "X");
        if (!dangling)
            put(dir / "shared" / "BBS.DAT", filled(3));
        put(dir / "X" / "blt1", two);
        fs::create_symlink("../shared/BBS.DAT", dir / "X" / "BBS.DAT");
        const fs::path shared = fs::canonical(dir / "shared");
        os::unique_fd held(::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        // Its header lines begin with "(": --quiet keeps that warning out.
        started_program p(dir / "X", {"--quiet", "A"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (dangling) {
            EXPECT_FALSE(fs::exists(shared / "BBS.DAT"))
                << "made while another run held the folder";
            put(shared / "BBS.DAT", filled(3));
        } else {
            EXPECT_EQ(get(shared / "BBS.DAT"), filled(3))
                << "written while another run held the folder";
        }
        held.close();
        const process_result result = p.finish();
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.errors, "morvex: waiting for another run in " + shared.string() + "\n");
        EXPECT_EQ(get(shared / "BBS.DAT"), "005" + old_records(3) + two_records);
    }
#endif
}

} // namespace
