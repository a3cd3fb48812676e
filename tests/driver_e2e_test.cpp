#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/driver.hpp"
#include "support.hpp"

namespace {

using namespace test_support;

const std::string board = first_line("(212) 200-2222", "Program Board");

TEST(driver_e2e, exit_statuses_and_messages)
{
    scratch_dir dir;
    dir.write("blt1", listing({board, "V32, second line"}));
    struct {
        std::vector<std::string> args;
        int status;
        std::string output;
        const char* created; // a file the run must leave behind, or nullptr
    } const rows[] = {
        {{}, 0, "", "mor_vex"},
        {{"blt1", "list.txt", "ABC"}, 0, "", "list.txt"},
        {{"H"}, 0, driver::help_text, nullptr},
        {{"--help"}, 0, std::string(driver::help_text) + driver::options_text, nullptr},
        {{"-h", "in", "out"}, 0, std::string(driver::help_text) + driver::options_text, nullptr},
        {{"missing", "never"}, 255, driver::usage_text, nullptr},
        {{"blt1", "no/dir/out"}, 255, "Error: Check diskspace\n", nullptr},
        {{"blt1", "blt1"}, 255, "Error: output would overwrite the listing\n", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.empty() ? "(no arguments)" : r.args[0]);
        const process_result got = run_program(dir.path(), r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.output, r.output);
        if (r.created != nullptr) {
            EXPECT_TRUE(fs::exists(dir / r.created));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "never"));
    // Board name at column 18, sysop at 51.
    EXPECT_EQ(slurp(dir / "mor_vex"),
              "NYNYO    200-2222 Program Board" + std::string(20, ' ') + "Jane Doe\r\n");
    EXPECT_EQ(slurp(dir / "list.txt"), "NYNYO    200-2222 Program Board Jane Doe\r\n");
}

TEST(driver_e2e, failed_write_is_not_success)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    scratch_dir dir;
    dir.write("blt1", listing({board, "V32, second line"}));
    const process_result got = run_program(dir.path(), {"blt1", "/dev/full"});
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.output, "Error: Check diskspace\n");
    EXPECT_EQ(got.errors, "morvex: /dev/full: No space left on device\n");
}

TEST(driver_e2e, lost_standard_output_is_a_failure)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string command = std::string(MORVEX_BIN) + " H > /dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the help text was lost, yet the run succeeded";
}

} // namespace
