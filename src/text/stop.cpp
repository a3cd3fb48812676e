/*
 * Holds the latest stop signal's number in one variable, zero meaning none, for polling code to
 * read or turn into an exception.
 */
#include "text/stop.hpp"

#include <csignal>

#include "text/textio.hpp"

namespace text {

namespace {
// A type that a handler can write whole while the interrupted code polls it.
volatile std::sig_atomic_t pending_signal = 0;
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
    // SIGTERM, 15, gives status 143.
    if (pending_signal != 0)
        throw failure("", 128 + pending_signal);
}

} // namespace text
