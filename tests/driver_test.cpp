#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "adial_support.hpp"
#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "listing/layout.hpp"
#include "os/files.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

// Numbers whose reachability the table fixes: the given rows.
const std::string tnmem = "(601) 342-1111";   // TNMEM
const std::string nynyo = "(212) 200-2222";   // NYNYO
const std::string ilchi = "(312) 200-3333";   // ILCHI1708
const std::string no_key = "(800) 555-4444";  // 800 is no key
const std::string no_list = "(601) 200-5555"; // not among 601's five

std::string sample()
{
    return listing_of({
        first_line(tnmem, "First Board"),
        "HST, first description",
        first_line(no_key, "Toll Board"),
        "2400, not reachable",
        first_line(nynyo, "Second Board"),
        "V32, second",
        first_line(no_list, "Other Board"),
        "9600, also not reachable",
        first_line(ilchi, "Third Board"),
        "HST, third",
    });
}

// A run's counts and its board list, for listings whose entries meet the
// rules of the pass one way or another.
TEST(driver, counts_and_board_lists)
{
    // A 150-character header line is two reads, so the 25 reads end one line
    // early and the last header line is met as a line of the pass; a piece
    // after 99 characters that begins with "(" is a first line.
    std::string pieces = std::string(150, '=') + "\r\n";
    for (int i = 2; i < listing::layout::header_lines; ++i)
        pieces += "header\r\n";
    pieces += nynyo + " is in the last header line\r\n";
    pieces +=
        std::string(listing::layout::read_size, '.') + tnmem + "   Piece Board, x  Jane Doe\r\n";
    const struct {
        const char* what;
        std::string listing;
        std::vector<std::string> args; // the listing is "in", the list "out"
        std::int64_t processed;
        std::int64_t reachable;
        std::vector<std::string> held;     // texts the list holds
        std::vector<std::string> not_held; // texts it does not
        long lines = -1;                   // its CR LF lines, when told
    } rows[] = {
        {"reachable boards are written",
         sample(),
         {"in", "out", "abc"},
         5,
         3,
         {"TNMEM    342-1111", "ILCHI1708200-3333"},
         {"Toll Board", "NoPC"}},
        {"a leading zero writes every board",
         sample(),
         {"in", "out", "0abc"},
         5,
         3,
         {"NoPC 800-555-4444", "NoPC 601-200-5555"},
         {},
         5},
        {"an empty parameter string looks nothing up",
         sample(),
         {"in", "out", ""},
         5,
         0,
         {},
         {},
         0},
        // The unreachable board's second line begins with "(": it is an
        // entry of its own. The reachable board's second line is taken by
        // the parser.
        {"second lines of passed-over entries are tested",
         listing_of({
             first_line(no_key, "Toll"),
             first_line(nynyo, "Met In Line Two"),
             "HST, its own second line",
             first_line(tnmem, "Reached"),
             first_line(ilchi, "Consumed As Line Two"),
         }),
         {"in", "out", "abc"},
         3,
         2,
         {"Met In Line Two", "Reached"},
         {"Toll", "Consumed"}},
        {"header and long lines are counted in pieces",
         pieces,
         {"in", "out", "0abc"},
         2,
         2,
         {},
         {},
         2},
        {"a short listing gives an empty list",
         "only\r\n" + nynyo + "   on line two of the header\r\n",
         {"in", "out", "abc"},
         0,
         0,
         {},
         {},
         0},
        {"columns without digits give zero",
         listing_of({"(   ) 342-1111   No Area, x", "second"}),
         {"in", "out", "0a"},
         1,
         0,
         {"NoPC    -342-1111\r\n"},
         {},
         1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        dir.write("in", r.listing);
        const driver_outcome got = run_driver(dir.path(), r.args);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.processed, r.processed);
        EXPECT_EQ(got.reachable, r.reachable);
        ASSERT_TRUE(fs::exists(dir / "out"));
        const std::string out = slurp(dir / "out");
        for (const std::string& text : r.held)
            EXPECT_NE(out.find(text), std::string::npos) << text << " in:\n" << out;
        for (const std::string& text : r.not_held)
            EXPECT_EQ(out.find(text), std::string::npos) << text << " in:\n" << out;
        if (r.lines >= 0) {
            long lines = 0;
            for (std::size_t at = out.find("\r\n"); at != std::string::npos;
                 at = out.find("\r\n", at + 2))
                ++lines;
            EXPECT_EQ(lines, r.lines) << out;
            EXPECT_TRUE(out.empty() || out.ends_with("\r\n")) << out;
        }
    }
}

