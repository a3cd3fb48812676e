// --sort: the boards held back until the end of the pass and written in the
// order of a key. Only what the output needs is held: each board's record
// text, or the fields of its board list text or its Adial record
// (adial/packed.hpp), and its key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.hpp"
#include "driver/moments.hpp"
#include "listing/listing.hpp"
#include "text/scan.hpp" // MORVEX_SIMD, the choice of twins

namespace driver {

// The texts of the boards, each behind its key, back to back in large
// blocks (a board never moves once held), and one small item a board to sort.
class sorted_boards {
public:
    // The key of the board whose text comes next.
    void set_key(std::string_view key);
    // Room for size bytes of the board's text, to be kept with commit.
    char* room(std::size_t size);
    void commit(std::size_t size);
    // The board's text whole; its newlines become CR LF, as the file holds them.
    void write(std::string_view text);

    std::size_t boards() const noexcept { return boards_; }

    // How two keys are compared: their bytes as texts, or the first
    // inline_key of them and the place a board came in as three numbers,
    // then the rests of long keys that begin alike, as numbers too. Both
    // give the same order; the build sorts by words unless MORVEX_SIMD is off.
    enum class compare_by { bytes, words };
#if MORVEX_SIMD
    static constexpr compare_by chosen = compare_by::words;
#else
    static constexpr compare_by chosen = compare_by::bytes;
#endif

    // Sorts by key, boards of the same key in the order they came, and
    // hands each text to put in that order. Polls the stop flag.
    void write_sorted(const std::function<void(std::string_view)>& put, compare_by how = chosen);

private:
    // An item is three numbers made once a board, which sort as the board
    // does: the key's first inline_key bytes as big-endian words, padded
    // with NULs, and in the last five bytes the board's place: a flag for
    // a long key, the block, the offset in it. Places grow as boards come,
    // so boards of one short key come in the order they came. A long key
    // (over inline_key bytes, or ending in a NUL, which the padding would
    // hide) keeps its size and its rest in the block.
    static constexpr std::size_t inline_key = 19;
    struct item {
        std::array<std::uint64_t, 3> words;
    };
    static_assert(sizeof(item) == 24);
    static constexpr unsigned offset_bits = 22;
    static constexpr unsigned block_bits = 17;
    static constexpr unsigned long_key_bit = offset_bits + block_bits;
    static_assert(long_key_bit + 1 + 8 * (inline_key - 16) == 64);
    // A board in its block: a long key's size and rest, the text's size,
    // the text. Sizes take seven bits a byte.
    static constexpr std::size_t block_size = std::size_t{1} << offset_bits;
    static constexpr std::size_t most_blocks = std::size_t{1} << block_bits;
    // A block may be read this far past its end, by asking for a cache line early.
    static constexpr std::size_t read_ahead_slack = 64;

    struct block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    bool long_key() const noexcept
    {
        return key_size() > inline_key || (key_size() > 0 && key_[key_size() - 1] == '\0');
    }
    static std::uint64_t place_of(const item& i) noexcept;
    static std::array<char, sizeof(item)> bytes_of(const item& i) noexcept;
    const char* head_of(const item& i) const noexcept;
    std::string key_of(const item& i) const;
    std::string_view text_of(const item& i) const noexcept;
    int long_key_order(const item& a, const item& b) const noexcept;
    bool before_by_bytes(const item& a, const item& b) const;
    static bool before_by_words(const item& a, const item& b) noexcept;
    // A long key's rest: its first 16 bytes as words, padded with NULs.
    struct rest_words {
        std::uint64_t first, second;
        std::size_t key_size;
        item board;
    };
    rest_words rest_words_of(const item& i) const noexcept;
    void order_long_keys(std::span<item> items) const; // reads the blocks alone
    void sort_run(std::span<item> run, compare_by how) const;
    void sort_runs(const std::vector<std::size_t>& ends, compare_by how) const;
    // Sorting on threads pays from this many boards; at most this many
    // threads, the caller's among them.
    static constexpr std::size_t boards_for_threads = 65536;
    static constexpr std::size_t most_sort_threads = 4;
    static item* partition_by_swaps(item* first, item* last, const item& pivot) noexcept;
    static item* partition_by_blocks(item* first, item* last, const item& pivot) noexcept;
    static void sort_by_words(std::span<item> run, int depth);
    void grow_items();
    std::vector<std::size_t> gather_by_first_bytes();

    std::string key_ = std::string(sizeof(item), '\0'); // the key, then sizeof(item) NULs
    std::size_t key_size() const noexcept
    {
        return key_.size() - sizeof(item);
    }
    std::vector<block> blocks_;
    // The items in one array grown by realloc, which past the sizes malloc
    // serves from its heap moves the pages and copies none (glibc): no item
    // is held twice and each page is touched once, 3,400 faults of the
    // page fewer. Chunks gathered into an array of their own touched every
    // item's page twice: the gather took 15 ms, in place 9 ms (1M boards,
    // "abc" by name, medians of 11). Asked for at first there is room past
    // those sizes (the largest threshold glibc's malloc takes, 32 MiB); the
    // pages not written hold no memory.
    struct free_items {
        void operator()(item* items) const noexcept { std::free(items); }
    };
    static constexpr std::size_t first_items = (std::size_t{32} << 20) / sizeof(item) + 1;
    std::unique_ptr<item[], free_items> item_store_;
    std::size_t item_room_ = 0;
    std::span<item> items_;
    std::size_t boards_ = 0;
    // Where room() put the head of the board to commit, and where and in
    // how many bytes its text's size goes.
    std::size_t pending_at_ = 0;
    std::size_t pending_size_at_ = 0;
    std::size_t pending_size_width_ = 0;
};

// Makes the key of each handled board, before its writer runs: the city
// code, the number (area code, exchange, line number as numbers) or the
// board name without its leading and trailing blanks.
class sort_key_work final : public moments {
public:
    sort_key_work(command_line::sort_key key, sorted_boards& boards,
                  const listing::entry_fields& fields)
        : key_(key), boards_(boards), fields_(fields)
    {}
    // The fields the key needs from the parser.
    static unsigned fields_needed(command_line::sort_key key) noexcept;

    void entry_met(pass_state& s) override;
    void entry_handled(pass_state& s) override;

private:
    command_line::sort_key key_;
    sorted_boards& boards_;
    const listing::entry_fields& fields_;
    // The number key: the area code, the exchange and the line number, each
    // in two bytes that sort as the numbers do; taken when met, as the
    // parser reads over the first line.
    static constexpr std::size_t number_parts = 3;
    static constexpr std::size_t number_part_size = 2;
    std::array<char, number_parts * number_part_size> number_{};
};

// The fields of a board for the board list, held for the sorted write, so
// that each is composed in the place it is written: a separator's length
// follows the boards written before it. Only the fields in shown are kept.
std::size_t pack_board_fields(char* out, const listing::entry_fields& fields, unsigned shown);
inline constexpr std::size_t board_fields = 7; // each behind a byte of its size
inline constexpr std::size_t most_board_fields_bytes =
    board_fields + listing::entry_fields::phone_field_room +
    listing::entry_fields::board_name_room + listing::entry_fields::sysop_room +
    listing::entry_fields::specs_room + listing::entry_fields::description_room +
    listing::entry_fields::specs_code_room + listing::entry_fields::local_number_room;
// shown as given to pack_board_fields; the other fields are left as they are.
void unpack_board_fields(std::string_view packed, listing::entry_fields& fields, unsigned shown);

} // namespace driver
