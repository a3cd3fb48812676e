// A scratch directory for one fuzz input, under $TMPDIR (else /tmp), removed
// with everything in it when the input is done. libFuzzer ends the process
// without running exit handlers, so nothing is kept for the whole process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz_support
{

class scratch_dir
{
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

} // namespace fuzz_support
