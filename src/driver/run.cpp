// The top of a run: the command line read, the answers given at once, the
// table loaded, then the run over the listing and the messages after it.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "driver/answers.hpp"
#include "driver/driver.hpp"
#include "driver/pass.hpp"
#include "listing/listing.hpp"
#include "os/failure.hpp"
#include "os/files.hpp"
#include "os/notice.hpp"
#include "os/stop.hpp"
#include "text/escaped.hpp"

namespace driver {

namespace {

using text::escaped;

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
    const std::string give_name = "to read " + escaped(order) + ", give an output name too";
    const bool board_list = cmd.output_format == command_line::format::board_list;
    if (!board_list || listing::composer::fields_shown(order) != 0) {
        if (!names_file)
            return {};
        return "the single argument \"" + escaped(order) +
               "\" names a file, but is taken as the parameter string and " +
               command_line{}.input_name + " is read; " + give_name;
    }
    std::string text = "parameter string \"" + escaped(order) +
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
                out << escaped(
                           message.substr(0, message.size() - (message.ends_with('\n') ? 1 : 0)))
                    << '\n';
            tell_reason(err, failure.reason());
        }
        result.status = failure.status();
        if (os::stop_requested())
            result.stop_signal = os::stop_signal();
    }
    result.processed_count = s.processed_count;
    result.reachable_count = s.reachable_count;
    if (result.status == exit_status::ok) {
        err << end.summary;
        if (end.left_out > 0) {
            out << "Adial directory full: " << end.left_out << " boards not written\n";
            result.status = exit_status::partly;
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
        result.status = exit_status::failed;
        return result;
    }
    const outdial::table& whole = named.loaded ? *named.loaded : outdial::built_in_table();
    std::optional<outdial::table> narrowed;
    if (!cmd.cities.empty() && !narrow_to_cities(whole, cmd.cities, narrowed, err)) {
        result.status = exit_status::refused;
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
    result.status = exit_status::failed;
    if (os::stop_requested())
        result.stop_signal = os::stop_signal();
    return result;
}

} // namespace driver
