// No POSIX terminal on Windows: only the names, for code that never runs.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include <sys/ioctl.h>
