// The Windows twins of the platform layer: names in UTF-16, the board list
// put in place and its failure path, the folder lock between processes,
// and the console's Ctrl-Break ending a run. Built for Windows only.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "driver/driver.hpp"
#include "listing/entries.hpp"
#include "os/descriptors.hpp"
#include "os/line_reader.hpp"
#include "os/output_file.hpp"
#include "os/platform.hpp"
#include "os/stop.hpp"
#include "os/win/console_writer.hpp"
#include "os/win/wide.hpp"
#include "support.hpp"
#include <langinfo.h>
#include <term.h>

namespace {

using namespace test_support;

// Opens the file through CreateFileW itself, so the tests can check a UTF-16 name without leaning
// on the os layer they are testing. The bytes come back raw, with CR LF still visible. A failed
// open of whatever kind gives "<missing>", not just an absent file.
std::string read_wide(const std::wstring& name)
{
    // Only reading is shared, so the open fails while a handle with write access is still open on
    // the file: a writer must be closed first.
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with a count of zero, so the count has to be tested
    // as well as the result.
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    ::CloseHandle(h);
    return bytes;
}

TEST(windows_platform, utf8_names_reach_windows_as_utf16)
{
    scratch_dir dir;
    // Declared after dir and so destroyed before it.
    in_directory here(dir.path());
    // Latin, Greek and a character outside the BMP (a surrogate pair).
    const std::string name = "Gr\xC3\xBC\xC3\x9F"
                             "e-\xCE\xA9-\xF0\x9F\x98\x80.txt";
    // The last character takes two wchar_t units here, D83D DE00, for the four bytes F0 9F 98 80
    // above. The narrow literal is split before "e-" because the e would otherwise be read as one
    // more hex digit of \x9F.
    const std::wstring wide = L"Gr\u00FC\u00DFe-\u03A9-\U0001F600.txt";
    EXPECT_EQ(os::win::to_wide(name), wide);
    EXPECT_EQ(os::win::to_utf8(wide), name);
    {
        os::output_file out(name, "Error: Check diskspace");
        out.write("one\ntwo\n");
        out.close();
    }
    // The bytes as written, newlines as CR LF and nothing else changed.
    EXPECT_EQ(read_wide(wide), "one\r\ntwo\r\n");
    {
        // The reader has a block of its own so that it is gone before the file is removed below.
        // The CR LF on disk must come back as a bare newline.
        os::line_reader in(os::open_for_reading(name), listing::listing_lines);
        std::string line;
        ASSERT_TRUE(in.read_line(line));
        EXPECT_EQ(line, "one\n");
    }
    os::file_info info;
    ASSERT_TRUE(os::info_at(name, info));
    // Each line is three letters and CR LF, so 5 + 5 = 10 bytes on disk for the 8 that were
    // written.
    EXPECT_EQ(info.size, 10);
    EXPECT_TRUE(os::remove_file(name));
    // Looked up by the UTF-16 name, which shows that remove_file reached the same file and not one
    // under a differently converted name.
    EXPECT_EQ(read_wide(wide), "<missing>");
}

TEST(windows_platform, positioned_reads_and_writes_leave_the_offset_alone)
{
    scratch_dir dir;
    const std::string name = (dir / "f").string();
    const int fd = os::open_file(name, O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    // Takes over closing the descriptor, also when an assertion leaves the test early; fd stays in
    // use as a plain number until owned.close().
    os::unique_fd owned(fd);
    ASSERT_TRUE(os::write_all(fd, "abcdef", 6));
    // Two bytes at offset 1 turn "abcdef" into "aXYdef". The plain write before it left the file
    // offset at 6, and that must still hold afterwards.
    ASSERT_TRUE(os::write_all_at(fd, "XY", 2, 1));
    char got[4] = {};
    EXPECT_EQ(::pread(fd, got, 3, 3), 3);
    EXPECT_EQ(std::string(got, 3), "def");
    EXPECT_EQ(::pread(fd, got, 3, 100), 0); // past the end
    // The g lands at offset 6 only if neither the write at 1 nor the reads at 3 and 100 moved the
    // offset; otherwise the final text would differ from "aXYdefg".
    ASSERT_TRUE(os::write_all(fd, "g", 1)); // where the plain writes left off
    ASSERT_TRUE(owned.close());
    EXPECT_EQ(slurp(name), "aXYdefg");
}

TEST(windows_platform, the_board_list_replaces_the_old_one_or_leaves_it)
{
    scratch_dir dir;
    const std::string name = (dir / "mor_vex").string();
    dir.write("mor_vex", "old bytes\r\n");
    {
        os::output_file out(name, "Error: Check diskspace");
        out.write("new\n");
        out.close();
    }
    EXPECT_EQ(slurp(name), "new\r\n");
    // The list must be the only name in the folder, so a temporary file left over from the
    // replacement would fail here.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"mor_vex"});

    // Held open by a reader that does not share deleting: Windows refuses
    // to replace it, the reason says why, and the old list stays as it was.
    const HANDLE held =
        ::CreateFileW(os::win::to_wide(name).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::ostringstream notices;
    std::string reason;
    // The failure may come from the constructor, the write or the close. If none of them throws,
    // reason stays empty and the comparison after the block fails, so no separate check is needed
    // here.
    try {
        os::output_file out(name, "Error: Check diskspace", &notices);
        out.write("newer\n");
        out.close();
    } catch (const os::failure& f) {
        EXPECT_STREQ(f.what(), "Error: Check diskspace");
        EXPECT_EQ(f.status(), 255);
        reason = f.reason();
    }
    ::CloseHandle(held);
    EXPECT_EQ(reason, name + ": File in use by another program");
    EXPECT_EQ(slurp(name), "new\r\n");
    // A refused replacement must clean up after itself too: just the old list remains.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"mor_vex"});
    EXPECT_EQ(notices.str(), "");
}

TEST(windows_platform, a_folder_lock_is_one_descriptor_at_a_time)
{
    scratch_dir dir;
    // Two separate opens of one folder in one process. The lock belongs to the open descriptor and
    // not to the process, so the two can compete just as two runs would.
    os::unique_fd first(os::open_file(dir.path().string(), O_RDONLY | O_DIRECTORY));
    os::unique_fd second(os::open_file(dir.path().string(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    os::file_info a;
    os::file_info b;
    ASSERT_TRUE(os::info_of(first.get(), a));
    ASSERT_TRUE(os::info_of(second.get(), b));
    EXPECT_EQ(a.kind, os::file_kind::folder);
    EXPECT_EQ(a.inode, b.inode);
    // Without this the equality above would also pass if the inode were never filled in and both
    // were zero.
    EXPECT_NE(a.inode, 0u);
    ASSERT_EQ(::flock(first.get(), LOCK_EX | LOCK_NB), 0);
    // LOCK_NB makes the second attempt fail at once; without it the call would wait for a lock
    // that this same thread holds.
    EXPECT_EQ(::flock(second.get(), LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_TRUE(first.close()); // gives the lock up
    EXPECT_EQ(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
    // A file is no folder.
    dir.write("plain", "x");
    EXPECT_EQ(os::open_file((dir / "plain").string(), O_RDONLY | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(windows_platform, a_named_pipe_is_refused_as_the_listing)
{
    scratch_dir dir;
    // The process id keeps the name apart from that of another test process running at the same
    // time.
    const std::string name = "\\\\.\\pipe\\morvex-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE pipe = ::CreateNamedPipeW(os::win::to_wide(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // Nothing is ever written to the pipe, so a program that tried to read it as a listing would
    // wait. It has to refuse by the kind of file, and leave no output in the folder.
    const process_result got = run_program(dir.path(), {name, "out"});
    ::CloseHandle(pipe);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.output, "Error: " + name + " is not a regular file\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

TEST(windows_platform, the_console_is_driven_by_ecma48_sequences)
{
    // The cursor address counts from 1; colours 8 to 15 are the bright ones.
    const struct {
        const char* capability;
        long parameter1;
        long parameter2;
        std::string sequence;
    } rows[] = {
        {"cup", 0, 0, "\x1b[1;1H"},   {"cup", 23, 79, "\x1b[24;80H"}, {"setaf", 1, 0, "\x1b[31m"},
        {"setaf", 12, 0, "\x1b[94m"}, {"setab", 4, 0, "\x1b[44m"},    {"setab", 9, 0, "\x1b[101m"},
    };
    // For example, "cup" with 23, 79 gives row 24, column 80. Colour 1 gives 30 + 1 = 31 and
    // colour 12 gives 90 + (12 - 8) = 94; for the background, 4 gives 40 + 4 = 44 and 9 gives 100
    // + (9 - 8) = 101.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.capability);
        const char* const cap = tigetstr(r.capability);
        ASSERT_NE(cap, nullptr);
        const char* const got = tparm(cap, r.parameter1, r.parameter2, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
        ASSERT_NE(got, nullptr);
        // One side is a std::string, so the text is compared and not the pointers.
        EXPECT_EQ(got, r.sequence);
    }
    EXPECT_EQ(std::string(tigetstr("sgr0")), "\x1b[0m");
    EXPECT_EQ(std::string(tigetstr("civis")), "\x1b[?25l");
    EXPECT_EQ(std::string(tigetstr("cnorm")), "\x1b[?25h");
    EXPECT_EQ(tigetstr("smacs"), nullptr); // boxes are drawn in UTF-8
    EXPECT_EQ(tigetnum("colors"), 16);

    // No window on what is no console, nor for a terminal by another name.
    scratch_dir dir;
    os::unique_fd file(os::open_file((dir / "screen").string(), O_WRONLY | O_CREAT, 0666));
    ASSERT_TRUE(file);
    // Starts at a value that is not expected, so the 0 checked below must have been stored by
    // setupterm.
    int error = -1;
    EXPECT_NE(setupterm(nullptr, file.get(), &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_NE(setupterm("xterm", 1, &error), 0);
    // Neither refused call may leave a current terminal behind.
    EXPECT_EQ(cur_term, nullptr);
    EXPECT_STREQ(nl_langinfo(CODESET), "");
}

// What a console_writer writes through fd, in pieces that cut a character.
void write_in_pieces(int fd, const std::string& text)
{
    // The writer serves as the stream buffer of out, so it is declared first and outlives the
    // stream that points to it.
    os::win::console_writer writer(fd);
    std::ostream out(&writer);
    // The flush after each piece makes the writer deal with an unfinished character instead of
    // seeing the whole text at once. In "Z\xC3\xBCrich \xFF\n\xE2\x82\xAC" the fourth piece ends
    // after \xE2\x82 and the fifth is \xAC alone. substr shortens the last piece where the text
    // runs out.
    for (std::size_t at = 0; at < text.size(); at += 3)
        out << text.substr(at, 3) << std::flush;
    // A stream keeps its error state, so this one check also catches a failure in an earlier
    // piece.
    EXPECT_TRUE(out.flush());
}

TEST(windows_platform, text_reaches_a_console_as_its_characters_whatever_its_code_page)
{
    // The console the test was started on, else one of its own (Wine makes
    // a working one only on a terminal: the test windows_console.on_a_terminal
    // runs this on one).
    const bool own = ::GetConsoleOutputCP() == 0;
    // A process can be attached to one console at most, so it lets go of whatever it has before
    // asking for a new one.
    if (own) {
        ::FreeConsole();
        ::AllocConsole();
    }
    // Asked again after the attempt to make a console: zero still means there is none. Otherwise
    // this is the code page to put back at the end.
    const UINT page = ::GetConsoleOutputCP();
    if (page == 0) {
        // With the variable set the test was promised a terminal, so a missing console is a
        // failure there and not a skip that could go unnoticed.
        if (std::getenv("MORVEX_TEST_CONSOLE") != nullptr)
            FAIL() << "no console on the terminal";
        GTEST_SKIP() << "no console here: run on a terminal by windows_console.on_a_terminal";
    }
    // CONOUT$ names the console's screen buffer even when standard output is redirected. Read
    // access is needed as well as write, since the text is read back from the screen.
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    // Left at code page 437, as many consoles are found.
    ASSERT_TRUE(::SetConsoleOutputCP(437));
    DWORD mode_before = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &mode_before));
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Taken before anything is written: the cursor position is where the text will start, and so
    // where it is read back from.
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
    // The descriptor now owns the handle, so closing fd at the end closes both and there is no
    // CloseHandle for console.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(console), 0);
    ASSERT_GE(fd, 0);

    // Two, three and four bytes a character, each cut by the pieces.
    write_in_pieces(fd, "Error: not a phone number: Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80");
    const std::wstring expected = L"Error: not a phone number: Z\u00FCrich \u20AC \U0001F600";
    // Sized in UTF-16 units, so the last character counts as two. It is cut below to the number
    // really read.
    std::wstring shown(expected.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(::ReadConsoleOutputCharacterW(
        console, shown.data(), static_cast<DWORD>(shown.size()), info.dwCursorPosition, &read));
    shown.resize(read);
    EXPECT_EQ(os::win::to_utf8(shown), os::win::to_utf8(expected));
    // The console as it was found.
    EXPECT_EQ(::GetConsoleOutputCP(), 437U);
    DWORD mode_after = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &mode_after));
    // Together with the code page check this requires the writer to undo any change it makes to
    // the console, which other programs share.
    EXPECT_EQ(mode_after, mode_before);
    ::_close(fd);
    ::SetConsoleOutputCP(page);
    if (own)
        ::FreeConsole();
}

// The same writer on a descriptor that is no console must pass bytes through. The newline stays a
// bare LF here, unlike what output_file puts on disk.
TEST(windows_platform, text_reaches_a_file_as_its_bytes)
{
    scratch_dir dir;
    const std::string name = (dir / "messages.txt").string();
    {
        // Closed at the end of the block, before the file is read back.
        os::unique_fd file(os::open_file(name, O_WRONLY | O_CREAT | O_TRUNC, 0666));
        ASSERT_TRUE(file);
        // UTF-8, a byte that is no UTF-8 and a line end: each kept as it is.
        write_in_pieces(file.get(), "Z\xC3\xBCrich \xFF\n\xE2\x82\xAC");
    }
    EXPECT_EQ(slurp(name), "Z\xC3\xBCrich \xFF\n\xE2\x82\xAC");
}

TEST(windows_platform, a_failure_says_the_reason_windows_gives)
{
    scratch_dir dir;
    in_directory here(dir.path());
    // A real listing, so that the run gets as far as its output file and fails there and not on
    // its input.
    dir.write("blt1", slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1"));
    // Held open by another program, which shares it with no one.
    const HANDLE held = ::CreateFileW(L"held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const struct {
        const char* name;
        const char* reason;
    } rows[] = {
        {"held.txt", "File in use by another program"}, {"a*b.txt", "Not a valid file name"},
        {"a?b.txt", "Not a valid file name"},           {"a<b.txt", "Not a valid file name"},
        {"a|b.txt", "Not a valid file name"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::ostringstream out, err;
        driver::run_options options;
        options.err = &err;
        // Each row's name is given as the output file. It is relative, and so is "blt1": both
        // depend on the working directory set above.
        const std::string_view args[] = {"--quiet", "blt1", r.name};
        const driver::run_result got = driver::run(args, out, options);
        EXPECT_EQ(got.status, 255);
        // The message on the ordinary output is the same for every row; the reason that tells them
        // apart goes to options.err alone.
        EXPECT_EQ(out.str(), "Error: Check diskspace\n");
        EXPECT_NE(err.str().find(std::string(": ") + r.reason + "\n"), std::string::npos)
            << err.str();
    }
    ::CloseHandle(held);
}

TEST(windows_platform, an_environment_variable_comes_in_utf8)
{
    // As cmd's %CD% puts it there, in a folder named with an accent and a
    // letter that no ANSI code page holds along with it.
    ASSERT_EQ(::_wputenv(L"MORVEX_TEST_FOLDERS=C:\\Caf\u00E9;C:\\\u03A9"), 0);
    EXPECT_EQ(os::environment_variable("MORVEX_TEST_FOLDERS"),
              std::optional<std::string>("C:\\Caf\xC3\xA9;C:\\\xCE\xA9"));
    // To the C runtime an assignment with nothing after the equals sign removes the variable, so
    // the lookup below must give no value and not an empty string.
    ASSERT_EQ(::_wputenv(L"MORVEX_TEST_FOLDERS="), 0);
    EXPECT_EQ(os::environment_variable("MORVEX_TEST_FOLDERS"), std::nullopt);
}

// The built program started with its standard error in a file.
class waiting_run {
public:
    // Starts the program in dir with its output and errors going to files there and its input from
    // NUL, and returns without waiting for it. A failed start does not throw: started() is then
    // false and there is no process to wait for.
    waiting_run(const fs::path& dir, const std::wstring& args,
                const std::wstring& program = os::win::to_wide(MORVEX_BIN))
        : errors_(dir / "errors.txt"), output_(dir / "output.txt")
    {
        // The child can use the three handles only if they are inheritable and CreateProcessW is
        // told to pass handles on; both are needed.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Sharing is wide open because errors() reads this file while the child still has it open
        // for writing.
        const HANDLE err = ::CreateFileW(errors_.wstring().c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE out = ::CreateFileW(output_.wstring().c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE null =
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null;
        startup.hStdOutput = out;
        startup.hStdError = err;
        // The program's path is quoted because it may hold spaces. The arguments are added as they
        // are, so the caller must quote any that need it.
        std::wstring line = L"\"" + program + L"\" " + args;
        PROCESS_INFORMATION info{};
        // CreateProcessW may write into the command line, so it gets the buffer of a string that
        // can be changed.
        started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    dir.wstring().c_str(), &startup, &info) != 0;
        ::CloseHandle(err);
        ::CloseHandle(out);
        ::CloseHandle(null);
        if (started_) {
            ::CloseHandle(info.hThread);
            process_ = info.hProcess;
            id_ = info.dwProcessId;
        }
    }
    // Ends a run that nobody waited for, such as one still behind a lock when an assertion fails.
    // After status() the handle is null and nothing is done.
    ~waiting_run()
    {
        if (process_ != nullptr) {
            ::TerminateProcess(process_, 1);
            ::CloseHandle(process_);
        }
    }
    // To be checked before says_it_waits() or status(), which both need a process handle.
    bool started() const { return started_; }
    DWORD id() const { return id_; }
    std::string errors() const { return slurp(errors_); }
    std::string output() const { return slurp(output_); }
    // Until the run says it waits for the lock, or ends; false if it ended.
    bool says_it_waits()
    {
        // Polls the error file, pausing up to 10 ms a turn by waiting on the process itself, so a
        // run that ends is noticed without further delay.
        while (errors().find("waiting for another run") == std::string::npos)
            if (::WaitForSingleObject(process_, 10) == WAIT_OBJECT_0)
                return false;
        return true;
    }
    // Waits without a time limit, so whatever blocks the run must be out of the way first. It
    // gives up the process handle and can therefore be called once only.
    int status()
    {
        ::WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        ::CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
    }

private:
    fs::path errors_;
    fs::path output_;
    bool started_ = false;
    // Not null only while this object has a handle to close: from a successful start until
    // status() or the destructor.
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

TEST(windows_platform, the_tables_are_found_beside_an_exe_in_a_folder_of_any_name)
{
    scratch_dir dir;
    const fs::path home = dir.path() / L"J\u00FCrgen \u20AC";
    fs::create_directories(home);
    fs::copy_file(MORVEX_BIN, home / L"morvex.exe");
    fs::copy_file(fs::path(MORVEX_SOURCE_DIR) / "data" / "outdial-1988-02.table",
                  home / L"outdial-1988-02.table");
    // The run's working directory is the parent folder, which has no table, so the table can be
    // found only through the location of the exe.
    waiting_run run(dir.path(), L"--table 1988-02 --which 818-805-1234",
                    (home / L"morvex.exe").wstring());
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.status(), 0) << run.errors();
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(run.output(), "818-805-1234 CAGLE\n");
}

// Locks dir as a run does, then starts "morvex A" there, which must say it
// waits.
void start_behind_a_lock(const fs::path& dir, os::unique_fd& lock, std::optional<waiting_run>& run)
{
    // The caller owns the descriptor, so the lock lasts beyond this function until the caller
    // closes it.
    lock = os::unique_fd(os::open_file(dir.string(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    // Built in place, so the process handle has a single owner and is never copied.
    run.emplace(dir, L"A");
    ASSERT_TRUE(run->started());
    ASSERT_TRUE(run->says_it_waits()) << run->errors();
}

TEST(windows_platform, a_run_waits_for_the_folder_lock_of_another_process)
{
    scratch_dir dir;
    dir.write("blt1", slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1"));
    os::unique_fd lock;
    std::optional<waiting_run> waiting;
    // A failed ASSERT in the helper returns from the helper alone; this wrapper makes it end the
    // test too, before the empty optional could be used.
    ASSERT_NO_FATAL_FAILURE(start_behind_a_lock(dir.path(), lock, waiting));
    waiting_run& run = *waiting;
    // While it waits the run must not have made its output yet; the file may appear only after the
    // lock is closed below.
    EXPECT_FALSE(fs::exists(dir / "BBS.DAT"));
    ASSERT_TRUE(lock.close());
    EXPECT_EQ(run.status(), 0) << run.errors();
    EXPECT_TRUE(fs::exists(dir / "BBS.DAT"));
    EXPECT_NE(run.errors().find("morvex: waiting for another run in this folder\n"),
              std::string::npos);
}

TEST(windows_platform, console_events_ask_for_a_stop_as_sigint_does)
{
    // A stop already requested in this process would make the checks below pass for the wrong
    // reason.
    ASSERT_FALSE(os::stop_requested());
    // CTRL_CLOSE_EVENT is 2, so this is 102, which is no console event. The handler must decline
    // it and leave the stop unset.
    EXPECT_FALSE(os::win::on_console_event(CTRL_CLOSE_EVENT + 100)); // not ours
    EXPECT_FALSE(os::stop_requested());
    EXPECT_TRUE(os::win::on_console_event(CTRL_BREAK_EVENT));
    EXPECT_TRUE(os::stop_requested());
    EXPECT_EQ(os::stop_signal(), SIGINT);
    try {
        os::check_stop();
        ADD_FAILURE() << "no stop";
    } catch (const os::failure& f) {
        // 128 plus the number of SIGINT, 2: the status a shell reports for a command ended by that
        // signal.
        EXPECT_EQ(f.status(), 130);
    }
}

TEST(windows_platform, ctrl_break_ends_a_run_as_sigint_does)
{
    scratch_dir dir;
    dir.write("blt1", slurp(fs::path(MORVEX_SOURCE_DIR) / "examples" / "blt1"));
    // Known old content, to show at the end that the interrupted run left the file alone.
    dir.write("BBS.DAT", "000");
    // A console for the run to share, where the tests have none.
    const bool console = ::GetConsoleCP() != 0 || ::AllocConsole() != 0;
    // Declared before the run, so it is destroyed after it: if the test ends early, the process is
    // told to end before the lock is let go.
    os::unique_fd lock;
    std::optional<waiting_run> waiting;
    ASSERT_NO_FATAL_FAILURE(start_behind_a_lock(dir.path(), lock, waiting));
    waiting_run& run = *waiting;
    if (!console)
        GTEST_SKIP() << "no console to share with the run (error " << ::GetLastError() << ")";
    // Sent to every process of the console, this one too, which lets it
    // pass.
    ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    // Group 0 means every process on this console. The handler above has to be in place first, or
    // the default action would end the test process as well.
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        GTEST_SKIP() << "this console sends no Ctrl-Break (error " << ::GetLastError() << ")";
    // The lock is still held here, so the run can have ended only through the event and not by
    // getting its turn.
    EXPECT_EQ(run.status(), 130) << run.errors();
    EXPECT_EQ(slurp(dir / "BBS.DAT"), "000");
}

} // namespace
