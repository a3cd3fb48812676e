#include "os/line_reader.hpp"

#include "os/files.hpp"
#include "os/read_ahead.hpp"
#include "os/stop.hpp"
#include "os/text_mode.hpp"
#include "text/scan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace os {

static_assert(line_reader::readable_from_piece >= text::scan::find_window,
              "the newline search reads a whole window");

namespace {
const line_form& checked(const line_form& form)
{
    if (form.piece_size == 0 || form.piece_size >= line_reader::fill_size || form.tab_width == 0)
        throw std::invalid_argument("line_reader: no reader keeps this form");
    return form;
}
} // namespace

line_reader::line_reader(unique_fd fd, const line_form& form, long long byte_limit)
    : form_(checked(form)), fd_(std::move(fd)), buffer_(fill_size + readable_from_piece, '\0'),
      data_(buffer_.data()), aside_(form_.piece_size + readable_from_piece, '\0'), left_(byte_limit)
{
    file_info info;
    waits_ = fd_ && info_of(fd_.get(), info) && info.kind != file_kind::regular;
}

bool line_reader::holds(std::string_view text) const noexcept
{
    const std::less<const char*> before;
    const auto within = [&](const char* start, std::size_t size) {
        return !before(text.data(), start) && !before(start + size, text.data() + text.size());
    };
    return within(data_, end_) || within(aside_.data(), aside_.size());
}

// Moves the last piece and the unread bytes to the front and reads more
// behind them. Returns false when nothing more comes.
bool line_reader::fill()
{
    if (finished_)
        return false;
    if (ahead_)
        return fill_ahead();
    char* const data = buffer_.data();
    const std::size_t keep = last_start_;
    std::memmove(data, data + keep, end_ - keep);
    last_start_ = 0;
    base_ += static_cast<long long>(keep);
    pos_ -= keep;
    end_ -= keep;
    // The last readable_from_piece bytes are never filled: what a piece may
    // be read past its end.
    std::size_t room = buffer_.size() - readable_from_piece - end_;
    if (left_ >= 0)
        room = static_cast<std::size_t>(std::min<long long>(left_, static_cast<long long>(room)));
    if (room == 0) {
        finished_ = true;
        return false;
    }
    const long long got = read_waiting(data + end_, room);
    if (got > 0 && left_ >= 0)
        left_ -= got;
    if (got <= 0) {
        if (got < 0)
            error_ = errno;
        finished_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) == room)
        start_reading_ahead();
    return true;
}

// A regular file that more is read of than one fill holds is read ahead:
// the kernel's copy of the next block runs beside the work on this one. On
// a listing of 1M boards in memory the reads were a quarter of the reading
// thread's time (perf). Files whose reads may block, and the fuzz build's
// small reads, keep the plain reads of fill(), the twin.
void line_reader::start_reading_ahead()
{
    if (ahead_tried_ || waits_ || detail::small_buffers || left_ == 0)
        return;
    ahead_tried_ = true;
    try {
        ahead_ = std::make_unique<read_ahead>(fd_.get(), left_, fill_size, ahead_block,
                                              readable_from_piece);
    } catch (const std::system_error&) {
        // Read by fill() alone.
    }
}

// fill() once reads are ahead: the last piece and the unread bytes go in
// front of the next block read, and no more of them are kept than fill()
// keeps.
bool line_reader::fill_ahead()
{
    if (end_ - last_start_ >= fill_size) {
        finished_ = true;
        return false;
    }
    const read_ahead::block block = take_block();
    if (block.size == end_) {
        error_ = block.error;
        finished_ = true;
        return false;
    }
    end_ = block.size;
    return true;
}

read_ahead::block line_reader::take_block()
{
    const std::size_t keep = last_start_;
    const read_ahead::block block = ahead_->next(data_ + end_, end_ - keep);
    data_ = block.data;
    base_ += static_cast<long long>(keep);
    pos_ -= keep;
    end_ -= keep;
    last_start_ = 0;
    return block;
}

long long line_reader::read_waiting(char* data, std::size_t size)
{
    for (;;) {
        if (waits_)
            wait_until(fd_.get(), POLLIN);
        const long long got = ::read(fd_.get(), data, size);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN))
            return got;
        check_stop();
    }
}

