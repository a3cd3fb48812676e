// The code set of the output: UTF-8 on a console that term.h's setupterm
// took, which it switches to UTF-8; else none is known.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#define CODESET 14
#ifdef __cplusplus
extern "C++" {
const char* nl_langinfo(int item) noexcept;
}
#endif
