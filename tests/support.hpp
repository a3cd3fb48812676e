// Shared test fixtures: scratch directories, listings built in memory, runs
// of the built program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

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
        std::ofstream(path_ / name, std::ios::binary) << bytes;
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

// A listing: 25 header lines, then the given lines, all with CR LF.
inline std::string listing(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (int i = 1; i <= 25; ++i)
        bytes += "Header line " + std::to_string(i) + "\r\n";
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
};

// Runs the built program in dir with args; standard input is /dev/null.
inline process_result run_program(const fs::path& dir, const std::vector<std::string>& args)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(MORVEX_BIN)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MORVEX_BIN, argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    process_result result;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace test_support
