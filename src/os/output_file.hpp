// The output file: a text-mode file created anew, written in large blocks
// by a thread of its own, put in place of an old file only once it is
// whole and flushed (or, where it must be written where it is, under a
// journal that puts the old bytes back), and every write and the close
// checked.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "os/descriptors.hpp"
#include "os/failure.hpp"
#include "os/files.hpp"

namespace os {

class journal;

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