// The default names: blt1 read, mor_vex written, with "abc".
TEST(driver, default_names)
{
    scratch_dir dir;
    dir.write("blt1", sample());
    const driver_outcome got = run_driver(dir.path(), {});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.reachable, 3);
    EXPECT_NE(slurp(dir / "mor_vex").find("TNMEM    342-1111"), std::string::npos);
}

TEST(driver, failures_and_their_statuses)
{
    scratch_dir dir;
    dir.write("in", sample());
    fs::create_directory(dir / "folder");
    struct {
        std::vector<std::string> args;
        int status;
        std::string messages;
        std::string errors;
    } const rows[] = {
        {{"missing", "out"},
         255,
         driver::usage_text,
         "morvex: missing: No such file or directory\n"},
        {{"folder", "out"}, 255, driver::usage_text, "morvex: folder: Is a directory\n"},
        {{"in", "no/such/dir/out"},
         255,
         "Error: Check diskspace\n",
         "morvex: no/such/dir/out: No such file or directory\n"},
        {{"in", "in"}, 255, "Error: output would overwrite the listing in\n", ""},
        {{"in", "./in"}, 255, "Error: output would overwrite the listing in\n", ""},
        {{"A"},
         255,
         "No file named blt1 in directory\n",
         "morvex: blt1: No such file or directory\n"},
        {{"h", "in", "out"}, 0, driver::help_text, ""},
        {{"--version"}, 0, "MOR_VEX " MORVEX_TEST_VERSION "\n", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : ""));
        const driver_outcome got = run_driver(dir.path(), r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.messages);
        EXPECT_EQ(got.err, r.errors);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "folder"}));
    }
    EXPECT_EQ(slurp(dir / "in"), sample()) << "the listing was changed";
}

TEST(driver, hard_link_to_the_listing_is_the_listing)
{
    scratch_dir dir;
    dir.write("in", sample());
    fs::create_hard_link(dir / "in", dir / "link");
    const driver_outcome got = run_driver(dir.path(), {"in", "link"});
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(slurp(dir / "in"), sample());
}

TEST(driver, adial_mode_never_handles_unreachable_boards)
{
    // With three arguments "A" is also the input name.
    scratch_dir adial_dir;
    adial_dir.write("A", sample());
    const driver_outcome adial = run_driver(adial_dir.path(), {"A", "ignored", "0abc"});
    EXPECT_EQ(adial.status, 0);
    EXPECT_EQ(adial.reachable, 3);
    EXPECT_FALSE(fs::exists(adial_dir / "ignored"));
    EXPECT_EQ(slurp(adial_dir / "BBS.DAT").size(), 3u + 3u * 74u);
}

// The board list's own calls made to fail one at a time, as a full disk or
// a lost server would; the table is put back at the end of the scope.
class failing_output_call {
public:
    enum which { close, fchmod, rename };
    explicit failing_output_call(which call) : saved_(os::files)
    {
        calls = 0;
        switch (call) {
        case close:
            os::files.close = [](int fd) {
                ++calls;
                ::close(fd);
                errno = EIO;
                return -1;
            };
            break;
        case fchmod:
            os::files.chmod = [](int, unsigned) {
                ++calls;
                errno = EIO;
                return -1;
            };
            break;
        case rename:
            os::files.rename = [](const char*, const char*) {
                ++calls;
                errno = EIO;
                return -1;
            };
            break;
        }
    }
    ~failing_output_call() { os::files = saved_; }
    failing_output_call(const failing_output_call&) = delete;
    failing_output_call& operator=(const failing_output_call&) = delete;

