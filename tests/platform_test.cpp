#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "adial_support.hpp"
#include "text/platform.hpp"

namespace {

using adial_support::get;
using adial_support::put;
using test_support::scratch_dir;

// What a rename that must not replace leaves behind, by what stood at both
// names before. Run in every build, so with MORVEX_POSIX_FALLBACKS the
// link-and-unlink twin is held to the same rows.
TEST(platform, rename_no_replace)
{
    struct row {
        const char* what;
        std::optional<std::string> from_before, to_before;
        int result, error;
        std::optional<std::string> from_after, to_after;
    };
    const row rows[] = {
        {"to absent", "old", std::nullopt, 0, 0, std::nullopt, "old"},
        {"to present", "old", "kept", -1, EEXIST, "old", "kept"},
        {"from absent", std::nullopt, std::nullopt, -1, ENOENT, std::nullopt, std::nullopt},
        {"from absent, to present", std::nullopt, "kept", -1, ENOENT, std::nullopt, "kept"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        if (r.from_before)
            put(dir / "from", *r.from_before);
        if (r.to_before)
            put(dir / "to", *r.to_before);
        errno = 0;
        const int result = text::rename_no_replace((dir / "from").c_str(), (dir / "to").c_str());
        const int error = errno;
        EXPECT_EQ(result, r.result);
        if (r.result != 0) {
            EXPECT_EQ(error, r.error);
        }
        EXPECT_EQ(get(dir / "from"), r.from_after);
        EXPECT_EQ(get(dir / "to"), r.to_after);
    }
}

} // namespace
