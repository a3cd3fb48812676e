// Files for the fuzz inputs: a scratch directory under $TMPDIR (else
// /dev/shm, a file system in memory, else /tmp), emptied after each input,
// a file in memory, and a read of what a run left in them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fuzz_support {

// $TMPDIR, else /dev/shm (a file system in memory), else /tmp.
inline std::string scratch_base()
{
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0')
        tmp = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return tmp;
}

// One scratch directory for the whole process, emptied after each input:
// no directory made and removed per input. Left behind when the process
// ends (tools/fuzz.sh removes its $TMPDIR).
class scratch_dir {
public:
    explicit scratch_dir(const char* stem)
    {
        std::string name = scratch_base() + "/" + stem + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("cannot make a scratch directory");
            std::abort();
        }
        path_ = std::filesystem::absolute(name);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            std::perror("cannot open a scratch directory");
            std::abort();
        }
    }
    ~scratch_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        ::close(fd_);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory itself, for the *at() calls: no path walk for a name.
    int fd() const { return fd_; }

    // Removes everything in the directory; false when it held a name for
    // which allowed(name) is false.
    template <class Allowed> bool empty_out(Allowed allowed) const
    {
        bool only_allowed = true;
        std::vector<std::string> names;
        {
            DIR* listing = ::fdopendir(::dup(fd_));
            if (listing == nullptr) {
                std::perror("cannot read the scratch directory");
                std::abort();
            }
            // The copy shares the offset that the last listing left at the end.
            ::rewinddir(listing);
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..")
                    names.emplace_back(name);
            }
            ::closedir(listing);
        }
        for (const std::string& name : names) {
            only_allowed = only_allowed && allowed(std::string_view(name));
            if (::unlinkat(fd_, name.c_str(), 0) != 0) {
                std::error_code ignored;
                std::filesystem::remove_all(path_ / name, ignored);
            }
        }
        return only_allowed;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// One file in memory for the whole process, emptied and filled again for
// each input, which the run opens by a name of its own: a memfd named by
// /proc/self/fd/N. Where there are no memfds, a file in $TMPDIR (else
// /dev/shm, else /tmp), left behind when the process ends.
class memory_file {
public:
    explicit memory_file(const char* stem)
    {
#if defined(MFD_CLOEXEC)
        fd_ = ::memfd_create(stem, MFD_CLOEXEC);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        if (fd_ < 0 || ::access(path_.c_str(), F_OK) != 0)
#endif
        {
            if (fd_ >= 0)
                ::close(fd_);
            std::string name = scratch_base() + "/" + stem + "-XXXXXX";
            fd_ = ::mkstemp(name.data());
            path_ = name;
        }
        if (fd_ < 0) {
            std::perror("cannot make a file in memory");
            std::abort();
        }
    }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    const std::string& path() const
    {
        return path_;
    }
    // False when the bytes cannot be written.
    bool set(std::string_view bytes) const
    {
        // A run writes through the descriptor that a /proc/self/fd name
        // stands for, at its offset, as through a shell's redirection.
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (put <= 0)
                return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    }
    // False on a read error.
    bool get(std::string& bytes) const
    {
        bytes.clear();
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::pread(fd_, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    std::string path_;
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
