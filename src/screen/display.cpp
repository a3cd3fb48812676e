/*
 * Brings a display up to date with a console while sending little. refresh compares the console's
 * cells with shown_, its copy of what was last sent, draws each run that differs, records it in
 * shown_, then places the cursor if needed and flushes. An unchanged version ends the call early;
 * the first call, a new size or invalidate() starts again from a cleared display.
 */
#include "screen/display.hpp"

#include <algorithm>

namespace screen {

void painter::refresh(const console& model)
{
    if (valid_ && version_ == model.version())
        return;
    if (!valid_ || rows_ != model.rows() || columns_ != model.columns()) {
        // What the display held before is unknown: start from a blank one.
        display_.clear();
        rows_ = model.rows();
        columns_ = model.columns();
        // Default cells stand for the display just cleared, so blank cells in the default colour
        // are not sent.
        shown_.assign(model.cells().size(), cell{});
        valid_ = true;
        cursor_known_ = false;
    }
    version_ = model.version();

    const std::span<const cell> now = model.cells();
    for (int r = 0; r < rows_; ++r) {
        const std::size_t row_start =
            static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_);
        int c = 0;
        while (c < columns_) {
            if (now[row_start + static_cast<std::size_t>(c)] ==
                shown_[row_start + static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            // One run of changed cells. Short gaps of unchanged cells are
            // sent along: cheaper than moving the cursor again.
            int end = c + 1;
            int last_changed = c;
            // With changes in columns 0 and 4, end reaches 4 and one run covers both; with changes
            // in 0 and 5, the loop stops at 5 and there are two runs.
            while (end < columns_ && end - last_changed <= 4) {
                if (now[row_start + static_cast<std::size_t>(end)] !=
                    shown_[row_start + static_cast<std::size_t>(end)])
                    last_changed = end;
                ++end;
            }
            const std::size_t first = row_start + static_cast<std::size_t>(c);
            const std::size_t count = static_cast<std::size_t>(last_changed - c + 1);
            display_.put(r, c, now.subspan(first, count));
            std::copy(now.begin() + static_cast<std::ptrdiff_t>(first),
                      now.begin() + static_cast<std::ptrdiff_t>(first + count),
                      shown_.begin() + static_cast<std::ptrdiff_t>(first));
            cursor_known_ = false; // drawing moved the display's cursor
            c = last_changed + 1;
        }
    }

    if (!cursor_known_ || cursor_ != model.cursor() || cursor_visible_ != model.cursor_visible()) {
        cursor_ = model.cursor();
        cursor_visible_ = model.cursor_visible();
        cursor_known_ = true;
        display_.place_cursor(cursor_, cursor_visible_);
    }
    display_.flush();
}

} // namespace screen
