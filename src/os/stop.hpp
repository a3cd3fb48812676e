// A stop asked for by a signal (SIGINT, SIGTERM, ...). Handlers only set the flag;
// the long loops poll it and end the run through its normal clean-up path.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace os {

// These signals ask for a stop (request_stop): SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM and
// SIGPROF; the others keep their default action. The run then rolls back
// what it wrote, gives the terminal back and ends by the signal.
// SIGXFSZ is ignored: a write past the file size limit fails like a write
// to a full disk, and is handled as one.
// On Windows a stop comes as SIGINT alone, from Ctrl-C, Ctrl-Break and a
// closed console (win/platform.cpp).
void install_stop_handlers();

// Ends the process as signal_number would have, so that the shell sees
// it; returns nothing when the signal is held back. Where no process ends
// by a signal (Windows), it returns the status a shell gives one instead:
// 128 + signal_number, for the caller to end with.
std::optional<int> end_by_signal(int signal_number) noexcept;

void request_stop(int signal_number) noexcept; // async-signal-safe
bool stop_requested() noexcept;
int stop_signal() noexcept;

// Throws os::failure with an empty message and status 128 + signal when a
// stop has been asked for; else runs the attention hook when asked to.
void check_stop();

// Other work a signal asks for (the screen's redraw after fg or a resize),
// done where the loops look for a stop; a wait that may sleep asks for it
// too, so that what is held back to be drawn is drawn first.
void request_attention() noexcept; // async-signal-safe
void set_attention_hook(void (*hook)() noexcept) noexcept;
// Runs the attention hook when asked to, and never throws: for a wait that
// goes on after the work is done.
void attend() noexcept;

// Starts a thread that takes no signal: they stay with the main thread,
// where the run looks for a stop. Throws std::system_error when none can
// be had.
std::thread start_quiet_thread(std::function<void()> work);

} // namespace os
