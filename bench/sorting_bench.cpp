// The sorted write of --sort name on its own: boards held with names made
// as bench/make_listing makes them (a few short words, so that many share
// their first bytes and many are the same), then sorted and handed out.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/sorting.hpp"

namespace {

std::vector<std::string> made_up_names(std::size_t count)
{
    const std::array<const char*, 12> first = {"Amber",   "Crystal",  "Hollow",    "Lonesome",
                                               "Lucky",   "Midnight", "Purple",    "The Velvet",
                                               "Thunder", "Velvet",   "Wandering", "The Lucky"};
    const std::array<const char*, 12> second = {"Attic",   "Bridge",  "Canyon",  "Castle",
                                                "Compass", "Kettle",  "Library", "Lighthouse",
                                                "Orchard", "Outpost", "Vault",   "Circuit"};
    const std::array<const char*, 6> last = {"",          " BBS",        " Online",
                                             " Exchange", " Connection", " Board System"};
    std::uint32_t seed = 1;
    const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(std::string(first[next() % first.size()]) + " " +
                        second[next() % second.size()] + last[next() % last.size()]);
    return names;
}

void sorted_write(benchmark::State& state)
{
    const std::vector<std::string> names = made_up_names(static_cast<std::size_t>(state.range(0)));
    const std::string text(56, 'x'); // about what "abc" holds a board
    for (auto _ : state) {
        state.PauseTiming();
        driver::sorted_boards held;
        for (const std::string& name : names) {
            held.set_key(name);
            std::memcpy(held.room(text.size()), text.data(), text.size());
            held.commit(text.size());
        }
        state.ResumeTiming();
        std::size_t written = 0;
        held.write_sorted([&written](std::string_view t) { written += t.size(); });
        benchmark::DoNotOptimize(written);
        state.PauseTiming(); // the blocks are freed out of the time
        held = driver::sorted_boards();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sorted_write)->Arg(600000)->Unit(benchmark::kMillisecond);

// The holding alone, as the pass does it a board: the key, room, commit.
void held_fill(benchmark::State& state)
{
    const std::vector<std::string> names = made_up_names(static_cast<std::size_t>(state.range(0)));
    const std::string text(56, 'x');
    for (auto _ : state) {
        driver::sorted_boards held;
        for (const std::string& name : names) {
            held.set_key(name);
            std::memcpy(held.room(text.size()), text.data(), text.size());
            held.commit(text.size());
        }
        benchmark::DoNotOptimize(held.boards());
        state.PauseTiming(); // the blocks are freed out of the time
        held = driver::sorted_boards();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(held_fill)->Arg(600000)->Unit(benchmark::kMillisecond);

} // namespace
