// The pass over the listing: the work of each moment chosen and put in
// its order (pass_work), the loop over the entries that reaches the moments
// (run_pass), and convert, which opens the listing, the output and the
// directory around them.
#include "driver/pass.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <utility>

#include "adial/adial.hpp"
#include "adial/packed.hpp"
#include "driver/sorting.hpp"
#include "driver/work.hpp"
#include "listing/listing.hpp"
#include "os/descriptors.hpp"
#include "os/failure.hpp"
#include "os/files.hpp"
#include "os/line_reader.hpp"
#include "os/output_file.hpp"
#include "os/path.hpp"
#include "os/stop.hpp"
#include "outdial/cities.hpp"
#include "screen/progress.hpp"

namespace driver {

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

// The work given, in its order, the absent (null) left out.
std::vector<moments*> present(std::initializer_list<moments*> work)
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
        throw os::failure("Error: " + name + " is not a regular file", exit_status::failed);
#endif
    return fd;
}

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
        parser_.emplace(fields_, wanted_fields(cmd, s, drawn));
        if (cmd.summary && cmd.cities.empty())
            summary_.emplace();
        else if (cmd.summary)
            summary_.emplace(cmd.cities_text, outdial::cities_of(*s.table));
        // Without a window the screen's work is not scheduled at all and
        // costs the pass nothing.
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
        work_.run_start = present({shown, extra});
        work_.entry_met = present({shown, records, sort_key, extra});
        work_.entry_handled = present({shown, &*parser_, sort_key, writer, summary, extra});
        work_.entry_reached = present({shown, extra});
        work_.run_finish = present({shown, extra});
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
                const std::string_view city_code = adial::unpack_record(packed, one);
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
    const std::vector<moments*> work = present({adial_prepare ? &*adial_prepare : nullptr, extra});
    call_moment(work, &moments::run_prepare, s);
}

// The listing, opened for the pass; throws when it cannot be.
os::unique_fd open_listing_for_pass(const std::string& name)
{
    os::unique_fd fd = open_listing(name);
    if (!fd) {
        const int error = errno;
        os::check_stop(); // an open that waited and was stopped
        throw os::failure(usage_text, exit_status::failed, os::system_reason(name, error));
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
        throw os::failure("Error: output would overwrite the listing " + s.input_name,
                          exit_status::failed);
    if (adial::names_directory_file(s.output_name))
        claim = adial::claim_folder(os::folder_of(s.output_name), &err);
    output.emplace(s.output_name, os::diskspace_message, &err);
}

} // namespace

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
        throw os::failure("Error: cannot read " + s.input_name, exit_status::failed,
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

} // namespace driver
