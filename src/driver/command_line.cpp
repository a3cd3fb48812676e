// The command line read into a command_line: the options, each one row of
// option_rules that gives its parsing, its line of the help and its
// refusals; then the usual arguments, whose names follow from their number.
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

namespace {

command_line refused(std::string what)
{
    command_line result;
    result.what = command_line::action::refused;
    result.refusal = std::move(what);
    return result;
}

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

    void ask(command_line::action what, std::size_t at, command_line& result)
    {
        if (asked)
            return;
        asked = what;
        asked_at = at;
        result.options_help = what == command_line::action::help;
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

// A value an option takes by its name.
template <class Value> struct named {
    std::string_view name;
    Value value;
};

// In the order the help and the refusals give them.
constexpr named<command_line::format> format_names[] = {{"csv", command_line::format::csv},
                                                        {"jsonl", command_line::format::jsonl}};
constexpr named<command_line::sort_key> sort_key_names[] = {
    {"city", command_line::sort_key::city},
    {"number", command_line::sort_key::number},
    {"name", command_line::sort_key::name},
    {"listing", command_line::sort_key::listing}};

template <class Value, std::size_t count>
std::vector<std::string_view> names_of(const named<Value> (&values)[count])
{
    std::vector<std::string_view> names;
    for (const named<Value>& v : values)
        names.push_back(v.name);
    return names;
}

// The value of a name the option's checks have found among its names.
template <class Value, std::size_t count>
Value value_of(const named<Value> (&values)[count], std::string_view name)
{
    return std::find_if(std::begin(values), std::end(values),
                        [&](const named<Value>& v) { return v.name == name; })
        ->value;
}

std::string joined(std::span<const std::string_view> names, std::string_view between,
                   std::string_view last)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text.append(i == 0 ? "" : i + 1 == names.size() ? last : between).append(names[i]);
    return text;
}

// The names as a choice is worded: "a, b or c".
std::string either(std::span<const std::string_view> names)
{
    return joined(names, ", ", " or ");
}

// An option that begins with "--": what it does, and how the help and the
// refusals tell of it.
struct option_rule {
    std::string_view name{};
    std::string_view short_name{}; // only ahead of the usual arguments
    bool takes_value = false;      // as "NAME VALUE" or "NAME=VALUE"
    // The values it takes by name; the help shows them in place of value,
    // or after the help line when value names them.
    std::vector<std::string_view> value_names{};
    std::string_view value{};        // what the help calls the value
    std::string_view value_called{}; // for an unknown one: "unknown VALUE_CALLED 'x'"
    std::string_view needs{};        // for a missing one, when the names do not say
    bool run_only = false;           // of use only to a run over the listing
    // The help's line; a line end in it goes on under its first line. An
    // option with none is told of on the line before.
    std::string_view help{};
    void (*apply)(std::string_view value, std::size_t at, command_line&, options_read&) = nullptr;
};

void add_cities(std::string_view list, std::size_t, command_line& result, options_read& read)
{
    outdial::city_list cities = outdial::parse_city_list(list);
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
}

constexpr std::string_view end_of_options = "--";

// In the order of the help.
const option_rule option_rules[] = {
    {.name = "--table",
     .takes_value = true,
     .value = "TABLE",
     .needs = "a file name",
     .help = "use the outdial table in the file TABLE, or an installed one\n"
             "by its name (1988-02): see the manual page",
     .apply = [](std::string_view file, std::size_t, command_line& result,
                 options_read&) { result.table_file = file; }},
    {.name = "--dump-table",
     .help = "write the outdial table in use to standard output",
     .apply = [](std::string_view, std::size_t, command_line&,
                 options_read& read) { read.dump_table = true; }},
    {.name = "--format",
     .takes_value = true,
     .value_names = names_of(format_names),
     .value_called = "format",
     .run_only = true,
     .help = "write the boards as CSV or JSON Lines records in UTF-8",
     .apply = [](std::string_view name, std::size_t, command_line& result,
                 options_read&) { result.output_format = value_of(format_names, name); }},
    {.name = "--summary",
     .run_only = true,
     .help = "after the run, write the counts and the city tally to stderr",
     .apply = [](std::string_view, std::size_t, command_line& result,
                 options_read&) { result.summary = true; }},
    {.name = "--quiet",
     .help = "write no warnings",
     .apply = [](std::string_view, std::size_t, command_line& result,
                 options_read&) { result.quiet = true; }},
    {.name = "--city",
     .takes_value = true,
     .value = "LIST",
     .help = "only the boards the outdial cities of LIST reach (CALAN,DCWAS301-)",
     .apply = add_cities},
    {.name = "--sort",
     .takes_value = true,
     .value_names = names_of(sort_key_names),
     .value = "KEY",
     .value_called = "sort key",
     .run_only = true,
     .help = "write the boards in the order of",
     .apply = [](std::string_view key, std::size_t, command_line& result,
                 options_read&) { result.sort = value_of(sort_key_names, key); }},
    {.name = "--which",
     .value = "NUMBER...",
     .help = "name the outdial city of each number (AAA-EEE,\n"
             "\"(AAA) EEE-NNNN\", AAA.EEE.NNNN, AAAEEENNNN, a leading 1 or +1),\n"
             "or \"not reachable\"",
     .apply = [](std::string_view, std::size_t, command_line&,
                 options_read& read) { read.which = true; }},
    {.name = "--help",
     .short_name = "-h",
     .help = "this text;  -V, --version  the version",
     .apply = [](std::string_view, std::size_t at, command_line& result,
                 options_read& read) { read.ask(command_line::action::help, at, result); }},
    {.name = "--version",
     .short_name = "-V",
     .apply = [](std::string_view, std::size_t at, command_line& result,
                 options_read& read) { read.ask(command_line::action::version, at, result); }},
    // Read by read_arguments itself; here for the help.
    {.name = end_of_options, .help = "the end of the options"},
};

// The help's options: the names two blanks in, the text from this column
// on, or after two blanks when a name reaches further.
constexpr std::size_t help_indent = 2;
constexpr std::size_t help_text_column = 19;
constexpr std::size_t help_least_gap = 2;

std::string options_help()
{
    std::string text = "\nOptions, anywhere before a lone --:\n";
    for (const option_rule& rule : option_rules) {
        if (rule.help.empty())
            continue;
        std::string shown(rule.short_name);
        shown.append(shown.empty() ? "" : ", ").append(rule.name);
        if (!rule.value.empty())
            shown.append(" ").append(rule.value);
        else if (!rule.value_names.empty())
            shown.append(" ").append(joined(rule.value_names, "|", "|"));
        text.append(help_indent, ' ').append(shown);
        text.append(std::max(help_text_column, help_indent + shown.size() + help_least_gap) -
                        help_indent - shown.size(),
                    ' ');
        for (const char c : rule.help)
            text.append(c == '\n' ? std::string("\n").append(help_text_column, ' ')
                                  : std::string(1, c));
        if (!rule.value.empty() && !rule.value_names.empty())
            text.append(" ").append(either(rule.value_names));
        text += '\n';
    }
    return text;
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

// The value given to rule, when it is one it takes; else the refusal.
bool value_taken(const option_rule& rule, std::string_view value, options_read& read)
{
    const std::vector<std::string_view>& names = rule.value_names;
    if (value.empty() && (!names.empty() || !rule.needs.empty())) {
        read.refuse("Error: " + std::string(rule.name) + " needs " +
                    (names.empty() ? std::string(rule.needs) : either(names)));
        return false;
    }
    if (!names.empty() && std::find(names.begin(), names.end(), value) == names.end()) {
        read.refuse("Error: unknown " + std::string(rule.value_called) + " '" + std::string(value) +
                    "' (" + either(names) + ")");
        return false;
    }
    return true;
}

// Reads the option that begins with "--" at args[at], moving at past its
// value when it takes one.
void read_option(std::span<const std::string_view> args, std::size_t& at, command_line& result,
                 options_read& read)
{
    const std::size_t option_at = at;
    for (const option_rule& rule : option_rules) {
        std::optional<std::string_view> value;
        if (rule.takes_value)
            value = option_value(args, at, rule.name);
        else if (args[at] == rule.name)
            value.emplace();
        if (!value || rule.apply == nullptr)
            continue;
        if (rule.run_only)
            read.note_run_only(rule.name);
        if (value_taken(rule, *value, read))
            rule.apply(*value, option_at, result, read);
        return;
    }
    read.refuse("Error: unknown option " + std::string(args[at]));
}

// The single-dash form of an option, or null.
const option_rule* short_option(std::string_view arg)
{
    for (const option_rule& rule : option_rules)
        if (!rule.short_name.empty() && arg == rule.short_name)
            return &rule;
    return nullptr;
}

// An argument that begins with "--" is an option wherever it stands, up to
// a lone "--"; the rest are the usual arguments, in their order.
options_read read_arguments(std::span<const std::string_view> args, command_line& result)
{
    options_read read(args.size());
    bool options_ended = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        const bool may_be_option = !options_ended && arg.starts_with("-") && arg != "-";
        // The single-dash forms only ahead of the usual arguments: a
        // parameter string may begin with "-".
        const option_rule* const short_form =
            may_be_option && read.plain.empty() ? short_option(arg) : nullptr;
        if (may_be_option && arg == end_of_options) {
            options_ended = true;
        } else if (short_form != nullptr) {
            short_form->apply({}, at, result, read);
        } else if (may_be_option && arg.starts_with("--")) {
            read_option(args, at, result, read);
        } else {
            if (read.plain.empty())
                read.first_plain_at = at;
            read.plain.push_back(arg);
        }
    }
    return read;
}

// The usual forms: at most three arguments, the names following from
// their number alone.
command_line usual_form(std::span<const std::string_view> plain, command_line result)
{
    // A fourth would silently put the third out of play.
    constexpr std::size_t most_arguments = 3;
    if (plain.size() > most_arguments)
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

const std::string options_text = options_help();

command_line parse_command_line(std::span<const std::string_view> args)
{
    command_line result;
    const options_read read = read_arguments(args, result);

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
