#include "screen/progress.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "os/notice.hpp"
#include "os/platform.hpp"
#include "os/signals.hpp"
#include "outdial/tally.hpp"
#include "screen/fit.hpp"
#include "screen/job_control.hpp"
#include "screen/terminal.hpp"

namespace screen {

namespace {

constexpr attribute border_colour = 0x1B;   // light cyan on blue
constexpr attribute interior_colour = 0x6F; // bright white on brown

struct window_place {
    int top, left, bottom, right; // screen positions, inclusive
};
constexpr window_place main_window{0, 35, 23, 79};
constexpr window_place notice_window{10, 25, 13, 51};

// The row below the main window, where the shell gets the cursor back.
constexpr int row_below_window = main_window.bottom + 1;
// The main window's interior is this wide; every text stays inside it.
constexpr int interior_width = main_window.right - main_window.left - 1;

struct label {
    int row, column;
    std::string_view text;
};
constexpr std::array<label, 8> main_labels{{{1, 17, "MOR_VEX"},
                                            {2, 12, "BBS List Processsor"},
                                            {3, 3, "Made for PC Pursuit callers"},
                                            {5, 1, "Input:"},
                                            {6, 1, "Output:"},
                                            {7, 1, "Current:"},
                                            {8, 1, "Total Processed:"},
                                            {9, 1, "PCP Reachable: "}}};
constexpr int name_column = 12;
constexpr int input_row = 5;
constexpr int output_row = 6;
constexpr int current_row = 7;
constexpr int count_column = 18;
constexpr int processed_row = 8;
constexpr int reachable_row = 9;
constexpr int tally_offset = 7;
// The row the layout leaves empty above the tallies: the chosen cities.
constexpr int chosen_row = 10;
constexpr std::string_view chosen_label = "Cities:";
constexpr int grid_spacing = 11; // from one column of city names to the next

// Where a city of the tally stands: alphabetical, in four columns of
// eleven (the fourth has ten). Each tally goes to column + 7.
struct city_place {
    int row, column;
};
constexpr int tally_top_row = 11;
constexpr std::size_t cities_per_column = 11;
constexpr city_place place_of_city(std::size_t i)
{
    return {tally_top_row + static_cast<int>(i % cities_per_column),
            1 + grid_spacing * static_cast<int>(i / cities_per_column)};
}

// The cells of a city's tally: up to the next column of names, or to the
// border; a count never runs on over either.
constexpr std::size_t tally_room(const city_place& p)
{
    return static_cast<std::size_t>(std::min(p.column + grid_spacing, interior_width) -
                                    (p.column + tally_offset));
}
static_assert(tally_room(place_of_city(0)) == 4 &&
              tally_room(place_of_city(outdial::tally_cities.size() - 1)) == 2);

// Refreshing the terminal: at most about 30 times a second. The clock is
// only read every so many updates.
constexpr long refresh_interval_ns = 33'000'000;

long long monotonic_ns()
{
    return os::coarse_monotonic_ns();
}

} // namespace

struct progress_screen::impl {
    console model;
    int tty_fd = -1;
    bool backend_tried = false;
    std::unique_ptr<display> backend;
    std::unique_ptr<painter> paint;
    std::array<std::int64_t, outdial::tally_cities.size()> tallies{};

    // The updates made for every board only note their latest value (the
    // screen's own for the name and the counts, tally_at here for the
    // tallies); apply_pending() draws them into the model before the
    // terminal is refreshed or anything else is drawn. Each one rewrites the
    // same cells with a text at least as long as before (the name's row is
    // cleared first, the counts only grow), so drawing the last value of
    // each, in the order of their last calls, leaves the screen, cursor
    // included, exactly as drawing every call would.
    noted* latest = nullptr;
    std::array<std::uint64_t, outdial::tally_cities.size()> tally_at{}; // 0: drawn already
    std::uint64_t applied_calls = 0; // every call up to this one is drawn
    long long last_refresh_ns = 0;
    bool given_back = false;
    bool job_control = false;
    // The terminal became too small for a window: it is blank, and nothing
    // is drawn until the windows fit again.
    bool dropped = false;
    // The main window could not be opened on the terminal: after the
    // cleared screen nothing more is sent, so the notice that says why
    // stays, with the shell's prompt after it.
    bool windowless = false;

