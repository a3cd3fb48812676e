#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "adial/adial.hpp"
#include "adial/head.hpp"
#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "driver/sorting.hpp"
#include "listing/layout.hpp"
#include "listing/listing.hpp"
#include "listing/records.hpp"
#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "os/line_reader.hpp"
#include "os/notice.hpp"
#include "os/output_file.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"
#include "os/stop.hpp"
#include "outdial/cities.hpp"
#include "outdial/outdial.hpp"
#include "outdial/tally.hpp"
#include "screen/progress.hpp"
#include "text/columns.hpp"
#include "text/shown.hpp"

namespace driver {

namespace {

using text::shown;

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
        namespace layout = listing::layout;
        std::string_view line = s.first_line().substr(0, layout::phone.width);
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        number_size_ = line.copy(number_.data(), number_.size());
        exchange_size_ = text::column_window(line, layout::exchange.width, layout::exchange.first)
                             .copy(exchange_.data(), exchange_.size());
    }
    void entry_handled(pass_state& s) override
    {
        char* const to = output_.room(writer_.most_bytes());
        const listing::board_facts facts{s.city_code,
                                         s.area_code_text(),
                                         {exchange_.data(), exchange_size_},
                                         {number_.data(), number_size_}};
        output_.commit(writer_.compose_to(to, facts, fields_));
    }

private:
    Sink& output_;
    const listing::entry_fields& fields_;
    listing::record_writer writer_;
    // Copies: the parser reads the second line over the first.
    std::array<char, static_cast<std::size_t>(listing::layout::phone.width)> number_{};
    std::size_t number_size_ = 0;
    std::array<char, static_cast<std::size_t>(listing::layout::exchange.width)> exchange_{};
    std::size_t exchange_size_ = 0;
};

