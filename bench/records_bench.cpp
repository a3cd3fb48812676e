// The records' per-board work: a CSV or JSON Lines record composed from a
// board's facts and fields, over boards whose texts vary in length as a
// listing's do, so that a branch on a text's size is guessed as often as in
// a run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "listing/layout.hpp"
#include "listing/records.hpp"
#include "outdial/outdial.hpp"
#include "text/columns.hpp"

namespace {

// city_code is a view into the built-in table's text, while number and fields own theirs. The
// facts made in compose_records point into this board, so it must outlive them.
struct board {
    std::string_view city_code;
    std::string number;
    listing::entry_fields fields;
};

// Words of letters, of a length from shortest to longest.
std::string words(std::mt19937& random, std::size_t shortest, std::size_t longest)
{
    std::string text;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(shortest, longest)(random);
    // The first character is always a letter; after it about one in six is a blank. As size is at
    // least shortest, that must be 1 or more, or back() below would be called on an empty string.
    while (text.size() < size)
        text += text.empty() || random() % 6 != 0 ? static_cast<char>('a' + random() % 26) : ' ';
    // Keeps a text from ending in a blank without changing its length.
    if (text.back() == ' ')
        text.back() = 'x';
    return text;
}

std::vector<board> made_boards()
{
    std::vector<std::string_view> cities;
    for (const outdial::outdial_key& key : outdial::built_in_table().keys())
        for (const outdial::outdial_entry& entry : key.entries)
            cities.push_back(entry.city_code);
    // The fixed seed gives each benchmark the same boards, so their times can be compared.
    std::mt19937 random(28);
    std::vector<board> boards(4096);
    for (board& b : boards) {
        b.city_code = cities[random() % cities.size()];
        char number[32];
        std::snprintf(
            number, sizeof number, "(%03u) %03u-%04u", static_cast<unsigned>(200 + random() % 800),
            static_cast<unsigned>(200 + random() % 800), static_cast<unsigned>(random() % 10000));
        b.number = number;
        char phone[48];
        // The city code is padded or cut to nine columns, and number + 6 skips the area code:
        // "(601) 342-1234" leaves "342-1234". The copy into a string supplies the closing null
        // that a view need not have.
        std::snprintf(phone, sizeof phone, "%-9.9s%s", std::string(b.city_code).c_str(),
                      number + 6);
        b.fields.phone_field = phone;
        b.fields.board_name = words(random, 10, listing::entry_fields::board_name_room);
        b.fields.sysop = words(random, 8, 24);
        b.fields.specs = words(random, 4, 20);
        b.fields.description = words(random, 20, listing::entry_fields::description_room);
        b.fields.specs_code = "V4";
    }
    return boards;
}

void compose_records(benchmark::State& state, listing::record_format format,
                     const char* order_string)
{
    namespace layout = listing::layout;
    const std::vector<board> boards = made_boards();
    const listing::record_writer writer(format, order_string);
    // Sized once for the longest record, because compose_to gets a bare pointer and cannot make
    // room itself. Each record overwrites the one before.
    std::string out(writer.most_bytes(), '\0');
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const board& b : boards) {
            // Cutting area code and exchange out of the number is part of the measured time.
            const listing::board_facts facts{
                b.city_code,
                text::column_range(b.number, layout::area_code.width, layout::area_code.first),
                text::column_range(b.number, layout::exchange.width, layout::exchange.first),
                b.number};
            bytes += static_cast<std::int64_t>(writer.compose_to(out.data(), facts, b.fields));
            benchmark::DoNotOptimize(out.data());
        }
    }
    // One pass composes all 4096 boards, so the passes are multiplied by their number. The byte
    // count needs no such factor, as it was added up record by record.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(boards.size()));
    state.SetBytesProcessed(bytes);
}
// Both formats run with the same two order strings, so the times differ by format alone.
BENCHMARK_CAPTURE(compose_records, csv_abc, listing::record_format::csv, "abc");
BENCHMARK_CAPTURE(compose_records, jsonl_abc, listing::record_format::jsonl, "abc");
BENCHMARK_CAPTURE(compose_records, csv_every_field, listing::record_format::csv, "0abcdef");
BENCHMARK_CAPTURE(compose_records, jsonl_every_field, listing::record_format::jsonl, "0abcdef");

} // namespace
