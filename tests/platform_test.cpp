/*
 * Exercises the operating-system wrappers against the running system: waiting on a descriptor,
 * creating a file that has no name yet, reading a coarse clock and finding the program's own path.
 * In a build with the POSIX fallbacks some answers differ, and test_support::posix_fallbacks tells
 * the tests which to expect. The tests share no state, and those that need a pipe or a scratch
 * directory make their own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "os/platform.hpp"
#include "os/signals.hpp"
#include "support.hpp"

namespace {

namespace fs = test_support::fs;
using test_support::scratch_dir;
using test_support::slurp;

// Run in every build, so with MORVEX_POSIX_FALLBACKS the pselect twin is
// held to the same rows.
TEST(platform, wait_ready_tells_a_ready_or_closed_pipe)
{
    sigset_t mask;
    sigemptyset(&mask);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(os::wait_ready(fds[1], POLLOUT, mask), 1) << "room in an empty pipe";
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(os::wait_ready(fds[0], POLLIN, mask), 1) << "a byte to read";
    char byte;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[1]);
    // The byte was read above, so only the end of the stream can make the pipe ready now. poll
    // reports that as a hang-up although only POLLIN was asked for, and it must still count as
    // ready.
    EXPECT_EQ(os::wait_ready(fds[0], POLLIN, mask), 1) << "the writer gone";
    ::close(fds[0]);
}

TEST(platform, an_unnamed_file_is_named_at_once_or_not_made)
{
    scratch_dir dir;
    const int fd = os::open_unnamed(dir.path().string().c_str(), 0600);
    if (fd < 0) {
        // The twin, or a file system without O_TMPFILE: the caller names one.
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_TRUE(test_support::names_in(dir.path()).empty());
        return;
    }
    // A descriptor came back, so this cannot be the fallback build, where open_unnamed fails with
    // ENOSYS.
    EXPECT_FALSE(test_support::posix_fallbacks);
    EXPECT_TRUE(test_support::names_in(dir.path()).empty()) << "visible before it is named";
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ASSERT_EQ(os::name_unnamed(fd, (dir / "named").string().c_str()), 0);
    ::close(fd);
    EXPECT_EQ(slurp(dir / "named"), "data");
}

TEST(platform, the_twins_are_what_the_build_asks_for)
{
    scratch_dir dir;
    if (test_support::posix_fallbacks) {
        EXPECT_EQ(os::open_unnamed(dir.path().string().c_str(), 0600), -1);
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_EQ(os::coarse_monotonic_clock, CLOCK_MONOTONIC);
    }
    timespec now{};
    EXPECT_EQ(::clock_gettime(os::coarse_monotonic_clock, &now), 0);
    // Two readings may be equal, since a coarse clock moves in steps.
    const long long first = os::coarse_monotonic_ns();
    EXPECT_GT(first, 0);
    EXPECT_LE(first, os::coarse_monotonic_ns()) << "the clock never goes back";
}

TEST(platform, the_program_knows_its_own_file_or_says_nothing)
{
    const std::string path = os::executable_path();
    if (test_support::posix_fallbacks) {
        EXPECT_EQ(path, "");
        return;
    }
#ifdef _WIN32
    EXPECT_EQ(path.find(":\\"), 1u) << path; // a drive
    EXPECT_EQ(fs::path(path).filename(), "platform_test.exe");
#else
    EXPECT_TRUE(path.starts_with('/')) << path;
    EXPECT_EQ(fs::path(path).filename(), "platform_test");
#endif
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

} // namespace
