// A text-mode console of our own: the screen is a grid of character cells
// (a code page 437 byte and a PC colour attribute) with a stack of bordered
// windows over it. Everything happens in memory; a display back end shows
// the grid (see display.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace screen {

// PC text attribute: background in the high four bits, foreground in the low.
using attribute = std::uint8_t;

// The colour of a freshly cleared screen: light grey on black, which stands
// for the terminal's default colours.
inline constexpr attribute default_attribute = 0x07;

struct cell {
    unsigned char ch = ' '; // code page 437
    attribute attr = default_attribute;
    // Nonzero: this character is shown instead, and ch is a plain stand-in
    // for a terminal that cannot show it.
    char32_t unicode = 0;
    friend bool operator==(const cell&, const cell&) = default;
};

struct position {
    int row = 0;
    int column = 0;
    friend bool operator==(const position&, const position&) = default;
};

namespace detail {

using format_arg = std::variant<std::string_view, std::int64_t>;

template <class T> consteval char directive_for()
{
    if constexpr (std::is_integral_v<std::remove_cvref_t<T>>)
        return 'd';
    else
        return 's';
}

template <class T> format_arg to_format_arg(const T& value)
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<std::int64_t>(value);
    else
        return std::string_view(value);
}

} // namespace detail

// A format for console::write, checked when compiled: only "%s" (a text),
// "%d" (an integer) and "%%", one directive for each value. So no text from
// outside can ever act as a format.
template <class... Args> class write_format {
public:
    template <std::size_t N> consteval write_format(const char (&text)[N]) : text_(text, N - 1)
    {
        constexpr std::array<char, sizeof...(Args) + 1> wanted{detail::directive_for<Args>()...,
                                                               '\0'};
        std::size_t used = 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] != '%')
                continue;
            ++i;
            if (i < text_.size() && text_[i] == '%')
                continue;
            if (i == text_.size() || used == sizeof...(Args) || text_[i] != wanted[used])
                throw "format does not match its values";
            ++used;
        }
        if (used != sizeof...(Args))
            throw "format does not match its values";
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

class console {
public:
    explicit console(int rows = 25, int columns = 80);

    // Prepare: takes the display's numbers of rows and columns. The grid keeps
    // what it holds where the sizes overlap; while a window is open the size
    // stays as it is.
    void prepare(int rows, int columns);
    // A new size of the display while windows may be open: the grid keeps
    // what it holds where the sizes overlap. Refused (false, nothing
    // changes) when an open window would no longer fit.
    bool resize(int rows, int columns);

    // Fills the screen with spaces in the colour of the cell under the
    // cursor; the cursor goes to row 0, column 0.
    void clear_screen();

    void hide_cursor();
    void show_cursor();

    // Screen positions, all four inclusive; the border is the single-line
    // one, the only one the screen asks for. Returns a nonzero handle, or 0
    // when the rectangle does not fit on the screen or leaves no interior.
    int open_window(int top, int left, int bottom, int right, attribute border, attribute interior);

    // Window positions inside the active window's interior; a position
    // outside it is refused (false) and nothing moves.
    bool go_to(int row, int column);

    // printf-style writing at the write position of the active window.
    template <class... Args>
    void write(write_format<std::type_identity_t<Args>...> format, const Args&... values)
    {
        const std::array<detail::format_arg, sizeof...(Args)> args{
            detail::to_format_arg(values)...};
        write_formatted(format.text(), args);
    }

    // Writes characters from the write position as write does, one cell
    // each: for texts that are not code page 437, such as file names.
    void write_glyphs(std::u32string_view glyphs);

    // Blanks the rest of the write position's row; the position stays.
    void clear_to_end_of_line();

    // Puts back what the active window covered and activates the one below.
    void close_window();

    // What is on the screen.
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const cell& at(int row, int column) const;
    std::span<const cell> cells() const { return grid_; }
    position cursor() const { return cursor_; }
    bool cursor_visible() const { return cursor_visible_; }
    std::size_t open_windows() const { return windows_.size(); }
    // Raised by every change of a cell or of the cursor, so that a display
    // can tell cheaply that nothing has changed.
    std::uint64_t version() const { return version_; }

private:
    struct window {
        int handle;
        int top, left, bottom, right; // screen positions of the border
        attribute interior;
        position write;            // window position; column may equal the width
        position cursor_before;    // where the cursor stood when it opened
        std::vector<cell> covered; // the rectangle as it was
        int height() const { return bottom - top - 1; }
        int width() const { return right - left - 1; }
    };

    void write_formatted(std::string_view format, std::span<const detail::format_arg> args);
    void put_char(unsigned char ch);
    void put_cell(cell c);
    void scroll(window& w);
    void follow(const window& w);
    cell& at_mut(int row, int column);
    void resize_grid(int rows, int columns);

    int rows_;
    int columns_;
    std::vector<cell> grid_;
    std::vector<window> windows_;
    position cursor_;
    bool cursor_visible_ = true;
    int next_handle_ = 1;
    std::uint64_t version_ = 0;
};

} // namespace screen
