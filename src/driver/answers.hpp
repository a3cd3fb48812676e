// What is answered without a pass over the listing: the help text, the
// version and a refused command line; the table --table names, narrowed by
// --city; --dump-table and --which.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "outdial/outdial.hpp"

namespace driver {

// The help text, the version and a refused command line: answered before
// anything is read. False for everything else.
bool answered_at_once(const command_line& cmd, std::ostream& out, std::ostream& err,
                      run_result& result);

// The table --table names, found and read; refused (status 255) with its
// reason on err.
struct named_table {
    std::optional<outdial::table> loaded; // none: the built-in table
    std::string file;                     // where it was found, or ""
    bool refused = false;
};
named_table load_named_table(const std::string& name, const run_options& options,
                             std::ostream& err);

// --city: the table narrowed to the cities given; false, with the message
// and the table's cities on err, when the table lacks one.
bool narrow_to_cities(const outdial::table& whole, const std::vector<std::string>& cities,
                      std::optional<outdial::table>& narrowed, std::ostream& err);

// --dump-table: the table in use, with where it came from.
std::string dump_table_text(const outdial::table& table, const std::string& file,
                            const std::string& cities);

// --which: a line for each number; 1 when one is out of reach, 255 when one
// is no phone number (then nothing is answered).
int answer_which(const outdial::table& table, const std::vector<std::string>& numbers,
                 std::ostream& out, std::ostream& err);

} // namespace driver
