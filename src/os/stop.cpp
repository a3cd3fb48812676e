/*
 * Turns signals into flags that ordinary code looks at later. The handler stores the signal number
 * through request_stop; check_stop turns it into an exception, or else lets attend run the hook.
 * The stop flag is not cleared here, so once it is set each further check_stop throws again.
 */
#include "os/stop.hpp"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <utility>

#include "os/failure.hpp"
#include "os/signals.hpp"

namespace os {

namespace {
volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t attention = 0;
void (*attention_hook)() noexcept = nullptr;
} // namespace

void request_stop(int signal_number) noexcept
{
    pending_signal = signal_number;
}
bool stop_requested() noexcept
{
    return pending_signal != 0;
}
int stop_signal() noexcept
{
    return pending_signal;
}
void check_stop()
{
    // A stop goes before attention: after SIGINT (2) the status is 130 and the hook is not run.
    if (pending_signal != 0)
        throw failure("", 128 + pending_signal);
    attend();
}
void attend() noexcept
{
    if (attention != 0) {
        // Cleared before the hook runs, so that a request made during it is kept for the next
        // call.
        attention = 0;
        if (attention_hook != nullptr)
            attention_hook();
    }
}
void add_stop_signals(sigset_t& set) noexcept
{
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
#ifndef _WIN32
    for (const int s : {SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
        sigaddset(&set, s);
#endif
}
void add_attention_signals(sigset_t& set) noexcept
{
    for (const int s : {SIGCONT, SIGTSTP, SIGWINCH})
        sigaddset(&set, s);
}
void request_attention() noexcept
{
    attention = 1;
}
void set_attention_hook(void (*hook)() noexcept) noexcept
{
    attention_hook = hook;
}

#ifndef _WIN32 // the Windows twins are in win/platform.cpp
std::optional<int> end_by_signal(int signal_number) noexcept
{
    // The handler from install_stop_handlers would just set the flag again, so the default action
    // must be back before the raise.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return std::nullopt;
}

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = [](int signal_number) { request_stop(signal_number); };
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked read returns and the pass sees the flag.
    action.sa_flags = 0;
    sigset_t stops;
    sigemptyset(&stops);
    add_stop_signals(stops);
    // sigismember gives -1 for a number that is no valid signal, hence the test for 1.
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&stops, s) == 1)
            sigaction(s, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}
#endif

std::thread start_quiet_thread(std::function<void()> work)
{
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // Blocked before the thread exists, since blocking inside it would leave a gap in which it
    // could take a signal. The caller's own mask is put back on both ways out.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // The new thread starts with the mask in force now.
    try {
        std::thread thread(std::move(work));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return thread;
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
}

} // namespace os