// The counts and the city tally for --summary, in the window's order.
class summary_work final : public moments {
public:
    summary_work() = default;
    // A run narrowed to chosen cities tells them and their tallies alone.
    summary_work(std::string chosen_text, std::vector<std::string> chosen)
        : chosen_text_(std::move(chosen_text)), chosen_(std::move(chosen))
    {}
    void entry_handled(pass_state& s) override
    {
        ++handled_;
        if (s.city_code.empty())
            return;
        const int i = outdial::tally_index(s.city_code);
        if (i >= 0)
            ++tallies_[static_cast<std::size_t>(i)];
        else
            ++others_[std::string(outdial::city_of(s.city_code))];
    }
    void write(std::ostream& err, const pass_state& s, std::int64_t left_out) const
    {
        err << "entries read: " << s.processed_count << '\n'
            << "boards reachable: " << s.reachable_count << '\n'
            << "boards written: " << handled_ - left_out << '\n';
        if (!chosen_.empty()) {
            err << "cities chosen: " << chosen_text_ << '\n';
            for (const std::string& city : chosen_) {
                const int i = outdial::tally_index(city);
                const auto other = others_.find(city);
                err << city << ' '
                    << (i >= 0                   ? tallies_[static_cast<std::size_t>(i)]
                        : other != others_.end() ? other->second
                                                 : 0)
                    << '\n';
            }
            return;
        }
        const auto& cities = outdial::tally_cities;
        for (std::size_t i = 0; i < cities.size(); ++i)
            if (tallies_[i] > 0)
                err << cities[i] << ' ' << tallies_[i] << '\n';
        for (const auto& [city, count] : others_)
            err << city << ' ' << count << '\n';
    }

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
    void run_prepare(pass_state& s) override
    {
        if (!directory_.adial_header_pass(s.input_name, !s.order_string.empty(), *s.table))
            throw os::failure("No file named " + s.input_name + " in directory", 255,
                              os::system_reason(s.input_name, directory_.listing_error()));
        s.output_name = directory_.output_name();
    }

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
        char* const to = boards_.room(most_adial_board_bytes);
        boards_.commit(pack_adial_board(to, s.city_code, fields_));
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

// The work given, in its order, the absent (null) left out.
std::vector<moments*> listed(std::initializer_list<moments*> work)
{
    std::vector<moments*> kept;
    for (moments* const m : work)
        if (m != nullptr)
            kept.push_back(m);
    return kept;
}

// Whether creating name would empty the file open on fd.
bool same_file(int fd, const std::string& name)
{
    os::file_info open_file;
    os::file_info named;
    const bool found = name == os::standard_stream_name ? os::info_of(os::standard_output, named)
                                                        : os::info_at(name, named);
    return os::info_of(fd, open_file) && found && open_file.same_file(named);
}

// A listing must be a file we can read; a directory opens but never reads.
// errno tells why when nothing is returned.
os::unique_fd open_listing(const std::string& name)
{
    os::unique_fd fd = os::open_for_reading(name);
    os::file_info info;
    if (fd && os::info_of(fd.get(), info) && info.kind == os::file_kind::folder) {
        errno = EISDIR;
        return {};
    }
#ifdef _WIN32
    // Windows' named pipes have no twin of the wait for a FIFO's writer.
    if (fd && info.kind == os::file_kind::fifo)
        throw os::failure("Error: " + name + " is not a regular file", 255);
#endif
    return fd;
}

std::string dump_table_text(const outdial::table& table, const std::string& file,
                            const std::string& cities)
{
    const std::string origin =
        "morvex outdial table, " +
        (file.empty() ? std::string("the built-in table: the January 1992 list, three lists of "
                                    "it in an earlier state")
                      : "read from " + file) +
        (cities.empty() ? "" : ", narrowed to --city " + cities);
    const std::string_view comments[] = {
        origin,
        "AREA CITYCODE: EXCHANGE ...; the entries of an area code are tried in order",
    };
    return outdial::dump_table(table, comments);
}

// The folders --table NAME looks in: those of MORVEX_TABLE_PATH, then the
// installed tables, found from the program's own place so that a moved
// install finds its own; a program in its build tree also finds the tables
// of its sources.
std::vector<std::string> table_folders()
{
    std::vector<std::string> folders;
    if (const std::optional<std::string> path = os::environment_variable("MORVEX_TABLE_PATH")) {
        std::string_view rest = *path;
#ifdef _WIN32
        const char separator = ';'; // as in PATH there: a drive letter has a colon
#else
        const char separator = ':';
#endif
        while (!rest.empty()) {
            const std::size_t colon = std::min(rest.find(separator), rest.size());
            if (colon > 0)
                folders.emplace_back(rest.substr(0, colon));
            rest.remove_prefix(std::min(colon + 1, rest.size()));
        }
    }
    const std::filesystem::path program = os::path_of(os::executable_path());
    if (program.empty()) {
        folders.emplace_back(MORVEX_TABLE_DIR);
        return folders;
    }
    const std::filesystem::path bin = program.parent_path();
    std::filesystem::path installed = (bin / MORVEX_TABLE_DIR_FROM_BIN).lexically_normal();
    if (!installed.has_filename()) // "." names bin itself
        installed = installed.parent_path();
    folders.push_back(os::name_of(installed));
#ifdef MORVEX_BUILD_DIR
    std::error_code ec;
    if (std::filesystem::equivalent(bin, MORVEX_BUILD_DIR, ec))
        folders.emplace_back(MORVEX_SOURCE_TABLE_DIR);
#endif
    return folders;
}

// --which: a line for each number; 1 when one is out of reach, 255 when one
// is no phone number (then nothing is answered).
int answer_which(const outdial::table& table, const std::vector<std::string>& numbers,
                 std::ostream& out, std::ostream& err)
{
    std::vector<std::pair<std::int16_t, std::int16_t>> parsed;
    for (const std::string& number : numbers) {
        const auto found = outdial::phone_number(number);
        if (!found) {
            err << "Error: not a phone number: " << shown(number) << '\n'
                << outdial::phone_number_forms;
            return 255;
        }
        parsed.push_back(*found);
    }
    int status = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string_view city = table.city(parsed[i].first, parsed[i].second);
        out << numbers[i] << ' ' << (city.empty() ? "not reachable" : city) << '\n';
        status = city.empty() ? 1 : status;
    }
    return status;
}

// A single argument is the parameter string: one that names a file was most
// often meant as the listing, whatever its letters. A board list with no
// field in it is a list of empty lines. Nothing for the Adial mode, whose
// single "A" is its parameter string too, or for the empty string, which
// writes no line at all; the records carry their facts whatever the
// letters, so for them only the file is told of.
std::string order_string_warning(const command_line& cmd)
{
    const std::string& order = cmd.order_string;
    if (cmd.adial_mode || order.empty())
        return {};
    os::file_info info;
    const bool names_file =
        cmd.arguments == 1 && os::info_at(order, info) && info.kind != os::file_kind::folder;
    const std::string give_name = "to read " + shown(order) + ", give an output name too";
    const bool board_list = cmd.output_format == command_line::format::board_list;
    if (!board_list || listing::composer::fields_shown(order) != 0) {
        if (!names_file)
            return {};
        return "the single argument \"" + shown(order) +
               "\" names a file, but is taken as the parameter string and blt1 is read; " +
               give_name;
    }
    std::string text = "parameter string \"" + shown(order) +
                       "\" names no field (a to f): every line will be empty";
    if (names_file)
        text += "; " + give_name;
    return text;
}

