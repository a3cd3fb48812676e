// How every message shows a name or a value: one rule, by the bytes of the
// text and what UTF-8 makes of them.
#include <gtest/gtest.h>

#include <string>

#include "text/escaped.hpp"

namespace {

// Runs a table of texts through text::escaped and compares each result with the wanted one.
// Well-formed UTF-8 passes unchanged, while control characters and bytes that form no valid
// character become \x and two uppercase hex digits, byte by byte: C2 9B is well formed but encodes
// a control, so both bytes are escaped. Backslashes are left alone, so escaping a shown text again
// changes nothing.
TEST(escaped, control_bytes_and_bytes_no_utf8_character_holds_as_hex)
{
    const struct {
        const char* name;
        // A std::string rather than a char pointer, so that the NUL row can carry its zero byte by
        // explicit length.
        std::string text;
        std::string want;
    } rows[] = {
        {"plain", "blt1", "blt1"},
        {"empty", "", ""},
        {"tab, CR, newline", "a\tb\rc\nd", "a\\x09b\\x0Dc\\x0Ad"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"ESC and DEL", "\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"a backslash stays single", "C:\\BBS\\blt1", "C:\\BBS\\blt1"},
        {"shown twice is shown once", "a\\x09b", "a\\x09b"},
        {"two-byte UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three-byte UTF-8", "\xE2\x94\x8C", "\xE2\x94\x8C"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a byte of code page 437", "Caf\x82", "Caf\\x82"},
        {"0xFF", "\xFF", "\\xFF"},
        {"cut short", "\xC3", "\\xC3"},
        {"cut short before ASCII", "\xE2\x94x", "\\xE2\\x94x"},
        {"overlong", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong, three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"C1 control U+009B", "\xC2\x9B", "\\xC2\\x9B"},
        {"U+00A0 is no control", "\xC2\xA0", "\xC2\xA0"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(text::escaped(r.text), r.want) << r.name;
}

} // namespace
