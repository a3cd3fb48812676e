// The progress screen: a fixed window on the right of an 80x24 text screen
// with the file names, the current board, the running totals and a tally for
// each outdial city, and the notice shown while Adial files are prepared.
// It only displays: nothing it does is reported to its caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

    // Where a notice for the user goes (a terminal too small for the
    // window); nullptr, the default, keeps them back.
    void set_notices(std::ostream* notices) noexcept;

    // A run narrowed to some outdial cities: screen_begin draws only their
    // tallies and names them (shown, as the user gave them) on the row
    // above the tallies. cities are five-letter cities.
    void show_chosen_cities(std::string_view shown, std::vector<std::string> cities);

    void screen_adial_notice_open();
    void screen_adial_notice_close();
    void screen_begin(std::string_view input_name, std::string_view output_name);
    // These run for every board, so the three that need no lookup are
    // inline; each only notes its latest value, drawn before the next
    // refresh or any other drawing.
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

    // The latest value of each per-board update, with the stamp of the call
    // that noted it (0: drawn already). Stamps give the order of the calls.
    struct noted {
        static constexpr std::size_t name_room = 29; // the width of the current name
        static constexpr unsigned updates_between_clock_reads = 64;
        std::uint64_t calls = 0;
        std::uint64_t current_at = 0;
        std::uint64_t processed_at = 0;
        std::uint64_t reachable_at = 0;
        std::array<char, name_room> name{};
        std::size_t name_size = 0;
        std::int64_t processed = 0;
        std::int64_t reachable = 0;
        unsigned until_clock = updates_between_clock_reads;
    };

    // One update more; every so many the clock is read, and the terminal
    // redrawn when a refresh is due.
    void count_and_redraw_when_due()
    {
        if (--noted_.until_clock == 0)
            clock_check();
    }
    void clock_check(); // refreshes the terminal when a refresh is due

    noted noted_;
    std::unique_ptr<impl> impl_;
};

inline void progress_screen::screen_show_current(std::string_view board_name)
{
    // Only the room of the field is shown, up to a newline.
    const std::string_view shown = board_name.substr(0, noted::name_room);
    const void* newline = shown.empty() ? nullptr : std::memchr(shown.data(), '\n', shown.size());
    const std::size_t size =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - shown.data())
                : shown.size();
    if (size > 0)
        std::memcpy(noted_.name.data(), shown.data(), size);
    noted_.name_size = size;
    noted_.current_at = ++noted_.calls;
    count_and_redraw_when_due();
}

inline void progress_screen::screen_show_processed(std::int64_t processed_count)
{
    noted_.processed = processed_count;
    noted_.processed_at = ++noted_.calls;
    count_and_redraw_when_due();
}

inline void progress_screen::screen_show_reachable(std::int64_t reachable_count)
{
    noted_.reachable = reachable_count;
    noted_.reachable_at = ++noted_.calls;
    count_and_redraw_when_due();
}

} // namespace screen
