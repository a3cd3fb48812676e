#include "os/output_file.hpp"

#include "os/failure.hpp"
#include "os/files.hpp"
#include "os/journal.hpp"
#include "os/notice.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"
#include "os/stop.hpp"
#include "text/crlf.hpp"
#include "text/escaped.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace os {

namespace {
// Large blocks: every hand-over may wake the writer, which costs far more
// than the copying when the writer has to be woken often.
constexpr std::size_t out_block = detail::small_buffers ? 4096 : 512 * 1024;
} // namespace

// Writes handed-over blocks to the file on a thread of its own; without a
// thread (none could be started) it writes them at once. After a failed
// write it drops everything, so the caller never waits on it.
class output_file::writer {
public:
    // A file that may make a write wait (a FIFO, a terminal) is written by
    // the caller's thread, which waits so that a stop still ends the wait.
    writer(int fd, bool waits) : fd_(fd), waits_(waits)
    {
        if (waits_) {
            const int flags = ::fcntl(fd_, F_GETFL);
            if (flags >= 0)
                ::fcntl(fd_, F_SETFL, flags | nonblocking);
            return;
        }
        try {
            if (!detail::small_buffers)
                thread_ = start_quiet_thread([this] { work(); });
        } catch (const std::system_error&) {
            // Written by the caller's thread instead.
        }
    }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer() { finish(); }

    // Once the block taken before is written, takes the first size bytes of
    // block and gives that one back in its place, to be filled again.
    void take(std::string& block, std::size_t size)
    {
        if (!thread_.joinable()) {
            write_out(block.data(), size);
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !has_pending_; });
        pending_.swap(block);
        if (block.size() < pending_.size())
            block.resize(pending_.size());
        pending_size_ = size;
        has_pending_ = true;
        changed_.notify_all();
    }
    // Waits until everything taken is written; then no thread is left.
    void finish()
    {
        if (!thread_.joinable())
            return;
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The errno of the first failed write, or 0.
    int error() const noexcept { return error_.load(std::memory_order_acquire); }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return has_pending_ || finishing_; });
            if (!has_pending_)
                return;
            lock.unlock();
            write_out(pending_.data(), pending_size_);
            lock.lock();
            has_pending_ = false;
            changed_.notify_all();
        }
    }

    void write_out(const char* data, std::size_t size)
    {
        if (error() != 0)
            return;
        if (waits_) {
            write_waiting(data, size);
            return;
        }
        if (!write_all(fd_, data, size))
            error_.store(errno != 0 ? errno : EIO, std::memory_order_release);
        else
            start_writeback(fd_);
    }

    // Throws through check_stop when a stop ends a wait.
    void write_waiting(const char* data, std::size_t size)
    {
        while (size > 0) {
            const long long written = files.write(fd_, data, size);
            if (written >= 0) {
                data += written;
                size -= static_cast<std::size_t>(written);
            } else if (errno == EAGAIN || errno == EINTR) {
                wait_until(fd_, POLLOUT);
            } else {
                error_.store(errno, std::memory_order_release);
                return;
            }
        }
    }

    const int fd_;
    const bool waits_;
    std::atomic<int> error_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::size_t pending_size_ = 0;
    bool has_pending_ = false;
    bool finishing_ = false;
    std::thread thread_; // last: started once everything it uses is there
};

namespace {

// The names a run writes beside a list begin so, and end in random letters.
std::string beside_prefix(const std::string& target)
{
    const std::size_t slash = last_separator(target);
    return target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + base_of(target) +
           ".morvex-";
}

// The journal of a list written where it is, named by the file's identity
// so that the next run finds it from the list alone.
std::string journal_name(const std::string& folder, const file_info& list, bool hidden)
{
    return folder + (hidden ? "/." : "/") + "morvex-" + std::to_string(list.device) + "-" +
           std::to_string(list.inode) + ".journal";
}

// What a killed run left beside target, each file no live run holds.
void remove_leftovers(const std::string& target)
{
    const std::string prefix = beside_prefix(target);
    for (const std::string& name : names_beginning(prefix)) {
        const int fd = open_file_once(name, O_RDONLY | nonblocking | no_follow);
        if (fd < 0)
            continue;
        const unique_fd held(fd);
        file_info info;
        if (info_of(fd, info) && info.kind == file_kind::regular &&
            (runs_as_root() || info.owner == current_user()) && try_lock(fd) == lock_result::taken)
            remove_file(name);
    }
}

} // namespace

output_file::output_file(const std::string& name, std::string failure_message,
                         std::ostream* notices)
    : name_(name), failure_message_(std::move(failure_message)),
      notices_(notices != nullptr ? notices : &std::cerr), block_(out_block, '\0')
{
    // No destructor runs for an object whose constructor throws.
    try {
        open(name);
    } catch (...) {
        undo();
        throw;
    }
}