void tell_reason(std::ostream& err, const std::string& reason)
{
    if (!reason.empty())
        os::notice(err, reason);
}

} // namespace

void call_moment(std::span<moments* const> work, void (moments::*moment)(pass_state&),
                 pass_state& state)
{
    // A plain loop: a call of its own for each of the first few measured no
    // faster (1,000,000 boards, medians of 11 runs: abc 0.110 s so, 0.108 s
    // looped; csv 0.143 s both).
    for (moments* const m : work)
        (m->*moment)(state);
}

void run_pass(pass_state& s, const schedule& work)
{
    // Whether an entry no city reaches is written all the same.
    const bool unreached_handled =
        !s.adial_mode && !s.order_string.empty() && s.order_string.front() == '0';

    while (s.entries->next_entry()) {
        ++s.processed_count;
        call_moment(work.entry_met, &moments::entry_met, s);

        // With an empty parameter string nothing is looked up.
        s.city_code = {};
        if (!s.order_string.empty())
            s.city_code = s.entries->city_code(*s.table);

        // Arranged so that when every entry is written, whether a city
        // reaches it decides no jump: that varies from entry to entry.
        const bool reachable = !s.city_code.empty();
        if (reachable || unreached_handled) {
            call_moment(work.entry_handled, &moments::entry_handled, s);
            s.reachable_count += reachable ? 1 : 0;
            if (!work.entry_reached.empty() && reachable)
                call_moment(work.entry_reached, &moments::entry_reached, s);
        }
        // Anything else is passed over; its second line is read as a line.
    }
}

namespace {

// How a run over the listing ended, for the messages that follow it.
struct run_end {
    std::int64_t left_out = 0; // Adial boards the five files could not take
    std::string summary;       // --summary's text, or ""
    // What the pass met that a listing is not meant to hold.
    std::vector<std::string> warnings;
};

// The work of the pass over the listing and the schedule it runs in.
class pass_work {
public:
    // drawn: whether the window is drawn on the terminal.
    pass_work(const command_line& cmd, const pass_state& s, const run_options& options, bool drawn,
              screen::progress_screen& screen, os::output_file* output, adial::directory* directory)
        : on_screen_(screen, fields_)
    {
        if (cmd.sort != command_line::sort_key::listing)
            sort_key_.emplace(cmd.sort, held_.emplace(), fields_);
        moments* const writer = choose_writer(cmd, s, output, directory);
        // Without a window the screen's work is not scheduled at all and
        // costs the pass nothing.
        parser_.emplace(fields_, wanted_fields(cmd, s, drawn));
        if (cmd.summary && cmd.cities.empty())
            summary_.emplace();
        else if (cmd.summary)
            summary_.emplace(cmd.cities_text, outdial::cities_of(*s.table));
        moments* const shown = drawn ? &on_screen_ : nullptr;
        moments* const records = records_          ? static_cast<moments*>(&*records_)
                                 : sorted_records_ ? &*sorted_records_
                                                   : nullptr;
        moments* const sort_key = sort_key_ ? &*sort_key_ : nullptr;
        moments* const summary = summary_ ? &*summary_ : nullptr;
        moments* const extra = options.extra_work;
        // The order of the work at each moment. The screen comes first: a
        // met entry shows the name parsed last, the entry before's; and a
        // handled entry is tallied, then parsed, then written. The records
        // take the first line's facts when the entry is met, as the parser
        // reads the second line over it. A --sort key is made between the
        // parse and the write. The tests' work comes last.
        work_.run_start = listed({shown, extra});
        work_.entry_met = listed({shown, records, sort_key, extra});
        work_.entry_handled = listed({shown, &*parser_, sort_key, writer, summary, extra});
        work_.entry_reached = listed({shown, extra});
        work_.run_finish = listed({shown, extra});
    }
    pass_work(const pass_work&) = delete;
    pass_work& operator=(const pass_work&) = delete;

    const schedule& work() const noexcept { return work_; }

