// The POSIX signal calls that MinGW-w64 lacks. Windows raises SIGINT,
// SIGTERM and a few faults through signal(); the others named here never
// come, and a handler set for one of them is only remembered. Ctrl-C,
// Ctrl-Break and a closed console reach the program through
// os::install_stop_handlers instead.
#pragma once
// Stands in for a system header, and is taken as one.
#pragma GCC system_header
#include_next <signal.h>
#include <sys/types.h>

#ifndef _POSIX
typedef _sigset_t sigset_t;
#endif

#define SIGHUP 1
#define SIGQUIT 3
#define SIGKILL 9
#define SIGUSR1 10
#define SIGPIPE 13
#define SIGALRM 14
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGXFSZ 25
#define SIGWINCH 28

#define SA_RESTART 0x10000000

#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

#ifdef __cplusplus
extern "C++" {
struct sigaction {
    void (*sa_handler)(int);
    sigset_t sa_mask;
    int sa_flags;
};
int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old) noexcept;
// No signal is held back on Windows: the masks are kept, not applied.
int sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept;
inline int sigemptyset(sigset_t* set) noexcept
{
    *set = 0;
    return 0;
}
inline int sigfillset(sigset_t* set) noexcept
{
    *set = static_cast<sigset_t>(~static_cast<sigset_t>(0));
    return 0;
}
inline int sigaddset(sigset_t* set, int signal_number) noexcept
{
    *set |= static_cast<sigset_t>(static_cast<sigset_t>(1) << signal_number);
    return 0;
}
inline int sigdelset(sigset_t* set, int signal_number) noexcept
{
    *set &= static_cast<sigset_t>(~(static_cast<sigset_t>(1) << signal_number));
    return 0;
}
// winpthreads' own is a macro that leaves the old mask unset.
#include <pthread_signal.h>
#undef pthread_sigmask
inline int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) noexcept
{
    return sigprocmask(how, set, old);
}
inline int sigismember(const sigset_t* set, int signal_number) noexcept
{
    return (*set >> signal_number) & 1 ? 1 : 0;
}
}
#endif