bool line_reader::read_line(std::string_view& line)
{
    // A piece and the byte behind it must be at hand: that byte tells
    // whether a CR at the piece's end is half of a CR LF.
    const std::size_t max_chars = form_.piece_size;
    const std::size_t wanted = max_chars + 1;
    for (;;) {
        if (end_ - pos_ < wanted) {
            while (end_ - pos_ < wanted && fill()) {
            }
            if (pos_ == end_ && blanks_ == 0) {
                if (has_last_)
                    line = last_aside_ ? std::string_view(aside_.data(), last_size_)
                                       : std::string_view(data_ + last_start_, last_size_);
                // A stream that ended before a line end: none in it at all.
                if (lines_ended_ == 0 && base_ + static_cast<long long>(end_) > 0)
                    odd_.no_line_end = true;
                return false;
            }
        }
        if (blanks_ == 0) {
            char* const run = data_ + pos_;
            const std::size_t at_hand = std::min(end_ - pos_, wanted);
            // A line of text holds no control byte but its line end; a
            // piece with any other ahead of that is made aside. The buffer
            // reaches well past end_, so the search may read ahead.
            std::size_t newline_at = text::scan::find_control(run, at_hand);
            bool plain = true;
            if (newline_at < at_hand && run[newline_at] != '\n') {
                if (run[newline_at] == '\r' && newline_at + 1 < at_hand &&
                    run[newline_at + 1] == '\n')
                    ++newline_at;
                else if (newline_at < max_chars)
                    plain = false;
                else
                    newline_at = at_hand; // behind this piece: the next one's
            }
            if (plain) {
                const text_piece piece = take_piece(run, at_hand, max_chars, newline_at);
                if (piece.ended) {
                    note_ended(pos_ + piece.consumed);
                } else {
                    note_unended(run, piece.consumed, at_hand);
                    column_ += piece.size;
                }
                last_start_ = pos_;
                last_size_ = piece.size;
                has_last_ = true;
                last_aside_ = false;
                last_ended_ = piece.ended;
                pos_ += piece.consumed;
                line = {run, piece.size};
                return true;
            }
        }
        if (read_odd_piece(line))
            return true;
    }
}

void line_reader::note_ended(std::size_t consumed_to) noexcept
{
    column_ = 0;
    if (lines_ended_++ == 0 && base_ + static_cast<long long>(consumed_to) > form_.line_end_within)
        odd_.no_line_end = true; // the first line end, but too far in
}

namespace {

// Where the newline stands that the CRs from run[from] lead up to (from
// itself for a newline), or at_hand when they end no line.
std::size_t newline_behind_returns(const char* run, std::size_t from, std::size_t at_hand) noexcept
{
    while (from < at_hand && run[from] == '\r')
        ++from;
    return from < at_hand && run[from] == '\n' ? from : at_hand;
}

} // namespace

// A piece with a byte that no line of text is meant to hold, or a tab's
// blanks still due, made in aside_ a byte at a time. False when it made
// none: it skipped page breaks at the start of a line, so that the line is
// read from behind them with a full piece at hand, or met a Ctrl-Z first.
bool line_reader::read_odd_piece(std::string_view& line)
{
    const std::size_t max_chars = form_.piece_size;
    const char* const run = data_ + pos_;
    const std::size_t at_hand = std::min(end_ - pos_, max_chars + 1);
    char* const out = aside_.data();
    const long long line_now = lines_ended_ + 1;
    std::size_t in = 0;
    std::size_t size = 0;
    bool ended = false;
    bool stopped = false; // by a Ctrl-Z
    while (size < max_chars) {
        if (blanks_ > 0) {
            out[size++] = ' ';
            --blanks_;
            continue;
        }
        if (in == at_hand)
            break;
        const char c = run[in];
        if (c == '\n' || c == '\r') {
            // CRs ahead of a line end are part of it (CR CR LF); a CR that
            // ends nothing stays in the line, as text mode reads it.
            if (const std::size_t lf = newline_behind_returns(run, in, at_hand); lf < at_hand) {
                out[size++] = '\n';
                in = lf + 1;
                ended = true;
                break;
            }
            if (odd_.cr_line == 0)
                odd_.cr_line = line_now;
        } else if (c == '\t') {
            blanks_ = form_.tab_width - (column_ + size) % form_.tab_width;
            ++in;
            continue;
        } else if (c == '\f' && form_.page_breaks && column_ + size == 0) {
            while (in < at_hand && run[in] == '\f')
                ++in;
            pos_ += in;
            return false;
        } else if (c == ctrl_z) {
            end_at_ctrl_z(pos_ + in);
            stopped = true;
            break;
        } else if (c == '\0' && odd_.nul_line == 0) {
            odd_.nul_line = line_now;
        }
        out[size++] = c;
        ++in;
    }
    pos_ += in;
    if (size == 0)
        return false;
    // More of the line to come, unless a Ctrl-Z ended it: a line read in pieces.
    const bool cut = !ended && !stopped && (blanks_ > 0 || in < at_hand);
    hand_out_aside(size, ended, cut, line);
    return true;
}

