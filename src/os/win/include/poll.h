// The events os::wait_ready is asked for; Windows' reads and writes block.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#define POLLIN 0x001
#define POLLOUT 0x004
#define POLLHUP 0x010
struct pollfd {
    int fd;
    short events;
    short revents;
};
