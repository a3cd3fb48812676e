// Files for one fuzz input: a scratch directory under $TMPDIR (else /tmp),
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

namespace fuzz_support {

class scratch_dir {
public:
    explicit scratch_dir(const char* stem)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string name =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("cannot make a scratch directory");
            std::abort();
        }
        path_ = std::filesystem::absolute(name);
    }
    ~scratch_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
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
