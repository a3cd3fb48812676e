// The Windows console as a terminfo terminal: term.h's and langinfo.h's
// calls, and the console's size for ioctl(TIOCGWINSZ) in posix.cpp.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <io.h>
#include <langinfo.h>
#include <string>
#include <term.h>

struct TERMINAL {
    HANDLE console;
    DWORD old_mode;
    UINT old_page;
};

TERMINAL* cur_term = nullptr;

namespace {

TERMINAL the_console{};

// As xterm has them: the cursor address counts from 1, and the colours
// 8 to 15 are the bright ones.
constexpr const char* cup = "\x1b[%i%p1%d;%p2%dH";
constexpr const char* setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";
constexpr const char* setab = "\x1b[%?%p1%{8}%<%t4%p1%d%e10%p1%{8}%-%d%;m";

struct string_capability {
    const char* name;
    const char* value;
};
constexpr string_capability strings[] = {
    {"cup", cup},        {"clear", "\x1b[H\x1b[2J"}, {"civis", "\x1b[?25l"}, {"cnorm", "\x1b[?25h"},
    {"sgr0", "\x1b[0m"}, {"bold", "\x1b[1m"},        {"rev", "\x1b[7m"},     {"smso", "\x1b[7m"},
    {"setaf", setaf},    {"setab", setab},           {"ind", "\n"},
};

} // namespace

int setupterm(const char* name, int fd, int* error) noexcept
{
    if (error != nullptr)
        *error = 0;
    // Only the console itself, by no name or by its own.
    if (name != nullptr && *name != '\0' && std::strcmp(name, "windows-console") != 0)
        return -1;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode))
        return -1; // not a console (a file, a pipe, NUL)
    // A console too old for the sequences refuses the mode.
    if (!::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return -1;
    the_console = {h, mode, ::GetConsoleOutputCP()};
    ::SetConsoleOutputCP(CP_UTF8);
    cur_term = &the_console;
    if (error != nullptr)
        *error = 1;
    return 0;
}

int del_curterm(TERMINAL* term) noexcept
{
    if (term == nullptr)
        return -1;
    ::SetConsoleMode(term->console, term->old_mode);
    ::SetConsoleOutputCP(term->old_page);
    if (cur_term == term)
        cur_term = nullptr;
    return 0;
}

char* tigetstr(const char* name) noexcept
{
    for (const auto& s : strings)
        if (std::strcmp(s.name, name) == 0)
            return const_cast<char*>(s.value);
    return nullptr;
}

int tigetnum(const char* name) noexcept
{
    if (std::strcmp(name, "colors") == 0)
        return 16;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (cur_term != nullptr && ::GetConsoleScreenBufferInfo(cur_term->console, &info)) {
        if (std::strcmp(name, "lines") == 0)
            return info.srWindow.Bottom - info.srWindow.Top + 1;
        if (std::strcmp(name, "cols") == 0)
            return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return -2;
}

int tigetflag(const char* name) noexcept
{
    // It wraps at the last column; whether it waits to, as xterm does,
    // differs between versions, so the last cell is never written.
    if (std::strcmp(name, "am") == 0)
        return 1;
    return 0;
}

char* tparm(const char* capability, long p1, long p2, long, long, long, long, long, long,
            long) noexcept
{
    static char out[32];
    if (std::strcmp(capability, cup) == 0)
        std::snprintf(out, sizeof out, "\x1b[%ld;%ldH", p1 + 1, p2 + 1);
    else if (std::strcmp(capability, setaf) == 0)
        std::snprintf(out, sizeof out, "\x1b[%ldm", p1 < 8 ? 30 + p1 : 90 + p1 - 8);
    else if (std::strcmp(capability, setab) == 0)
        std::snprintf(out, sizeof out, "\x1b[%ldm", p1 < 8 ? 40 + p1 : 100 + p1 - 8);
    else
        return nullptr;
    return out;
}

int tputs(const char* text, int, int (*put)(int)) noexcept
{
    if (text == nullptr)
        return -1;
    for (const char* c = text; *c != '\0'; ++c)
        put(static_cast<unsigned char>(*c));
    return 0;
}

const char* nl_langinfo(int item) noexcept
{
    return item == CODESET && cur_term != nullptr ? "UTF-8" : "";
}

namespace os::win {

// The console's window in rows and columns, for ioctl(TIOCGWINSZ).
bool console_size(int fd, unsigned short& rows, unsigned short& columns) noexcept
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info))
        return false;
    rows = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
    columns = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
    return true;
}

} // namespace os::win
