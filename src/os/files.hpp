// The file system as the program sees it: what a name or a descriptor is,
// and every call that changes a file, through one table. The crash test
// swaps the table to record each change and each flush of a run, and the
// error tests to make one call fail.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace os {

enum class file_kind { none, regular, folder, link, device, fifo, other };

// What stat tells of a file.
struct file_info {
    file_kind kind = file_kind::none;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    unsigned mode = 0; // the permission bits, setuid, setgid and sticky
    long long links = 0;
    unsigned owner = 0;
    unsigned group = 0;

    bool same_file(const file_info& other) const noexcept
    {
        return kind != file_kind::none && device == other.device && inode == other.inode;
    }
};

namespace detail {
// What a stat call gives of a file (POSIX's struct stat, the C runtime's
// on Windows), as file_info holds it; its kind is the caller's to say.
template <class Stat> file_info info_of_stat(const Stat& st, file_kind kind) noexcept
{
    file_info info;
    info.kind = kind;
    info.device = static_cast<unsigned long long>(st.st_dev);
    info.inode = static_cast<unsigned long long>(st.st_ino);
    info.size = static_cast<long long>(st.st_size);
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.links = static_cast<long long>(st.st_nlink);
    return info;
}
} // namespace detail

// The calls that change a file or make a change last. Each returns what its
// POSIX namesake does: -1 with errno on failure.
struct file_calls {
    int (*open)(const char* name, int flags, unsigned mode);
    // The checked close of an output file; other descriptors close as ever.
    int (*close)(int fd);
    long long (*write)(int fd, const void* data, std::size_t size);
    long long (*pwrite)(int fd, const void* data, std::size_t size, long long offset);
    int (*truncate)(int fd, long long length);
    // The file's data, or a folder's names, on stable storage.
    int (*sync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*remove)(const char* name); // unlink
    // Names the file open_unnamed made (linkat through /proc).
    int (*link_unnamed)(int fd, const char* name);
    int (*chmod)(int fd, unsigned mode);
    int (*chown)(int fd, unsigned owner, unsigned group);
};
// The system's own calls; tests put theirs in and the saved ones back.
extern file_calls files;
extern const file_calls system_files;

// Whether fd is a terminal (isatty; on Windows, a console).
bool is_terminal(int fd) noexcept;

// fstat, stat (links followed) and lstat; false with errno on failure.
// Windows: no link is followed or made here, so lstat is stat there and no
// file is a link (win/posix.cpp).
bool info_of(int fd, file_info& info) noexcept;
bool info_at(const std::string& name, file_info& info) noexcept;
bool link_info_at(const std::string& name, file_info& info) noexcept;

// Where a symbolic link points, or "" with errno (EINVAL for no link, and
// on Windows for every name).
std::string link_target(const std::string& name);
// The name with every link and "..", resolved, or "" with errno.
std::string real_name(const std::string& name);

// read, retried on EINTR: the bytes read, 0 at the end, -1 with errno.
long long read_some(int fd, void* data, std::size_t size) noexcept;
// pread, retried on EINTR: the bytes read, 0 at the end, -1 with errno.
long long read_at(int fd, void* data, std::size_t size, long long offset) noexcept;
// Reads exactly size bytes at offset into bytes; false with errno (EIO when
// the file ends first).
bool read_exactly(int fd, std::string& bytes, std::size_t size, long long offset);

bool truncate_file(int fd, long long length) noexcept;
// fsync through the table; where the system keeps no folder's names on
// their own (Windows), a folder's sync does nothing.
bool sync_file(int fd) noexcept;
bool sync_folder(const std::string& folder) noexcept;
bool remove_file(const std::string& name) noexcept;
bool rename_file(const std::string& from, const std::string& to) noexcept;

// What the system's files lack on Windows, said once here: no links are
// followed (no_follow is 0), reads and writes always block (nonblocking is
// 0: a FIFO has no twin there), no POSIX mode or owner is kept (chmod and
// chown do nothing), and a folder's names need no sync of their own
// (sync_folder does nothing).
// O_NOFOLLOW where the system follows links.
extern const int no_follow;
// O_NONBLOCK where an open or a read may wait.
extern const int nonblocking;

// Whether a failure to make a file (errno) says its folder takes no new
// file, so that it may be made elsewhere.
bool takes_no_new_file(int error) noexcept;

// An advisory lock on the whole file or folder open on fd, which goes with
// the process however it ends (flock).
enum class lock_result { taken, busy, failed };
lock_result try_lock(int fd) noexcept; // failed: errno set
// Takes that lock, waiting for another run that holds it and saying once on
// notices, when given, "morvex: waiting for another run " and what. A stop
// ends the wait (check_stop throws); false (errno set) when the lock fails.
bool wait_for_lock(int fd, const std::string& what, std::ostream* notices);

// $TMPDIR, else /tmp: where a file is made whose own folder takes none.
std::string temporary_folder();

// The names in a folder that begin with prefix ("DIR/.name.x-"), DIR/
// included.
std::vector<std::string> names_beginning(const std::string& prefix);

// A name no file has yet, made of prefix and random letters: the names of
// the files a run makes beside others cannot be guessed.
std::string random_name(const std::string& prefix);

// The user the run acts as (0 on Windows, whose files show no owner), and
// whether that is root, who may give a file to another owner.
unsigned current_user() noexcept;
bool runs_as_root() noexcept;

// The descriptor a name such as "/dev/stdout" or "/dev/fd/3" stands for,
// when it names the same file as that descriptor does, else -1.
int descriptor_named(const std::string& name) noexcept;

} // namespace os
