/*
 * Keeps a text screen in memory as a grid stored row by row, with a stack of bordered windows
 * drawn into it. Opening a window saves the cells beneath and the cursor, and closing it puts them
 * back, so windows close in the reverse order of opening. Only the top window is written to:
 * write_formatted and write_glyphs send each character to put_cell, which wraps and scrolls, and
 * then follow sets the screen cursor. Changes raise version_, by which painter knows whether it
 * has work to do.
 */
#include "screen/console.hpp"

#include <algorithm>
#include <charconv>

namespace screen {

namespace {

// Single-line box characters of code page 437.
constexpr unsigned char box_top_left = 0xDA;
constexpr unsigned char box_top_right = 0xBF;
constexpr unsigned char box_bottom_left = 0xC0;
constexpr unsigned char box_bottom_right = 0xD9;
constexpr unsigned char box_horizontal = 0xC4;
constexpr unsigned char box_vertical = 0xB3;

} // namespace

// Negative sizes count as 0. The grid's size is computed from rows_ and columns_, so both must
// stay declared before grid_.
console::console(int rows, int columns)
    : rows_(std::max(rows, 0)), columns_(std::max(columns, 0)),
      grid_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_))
{}

// Does not check its position; callers must keep it inside the grid.
cell& console::at_mut(int row, int column)
{
    return grid_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                 static_cast<std::size_t>(column)];
}

// Throws std::out_of_range for an index past the end of the grid, where at_mut does no check.
const cell& console::at(int row, int column) const
{
    return grid_.at(static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                    static_cast<std::size_t>(column));
}

void console::prepare(int rows, int columns)
{
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    // Open windows hold screen positions that a smaller grid could cut off, and this call cannot
    // report a refusal as resize does.
    if (!windows_.empty() || (rows == rows_ && columns == columns_))
        return;
    resize_grid(rows, columns);
}

bool console::resize(int rows, int columns)
{
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    // Every window is checked before anything changes, so a refusal leaves no half-done state. The
    // edges are inclusive: a bottom of 24 needs 25 rows.
    for (const window& w : windows_)
        if (w.bottom >= rows || w.right >= columns)
            return false;
    if (rows == rows_ && columns == columns_)
        return true;
    resize_grid(rows, columns);
    // close_window makes cursor_before the cursor again, so it must lie inside the new size too.
    // The inner max keeps it at 0 when the grid has no rows or columns.
    for (window& w : windows_) {
        w.cursor_before.row = std::min(w.cursor_before.row, std::max(rows_ - 1, 0));
        w.cursor_before.column = std::min(w.cursor_before.column, std::max(columns_ - 1, 0));
    }
    return true;
}

void console::resize_grid(int rows, int columns)
{
    std::vector<cell> grid(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(columns, columns_); ++c)
            grid[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(c)] = at_mut(r, c);
    // The copy above reads through at_mut, which uses the old columns_, so the grid and both sizes
    // may be replaced only now.
    grid_ = std::move(grid);
    rows_ = rows;
    columns_ = columns;
    cursor_.row = std::min(cursor_.row, std::max(rows_ - 1, 0));
    cursor_.column = std::min(cursor_.column, std::max(columns_ - 1, 0));
    ++version_;
}

void console::clear_screen()
{
    attribute colour = default_attribute;
    // False only for a grid without cells, where even the cursor's 0, 0 lies outside. The colour
    // is read before the fill overwrites it.
    if (cursor_.row < rows_ && cursor_.column < columns_)
        colour = at_mut(cursor_.row, cursor_.column).attr;
    // Windows stay on the stack with their saved cells, so closing one later still brings back
    // what it covered.
    std::fill(grid_.begin(), grid_.end(), cell{' ', colour});
    cursor_ = {};
    ++version_;
}

void console::hide_cursor()
{
    // Hiding a hidden cursor is no change, so the version stays and a display has nothing to redo.
    if (!cursor_visible_)
        return;
    cursor_visible_ = false;
    ++version_;
}

void console::show_cursor()
{
    if (cursor_visible_)
        return;
    cursor_visible_ = true;
    ++version_;
}

// The smallest window is 3 by 3: a bottom - top of 2 gives a height() of 1.
int console::open_window(int top, int left, int bottom, int right, attribute border,
                         attribute interior)
{
    // The border needs two rows and two columns, the interior at least one.
    if (top < 0 || left < 0 || bottom >= rows_ || right >= columns_ || bottom - top < 2 ||
        right - left < 2)
        return 0;

    // Takes the cursor before follow moves it into the window. Handles start at 1, which leaves 0
    // to mean refusal.
    window w{next_handle_++, top, left, bottom, right, interior, {}, cursor_, {}};
    w.covered.reserve(static_cast<std::size_t>(bottom - top + 1) *
                      static_cast<std::size_t>(right - left + 1));
    // Saved row by row from the top left; close_window must walk the rectangle in the same order.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            w.covered.push_back(at_mut(r, c));

    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            unsigned char ch = ' ';
            const bool edge_row = r == top || r == bottom;
            const bool edge_column = c == left || c == right;
            if (edge_row && edge_column)
                ch = r == top ? (c == left ? box_top_left : box_top_right)
                              : (c == left ? box_bottom_left : box_bottom_right);
            else if (edge_row)
                ch = box_horizontal;
            else if (edge_column)
                ch = box_vertical;
            at_mut(r, c) = {ch, edge_row || edge_column ? border : interior};
        }
    }
    // w is empty after the move, so the stored window is used from here on. The push may also
    // relocate the other windows, so no reference to one may be held across this call.
    windows_.push_back(std::move(w));
    follow(windows_.back());
    ++version_;
    return windows_.back().handle;
}

