// The Adial directory files, driven through the library: a listing written
// here, the header pass, a main pass like the driver's, then the bytes of all
// five files compared with bytes built by hand from the record layout.
#include <array>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "adial/adial.hpp"
#include "driver/moments.hpp"
#include "listing/entries.hpp"
#include "listing/listing.hpp"
#include "os/descriptors.hpp"
#include "os/line_reader.hpp"
#include "outdial/outdial.hpp"
#include "text/columns.hpp"

#include "adial_support.hpp"

namespace {

using namespace adial_support;
using test_support::process_result;

// The main pass of an Adial run, driven by the driver's own pass: each
// board handled is parsed and its record written, limit records at most
// (-1: every one). Without lookups no board is reached.
void main_pass(adial::directory& dir, const std::string& listing_path, bool lookups,
               long limit = -1)
{
    struct writing final : driver::moments {
        writing(adial::directory& dir, long limit) : dir_(dir), limit_(limit) {}
        void entry_handled(driver::pass_state& s) override
        {
            if (handled_ == limit_)
                return;
            listing::parse_entry_fields(*s.entries, fields_, s.city_code);
            dir_.write_adial_record(s.city_code, fields_);
            ++handled_;
        }
        adial::directory& dir_;
        long limit_;
        long handled_ = 0;
        listing::entry_fields fields_;
    } work(dir, limit);
    driver::schedule schedule;
    schedule.entry_handled.push_back(&work);
    os::line_reader in(os::open_for_reading(listing_path), listing::listing_lines);
    listing::entry_reader entries(in);
    driver::pass_state state;
    state.adial_mode = true;
    state.order_string = lookups ? "A" : ""; // an empty one looks nothing up
    state.entries = &entries;
    driver::run_pass(state, schedule);
}

// Both passes over dir/listing, which must fail with status 255: the
// message they fail with.
std::string failure_of_run(const fs::path& dir)
{
    adial::directory directory(dir.string());
    try {
        if (!directory.adial_header_pass((dir / "listing").string()))
            return "the listing could not be opened";
        main_pass(directory, (dir / "listing").string(), true);
        directory.close();
    } catch (const os::failure& failure) {
        EXPECT_EQ(failure.status(), 255);
        return failure.what();
    }
    return "no failure reported";
}

TEST(adial, directory_states)
{
    for (const state_case& c : state_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "listing", listing_bytes(c.lines));
        adial::directory directory(dir.path().string());
        ASSERT_TRUE(directory.adial_header_pass((dir / "listing").string(), c.lookups));
        EXPECT_EQ(directory.output_name(), c.output_name);
        main_pass(directory, (dir / "listing").string(), c.lookups);
        directory.close();
        EXPECT_EQ(directory.left_out(), c.left_out);
        expect_files(dir, c.after, "listing");
    }
}

// Every state put back byte for byte, whether the run stops right after the
// header pass, after one record, after a move to a further file, or at the
// end of the listing before close(); and by the destructor too.
TEST(adial, roll_back_restores_every_state)
{
    for (const state_case& c : state_cases()) {
        for (const long limit : {0L, 1L, 6L, -1L}) {
            for (const bool explicit_roll_back : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + ", records " + std::to_string(limit) +
                             (explicit_roll_back ? ", roll_back()" : ", destructor"));
                scratch_dir dir;
                set_files(dir, c.before);
                put(dir / "listing", listing_bytes(c.lines));
                {
                    adial::directory directory(dir.path().string());
                    ASSERT_TRUE(directory.adial_header_pass((dir / "listing").string(), c.lookups));
                    main_pass(directory, (dir / "listing").string(), c.lookups, limit);
                    if (explicit_roll_back) {
                        directory.roll_back();
                        directory.roll_back();
                        directory.close(); // settles nothing once rolled back
                    }
                }
                expect_files(dir, c.before, "listing");
            }
        }
    }
}

