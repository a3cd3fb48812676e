// --sort: the boards held in blocks, sorted by their keys and handed back in
// that order; the keys each board is given, and its board list fields
// packed to be composed when it is written.
#include "driver/sorting.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "listing/layout.hpp"
#include "os/stop.hpp"
#include "text/columns.hpp"
#include "text/crlf.hpp"
#include "text/sized.hpp"

namespace driver {

namespace {

// Boards written between two looks at the stop flag.
constexpr std::size_t boards_between_stop_checks = 4096;

// Eight bytes of a key as a number that sorts as they do.
std::uint64_t big_endian_word(const char* bytes) noexcept
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

// A number in two bytes that sort as the numbers do, negative ones first.
void put_sorting(char* out, std::int16_t value)
{
    constexpr std::int32_t bias = -std::int32_t{std::numeric_limits<std::int16_t>::min()};
    constexpr unsigned byte_bits = 8;
    const auto biased = static_cast<std::uint16_t>(std::int32_t{value} + bias);
    out[0] = static_cast<char>(biased >> byte_bits);
    out[1] = static_cast<char>(biased & 0xFFu);
}

// A size in seven bits a byte, low bits first, the top bit set on every
// byte but the last; width bytes, the last ones adding nothing if need be,
// so that room can be made before the size is known.
std::size_t size_width(std::size_t most) noexcept
{
    std::size_t width = 1;
    for (; most >= 0x80; most >>= 7)
        ++width;
    return width;
}

char* put_size(char* out, std::size_t size, std::size_t width) noexcept
{
    for (std::size_t i = 0; i < width; ++i, size >>= 7)
        out[i] = static_cast<char>((size & 0x7F) | (i + 1 < width ? 0x80 : 0));
    return out + width;
}

const char* get_size(const char* in, std::size_t& size) noexcept
{
    size = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*in++);
        size |= std::size_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0)
            return in;
    }
}

// A value the compiler must take as used, so that the loads made for it stay.
inline void keep(unsigned char value) noexcept
{
    asm volatile("" : : "r"(value));
}

} // namespace

// Its bytes and NULs after them, for commit to read three whole words:
// copied into words made there and read back at once, the key cost a stall
// a board. Holding 600,000 names took 36 ms, now 28 ms (held_fill in
// bench/sorting_bench.cpp, medians of three).
void sorted_boards::set_key(std::string_view key)
{
    key_.assign(key);
    key_.append(sizeof(item), '\0');
}

char* sorted_boards::room(std::size_t size)
{
    const std::size_t rest = key_size() > inline_key ? key_size() - inline_key : 0;
    const std::size_t key_head = long_key() ? size_width(key_size()) + rest : 0;
    pending_size_width_ = size_width(size);
    const std::size_t need = key_head + pending_size_width_ + size;
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
        // The block is only touched as it fills, so a large one costs no
        // memory a run does not use. One larger than block_size holds one
        // board, at its start.
        const std::size_t bytes = std::max(block_size, need);
        if (blocks_.size() == most_blocks)
            throw std::length_error("too many boards to sort");
        blocks_.push_back(
            {std::make_unique_for_overwrite<char[]>(bytes + read_ahead_slack), bytes, 0});
    }
    block& b = blocks_.back();
    pending_at_ = b.used;
    char* at = b.bytes.get() + b.used;
    if (key_head > 0) {
        at = put_size(at, key_size(), size_width(key_size()));
        std::memcpy(at, key_.data() + inline_key, rest);
        at += rest;
    }
    pending_size_at_ = static_cast<std::size_t>(at - b.bytes.get());
    return at + pending_size_width_;
}

