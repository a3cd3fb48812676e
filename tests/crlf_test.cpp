#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/crlf.hpp"

namespace {

TEST(crlf, newlines_become_cr_lf_as_far_as_the_room_holds)
{
    struct {
        std::string_view text;
        std::size_t room;
        std::string_view out; // what was written
        std::size_t read;
    } const cases[] = {
        {"", 8, "", 0},
        {"abc", 8, "abc", 3},
        {"a\nb\n", 8, "a\r\nb\r\n", 4},
        {"\n\n", 4, "\r\n\r\n", 2},
        {"abc", 2, "ab", 2},
        // A CR LF is never cut in two: the newline waits for more room.
        {"a\nb", 2, "a", 1},
        {"a\nb", 3, "a\r\n", 2},
        {"\n", 1, "", 0},
        {"a\r\nb", 8, "a\r\r\nb", 4}, // a CR already there is text like any other
    };
    for (const auto& c : cases) {
        std::string out(c.room, '?');
        const text::crlf_copy done = text::copy_as_crlf(c.text, out.data(), c.room);
        EXPECT_EQ(out.substr(0, done.written), c.out) << c.text << " in " << c.room;
        EXPECT_EQ(done.read, c.read) << c.text << " in " << c.room;
    }
}

TEST(crlf, twice_the_size_is_room_for_any_text)
{
    for (const std::string_view text : {"\n\n\n", "x\nx\n", "no newline", "\nend"}) {
        std::string out(text.size() * 2, '?');
        const text::crlf_copy done = text::copy_as_crlf(text, out.data(), out.size());
        EXPECT_EQ(done.read, text.size()) << text;
    }
}

} // namespace
