// File size limits: Windows has none to set.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include <errno.h>

typedef unsigned long long rlim_t;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};
#define RLIMIT_FSIZE 1
#define RLIM_INFINITY (~0ull)
#ifdef __cplusplus
extern "C++" {
inline int setrlimit(int, const struct rlimit*) noexcept
{
    errno = ENOSYS;
    return -1;
}
inline int getrlimit(int, struct rlimit* limit) noexcept
{
    limit->rlim_cur = RLIM_INFINITY;
    limit->rlim_max = RLIM_INFINITY;
    return 0;
}
}
#endif
