// The program: the arguments handed to driver::run, and its status, or the
// signal that stopped it, handed back to the shell.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "driver/driver.hpp"
#include "os/files.hpp"
#include "os/stop.hpp"
#ifdef _WIN32
#include "os/win/console_writer.hpp"
#include "os/win/wide.hpp"
#endif

namespace {

int run_program(const std::vector<std::string_view>& args)
{
    os::install_stop_handlers();
    driver::run_options options;
    if (os::is_terminal(STDOUT_FILENO))
        options.tty_fd = STDOUT_FILENO;
    const driver::run_result result = driver::run(args, std::cout, options);
    if (result.stop_signal != 0) {
#ifdef _WIN32
        // Windows has no death by a signal: the status a shell gives one.
        std::cout.flush();
        return 128 + result.stop_signal;
#else
        // End the way the signal would have, so the shell sees it.
        std::signal(result.stop_signal, SIG_DFL);
        std::raise(result.stop_signal);
#endif
    }
    // The help text and the messages are output too: a lost one is a failure.
    if (!std::cout.flush()) {
        std::fputs("Error: cannot write standard output\n", stderr);
        return result.status != driver::exit_status::ok ? result.status
                                                        : driver::exit_status::partly;
    }
    return result.status;
}

} // namespace

#ifdef _WIN32
// The command line as Windows keeps it, in UTF-16, taken as UTF-8 once;
// the messages go to a console as the characters they spell.
int wmain(int argc, wchar_t** argv)
{
    const os::win::standard_streams streams;
    std::vector<std::string> utf8;
    for (int i = 1; i < argc; ++i)
        utf8.push_back(os::win::to_utf8(argv[i]));
    return run_program(std::vector<std::string_view>(utf8.begin(), utf8.end()));
}
#else
int main(int argc, char** argv)
{
    return run_program(std::vector<std::string_view>(argv + 1, argv + argc));
}
#endif
