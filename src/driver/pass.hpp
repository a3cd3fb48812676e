// The run over the listing: convert opens what the run needs, runs the pass
// and closes it all, and tells run_listing how it ended.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "driver/moments.hpp"

namespace driver {

// How a run over the listing ended, for the messages that follow it.
struct run_end {
    std::int64_t left_out = 0; // Adial boards the five files could not take
    std::string summary;       // --summary's text, or ""
    // What the pass met that a listing is not meant to hold.
    std::vector<std::string> warnings;
};

// The run over the listing itself. Everything it opens or changes is put
// right by the destructors of its locals on the way out: a directory not
// closed rolls back, a board list not closed is dropped, and the screen
// gives the terminal back, before any message is written. Failures throw
// os::failure; s keeps the counts.
void convert(const command_line& cmd, pass_state& s, const run_options& options, std::ostream& err,
             run_end& end);

} // namespace driver