    // With --sort, after the pass: the boards held, in key order, to the
    // file they were composed for.
    void write_held(os::output_file* output, adial::directory* directory,
                    std::string_view order_string)
    {
        if (!held_)
            return;
        if (sorted_board_list_) {
            listing::entry_fields one;
            board_list_work<os::output_file> write(*output, one);
            pass_state s;
            s.order_string = order_string;
            const unsigned shown = listing::composer::fields_shown(order_string);
            held_->write_sorted([&](std::string_view packed) {
                unpack_board_fields(packed, one, shown);
                write.entry_handled(s);
            });
            return;
        }
        if (directory != nullptr) {
            listing::entry_fields one;
            held_->write_sorted([&](std::string_view packed) {
                const std::string_view city_code = unpack_adial_board(packed, one);
                directory->write_adial_record(city_code, one);
            });
            return;
        }
        held_->write_sorted([&](std::string_view text) {
            std::memcpy(output->room(text.size()), text.data(), text.size());
            output->commit(text.size());
        });
    }

    // --summary's text, or "" without it.
    std::string summary_text(const pass_state& s, std::int64_t left_out) const
    {
        if (!summary_)
            return {};
        std::ostringstream text;
        summary_->write(text, s, left_out);
        return text.str();
    }

private:
    moments* choose_writer(const command_line& cmd, const pass_state& s, os::output_file* output,
                           adial::directory* directory)
    {
        // With --sort the writers write into held_.
        if (s.adial_mode && held_)
            return &sorted_adial_.emplace(*held_, fields_);
        if (s.adial_mode)
            return &adial_records_.emplace(*directory, fields_);
        if (cmd.output_format == command_line::format::board_list && held_)
            return &sorted_board_list_.emplace(*held_, fields_, s.order_string);
        if (cmd.output_format == command_line::format::board_list)
            return &board_list_.emplace(*output, fields_);
        const listing::record_format format = cmd.output_format == command_line::format::csv
                                                  ? listing::record_format::csv
                                                  : listing::record_format::jsonl;
        if (held_)
            return &sorted_records_.emplace(*output, *held_, fields_, format, s.order_string);
        return &records_.emplace(*output, *output, fields_, format, s.order_string);
    }

    // Only the fields something shows are cut: the board list's, the
    // record's, and the current name on the screen.
    unsigned wanted_fields(const command_line& cmd, const pass_state& s, bool drawn) const
    {
        unsigned wanted = s.adial_mode ? listing::wanted::board_name | listing::wanted::local_number
                          : records_   ? records_->fields_shown()
                          : sorted_records_ ? sorted_records_->fields_shown()
                                            : listing::composer::fields_shown(s.order_string);
        if (drawn)
            wanted |= listing::wanted::board_name;
        if (sort_key_)
            wanted |= sort_key_work::fields_needed(cmd.sort);
        return wanted;
    }

