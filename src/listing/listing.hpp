// Listing entries: the parser that cuts a board's two lines into text fields,
// and the composer that turns those fields into a line of the board list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace listing {

// A field's text, kept in place, that never holds more than Room
// characters: the room is part of the type. Nothing is allocated, and the
// storage is whole 16-byte blocks, so that copies in and out can move the
// whole block, which always covers the text.
constexpr std::size_t field_block_size(std::size_t room)
{
    return (room + 15) / 16 * 16;
}

template <std::size_t Room> class field_text {
public:
    static constexpr std::size_t room = Room;
    static constexpr std::size_t block_size = field_block_size(Room);

    field_text() = default;
    field_text(std::string_view text) noexcept { assign(text); } // NOLINT: implicit, as text is
    field_text& operator=(std::string_view text) noexcept
    {
        assign(text);
        return *this;
    }

    // Takes the first Room characters of text.
    void assign(std::string_view text) noexcept
    {
        size_ = text.size() < Room ? text.size() : Room;
        if (size_ > 0)
            std::memcpy(bytes_.data(), text.data(), size_);
    }
    // Takes the first size characters at source (at most Room), from which
    // block_size bytes can be read: one whole block, whatever the size.
    void assign_block(const char* source, std::size_t size) noexcept
    {
        std::memcpy(bytes_.data(), source, block_size);
        size_ = size < Room ? size : Room;
    }
    // Makes the text size characters long (at most Room) and hands out its
    // storage, to build the text in place.
    char* overwrite(std::size_t size) noexcept
    {
        size_ = size < Room ? size : Room;
        return bytes_.data();
    }
    void cut(std::size_t shorter) noexcept
    {
        if (size_ > shorter)
            size_ = shorter;
    }

    // block_size bytes, of which the first size() are the text.
    const char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }
    operator std::string_view() const noexcept { return view(); } // NOLINT: reads as text
    std::string str() const { return std::string(view()); }

    friend bool operator==(const field_text& a, std::string_view b) noexcept
    {
        return a.view() == b;
    }
    friend std::ostream& operator<<(std::ostream& out, const field_text& field)
    {
        return out << field.view();
    }

private:
    std::array<char, block_size> bytes_{};
    std::size_t size_ = 0;
};

// The most recently parsed entry. Each field holds at most its room.
struct entry_fields {
    static constexpr std::size_t phone_field_room = 18;
    static constexpr std::size_t board_name_room = 33;
    static constexpr std::size_t sysop_room = 59;
    static constexpr std::size_t specs_room = 80;
    static constexpr std::size_t description_room = 56;
    static constexpr std::size_t specs_code_room = 3;
    static constexpr std::size_t local_number_room = 8;

    field_text<phone_field_room> phone_field;
    field_text<board_name_room> board_name;
    field_text<sysop_room> sysop;
    field_text<specs_room> specs;
    field_text<description_room> description;
    field_text<specs_code_room> specs_code;
    field_text<local_number_room> local_number;

    // Every room above, one a field.
    static constexpr std::array rooms{phone_field_room, board_name_room,  sysop_room,
                                      specs_room,       description_room, specs_code_room,
                                      local_number_room};
};

// A field added without its room in rooms would be missed by the widest.
consteval std::size_t size_of_fields()
{
    std::size_t size = 0;
    for (const std::size_t room : entry_fields::rooms)
        size += field_block_size(room) + sizeof(std::size_t);
    return size;
}
static_assert(sizeof(entry_fields) == size_of_fields(), "every field's room is in rooms");

// The fields a parse is asked for; the others keep what they held. The
// second line is read whatever is asked.
namespace wanted {
inline constexpr unsigned phone_field = 1u << 0;
inline constexpr unsigned board_name = 1u << 1;
inline constexpr unsigned sysop = 1u << 2;
inline constexpr unsigned specs = 1u << 3;
inline constexpr unsigned description = 1u << 4;
inline constexpr unsigned specs_code = 1u << 5;
inline constexpr unsigned local_number = 1u << 6;
inline constexpr unsigned every_field = (1u << 7) - 1;
} // namespace wanted

// A field that a letter of an order string names, in either case: its
// name in the records, where entry_fields holds it (the type gives its
// room, the width it counts toward the board list's columns) and its
// wanted:: bit.
template <std::size_t Room> struct lettered_field {
    static constexpr std::size_t room = Room;
    char letter; // lower case
    std::string_view name;
    field_text<Room> entry_fields::*member;
    unsigned wanted;
};

// The fields the letters name, one row each: the composer, the records,
// fields_shown and visit_field all take them from here.
inline constexpr std::tuple lettered_fields{
    lettered_field<entry_fields::phone_field_room>{'a', "phone_field", &entry_fields::phone_field,
                                                   wanted::phone_field},
    lettered_field<entry_fields::board_name_room>{'b', "board_name", &entry_fields::board_name,
                                                  wanted::board_name},
    lettered_field<entry_fields::sysop_room>{'c', "sysop", &entry_fields::sysop, wanted::sysop},
    lettered_field<entry_fields::specs_room>{'d', "specs", &entry_fields::specs, wanted::specs},
    lettered_field<entry_fields::description_room>{'e', "description", &entry_fields::description,
                                                   wanted::description},
    lettered_field<entry_fields::specs_code_room>{'f', "specs_code", &entry_fields::specs_code,
                                                  wanted::specs_code},
};
inline constexpr std::size_t field_letter_count = std::tuple_size_v<decltype(lettered_fields)>;

