#include "listing/listing.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/columns.hpp"

namespace listing {

namespace {

// Padding is written a block at a time: nearly always one block, since a
// field is padded by at most the room of the field before it.
constexpr auto blank_block = [] {
    std::array<char, 96> blanks{};
    blanks.fill(' ');
    return blanks;
}();

// Past the text, a put may write this much more than it keeps.
static_assert(fits_every_field(widest_field_block), "a put copies one whole block");
constexpr std::size_t put_slack = widest_field_block + blank_block.size();

// The most a call can write, for an order string of n characters, when
// columns already reached widest: each character adds at most the padding
// to the furthest column plus a whole field, or a separator line.
std::size_t most_written(std::size_t n, std::int64_t widest)
{
    static_assert(fits_every_field(widest_field_room), "a field moves a column by its room");
    const std::size_t furthest = widest_field_room * n + 1;
    const std::size_t separator = std::max(static_cast<std::size_t>(widest), furthest) + 2;
    // A newline may be written as two bytes: at most two of them a character
    // and the last one.
    const std::size_t newlines = 2 * n + 1;
    return n * (furthest + widest_field_room + separator) + 1 + newlines + put_slack;
}

// Texts beyond this size grow the buffer as they go rather than at once.
constexpr std::size_t reserved_at_most = 1 << 20;

// The text of one call as it is written: room_at(used, n) gives the place
// for the n bytes after the first used; Crlf: a newline is written as CR LF.
template <bool Crlf, class Room> class text_writer {
public:
    explicit text_writer(Room& room_at) : room_at_(room_at) {}

    std::size_t used() const noexcept { return used_; }
    // The length of the current line, the leading blanks that were never
    // written included.
    std::size_t line_length() const noexcept { return used_ + dropped_ - line_start_; }
    bool after_break() const noexcept { return after_break_; }

    // A field goes in as its whole block, which covers its text; only the
    // text counts. The leading blanks of the whole text go; they are never
    // written, but the columns still count them.
    template <std::size_t Size> void put(const field_text<Size>& field)
    {
        char* const to = room_at_(used_, field_text<Size>::block_size);
        if (used_ == 0 && !field.empty() && field.data()[0] == ' ') {
            const std::string_view text = text::strip_leading_spaces(field.view());
            dropped_ += field.size() - text.size();
            text.copy(to, text.size());
            used_ += text.size();
            return;
        }
        std::memcpy(to, field.data(), field_text<Size>::block_size);
        used_ += field.size();
    }
    // The last block of blanks is partly kept.
    void put_blanks(std::size_t count)
    {
        if (used_ == 0) {
            dropped_ += count;
            return;
        }
        char* const to = room_at_(used_, count + blank_block.size());
        std::memcpy(to, blank_block.data(), blank_block.size());
        for (std::size_t i = blank_block.size(); i < count; i += blank_block.size())
            std::memcpy(to + i, blank_block.data(), blank_block.size());
        used_ += count;
    }
    void put_chars(std::size_t count, char c)
    {
        std::memset(room_at_(used_, count), c, count);
        used_ += count;
    }
    void put_newline()
    {
        char* to = room_at_(used_, 2);
        if constexpr (Crlf)
            *to++ = '\r';
        *to = '\n';
        used_ += Crlf ? 2 : 1;
    }
    void end_line()
    {
        put_newline();
        line_start_ = used_ + dropped_;
        after_break_ = true;
    }

private:
    Room& room_at_;
    std::size_t used_ = 0;
    std::size_t dropped_ = 0;
    // Where the current line begins, and whether a break came before it.
    std::size_t line_start_ = 0;
    bool after_break_ = false;
};

} // namespace

unsigned composer::fields_shown(std::string_view order_string) noexcept
{
    unsigned shown = 0;
    for (const char c : order_string)
        if (const int i = field_of_letter(c); i >= 0)
            shown |= field_wanted[static_cast<std::size_t>(i)];
    return shown;
}

std::size_t composer::room_needed(std::string_view order_string) const noexcept
{
    // Texts of an order string this long are made the growing way, whatever
    // their bound: it would run to gigabytes.
    if (order_string.size() >= 4096)
        return static_cast<std::size_t>(-1);
    return most_written(order_string.size(), widest_column_);
}

std::string_view composer::compose(const entry_fields& fields, std::string_view order_string)
{
    // Checking the room once, rather than on every put, is worth a second
    // copy of the loop.
    if (const std::size_t most = room_needed(order_string); most <= reserved_at_most) {
        if (text_size_ < most)
            grow_text(most, 0);
        char* const base = text_.get();
        const std::size_t size = compose_with<false>(
            [base](std::size_t used, std::size_t) { return base + used; }, fields, order_string);
        return {base, size};
    }
    const std::size_t size = compose_with<false>(
        [this](std::size_t used, std::size_t wanted) {
            if (wanted > text_size_ - used)
                grow_text(std::max(2 * text_size_, used + wanted), used);
            return text_.get() + used;
        },
        fields, order_string);
    return {text_.get(), size};
}

void composer::grow_text(std::size_t size, std::size_t kept)
{
    // new char[] leaves the bytes unset, where make_unique would zero them.
    std::unique_ptr<char[]> grown(new char[size]);
    std::memcpy(grown.get(), text_.get(), kept);
    text_ = std::move(grown);
    text_size_ = size;
}

std::size_t composer::compose_to(char* out, const entry_fields& fields,
                                 std::string_view order_string)
{
    return compose_with<true>([out](std::size_t used, std::size_t) { return out + used; }, fields,
                              order_string);
}

template <bool Crlf, class Room>
std::size_t composer::compose_with(Room room_at, const entry_fields& fields,
                                   std::string_view order_string)
{
    text_writer<Crlf, Room> out(room_at);
    std::int64_t column_counter = 0;
    const auto put = [&out](const auto& field) { out.put(field); };
    for (const char c : order_string) {
        widest_column_ = std::max(widest_column_, column_counter);

        if (const int i = field_of_letter(c); i >= 0) {
            if (c >= 'a') {
                // The first line keeps one blank more than its column (gone
                // with the leading blanks); later lines pad to the column
                // itself, so their fields line up with the first line's.
                const auto length = static_cast<std::int64_t>(out.line_length());
                const std::int64_t wanted = out.after_break() ? column_counter : column_counter + 1;
                if (length < wanted)
                    out.put_blanks(static_cast<std::size_t>(wanted - length));
            } else {
                out.put_blanks(1);
            }
            const auto place = static_cast<std::size_t>(i);
            visit_field(fields, place, put);
            column_counter += static_cast<std::int64_t>(field_rooms[place]);
            continue;
        }

        switch (c) {
        case 'n':
            out.end_line();
            column_counter = 0;
            break;
        case '-':
        case '*':
            out.put_newline();
            if (widest_column_ > 0)
                out.put_chars(static_cast<std::size_t>(widest_column_), c);
            out.end_line();
            break;
        default:
            break;
        }
    }
    out.put_newline();
    return out.used();
}

} // namespace listing
