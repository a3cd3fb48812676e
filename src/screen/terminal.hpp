// The display back end for a real terminal, driven through its terminfo
// entry. It draws on the normal screen (no alternate screen), so what it
// leaves stays visible after the program ends.
#pragma once

#include <memory>
#include <string>

#include "screen/display.hpp"

namespace screen {

// Whether the user's locale (LC_CTYPE from the environment) speaks UTF-8.
// The process's own locale is left as it was.
bool user_locale_is_utf8();

struct terminal_options {
    // Shown in reverse video on a terminal without colours; every other
    // attribute shows in the normal colours there.
    attribute reverse_on_monochrome = 0x1B;
    // The terminfo entry to use; empty means $TERM.
    std::string term_name;
    // -1: ask the locale; 0 or 1 to decide.
    int utf8 = -1;
};

class terminal final : public display {
public:
    // Null when fd is not a terminal or no usable terminfo entry exists; then
    // why, when given, says which (a line for the user, without its end).
    static std::unique_ptr<terminal> open(int fd, const terminal_options& options = {},
                                          std::string* why = nullptr);
    ~terminal() override;
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    screen_size size() override;
    void clear() override;
    void put(int row, int column, std::span<const cell> cells) override;
    void place_cursor(position where, bool visible) override;
    void flush() override;
    void give_back(int row) noexcept override;
    std::string give_back_text(int row) override;

    struct capabilities;

private:
    terminal(int fd, const terminal_options& options, std::unique_ptr<capabilities> caps);

    void emit(const std::string& capability);
    void emit_at(int row, int column);
    void set_attribute(attribute attr);
    void put_glyph(unsigned char byte);
    void enter_line_drawing();
    void leave_line_drawing();
    void emit_give_back(int row);

    int fd_;
    terminal_options options_;
    std::unique_ptr<capabilities> caps_;
    std::string out_;
    bool utf8_;
    bool used_ = false;   // something was sent
    bool broken_ = false; // a write failed: draw no more
    bool given_back_ = false;
    bool attr_known_ = false;
    attribute attr_ = default_attribute;
    bool line_drawing_ = false;
    int cursor_hidden_ = -1; // -1: not known
};

} // namespace screen
