#include "listing/entries.hpp"

#include "text/columns.hpp"
#include "text/stop.hpp"

namespace listing {

bool entry_reader::next_entry()
{
    if (!header_skipped_) {
        header_skipped_ = true;
        // Reads of at most 99 characters each, so a long header line counts
        // more than once; an end of the listing among them is no error.
        constexpr int header_lines = 25;
        for (int i = 0; i < header_lines && in_.read_line(line_); ++i) {
        }
    }
    while (in_.read_line(line_)) {
        text::check_stop();
        if (line_.empty() || line_.front() != '(')
            continue;
        area_size_ = text::column_window(line_, 3, 2).copy(area_code_.data(), area_code_.size());
        return true;
    }
    return false;
}

} // namespace listing