    listing::entry_fields fields_;
    screen_work on_screen_;
    std::optional<board_list_work<os::output_file>> board_list_;
    std::optional<records_work<os::output_file>> records_;
    std::optional<adial_work> adial_records_;
    // --sort: the boards held, their keys and the writers into them.
    std::optional<sorted_boards> held_;
    std::optional<sort_key_work> sort_key_;
    std::optional<sorted_board_list_work> sorted_board_list_;
    std::optional<records_work<sorted_boards>> sorted_records_;
    std::optional<sorted_adial_work> sorted_adial_;
    std::optional<parser_work> parser_;
    std::optional<summary_work> summary_;
    schedule work_;
};

// The run_prepare moment: the Adial count and booking, then the tests' work.
void prepare(pass_state& s, adial::directory* directory, moments* extra)
{
    std::optional<adial_prepare_work> adial_prepare;
    if (directory != nullptr)
        adial_prepare.emplace(*directory);
    const std::vector<moments*> work = listed({adial_prepare ? &*adial_prepare : nullptr, extra});
    call_moment(work, &moments::run_prepare, s);
}

// The listing, opened for the pass; throws when it cannot be.
os::unique_fd open_listing_for_pass(const std::string& name)
{
    os::unique_fd fd = open_listing(name);
    if (!fd) {
        const int error = errno;
        os::check_stop(); // an open that waited and was stopped
        throw os::failure(usage_text, 255, os::system_reason(name, error));
    }
    return fd;
}

// The board list or the records, made anew unless it is the listing.
// A list written under a directory file's name waits for an A run that
// writes there, as another A run would (claim holds the locks).
void open_output(const pass_state& s, int listing_fd, std::ostream& err,
                 std::optional<os::output_file>& output, std::vector<os::unique_fd>& claim)
{
    if (same_file(listing_fd, s.output_name))
        throw os::failure("Error: output would overwrite the listing " + s.input_name, 255);
    if (adial::names_directory_file(s.output_name))
        claim = adial::claim_folder(os::folder_of(s.output_name), &err);
    output.emplace(s.output_name, os::diskspace_message, &err);
}

// The run over the listing itself. Everything it opens or changes is put
// right by the destructors of its locals on the way out: a directory not
// closed rolls back, a board list not closed is dropped, and the screen
// gives the terminal back, before any message is written. Failures throw
// os::failure; s keeps the counts.
void convert(const command_line& cmd, pass_state& s, const run_options& options, std::ostream& err,
             run_end& end)
{
    screen::progress_screen screen(options.tty_fd);
    // Standard error, so that the notice never lands in an output file.
    screen.set_notices(cmd.quiet ? nullptr : &err);
    if (!cmd.cities.empty())
        screen.show_chosen_cities(cmd.cities_text, outdial::cities_of(*s.table));
    adial_on_screen adial_shown(screen);
    std::optional<adial::directory> directory;
    if (s.adial_mode)
        directory.emplace(options.folder, &err, &adial_shown);
    prepare(s, directory ? &*directory : nullptr, options.extra_work);

    os::unique_fd listing_fd = open_listing_for_pass(s.input_name);
    std::vector<os::unique_fd> claim; // goes after output, which it guards
    std::optional<os::output_file> output;
    if (!s.adial_mode)
        open_output(s, listing_fd.get(), err, output, claim);
    // The Adial run writes no boards that its count did not see.
    os::line_reader listing_reader(std::move(listing_fd), listing::listing_lines,
                                   directory ? directory->listing_size()
                                             : os::line_reader::no_limit);
    listing::entry_reader entries(listing_reader);
    s.entries = &entries;
    // A board list that goes to the terminal is not drawn over.
    const bool drawn = options.tty_fd >= 0 && !(output && output->is_terminal());
    pass_work pass(cmd, s, options, drawn, screen, output ? &*output : nullptr,
                   directory ? &*directory : nullptr);

    call_moment(pass.work().run_start, &moments::run_start, s);
    run_pass(s, pass.work());
    // A read error would otherwise pass for the end of the listing.
    if (listing_reader.error() != 0)
        throw os::failure("Error: cannot read " + s.input_name, 255,
                          os::system_reason(s.input_name, listing_reader.error()));
    // Told once the window is gone; in the Adial mode the count read the
    // same bytes the same way, so this pass alone tells.
    end.warnings = entries.warnings(s.input_name);
    pass.write_held(output ? &*output : nullptr, directory ? &*directory : nullptr, s.order_string);

    listing_reader.close();
    if (output)
        output->close();
    if (directory) {
        directory->close();
        end.left_out = directory->left_out();
    }
    call_moment(pass.work().run_finish, &moments::run_finish, s);
    end.summary = pass.summary_text(s, end.left_out);
}

} // namespace

