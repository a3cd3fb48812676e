// flock over a named mutex of the folder's identity: nothing is left
// behind, and Windows releases it when the process ends, however it ends.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include_next <sys/file.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#ifdef __cplusplus
extern "C++" {
// LOCK_EX | LOCK_NB on a folder that os::open_file opened; -1 with
// EWOULDBLOCK when another descriptor of that folder holds it. Closing the
// descriptor (or LOCK_UN) gives it up.
int flock(int fd, int operation) noexcept;
}
#endif