void sorted_boards::commit(std::size_t size)
{
    block& b = blocks_.back();
    put_size(b.bytes.get() + pending_size_at_, size, pending_size_width_);
    constexpr std::uint64_t place_bits = (std::uint64_t{1} << (long_key_bit + 1)) - 1;
    const item i{{big_endian_word(key_.data()), big_endian_word(key_.data() + 8),
                  (big_endian_word(key_.data() + 16) & ~place_bits) |
                      std::uint64_t{long_key()} << long_key_bit |
                      std::uint64_t{blocks_.size() - 1} << offset_bits | pending_at_}};
    if (boards_ == item_room_)
        grow_items();
    item_store_[boards_] = i;
    ++boards_;
    b.used = pending_size_at_ + pending_size_width_ + size;
    // A place holds offsets below block_size: a larger block keeps its one
    // board, whatever room it has left.
    if (b.size > block_size)
        b.used = b.size;
}

void sorted_boards::grow_items()
{
    const std::size_t room = std::max(first_items, 2 * item_room_);
    if (room > std::numeric_limits<std::size_t>::max() / sizeof(item))
        throw std::bad_alloc();
    // An item is bytes alone: realloc may move it.
    void* const grown = std::realloc(item_store_.get(), room * sizeof(item));
    if (grown == nullptr)
        throw std::bad_alloc();
    (void)item_store_.release();
    item_store_.reset(static_cast<item*>(grown));
    item_room_ = room;
}

void sorted_boards::write(std::string_view text)
{
    commit(text::copy_as_crlf(text, room(text.size() * 2), text.size() * 2).written);
}

std::uint64_t sorted_boards::place_of(const item& i) noexcept
{
    return i.words[2] & ((std::uint64_t{1} << (long_key_bit + 1)) - 1);
}

std::array<char, sizeof(sorted_boards::item)> sorted_boards::bytes_of(const item& i) noexcept
{
    std::array<char, sizeof(item)> bytes{};
    for (std::size_t n = 0; n < bytes.size(); ++n)
        bytes[n] = static_cast<char>(i.words[n / 8] >> (56 - 8 * (n % 8)) & 0xFF);
    return bytes;
}

const char* sorted_boards::head_of(const item& i) const noexcept
{
    const std::uint64_t place = place_of(i);
    const std::size_t in = place >> offset_bits & (most_blocks - 1);
    return blocks_[in].bytes.get() + (place & (block_size - 1));
}

std::string sorted_boards::key_of(const item& i) const
{
    const std::array<char, sizeof(item)> bytes = bytes_of(i);
    const std::string_view first(bytes.data(), inline_key);
    if ((place_of(i) >> long_key_bit) == 0)
        return std::string(first.substr(0, first.find_last_not_of('\0') + 1));
    std::size_t size = 0;
    const char* const rest = get_size(head_of(i), size);
    return std::string(first.substr(0, std::min(size, inline_key)))
        .append(rest, size > inline_key ? size - inline_key : 0);
}

std::string_view sorted_boards::text_of(const item& i) const noexcept
{
    const char* head = head_of(i);
    if ((place_of(i) >> long_key_bit) != 0) {
        std::size_t key_size = 0;
        head = get_size(head, key_size);
        head += key_size > inline_key ? key_size - inline_key : 0;
    }
    std::size_t size = 0;
    head = get_size(head, size);
    return {head, size};
}

// The place a board came in breaks ties: blocks and places in a block only
// grow. Sorting by that whole order gives what a stable sort gives, in place.
bool sorted_boards::before_by_bytes(const item& a, const item& b) const
{
    if (const auto order = key_of(a).compare(key_of(b)); order != 0)
        return order < 0;
    return place_of(a) < place_of(b);
}

// Two long keys whose first inline_key bytes are the same: their rests,
// then their sizes (one may be the other with NULs more).
int sorted_boards::long_key_order(const item& a, const item& b) const noexcept
{
    std::size_t a_size = 0;
    std::size_t b_size = 0;
    const char* const a_rest = get_size(head_of(a), a_size);
    const char* const b_rest = get_size(head_of(b), b_size);
    const std::string_view x(a_rest, a_size > inline_key ? a_size - inline_key : 0);
    const std::string_view y(b_rest, b_size > inline_key ? b_size - inline_key : 0);
    if (const int order = x.compare(y); order != 0)
        return order;
    return a_size < b_size ? -1 : a_size > b_size ? 1 : 0;
}

