// Files for one fuzz input: a scratch directory under $TMPDIR (else
// /dev/shm, a file system in memory, else /tmp),
// removed with everything in it when the input is done (libFuzzer ends the
// process without running exit handlers, so nothing is kept for the whole
// process), and a read of what a run left in it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fuzz_support {

class scratch_dir {
public:
    explicit scratch_dir(const char* stem)
    {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp == nullptr || *tmp == '\0')
            tmp = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string name = std::string(tmp) + "/" + stem + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("cannot make a scratch directory");
            std::abort();
        }
        path_ = std::filesystem::absolute(name);
    }
    // Only a directory left with more than the known files is walked.
    ~scratch_dir()
    {
        for (const std::string& name : known_)
            ::unlink((path_ / name).c_str());
        if (::rmdir(path_.c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // A name the input's run may leave, removed at the end.
    void known(std::string name) { known_.push_back(std::move(name)); }

private:
    std::filesystem::path path_;
    std::vector<std::string> known_;
};

// Appends everything left to read from fd to bytes; false on a read error.
inline bool read_rest(int fd, std::string& bytes)
{
    char chunk[65536];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(got));
    return got == 0;
}

} // namespace fuzz_support