// The 1 steps over the border. In a window 10 wide, a write column of 10 puts the cursor on
// interior column 9.
void console::follow(const window& w)
{
    // A write position just past the right edge waits there for the next
    // character; the cursor stays on the last cell meanwhile.
    cursor_ = {w.top + 1 + w.write.row, w.left + 1 + std::min(w.write.column, w.width() - 1)};
}

bool console::go_to(int row, int column)
{
    if (windows_.empty())
        return false;
    window& w = windows_.back();
    // A column equal to the width is refused here, although writing can leave the write position
    // there.
    if (row < 0 || row >= w.height() || column < 0 || column >= w.width())
        return false;
    w.write = {row, column};
    follow(w);
    ++version_;
    return true;
}

void console::scroll(window& w)
{
    // Goes downwards so that each row is read before it is overwritten. With one interior row the
    // loop does nothing and that row is just blanked.
    for (int r = w.top + 1; r < w.bottom - 1; ++r)
        for (int c = w.left + 1; c < w.right; ++c)
            at_mut(r, c) = at_mut(r + 1, c);
    for (int c = w.left + 1; c < w.right; ++c)
        at_mut(w.bottom - 1, c) = {' ', w.interior};
}

void console::put_char(unsigned char ch)
{
    put_cell({ch, windows_.back().interior});
}

// Needs an open window, which the public callers check. Wrapping waits for the next character: in
// a window 10 wide, ten characters leave the column at 10 and the eleventh goes to the next row,
// so filling the last row exactly does not scroll it.
void console::put_cell(cell c)
{
    window& w = windows_.back();
    if (w.write.column >= w.width()) {
        w.write.column = 0;
        if (w.write.row + 1 >= w.height())
            scroll(w);
        else
            ++w.write.row;
    }
    at_mut(w.top + 1 + w.write.row, w.left + 1 + w.write.column) = c;
    ++w.write.column;
}

void console::write_glyphs(std::u32string_view glyphs)
{
    if (windows_.empty())
        return;
    const attribute colour = windows_.back().interior;
    // ASCII leaves cell.unicode at 0, so such a cell compares equal to the one put_char makes and
    // a display need not redraw it.
    for (const char32_t u : glyphs) {
        // Plain ASCII keeps the cells a code page 437 text would give; a
        // control never reaches the terminal.
        if (u >= 0x20 && u < 0x7F)
            put_cell({static_cast<unsigned char>(u), colour});
        else if (u < 0xA0 || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
            put_cell({'?', colour});
        else // the stand-in of the ellipsis that marks a cut is ">"
            put_cell({static_cast<unsigned char>(u == U'\u2026' ? '>' : '?'), colour, u});
    }
    follow(windows_.back());
    ++version_;
}

void console::write_formatted(std::string_view format, std::span<const detail::format_arg> args)
{
    if (windows_.empty())
        return;
    std::size_t next_arg = 0;
    auto put_text = [this](std::string_view text) {
        for (const char ch : text) {
            if (ch == '\0') // a C text ends at its first NUL
                break;
            put_char(static_cast<unsigned char>(ch));
        }
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            put_char(static_cast<unsigned char>(format[i]));
            continue;
        }
        // This step and the reads of args are unchecked here; they rely on write_format having
        // matched directives to values in number, kind and order.
        ++i; // the format was checked when compiled: a directive follows
        if (format[i] == '%') {
            put_char('%');
        } else if (format[i] == 'd') {
            // The longest 64-bit number, with its sign, takes 20 characters, so the conversion
            // cannot run out of room.
            char digits[24];
            const auto result = std::to_chars(std::begin(digits), std::end(digits),
                                              std::get<std::int64_t>(args[next_arg++]));
            put_text(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
        } else {
            put_text(std::get<std::string_view>(args[next_arg++]));
        }
    }
    follow(windows_.back());
    ++version_;
}

void console::clear_to_end_of_line()
{
    if (windows_.empty())
        return;
    window& w = windows_.back();
    // Does nothing when the write column already equals the width.
    for (int c = w.write.column; c < w.width(); ++c)
        at_mut(w.top + 1 + w.write.row, w.left + 1 + c) = {' ', w.interior};
    ++version_;
}

void console::close_window()
{
    if (windows_.empty())
        return;
    // Refers into windows_, so the cells and the cursor must be restored before pop_back destroys
    // it.
    window& w = windows_.back();
    std::size_t k = 0;
    for (int r = w.top; r <= w.bottom; ++r)
        for (int c = w.left; c <= w.right; ++c)
            at_mut(r, c) = w.covered[k++];
    cursor_ = w.cursor_before;
    windows_.pop_back();
    ++version_;
}

} // namespace screen
