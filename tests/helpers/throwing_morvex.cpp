// The program with one fault put in, for the tests that watch the terminal:
// it throws std::bad_alloc once the Nth entry has been handled, as a run
// that runs out of memory there would. Built with the tests only.
//
//     throwing_morvex N [arguments of morvex...]
#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "os/stop.hpp"

namespace {

class throw_at final : public driver::moments {
public:
    explicit throw_at(long entry) : entry_(entry) {}
    void entry_handled(driver::pass_state&) override
    {
        if (++handled_ == entry_)
            throw std::bad_alloc();
    }

private:
    long entry_;
    long handled_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 125;
    throw_at thrower(std::strtol(argv[1], nullptr, 10));
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    os::install_stop_handlers();
    driver::run_options options;
    if (::isatty(STDOUT_FILENO))
        options.tty_fd = STDOUT_FILENO;
    options.extra_work = &thrower;
    const driver::run_result result = driver::run(args, std::cout, options);
    std::cout.flush();
    return result.status;
}