// Names from a listing share their first eight bytes often (words of short
// lists, "The ..."), so an item that held eight sent most comparisons to the
// key in its block, a miss of the cache each: the sort was 56% to 65% of a
// run by name (perf, 1M boards). The three words of an item settle nearly
// all, the place included, and hold 8 bytes a board less than the 32 of an
// item with 24 bytes of the key. Long keys of the same first bytes come
// out in the order they came, for order_long_keys to put right.
// With no branch: the sort's own branch on it is the one left to guess.
inline bool sorted_boards::before_by_words(const item& a, const item& b) noexcept
{
    const auto& x = a.words;
    const auto& y = b.words;
    // As numbers, so that the compiler keeps every comparison and no jump.
    const auto lt = [](std::uint64_t p, std::uint64_t q) { return static_cast<unsigned>(p < q); };
    const auto eq = [](std::uint64_t p, std::uint64_t q) { return static_cast<unsigned>(p == q); };
    return (lt(x[0], y[0]) |
            (eq(x[0], y[0]) & (lt(x[1], y[1]) | (eq(x[1], y[1]) & lt(x[2], y[2]))))) != 0;
}

sorted_boards::rest_words sorted_boards::rest_words_of(const item& i) const noexcept
{
    std::size_t size = 0;
    const char* const rest = get_size(head_of(i), size);
    std::array<char, 16> bytes{};
    std::memcpy(bytes.data(), rest,
                std::min(size > inline_key ? size - inline_key : 0, bytes.size()));
    return {big_endian_word(bytes.data()), big_endian_word(bytes.data() + 8), size, i};
}

// The items of [first, last) below the pivot put before the others, with
// no branch on a comparison: each item is swapped with the first one not
// below the pivot, which then moves on or stays (Lomuto's scheme, as
// Alexandrescu wrote it without a branch). Returns where the others begin.
sorted_boards::item* sorted_boards::partition_by_swaps(item* first, item* last,
                                                       const item& pivot) noexcept
{
    item* below_end = first;
    for (item* read = first; read != last; ++read) {
        const item x = *read;
        *read = *below_end;
        *below_end = x;
        below_end += before_by_words(x, pivot);
    }
    return below_end;
}

// The same, a block of items from each end at a time: the places of the
// items on the wrong side are noted with no branch, then swapped in pairs
// (Edelkamp and Weiss's BlockQuicksort). Lomuto's scheme stores every item
// and reads back what it may just have stored, which the processor cannot
// run ahead of: on the 600,000 items of a million boards by name, the sort
// took 41 ms with partition_by_swaps alone and 32 ms with this (medians of
// 11, the two alternately). What is left between the blocks is
// partition_by_swaps's.
sorted_boards::item* sorted_boards::partition_by_blocks(item* first, item* last,
                                                        const item& pivot) noexcept
{
    constexpr std::size_t side = 64;
    std::array<std::uint8_t, side> wrong_left;
    std::array<std::uint8_t, side> wrong_right;
    std::size_t left_count = 0, left_done = 0, right_count = 0, right_done = 0;
    while (static_cast<std::size_t>(last - first) >= 2 * side) {
        if (left_done == left_count) {
            left_count = left_done = 0;
            for (std::size_t i = 0; i < side; ++i) {
                wrong_left[left_count] = static_cast<std::uint8_t>(i);
                left_count += !before_by_words(first[i], pivot);
            }
        }
        if (right_done == right_count) {
            right_count = right_done = 0;
            for (std::size_t i = 0; i < side; ++i) {
                wrong_right[right_count] = static_cast<std::uint8_t>(i);
                right_count += before_by_words(*(last - 1 - i), pivot);
            }
        }
        const std::size_t pairs = std::min(left_count - left_done, right_count - right_done);
        for (std::size_t k = 0; k < pairs; ++k)
            std::swap(first[wrong_left[left_done + k]], *(last - 1 - wrong_right[right_done + k]));
        left_done += pairs;
        right_done += pairs;
        // A block whose wrong items are all swapped is on its side whole.
        if (left_done == left_count)
            first += side;
        if (right_done == right_count)
            last -= side;
    }
    return partition_by_swaps(first, last, pivot);
}