    static inline int calls = 0;

private:
    os::file_calls saved_;
};

// A failed close, chmod or rename leaves the old list, under every name it
// has, and nothing beside it. A list with a second name is written where it
// is and so is neither chmodded nor renamed.
TEST(driver, failed_close_chmod_or_rename_keeps_the_old_list)
{
    const struct {
        const char* what;
        failing_output_call::which call;
        bool second_name;
    } rows[] = {
        {"close", failing_output_call::close, false},
        {"fchmod", failing_output_call::fchmod, false},
        {"rename", failing_output_call::rename, false},
        {"close of a list with a second name", failing_output_call::close, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        dir.write("in", sample());
        const old_board_list old(
            dir, "out", r.second_name ? std::optional<std::string>("other") : std::nullopt);
        driver_outcome got{};
        {
            const failing_output_call failing(r.call);
            got = run_driver(dir.path(), {"in", "out", "0abcdef"});
            EXPECT_EQ(failing_output_call::calls, 1) << "the faked call was never made";
        }
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.out, "Error: Check diskspace\n");
        EXPECT_EQ(got.err, "morvex: out: Input/output error\n");
        old.expect_kept();
    }
}

// Throws what it is given at one moment of a run: at run_start, or when
// the given entry is handled (after the writer has written it).
class throw_at final : public driver::moments {
public:
    throw_at(std::exception_ptr what, int entry) : what_(std::move(what)), entry_(entry) {}
    void run_start(driver::pass_state&) override
    {
        if (entry_ == 0)
            std::rethrow_exception(what_);
    }
    void entry_handled(driver::pass_state&) override
    {
        if (++handled_ == entry_)
            std::rethrow_exception(what_);
    }

private:
    std::exception_ptr what_;
    int entry_;
    int handled_ = 0;
};

std::string message_of(const std::exception_ptr& what)
{
    try {
        std::rethrow_exception(what);
    } catch (const std::exception& e) {
        return std::string("Error: ") + e.what() + "\n";
    } catch (...) {
        return "Error: unknown failure\n";
    }
}

// A failure that is not the program's own (out of memory, a string too
// long, a file system error, anything thrown) still rolls back the
// directory files and gives back the old board list, in place or beside
// it, and ends the run with its text and 255.
TEST(driver, foreign_failures_put_everything_back)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) {
        lines.push_back(first_line(tnmem, "Board " + std::to_string(i)));
        lines.push_back("HST, files");
    }
    const std::string many = listing_of(lines);
    const adial_support::files directory = {adial_support::filled(adial_support::room - 5),
                                            adial_support::filled(3)};
    const std::exception_ptr thrown[] = {
        std::make_exception_ptr(std::bad_alloc()),
        std::make_exception_ptr(std::length_error("basic_string::_M_create")),
        std::make_exception_ptr(fs::filesystem_error("cannot open", fs::path("somewhere"),
                                                     std::make_error_code(std::errc::io_error))),
        std::make_exception_ptr(42),
    };
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool second_name;
    } modes[] = {
        {"board list beside the old one", {"blt1", "out", "0abcdef"}, false},
        {"board list with a second name", {"blt1", "out", "0abcdef"}, true},
        {"Adial", {"A"}, false},
    };
    for (const auto& mode : modes) {
        for (const auto& what : thrown) {
            for (const int entry : {0, 1, 7}) {
                SCOPED_TRACE(std::string(mode.what) + ", " + message_of(what) + "at entry " +
                             std::to_string(entry));
                scratch_dir dir;
                dir.write("blt1", many);
                std::optional<old_board_list> old;
                if (mode.args[0] == "A")
                    adial_support::set_files(dir, directory);
                else
                    old.emplace(dir, "out",
                                mode.second_name ? std::optional<std::string>("other")
                                                 : std::nullopt);
                throw_at thrower(what, entry);
                const driver_outcome got = run_driver(dir.path(), mode.args, &thrower);
                EXPECT_EQ(got.status, 255);
                EXPECT_EQ(got.stop_signal, 0);
                EXPECT_EQ(got.out, message_of(what));
                EXPECT_EQ(got.err, "");
                if (old)
                    old->expect_kept();
                else
                    adial_support::expect_files(dir, directory);
            }
        }
    }
}