// A folder whose name is no ASCII: the roll back opens the files again by
// their UTF-8 names and puts each back, appended and replaced alike.
TEST(adial, roll_back_in_a_folder_named_in_utf8)
{
    const std::u8string u8name = u8"Z\u00fcrich \u03a9";
    const std::string name(reinterpret_cast<const char*>(u8name.data()), u8name.size());
    scratch_dir top;
    const fs::path folder = top.path() / u8name;
    fs::create_directory(folder);
    const files before{filled(room - 5), "000 stale"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (before[i])
            put(folder / names[i], *before[i]);
    put(folder / "listing", listing_bytes(memphis_boards(1, 12)));
    const std::string utf8_folder = top.path().string() + "/" + name;
    {
        adial::directory directory(utf8_folder);
        ASSERT_TRUE(directory.adial_header_pass(utf8_folder + "/listing"));
        main_pass(directory, utf8_folder + "/listing", true);
        EXPECT_NE(get(folder / "BBS1.DAT"), before[1]) << "nothing written to roll back";
        directory.roll_back();
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(difference(before[i], get(folder / names[i])), "") << names[i];
}

TEST(adial, worked_example_records)
{
    scratch_dir dir;
    put(dir / "listing", listing_bytes(memphis_boards(1, 2)));
    adial::directory directory(dir.path().string());
    ASSERT_TRUE(directory.adial_header_pass((dir / "listing").string()));

    listing::entry_fields fields;
    fields.board_name = "THE EXAMPLE BOARD";
    fields.local_number = "555-1234";
    EXPECT_TRUE(directory.write_adial_record("NJNEW", fields));
    EXPECT_EQ(fields.board_name, "THE EXAMPLE BOARD");
    fields.board_name = "A VERY LONG EXAMPLE BOARD NAME";
    fields.local_number = "555-9876";
    EXPECT_TRUE(directory.write_adial_record("DCWAS301-", fields));
    EXPECT_EQ(fields.board_name, "A VERY LONG EXAMPLE BOAR"); // cut on the field itself
    directory.close();

    const std::string first = "!THE EXAMPLE BOARD" + std::string(9, ' ') + "/" + "  " +
                              "NJNEW555-1234" + std::string(31, ' ');
    const std::string second = "!A VERY LONG EXAMPLE BOAR" + std::string(2, ' ') + "/" + "  " +
                               "DCWAS301-555-9876" + std::string(27, ' ');
    ASSERT_EQ(first.size(), record_length);
    ASSERT_EQ(second.size(), record_length);
    expect_files(dir, {"002" + first + second}, "listing");
}

// The directory reports what it does, in order: the files being prepared,
// ready, and each further file that takes records.
TEST(adial, reports_what_it_does)
{
    class recorder final : public adial::events {
    public:
        void preparing() override { told.emplace_back("preparing"); }
        void prepared() override { told.emplace_back("prepared"); }
        void file_started(std::string_view name) override { told.emplace_back(name); }
        std::vector<std::string> told;
    };
    scratch_dir dir;
    put(dir / "BBS.DAT", filled(room - 1));
    put(dir / "listing", listing_bytes(memphis_boards(1, 3)));
    recorder events;
    {
        adial::directory directory(dir.path().string(), nullptr, &events);
        ASSERT_TRUE(directory.adial_header_pass((dir / "listing").string()));
        EXPECT_EQ(events.told, (std::vector<std::string>{"preparing", "prepared"}));
        main_pass(directory, (dir / "listing").string(), true);
        directory.close();
    }
    EXPECT_EQ(events.told, (std::vector<std::string>{"preparing", "prepared", "BBS1.DAT"}));
    EXPECT_EQ(get(dir / "BBS1.DAT")->substr(0, count_length), "002");
}

TEST(adial, two_runs_in_a_row)
{
    scratch_dir dir;
    const struct {
        int from, to;
    } runs[] = {{1, 2}, {3, 5}};
    for (const auto& run : runs) {
        put(dir / "listing", listing_bytes(memphis_boards(run.from, run.to)));
        adial::directory directory(dir.path().string());
        ASSERT_TRUE(directory.adial_header_pass((dir / "listing").string()));
        main_pass(directory, (dir / "listing").string(), true);
        directory.close();
        EXPECT_EQ(get(dir / "BBS.DAT").value_or("").size(),
                  count_length + static_cast<std::size_t>(run.to) * record_length);
        expect_files(dir, {field3(run.to) + memphis_records(1, run.to)}, "listing");
    }
}

// No listing (or a folder in its place): false, and no directory file made.
TEST(adial, missing_listing_touches_nothing)
{
    scratch_dir dir;
    fs::create_directory(dir / "folder");
    for (const char* name : {"no-such-listing", "folder"}) {
        SCOPED_TRACE(name);
        adial::directory directory(dir.path().string());
        EXPECT_FALSE(directory.adial_header_pass((dir / name).string()));
        directory.close();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// A directory file that cannot be written: the failure names it, and what the
// run had already done is rolled back.
TEST(adial, cannot_write_directory_file)
{
    const struct {
        const char* what;
        files before;
        const char* blocked; // made a folder, which no file can replace
        int lines;
        const char* message;
        long records_before_failure;
    } cases[] = {
        {"first file", {}, "BBS.DAT", 1, "Error: cannot write BBS.DAT: Is a directory", 0},
        {"file moved on to",
         {filled(room - 5)},
         "BBS1.DAT",
         12,
         "Error: cannot write BBS1.DAT: Is a directory",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        fs::create_directory(dir / c.blocked);
        fs::create_directory(fs::path(dir / c.blocked) / "keep");
        put(dir / "listing", listing_bytes(memphis_boards(1, c.lines)));
        EXPECT_EQ(failure_of_run(dir.path()), c.message);
        EXPECT_TRUE(fs::is_directory(fs::path(dir / c.blocked) / "keep"));
        fs::remove_all(dir / c.blocked);
        expect_files(dir, c.before, "listing");
    }
}

// The heads' table through the library: a refusal comes from the header
// pass, before any file is written, also for a file the pass would move on
// to later; it names the file.
TEST(adial, directory_file_heads)
{
    for (const head_case& c : head_cases(memphis_records(1, 2))) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "listing", listing_bytes(memphis_boards(1, 2)));
        adial::directory directory(dir.path().string());
        std::string message;
        try {
            ASSERT_TRUE(directory.adial_header_pass((dir / "listing").string()));
        } catch (const os::failure& failure) {
            EXPECT_EQ(failure.status(), 255);
            message = failure.what();
        }
        EXPECT_EQ(message, c.message);
        if (message.empty()) {
            main_pass(directory, (dir / "listing").string(), true);
            directory.close();
        }
        expect_files(dir, c.after, "listing");
        expect_written_on_grid(dir, c.before);
    }
}

#ifndef _WIN32
// A write that fails for real (RLIMIT_FSIZE) in a child, which reports its
// message through a pipe (a pipe is not held to the file size limit).
process_result run_under_file_size_limit(const scratch_dir& dir, rlim_t limit)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0)
            std::_Exit(3);
        int status = 0;
        {
            adial::directory directory(dir.path().string());
            try {
                if (!directory.adial_header_pass((dir / "listing").string()))
                    std::_Exit(4);
                main_pass(directory, (dir / "listing").string(), true);
                directory.close();
            } catch (const os::failure& failure) {
                directory.roll_back();
                const std::string message = failure.what();
                if (!os::write_all(channel[1], message.data(), message.size()))
                    std::_Exit(5);
                status = failure.status();
            }
        }
        std::_Exit(status);
    }
    ::close(channel[1]);
    return test_support::finish_child(pid, channel[0]);
}
#endif

TEST(adial, failed_write_rolls_back)
{
#ifdef _WIN32
    GTEST_SKIP() << "fork and a file size limit (setrlimit); Windows has neither";
#else
    for (const failed_write_case& c : failed_write_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_files(dir, c.before);
        put(dir / "listing", listing_bytes(memphis_boards(1, c.boards)));
        const process_result result = run_under_file_size_limit(dir, c.limit);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.output, "Error: Check diskspace");
        expect_files(dir, c.before, "listing");
    }
#endif
}

} // namespace