// Quicksort whose partition branches on no comparison. On the 600,000
// items of a million boards by name, std::sort took 62 ms and this 46 ms
// with partition_by_swaps (medians of five, the two alternately).
void sorted_boards::sort_by_words(std::span<item> run, int depth)
{
    while (run.size() > 16) {
        if (depth-- == 0) { // pivots that fail: the library's sort, which then takes a heap
            std::sort(run.begin(), run.end(), before_by_words);
            return;
        }
        // The median of the first, middle and last as the pivot, at the front.
        item* const first = run.data();
        item* const mid = first + run.size() / 2;
        item* const last = first + run.size() - 1;
        if (before_by_words(*mid, *first))
            std::swap(*mid, *first);
        if (before_by_words(*last, *mid))
            std::swap(*last, *mid);
        if (before_by_words(*mid, *first))
            std::swap(*mid, *first);
        std::swap(*first, *mid);
        const item pivot = *first;
        item* const below_end = partition_by_blocks(first + 1, last + 1, pivot);
        // The pivot between the two sides; the smaller side first, on a
        // call of its own, so that the calls nest at most log n deep.
        std::swap(*first, *(below_end - 1));
        const auto below = static_cast<std::size_t>(below_end - 1 - first);
        std::span<item> left = run.first(below);
        std::span<item> right = run.subspan(below + 1);
        if (left.size() > right.size())
            std::swap(left, right);
        sort_by_words(left, depth);
        run = right;
    }
    // Insertion sort, each item moved once past those above it rather than
    // swapped with each: the sort took 39 ms, then 36 ms (1M boards by name,
    // medians of 15, the two alternately).
    for (std::size_t i = 1; i < run.size(); ++i) {
        const item x = run[i];
        std::size_t j = i;
        for (; j > 0 && before_by_words(x, run[j - 1]); --j)
            run[j] = run[j - 1];
        run[j] = x;
    }
}

// Each run of long keys with the same first bytes, sorted by their rests,
// then the place. Asked for inside the sort, the rests made 20% of a run by
// name (perf, 1M boards, names of 20 to 33 characters from few words): a
// miss of the cache a comparison. Read once a board here, the first 16
// bytes of a rest are two more words.
void sorted_boards::order_long_keys(std::span<item> items) const
{
    std::vector<rest_words> run_rests;
    const auto same_start = [](const item& a, const item& b) {
        return a.words[0] == b.words[0] && a.words[1] == b.words[1] &&
               (a.words[2] ^ b.words[2]) >> (long_key_bit + 1) == 0;
    };
    const auto before = [this](const rest_words& a, const rest_words& b) {
        if (a.first != b.first || a.second != b.second)
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        constexpr std::size_t in_words = inline_key + 16;
        if (a.key_size > in_words && b.key_size > in_words)
            if (const int order = long_key_order(a.board, b.board); order != 0)
                return order < 0;
        // One is the other with NULs more, or they are the same.
        if (a.key_size != b.key_size)
            return a.key_size < b.key_size;
        return place_of(a.board) < place_of(b.board);
    };
    // Heads asked for ahead: 17 ms in place of 30 ms (1M boards, "abc" by name).
    constexpr std::ptrdiff_t read_ahead = 16;
    for (auto run = items.begin(); run != items.end();) {
        auto end = run + 1;
        while (end != items.end() && same_start(*run, *end)) {
            if (items.end() - end > read_ahead && (place_of(end[read_ahead]) >> long_key_bit) != 0)
                __builtin_prefetch(head_of(end[read_ahead]));
            ++end;
        }
        // Short keys of these bytes come first (their flag is clear).
        const auto first_long = std::find_if(
            run, end, [](const item& i) { return (place_of(i) >> long_key_bit) != 0; });
        if (end - first_long > 1) {
            run_rests.clear();
            for (auto i = first_long; i != end; ++i)
                run_rests.push_back(rest_words_of(*i));
            std::sort(run_rests.begin(), run_rests.end(), before);
            for (auto i = first_long; const rest_words& r : run_rests)
                *i++ = r.board;
        }
        run = end;
    }
}

