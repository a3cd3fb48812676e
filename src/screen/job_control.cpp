/*
 * Turns stop, continue and resize signals into event bits that ordinary code collects later. Each
 * handler sets its bit in events and asks for attention, which leads to the attend hook; the stop
 * handler first writes bytes stored beforehand and then stops the process. Ordinary code changes
 * the state shared with the handlers under held_signals, so that no handler sees it half changed.
 */
#include "screen/job_control.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "os/descriptors.hpp"
#include "os/signals.hpp"
#include "os/stop.hpp"

namespace screen::detail {

namespace {

volatile std::sig_atomic_t events = 0;
int tty_fd = -1;
bool taken = false;
void (*attend_hook)(void*) noexcept = nullptr;
void* attend_context = nullptr;

// Written only while the signals are held back.
std::array<char, 256> suspend_bytes{};
std::size_t suspend_size = 0;

struct sigaction old_tstp {};
struct sigaction old_cont {};
struct sigaction old_winch {};
bool tstp_ours = false;

void run_attend() noexcept
{
    if (attend_hook != nullptr)
        attend_hook(attend_context);
}

void note(unsigned event) noexcept
{
    // Bits gather until they are collected: a stop and then a resize leave 1 | 2 = 3, while two
    // resizes leave just 2.
    events = static_cast<std::sig_atomic_t>(static_cast<unsigned>(events) | event);
    os::request_attention();
}

void install(int signal_number, void (*handler)(int), struct sigaction* old)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on after a resize.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, old);
}

void on_stop(int)
{
    // The handler may interrupt code that has yet to look at errno, so the value is put back at
    // the end.
    const int saved_errno = errno;
    if (suspend_size > 0)
        os::write_all(tty_fd, suspend_bytes.data(), suspend_size);
    // Stop as the default action would, then take the signal again.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    std::raise(SIGTSTP); // held back while this handler runs
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    // Delivers the raised signal while the default action is in place, so the process really
    // stops.
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr); // stops here until SIGCONT
    // Without this the default action would stay, and the next Ctrl-Z would stop without writing
    // suspend_bytes.
    install(SIGTSTP, on_stop, nullptr);
    note(continued);
    errno = saved_errno;
}

void on_continue(int)
{
    const int saved_errno = errno;
    note(continued);
    errno = saved_errno;
}

void on_resize(int)
{
    const int saved_errno = errno;
    note(resized);
    errno = saved_errno;
}

sigset_t job_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGWINCH);
    return set;
}

} // namespace

void take_job_control(int fd, void (*attend)(void*) noexcept, void* context)
{
    if (taken)
        return;
    const held_signals held;
    tty_fd = fd;
    attend_hook = attend;
    attend_context = context;
    suspend_size = 0;
    events = 0;
    os::set_attention_hook(run_attend);
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    // Started with SIGTSTP ignored (no job control): leave it so.
    tstp_ours = current.sa_handler != SIG_IGN;
    if (tstp_ours)
        install(SIGTSTP, on_stop, &old_tstp);
    install(SIGCONT, on_continue, &old_cont);
    install(SIGWINCH, on_resize, &old_winch);
    taken = true;
}

void give_up_job_control() noexcept
{
    if (!taken)
        return;
    const held_signals held;
    // old_tstp is filled only when on_stop was installed; otherwise SIGTSTP must stay ignored.
    if (tstp_ours)
        sigaction(SIGTSTP, &old_tstp, nullptr);
    sigaction(SIGCONT, &old_cont, nullptr);
    sigaction(SIGWINCH, &old_winch, nullptr);
    os::set_attention_hook(nullptr);
    attend_hook = nullptr;
    suspend_size = 0;
    taken = false;
}

void set_suspend_text(std::string_view text) noexcept
{
    const held_signals held;
    // Text past 256 bytes is cut; empty text makes on_stop write nothing.
    suspend_size = std::min(text.size(), suspend_bytes.size());
    std::memcpy(suspend_bytes.data(), text.data(), suspend_size);
}

unsigned take_job_events() noexcept
{
    const held_signals held;
    // A signal between this read and the clearing would lose its bit, hence the hold.
    const auto taken_events = static_cast<unsigned>(events);
    events = 0;
    return taken_events;
}

held_signals::held_signals() noexcept
{
    const sigset_t set = job_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

held_signals::~held_signals()
{
    // Restores the earlier mask instead of unblocking, so an inner holder does not release what an
    // outer one still holds.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

} // namespace screen::detail
