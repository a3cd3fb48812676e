// A stop asked for by a signal (SIGINT, SIGTERM). Handlers only set the flag;
// the long loops poll it and end the run through its normal clean-up path.
#pragma once

namespace text {

void request_stop(int signal_number) noexcept; // async-signal-safe
bool stop_requested() noexcept;
int stop_signal() noexcept;

// Throws text::failure with an empty message and status 128 + signal when a
// stop has been asked for.
void check_stop();

} // namespace text
