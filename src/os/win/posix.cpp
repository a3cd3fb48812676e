// The POSIX calls of the shim headers in include/, over Win32, and the
// twins of files.cpp's stat calls.
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/files.hpp"
#include "os/signals.hpp"
#include "os/win/wide.hpp"

namespace os::win {

std::wstring to_wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // A name that is not UTF-8 is taken in the ANSI code page, as the C
    // runtime would take it.
    UINT page = CP_UTF8;
    int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) {
        page = CP_ACP;
        n = ::MultiByteToWideChar(page, 0, utf8.data(), size, nullptr, 0);
    }
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(page, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

int errno_of(unsigned long error) noexcept
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_INVALID_NAME: // a character Windows forbids in a name: * ? < > | ...
        return EILSEQ;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION: // held open by another program
    case ERROR_LOCK_VIOLATION:
        return ETXTBSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

const char* error_text(int error) noexcept
{
    // The C runtime has no text of its own for these two.
    switch (error) {
    case ETXTBSY:
        return "File in use by another program";
    case EILSEQ:
        return "Not a valid file name";
    default:
        return std::strerror(error);
    }
}

int replace_errno(unsigned long error, const std::wstring& target) noexcept
{
    // A target held open by another program shows as access denied, as a
    // read-only one does; opening it to delete it tells the two apart.
    if (error == ERROR_ACCESS_DENIED) {
        const HANDLE h = ::CreateFileW(target.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        else if (::GetLastError() == ERROR_SHARING_VIOLATION)
            return ETXTBSY;
    }
    return errno_of(error);
}

int fail_last() noexcept
{
    errno = errno_of(::GetLastError());
    return -1;
}

namespace {

HANDLE handle_of(int fd) noexcept
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// What the C runtime's stat tells of a file; its 16-bit st_ino cannot
// hold the file's identity, which fill_identity takes from a handle.
file_info info_from(const struct _stat64& st) noexcept
{
    const auto m = st.st_mode & _S_IFMT;
    return os::detail::info_of_stat(st, m == _S_IFREG   ? file_kind::regular
                                        : m == _S_IFDIR ? file_kind::folder
                                        : m == _S_IFCHR ? file_kind::device
                                        : m == _S_IFIFO ? file_kind::fifo
                                                        : file_kind::other);
}

// The identity as Windows keeps it, the volume's serial number and the
// 64-bit file index, and the file's hard links, from an open handle; a
// folder opened with backup semantics shows as one.
void fill_identity(HANDLE h, file_info& to) noexcept
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(h, &info))
        return;
    to.device = info.dwVolumeSerialNumber;
    to.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    to.links = static_cast<long long>(info.nNumberOfLinks);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        to.kind = file_kind::folder;
}

// The locks flock holds, by descriptor.
struct held_lock {
    HANDLE mutex;
    std::wstring name;
};
std::map<int, held_lock>& held_locks()
{
    static std::map<int, held_lock> locks;
    return locks;
}

} // namespace

void forget_lock(int fd) noexcept
{
    auto& locks = held_locks();
    const auto it = locks.find(fd);
    if (it == locks.end())
        return;
    ::ReleaseMutex(it->second.mutex);
    ::CloseHandle(it->second.mutex);
    locks.erase(it);
}

} // namespace os::win

using os::win::fail_last;
using os::win::to_wide;

int fcntl(int fd, int command, int) noexcept
{
    switch (command) {
    case F_DUPFD_CLOEXEC:
        return ::_dup(fd);
    case F_GETFL:
    case F_SETFL:
        return reinterpret_cast<intptr_t>(os::win::handle_of(fd)) == -1 ? (errno = EBADF, -1) : 0;
    default:
        errno = EINVAL;
        return -1;
    }
}

