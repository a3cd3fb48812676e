// The outdial lookup on a mix of boards like a listing's: most under one of
// the table's area codes, some under others, a few with a bad exchange.
// The linear search is the table read as it stands, for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outdial/outdial.hpp"

namespace {

using board = std::pair<std::int16_t, std::int16_t>; // area code, exchange

std::vector<board> sample_boards()
{
    const auto table = outdial::built_in_table().keys();
    std::vector<board> boards;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < 4096; ++i) {
        const std::uint32_t pick = next();
        std::int16_t area_code = 0;
        if (pick % 4 != 0)
            area_code = table[next() % table.size()].area_code;
        else
            area_code = static_cast<std::int16_t>(200 + next() % 800);
        std::int16_t exchange = static_cast<std::int16_t>(200 + next() % 800);
        if (pick % 50 == 1)
            exchange = 0; // an exchange field without digits
        boards.emplace_back(area_code, exchange);
    }
    return boards;
}

std::string_view linear_search(std::int16_t area_code, std::int16_t exchange)
{
    for (const outdial::outdial_key& key : outdial::built_in_table().keys()) {
        if (key.area_code != area_code)
            continue;
        for (const outdial::outdial_entry& entry : key.entries)
            for (std::int16_t held : entry.exchanges)
                if (held == exchange)
                    return entry.city_code;
        break;
    }
    return {};
}

void BM_outdial_city(benchmark::State& state)
{
    const std::vector<board> boards = sample_boards();
    std::size_t i = 0;
    for (auto _ : state) {
        const board& b = boards[i++ % boards.size()];
        benchmark::DoNotOptimize(outdial::built_in_table().city(b.first, b.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_outdial_city);

void BM_outdial_linear_search(benchmark::State& state)
{
    const std::vector<board> boards = sample_boards();
    std::size_t i = 0;
    for (auto _ : state) {
        const board& b = boards[i++ % boards.size()];
        benchmark::DoNotOptimize(linear_search(b.first, b.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_outdial_linear_search);

// A table read from a file is looked up through the same index.
void BM_loaded_table_city(benchmark::State& state)
{
    const outdial::read_result loaded =
        outdial::load_table(MORVEX_SOURCE_DIR "/data/outdial-1992-01.table");
    if (!loaded.value) {
        state.SkipWithError(loaded.error.c_str());
        return;
    }
    const std::vector<board> boards = sample_boards();
    std::size_t i = 0;
    for (auto _ : state) {
        const board& b = boards[i++ % boards.size()];
        benchmark::DoNotOptimize(loaded.value->city(b.first, b.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_loaded_table_city);

// Reading the whole 1992 table (64 blocks) from a file, index included.
void BM_load_table(benchmark::State& state)
{
    for (auto _ : state) {
        outdial::read_result loaded =
            outdial::load_table(MORVEX_SOURCE_DIR "/data/outdial-1992-01.table");
        if (!loaded.value) {
            state.SkipWithError(loaded.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(loaded.value->keys().data());
    }
}
BENCHMARK(BM_load_table)->Unit(benchmark::kMicrosecond);

} // namespace
