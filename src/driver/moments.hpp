// The moments of the run. The pass reaches each at a fixed point; the work
// attached there runs in the order the attachments were given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "outdial/outdial.hpp"
#include "text/textio.hpp"

namespace driver {

// What the pass holds and hands to the moments.
struct pass_state {
    std::string input_name;
    std::string output_name;
    std::string order_string;
    bool adial_mode = false;
    const outdial::table* table = &outdial::built_in_table();

    std::string_view line; // the most recent read, in the reader's buffer
    // Columns 2-4 of the current first line as they stand: a copy, since the
    // parser reads the second line into line.
    std::array<char, 3> area_code_chars{};
    std::size_t area_code_size = 0;
    // Points into the outdial table in use; empty: no city reaches the board.
    std::string_view city_code;
    std::int64_t processed_count = 0;
    std::int64_t reachable_count = 0;
    text::line_reader* listing = nullptr;

    std::string_view area_code_text() const noexcept
    {
        return {area_code_chars.data(), area_code_size};
    }
};

class moments {
public:
    // The moments a piece of work has something to do at, so that the pass
    // need not call it at the others.
    enum : unsigned {
        at_run_prepare = 1u << 0,
        at_run_start = 1u << 1,
        at_entry_met = 1u << 2,
        at_entry_handled = 1u << 3,
        at_entry_reached = 1u << 4,
        at_run_finish = 1u << 5,
        at_every_moment = (1u << 6) - 1,
    };
    virtual unsigned reached_at() const noexcept { return at_every_moment; }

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