namespace detail {
// One column of the table as an array, by the field's place in it.
template <class Column, std::size_t... I>
constexpr auto field_column(Column column, std::index_sequence<I...>)
{
    return std::array{column(std::get<I>(lettered_fields))...};
}
template <class Column> constexpr auto field_column(Column column)
{
    return field_column(column, std::make_index_sequence<field_letter_count>{});
}
} // namespace detail

inline constexpr auto field_letters = detail::field_column([](auto row) { return row.letter; });
inline constexpr auto field_names = detail::field_column([](auto row) { return row.name; });
inline constexpr auto field_rooms =
    detail::field_column([](auto row) { return decltype(row)::room; });
inline constexpr auto field_wanted = detail::field_column([](auto row) { return row.wanted; });

// The widest field, worked out from the rooms of entry_fields: the bounds
// of the composer, the records and the parser are sized by these, and each
// checks with fits_every_field where it counts on them.
inline constexpr std::size_t widest_field_room = std::ranges::max(entry_fields::rooms);
inline constexpr std::size_t widest_field_block = field_text<widest_field_room>::block_size;

// Whether every field, lettered or not, has at most room.
consteval bool fits_every_field(std::size_t room)
{
    return std::ranges::all_of(entry_fields::rooms, [room](std::size_t r) { return r <= room; }) &&
           std::ranges::all_of(field_rooms, [room](std::size_t r) { return r <= room; });
}

// For each byte, the place in the table of the field it names, or -1.
inline constexpr auto field_of_byte = [] {
    std::array<signed char, 256> of{};
    of.fill(-1);
    for (std::size_t i = 0; i < field_letter_count; ++i) {
        const auto letter = static_cast<unsigned char>(field_letters[i]);
        of[letter] = static_cast<signed char>(i);
        of[letter - 'a' + 'A'] = static_cast<signed char>(i);
    }
    return of;
}();

consteval bool lettered_fields_are_sound()
{
    unsigned bits = 0;
    for (std::size_t i = 0; i < field_letter_count; ++i) {
        const char letter = field_letters[i];
        const unsigned bit = field_wanted[i];
        if (letter < 'a' || letter > 'z' ||
            field_of_byte[static_cast<unsigned char>(letter)] != static_cast<signed char>(i))
            return false; // not a letter, or one that another row names too
        if (bit == 0 || (bit & (bit - 1)) != 0 || (bits & bit) != 0 ||
            (bit & ~wanted::every_field) != 0 || bit == wanted::local_number)
            return false; // not a wanted:: bit of its own
        if (field_names[i].empty())
            return false;
        bits |= bit;
    }
    return true;
}
static_assert(lettered_fields_are_sound(),
              "each lettered field has a letter, a name and a wanted:: bit of its own");

// The field a character names, as its place in lettered_fields, or -1.
constexpr int field_of_letter(char c) noexcept
{
    return field_of_byte[static_cast<unsigned char>(c)];
}

// Calls f with the field at place i of lettered_fields.
template <std::size_t I = 0, class F>
decltype(auto) visit_field(const entry_fields& fields, std::size_t i, F&& f)
{
    if constexpr (I + 1 < field_letter_count) {
        if (i != I)
            return visit_field<I + 1>(fields, i, f);
    }
    return f(fields.*std::get<I>(lettered_fields).member);
}

// Cuts the fields out of an entry's first line: the phone field (an empty
// city_code gives the "NoPC " prefix with area_code_text), the board name,
// the sysop, the specs code and the local number. Only the fields in
// wanted_fields are cut. line is a piece that os::line_reader handed out,
// which is read past its end (see its readable_from_piece).
void parse_first_line(entry_fields& fields, std::string_view city_code,
                      std::string_view area_code_text, std::string_view line,
                      unsigned wanted_fields = wanted::every_field);
// Cuts specs and description out of an entry's second line, a piece as
// above, when wanted_fields asks for either.
void parse_second_line(entry_fields& fields, std::string_view line,
                       unsigned wanted_fields = wanted::every_field);

// Lays out the board list. widest_column lives for the whole run and only
// grows; the column counter starts every text at 0.
class composer {
public:
    // The composed text of the current entry and one newline, valid until
    // the next call.
    std::string_view compose(const entry_fields& fields, std::string_view order_string);

    // The fields an order string shows, as a set for parse_entry_fields.
    static unsigned fields_shown(std::string_view order_string) noexcept;

    std::int64_t widest_column() const noexcept { return widest_column_; }

    // The most compose_to can write for order_string now (it grows with
    // widest_column), or the largest size for one too long to bound.
    std::size_t room_needed(std::string_view order_string) const noexcept;
    // Composes the text into out, which has room_needed(order_string) bytes,
    // with every newline as CR LF, as a text-mode file holds it, and returns
    // its size; saves a copy where the text is going anyway.
    std::size_t compose_to(char* out, const entry_fields& fields, std::string_view order_string);

private:
    // room_at(used, n) gives the place for the n bytes after the first used;
    // Crlf: a newline is written as CR LF.
    template <bool Crlf, class Room>
    std::size_t compose_with(Room room_at, const entry_fields& fields,
                             std::string_view order_string);
    // Keeps the first `kept` bytes; the rest of the new room is left as it
    // comes, so a long parameter string costs only the bytes it writes.
    void grow_text(std::size_t size, std::size_t kept);

    std::int64_t widest_column_ = 0;
    // Reused by every call; grows only for a longer text than any before.
    std::unique_ptr<char[]> text_{new char[1024]};
    std::size_t text_size_ = 1024;
};

} // namespace listing
