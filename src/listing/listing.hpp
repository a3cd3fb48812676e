// Listing entries: the parser that cuts a board's two lines into text fields,
// and the composer that turns those fields into a line of the board list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "os/textio.hpp"

namespace listing {

// A field's text, kept in place, that never holds more than Room
// characters: the room is part of the type. Nothing is allocated, and the
// storage is whole 16-byte blocks, so that copies in and out can move the
// whole block, which always covers the text.
template <std::size_t Room> class field_text {
public:
    static constexpr std::size_t room = Room;
    static constexpr std::size_t block_size = (Room + 15) / 16 * 16;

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
};

// The widest block of any field.
inline constexpr std::size_t widest_field_block = field_text<entry_fields::specs_room>::block_size;

// The fields that the letters a to f of an order string name, either case.
enum class field_id : unsigned char {
    phone_field,
    board_name,
    sysop,
    specs,
    description,
    specs_code
};
inline constexpr std::size_t field_letter_count = 6;
inline constexpr std::string_view field_names[field_letter_count] = {
    "phone_field", "board_name", "sysop", "specs", "description", "specs_code"};

// The field a character names, as a number in field_names, or -1.
constexpr int field_of_letter(char c) noexcept
{
    if (c >= 'a' && c <= 'f')
        return c - 'a';
    if (c >= 'A' && c <= 'F')
        return c - 'A';
    return -1;
}

// Calls f with the field that id names.
template <class F> decltype(auto) visit_field(const entry_fields& fields, field_id id, F&& f)
{
    switch (id) {
    case field_id::phone_field:
        return f(fields.phone_field);
    case field_id::board_name:
        return f(fields.board_name);
    case field_id::sysop:
        return f(fields.sysop);
    case field_id::specs:
        return f(fields.specs);
    case field_id::description:
        return f(fields.description);
    case field_id::specs_code:
        break;
    }
    return f(fields.specs_code);
}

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

// Cuts the fields out of the entry's first line, held in line, then reads the
// entry's second line from in into line and cuts specs and description out
// of it. When no second line can be read, line keeps the first line and
// those two fields come from it. An empty city_code gives the "NoPC " prefix
// with area_code_text. Only the fields in wanted_fields are cut.
void parse_entry_fields(entry_fields& fields, std::string_view city_code,
                        std::string_view area_code_text, std::string_view& line,
                        os::line_reader& in, unsigned wanted_fields = wanted::every_field);

// Lays out the board list. column_counter and widest_column live for the
// whole run; widest_column only grows.
class composer {
public:
    // The composed text of the current entry and one newline, valid until
    // the next call. column_counter starts the call at 0.
    std::string_view compose(const entry_fields& fields, std::string_view order_string);

    // The fields an order string shows, as a set for parse_entry_fields.
    static unsigned fields_shown(std::string_view order_string) noexcept;

    // The same, copied into out.
    void compose_output_line(const entry_fields& fields, std::string_view order_string,
                             std::string& out)
    {
        out.assign(compose(fields, order_string));
    }

    std::int64_t column_counter() const noexcept { return column_counter_; }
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

    std::int64_t column_counter_ = 0;
    std::int64_t widest_column_ = 0;
    // Reused by every call; grows only for a longer text than any before.
    std::unique_ptr<char[]> text_{new char[1024]};
    std::size_t text_size_ = 1024;
};

} // namespace listing
