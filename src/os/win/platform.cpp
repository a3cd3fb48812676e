// The Windows twins of platform.cpp's calls, and of stop.cpp's stop
// handlers and end by a signal.
#include "os/platform.hpp"

#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/signals.hpp"
#include "os/stop.hpp"
#include "os/win/wide.hpp"

namespace os {

int wait_ready(int, short, const sigset_t&) noexcept
{
    // Windows' reads and writes block until they are done; a stop asked
    // for meanwhile is seen after them.
    return 1;
}

int open_unnamed(const char*, unsigned) noexcept
{
    errno = ENOSYS;
    return -1;
}

int name_unnamed(int, const char*) noexcept
{
    errno = ENOSYS;
    return -1;
}

void start_writeback(int) noexcept
{
    // FlushFileBuffers waits; nothing starts a write-back ahead of it
}

int replace_name(const char* from, const char* to) noexcept
{
    const std::wstring source = win::to_wide(from);
    const std::wstring target = win::to_wide(to);
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = win::replace_errno(::GetLastError(), target);
    return -1;
}

const clockid_t coarse_monotonic_clock = CLOCK_MONOTONIC;

std::string executable_path()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            return {};
        // A full buffer may hold a cut name: try again with more room.
        if (got < path.size()) {
            path.resize(got);
            return win::to_utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> environment_variable(const char* name)
{
    if (const wchar_t* const value = ::_wgetenv(win::to_wide(name).c_str()))
        return win::to_utf8(value);
    return std::nullopt;
}

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI win::on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        request_stop(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Windows ends the process once this returns: the run is given the
        // time Windows allows to roll back, and ends it itself.
        request_stop(SIGINT);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

std::optional<int> end_by_signal(int signal_number) noexcept
{
    return 128 + signal_number;
}

void install_stop_handlers()
{
    // Ctrl-C too when started in a process group of its own, which has
    // it ignored.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(win::on_console_event, TRUE);
    // No C runtime text mode on the standard streams: the program writes
    // CR LF where it means them.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

} // namespace os
