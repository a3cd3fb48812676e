// The POSIX calls of unistd.h that only the tests make, over what Windows
// has; the program's own are in src/os/win/include/unistd.h, behind these.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include_next <unistd.h>

#ifdef __cplusplus
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <random>
#include <system_error>

#include "os/win/wide.hpp"

extern "C++" {
// An anonymous pipe, binary, its ends not inherited.
inline int pipe(int fds[2]) noexcept
{
    return ::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT);
}
// The environment as POSIX sets it; an empty value unsets on Windows.
inline int setenv(const char* name, const char* value, int overwrite) noexcept
{
    if (overwrite == 0 && ::getenv(name) != nullptr)
        return 0;
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) noexcept
{
    return ::_putenv_s(name, "") == 0 ? 0 : -1;
}
// A new folder named from the template's trailing XXXXXX (a UTF-8 name);
// null with errno.
inline char* mkdtemp(char* name_template) noexcept
{
    const std::size_t size = std::strlen(name_template);
    if (size < 6 || std::strcmp(name_template + size - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    try {
        std::random_device source;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            for (std::size_t i = size - 6; i < size; ++i)
                name_template[i] = letters[source() % (sizeof letters - 1)];
            std::error_code error;
            if (std::filesystem::create_directory(os::win::to_wide(name_template), error))
                return name_template;
            if (error) {
                errno = EACCES;
                return nullptr;
            }
        }
    } catch (...) {
        errno = ENOMEM;
        return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}
}
#endif
