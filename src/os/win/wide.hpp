// UTF-8, the program's own text, to and from the UTF-16 that Windows
// takes, at the edge where a name goes to the system; and the system's
// error codes as errno values.
#pragma once

#include <string>
#include <string_view>

namespace os::win {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// errno for a GetLastError() code.
int errno_of(unsigned long error) noexcept;
// errno for a failed MoveFileExW onto target.
int replace_errno(unsigned long error, const std::wstring& target) noexcept;
// strerror, with the texts of the codes errno_of gives that the C runtime
// does not word: a file in use by another program, a name not valid.
const char* error_text(int error) noexcept;
// Sets errno from GetLastError() and returns -1.
int fail_last() noexcept;

// open(2) by a UTF-8 name, through CreateFileW: binary, not inherited,
// shared for reading, writing and deleting as a POSIX file is; O_DIRECTORY
// opens a folder. -1 with errno.
int open_path(const std::string& name, int flags, unsigned mode) noexcept;

// What a console event asks for (the handler that install_stop_handlers
// sets): Ctrl-C, Ctrl-Break and a closed console stop the run as SIGINT
// does. TRUE when the event is handled here.
int __stdcall on_console_event(unsigned long event);

// Gives up the folder lock flock took through fd, if any: the C runtime's
// close knows nothing of it.
void forget_lock(int fd) noexcept;

} // namespace os::win