    void prepare()
    {
        if (!backend_tried) {
            backend_tried = true;
            if (!backend && tty_fd >= 0) {
                std::string why;
                backend = terminal::open(tty_fd, terminal_options{border_colour, {}, -1}, &why);
                if (!backend && !why.empty() && notices != nullptr) {
                    os::warning(*notices, why + "; drawing none");
                }
                if (backend) {
                    detail::take_job_control(tty_fd, attend_thunk, this);
                    detail::set_suspend_text(backend->give_back_text(row_below_window));
                    job_control = true;
                }
            }
            if (backend)
                paint = std::make_unique<painter>(*backend);
        }
        if (backend) {
            const screen_size s = backend->size();
            model.prepare(s.rows, s.columns);
        }
    }

    void note_tally(std::size_t i) { tally_at[i] = ++latest->calls; }

    // The pending update with the earliest stamp: 0 to 2 the name and the
    // counts, 3 on the tallies; -1 when nothing is pending.
    int earliest_pending() const
    {
        const std::uint64_t stamps[] = {latest->current_at, latest->processed_at,
                                        latest->reachable_at};
        int earliest = -1;
        std::uint64_t earliest_at = 0;
        auto consider = [&](int kind, std::uint64_t at) {
            if (at != 0 && (earliest < 0 || at < earliest_at)) {
                earliest = kind;
                earliest_at = at;
            }
        };
        for (int k = 0; k < 3; ++k)
            consider(k, stamps[k]);
        for (std::size_t i = 0; i < tally_at.size(); ++i)
            consider(3 + static_cast<int>(i), tally_at[i]);
        return earliest;
    }

    void draw(int kind)
    {
        switch (kind) {
        case 0:
            model.go_to(current_row, name_column);
            model.clear_to_end_of_line();
            model.write("%s", std::string_view(latest->name.data(), latest->name_size));
            latest->current_at = 0;
            break;
        case 1:
            model.go_to(processed_row, count_column);
            model.write("%d", latest->processed);
            latest->processed_at = 0;
            break;
        case 2:
            model.go_to(reachable_row, count_column);
            model.write("%d", latest->reachable);
            latest->reachable_at = 0;
            break;
        default: {
            const auto i = static_cast<std::size_t>(kind - 3);
            const city_place p = place_of_city(i);
            const int at = p.column + tally_offset;
            const std::size_t room = tally_room(p);
            const std::string shown = short_count(tallies[i], room);
            model.go_to(p.row, at);
            model.write("%s", shown);
            if (shown.size() < room) {
                // A short form may be shorter than the count it follows
                // ("10k" after "9999"); the cursor stays after the count.
                model.write("%s", std::string_view("    ").substr(0, room - shown.size()));
                model.go_to(p.row, at + static_cast<int>(shown.size()));
            }
            tally_at[i] = 0;
        }
        }
    }

    void apply_pending()
    {
        if (latest->calls == applied_calls)
            return;
        for (int kind = earliest_pending(); kind >= 0; kind = earliest_pending())
            draw(kind);
        applied_calls = latest->calls;
    }

    static void attend_thunk(void* self) noexcept { static_cast<impl*>(self)->attend(); }

