// The program: the arguments handed to driver::run, and its status, or the
// signal that stopped it, handed back to the shell.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.hpp"
#include "os/descriptors.hpp"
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
    if (os::is_terminal(os::standard_output))
        options.tty_fd = os::standard_output;
    const driver::run_result result = driver::run(args, std::cout, options);
    if (result.stop_signal != 0) {
        // End the way the signal would have, so the shell sees it.
        if (const std::optional<int> status = os::end_by_signal(result.stop_signal)) {
            std::cout.flush();
            return *status;
        }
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
