// The per-entry work of the default mode: cutting an entry's two lines into
// fields, and composing the board list line from them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "listing/entries.hpp"
#include "listing/listing.hpp"
#include "os/descriptors.hpp"
#include "os/line_reader.hpp"

namespace {

// Should stay a multiple of 1024: the constructor writes entries_in_file / 1024 blocks of 1024
// entries, here 64, and a remainder would be dropped.
constexpr int entries_in_file = 1 << 16;

// Padded so that the board name starts in column 18 and V2 stands in columns 78 and 79.
const std::string first_line =
    "(601) 342-1234   River City BBS, Memphis TN  Jim Beam                        V2\n";
const std::string second_line = "V32, Blues and barbecue talk with a longer description here\n";

// An unlinked temporary file holding the same entry many times over; the
// descriptor stays open so the file can be read again from the start.
class entry_file {
public:
    entry_file()
    {
        // A writable array, because mkstemp replaces the X's in place and unlink then needs the
        // finished name.
        char name[] = "/tmp/morvex_listing_bench_XXXXXX";
        fd_ = os::unique_fd(::mkstemp(name));
        if (!fd_)
            return;
        ::unlink(name);
        std::string block;
        for (int i = 0; i < 1024; ++i)
            block += first_line + second_line;
        // A failed write closes the descriptor, and that is what makes ok() answer false.
        for (int i = 0; i < entries_in_file / 1024; ++i)
            if (!os::write_all(fd_.get(), block.data(), block.size()))
                fd_.close();
    }
    bool ok() const { return static_cast<bool>(fd_); }

    // A reader from the first byte (the duplicate shares the file offset).
    os::line_reader reader() const
    {
        ::lseek(fd_.get(), 0, SEEK_SET);
        // The reader gets a descriptor of its own, so closing it leaves fd_ open. As the offset is
        // shared, making a new reader also moves an older one, so only one should be in use at a
        // time.
        return os::line_reader(os::unique_fd(::dup(fd_.get())), listing::listing_lines);
    }

private:
    os::unique_fd fd_;
};

void parse_entry(benchmark::State& state)
{
    const entry_file file;
    if (!file.ok()) {
        state.SkipWithError("cannot write the temporary listing");
        return;
    }
    listing::entry_fields fields;
    std::string_view line;
    auto in = std::make_unique<os::line_reader>(file.reader());
    for (auto _ : state) {
        // Fails once the 65536 entries are used up. A new reader then starts over and takes the
        // first line with the clock stopped, so the parsing below has a line in either case.
        if (!in->read_line(line)) {
            state.PauseTiming();
            in = std::make_unique<os::line_reader>(file.reader());
            in->read_line(line);
            state.ResumeTiming();
        }
        listing::parse_first_line(fields, "TNMEM", "601", line);
        in->read_line(line);
        listing::parse_second_line(fields, line);
        benchmark::DoNotOptimize(fields.sysop.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_entry);

listing::entry_fields example_fields()
{
    listing::entry_fields fields;
    // Nine columns for the city code, here five letters and four blanks, then the number without
    // its area code.
    fields.phone_field = "TNMEM    342-1234";
    fields.board_name = "River City BBS";
    fields.sysop = "Jim Beam";
    fields.specs = "V32";
    fields.description = "Blues and barbecue talk with a longer description here";
    fields.specs_code = "V2";
    return fields;
}

void compose(benchmark::State& state, const char* order_string)
{
    const listing::entry_fields fields = example_fields();
    listing::composer composer;
    std::string_view out;
    for (auto _ : state) {
        out = composer.compose(fields, order_string);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    // Each pass composes the same text, so the last size times the number of passes is the total.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK_CAPTURE(compose, default_abc, "abc");
BENCHMARK_CAPTURE(compose, all_fields_with_separator, "0abcdef-");
BENCHMARK_CAPTURE(compose, packed_with_breaks, "ABnCDnEF*");
BENCHMARK_CAPTURE(compose, nineteen_wide_fields, "ddddddddddddddddddd");

} // namespace
