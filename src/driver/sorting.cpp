// --sort: the boards held in blocks, sorted by their keys and handed back in
// that order; the keys each board is given, and its board list fields
// packed to be composed when it is written.
#include "driver/sorting.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "listing/layout.hpp"
#include "os/stop.hpp"
#include "text/columns.hpp"
#include "text/crlf.hpp"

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

} // namespace

void sorted_boards::set_key(std::string_view key)
{
    key_.assign(key);
}

char* sorted_boards::room(std::size_t size)
{
    const std::size_t need = head_size + long_key_size() + size;
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
        // The block is only touched as it fills, so a large one costs no
        // memory a run does not use.
        const std::size_t bytes = std::max(block_size, need);
        if (blocks_.size() == most_blocks || bytes > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many boards to sort");
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(bytes), bytes, 0});
    }
    block& b = blocks_.back();
    pending_at_ = b.used;
    char* const head = b.bytes.get() + b.used;
    std::memcpy(head + head_size, key_.data(), long_key_size());
    return head + head_size + long_key_size();
}

void sorted_boards::commit(std::size_t size)
{
    block& b = blocks_.back();
    char* const head = b.bytes.get() + pending_at_;
    const auto text_size = static_cast<std::uint32_t>(size);
    std::memcpy(head, &text_size, sizeof text_size);
    item i{{},
           static_cast<std::uint32_t>(pending_at_),
           static_cast<std::uint16_t>(blocks_.size() - 1),
           static_cast<std::uint16_t>(key_.size())};
    std::memcpy(i.key.data(), key_.data(), std::min(key_.size(), inline_key));
    if (chunks_.empty() || in_last_chunk_ == chunk_items) {
        chunks_.push_back(std::make_unique_for_overwrite<item[]>(chunk_items));
        in_last_chunk_ = 0;
    }
    chunks_.back()[in_last_chunk_++] = i;
    ++boards_;
    b.used = pending_at_ + head_size + long_key_size() + size;
}

void sorted_boards::write(std::string_view text)
{
    commit(text::copy_as_crlf(text, room(text.size() * 2), text.size() * 2).written);
}

std::string_view sorted_boards::key_of(const item& i) const noexcept
{
    if (i.key_size <= inline_key)
        return {i.key.data(), i.key_size};
    return {blocks_[i.block].bytes.get() + i.at + head_size, i.key_size};
}

// The place a board came in breaks ties: blocks and places in a block only
// grow. Sorting by that whole order gives what a stable sort gives, in place.
bool sorted_boards::before_by_bytes(const item& a, const item& b) const noexcept
{
    if (const auto order = key_of(a).compare(key_of(b)); order != 0)
        return order < 0;
    return a.block != b.block ? a.block < b.block : a.at < b.at;
}

// Names from a listing share their first eight bytes often (words of short
// lists, "The ..."), so an item that held eight sent most comparisons to the
// key in its block, a miss of the cache each: the sort was 56% to 65% of a
// run by name (perf, 1M boards). Three words in the item settle nearly all.
// Inline in the sort, which called it out of line: 24% of the run, 19%
// inline.
inline bool sorted_boards::before_by_words(const item& a, const item& b) const noexcept
{
    for (std::size_t at = 0; at < inline_key; at += 8) {
        const std::uint64_t x = big_endian_word(a.key.data() + at);
        const std::uint64_t y = big_endian_word(b.key.data() + at);
        if (x != y)
            return x < y;
    }
    // Equal so far: the shorter is the first of the longer, unless both are
    // long, whose rest is in the blocks.
    if (a.key_size > inline_key && b.key_size > inline_key)
        if (const auto order = key_of(a).substr(inline_key).compare(key_of(b).substr(inline_key));
            order != 0)
            return order < 0;
    if (a.key_size != b.key_size)
        return a.key_size < b.key_size;
    return a.block != b.block ? a.block < b.block : a.at < b.at;
}

void sorted_boards::write_sorted(const std::function<void(std::string_view)>& put, compare_by how)
{
    items_.reserve(boards_);
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const std::size_t held = c + 1 < chunks_.size() ? chunk_items : in_last_chunk_;
        items_.insert(items_.end(), chunks_[c].get(), chunks_[c].get() + held);
        chunks_[c].reset();
    }
    chunks_.clear();
    if (how == compare_by::words)
        std::sort(items_.begin(), items_.end(),
                  [this](const item& a, const item& b) { return before_by_words(a, b); });
    else
        std::sort(items_.begin(), items_.end(),
                  [this](const item& a, const item& b) { return before_by_bytes(a, b); });
    // The boards are read out of order, each most likely a miss of the
    // cache: the heads a few boards ahead are asked for early, so that the
    // misses overlap the writing of the boards before them.
    constexpr std::size_t read_ahead = 8;
    const auto head_of = [this](const item& i) { return blocks_[i.block].bytes.get() + i.at; };
    for (std::size_t n = 0; n < items_.size(); ++n) {
        if (n % boards_between_stop_checks == 0)
            os::check_stop();
        if (n + read_ahead < items_.size())
            __builtin_prefetch(head_of(items_[n + read_ahead]));
        const item& i = items_[n];
        const char* const head = head_of(i);
        std::uint32_t text_size = 0;
        std::memcpy(&text_size, head, sizeof text_size);
        const std::size_t key_size = i.key_size > inline_key ? i.key_size : 0;
        put(std::string_view(head + head_size + key_size, text_size));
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

static_assert(listing::entry_fields::specs_room < 256, "a field's size is one byte");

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
        const std::string_view text = field.view();
        out[size++] = static_cast<char>(text.size());
        std::memcpy(out + size, text.data(), text.size());
        size += text.size();
    });
    return size;
}

void unpack_board_fields(std::string_view packed, listing::entry_fields& fields, unsigned shown)
{
    each_field(fields, [&](auto& field, unsigned bit) {
        if ((shown & bit) == 0)
            return;
        const auto size = static_cast<unsigned char>(packed.front());
        field = packed.substr(1, size);
        packed.remove_prefix(1 + size);
    });
}

} // namespace driver
