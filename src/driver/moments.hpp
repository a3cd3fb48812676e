// The moments of the run. The pass reaches each at a fixed point; the work
// scheduled there runs in the order the schedule lists it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listing/entries.hpp"
#include "outdial/outdial.hpp"

namespace driver {

// What the pass holds and hands to the moments.
struct pass_state {
    std::string input_name;
    std::string output_name;
    std::string order_string;
    bool adial_mode = false;
    const outdial::table* table = &outdial::built_in_table();

    listing::entry_reader* entries = nullptr; // the listing, entry by entry
    // Points into the outdial table in use; empty: no city reaches the board.
    std::string_view city_code;
    std::int64_t processed_count = 0;
    std::int64_t reachable_count = 0;

    // The entry's first line, until its second is taken.
    std::string_view first_line() const noexcept { return entries->line(); }
    std::string_view area_code_text() const noexcept { return entries->area_code_text(); }
};

// A piece of work done at some of the moments of the run; it overrides the
// ones it has something to do at.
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

// The work of each moment of the pass, in the order it runs there; the
// run_prepare moment comes before the listing is opened, and convert calls
// its work itself.
struct schedule {
    std::vector<moments*> run_start;
    std::vector<moments*> entry_met;
    std::vector<moments*> entry_handled;
    std::vector<moments*> entry_reached;
    std::vector<moments*> run_finish;
};

// Runs the work of one moment, in order.
void call_moment(std::span<moments* const> work, void (moments::*moment)(pass_state&),
                 pass_state& state);

// The pass over an opened listing: counts the entries, looks each up and
// reaches the per-entry moments for it. A stop ends it through the entry
// reader, which polls the stop flag.
void run_pass(pass_state& state, const schedule& work);

} // namespace driver