// The items put in order of their first two bytes, in place: the counts,
// then each item swapped into its run (an American flag sort's pass).
// Returns where each of the 65536 runs ends.
std::vector<std::size_t> sorted_boards::gather_by_first_bytes()
{
    items_ = {item_store_.get(), boards_};
    const auto bucket = [](const item& i) { return static_cast<std::size_t>(i.words[0] >> 48); };
    constexpr std::size_t buckets = std::size_t{1} << 16;
    std::vector<std::size_t> ends(buckets);
    for (const item& i : items_)
        ++ends[bucket(i)];
    std::inclusive_scan(ends.begin(), ends.end(), ends.begin());
    std::vector<std::size_t> next(buckets);
    std::copy_n(ends.begin(), buckets - 1, next.begin() + 1);
    for (std::size_t b = 0; b < buckets; ++b) {
        while (next[b] < ends[b]) {
            item x = items_[next[b]];
            for (std::size_t to = bucket(x); to != b; to = bucket(x))
                std::swap(x, items_[next[to]++]);
            items_[next[b]++] = x;
        }
    }
    return ends;
}

// One run of the same first two bytes put in order whole.
void sorted_boards::sort_run(std::span<item> run, compare_by how) const
{
    if (how == compare_by::bytes) {
        std::sort(run.begin(), run.end(),
                  [this](const item& a, const item& b) { return before_by_bytes(a, b); });
        return;
    }
    sort_by_words(run, 2 * static_cast<int>(std::bit_width(run.size())));
    order_long_keys(run);
}

