// Runs the built program over a small listing and compares the whole board
// list with one worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace {

using namespace test_support;

TEST(board_list_e2e, output_matches_the_worked_out_file)
{
    const fs::path fixtures = MORVEX_FIXTURES;
    const std::string listing = slurp(fixtures / "boards.lst");
    ASSERT_FALSE(listing.empty());
    const struct {
        const char* order_string;
        const char* expected;
    } rows[] = {
        {"abc", "boards.abc.expected"},     // reachable boards only
        {"0abc-", "boards.0abc-.expected"}, // every board, each with a dashed line
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("order string '") + row.order_string + "'");
        scratch_dir dir;
        dir.write("boards.lst", listing);

        // Standard output is a pipe, never a terminal: no screen is drawn.
        const process_result run =
            run_program(dir.path(), {"boards.lst", "boards.out", row.order_string});
        ASSERT_EQ(run.status, 0) << run.output << run.errors;

        const std::string got = slurp(dir / "boards.out");
        const std::string want = slurp(fixtures / row.expected);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want) << "got:\n" << hex_dump(got) << "want:\n" << hex_dump(want);
    }
}

} // namespace
