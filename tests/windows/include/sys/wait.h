// The status macros for what std::system and a process's exit code give:
// on Windows a process always ends with a code, never by a signal.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#define WIFEXITED(status) 1
#define WEXITSTATUS(status) (status)
#define WIFSIGNALED(status) 0
#define WTERMSIG(status) 0