namespace {

// The help text, the version and a refused command line: answered before
// anything is read. False for everything else.
bool answered_at_once(const command_line& cmd, std::ostream& out, std::ostream& err,
                      run_result& result)
{
    switch (cmd.what) {
    case command_line::action::help:
        out << help_text;
        if (cmd.options_help)
            out << options_text;
        return true;
    case command_line::action::version:
        out << "MOR_VEX " << MORVEX_VERSION << '\n';
        return true;
    case command_line::action::refused:
        err << shown(cmd.refusal) << "\nTry 'morvex --help'.\n";
        result.status = 2;
        return true;
    default:
        return false;
    }
}

// The table --table names, found and read; refused (status 255) with its
// reason on err.
struct named_table {
    std::optional<outdial::table> loaded; // none: the built-in table
    std::string file;                     // where it was found, or ""
    bool refused = false;
};

named_table load_named_table(const std::string& name, const run_options& options, std::ostream& err)
{
    named_table result;
    if (name.empty())
        return result;
    const outdial::table_file found =
        outdial::find_table(name, options.table_folders ? *options.table_folders : table_folders());
    if (found.path.empty()) {
        err << "Error: " << shown(found.error) << '\n';
        result.refused = true;
        return result;
    }
    result.file = found.path;
    outdial::read_result read = outdial::load_table(result.file);
    if (!read.value) {
        err << "Error: " << shown(read.error) << '\n';
        result.refused = true;
        return result;
    }
    result.loaded = std::move(read.value);
    return result;
}

// --city: the table narrowed to the cities given; false, with the message
// and the table's cities on err, when the table lacks one.
bool narrow_to_cities(const outdial::table& whole, const std::vector<std::string>& cities,
                      std::optional<outdial::table>& narrowed, std::ostream& err)
{
    outdial::narrowed_table cut = outdial::narrow_table(whole, cities);
    if (cut.value) {
        narrowed = std::move(cut.value);
        return true;
    }
    err << "Error: --city: no outdial city " << shown(cut.missing) << " in the table\n"
        << "The table's outdial cities:";
    // Two blanks before each line of them, twelve cities a line.
    std::size_t on_line = 12;
    for (const std::string& city : outdial::cities_of(whole)) {
        if (on_line == 12) {
            err << "\n ";
            on_line = 0;
        }
        err << ' ' << city;
        ++on_line;
    }
    err << '\n';
    return false;
}

// A run over the listing, and the messages that follow it: a failure's,
// then the summary and a full directory's after a run that went well, and
// the warnings last, after the window has given the terminal back (it
// would draw over them); they never change the status.
run_result run_listing(const command_line& cmd, const outdial::table& table,
                       const run_options& options, std::ostream& out, std::ostream& err)
{
    pass_state s;
    s.table = &table;
    s.input_name = cmd.input_name;
    s.output_name = cmd.output_name;
    s.order_string = cmd.order_string;
    s.adial_mode = cmd.adial_mode;
    run_result result;
    run_end end;
    try {
        convert(cmd, s, options, err, end);
    } catch (const os::failure& failure) {
        // A call that a stop cut short fails too; the stop is what ended the run.
        if (!os::stop_requested()) {
            // One line, its names shown as every message shows them; the
            // usage lines alone are two.
            std::string_view message = failure.what();
            if (message == usage_text)
                out << message;
            else if (!message.empty())
                out << shown(message.substr(0, message.size() - (message.ends_with('\n') ? 1 : 0)))
                    << '\n';
            tell_reason(err, failure.reason());
        }
        result.status = failure.status();
        if (os::stop_requested())
            result.stop_signal = os::stop_signal();
    }
    result.processed_count = s.processed_count;
    result.reachable_count = s.reachable_count;
    if (result.status == 0) {
        err << end.summary;
        if (end.left_out > 0) {
            out << "Adial directory full: " << end.left_out << " boards not written\n";
            result.status = 1;
        }
    }
    if (!cmd.quiet && !os::stop_requested()) {
        if (const std::string order = order_string_warning(cmd); !order.empty())
            os::warning(err, order);
        for (const std::string& warning : end.warnings)
            os::warning(err, warning);
    }
    return result;
}

run_result run_command(std::span<const std::string_view> args, std::ostream& out,
                       const run_options& options)
{
    std::ostream& err = options.err != nullptr ? *options.err : std::cerr;
    const command_line cmd = parse_command_line(args);
    run_result result;
    if (answered_at_once(cmd, out, err, result))
        return result;
    // The table comes first: a bad one is refused before anything is touched.
    const named_table named = load_named_table(cmd.table_file, options, err);
    if (named.refused) {
        result.status = 255;
        return result;
    }
    const outdial::table& whole = named.loaded ? *named.loaded : outdial::built_in_table();
    std::optional<outdial::table> narrowed;
    if (!cmd.cities.empty() && !narrow_to_cities(whole, cmd.cities, narrowed, err)) {
        result.status = 2;
        return result;
    }
    const outdial::table& table = narrowed ? *narrowed : whole;
    if (cmd.what == command_line::action::dump_table) {
        out << dump_table_text(table, named.file, cmd.cities_text);
        return result;
    }
    if (cmd.what == command_line::action::which) {
        result.status = answer_which(table, cmd.numbers, out, err);
        return result;
    }
    return run_listing(cmd, table, options, out, err);
}

} // namespace

run_result run(std::span<const std::string_view> args, std::ostream& out,
               const run_options& options)
{
    // A failure that is not the program's own (out of memory, a string past
    // its size, a file system error) still ends here, so that whatever the
    // run opened has put itself right on the way, as for any other failure.
    run_result result;
    try {
        return run_command(args, out, options);
    } catch (const std::exception& failure) {
        out << "Error: " << failure.what() << '\n';
    } catch (...) {
        out << "Error: unknown failure\n";
    }
    result.status = 255;
    if (os::stop_requested())
        result.stop_signal = os::stop_signal();
    return result;
}

} // namespace driver
