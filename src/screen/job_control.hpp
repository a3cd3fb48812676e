// Ctrl-Z, fg and a resized terminal while the progress screen draws: the
// handlers of SIGTSTP, SIGCONT and SIGWINCH. SIGTSTP gives the terminal
// back at once (the text was made beforehand) and stops; the rest is done
// by the screen outside the handlers, where the pass looks for a stop.
#pragma once

#include <csignal>
#include <string_view>

namespace screen::detail {

enum job_event : unsigned {
    continued = 1, // after a stop: the shell has drawn on the terminal
    resized = 2,
};

// Installs the handlers for the terminal on fd; attend(context) then runs
// from os::check_stop() after one of the signals came. A SIGTSTP that
// was ignored stays ignored.
void take_job_control(int fd, void (*attend)(void*) noexcept, void* context);
// Puts back the handlers that were there before; safe when none are ours.
void give_up_job_control() noexcept;
// What the SIGTSTP handler writes to the terminal before it stops.
void set_suspend_text(std::string_view text) noexcept;
// The events since the last call, as job_event bits.
unsigned take_job_events() noexcept;

// Holds the three signals back while a frame goes to the terminal.
class held_signals {
public:
    held_signals() noexcept;
    ~held_signals();
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

private:
    sigset_t old_;
};

} // namespace screen::detail
