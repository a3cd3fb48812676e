#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "adial/adial.hpp"
#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "listing/listing.hpp"
#include "listing/records.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"
#include "os/stop.hpp"
#include "os/textio.hpp"
#include "outdial/outdial.hpp"
#include "screen/progress.hpp"
#include "text/columns.hpp"

namespace driver {

namespace {

constexpr const char* diskspace_message = "Error: Check diskspace";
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
        listing::parse_entry_fields(fields_, s.city_code, s.area_code_text(), s.line(),
                                    s.entries->stream(), wanted_fields_);
    }

private:
    listing::entry_fields& fields_;
    unsigned wanted_fields_;
};

class board_list_work final : public moments {
public:
    board_list_work(os::output_file& output, const listing::entry_fields& fields)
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
    os::output_file& output_;
    const listing::entry_fields& fields_;
    listing::composer composer_;
};

// Records for other programs: the facts of the first line are taken when
// the entry is met, since the parser reads the second line over it.
class records_work final : public moments {
public:
    records_work(os::output_file& output, const listing::entry_fields& fields,
                 listing::record_format format, std::string_view order_string)
        : output_(output), fields_(fields), writer_(format, order_string)
    {
        const std::string header = writer_.header(); // its CR LF already in place
        std::memcpy(output_.room(header.size()), header.data(), header.size());
        output_.commit(header.size());
    }
    unsigned fields_shown() const noexcept { return writer_.fields_shown(); }
    void entry_met(pass_state& s) override
    {
        std::string_view line = s.line().substr(0, 14);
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
    os::output_file& output_;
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
    std::vector<std::int64_t> tallies_ = std::vector<std::int64_t>(screen::tally_cities().size());
    std::map<std::string, std::int64_t> others_; // cities the window has no row for
};

// The Adial count and booking, before the listing is opened for the pass.
class adial_prepare_work final : public moments {
public:
    adial_prepare_work(adial::directory& directory, screen::progress_screen& screen)
        : directory_(directory), screen_(screen)
    {}
    void run_prepare(pass_state& s) override
    {
        if (!directory_.adial_header_pass(s.input_name, screen_, !s.order_string.empty(), *s.table))
            throw os::failure("No file named " + s.input_name + " in directory", 255,
                              os::system_reason(s.input_name, directory_.listing_error()));
        s.output_name = directory_.output_name();
    }

private:
    adial::directory& directory_;
    screen::progress_screen& screen_;
};

class adial_work final : public moments {
public:
    adial_work(adial::directory& directory, listing::entry_fields& fields,
               screen::progress_screen& screen)
        : directory_(directory), fields_(fields), screen_(screen)
    {}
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
os::unique_fd open_listing(const std::string& name)
{
    os::unique_fd fd = os::open_for_reading(name);
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return {};
    }
#ifdef _WIN32
    // Windows' named pipes have no twin of the wait for a FIFO's writer.
    if (fd && S_ISFIFO(st.st_mode))
        throw os::failure("Error: " + name + " is not a regular file", 255);
#endif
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

// The folders --table NAME looks in: those of MORVEX_TABLE_PATH, then the
// installed tables, found from the program's own place so that a moved
// install finds its own; a program in its build tree also finds the tables
// of its sources.
std::vector<std::string> table_folders()
{
    std::vector<std::string> folders;
    if (const char* const path = std::getenv("MORVEX_TABLE_PATH")) {
        std::string_view rest = path;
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
            err << "Error: not a phone number: " << number << '\n' << outdial::phone_number_forms;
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

// A name or a parameter string as a warning shows it: a control character
// as \xHH, so that a warning stays one line.
std::string shown(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        constexpr const char* hex = "0123456789ABCDEF";
        out.append("\\x").append(1, hex[byte >> 4]).append(1, hex[byte & 0xF]);
    }
    return out;
}

// A board list with no field in it is a list of empty lines: most often a
// file name given alone, meant as the listing. Nothing for the Adial mode,
// whose single "A" is its parameter string too, for the records, which
// carry their facts whatever the letters, or for the empty string, which
// writes no line at all.
std::string order_string_warning(const command_line& cmd)
{
    const std::string& order = cmd.order_string;
    if (cmd.adial_mode || cmd.output_format != command_line::format::board_list || order.empty())
        return {};
    for (const char c : order)
        if (listing::field_of_letter(c) >= 0)
            return {};
    std::string text = "parameter string \"" + shown(order) +
                       "\" names no field (a to f): every line will be empty";
    struct stat st {};
    if (cmd.arguments == 1 && ::stat(order.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        text += "; to read " + shown(order) + ", give an output name too";
    return text;
}

void tell_reason(std::ostream& err, const std::string& reason)
{
    if (!reason.empty())
        err << "morvex: " << reason << '\n' << std::flush;
}

} // namespace

void call_moment(std::span<moments* const> work, void (moments::*moment)(pass_state&),
                 pass_state& state)
{
    // A call of its own for each of the first few: each then always calls
    // the same work, which the processor foresees, where one call for all
    // would jump somewhere else every time.
    const std::size_t count = work.size();
    if (count > 0)
        (work[0]->*moment)(state);
    if (count > 1)
        (work[1]->*moment)(state);
    if (count > 2)
        (work[2]->*moment)(state);
    for (std::size_t i = 3; i < count; ++i)
        (work[i]->*moment)(state);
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
    std::int64_t processed_count = 0;
    std::int64_t reachable_count = 0;
    std::int64_t left_out = 0; // Adial boards the five files could not take
    std::string summary;       // --summary's text, or ""
    // What the pass met that a listing is not meant to hold.
    std::vector<std::string> warnings;
};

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
    listing::entry_fields fields;
    std::optional<adial::directory> directory;
    std::optional<adial_prepare_work> adial_prepare;
    schedule work;

    if (s.adial_mode) {
        directory.emplace(options.folder, &err);
        work.run_prepare.push_back(&adial_prepare.emplace(*directory, screen));
    }
    if (options.extra_work != nullptr)
        work.run_prepare.push_back(options.extra_work);
    call_moment(work.run_prepare, &moments::run_prepare, s);

    os::unique_fd listing_fd = open_listing(s.input_name);
    if (!listing_fd) {
        const int error = errno;
        os::check_stop(); // an open that waited and was stopped
        throw os::failure(usage_text, 255, os::system_reason(s.input_name, error));
    }
    std::optional<os::output_file> output;
    if (!s.adial_mode) {
        if (same_file(listing_fd.get(), s.output_name))
            throw os::failure("Error: output would overwrite the listing", 255);
        output.emplace(s.output_name, diskspace_message, &err);
    }
    // The Adial run writes no boards that its count did not see.
    os::line_reader listing_reader(std::move(listing_fd), os::max_read,
                                   directory ? directory->listing_size()
                                             : os::line_reader::no_limit);
    listing::entry_reader entries(listing_reader);
    s.entries = &entries;

    // Only the fields something shows are cut: the board list's, the
    // record's, and the current name on the screen.
    unsigned wanted_fields = s.adial_mode
                                 ? listing::wanted::board_name | listing::wanted::local_number
                                 : listing::composer::fields_shown(s.order_string);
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
        wanted_fields = records->fields_shown();
    } else {
        writer = &board_list.emplace(*output, fields);
    }
    // Without a terminal nothing is drawn, so the screen's work is not
    // scheduled at all and costs the pass nothing.
    const bool drawn = options.tty_fd >= 0;
    if (drawn)
        wanted_fields |= listing::wanted::board_name;
    screen_work on_screen(screen, fields);
    parser_work parser(fields, wanted_fields);
    std::optional<summary_work> summary;
    if (drawn) {
        work.run_start = {&on_screen};
        work.entry_met = {&on_screen};
        work.entry_handled = {&on_screen};
        work.entry_reached = {&on_screen};
        work.run_finish = {&on_screen};
    }
    if (records)
        work.entry_met.push_back(&*records);
    // The order the work of a handled entry must run in: tally, parse, write.
    work.entry_handled.push_back(&parser);
    work.entry_handled.push_back(writer);
    if (cmd.summary)
        work.entry_handled.push_back(&summary.emplace());
    if (moments* const extra = options.extra_work) {
        for (auto* moment : {&work.run_start, &work.entry_met, &work.entry_handled,
                             &work.entry_reached, &work.run_finish})
            moment->push_back(extra);
    }

    call_moment(work.run_start, &moments::run_start, s);
    run_pass(s, work);
    // A read error would otherwise pass for the end of the listing.
    if (listing_reader.error() != 0)
        throw os::failure("Error: cannot read " + s.input_name, 255,
                          os::system_reason(s.input_name, listing_reader.error()));
    // Told once the window is gone; in the Adial mode the count read the
    // same bytes the same way, so this pass alone tells.
    end.warnings = entries.warnings(shown(s.input_name));

    listing_reader.close();
    if (output)
        output->close();
    if (directory) {
        directory->close();
        end.left_out = directory->left_out();
    }
    call_moment(work.run_finish, &moments::run_finish, s);
    if (summary) {
        std::ostringstream text;
        summary->write(text, s, end.left_out);
        end.summary = text.str();
    }
}

} // namespace

namespace {

run_result run_command(std::span<const std::string_view> args, std::ostream& out,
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
    std::string table_file = cmd.table_file;
    if (!table_file.empty()) {
        const outdial::table_file found = outdial::find_table(
            table_file, options.table_folders ? *options.table_folders : table_folders());
        if (found.path.empty()) {
            err << "Error: " << found.error << '\n';
            result.status = 255;
            return result;
        }
        table_file = found.path;
        outdial::read_result read = outdial::load_table(table_file);
        if (!read.value) {
            err << "Error: " << read.error << '\n';
            result.status = 255;
            return result;
        }
        loaded = std::move(read.value);
    }
    const outdial::table& table = loaded ? *loaded : outdial::built_in_table();
    if (cmd.what == command_line::action::dump_table) {
        out << dump_table_text(table, table_file);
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
    run_end end;
    try {
        convert(cmd, s, options, err, end);
    } catch (const os::failure& failure) {
        // A call that a stop cut short fails too; the stop is what ended the run.
        if (!os::stop_requested()) {
            const std::string_view message = failure.what();
            if (!message.empty())
                out << message << (message.ends_with('\n') ? "" : "\n");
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
    // Warnings come last, after the window has given the terminal back
    // (it would draw over them), and never change the status.
    if (!cmd.quiet && !os::stop_requested()) {
        if (const std::string order = order_string_warning(cmd); !order.empty())
            err << "morvex: warning: " << order << '\n';
        for (const std::string& warning : end.warnings)
            err << "morvex: warning: " << warning << '\n';
    }
    return result;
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
