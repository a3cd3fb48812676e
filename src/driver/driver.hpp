// The run driver: the command line, the pass over the listing and the
// moments of the run at which the other subsystems do their work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

// What the command line asks for. Parsing never exits.
struct command_line {
    enum class action { run, help, version, dump_table, which, refused };
    action what = action::run;
    bool adial_mode = false;
    std::string input_name = "blt1";
    std::string output_name = "mor_vex";
    std::string order_string = "abc";

    // Options may stand anywhere before a lone "--", which ends them. Given
    // twice, the last stands; the --city lists add up.
    std::string table_file;           // --table FILE; empty: the built-in table
    std::vector<std::string> numbers; // --which NUMBER...
    enum class format { board_list, csv, jsonl };
    format output_format = format::board_list; // --format csv|jsonl
    bool summary = false;                      // --summary: the counts on stderr after the run
    bool options_help = false;                 // --help or -h: the options follow the help text
    bool quiet = false;                        // --quiet: no warnings on stderr
    // --city LIST: the outdial cities the table is narrowed to; none: all.
    std::vector<std::string> cities;
    std::string cities_text; // the cities, each once, for the window and the summary
    enum class sort_key { listing, city, number, name };
    sort_key sort = sort_key::listing; // --sort KEY: the order the boards are written in
    std::size_t arguments = 0;         // the usual arguments given, options left out
    std::string refusal;               // action::refused: what is wrong
};

// args excludes the program name.
command_line parse_command_line(std::span<const std::string_view> args);

extern const char* const help_text;
extern const char* const usage_text;
extern const std::string options_text; // the help text's options, after help_text

class moments;

struct run_options {
    int tty_fd = -1;    // terminal to draw the progress screen on, or -1
    std::string folder; // where the Adial directory files live ("" = current)
    // The system's reason for a failure ("morvex: NAME: reason") and the
    // notice of a run that waits for another go here; the program's own
    // messages go to run's out. Null: std::cerr.
    std::ostream* err = &std::cerr;
    // Where --table NAME looks for a table when no file here has that name.
    // None: the folders of MORVEX_TABLE_PATH, then those beside the program.
    std::optional<std::vector<std::string>> table_folders;
    // Work done at every moment of a run after the program's own, for the
    // tests that end a run at a chosen point; null: none.
    moments* extra_work = nullptr;
};

// The statuses a run ends with.
namespace exit_status {
inline constexpr int ok = 0;
// Done in part: a --which number no city reaches, boards a full Adial
// directory left out, a lost standard output.
inline constexpr int partly = 1;
inline constexpr int refused = 2; // the command line, or a --city the table lacks
inline constexpr int failed = 255;
} // namespace exit_status

struct run_result {
    int status = exit_status::ok;
    std::int64_t processed_count = 0;
    std::int64_t reachable_count = 0;
    int stop_signal = 0; // a signal that ended the run, to be raised again
};

// Runs the whole program: messages and the help text go to out, the
// refusals of the command line and of a table to options.err.
run_result run(std::span<const std::string_view> args, std::ostream& out,
               const run_options& options = {});

} // namespace driver
