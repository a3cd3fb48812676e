#include "driver/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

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
    "\nOptions, before the usual arguments:\n"
    "  --table FILE     use the outdial table in FILE instead of the built-in one\n"
    "  --dump-table     write the outdial table in use to standard output\n"
    "  --format csv|jsonl  write the boards as CSV or JSON Lines records in UTF-8\n"
    "  --summary        after the run, write the counts and the city tally to stderr\n"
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
    // Options first; the first argument that is none begins the usual ones.
    std::size_t at = 0;
    for (; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            result.what = command_line::action::help;
            result.options_help = true;
            return result;
        }
        if (arg == "--version" || arg == "-V") {
            result.what = command_line::action::version;
            return result;
        }
        if (const auto file = option_value(args, at, "--table")) {
            if (file->empty())
                return refused("Error: --table needs a file name");
            result.table_file = *file;
            continue;
        }
        if (const auto name = option_value(args, at, "--format")) {
            if (*name == "csv")
                result.output_format = command_line::format::csv;
            else if (*name == "jsonl")
                result.output_format = command_line::format::jsonl;
            else if (name->empty())
                return refused("Error: --format needs csv or jsonl");
            else
                return refused("Error: unknown format '" + std::string(*name) + "' (csv or jsonl)");
            continue;
        }
        if (arg == "--summary") {
            result.summary = true;
            continue;
        }
        if (arg == "--dump-table") {
            result.what = command_line::action::dump_table;
            continue;
        }
        if (arg == "--which") {
            if (at + 1 == args.size())
                return refused("Error: --which needs a phone number");
            result.numbers.assign(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
            result.what = command_line::action::which;
            return result;
        }
        // A single "-" begins a parameter string (a separator line).
        if (arg.starts_with("--"))
            return refused("Error: unknown option " + std::string(arg));
        break;
    }
    args = args.subspan(at);
    if (result.what == command_line::action::dump_table) {
        if (!args.empty())
            return refused("Error: --dump-table takes no arguments");
        return result;
    }

    if (!args.empty()) {
        const std::string_view first = args[0];
        if (first == "H" || first == "h") {
            result.what = command_line::action::help;
            return result;
        }
        result.adial_mode = first == "A" || first == "a";
    }
    // The names follow from the number of arguments alone.
    switch (args.size()) {
    case 0:
        break;
    case 1:
        result.order_string = args[0];
        break;
    case 3:
        result.order_string = args[2];
        [[fallthrough]];
    default:
        result.input_name = args[0];
        result.output_name = args[1];
        break;
    }
    return result;
}

} // namespace driver
