// stat by a UTF-8 name, lstat, fchmod and S_ISLNK over MinGW-w64's own.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include_next <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
// A file's identity as Windows keeps it: the volume's serial number and
// the 64-bit file index, which the C runtime's 16-bit st_ino cannot hold;
// st_nlink the file's hard links.
typedef unsigned long long morvex_win_ino_t;
#define ino_t morvex_win_ino_t
#undef stat
#undef fstat
struct morvex_win_stat : _stat64 {
    morvex_win_ino_t st_ino;
};
#define stat morvex_win_stat
#define fstat morvex_win_fstat
extern "C++" {
int morvex_win_stat(const char* name, struct morvex_win_stat* st) noexcept;
int morvex_win_fstat(int fd, struct morvex_win_stat* st) noexcept;
// Links are not followed on Windows: the same as stat.
inline int lstat(const char* name, struct morvex_win_stat* st) noexcept
{
    return morvex_win_stat(name, st);
}
// Windows keeps no POSIX mode: a file is replaced with the attributes the
// new one has, and nothing is left to change.
inline int fchmod(int, mode_t) noexcept
{
    return 0;
}
}
#endif

#define S_ISLNK(m) 0
#ifndef S_ISFIFO
#define S_ISFIFO(m) (((m)&S_IFMT) == _S_IFIFO)
#endif
