// The POSIX locale objects MinGW-w64 lacks: no UTF-8 locale is found, so
// the screen takes the widths it knows without one.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include_next <locale.h>

#ifdef __cplusplus
#define LC_CTYPE_MASK 1
typedef struct morvex_win_locale* locale_t;
extern "C++" {
inline locale_t newlocale(int, const char*, locale_t) noexcept
{
    return nullptr;
}
inline locale_t uselocale(locale_t) noexcept
{
    return nullptr;
}
inline int wcwidth(wchar_t) noexcept
{
    return -1;
}
}
#endif
