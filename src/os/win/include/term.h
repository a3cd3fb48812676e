// terminfo for the one terminal Windows has: its console, driven through
// its virtual-terminal sequences. setupterm finds it only on a console
// that takes them (SetConsoleMode), and switches the output code page to
// UTF-8 while it is in use; del_curterm gives back the console's mode and
// code page. Anything else is no terminal here, and gets no window.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header

#ifdef __cplusplus
extern "C++" {
struct TERMINAL;
extern TERMINAL* cur_term;
int setupterm(const char* name, int fd, int* error) noexcept;
int del_curterm(TERMINAL* term) noexcept;
// The capabilities by their terminfo names; null, -2 or -1 for the ones
// the console has not.
char* tigetstr(const char* name) noexcept;
int tigetnum(const char* name) noexcept;
int tigetflag(const char* name) noexcept;
// The cursor address and the colours, from the strings tigetstr gave.
char* tparm(const char* capability, long p1, long p2, long, long, long, long, long, long,
            long) noexcept;
int tputs(const char* text, int lines, int (*put)(int)) noexcept;
}
#endif
