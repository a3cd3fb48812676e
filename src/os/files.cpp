/*
 * Answers what a name or a descriptor is, and sends the calls that change a file through a table
 * of function pointers. The wrappers in the unnamed namespace level out the platforms and fill
 * system_files; files starts as its copy, so a test that swaps an entry reaches the callers that
 * go through files, such as sync_file and rename_file. Reads, stat calls and locks go straight to
 * the system. Failures come back as false, -1 or an empty string, while a stop during the wait for
 * a lock leaves as an exception from check_stop.
 */
#include "os/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "os/win/wide.hpp"
#endif

#include "os/descriptors.hpp"
#include "os/notice.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"
#include "os/stop.hpp"

namespace os {

namespace {

int system_open(const char* name, int flags, unsigned mode)
{
#ifdef _WIN32
    return win::open_path(name, flags, mode);
#else
    return ::open(name, flags, static_cast<mode_t>(mode));
#endif
}

// Goes through close_descriptor rather than ::close, so that on Windows the lock kept for fd is
// given up as well.
int system_close(int fd)
{
    return close_descriptor(fd);
}

// One attempt: a short count or EINTR goes back to the caller, and write_looping carries on from
// there.
long long system_write(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}

long long system_pwrite(int fd, const void* data, std::size_t size, long long offset)
{
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

int system_truncate(int fd, long long length)
{
    return ::ftruncate(fd, static_cast<off_t>(length));
}

int system_sync(int fd)
{
#ifdef _WIN32
    return ::_commit(fd);
#else
    return ::fsync(fd);
#endif
}

int system_remove(const char* name)
{
#ifdef _WIN32
    return ::_wunlink(win::to_wide(name).c_str());
#else
    return ::unlink(name);
#endif
}

int system_chmod(int fd, unsigned mode)
{
#ifdef _WIN32
    (void)fd;
    (void)mode;
    return 0; // Windows keeps no POSIX mode to give a file
#else
    return ::fchmod(fd, static_cast<mode_t>(mode));
#endif
}

int system_chown(int fd, unsigned owner, unsigned group)
{
#ifdef _WIN32
    (void)fd;
    (void)owner;
    (void)group;
    return 0; // nor a POSIX owner
#else
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
#endif
}

#ifndef _WIN32 // the Windows twins are in win/posix.cpp
file_info info_from(const struct stat& st)
{
    const auto m = st.st_mode;
    // The kind is settled by the first test that holds. Device means a character device here; a
    // block device or a socket comes out as other.
    file_info info = detail::info_of_stat(st, S_ISREG(m)    ? file_kind::regular
                                              : S_ISDIR(m)  ? file_kind::folder
                                              : S_ISLNK(m)  ? file_kind::link
                                              : S_ISCHR(m)  ? file_kind::device
                                              : S_ISFIFO(m) ? file_kind::fifo
                                                            : file_kind::other);
    // info_of_stat leaves owner and group at 0, so they are filled in here.
    info.owner = static_cast<unsigned>(st.st_uid);
    info.group = static_cast<unsigned>(st.st_gid);
    return info;
}
#endif

} // namespace

// The entries go by position and must keep the order of file_calls' members. system_close and
// system_sync have the same signature, so the compiler would not notice those two changing places.
const file_calls system_files{system_open,     system_close, system_write, system_pwrite,
                              system_truncate, system_sync,  replace_name, system_remove,
                              name_unnamed,    system_chmod, system_chown};
file_calls files = system_files;

#ifdef _WIN32
const int no_follow = 0;
const int nonblocking = 0;
#else
const int no_follow = O_NOFOLLOW;
const int nonblocking = O_NONBLOCK;
#endif

// True for refused permission and a read-only file system. Other errors, such as a full disk
// (ENOSPC) or a missing folder (ENOENT), give false.
bool takes_no_new_file(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS;
}

lock_result try_lock(int fd) noexcept
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return lock_result::taken;
    // LOCK_NB makes flock return at once with EWOULDBLOCK when another holds the lock. EINTR
    // counts as busy too, so wait_for_lock tries again instead of giving up.
    return errno == EWOULDBLOCK || errno == EINTR ? lock_result::busy : lock_result::failed;
}

bool wait_for_lock(int fd, const std::string& what, std::ostream* notices)
{
    bool told = false;
    // Asks again every 20 ms instead of sleeping inside flock, which leaves room to look for a
    // stop between two tries. A free lock is taken on the first try, without a notice or a pause.
    for (lock_result got; (got = try_lock(fd)) != lock_result::taken;) {
        if (got == lock_result::failed)
            return false;
        check_stop();
        if (!told && notices != nullptr) {
            notice(*notices, "waiting for another run " + what);
            told = true;
        }
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        // A signal cuts nanosleep short. Looking here, before the loop's next try, keeps a run
        // that was told to stop from taking the lock first.
        check_stop();
    }
    return true;
}

std::string temporary_folder()
{
    const char* const tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::vector<std::string> names_beginning(const std::string& prefix)
{
    // Splits after the last separator: "out/.a.x-" gives the folder "out/" and the start ".a.x-",
    // and a match comes back as "out/.a.x-Q1". Without a separator the current folder is searched
    // and the names come back bare, with no "./" before them.
    const std::size_t slash = last_separator(prefix);
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::vector<std::string> found;
    std::error_code ec;
    // With ec given, a folder that cannot be opened gives an iterator already at its end, and so
    // an empty result instead of an exception.
    for (const auto& item : std::filesystem::directory_iterator(path_of(folder), ec)) {
        const std::string base = name_of(item.path().filename());
        if (base.starts_with(start))
            found.push_back(slash == std::string::npos ? base : folder + base);
    }
    return found;
}

bool is_terminal(int fd) noexcept
{
#ifdef _WIN32
    // The C runtime takes any character device for a terminal, NUL too:
    // only a console is one.
    DWORD mode = 0;
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // GetConsoleMode fails for a handle that is not a console's, which is what tells NUL from a
    // terminal.
    return ::_isatty(fd) != 0 && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

#ifndef _WIN32
// What a stat call gave, when it succeeded (result 0).
bool taken(int result, const struct stat& st, file_info& info) noexcept
{
    if (result != 0)
        return false;
    // Reached on success only, so a failed call leaves the caller's info as it was.
    info = info_from(st);
    return true;
}

bool info_of(int fd, file_info& info) noexcept
{
    struct stat st {};
    // st is passed by reference, so taken reads it after fstat has filled it, in whatever order
    // the arguments are evaluated.
    return taken(::fstat(fd, &st), st, info);
}

bool info_at(const std::string& name, file_info& info) noexcept
{
    struct stat st {};
    return taken(::stat(name.c_str(), &st), st, info);
}

bool link_info_at(const std::string& name, file_info& info) noexcept
{
    struct stat st {};
    return taken(::lstat(name.c_str(), &st), st, info);
}

std::string link_target(const std::string& name)
{
    file_info info;
    if (!link_info_at(name, info))
        return {};
    // Some file systems give a link no size: room for any path then.
    std::string target(static_cast<std::size_t>(info.size > 4095 ? info.size : 4095) + 1, '\0');
    const auto got = ::readlink(name.c_str(), target.data(), target.size());
    if (got < 0)
        return {};
    // readlink cuts a long target without an error, so a full buffer may hold only part of one.
    // The buffer has one byte to spare for this: with a size of 0 it has 4096 bytes, a target of
    // 4095 passes and one of 4096 ends in ENAMETOOLONG.
    if (static_cast<std::size_t>(got) >= target.size()) {
        errno = ENAMETOOLONG;
        return {};
    }
    // readlink writes no terminating NUL; its count alone gives the length.
    target.resize(static_cast<std::size_t>(got));
    return target;
}
#endif

std::string real_name(const std::string& name)
{
    // Given no buffer, realpath allocates the result with malloc, so it is copied and then freed
    // here.
    char* const resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string real(resolved);
    std::free(resolved);
    return real;
}

long long read_some(int fd, void* data, std::size_t size) noexcept
{
    return retry_on_eintr([&] { return static_cast<long long>(::read(fd, data, size)); });
}

long long read_at(int fd, void* data, std::size_t size, long long offset) noexcept
{
    return retry_on_eintr([&] {
        return static_cast<long long>(::pread(fd, data, size, static_cast<off_t>(offset)));
    });
}

// Loops over short reads, moving the place in bytes and the file offset together: for 10 bytes at
// offset 100, a read that gives 6 is followed by one of 4 at 106. A size of 0 succeeds without
// reading. After a failure bytes still has its full size, with zeros where nothing was read.
bool read_exactly(int fd, std::string& bytes, std::size_t size, long long offset)
{
    bytes.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const long long got =
            read_at(fd, bytes.data() + done, size - done, offset + static_cast<long long>(done));
        if (got < 0)
            return false;
        if (got == 0) {
            errno = EIO; // the file shrank under us
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool truncate_file(int fd, long long length) noexcept
{
    return retry_on_eintr([&] { return files.truncate(fd, length); }) == 0;
}

bool sync_file(int fd) noexcept
{
    return retry_on_eintr([&] { return files.sync(fd); }) == 0;
}

bool sync_folder(const std::string& folder) noexcept
{
#ifdef _WIN32
    (void)folder;
    return true; // NTFS keeps its names in its own log
#else
    // open_file would fail with EINTR once a stop is asked for; open_file_once still opens the
    // folder, so its names can be synced while a run winds up.
    const int fd = open_file_once(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    // Some file systems take no sync of a folder; there is nothing to wait for then.
    const bool synced = sync_file(fd) || errno == EINVAL || errno == EROFS;
    // Closing may change errno, so the sync's own error is kept across it for the caller.
    const int error = errno;
    close_descriptor(fd);
    errno = error;
    return synced;
#endif
}

bool remove_file(const std::string& name) noexcept
{
    return files.remove(name.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) noexcept
{
    return files.rename(from.c_str(), to.c_str()) == 0;
}

std::string random_name(const std::string& prefix)
{
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // The bounds are inclusive: 62 letters and the closing NUL make sizeof 63, so 61 is the last
    // letter's index. Ten picks give about 8.4e17 names; the folder itself is not looked at.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = prefix;
    for (int i = 0; i < 10; ++i)
        name += letters[pick(source)];
    return name;
}

unsigned current_user() noexcept
{
#ifdef _WIN32
    return 0;
#else
    return static_cast<unsigned>(::geteuid());
#endif
}

bool runs_as_root() noexcept
{
#ifdef _WIN32
    return false;
#else
    // The effective user is asked, not the real one, since its rights are the ones that count when
    // a file is given away.
    return ::geteuid() == 0;
#endif
}

int descriptor_named(const std::string& name) noexcept
{
    int fd = -1;
    if (name == "/dev/stdout")
        fd = 1;
    else if (name == "/dev/stderr")
        fd = 2;
    for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string_view start(folder);
        // A bare "/dev/fd/" has no number and is passed over, which leaves fd at -1.
        if (!name.starts_with(start) || name.size() == start.size())
            continue;
        int n = 0;
        for (std::size_t i = start.size(); i < name.size(); ++i) {
            // Testing n before it grows bounds it: at most 100000 * 10 + 9 = 1000009, well within
            // an int. A character that is no digit, as in "/dev/fd/3x", refuses the whole name.
            if (name[i] < '0' || name[i] > '9' || n > 100000)
                return -1;
            n = n * 10 + (name[i] - '0');
        }
        fd = n;
    }
    if (fd < 0)
        return -1;
    // Only a name that opens what the descriptor holds stands for it.
    file_info named;
    file_info held;
    // A descriptor that is not open fails in info_of, so its name gives -1 as well.
    if (!info_at(name, named) || !info_of(fd, held) || !named.same_file(held))
        return -1;
    return fd;
}

} // namespace os
