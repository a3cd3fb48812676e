#include "driver/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "outdial/cities.hpp"

namespace driver {

const char* const help_text =
    "MORVEX reformats the PCB Worldwide Listing and identifying those\n"
    "which can be reached via PC Pursuit with the proper exchange.\n"
    "\n\n"
    "MOR_VEX A         Make Adial directory list\n"
    "MOR_VEX <no argument>\n"
    "      Converts default input filename 'blt1' into output file 'mor_vex'\n\n\n"
    "MOR_VEX [infile] [outfile] [parameters]\n"
    "Parameter string:  Letters determine order of printing\n"
    "     0    Don't skip nonpursuitable numbers; Must be first parameter\n"
    "     a    Phone number\n"
    "     b    Board name                Capitol letters\n"
    "     c    Sysop                     remove space padding \n"
    "     d    Specs                     between fields\n"
    "     e    Description\n"
    "     f    Specs\n"
    "     n    Carriage return, line feed\n"
    "     *,-  Separator line\n"
    "\nDefault parameter string: abc\n";

const char* const usage_text = "Syntax:  C:>MORVEX infile outfile options\n"
                               "            MORVEX H --- help\n";

const char* const options_text =
    "\nOptions, anywhere before a lone --:\n"
    "  --table TABLE    use the outdial table in the file TABLE, or an installed one\n"
    "                   by its name (1988-02): see the manual page\n"
    "  --dump-table     write the outdial table in use to standard output\n"
    "  --format csv|jsonl  write the boards as CSV or JSON Lines records in UTF-8\n"
    "  --summary        after the run, write the counts and the city tally to stderr\n"
    "  --quiet          write no warnings\n"
    "  --city LIST      only the boards the outdial cities of LIST reach (CALAN,DCWAS301-)\n"
    "  --sort KEY       write the boards in the order of city, number, name or listing\n"
    "  --which NUMBER...  name the outdial city of each number (AAA-EEE,\n"
    "                   \"(AAA) EEE-NNNN\", AAA.EEE.NNNN, AAAEEENNNN, a leading 1 or +1),\n"
    "                   or \"not reachable\"\n"
    "  -h, --help       this text;  -V, --version  the version\n"
    "  --               the end of the options\n";

namespace {

command_line refused(std::string what)
{
    command_line result;
    result.what = command_line::action::refused;
    result.refusal = std::move(what);
    return result;
}

// The value of an option given as "NAME VALUE" or "NAME=VALUE", moving at
// past it; empty when it has none; nothing when args[at] is not NAME.
std::optional<std::string_view> option_value(std::span<const std::string_view> args,
                                             std::size_t& at, std::string_view name)
{
    const std::string_view arg = args[at];
    if (arg == name)
        return ++at < args.size() ? args[at] : std::string_view{};
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

} // namespace

namespace {

// What the options of a command line said, and its usual arguments.
struct options_read {
    // The usual arguments, in their order, and where the first stood.
    std::vector<std::string_view> plain;
    std::size_t first_plain_at = 0;
    // The first of --help and --version wins over anything else, even a
    // refusal, as it would standing first.
    std::optional<command_line::action> asked;
    std::size_t asked_at = 0;
    std::string refusal; // the first refusal
    bool which = false;
    bool dump_table = false;
    // The first option given that only a run over the listing uses.
    std::string_view run_only;

    explicit options_read(std::size_t args) : first_plain_at(args), asked_at(args) {}

