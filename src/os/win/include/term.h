// No terminfo on Windows: setupterm finds no terminal, so that the screen
// draws no window there, as on a terminal it cannot drive.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#ifdef __cplusplus
extern "C++" {
struct TERMINAL;
inline TERMINAL* cur_term = nullptr;
inline int setupterm(const char*, int, int* error) noexcept
{
    if (error != nullptr)
        *error = 0;
    return -1;
}
inline int del_curterm(TERMINAL*) noexcept
{
    return 0;
}
inline char* tigetstr(const char*) noexcept
{
    return nullptr;
}
inline int tigetnum(const char*) noexcept
{
    return -2;
}
inline int tigetflag(const char*) noexcept
{
    return -1;
}
template <typename... Args> inline char* tparm(const char*, Args...) noexcept
{
    return nullptr;
}
template <typename... Args> inline char* tiparm(const char*, Args...) noexcept
{
    return nullptr;
}
inline int tputs(const char*, int, int (*)(int)) noexcept
{
    return -1;
}
}
#endif