    // After fg: everything again, over whatever the shell wrote. After a
    // resize: the same, at the new size, or a blank terminal when a window
    // no longer fits on it.
    void attend() noexcept
    {
        const unsigned events = detail::take_job_events();
        if (!paint || given_back)
            return;
        if (windowless) {
            if (events != 0)
                open_when_room();
            return;
        }
        if (events == 0) {
            // The run is about to wait for its input: show where it stands.
            try {
                refresh_now();
            } catch (...) {
                // No memory to draw: the next refresh tries again.
            }
            return;
        }
        try {
            apply_pending();
            const screen_size size = backend->size();
            const bool fits = model.resize(size.rows, size.columns);
            detail::set_suspend_text(backend->give_back_text(row_below_window));
            if (!fits) {
                if (!dropped || (events & detail::continued) != 0) {
                    backend->clear();
                    backend->flush();
                }
                dropped = true;
                paint->invalidate();
                return;
            }
            dropped = false;
            paint->invalidate();
            refresh_now();
        } catch (...) {
            // No memory to redraw: the next refresh tries again.
            paint->invalidate();
        }
    }

    // A terminal too small for the window at the start: once a resize
    // makes room, everything is drawn as screen_begin would have drawn it,
    // with the latest values.
    void open_when_room() noexcept
    {
        try {
            const screen_size size = backend->size();
            if (size.rows <= main_window.bottom || size.columns <= main_window.right)
                return;
            apply_pending();
            model.prepare(size.rows, size.columns);
            if (!draw_main())
                return;
            windowless = false;
            dropped = false;
            latest->current_at = ++latest->calls;
            latest->processed_at = ++latest->calls;
            latest->reachable_at = ++latest->calls;
            for (std::size_t i = 0; i < tallies.size(); ++i)
                if (tallies[i] > 0)
                    note_tally(i);
            detail::set_suspend_text(backend->give_back_text(row_below_window));
            paint->invalidate();
            refresh_now();
        } catch (...) {
            // No memory to draw: the next resize tries again.
        }
    }

    // The main window, its labels, the file names and the cities' names on
    // a cleared screen; false when the window does not fit.
    bool draw_main()
    {
        model.clear_screen();
        model.hide_cursor();
        const std::size_t windows_before = model.open_windows();
        open_at(main_window);
        const bool opened = model.open_windows() > windows_before;
        for (const label& l : main_labels) {
            text_at(l.row, l.column, l.text);
            if (l.row == input_row)
                name_at(input_row, name_column, input_glyphs);
            else if (l.row == output_row)
                name_at(output_row, name_column, output_glyphs);
        }
        if (!chosen.empty()) {
            text_at(chosen_row, 1, chosen_label);
            name_at(chosen_row, name_column, name_glyphs(chosen_shown));
        }
        for (std::size_t i = 0; i < outdial::tally_cities.size(); ++i) {
            const std::string_view city = outdial::tally_cities[i];
            if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), city) == chosen.end())
                continue;
            const city_place p = place_of_city(i);
            text_at(p.row, p.column, city);
        }
        return opened;
    }

    void refresh_now()
    {
        apply_pending();
        if (!paint || given_back || dropped || windowless)
            return;
        paint->refresh(model);
        last_refresh_ns = monotonic_ns();
    }

    void updated()
    {
        if (!paint || given_back || dropped)
            return;
        if (monotonic_ns() - last_refresh_ns >= refresh_interval_ns)
            refresh_now();
    }

    void open_at(const window_place& w)
    {
        model.open_window(w.top, w.left, w.bottom, w.right, border_colour, interior_colour);
    }

    void text_at(int row, int column, std::string_view text)
    {
        model.go_to(row, column);
        model.write("%s", text);
    }

    // A file name (UTF-8, not code page 437), cut to the rest of its row.
    void name_at(int row, int column, std::u32string glyphs)
    {
        model.go_to(row, column);
        model.write_glyphs(clip(glyphs, static_cast<std::size_t>(interior_width - column)));
    }

    std::ostream* notices = nullptr;
    // The names on the input and output rows.
    std::u32string input_glyphs;
    std::u32string output_glyphs;
    // show_chosen_cities: what to name on chosen_row, and the cities whose
    // tallies are drawn; none chosen: every city.
    std::string chosen_shown;
    std::vector<std::string> chosen;
};