// Hands out the size bytes made in aside_ as the next piece; ended: a
// newline ends it; cut: more of its line is to come.
void line_reader::hand_out_aside(std::size_t size, bool ended, bool cut, std::string_view& line)
{
    if (ended) {
        note_ended(pos_);
    } else {
        if (cut && odd_.cut_line == 0)
            odd_.cut_line = lines_ended_ + 1;
        if (lines_ended_ == 0 && !odd_.no_line_end) {
            odd_.lone_cr = odd_.lone_cr || odd_.cr_line != 0;
            if (base_ + static_cast<long long>(pos_) > form_.line_end_within)
                odd_.no_line_end = true;
        }
        column_ += size;
    }
    last_start_ = pos_;
    last_size_ = text_size(aside_.data(), size);
    has_last_ = true;
    last_aside_ = true;
    last_ended_ = ended;
    line = {aside_.data(), last_size_};
}

// The first Ctrl-Z, at data_[at], ends the stream: what follows is read
// only to be counted, and to tell whether it holds more than line ends and
// blanks (or more Ctrl-Zs: a modem's transfer fills its last block with
// them).
void line_reader::end_at_ctrl_z(std::size_t at)
{
    odd_.ctrl_z_line = lines_ended_ + 1;
    const auto tally = [this](const char* bytes, std::size_t size) {
        odd_.after_ctrl_z += static_cast<long long>(size);
        for (std::size_t i = 0; i < size && !odd_.text_after_ctrl_z; ++i) {
            const char c = bytes[i];
            odd_.text_after_ctrl_z =
                !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ctrl_z);
        }
    };
    tally(data_ + at + 1, end_ - at - 1);
    end_ = at;
    if (ahead_) {
        // The last piece stays at hand, carried in front of each block.
        while (!finished_ && end_ - last_start_ < fill_size) {
            const std::size_t kept = end_ - last_start_;
            const read_ahead::block block = take_block();
            if (block.size == kept)
                break;
            tally(block.data + kept, block.size - kept);
        }
    } else {
        std::string rest(fill_size, '\0');
        while (!finished_ && left_ != 0) {
            std::size_t room = rest.size();
            if (left_ > 0)
                room = static_cast<std::size_t>(
                    std::min<long long>(left_, static_cast<long long>(room)));
            const long long got = read_waiting(rest.data(), room);
            if (got <= 0)
                break; // a failure behind the end is none of the text's
            if (left_ > 0)
                left_ -= got;
            tally(rest.data(), static_cast<std::size_t>(got));
        }
    }
    finished_ = true;
}

// A piece that no newline ends: a line cut in pieces when more of it is
// at hand, and, before the first line end, perhaps a text without any.
// Rare in a text, so the common piece pays nothing for the looking.
void line_reader::note_unended(const char* piece, std::size_t consumed,
                               std::size_t at_hand) noexcept
{
    if (at_hand > consumed && odd_.cut_line == 0)
        odd_.cut_line = lines_ended_ + 1;
    if (lines_ended_ != 0 || odd_.no_line_end)
        return;
    if (!odd_.lone_cr)
        odd_.lone_cr = std::memchr(piece, '\r', consumed) != nullptr;
    if (base_ + static_cast<long long>(pos_ + consumed) > form_.line_end_within)
        odd_.no_line_end = true;
}

bool line_reader::read_line(std::string& line)
{
    std::string_view piece;
    if (!read_line(piece))
        return false;
    // resize and copy: cheaper than assign, and line never shares the buffer.
    line.resize(piece.size());
    if (!piece.empty())
        std::memcpy(line.data(), piece.data(), piece.size());
    return true;
}

} // namespace os
