// --sort: the boards held back until the end of the pass and written in the
// order of a key. Only what the output needs is held: each board's record
// text, or the fields of its board list text or its Adial record
// (adial/packed.hpp), and its key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // inline_key of them as big-endian words (the rest, where both are
    // longer, as texts). Both give the same order; the build sorts by
    // words unless MORVEX_SIMD is off.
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
    // A key of at most inline_key bytes (every key a run makes, but a board
    // name over 24 characters) is held in its item alone, padded with NULs;
    // a longer one is held whole in the block, behind the text's size.
    static constexpr std::size_t inline_key = 24;
    struct item {
        std::array<char, inline_key> key;
        std::uint32_t at; // where the board's head is in its block
        std::uint16_t block;
        std::uint16_t key_size;
    };
    static_assert(sizeof(item) == 32);
    // A board in its block: the text's size (4 bytes), a long key, the text.
    static constexpr std::size_t head_size = 4;
    static constexpr std::size_t block_size = std::size_t{4} << 20;
    static constexpr std::size_t most_blocks = 1 << 16;

    struct block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    std::size_t long_key_size() const noexcept
    {
        return key_.size() > inline_key ? key_.size() : 0;
    }
    std::string_view key_of(const item& i) const noexcept;
    bool before_by_bytes(const item& a, const item& b) const noexcept;
    bool before_by_words(const item& a, const item& b) const noexcept;

    std::string key_;
    std::vector<block> blocks_;
    // Filled a chunk at a time and put together in items_ once, at its
    // size, to be sorted: a vector grown by doubling held up to three
    // times the items.
    static constexpr std::size_t chunk_items = 16384;
    std::vector<std::unique_ptr<item[]>> chunks_;
    std::size_t in_last_chunk_ = 0;
    std::vector<item> items_;
    std::size_t boards_ = 0;
    std::size_t pending_at_ = 0; // where room() put the head of the board to commit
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