// The runs are apart from each other, so that threads may each take one at
// a time, the largest first; this thread takes them too. A thread that
// cannot be had leaves its share to the others. With three threads more, a
// run by name took 0.358 s, then 0.336 s (1M boards) and 3.61 s, then
// 2.83 s (10M; "abc", medians of 15 and of 7, the two alternately).
void sorted_boards::sort_runs(const std::vector<std::size_t>& ends, compare_by how) const
{
    std::vector<std::span<item>> runs;
    for (std::size_t b = 0, start = 0; b < ends.size(); start = ends[b++])
        if (ends[b] - start > 1)
            runs.push_back(items_.subspan(start, ends[b] - start));
    std::sort(runs.begin(), runs.end(),
              [](std::span<item> a, std::span<item> b) { return a.size() > b.size(); });
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto take_runs = [&] {
        try {
            for (std::size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < runs.size();)
                sort_run(runs[r], how);
        } catch (...) {
            next.store(runs.size());
            const std::lock_guard held(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::size_t helpers = 0;
    if (boards_ >= boards_for_threads) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        helpers = std::min(most_sort_threads, cores) - 1;
    }
    std::vector<std::thread> threads;
    threads.reserve(helpers); // a thread started is never dropped unjoined
    try {
        for (std::size_t t = 0; t < helpers; ++t)
            threads.push_back(os::start_quiet_thread(take_runs));
    } catch (const std::system_error&) {
    }
    take_runs();
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void sorted_boards::write_sorted(const std::function<void(std::string_view)>& put, compare_by how)
{
    sort_runs(gather_by_first_bytes(), how);
    // The boards are read out of order, each a miss of the cache and, once
    // they fill more than the TLB maps, of the TLB too. The heads of a batch
    // are read first in a loop of loads alone, so that their misses overlap,
    // and the boards are then written from the cache. Asking for each head
    // 16 boards early overlapped the misses of the cache but not of the TLB,
    // once writing a board took longer than a miss: writing 10M boards by
    // name took 1.02 s, then 0.62 s; 1M boards, 55 ms and 56 ms ("abc",
    // medians of three and of five, the two alternately).
    constexpr std::size_t batch = 64;
    static_assert(boards_between_stop_checks % batch == 0);
    for (std::size_t start = 0; start < items_.size(); start += batch) {
        if (start % boards_between_stop_checks == 0)
            os::check_stop();
        const std::size_t end = std::min(start + batch, items_.size());
        unsigned char loaded = 0;
        for (std::size_t n = start; n < end; ++n) {
            const char* const head = head_of(items_[n]);
            loaded |= static_cast<unsigned char>(*head);
            __builtin_prefetch(head + 64); // a text may reach into the next line
        }
        keep(loaded);
        for (std::size_t n = start; n < end; ++n)
            put(text_of(items_[n]));
    }
}

unsigned sort_key_work::fields_needed(command_line::sort_key key) noexcept
{
    return key == command_line::sort_key::name ? listing::wanted::board_name : 0u;
}

void sort_key_work::entry_met(pass_state& s)
{
    if (key_ != command_line::sort_key::number)
        return;
    namespace layout = listing::layout;
    // The line number: the local number's digits after the exchange and its hyphen.
    constexpr layout::column_span line_number{layout::exchange.first + layout::exchange.width + 1,
                                              layout::local_number.width - layout::exchange.width -
                                                  1};
    const std::string_view line = s.first_line();
    const layout::column_span parts[number_parts] = {layout::area_code, layout::exchange,
                                                     line_number};
    for (std::size_t i = 0; i < number_parts; ++i)
        put_sorting(number_.data() + i * number_part_size,
                    text::decimal_value(text::column_window(line, parts[i].width, parts[i].first)));
}

void sort_key_work::entry_handled(pass_state& s)
{
    switch (key_) {
    case command_line::sort_key::city:
        boards_.set_key(s.city_code);
        return;
    case command_line::sort_key::number:
        boards_.set_key({number_.data(), number_.size()});
        return;
    case command_line::sort_key::name: {
        std::string_view name = fields_.board_name.view();
        const std::size_t first = name.find_first_not_of(" \t");
        name = first == std::string_view::npos ? std::string_view{} : name.substr(first);
        name = name.substr(0, name.find_last_not_of(" \t") + 1);
        boards_.set_key(name);
        return;
    }
    case command_line::sort_key::listing:
        break;
    }
    boards_.set_key({});
}

namespace {

// Every field of a board and its wanted:: bit, in one order for the
// packing and the unpacking.
template <class Fields, class Each> constexpr void each_field(Fields& fields, Each each)
{
    namespace wanted = listing::wanted;
    each(fields.phone_field, wanted::phone_field);
    each(fields.board_name, wanted::board_name);
    each(fields.sysop, wanted::sysop);
    each(fields.specs, wanted::specs);
    each(fields.description, wanted::description);
    each(fields.specs_code, wanted::specs_code);
    each(fields.local_number, wanted::local_number);
}

static_assert(listing::widest_field_room <= text::most_sized, "a field's size is one byte");

// The fields each_field visits, counted over a stand-in with their names.
constexpr std::size_t fields_visited()
{
    struct names {
        int phone_field, board_name, sysop, specs, description, specs_code, local_number;
    } stand_in{};
    std::size_t count = 0;
    each_field(stand_in, [&](int&, unsigned) { ++count; });
    return count;
}
static_assert(fields_visited() == board_fields, "most_board_fields_bytes counts a byte a field");

} // namespace

std::size_t pack_board_fields(char* out, const listing::entry_fields& fields, unsigned shown)
{
    std::size_t size = 0;
    each_field(fields, [&](const auto& field, unsigned bit) {
        if ((shown & bit) == 0)
            return;
        size += text::put_sized(out + size, field.view());
    });
    return size;
}

void unpack_board_fields(std::string_view packed, listing::entry_fields& fields, unsigned shown)
{
    each_field(fields, [&](auto& field, unsigned bit) {
        if ((shown & bit) == 0)
            return;
        field = text::take_sized(packed);
    });
}

} // namespace driver