namespace {

// A positioned read or write through the handle; Windows moves the file
// pointer of a handle opened for synchronous access, so it is put back.
template <typename Call> ssize_t at_offset(int fd, off_t offset, Call call) noexcept
{
    const HANDLE h = os::win::handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    LARGE_INTEGER zero{};
    LARGE_INTEGER was{};
    if (!::SetFilePointerEx(h, zero, &was, FILE_CURRENT))
        return fail_last();
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD done = 0;
    const BOOL ok = call(h, &at, &done);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    if (!ok) {
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = os::win::errno_of(error);
        return -1;
    }
    return static_cast<ssize_t>(done);
}

constexpr DWORD most = 1u << 30;

DWORD size_of(size_t size) noexcept
{
    return static_cast<DWORD>(size < most ? size : most);
}

} // namespace

ssize_t pread(int fd, void* data, size_t size, off_t offset) noexcept
{
    return at_offset(fd, offset, [&](HANDLE h, OVERLAPPED* at, DWORD* done) {
        return ::ReadFile(h, data, size_of(size), done, at);
    });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) noexcept
{
    return at_offset(fd, offset, [&](HANDLE h, OVERLAPPED* at, DWORD* done) {
        return ::WriteFile(h, data, size_of(size), done, at);
    });
}

char* realpath(const char* name, char* resolved) noexcept
{
    const std::wstring wide = to_wide(name);
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        fail_last();
        return nullptr;
    }
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) {
        fail_last();
        return nullptr;
    }
    full.resize(got);
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fail_last();
        return nullptr;
    }
    // Forward slashes, which Windows takes too, so that a name's folder is
    // found as everywhere else.
    std::string utf8 = os::win::to_utf8(full);
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    if (resolved != nullptr) {
        if (utf8.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::memcpy(resolved, utf8.c_str(), utf8.size() + 1);
        return resolved;
    }
    char* const copy = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
    return copy;
}

namespace os {

// The twins of files.cpp's stat calls. No link is followed or made here:
// a name's own file is the file it names, and none is a link.
bool info_at(const std::string& name, file_info& info) noexcept
{
    const std::wstring wide = win::to_wide(name);
    struct _stat64 plain {};
    if (::_wstat64(wide.c_str(), &plain) != 0)
        return false;
    info = win::info_from(plain);
    const HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        win::fill_identity(h, info);
        ::CloseHandle(h);
    }
    return true;
}

bool link_info_at(const std::string& name, file_info& info) noexcept
{
    return info_at(name, info);
}

bool info_of(int fd, file_info& info) noexcept
{
    struct _stat64 plain {};
    if (::_fstat64(fd, &plain) != 0)
        return false;
    info = win::info_from(plain);
    win::fill_identity(win::handle_of(fd), info);
    return true;
}

std::string link_target(const std::string&)
{
    errno = EINVAL;
    return {};
}

} // namespace os

int flock(int fd, int operation) noexcept
{
    if ((operation & LOCK_UN) != 0) {
        os::win::forget_lock(fd);
        return 0;
    }
    os::file_info st;
    if (!os::info_of(fd, st))
        return -1;
    auto& locks = os::win::held_locks();
    if (locks.count(fd) != 0)
        return 0;
    // One name for every descriptor of the folder, in every process of the
    // session's desktop.
    const std::wstring name =
        L"Local\\morvex-lock-" + std::to_wstring(st.device) + L"-" + std::to_wstring(st.inode);
    // A mutex is this thread's own to take again: another descriptor of
    // this process holding it is a conflict too, as with flock.
    for (const auto& [other, lock] : locks) {
        (void)other;
        if (lock.name == name) {
            errno = EWOULDBLOCK;
            return -1;
        }
    }
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return fail_last();
    const DWORD waited = ::WaitForSingleObject(mutex, (operation & LOCK_NB) != 0 ? 0 : INFINITE);
    // An abandoned mutex is one whose holder ended without giving it up.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        locks[fd] = {mutex, name};
        return 0;
    }
    ::CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return fail_last();
}

