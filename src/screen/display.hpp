// What shows the console's grid somewhere: a back end that can draw cells,
// and the painter that sends it only what changed since the last refresh.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "screen/console.hpp"

namespace screen {

struct screen_size {
    int rows = 0;
    int columns = 0;
};

class display {
public:
    virtual ~display() = default;

    // The display's rows and columns as they are now.
    virtual screen_size size() = 0;
    // Blanks the whole display in its default colours.
    virtual void clear() = 0;
    // Draws cells from (row, column) rightwards on one row.
    virtual void put(int row, int column, std::span<const cell> cells) = 0;
    virtual void place_cursor(position where, bool visible) = 0;
    // Sends what has been drawn since the last flush.
    virtual void flush() = 0;
    // Gives the display back to the shell: colours reset, cursor visible on
    // the first column of the given row, or where it is for a row below 0.
    // Must not throw.
    virtual void give_back(int row) noexcept = 0;
    // The bytes give_back(row) would send, made now so that a signal
    // handler can send them; empty where nothing needs sending.
    virtual std::string give_back_text(int /*row*/) { return {}; }
};

// Keeps a copy of what the display shows and sends only the changes.
class painter {
public:
    explicit painter(display& target) : display_(target) {}

    void refresh(const console& model);
    // What the display shows is no longer known (another program drew on
    // it): the next refresh clears it and draws everything.
    void invalidate() { valid_ = false; }

private:
    display& display_;
    std::vector<cell> shown_;
    int rows_ = 0;
    int columns_ = 0;
    bool valid_ = false;
    std::uint64_t version_ = 0;
    position cursor_;
    bool cursor_visible_ = true;
    bool cursor_known_ = false;
};

} // namespace screen
