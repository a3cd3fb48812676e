#include "driver/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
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
    "  --table FILE     use the outdial table in FILE instead of the built-in one\n"
    "  --dump-table     write the outdial table in use to standard output\n"
    "  --format csv|jsonl  write the boards as CSV or JSON Lines records in UTF-8\n"
    "  --summary        after the run, write the counts and the city tally to stderr\n"
    "  --quiet          write no warnings\n"
    "  --city LIST      only the boards the outdial cities of LIST reach (CALAN,DCWAS301-)\n"
    "  --sort KEY       write the boards in the order of city, number, name or listing\n"
    "  --which NUMBER...  name the outdial city of each number (AAA-EEE, AAA-EEE-NNNN\n"
    "                   or \"(AAA) EEE-NNNN\"), or \"not reachable\"\n"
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

command_line parse_command_line(std::span<const std::string_view> args)
{
    command_line result;
    // An argument that begins with "--" is an option wherever it stands,
    // up to a lone "--"; the rest are the usual arguments, in their order.
    std::vector<std::string_view> plain;
    std::size_t first_plain_at = args.size();
    // The first of --help and --version wins over anything else, even a
    // refusal, as it would standing first.
    std::optional<command_line::action> asked;
    std::size_t asked_at = args.size();
    std::string refusal;
    bool which = false;
    bool dump_table = false;
    const auto ask = [&](command_line::action what, std::size_t at, bool with_options) {
        if (asked)
            return;
        asked = what;
        asked_at = at;
        result.options_help = with_options;
    };
    const auto refuse = [&refusal](std::string what) {
        if (refusal.empty())
            refusal = std::move(what);
    };
    bool options_ended = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        const bool may_be_option = !options_ended && arg.starts_with("-") && arg != "-";
        if (may_be_option && arg == "--") {
            options_ended = true;
            continue;
        }
        // The single-dash forms only ahead of the usual arguments: a
        // parameter string may begin with "-".
        if (may_be_option && plain.empty() && (arg == "-h" || arg == "-V")) {
            ask(arg == "-h" ? command_line::action::help : command_line::action::version, at,
                arg == "-h");
            continue;
        }
        if (!may_be_option || !arg.starts_with("--")) {
            if (plain.empty())
                first_plain_at = at;
            plain.push_back(arg);
            continue;
        }
        if (arg == "--help") {
            ask(command_line::action::help, at, true);
            continue;
        }
        if (arg == "--version") {
            ask(command_line::action::version, at, false);
            continue;
        }
        if (const auto file = option_value(args, at, "--table")) {
            if (file->empty())
                refuse("Error: --table needs a file name");
            else
                result.table_file = *file;
            continue;
        }
        if (const auto name = option_value(args, at, "--format")) {
            if (*name == "csv")
                result.output_format = command_line::format::csv;
            else if (*name == "jsonl")
                result.output_format = command_line::format::jsonl;
            else if (name->empty())
                refuse("Error: --format needs csv or jsonl");
            else
                refuse("Error: unknown format '" + std::string(*name) + "' (csv or jsonl)");
            continue;
        }
        if (const auto list = option_value(args, at, "--city")) {
            outdial::city_list cities = outdial::parse_city_list(*list);
            if (!cities.error.empty()) {
                refuse(std::move(cities.error));
                continue;
            }
            for (std::string& name : cities.names)
                if (std::find(result.cities.begin(), result.cities.end(), name) ==
                    result.cities.end())
                    result.cities.push_back(std::move(name));
            result.cities_text.append(result.cities_text.empty() ? "" : ",").append(*list);
            continue;
        }
        if (const auto key = option_value(args, at, "--sort")) {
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
                refuse("Error: --sort needs city, number, name or listing");
            else
                refuse("Error: unknown sort key '" + std::string(*key) +
                       "' (city, number, name or listing)");
            continue;
        }
        if (arg == "--summary")
            result.summary = true;
        else if (arg == "--quiet")
            result.quiet = true;
        else if (arg == "--dump-table")
            dump_table = true;
        else if (arg == "--which")
            which = true;
        else
            refuse("Error: unknown option " + std::string(arg));
    }

    // "H" or "h" first asks for the help text whatever follows, in the
    // usual form of the command line.
    const bool usual_form = !which && !dump_table;
    if (usual_form && !plain.empty() && (plain[0] == "H" || plain[0] == "h") &&
        first_plain_at < asked_at) {
        result.what = command_line::action::help;
        result.options_help = false;
        return result;
    }
    if (asked) {
        result.what = *asked;
        return result;
    }
    if (!refusal.empty())
        return refused(std::move(refusal));
    result.arguments = plain.size();
    if (which) {
        if (plain.empty())
            return refused("Error: --which needs a phone number");
        result.numbers.assign(plain.begin(), plain.end());
        result.what = command_line::action::which;
        return result;
    }
    if (dump_table) {
        if (!plain.empty())
            return refused("Error: --dump-table takes no arguments");
        result.what = command_line::action::dump_table;
        return result;
    }
    // The usual forms take at most three; a fourth would silently put the
    // third out of play.
    if (plain.size() > 3)
        return refused("Error: too many arguments");

    if (!plain.empty())
        result.adial_mode = plain[0] == "A" || plain[0] == "a";
    // The names follow from the number of arguments alone.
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

} // namespace driver
