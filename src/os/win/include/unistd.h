// The POSIX calls of unistd.h that MinGW-w64 lacks, over Win32, and names
// taken as UTF-8 where the C runtime would take them in the ANSI code page.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include_next <unistd.h>

#ifdef __cplusplus
#include <limits.h>
#include <type_traits>
extern "C++" {
// Counts as POSIX takes them; the C runtime's read and write take an
// unsigned int, so a larger count is cut and the caller's loop goes on.
// Only a size_t count comes here: any other goes to the C runtime's.
template <class Size>
    requires std::is_same_v<Size, size_t>
ssize_t read(int fd, void* data, Size size) noexcept
{
    return ::_read(fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}
template <class Size>
    requires std::is_same_v<Size, size_t>
ssize_t write(int fd, const void* data, Size size) noexcept
{
    return ::_write(fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}
// At an offset, leaving the descriptor's own offset where it was.
ssize_t pread(int fd, void* data, size_t size, off_t offset) noexcept;
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) noexcept;
// The full name with forward slashes (malloc'd), or null with errno.
char* realpath(const char* name, char* resolved) noexcept;
}
#endif