// What a name is, is decided once it is open: a regular file gets the safe
// path, anything else (a device, a FIFO, a terminal) is written directly,
// and a name that stands for one of the program's own descriptors writes
// through it, so that ">>" appends.
void output_file::open(const std::string& name)
{
    // "-" is standard output, written as /dev/stdout is.
    const int given = name == standard_stream_name ? STDOUT_FILENO : descriptor_named(name);
    if (given >= 0) {
        unique_fd fd = standard_stream(given);
        if (!fd)
            fail(errno);
        start_writing(std::move(fd));
        return;
    }
    int fd = open_file(name, O_WRONLY | nonblocking | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        file_info link;
        if (error == ENXIO) {
            // A FIFO nobody reads yet: wait for its reader.
            fd = open_file(name, O_WRONLY | O_NOCTTY);
        } else if (error == ENOENT && !link_info_at(name, link)) {
            remove_leftovers(name);
            open_beside(name, nullptr);
            return;
        } else if (error == ENOENT) {
            // A dangling link: the file is made where it points.
            fd = open_file(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
        }
        if (fd < 0)
            fail(error == ENXIO || error == ENOENT ? errno : error);
        start_writing(unique_fd(fd));
        return;
    }
    unique_fd opened(fd);
    file_info info;
    if (!info_of(fd, info))
        fail(errno);
    if (info.kind != file_kind::regular) {
        start_writing(std::move(opened));
        return;
    }
    open_regular(std::move(opened), info);
}

// An old list: locked while this run writes it, so that runs into one
// list follow one another; put back first if a killed run left it half
// written; then written beside it and renamed over, or, where that cannot
// be (other hard links, a folder that takes no new file), written in place
// under a journal.
void output_file::open_regular(unique_fd opened, file_info info)
{
    for (;;) {
        if (!wait_for_lock(opened.get(), "writing " + text::escaped(name_), notices_))
            fail(errno);
        // The run before may have put a new file in place meanwhile.
        file_info now;
        if (info_at(name_, now) && now.same_file(info))
            break;
        const int fd = open_file(name_, O_WRONLY | nonblocking | O_NOCTTY);
        if (fd < 0)
            fail(errno);
        opened = unique_fd(fd);
        if (!info_of(fd, info))
            fail(errno);
        if (info.kind != file_kind::regular) {
            start_writing(std::move(opened));
            return;
        }
    }
    lock_ = std::move(opened);
    const std::string real = real_name(name_);
    if (real.empty())
        fail(errno);
    put_back_interrupted(real, info);
    remove_leftovers(real);
    if (info.links == 1 && open_beside(real, &info))
        return;
    open_in_place(real, info);
}

void output_file::put_back_interrupted(const std::string& real, const file_info& info)
{
    // $TMPDIR may have changed since the killed run: /tmp is looked in too.
    for (const std::string& journal_at :
         {journal_name(folder_of(real), info, true), journal_name(temporary_folder(), info, false),
          journal_name("/tmp", info, false)}) {
        recovery found = recover_journal(journal_at);
        if (found.what == recovery::outcome::in_the_way)
            throw failure(failure_message_, 255, found.reason);
        if (found.what == recovery::outcome::failed)
            throw failure("Error: cannot put back what an interrupted run changed", 255,
                          found.reason);
        if (found.what == recovery::outcome::put_back) {
            // The list's own name, as this run was given it.
            for (std::string& file : found.files)
                file = name_;
            for (std::string& file : found.left)
                file = name_;
            tell_recovery(found, *notices_);
        }
    }
}

// A new file beside target, to be renamed over it once closed: one with no
// name yet where the system can make one, so that a killed run leaves
// nothing behind, else one of a random name, locked so that the next run
// knows it for a dead run's. old is the file it replaces, or null. Returns
// false, making nothing, when the folder takes no new file and there is an
// old file to write in place instead.
bool output_file::open_beside(const std::string& target, const file_info* old)
{
    const unsigned mode = old != nullptr ? 0600 : 0666;
    int fd = open_unnamed(folder_of(target).c_str(), mode);
    while (fd < 0 && errno == ENOSYS) {
        const std::string named = random_name(beside_prefix(target));
        fd = open_file(named, O_RDWR | O_CREAT | O_EXCL | no_follow, mode);
        if (fd >= 0)
            temporary_ = named;
        else if (errno == EEXIST)
            errno = ENOSYS;
    }
    if (fd < 0) {
        if (old != nullptr && takes_no_new_file(errno))
            return false;
        fail(errno);
    }
    unique_fd file(fd);
    // The lock goes with a descriptor of its own, kept until the rename.
    const int hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hold < 0 || try_lock(hold) != lock_result::taken) {
        const int error = errno;
        if (hold >= 0)
            close_descriptor(hold);
        fail(error);
    }
    beside_lock_ = unique_fd(hold);
    target_ = target;
    if (old != nullptr) {
        // Never setuid or setgid: the new list is data, whoever wrote the old.
        mode_ = static_cast<int>(old->mode & ~06000U);
        owner_ = *old;
    }
    start_writing(std::move(file));
    return true;
}

