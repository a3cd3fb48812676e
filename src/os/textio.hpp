// Text-mode files as a DOS-class system keeps them: on input CR LF arrives as
// one newline and the first Ctrl-Z ends the file; on output every newline
// becomes CR LF. Reads are cut to listing::layout::read_size characters, as
// fgets into the program's line buffer always cut them.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "listing/layout.hpp"
#include "os/failure.hpp"
#include "os/files.hpp"

namespace os {

class journal;

// Owns a file descriptor; closes it on destruction without looking at the
// result, so close explicitly wherever a failed close matters.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    // Returns false (errno set) when close fails.
    bool close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of data, looping over short writes and retrying EINTR.
// Returns false (errno set) on failure.
bool write_all(int fd, const void* data, std::size_t size) noexcept;
// The same at a given offset of the file (pwrite).
bool write_all_at(int fd, const void* data, std::size_t size, long long offset) noexcept;

// open(2) with O_CLOEXEC, retried on EINTR until a stop is asked for; -1
// (errno set) on failure.
int open_file(const std::string& name, int flags, unsigned mode = 0) noexcept;
// One open(2) with O_CLOEXEC, a name in UTF-8 on every system, made even
// once a stop is asked for (a roll back must go on); -1 (errno set, EINTR
// too) on failure.
int open_file_once(const std::string& name, int flags, unsigned mode = 0) noexcept;

// Reads a text-mode stream in pieces of at most listing::layout::read_size
// characters, each ending after a newline or when that many are taken: a
// piece holds a newline only as its last character. Read as a listing of
// the time was meant: a tab stands for blanks up to the next multiple of
// tab_width columns, form feeds at the start of a line are page breaks and
// skipped, and the CRs ahead of a line's CR LF are part of its line end.
class line_reader {
public:
    // Bytes that can be read from the start of any piece handed out, behind
    // the piece too (they mean nothing there), so that whoever cuts a piece
    // can copy whole blocks out of it.
    static constexpr std::size_t readable_from_piece = 256;

    static constexpr long long no_limit = -1;

    // DOS's tab stops.
    static constexpr std::size_t tab_width = 8;

    // Reads at most byte_limit bytes of the file, when one is given. A read
    // that would block (a pipe, a FIFO) waits so that a stop still ends it.
    explicit line_reader(unique_fd fd, long long byte_limit = no_limit);

    // Points line at the next piece, in the reader's own buffer: valid until
    // the next call. A piece's text ends at its first NUL byte, as a C string
    // would; the bytes after it still count towards the piece. Returns false
    // at the end of the listing (end of file, a Ctrl-Z, or a read error, which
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

    // Bytes from the start in which a line end is looked for before the
    // listing is taken for one without line ends.
    static constexpr long long line_end_expected_within = 64 * 1024;

    // What the reading met that a listing is not meant to hold, for the
    // warnings; the reading itself goes on as ever. A line is 0 when none
    // was met.
    struct oddities {
        long long cut_line = 0;         // the first line read in several pieces
        bool no_line_end = false;       // none in the first line_end_expected_within bytes
        bool lone_cr = false;           // and a CR among them: lines that end in CR alone
        long long cr_line = 0;          // the first line with a CR that ends nothing
        long long nul_line = 0;         // the first line with a NUL
        long long ctrl_z_line = 0;      // the line of the Ctrl-Z that ended the listing
        long long after_ctrl_z = 0;     // the bytes behind it, not read as the listing
        bool text_after_ctrl_z = false; // among them more than line ends and blanks
    };
    const oddities& odd() const noexcept { return odd_; }

private:
    bool fill();
    bool read_odd_piece(std::string_view& line);
    void end_at_ctrl_z(std::size_t at);
    void note_unended(const char* piece, std::size_t consumed, std::size_t at_hand) noexcept;
    void note_ended(std::size_t consumed) noexcept;

    unique_fd fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    // The last piece handed out, kept through a fill so that the end of the
    // listing can hand it out again; one made aside (tabs expanded) is in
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

// Opens name for reading without waiting for a FIFO's writer (line_reader
// waits for data instead); returns an empty unique_fd (errno set) on failure.
unique_fd open_for_reading(const std::string& name);

// The name that stands for standard input as a listing, and for standard
// output as a board list.
inline constexpr std::string_view standard_stream_name = "-";

// A descriptor of its own for one the program was given (standard input,
// standard output, or one a name such as /dev/fd/3 stands for), closed
// without closing the stream; empty (errno set) when there is none.
unique_fd standard_stream(int fd);

// A text-mode output file, created anew. What the name is, is decided once
// it is open. A regular file (or one that does not exist yet) is written
// beside its name, flushed and put in its place once closed, keeping the
// old file's mode and, for root, its owner. A regular file that must be
// written where it is (one with other hard links, one in a folder that takes
// no new file) is written under a journal (os/journal.hpp) that holds its
// old bytes, so that a failure, a stop or a later run after a kill puts them
// back. An old list is locked while it is written. Devices, FIFOs and
// terminals are written directly; /dev/stdout and its kind through the
// descriptor they name.
// Buffered; every write and the close are checked, and a failure is thrown
// as os::failure with the given message and status 255. Full buffers are
// written out by a thread of the file's own while the caller goes on; a
// failure there is thrown by the next hand-over or the close.
class output_file {
public:
    // Throws when the file cannot be created or its old bytes cannot be
    // kept. A copy that cannot be put back is named on notices (null:
    // std::cerr).
    output_file(const std::string& name, std::string failure_message,
                std::ostream* notices = nullptr);
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Without a close, a file written beside its name is dropped, and one
    // written where it is gets its old bytes back.
    ~output_file();

    void write(std::string_view text); // newlines become CR LF
    // Room for size bytes, to be written in place and then kept with
    // commit: for a text made where it is going, its newlines already as
    // the file holds them (CR LF).
    char* room(std::size_t size);
    void commit(std::size_t size) noexcept { used_ += size; }
    void close(); // writes the rest and closes; throws on failure

    // Whether the file is a terminal: the window is not drawn over it.
    bool is_terminal() const noexcept;

private:
    class writer;

    void open(const std::string& name);
    void open_regular(unique_fd opened, file_info info);
    void put_back_interrupted(const std::string& real, const file_info& info);
    bool open_beside(const std::string& target, const file_info* old);
    void open_in_place(const std::string& real, const file_info& info);
    void start_writing(unique_fd fd);
    void hand_over();
    [[noreturn]] void fail(int error);
    [[noreturn]] void fail(int error, const std::string& file);
    void undo() noexcept; // what a failure or a missing close does

    unique_fd fd_;
    std::string name_;
    std::string failure_message_;
    std::ostream* notices_;
    std::string target_;    // the file put in place by close(), or "" when written where it is
    std::string temporary_; // the name written beside it, or "" while it has none
    int mode_ = -1;         // the old file's mode to keep, or -1
    file_info owner_;       // and its owner
    unique_fd beside_lock_; // the new file's lock, held until it is in place
    unique_fd lock_;        // the old file's, held while it is written
    std::unique_ptr<journal> journal_; // written in place: what puts it back
    std::unique_ptr<writer> writer_;
    std::string block_; // its size is the room; used_ bytes wait to be handed over
    std::size_t used_ = 0;
};

} // namespace os
