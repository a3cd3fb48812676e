#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "driver/driver.hpp"
#include "os/stop.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    os::install_stop_handlers();
    driver::run_options options;
    if (::isatty(STDOUT_FILENO))
        options.tty_fd = STDOUT_FILENO;
    const driver::run_result result = driver::run(args, std::cout, options);
    if (result.stop_signal != 0) {
        // End the way the signal would have, so the shell sees it.
        std::signal(result.stop_signal, SIG_DFL);
        std::raise(result.stop_signal);
    }
    // The help text and the messages are output too: a lost one is a failure.
    if (!std::cout.flush()) {
        std::fputs("Error: cannot write standard output\n", stderr);
        return result.status != 0 ? result.status : 1;
    }
    return result.status;
}
