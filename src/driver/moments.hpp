// The moments of the run. The pass reaches each at a fixed point; the work
// attached there runs in the order the attachments were given.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "text/textio.hpp"

namespace driver {

// What the pass holds and hands to the moments.
struct pass_state {
    std::string input_name;
    std::string output_name;
    std::string order_string;
    bool adial_mode = false;

    std::string line;           // the most recent read from the listing
    std::string area_code_text; // columns 2-4 of the current first line
    std::string city_code;      // empty: no outdial city reaches the board
    std::int64_t processed_count = 0;
    std::int64_t reachable_count = 0;
    text::line_reader* listing = nullptr;
};

class moments {
public:
    virtual ~moments() = default;
    virtual void run_prepare(pass_state&) {}
    virtual void run_start(pass_state&) {}
    virtual void entry_met(pass_state&) {}
    virtual void entry_handled(pass_state&) {}
    virtual void entry_reached(pass_state&) {}
    virtual void run_finish(pass_state&) {}
};

// The pass over an opened listing: skips the header, counts the entries,
// looks each up and reaches the moments for it. Polls the stop flag.
void run_pass(pass_state& state, std::span<moments* const> attached);

} // namespace driver
