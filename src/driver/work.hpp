// The work objects of a pass over the listing: each does its part at the
// moments it overrides (the screen, the parser, a writer of the board list,
// the records or the Adial directory, the boards held for --sort, the
// summary), and pass_work schedules them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adial/adial.hpp"
#include "adial/head.hpp"
#include "adial/packed.hpp"
#include "driver/moments.hpp"
#include "driver/sorting.hpp"
#include "listing/layout.hpp"
#include "listing/listing.hpp"
#include "listing/records.hpp"
#include "os/descriptors.hpp"
#include "os/output_file.hpp"
#include "outdial/tally.hpp"
#include "screen/progress.hpp"
#include "text/columns.hpp"

namespace driver {

// A board list line is made in the output's own buffer when the most it can
// take is no more than this: a small part of the buffer.
constexpr std::size_t composed_in_place_at_most = 64 * 1024;

class screen_work final : public moments {
public:
    screen_work(screen::progress_screen& screen, const listing::entry_fields& fields)
        : screen_(screen), fields_(fields)
    {}
    void run_start(pass_state& s) override { screen_.screen_begin(s.input_name, s.output_name); }
    void entry_met(pass_state& s) override
    {
        // The name of the most recently parsed entry, not of this one.
        screen_.screen_show_current(fields_.board_name);
        screen_.screen_show_processed(s.processed_count);
    }
    void entry_handled(pass_state& s) override { screen_.tally_city(s.city_code); }
    void entry_reached(pass_state& s) override { screen_.screen_show_reachable(s.reachable_count); }
    void run_finish(pass_state&) override { screen_.screen_end(); }

private:
    screen::progress_screen& screen_;
    const listing::entry_fields& fields_;
};

class parser_work final : public moments {
public:
    parser_work(listing::entry_fields& fields, unsigned wanted_fields)
        : fields_(fields), wanted_fields_(wanted_fields)
    {}
    void entry_handled(pass_state& s) override
    {
        listing::parse_entry_fields(*s.entries, fields_, s.city_code, wanted_fields_);
    }

private:
    listing::entry_fields& fields_;
    unsigned wanted_fields_;
};

// Sink: the output file, or the boards held for --sort.
template <class Sink> class board_list_work final : public moments {
public:
    board_list_work(Sink& output, const listing::entry_fields& fields)
        : output_(output), fields_(fields)
    {}
    void entry_handled(pass_state& s) override
    {
        if (const std::size_t most = composer_.room_needed(s.order_string);
            most <= composed_in_place_at_most) {
            char* const to = output_.room(most);
            output_.commit(composer_.compose_to(to, fields_, s.order_string));
        } else {
            output_.write(composer_.compose(fields_, s.order_string));
        }
    }

private:
    Sink& output_;
    const listing::entry_fields& fields_;
    listing::composer composer_;
};

// Records for other programs: the facts of the first line are taken when
// the entry is met, since the parser reads the second line over it.
template <class Sink> class records_work final : public moments {
public:
    // The header goes to file, the records to output.
    records_work(os::output_file& file, Sink& output, const listing::entry_fields& fields,
                 listing::record_format format, std::string_view order_string)
        : output_(output), fields_(fields), writer_(format, order_string)
    {
        const std::string header = writer_.header(); // its CR LF already in place
        std::memcpy(file.room(header.size()), header.data(), header.size());
        file.commit(header.size());
    }
    unsigned fields_shown() const noexcept { return writer_.fields_shown(); }
    void entry_met(pass_state& s) override
    {
        std::string_view line = s.first_line().substr(0, listing::layout::phone.width);
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        number_size_ = line.copy(number_.data(), number_.size());
    }
    void entry_handled(pass_state& s) override
    {
        namespace layout = listing::layout;
        // The area code and the exchange as columns of the number, as the
        // writer finds them: a piece holds a newline only as its last byte.
        const std::string_view number{number_.data(), number_size_};
        char* const to = output_.room(writer_.most_bytes());
        const listing::board_facts facts{
            s.city_code,
            text::column_range(number, layout::area_code.width, layout::area_code.first),
            text::column_range(number, layout::exchange.width, layout::exchange.first), number};
        output_.commit(writer_.compose_to(to, facts, fields_));
    }

private:
    Sink& output_;
    const listing::entry_fields& fields_;
    listing::record_writer writer_;
    // A copy: the parser reads the second line over the first.
    std::array<char, static_cast<std::size_t>(listing::layout::phone.width)> number_{};
    std::size_t number_size_ = 0;
};

// The counts and the city tally for --summary, in the window's order.
class summary_work final : public moments {
public:
    summary_work() = default;
    // A run narrowed to chosen cities tells them and their tallies alone.
    summary_work(std::string chosen_text, std::vector<std::string> chosen)
        : chosen_text_(std::move(chosen_text)), chosen_(std::move(chosen))
    {}
    void entry_handled(pass_state& s) override;
    void write(std::ostream& err, const pass_state& s, std::int64_t left_out) const;

private:
    std::string chosen_text_;
    std::vector<std::string> chosen_; // five-letter cities, alphabetical
    std::int64_t handled_ = 0;
    std::vector<std::int64_t> tallies_ = std::vector<std::int64_t>(outdial::tally_cities.size());
    std::map<std::string, std::int64_t> others_; // cities the window has no row for
};

// The Adial count and booking, before the listing is opened for the pass.
class adial_prepare_work final : public moments {
public:
    explicit adial_prepare_work(adial::directory& directory) : directory_(directory) {}
    void run_prepare(pass_state& s) override;

private:
    adial::directory& directory_;
};

class adial_work final : public moments {
public:
    adial_work(adial::directory& directory, listing::entry_fields& fields)
        : directory_(directory), fields_(fields)
    {}
    void entry_handled(pass_state& s) override
    {
        directory_.write_adial_record(s.city_code, fields_);
    }

private:
    adial::directory& directory_;
    listing::entry_fields& fields_;
};

// The boards of the board list held for --sort: their fields, composed
// once they are in the order they are written in.
class sorted_board_list_work final : public moments {
public:
    sorted_board_list_work(sorted_boards& boards, const listing::entry_fields& fields,
                           std::string_view order_string)
        : boards_(boards), fields_(fields), shown_(listing::composer::fields_shown(order_string))
    {}
    void entry_handled(pass_state&) override
    {
        char* const to = boards_.room(most_board_fields_bytes);
        boards_.commit(pack_board_fields(to, fields_, shown_));
    }

private:
    sorted_boards& boards_;
    const listing::entry_fields& fields_;
    unsigned shown_;
};

// The Adial records held for --sort: the few fields a record is made of.
class sorted_adial_work final : public moments {
public:
    sorted_adial_work(sorted_boards& boards, listing::entry_fields& fields)
        : boards_(boards), fields_(fields)
    {}
    void entry_handled(pass_state& s) override
    {
        // Cut as the record writer cuts it, which the window shows.
        fields_.board_name.cut(adial::record_name_room);
        char* const to = boards_.room(adial::most_packed_bytes);
        boards_.commit(adial::pack_record(to, s.city_code, fields_));
    }

private:
    sorted_boards& boards_;
    listing::entry_fields& fields_;
};

// What the directory reports, drawn on the screen.
class adial_on_screen final : public adial::events {
public:
    explicit adial_on_screen(screen::progress_screen& screen) : screen_(screen) {}
    void preparing() override { screen_.screen_adial_notice_open(); }
    void prepared() override { screen_.screen_adial_notice_close(); }
    void file_started(std::string_view name) override { screen_.screen_show_adial_file(name); }

private:
    screen::progress_screen& screen_;
};

} // namespace driver
