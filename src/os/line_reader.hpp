// The line reader: a text-mode stream read in pieces of a size its caller
// gives, as fgets into a fixed buffer would cut them, with tabs expanded,
// page breaks skipped where asked, and a note of what the stream held that
// a text of its kind is not meant to (lines cut in pieces, no line end,
// lone CRs, NULs, a Ctrl-Z). The caller words what it notes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "os/descriptors.hpp"
#include "os/failure.hpp"
#include "os/read_ahead.hpp"

namespace os {

// How a reader cuts and reads its pieces; fixed for its life, so that the
// reading itself looks up nothing it could be given per call.
struct line_form {
    std::size_t piece_size; // the most characters of a piece, its newline included
    std::size_t tab_width;  // a tab stands for blanks up to the next multiple of this
    bool page_breaks;       // form feeds at the start of a line are skipped
    // Bytes from the start in which a line end is looked for before the
    // text is taken for one without line ends.
    long long line_end_within;
};

// Reads a text-mode stream in pieces of at most piece_size characters,
// each ending after a newline or when that many are taken: a piece holds a
// newline only as its last character. The CRs ahead of a line's CR LF are
// part of its line end.
class line_reader {
public:
    // Bytes that can be read from the start of any piece handed out, behind
    // the piece too (they mean nothing there), so that whoever cuts a piece
    // can copy whole blocks out of it.
    static constexpr std::size_t readable_from_piece = 256;

    // The most bytes one read from the file asks for.
    static constexpr std::size_t fill_size = detail::small_buffers ? 1024 : 64 * 1024;

    static constexpr long long no_limit = -1;

    // Reads at most byte_limit bytes of the file, when one is given. A read
    // that would block (a pipe, a FIFO) waits so that a stop still ends it.
    // Throws std::invalid_argument for a form no reader can keep: a piece
    // of no characters or of fill_size or more, a tab of no width.
    line_reader(unique_fd fd, const line_form& form, long long byte_limit = no_limit);

    // Points line at the next piece, in the reader's own buffer: valid until
    // the next call. A piece's text ends at its first NUL byte, as a C string
    // would; the bytes after it still count towards the piece. Returns false
    // at the end of the stream (end of file, a Ctrl-Z, or a read error, which
    // error() then tells), and then points line at the last piece again,
    // which stays at hand (it may have moved).
    bool read_line(std::string_view& line);
    // The same, copied into line; line is left as it was at the end.
    bool read_line(std::string& line);

    // Whether text lies within the pieces at hand, so that readable_from_piece bytes
    // from its start can be read.
    bool holds(std::string_view text) const noexcept;

    int error() const noexcept { return error_; }
    bool close() noexcept { return fd_.close(); }

    // The physical line, counted by its newlines from 1, that the piece
    // last handed out belongs to; 0 before the first.
    long long line_number() const noexcept
    {
        if (!has_last_)
            return 0;
        return lines_ended_ + (last_ended_ ? 0 : 1);
    }

    // What the reading met, for the caller's warnings; the reading itself
    // goes on as ever. A line is 0 when none was met.
    struct oddities {
        long long cut_line = 0;         // the first line read in several pieces
        bool no_line_end = false;       // none in the first line_end_within bytes
        bool lone_cr = false;           // and a CR among them: lines that end in CR alone
        long long cr_line = 0;          // the first line with a CR that ends nothing
        long long nul_line = 0;         // the first line with a NUL
        long long ctrl_z_line = 0;      // the line of the Ctrl-Z that ended the stream
        long long after_ctrl_z = 0;     // the bytes behind it, not read as text
        bool text_after_ctrl_z = false; // among them more than line ends and blanks
    };
    const oddities& odd() const noexcept { return odd_; }

private:
    bool fill();
    void start_reading_ahead();
    bool fill_ahead();
    read_ahead::block take_block();
    bool read_odd_piece(std::string_view& line);
    void hand_out_aside(std::size_t size, bool ended, bool cut, std::string_view& line);
    void end_at_ctrl_z(std::size_t at);
    void note_unended(const char* piece, std::size_t consumed, std::size_t at_hand) noexcept;
    void note_ended(std::size_t consumed) noexcept;
    // One read into data, waiting first where reads may block: its count,
    // or -1 (errno set). A stop asked for meanwhile is thrown.
    long long read_waiting(char* data, std::size_t size);

    // A block read ahead: large, as each hand-over may wake the thread.
    static constexpr std::size_t ahead_block = 256 * 1024;

    const line_form form_;
    unique_fd fd_;
    std::string buffer_; // what fill() reads into
    char* data_;         // the bytes at hand: buffer_, or a block read ahead
    std::unique_ptr<read_ahead> ahead_;
    bool ahead_tried_ = false;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    // The last piece handed out, kept through a fill so that the end of the
    // stream can hand it out again; one made aside (tabs expanded) is in
    // aside_, which no fill moves.
    std::size_t last_start_ = 0;
    std::size_t last_size_ = 0;
    bool has_last_ = false;
    bool last_aside_ = false;
    bool last_ended_ = false;
    std::string aside_;
    std::size_t column_ = 0;    // characters of the current line handed out
    std::size_t blanks_ = 0;    // of a tab, still to hand out
    long long left_ = no_limit; // bytes still to be read, when limited
    bool waits_ = false;        // not a regular file: reads may block
    bool finished_ = false;     // nothing more will be read
    int error_ = 0;
    long long base_ = 0;        // the file offset of buffer_[0]
    long long lines_ended_ = 0; // pieces handed out that a newline ended
    oddities odd_;
};

} // namespace os
