// The few calls that differ between Linux and the other POSIX systems, each
// with a plain POSIX twin. Building with MORVEX_POSIX_FALLBACKS=ON uses the
// twins on Linux too, so that CI keeps them working. The Windows twins are
// in win/platform.cpp.
#pragma once

#include <optional>
#include <string>

namespace os {

// A new file in folder that has no name yet, open for writing (O_TMPFILE),
// so that a killed run leaves nothing behind; -1 with errno, ENOSYS where
// the system cannot make one (the caller then names a file of its own).
int open_unnamed(const char* folder, unsigned mode) noexcept;
// Gives the file open_unnamed made the name name; -1 with errno.
int name_unnamed(int fd, const char* name) noexcept;

// Asks the system to begin writing the file's dirty pages to the disk now,
// without waiting (sync_file_range), so that the flush before a new list
// goes in place finds little left to do; the twin does nothing.
void start_writeback(int fd) noexcept;

// rename, but where the system will not rename over an existing name
// (Windows), a replace of it in one step: the old file is replaced whole or
// left as it was.
int replace_name(const char* from, const char* to) noexcept;

// The running program's own file, links resolved (/proc/self/exe), or ""
// where the system does not say (the twin: POSIX has no such call).
std::string executable_path();

// An environment variable's value in UTF-8, or nothing when it is not set
// (Windows keeps the environment in UTF-16; getenv there gives the ANSI
// code page's bytes).
std::optional<std::string> environment_variable(const char* name);

} // namespace os