// The names written beside a list cannot be guessed, and one that is taken
// all the same is passed over for another: the system's unnamed file is
// refused here, and the first two names tried are in the way.
TEST(driver, a_name_in_the_way_beside_the_list_is_passed_over)
{
    static int in_the_way = 0;
    static std::vector<std::string> tried;
    in_the_way = 2;
    tried.clear();
    const os::file_calls saved = os::files;
    os::files.open = [](const char* name, int flags, unsigned mode) {
        const std::string base = fs::path(name).filename().string();
#ifdef O_TMPFILE
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
#endif
        if ((flags & O_EXCL) != 0 && base.starts_with(".out.morvex-")) {
            tried.push_back(base);
            if (in_the_way > 0) {
                --in_the_way;
                errno = EEXIST;
                return -1;
            }
        }
        return os::system_files.open(name, flags, mode);
    };
    scratch_dir dir;
    dir.write("in", sample());
    dir.write("out", "old\n");
    const driver_outcome got = run_driver(dir.path(), {"in", "out", "0abcdef"});
    os::files = saved;
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_NE(slurp(dir / "out"), "old\n");
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), 3u) << "a name tried twice";
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out"}));
}

// Lowers the file size limit below the old list and then throws, so that
// the old bytes cannot be put back.
class limit_then_throw final : public driver::moments {
public:
    void entry_handled(driver::pass_state&) override
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 50;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        throw std::bad_alloc();
    }
};

// Where the old bytes cannot be put back, the journal that holds them stays
// and standard error says so; the next run that writes the list puts them
// back first, and says that too.
TEST(driver, old_list_that_cannot_be_put_back_is_named)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit and no fork";
#else
    scratch_dir dir;
    dir.write("in", sample());
    const std::string old_bytes(200, 'o');
    dir.write("out", old_bytes);
    fs::create_hard_link(dir / "out", dir / "other");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        limit_then_throw thrower;
        const driver_outcome got = run_driver(dir.path(), {"in", "out", "0abcdef"}, &thrower);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        dir.write("errors", got.err);
        ::_exit(got.status == 255 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not end with 255";
    const std::set<std::string> names = names_in(dir.path());
    std::string journal;
    for (const std::string& name : names)
        if (name.ends_with(".journal"))
            journal = name;
    ASSERT_FALSE(journal.empty()) << "no journal kept";
    const std::string real_folder = fs::canonical(dir.path()).string();
    EXPECT_EQ(slurp(dir / "errors"),
              "morvex: out: not put back: File too large; the next run that writes it puts it "
              "back from " +
                  real_folder + "/" + journal + "\n");
    EXPECT_NE(slurp(dir / "out"), old_bytes);

    // The next run puts the old list back before its own work; this one
    // then fails at its start, so what it leaves is what it put back.
    throw_at fails(std::make_exception_ptr(std::bad_alloc()), 0);
    const driver_outcome next = run_driver(dir.path(), {"in", "out", "0abcdef"}, &fails);
    EXPECT_EQ(next.status, 255);
    EXPECT_EQ(next.err, "morvex: out: put back as it was before an interrupted run\n");
    EXPECT_EQ(slurp(dir / "out"), old_bytes);
    EXPECT_EQ(slurp(dir / "other"), old_bytes);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out", "other", "errors"}));
#endif
}

} // namespace