namespace os::win {
bool console_size(int fd, unsigned short& rows, unsigned short& columns) noexcept;
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    if (request == TIOCGWINSZ) {
        va_list args;
        va_start(args, request);
        auto* size = va_arg(args, winsize*);
        va_end(args);
        if (os::win::console_size(fd, size->ws_row, size->ws_col)) {
            size->ws_xpixel = 0;
            size->ws_ypixel = 0;
            return 0;
        }
    }
    errno = ENOTTY;
    return -1;
}

namespace {
struct sigaction remembered[32];
sigset_t mask = 0;
} // namespace

int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old) noexcept
{
    if (signal_number <= 0 || signal_number >= 32) {
        errno = EINVAL;
        return -1;
    }
    if (old != nullptr)
        *old = remembered[signal_number];
    if (action == nullptr)
        return 0;
    remembered[signal_number] = *action;
    // The ones Windows raises go to the C runtime; the others never come.
    switch (signal_number) {
    case SIGINT:
    case SIGTERM:
    case SIGBREAK:
    case SIGABRT:
    case SIGFPE:
    case SIGILL:
    case SIGSEGV:
        if (::signal(signal_number, action->sa_handler) == SIG_ERR)
            return -1;
        break;
    default:
        break;
    }
    return 0;
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept
{
    if (old != nullptr)
        *old = mask;
    if (set == nullptr)
        return 0;
    switch (how) {
    case SIG_BLOCK:
        mask |= *set;
        break;
    case SIG_UNBLOCK:
        mask &= static_cast<sigset_t>(~*set);
        break;
    case SIG_SETMASK:
        mask = *set;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    return 0;
}

namespace os::win {

namespace {

DWORD access_of(int flags) noexcept
{
    if ((flags & O_DIRECTORY) != 0)
        return FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
        return GENERIC_WRITE;
    case O_RDWR:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

DWORD disposition_of(int flags) noexcept
{
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0)
        return CREATE_NEW;
    if ((flags & O_CREAT) != 0)
        return (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    if ((flags & O_TRUNC) != 0)
        return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

DWORD attributes_of(int flags, unsigned mode) noexcept
{
    if ((flags & O_DIRECTORY) != 0)
        return FILE_FLAG_BACKUP_SEMANTICS;
    if ((flags & O_CREAT) != 0 && (mode & 0200) == 0)
        return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_NORMAL;
}

// The C runtime's flags for a descriptor over the handle.
int crt_flags_of(int flags) noexcept
{
    int crt = _O_BINARY | _O_NOINHERIT;
    if ((flags & O_WRONLY) != 0)
        crt |= _O_WRONLY;
    else if ((flags & O_RDWR) != 0)
        crt |= _O_RDWR;
    else
        crt |= _O_RDONLY;
    if ((flags & O_APPEND) != 0)
        crt |= _O_APPEND;
    return crt;
}

// errno for a failed CreateFileW: a folder opened as a file is EISDIR, as
// on POSIX, where Windows says only that access is denied.
int open_errno(DWORD error, const std::wstring& wide, int flags) noexcept
{
    const DWORD is = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && is != INVALID_FILE_ATTRIBUTES &&
        (is & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return (flags & O_DIRECTORY) != 0 ? EACCES : EISDIR;
    return errno_of(error);
}

bool is_folder(HANDLE h) noexcept
{
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

int open_path(const std::string& name, int flags, unsigned mode) noexcept
{
    const std::wstring wide = to_wide(name);
    // Shared as POSIX files are: another may read, write, rename or delete
    // it while it is open here.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    const HANDLE h = ::CreateFileW(
        wide.c_str(), access_of(flags), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &security, disposition_of(flags), attributes_of(flags, mode), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = open_errno(::GetLastError(), wide, flags);
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0 && !is_folder(h)) {
        ::CloseHandle(h);
        errno = ENOTDIR;
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags_of(flags));
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

} // namespace os::win
