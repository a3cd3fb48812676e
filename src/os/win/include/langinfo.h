// The code set of the user's locale: Windows' console is not asked here.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#define CODESET 14
#ifdef __cplusplus
extern "C++" {
inline const char* nl_langinfo(int) noexcept
{
    return "";
}
}
#endif
