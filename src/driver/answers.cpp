// The answers given without a pass over the listing, and the table the
// run uses: found in the folders --table NAME looks in, read, and narrowed
// to the cities of --city.
#include "driver/answers.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "os/path.hpp"
#include "os/platform.hpp"
#include "outdial/cities.hpp"
#include "text/escaped.hpp"

namespace driver {

namespace {

using text::escaped;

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
        // Each turn takes one entry off the front. Without a separator find gives npos, which the
        // min turns into the length of what is left, so the last entry needs no separator after
        // it. Empty entries are skipped: "a::b" gives "a", then a separator at 0 that adds
        // nothing, then "b".
        while (!rest.empty()) {
            const std::size_t colon = std::min(rest.find(separator), rest.size());
            if (colon > 0)
                folders.emplace_back(rest.substr(0, colon));
            // Past the last entry colon + 1 is one more than what is left; remove_prefix must not
            // be given more than the view holds, hence the min.
            rest.remove_prefix(std::min(colon + 1, rest.size()));
        }
    }
    // Without the program's own path nothing can be found relative to it, so the folder fixed at
    // build time stands in.
    const std::filesystem::path program = os::path_of(os::executable_path());
    if (program.empty()) {
        folders.emplace_back(MORVEX_TABLE_DIR);
        return folders;
    }
    const std::filesystem::path bin = program.parent_path();
    std::filesystem::path installed = (bin / MORVEX_TABLE_DIR_FROM_BIN).lexically_normal();
    // With "." the normal form of "/opt/bin/." is "/opt/bin/", which ends in a slash and has no
    // filename; parent_path takes just that slash off.
    if (!installed.has_filename()) // "." names bin itself
        installed = installed.parent_path();
    folders.push_back(os::name_of(installed));
#ifdef MORVEX_BUILD_DIR
    // The overload with an error code does not throw: when the build folder is gone, the
    // comparison is false and the source tables are left out.
    std::error_code ec;
    if (std::filesystem::equivalent(bin, MORVEX_BUILD_DIR, ec))
        folders.emplace_back(MORVEX_SOURCE_TABLE_DIR);
#endif
    return folders;
}

} // namespace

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
        err << escaped(cmd.refusal) << "\nTry 'morvex --help'.\n";
        result.status = exit_status::refused;
        return true;
    // The other actions need a table or a listing, so the caller goes on with them; result is left
    // as it came.
    default:
        return false;
    }
}

named_table load_named_table(const std::string& name, const run_options& options, std::ostream& err)
{
    named_table result;
    if (name.empty())
        return result;
    // Folders given in the options replace the whole search, MORVEX_TABLE_PATH included;
    // table_folders() is then not called.
    const outdial::table_file found =
        outdial::find_table(name, options.table_folders ? *options.table_folders : table_folders());
    if (found.path.empty()) {
        err << "Error: " << escaped(found.error) << '\n';
        result.refused = true;
        return result;
    }
    // Set before the read, so a table that fails to load leaves file filled and loaded empty. As
    // loaded is also empty for the built-in table, refused has to be looked at first.
    result.file = found.path;
    outdial::read_result read = outdial::load_table(result.file);
    if (!read.value) {
        err << "Error: " << escaped(read.error) << '\n';
        result.refused = true;
        return result;
    }
    result.loaded = std::move(read.value);
    return result;
}

bool narrow_to_cities(const outdial::table& whole, const std::vector<std::string>& cities,
                      std::optional<outdial::table>& narrowed, std::ostream& err)
{
    outdial::narrowed_table cut = outdial::narrow_table(whole, cities);
    // narrowed is assigned only here; on a failure it keeps what the caller had in it.
    if (cut.value) {
        narrowed = std::move(cut.value);
        return true;
    }
    err << "Error: --city: no outdial city " << escaped(cut.missing) << " in the table\n"
        << "The table's outdial cities:";
    // Two blanks before each line of them, twelve cities a line.
    constexpr std::size_t cities_per_line = 12;
    // Starts as a full line, so that the first city opens a new one. With 13 cities, twelve stand
    // on the first line and the last alone on the second.
    std::size_t on_line = cities_per_line;
    for (const std::string& city : outdial::cities_of(whole)) {
        if (on_line == cities_per_line) {
            err << "\n ";
            on_line = 0;
        }
        err << ' ' << city;
        ++on_line;
    }
    err << '\n';
    return false;
}

std::string dump_table_text(const outdial::table& table, const std::string& file,
                            const std::string& cities)
{
    // A named string, since comments below holds only a view of it and it must live until
    // dump_table returns. For file "x.tbl" and cities "CALAN" it reads "morvex outdial table, read
    // from x.tbl, narrowed to --city CALAN".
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

int answer_which(const outdial::table& table, const std::vector<std::string>& numbers,
                 std::ostream& out, std::ostream& err)
{
    // All numbers are parsed before the first line is written, so a bad one at the end still
    // leaves out empty. parsed[i] belongs to numbers[i].
    std::vector<std::pair<std::int16_t, std::int16_t>> parsed;
    for (const std::string& number : numbers) {
        const auto found = outdial::phone_number(number);
        if (!found) {
            err << "Error: not a phone number: " << escaped(number) << '\n'
                << outdial::phone_number_forms;
            return exit_status::failed;
        }
        parsed.push_back(*found);
    }
    int status = exit_status::ok;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string_view city = table.city(parsed[i].first, parsed[i].second);
        out << numbers[i] << ' ' << (city.empty() ? "not reachable" : city) << '\n';
        // Once partly, the status stays so: a reachable number after an unreachable one does not
        // set it back to ok.
        status = city.empty() ? exit_status::partly : status;
    }
    return status;
}

} // namespace driver
