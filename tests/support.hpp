// Shared test fixtures: scratch directories, listings built in memory, runs
// of the built program.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.hpp"
#include "listing/layout.hpp"
#include "os/descriptors.hpp"

namespace test_support {

namespace fs = std::filesystem;

// Writes a file's whole bytes; the test fails where they are not written.
inline void put(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A fresh directory, removed with everything in it at the end of the test.
class scratch_dir {
public:
    scratch_dir()
    {
        char name[] = "/tmp/morvex-test-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        path_ = name;
    }
    ~scratch_dir() { fs::remove_all(path_); }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    fs::path write(const std::string& name, const std::string& bytes) const
    {
        put(path_ / name, bytes);
        return path_ / name;
    }

private:
    fs::path path_;
};

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sixteen bytes a row, each row its offset first and its printable bytes
// last, so that a mismatch shows where it starts: length bytes from from.
inline std::string hex_dump(std::string_view bytes, std::size_t from = 0,
                            std::size_t length = std::string_view::npos)
{
    std::string dump;
    char cell[32];
    const std::size_t end = from + std::min(length, bytes.size() - std::min(from, bytes.size()));
    for (std::size_t row = from; row < end; row += 16) {
        std::snprintf(cell, sizeof cell, "%06zx ", row);
        dump += cell;
        std::string printable;
        for (std::size_t i = row; i < row + 16 && i < end; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            std::snprintf(cell, sizeof cell, " %02x", c);
            dump += cell;
            printable += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        dump += "  " + printable + "\n";
    }
    return dump;
}

// A listing: its header lines (the header text and the line's number), then
// the given lines, all with CR LF.
inline std::string listing_of(const std::vector<std::string>& lines,
                              const std::string& header = "Header line ")
{
    std::string bytes;
    for (int i = 1; i <= listing::layout::header_lines; ++i)
        bytes += header + std::to_string(i) + "\r\n";
    for (const auto& l : lines)
        bytes += l + "\r\n";
    return bytes;
}

// A board's first line: the number, then the name from column 18, then a
// comma and the free text ending in the sysop's name.
inline std::string first_line(const std::string& number, const std::string& name,
                              const std::string& rest = " Springfield  Jane Doe")
{
    return number + "   " + name + "," + rest;
}

// Changes the working directory for the lifetime of the object.
class in_directory {
public:
    explicit in_directory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~in_directory() { fs::current_path(old_); }
    in_directory(const in_directory&) = delete;
    in_directory& operator=(const in_directory&) = delete;

private:
    fs::path old_;
};

struct process_result {
    int status = -1; // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string output; // standard output
    std::string errors; // standard error, when it was collected
};

inline void read_to_end(int fd, std::string& bytes)
{
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
}

#ifndef _WIN32
// Reads a child's output (and its standard error, when error_fd is one) to
// its end, then reaps the child.
inline process_result finish_child(pid_t pid, int output_fd, int error_fd = -1)
{
    process_result result;
    read_to_end(output_fd, result.output);
    if (error_fd >= 0)
        read_to_end(error_fd, result.errors);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}
#endif

struct run_options {
    // Standard input holds these bytes and then ends; else it is /dev/null.
    std::optional<std::string> input = std::nullopt;
    // An alarm that outlives exec, so that a hanging run ends with SIGALRM
    // instead of hanging the test; 0 sets none.
    unsigned alarm_seconds = 0;
    // RLIMIT_FSIZE for the run, with SIGXFSZ ignored so that a write past it
    // fails instead of killing; 0 sets none.
    rlim_t file_size_limit = 0;
    // Whether the run starts with SIGXFSZ ignored under that limit; else it
    // starts with the default action, as from a shell's ulimit -f.
    bool ignore_file_size_signal = true;
    // Run as the user nobody (from root), for whom permissions count.
    bool as_nobody = false;
    // The run starts once every writing end of this pipe is closed: two
    // runs given the same pipe start together when the test closes its end.
    const int* barrier = nullptr;
};

#ifndef _WIN32
// The built program started in dir with args; finish() (or the destructor)
// collects its standard output and status.
class started_program {
public:
    started_program(const fs::path& dir, const std::vector<std::string>& args,
                    const run_options& options = {})
    {
        int pipe_fds[2];
        int input_fds[2];
        int error_fds[2];
        if (::pipe(pipe_fds) != 0 || ::pipe(input_fds) != 0 || ::pipe(error_fds) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(options.input ? input_fds[0] : null_fd, STDIN_FILENO);
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::dup2(error_fds[1], STDERR_FILENO);
            for (const int fd :
                 {pipe_fds[0], pipe_fds[1], input_fds[0], input_fds[1], error_fds[0], error_fds[1]})
                ::close(fd);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(127);
            if (options.barrier != nullptr) {
                ::close(options.barrier[1]);
                char byte;
                while (::read(options.barrier[0], &byte, 1) != 0 && errno == EINTR) {
                }
                ::close(options.barrier[0]);
            }
            if (options.as_nobody && ::geteuid() == 0 &&
                (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(127);
            std::signal(SIGXFSZ, SIG_DFL);
            if (options.file_size_limit > 0) {
                if (options.ignore_file_size_signal)
                    std::signal(SIGXFSZ, SIG_IGN); // stays ignored across exec
                const rlimit cap{options.file_size_limit, options.file_size_limit};
                if (::setrlimit(RLIMIT_FSIZE, &cap) != 0)
                    ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(MORVEX_BIN)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (options.alarm_seconds > 0)
                ::alarm(options.alarm_seconds);
            ::execv(MORVEX_BIN, argv.data());
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        ::close(input_fds[0]);
        ::close(error_fds[1]);
        err_fd_ = error_fds[0];
        // Small enough for the pipe's buffer, so this never waits. A program
        // that ended without reading it (EPIPE) is for the test to judge.
        if (options.input &&
            !os::write_all(input_fds[1], options.input->data(), options.input->size()) &&
            errno != EPIPE)
            std::abort();
        ::close(input_fds[1]);
        out_fd_ = pipe_fds[0];
    }
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;
    ~started_program()
    {
        if (out_fd_ >= 0)
            finish();
    }

    pid_t pid() const { return pid_; }

    process_result finish()
    {
        const int fd = out_fd_;
        const int err = err_fd_;
        out_fd_ = -1;
        err_fd_ = -1;
        return finish_child(pid_, fd, err);
    }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
};
#else
} // namespace test_support
#include "support_win.hpp"
namespace test_support {
#endif

// TMPDIR for the runs started, in this process or as programs, while it
// lives; the old one back after.
class tmpdir_for_runs {
public:
    explicit tmpdir_for_runs(const fs::path& dir)
    {
        if (const char* const old = std::getenv("TMPDIR"))
            old_ = old;
        ::setenv("TMPDIR", dir.string().c_str(), 1);
    }
    ~tmpdir_for_runs()
    {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    tmpdir_for_runs(const tmpdir_for_runs&) = delete;
    tmpdir_for_runs& operator=(const tmpdir_for_runs&) = delete;

private:
    std::optional<std::string> old_;
};

// Runs the built program in dir with args to its end.
inline process_result run_program(const fs::path& dir, const std::vector<std::string>& args,
                                  const run_options& options = {})
{
    return started_program(dir, args, options).finish();
}

// The driver run in this process, in dir, with its messages and its
// refusals caught.
struct driver_outcome {
    int status;
    std::string out;
    std::string err;
    std::int64_t reachable = 0; // the boards the pass found reachable
    std::int64_t processed = 0; // the entries it read
    int stop_signal = 0;
};

// options as given, but for err, which is caught.
inline driver_outcome run_driver(const fs::path& dir, const std::vector<std::string>& args,
                                 driver::run_options options)
{
    in_directory here(dir);
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    options.err = &err;
    const driver::run_result result = driver::run(views, out, options);
    return {result.status,          out.str(),         err.str(), result.reachable_count,
            result.processed_count, result.stop_signal};
}

// extra_work is done at every moment after the program's own.
inline driver_outcome run_driver(const fs::path& dir, const std::vector<std::string>& args,
                                 driver::moments* extra_work = nullptr)
{
    driver::run_options options;
    options.extra_work = extra_work;
    return run_driver(dir, args, options);
}

// The driver run in a scratch folder, with no more than its arguments.
inline driver_outcome run_in(const scratch_dir& dir, const std::vector<std::string>& args)
{
    return run_driver(dir.path(), args);
}

// The names in dir, without its path.
inline std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A board list from an earlier run, at list in dir and under second_name
// too when one is given. expect_kept(): every name still holds it, and the
// folder holds the names it held once the list was made, nothing beside.
class old_board_list {
public:
    old_board_list(const scratch_dir& dir, std::string list,
                   std::optional<std::string> second_name = std::nullopt,
                   std::string bytes = "the old board list\r\n")
        : dir_(dir), list_(std::move(list)), second_name_(std::move(second_name)),
          bytes_(std::move(bytes))
    {
        dir_.write(list_, bytes_);
        if (second_name_)
            fs::create_hard_link(dir_ / list_, dir_ / *second_name_);
        names_ = names_in(dir_.path());
    }

    const std::string& bytes() const { return bytes_; }

    void expect_kept() const
    {
        EXPECT_EQ(slurp(dir_ / list_), bytes_) << list_;
        if (second_name_) {
            EXPECT_EQ(slurp(dir_ / *second_name_), bytes_) << *second_name_;
        }
        EXPECT_EQ(names_in(dir_.path()), names_);
    }

private:
    const scratch_dir& dir_;
    std::string list_;
    std::optional<std::string> second_name_;
    std::string bytes_;
    std::set<std::string> names_;
};

// A command line that ends well, and what it leaves in a file.
struct written_run {
    std::vector<std::string> args;
    std::string file;
    std::string bytes;
};

// Each row run in dir in turn: status 0, and its file holds its bytes.
inline void expect_written(const scratch_dir& dir, const std::vector<written_run>& rows)
{
    for (const written_run& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const driver_outcome got = run_in(dir, r.args);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(slurp(dir / r.file), r.bytes);
    }
}

// What dir holds: each name with its bytes, a folder's as "(a folder)".
inline std::map<std::string, std::string> contents_of(const fs::path& dir)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir))
        contents[entry.path().filename().string()] =
            entry.is_directory() ? "(a folder)" : slurp(entry.path());
    return contents;
}

// A command line the program refuses, and what standard error says then.
struct refused_run {
    std::vector<std::string> args;
    std::string err;
};

// Each row's command line, run by run (as run_in), is refused with status
// and its message, writes nothing to standard output, and leaves every
// file in dir as it was.
template <class Run>
void expect_refused(const scratch_dir& dir, const std::vector<refused_run>& rows, int status,
                    Run run)
{
    const auto before = contents_of(dir.path());
    for (const refused_run& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const driver_outcome got = run(r.args);
        EXPECT_EQ(got.status, status);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(contents_of(dir.path()), before);
    }
}

// Refused as a command line the program cannot use: status 2.
inline void expect_refused(const scratch_dir& dir, const std::vector<refused_run>& rows)
{
    expect_refused(dir, rows, 2,
                   [&](const std::vector<std::string>& args) { return run_in(dir, args); });
}

// Whether the build uses the POSIX twins of the Linux-only calls.
inline constexpr bool posix_fallbacks = MORVEX_POSIX_FALLBACKS != 0;

// Opens a pseudo-terminal pair of the given size; 0, or -1 with errno.
inline int open_pty(int& master, int& slave, const winsize& size) noexcept
{
#ifdef _WIN32
    // No pseudo-terminals there: the tests that need one are skipped.
    (void)master;
    (void)slave;
    (void)size;
    errno = ENOSYS;
    return -1;
#else
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0)
        return -1;
    const char* name = nullptr;
    int s = -1;
    if (::grantpt(m) == 0 && ::unlockpt(m) == 0 && (name = ::ptsname(m)) != nullptr)
        s = ::open(name, O_RDWR | O_NOCTTY);
    if (s < 0 || ::ioctl(s, TIOCSWINSZ, &size) != 0) {
        const int error = errno;
        if (s >= 0)
            ::close(s);
        ::close(m);
        errno = error;
        return -1;
    }
    master = m;
    slave = s;
    return 0;
#endif
}

} // namespace test_support