progress_screen::progress_screen(int tty_fd) : impl_(std::make_unique<impl>())
{
    impl_->tty_fd = tty_fd;
    impl_->latest = &noted_;
}

progress_screen::progress_screen(std::unique_ptr<display> backend) : impl_(std::make_unique<impl>())
{
    impl_->backend = std::move(backend);
    impl_->latest = &noted_;
}

progress_screen::~progress_screen()
{
    restore();
}

const console& progress_screen::model() const
{
    impl_->apply_pending();
    return impl_->model;
}

void progress_screen::screen_adial_notice_open()
{
    impl_->apply_pending();
    impl_->prepare();
    console& m = impl_->model;
    m.clear_screen();
    impl_->open_at(notice_window);
    impl_->text_at(0, 1, "Processing Adial header");
    impl_->text_at(1, 1, "This will take a moment");
    impl_->refresh_now();
}

void progress_screen::screen_adial_notice_close()
{
    impl_->apply_pending();
    impl_->model.close_window();
    impl_->refresh_now();
}

void progress_screen::screen_begin(std::string_view input_name, std::string_view output_name)
{
    impl_->apply_pending();
    impl_->prepare();
    const console& m = impl_->model;
    impl_->input_glyphs = name_glyphs(input_name);
    impl_->output_glyphs = name_glyphs(output_name);
    const bool opened = impl_->draw_main();
    impl_->refresh_now();
    impl_->windowless = !opened && impl_->backend;
    if (impl_->windowless && impl_->notices != nullptr) {
        // After the screen was cleared, so that the line stays to be read.
        os::warning(*impl_->notices, "terminal is " + std::to_string(m.columns()) + 'x' +
                                         std::to_string(m.rows()) + ", the window needs " +
                                         std::to_string(main_window.right + 1) + 'x' +
                                         std::to_string(main_window.bottom + 1) + "; drawing none");
    }
}

void progress_screen::show_chosen_cities(std::string_view shown, std::vector<std::string> cities)
{
    impl_->chosen_shown.assign(shown);
    impl_->chosen = std::move(cities);
}

void progress_screen::set_notices(std::ostream* notices) noexcept
{
    impl_->notices = notices;
}

void progress_screen::tally_city(std::string_view city_code)
{
    // Only a cut of five capital letters can name a city.
    const int tally = outdial::tally_index(city_code);
    if (tally < 0)
        return;
    const auto i = static_cast<std::size_t>(tally);
    ++impl_->tallies[i];
    impl_->note_tally(i);
    count_and_redraw_when_due();
}

void progress_screen::screen_show_adial_file(std::string_view name)
{
    impl_->apply_pending();
    impl_->output_glyphs = name_glyphs(name) + U" for Adial";
    impl_->name_at(output_row, name_column, impl_->output_glyphs);
    count_and_redraw_when_due();
}

void progress_screen::clock_check()
{
    noted_.until_clock = noted::updates_between_clock_reads;
    impl_->updated();
}

void progress_screen::screen_end()
{
    impl_->apply_pending();
    impl_->model.show_cursor();
    impl_->refresh_now();
    restore();
}

void progress_screen::restore() noexcept
{
    impl& s = *impl_;
    if (s.given_back)
        return;
    if (s.job_control) {
        detail::give_up_job_control();
        s.job_control = false;
    }
    if (s.paint && !s.dropped && !s.windowless) {
        try {
            s.apply_pending();
            s.paint->refresh(s.model); // the last state, as drawn so far
        } catch (...) {
            // No memory for the last refresh: give the terminal back anyway.
        }
    }
    s.given_back = true;
    // With no window, the shell's prompt follows the notice that says why.
    if (s.backend)
        s.backend->give_back(s.windowless ? -1 : row_below_window);
}

} // namespace screen
