// A terminal's size, for the code that asks for one; Windows has no ioctl.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};
#define TIOCGWINSZ 0x5413
#define TIOCSWINSZ 0x5414
#ifdef __cplusplus
extern "C++" {
// TIOCGWINSZ gives a console's window size; else -1 with ENOTTY.
int ioctl(int fd, unsigned long request, ...) noexcept;
}
#endif
