// The POSIX names of fcntl.h that MinGW-w64 lacks, over the C runtime's own.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include_next <fcntl.h>

// Every descriptor the program opens asks for O_CLOEXEC: it brings binary
// mode with it, so the C runtime never turns a CR LF into a newline or the
// other way round; the program does that itself.
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#define O_NOCTTY 0
// A folder is opened by os::open_file alone (a handle with backup
// semantics); the C runtime's open refuses the bit.
#define O_DIRECTORY 0x00200000

#define F_GETFL 3
#define F_SETFL 4
#define F_DUPFD_CLOEXEC 1030

#ifdef __cplusplus
extern "C++" {
// F_DUPFD_CLOEXEC duplicates; F_GETFL and F_SETFL see no flags to change.
int fcntl(int fd, int command, int argument = 0) noexcept;
}
#endif
