// The progress screen: a fixed window on the right of an 80x24 text screen
// with the file names, the current board, the running totals and a tally for
// each outdial city, and the notice shown while Adial files are prepared.
// It only displays: nothing it does is reported to its caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace screen {

class console;
class display;

class progress_screen {
public:
    // Draws on the terminal open on tty_fd; with -1 nothing is drawn anywhere.
    explicit progress_screen(int tty_fd = -1);
    // Draws on the given back end (tests use one that records).
    explicit progress_screen(std::unique_ptr<display> backend);
    ~progress_screen(); // calls restore()
    progress_screen(const progress_screen&) = delete;
    progress_screen& operator=(const progress_screen&) = delete;

    void screen_adial_notice_open();
    void screen_adial_notice_close();
    void screen_begin(std::string_view input_name, std::string_view output_name);
    void screen_show_current(std::string_view board_name);
    void screen_show_processed(std::int64_t processed_count);
    void tally_city(std::string_view city_code);
    void screen_show_reachable(std::int64_t reachable_count);
    void screen_show_adial_file(std::string_view name);
    void screen_end();

    // Gives the terminal back: the last state drawn, the cursor visible and
    // on the row below the window. Safe to call more than once and on every
    // path, before any message is printed.
    void restore() noexcept;

    // The screen as drawn in memory, whether or not a terminal shows it, with
    // every update made so far drawn into it.
    const console& model() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace screen