    void ask(command_line::action what, std::size_t at, bool with_options, command_line& result)
    {
        if (asked)
            return;
        asked = what;
        asked_at = at;
        result.options_help = with_options;
    }
    void note_run_only(std::string_view option)
    {
        if (run_only.empty())
            run_only = option;
    }
    void refuse(std::string what)
    {
        if (refusal.empty())
            refusal = std::move(what);
    }
};

// Reads the option that begins with "--" at args[at], moving at past its
// value when it takes one.
void read_option(std::span<const std::string_view> args, std::size_t& at, command_line& result,
                 options_read& read)
{
    const std::string_view arg = args[at];
    if (arg == "--help" || arg == "--version") {
        read.ask(arg == "--help" ? command_line::action::help : command_line::action::version, at,
                 arg == "--help", result);
    } else if (const auto file = option_value(args, at, "--table")) {
        if (file->empty())
            read.refuse("Error: --table needs a file name");
        else
            result.table_file = *file;
    } else if (const auto name = option_value(args, at, "--format")) {
        read.note_run_only("--format");
        if (*name == "csv")
            result.output_format = command_line::format::csv;
        else if (*name == "jsonl")
            result.output_format = command_line::format::jsonl;
        else if (name->empty())
            read.refuse("Error: --format needs csv or jsonl");
        else
            read.refuse("Error: unknown format '" + std::string(*name) + "' (csv or jsonl)");
    } else if (const auto list = option_value(args, at, "--city")) {
        outdial::city_list cities = outdial::parse_city_list(*list);
        if (!cities.error.empty()) {
            read.refuse(std::move(cities.error));
            return;
        }
        // The lists add up; a city given twice counts once, and is shown once.
        for (std::string& city : cities.names) {
            if (std::find(result.cities.begin(), result.cities.end(), city) != result.cities.end())
                continue;
            result.cities_text.append(result.cities_text.empty() ? "" : ",").append(city);
            result.cities.push_back(std::move(city));
        }
    } else if (const auto key = option_value(args, at, "--sort")) {
        read.note_run_only("--sort");
        using key_t = command_line::sort_key;
        constexpr std::pair<std::string_view, key_t> keys[] = {{"listing", key_t::listing},
                                                               {"city", key_t::city},
                                                               {"number", key_t::number},
                                                               {"name", key_t::name}};
        const auto* found = std::find_if(std::begin(keys), std::end(keys),
                                         [&](const auto& k) { return k.first == *key; });
        if (found != std::end(keys))
            result.sort = found->second;
        else if (key->empty())
            read.refuse("Error: --sort needs city, number, name or listing");
        else
            read.refuse("Error: unknown sort key '" + std::string(*key) +
                        "' (city, number, name or listing)");
    } else if (arg == "--summary") {
        read.note_run_only("--summary");
        result.summary = true;
    } else if (arg == "--quiet") {
        result.quiet = true;
    } else if (arg == "--dump-table") {
        read.dump_table = true;
    } else if (arg == "--which") {
        read.which = true;
    } else {
        read.refuse("Error: unknown option " + std::string(arg));
    }
}

// The usual forms: at most three arguments, the names following from
// their number alone.
command_line usual_form(std::span<const std::string_view> plain, command_line result)
{
    // A fourth would silently put the third out of play.
    if (plain.size() > 3)
        return refused("Error: too many arguments");
    if (!plain.empty())
        result.adial_mode = plain[0] == "A" || plain[0] == "a";
    if (result.adial_mode && result.output_format != command_line::format::board_list)
        return refused("Error: --format does not go with the Adial mode");
    // The Adial mode reads its listing twice and writes its own files.
    if (result.adial_mode && std::find(plain.begin(), plain.end(), "-") != plain.end())
        return refused("Error: - (standard input or output) does not go with the Adial mode");
    switch (plain.size()) {
    case 0:
        break;
    case 1:
        result.order_string = plain[0];
        break;
    case 3:
        result.order_string = plain[2];
        [[fallthrough]];
    default:
        result.input_name = plain[0];
        result.output_name = plain[1];
        break;
    }
    return result;
}

} // namespace

command_line parse_command_line(std::span<const std::string_view> args)
{
    command_line result;
    // An argument that begins with "--" is an option wherever it stands,
    // up to a lone "--"; the rest are the usual arguments, in their order.
    options_read read(args.size());
    bool options_ended = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        const bool may_be_option = !options_ended && arg.starts_with("-") && arg != "-";
        if (may_be_option && arg == "--") {
            options_ended = true;
        } else if (may_be_option && read.plain.empty() && (arg == "-h" || arg == "-V")) {
            // The single-dash forms only ahead of the usual arguments: a
            // parameter string may begin with "-".
            read.ask(arg == "-h" ? command_line::action::help : command_line::action::version, at,
                     arg == "-h", result);
        } else if (may_be_option && arg.starts_with("--")) {
            read_option(args, at, result, read);
        } else {
            if (read.plain.empty())
                read.first_plain_at = at;
            read.plain.push_back(arg);
        }
    }

    // "H" or "h" first asks for the help text whatever follows, in the
    // usual form of the command line.
    const std::span<const std::string_view> plain = read.plain;
    if (!read.which && !read.dump_table && !plain.empty() && (plain[0] == "H" || plain[0] == "h") &&
        read.first_plain_at < read.asked_at) {
        result.what = command_line::action::help;
        result.options_help = false;
        return result;
    }
    if (read.asked) {
        result.what = *read.asked;
        return result;
    }
    if (!read.refusal.empty())
        return refused(std::move(read.refusal));
    result.arguments = plain.size();
    // An answer at once uses none of the options of a run.
    if (read.which && read.dump_table)
        return refused("Error: --dump-table does not go with --which");
    if ((read.which || read.dump_table) && !read.run_only.empty())
        return refused("Error: " + std::string(read.which ? "--which" : "--dump-table") +
                       " does not go with " + std::string(read.run_only));
    if (read.which) {
        if (plain.empty())
            return refused("Error: --which needs a phone number");
        result.numbers.assign(plain.begin(), plain.end());
        result.what = command_line::action::which;
        return result;
    }
    if (read.dump_table) {
        if (!plain.empty())
            return refused("Error: --dump-table takes no arguments");
        result.what = command_line::action::dump_table;
        return result;
    }
    return usual_form(plain, std::move(result));
}

} // namespace driver
