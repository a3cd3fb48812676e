#include "driver/driver.hpp"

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

command_line parse_command_line(std::span<const std::string_view> args)
{
    command_line result;
    if (!args.empty()) {
        const std::string_view first = args[0];
        if (first == "H" || first == "h" || first == "--help") {
            result.what = command_line::action::help;
            return result;
        }
        if (first == "--version") {
            result.what = command_line::action::version;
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