// Empties the file to write it anew, once a journal holds its old bytes:
// beside it, else in $TMPDIR (/tmp) when its folder takes no new file.
void output_file::open_in_place(const std::string& real, const file_info& info)
{
    const int fd = open_file(real, O_RDWR | nonblocking);
    if (fd < 0)
        fail(errno);
    unique_fd file(fd);
    file_info now;
    if (!info_of(fd, now) || !now.same_file(info))
        fail(errno != 0 ? errno : EBADF);
    int error = 0;
    std::string tried;
    for (const std::string& at :
         {journal_name(folder_of(real), now, true), journal_name(temporary_folder(), now, false)}) {
        journal_ = std::make_unique<journal>(at);
        // Named beside the journal when it lies beside the list.
        const bool beside = folder_of(at) == folder_of(real);
        journal_->keep(beside ? base_of(real) : real, name_, fd, {{0, now.size}});
        if (journal_->seal())
            break;
        error = errno;
        tried = at;
        journal_.reset();
        // In a folder that takes no new file, the next place; a full disk
        // or a name in the way is said at once.
        if (!takes_no_new_file(error))
            fail(error, at);
    }
    if (!journal_)
        fail(error, tried);
    mode_ = static_cast<int>(now.mode);
    if (!truncate_file(fd, 0))
        fail(errno);
    start_writing(std::move(file));
}

void output_file::start_writing(unique_fd fd)
{
    fd_ = std::move(fd);
    file_info opened;
    const bool waits = !info_of(fd_.get(), opened) || opened.kind != file_kind::regular;
    writer_ = std::make_unique<writer>(fd_.get(), waits);
}

output_file::~output_file()
{
    undo();
}

void output_file::undo() noexcept
{
    // The writer goes before the descriptor it writes to.
    writer_.reset();
    fd_.close();
    if (journal_ && !journal_->roll_back()) {
        const char* const reason = std::strerror(errno);
        notice(*notices_, text::escaped(name_) + ": not put back: " + reason +
                              "; the next run that writes it puts it back from " +
                              text::escaped(journal_->name()));
    }
    journal_.reset();
    if (!temporary_.empty())
        remove_file(temporary_);
    temporary_.clear();
    beside_lock_.close();
    lock_.close();
}

void output_file::write(std::string_view text)
{
    while (!text.empty()) {
        // Room for a CR LF, so that every round takes some of the text.
        if (block_.size() - used_ < 2)
            hand_over();
        const text::crlf_copy done =
            text::copy_as_crlf(text, block_.data() + used_, block_.size() - used_);
        used_ += done.written;
        text.remove_prefix(done.read);
    }
}

char* output_file::room(std::size_t size)
{
    if (size > block_.size() - used_) {
        hand_over();
        if (size > block_.size())
            block_.resize(size);
    }
    return block_.data() + used_;
}

void output_file::hand_over()
{
    if (!writer_)
        fail(EIO);
    if (writer_->error() != 0)
        fail(writer_->error());
    writer_->take(block_, used_);
    used_ = 0;
}

void output_file::close()
{
    if (!fd_)
        return;
    hand_over();
    writer_->finish(); // hand_over left a writer
    if (writer_->error() != 0)
        fail(writer_->error());
    const bool regular = !target_.empty() || journal_;
    if (!target_.empty()) {
        // A run as root keeps the old list's owner; its mode goes over.
        if (mode_ >= 0 && runs_as_root() && files.chown(fd_.get(), owner_.owner, owner_.group) != 0)
            fail(errno);
        if (mode_ >= 0 && files.chmod(fd_.get(), static_cast<unsigned>(mode_)) != 0)
            fail(errno);
    }
    // Written in place, the list loses a setuid or setgid bit as a new one
    // would never have it.
    if (journal_ && mode_ >= 0 && (mode_ & 06000) != 0 &&
        files.chmod(fd_.get(), static_cast<unsigned>(mode_) & ~06000U) != 0)
        fail(errno);
    // Flushed before it goes in place, so a power cut never leaves an
    // empty or partial list under the name.
    if (regular && !sync_file(fd_.get()))
        fail(errno);
    // An unnamed file is named while it is still open.
    while (!target_.empty() && temporary_.empty()) {
        const std::string link = random_name(beside_prefix(target_));
        if (files.link_unnamed(fd_.get(), link.c_str()) == 0)
            temporary_ = link;
        else if (errno != EEXIST)
            fail(errno);
    }
    // On Linux the descriptor is gone even when close reports EINTR.
    if (files.close(fd_.release()) != 0 && errno != EINTR)
        fail(errno);
    // Only a list whose close succeeded goes in place of the old one.
    if (!target_.empty()) {
#ifdef _WIN32
        lock_.close(); // Windows replaces no file that is held open
#endif
        if (!rename_file(temporary_, target_))
            fail(errno);
        temporary_.clear();
        if (!sync_folder(folder_of(target_)))
            fail(errno);
    }
    if (journal_ && !journal_->commit())
        fail(errno, journal_->name());
    journal_.reset();
    beside_lock_.close();
    lock_.close();
}

bool output_file::is_terminal() const noexcept
{
    return fd_ && os::is_terminal(fd_.get());
}

void output_file::fail(int error)
{
    fail(error, name_);
}

void output_file::fail(int error, const std::string& file)
{
    // What the failure leaves is put right by the destructor, or, for a
    // file still being opened, by the constructor.
    throw failure(failure_message_, 255, system_reason(file, error));
}

} // namespace os
