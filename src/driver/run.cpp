#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "adial/adial.hpp"
#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "listing/listing.hpp"
#include "listing/records.hpp"
#include "outdial/outdial.hpp"
#include "screen/progress.hpp"
#include "text/columns.hpp"
#include "text/stop.hpp"
#include "text/textio.hpp"

namespace driver {

namespace {

constexpr const char* diskspace_message = "Error: Check diskspace";
// A board list line is made in the output's own buffer when the most it can
// take is no more than this: a small part of the buffer.
constexpr std::size_t composed_in_place_at_most = 64 * 1024;

inline void reach(std::span<moments* const> attached, void (moments::*moment)(pass_state&),
                  pass_state& state)
{
    // A call of its own for each of the first few: each then always calls
    // the same work, which the processor foresees, where one call for all
    // would jump somewhere else every time.
    const std::size_t count = attached.size();
    if (count > 0)
        (attached[0]->*moment)(state);
    if (count > 1)
        (attached[1]->*moment)(state);
    if (count > 2)
        (attached[2]->*moment)(state);
    for (std::size_t i = 3; i < count; ++i)
        (attached[i]->*moment)(state);
}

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
    unsigned reached_at() const noexcept override { return at_entry_handled; }
    void entry_handled(pass_state& s) override
    {
        listing::parse_entry_fields(fields_, s.city_code, s.area_code_text(), s.line, *s.listing,
                                    wanted_fields_);
    }

private:
    listing::entry_fields& fields_;
    unsigned wanted_fields_;
};

class board_list_work final : public moments {
public:
    board_list_work(text::output_file& output, const listing::entry_fields& fields)
        : output_(output), fields_(fields)
    {}
    unsigned reached_at() const noexcept override { return at_entry_handled; }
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
    text::output_file& output_;
    const listing::entry_fields& fields_;
    listing::composer composer_;
};

// Records for other programs: the facts of the first line are taken when
// the entry is met, since the parser reads the second line over it.
class records_work final : public moments {
public:
    records_work(text::output_file& output, const listing::entry_fields& fields,
                 listing::record_format format, std::string_view order_string)
        : output_(output), fields_(fields), writer_(format, order_string)
    {
        const std::string header = writer_.header(); // its CR LF already in place
        std::memcpy(output_.room(header.size()), header.data(), header.size());
        output_.commit(header.size());
    }
    unsigned fields_shown() const noexcept { return writer_.fields_shown(); }
    unsigned reached_at() const noexcept override { return at_entry_met | at_entry_handled; }
    void entry_met(pass_state& s) override
    {
        std::string_view line = s.line.substr(0, 14);
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        number_size_ = line.copy(number_.data(), number_.size());
        exchange_size_ = text::column_window(line, 3, 7).copy(exchange_.data(), exchange_.size());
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
    text::output_file& output_;
    const listing::entry_fields& fields_;
    listing::record_writer writer_;
    // Copies: the parser reads the second line over the first.
    std::array<char, 14> number_{};
    std::size_t number_size_ = 0;
    std::array<char, 3> exchange_{};
    std::size_t exchange_size_ = 0;
};

// The counts and the city tally for --summary, in the window's order.
class summary_work final : public moments {
public:
    unsigned reached_at() const noexcept override { return at_entry_handled; }
    void entry_handled(pass_state& s) override
    {
        ++handled_;
        if (s.city_code.empty())
            return;
        const int i = screen::tally_index(s.city_code);
        if (i >= 0)
            ++tallies_[static_cast<std::size_t>(i)];
        else
            ++others_[std::string(s.city_code.substr(0, 5))];
    }
    void write(std::ostream& err, const pass_state& s, std::int64_t left_out) const
    {
        err << "entries read: " << s.processed_count << '\n'
            << "boards reachable: " << s.reachable_count << '\n'
            << "boards written: " << handled_ - left_out << '\n';
        const auto cities = screen::tally_cities();
        for (std::size_t i = 0; i < cities.size(); ++i)
            if (tallies_[i] > 0)
                err << cities[i] << ' ' << tallies_[i] << '\n';
        for (const auto& [city, count] : others_)
            err << city << ' ' << count << '\n';
    }

private:
    std::int64_t handled_ = 0;
    std::array<std::int64_t, 43> tallies_{};
    std::map<std::string, std::int64_t> others_; // cities the window has no row for
};

class adial_work final : public moments {
public:
    adial_work(adial::directory& directory, listing::entry_fields& fields,
               screen::progress_screen& screen)
        : directory_(directory), fields_(fields), screen_(screen)
    {}
    unsigned reached_at() const noexcept override { return at_entry_handled; }
    void entry_handled(pass_state& s) override
    {
        directory_.write_adial_record(s.city_code, fields_, screen_);
    }

private:
    adial::directory& directory_;
    listing::entry_fields& fields_;
    screen::progress_screen& screen_;
};

// Whether creating name would empty the file open on fd.
bool same_file(int fd, const std::string& name)
{
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(name.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// A listing must be a file we can read; a directory opens but never reads.
// errno tells why when nothing is returned.
text::unique_fd open_listing(const std::string& name)
{
    text::unique_fd fd = text::open_for_reading(name);
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return {};
    }
    return fd;
}

std::string dump_table_text(const outdial::table& table, const std::string& file)
{
    const std::string origin =
        "morvex outdial table, " +
        (file.empty() ? std::string("the built-in table: the January 1992 list, three lists of "
                                    "it in an earlier state")
                      : "read from " + file);
    const std::string_view comments[] = {
        origin,
        "AREA CITYCODE: EXCHANGE ...; the entries of an area code are tried in order",
    };
    return outdial::dump_table(table, comments);
}

// --which: a line for each number; 1 when one is out of reach, 255 when one
// is no phone number (then nothing is answered).
int answer_which(const outdial::table& table, const std::vector<std::string>& numbers,
                 std::ostream& out, std::ostream& err)
{
    for (const std::string& number : numbers)
        if (!outdial::phone_number(number)) {
            err << "Error: not a phone number: " << number << '\n';
            return 255;
        }
    int status = 0;
    for (const std::string& number : numbers) {
        const auto [area_code, exchange] = *outdial::phone_number(number);
        const std::string_view city = table.city(area_code, exchange);
        out << number << ' ' << (city.empty() ? "not reachable" : city) << '\n';
        status = city.empty() ? 1 : status;
    }
    return status;
}

void tell_reason(const run_options& options, const std::string& reason)
{
    if (options.err != nullptr && !reason.empty())
        *options.err << "morvex: " << reason << '\n' << std::flush;
}

} // namespace

void run_pass(pass_state& s, std::span<moments* const> attached)
{
    // The work of each per-entry moment, in the order attached.
    auto at = [attached](unsigned moment) {
        std::vector<moments*> work;
        for (moments* m : attached)
            if ((m->reached_at() & moment) != 0)
                work.push_back(m);
        return work;
    };
    const std::vector<moments*> met = at(moments::at_entry_met);
    const std::vector<moments*> handled = at(moments::at_entry_handled);
    const std::vector<moments*> reached = at(moments::at_entry_reached);

    // Whether an entry no city reaches is written all the same.
    const bool unreached_handled =
        !s.adial_mode && !s.order_string.empty() && s.order_string.front() == '0';

    text::line_reader& in = *s.listing;
    listing::skip_header(in, s.line);
    while (in.read_line(s.line)) {
        text::check_stop();
        if (s.line.empty() || s.line.front() != '(')
            continue;
        ++s.processed_count;
        reach(met, &moments::entry_met, s);

        const std::string_view area_code_text = text::column_window(s.line, 3, 2);
        s.area_code_size = area_code_text.copy(s.area_code_chars.data(), s.area_code_chars.size());

        // With an empty parameter string nothing is looked up.
        s.city_code = {};
        if (!s.order_string.empty())
            s.city_code = s.table->city_of_line(s.line);

        // Arranged so that when every entry is written, whether a city
        // reaches it decides no jump: that varies from entry to entry.
        const bool reachable = !s.city_code.empty();
        if (reachable || unreached_handled) {
            reach(handled, &moments::entry_handled, s);
            s.reachable_count += reachable ? 1 : 0;
            if (!reached.empty() && reachable)
                reach(reached, &moments::entry_reached, s);
        }
        // Anything else is passed over; its second line is read as a line.
    }
}

run_result run(std::span<const std::string_view> args, std::ostream& out,
               const run_options& options)
{
    std::ostream& err = options.err != nullptr ? *options.err : std::cerr;
    const command_line cmd = parse_command_line(args);
    run_result result;
    switch (cmd.what) {
    case command_line::action::help:
        out << help_text;
        if (cmd.options_help)
            out << options_text;
        return result;
    case command_line::action::version:
        out << "MOR_VEX " << MORVEX_VERSION << '\n';
        return result;
    case command_line::action::refused:
        err << cmd.refusal << "\nTry 'morvex --help'.\n";
        result.status = 2;
        return result;
    default:
        break;
    }

    if (cmd.adial_mode && cmd.output_format != command_line::format::board_list) {
        err << "Error: --format does not go with the Adial mode\n";
        result.status = 255;
        return result;
    }

    // The table comes first: a bad one is refused before anything is touched.
    std::optional<outdial::table> loaded;
    if (!cmd.table_file.empty()) {
        outdial::read_result read = outdial::load_table(cmd.table_file);
        if (!read.value) {
            err << "Error: " << read.error << '\n';
            result.status = 255;
            return result;
        }
        loaded = std::move(read.value);
    }
    const outdial::table& table = loaded ? *loaded : outdial::built_in_table();
    if (cmd.what == command_line::action::dump_table) {
        out << dump_table_text(table, cmd.table_file);
        return result;
    }
    if (cmd.what == command_line::action::which) {
        result.status = answer_which(table, cmd.numbers, out, err);
        return result;
    }

    pass_state s;
    s.table = &table;
    s.input_name = cmd.input_name;
    s.output_name = cmd.output_name;
    s.order_string = cmd.order_string;
    s.adial_mode = cmd.adial_mode;

    screen::progress_screen screen(options.tty_fd);
    listing::entry_fields fields;
    std::optional<adial::directory> directory;
    std::optional<text::output_file> output;
    std::optional<text::line_reader> listing_reader;
    std::optional<summary_work> summary;

    try {
        // run_prepare: the only work attached is the Adial header pass.
        if (s.adial_mode) {
            directory.emplace(options.folder, options.err);
            if (!directory->adial_header_pass(s.input_name, screen, !s.order_string.empty(),
                                              table)) {
                screen.restore();
                out << "No file named " << s.input_name << " in directory\n";
                tell_reason(options, text::system_reason(s.input_name, directory->listing_error()));
                result.status = 255;
                return result;
            }
            s.output_name = directory->output_name();
        }

        text::unique_fd listing_fd = open_listing(s.input_name);
        if (!listing_fd) {
            const int error = errno;
            text::check_stop(); // an open that waited and was stopped
            if (directory)
                directory->roll_back();
            screen.restore();
            out << usage_text;
            tell_reason(options, text::system_reason(s.input_name, error));
            result.status = 255;
            return result;
        }
        if (!s.adial_mode) {
            if (same_file(listing_fd.get(), s.output_name))
                throw text::failure("Error: output would overwrite the listing", 255);
            output.emplace(s.output_name, diskspace_message);
        }
        // The Adial run writes no boards that its count did not see.
        listing_reader.emplace(std::move(listing_fd), text::max_read,
                               directory ? directory->listing_size() : text::line_reader::no_limit);
        s.listing = &*listing_reader;

        screen_work on_screen(screen, fields);
        // Only the fields something shows are cut: the board list's, the
        // record's, and the current name on the screen.
        unsigned wanted_fields = s.adial_mode
                                     ? listing::wanted::board_name | listing::wanted::local_number
                                     : listing::composer::fields_shown(s.order_string);
        if (options.tty_fd >= 0)
            wanted_fields |= listing::wanted::board_name;
        std::optional<board_list_work> board_list;
        std::optional<records_work> records;
        std::optional<adial_work> adial_records;
        moments* writer;
        if (s.adial_mode) {
            writer = &adial_records.emplace(*directory, fields, screen);
        } else if (cmd.output_format != command_line::format::board_list) {
            writer = &records.emplace(*output, fields,
                                      cmd.output_format == command_line::format::csv
                                          ? listing::record_format::csv
                                          : listing::record_format::jsonl,
                                      s.order_string);
            wanted_fields = records->fields_shown() | (wanted_fields & listing::wanted::board_name);
        } else {
            writer = &board_list.emplace(*output, fields);
        }
        parser_work parser(fields, wanted_fields);
        // Without a terminal nothing is drawn, so the screen's work is not
        // attached at all and costs the pass nothing.
        std::vector<moments*> attached;
        if (options.tty_fd >= 0)
            attached.push_back(&on_screen);
        attached.push_back(&parser);
        attached.push_back(writer);
        if (cmd.summary)
            attached.push_back(&summary.emplace());

        reach(attached, &moments::run_start, s);
        run_pass(s, attached);
        // A read error would otherwise pass for the end of the listing.
        if (listing_reader->error() != 0)
            throw text::failure("Error: cannot read " + s.input_name, 255,
                                text::system_reason(s.input_name, listing_reader->error()));

        listing_reader->close();
        if (output)
            output->close();
        if (directory)
            directory->close();
        reach(attached, &moments::run_finish, s);
    } catch (const text::failure& failure) {
        if (directory)
            directory->roll_back();
        screen.restore();
        // A call that a stop cut short fails too; the stop is what ended the run.
        if (!text::stop_requested()) {
            if (*failure.what() != '\0')
                out << failure.what() << '\n';
            tell_reason(options, failure.reason());
        }
        result.status = failure.status();
        if (text::stop_requested())
            result.stop_signal = text::stop_signal();
        result.processed_count = s.processed_count;
        result.reachable_count = s.reachable_count;
        return result;
    }

    screen.restore();
    result.processed_count = s.processed_count;
    result.reachable_count = s.reachable_count;
    if (summary)
        summary->write(err, s, directory ? directory->left_out() : 0);
    if (directory && directory->left_out() > 0) {
        out << "Adial directory full: " << directory->left_out() << " boards not written\n";
        result.status = 1;
    }
    return result;
}

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = [](int signal_number) { text::request_stop(signal_number); };
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked read returns and the pass sees the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace driver
