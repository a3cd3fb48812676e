// Power cuts under the file interface. A recorder put into os::files logs
// every change and every flush of a run; for each point of that log a model
// of the file system builds what a crash there leaves on disk (only what was
// flushed, or that and a torn part of the rest), and the next run must put
// every file back as it was before the crashed run or leave it as after,
// never between, with nothing left over, and then add each record once.
//
// The model follows POSIX, not the program: an inode's bytes last once it
// is synced, a folder's names once the folder is; a write not yet synced
// may reach the disk in part, sector by sector, in any mix with the others.
// Names not yet synced reach it in the order they were made, as a
// journalling file system commits them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "adial_support.hpp"
#include "driver/moments.hpp"
#include "os/files.hpp"
#include "os/stop.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using adial_support::difference;
using adial_support::filled;
using adial_support::record;
using test_support::scratch_dir;

constexpr long long sector = 512;

// ---------------------------------------------------------------------------
// The log: what each call did to the model's files and folders.

struct name_change {
    std::string folder;
    std::string name;
    int object = -1; // -1: the name goes
};

struct change {
    enum class kind { write, truncate, sync_file, sync_folder, names, none };
    kind what = kind::none;
    int object = -1;
    long long offset = 0; // write: where; truncate: the new length
    std::string data;
    std::string folder;             // sync_folder
    std::vector<name_change> names; // names: all at once (a rename is atomic)
    std::string shown;              // for the messages
};

// The files a run may touch live in two folders: the run's own and its
// private $TMPDIR. Everything else is left out of the model.
struct recorder_state {
    std::mutex lock;
    std::vector<change> log;
    std::map<std::pair<unsigned long long, unsigned long long>, int> ids; // dev, inode
    std::vector<std::string> labels;                                      // per object
    std::string run_folder;
    std::string tmp_folder;
    std::vector<std::string> escapes; // files made behind the table's back
};
recorder_state recorded;

// The folder whose names a run may not add to or take away (see
// refusing_calls), or "" for none.
std::string refused_folder;

std::string here()
{
    return fs::current_path().string();
}

// A name as the absolute path of its folder, resolved, and its last part.
std::pair<std::string, std::string> split_name(const char* name)
{
    fs::path p(name);
    if (p.is_relative())
        p = fs::path(here()) / p;
    std::error_code error;
    const fs::path folder = fs::canonical(p.parent_path(), error);
    return {error ? p.parent_path().lexically_normal().string() : folder.string(),
            p.filename().string()};
}

bool tracked(const std::string& folder)
{
    return folder == recorded.run_folder || folder == recorded.tmp_folder;
}

std::string fd_path(int fd)
{
    std::error_code error;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : p.string();
}

// The model's object behind fd, or -1 for a file outside the two folders.
// An inode never seen is a file made without the table's open (O_TMPFILE
// through ::open, say): new and empty when first seen.
int object_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const std::pair<unsigned long long, unsigned long long> key{st.st_dev, st.st_ino};
    if (const auto found = recorded.ids.find(key); found != recorded.ids.end())
        return found->second;
    const std::string path = fd_path(fd);
    for (const std::string& folder : {recorded.run_folder, recorded.tmp_folder})
        if (!folder.empty() && path.starts_with(folder + "/")) {
            const int id = static_cast<int>(recorded.labels.size());
            recorded.labels.push_back(path.substr(folder.size() + 1));
            recorded.ids[key] = id;
            recorded.escapes.push_back("a file made outside os::files: " + path);
            return id;
        }
    return -1;
}

const os::file_calls* below = &os::system_files;

int record_open(const char* name, int flags, unsigned mode)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const auto [folder, base] = split_name(name);
    struct stat st {};
    const bool existed = ::lstat(name, &st) == 0;
    const int fd = below->open(name, flags, mode);
    if (fd < 0)
        return fd;
    const int error = errno;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::pair<unsigned long long, unsigned long long> key{st.st_dev, st.st_ino};
        if (unnamed || ((flags & O_CREAT) != 0 && !existed)) {
            const std::string where = unnamed ? fs::canonical(name).string() : folder;
            if (tracked(where)) {
                const int id = static_cast<int>(recorded.labels.size());
                recorded.labels.push_back(unnamed ? "(unnamed)" : base);
                recorded.ids[key] = id;
                change c;
                c.shown = "open " + recorded.labels.back() + (unnamed ? " O_TMPFILE" : " O_CREAT");
                if (!unnamed) {
                    c.what = change::kind::names;
                    c.names.push_back({folder, base, id});
                }
                recorded.log.push_back(std::move(c));
            }
        } else if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) {
            const int id = object_of(fd);
            if (id >= 0) {
                change c;
                c.what = change::kind::truncate;
                c.object = id;
                c.shown = "open " + recorded.labels[static_cast<std::size_t>(id)] + " O_TRUNC";
                recorded.log.push_back(std::move(c));
            }
        }
    }
    errno = error;
    return fd;
}

int record_close(int fd)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const int id = object_of(fd);
    const int result = below->close(fd);
    if (id >= 0) {
        change c;
        c.shown = "close " + recorded.labels[static_cast<std::size_t>(id)];
        recorded.log.push_back(std::move(c));
    }
    return result;
}

void log_write(int fd, const void* data, long long done, long long offset, const char* call)
{
    const int id = object_of(fd);
    if (id < 0 || done <= 0)
        return;
    change c;
    c.what = change::kind::write;
    c.object = id;
    c.offset = offset;
    c.data.assign(static_cast<const char*>(data), static_cast<std::size_t>(done));
    c.shown = std::string(call) + " " + recorded.labels[static_cast<std::size_t>(id)] + " " +
              std::to_string(done) + " bytes at " + std::to_string(offset);
    recorded.log.push_back(std::move(c));
}

long long record_write(int fd, const void* data, std::size_t size)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const long long done = below->write(fd, data, size);
    const int error = errno;
    if (done > 0) // the position after the write tells where it went, O_APPEND or not
        log_write(fd, data, done, static_cast<long long>(::lseek(fd, 0, SEEK_CUR)) - done, "write");
    errno = error;
    return done;
}

long long record_pwrite(int fd, const void* data, std::size_t size, long long offset)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const long long done = below->pwrite(fd, data, size, offset);
    const int error = errno;
    log_write(fd, data, done, offset, "pwrite");
    errno = error;
    return done;
}

int record_truncate(int fd, long long length)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const int result = below->truncate(fd, length);
    const int error = errno;
    const int id = result == 0 ? object_of(fd) : -1;
    if (id >= 0) {
        change c;
        c.what = change::kind::truncate;
        c.object = id;
        c.offset = length;
        c.shown = "truncate " + recorded.labels[static_cast<std::size_t>(id)] + " to " +
                  std::to_string(length);
        recorded.log.push_back(std::move(c));
    }
    errno = error;
    return result;
}

int record_sync(int fd)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const int result = below->sync(fd);
    const int error = errno;
    struct stat st {};
    if (result == 0 && ::fstat(fd, &st) == 0) {
        change c;
        if (S_ISDIR(st.st_mode)) {
            c.folder = fd_path(fd);
            if (tracked(c.folder)) {
                c.what = change::kind::sync_folder;
                c.shown = "sync folder " +
                          std::string(c.folder == recorded.run_folder ? "(run)" : "(TMPDIR)");
                recorded.log.push_back(std::move(c));
            }
        } else if (const int id = object_of(fd); id >= 0) {
            c.what = change::kind::sync_file;
            c.object = id;
            c.shown = "sync " + recorded.labels[static_cast<std::size_t>(id)];
            recorded.log.push_back(std::move(c));
        }
    }
    errno = error;
    return result;
}

int object_named(const char* name)
{
    struct stat st {};
    if (::lstat(name, &st) != 0)
        return -1;
    const auto found = recorded.ids.find({st.st_dev, st.st_ino});
    return found == recorded.ids.end() ? -1 : found->second;
}

int record_rename(const char* from, const char* to)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const int id = object_named(from);
    const auto [from_folder, from_base] = split_name(from);
    const auto [to_folder, to_base] = split_name(to);
    const int result = below->rename(from, to);
    const int error = errno;
    if (result == 0 && (tracked(from_folder) || tracked(to_folder))) {
        change c;
        c.what = change::kind::names;
        c.names.push_back({from_folder, from_base, -1});
        c.names.push_back({to_folder, to_base, id});
        c.shown = "rename " + from_base + " to " + to_base;
        recorded.log.push_back(std::move(c));
    }
    errno = error;
    return result;
}

int record_unlink(const char* name)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const auto [folder, base] = split_name(name);
    const int result = below->remove(name);
    const int error = errno;
    if (result == 0 && tracked(folder)) {
        change c;
        c.what = change::kind::names;
        c.names.push_back({folder, base, -1});
        c.shown = "unlink " + base;
        recorded.log.push_back(std::move(c));
    }
    errno = error;
    return result;
}

int record_link_unnamed(int fd, const char* name)
{
    const std::lock_guard<std::mutex> held(recorded.lock);
    const auto [folder, base] = split_name(name);
    const int result = below->link_unnamed(fd, name);
    const int error = errno;
    const int id = result == 0 ? object_of(fd) : -1;
    if (id >= 0 && tracked(folder)) {
        recorded.labels[static_cast<std::size_t>(id)] = base;
        change c;
        c.what = change::kind::names;
        c.names.push_back({folder, base, id});
        c.shown = "link_unnamed " + base;
        recorded.log.push_back(std::move(c));
    }
    errno = error;
    return result;
}

// Modes and owners change no byte a crash could lose; they pass through.
int record_chmod(int fd, unsigned mode)
{
    return below->chmod(fd, mode);
}
int record_chown(int fd, unsigned owner, unsigned group)
{
    return below->chown(fd, owner, group);
}

const os::file_calls recorder{record_open,         record_close, record_write,  record_pwrite,
                              record_truncate,     record_sync,  record_rename, record_unlink,
                              record_link_unnamed, record_chmod, record_chown};

// A folder that takes no new file. The tests run as root, whom permissions
// do not stop, so the refusal a mode-555 folder gives another user is made
// here: no new name there (O_CREAT of a name not there, O_TMPFILE, a link),
// and no name taken away or moved.
bool in_refused(const std::string& folder)
{
    return !refused_folder.empty() && folder == refused_folder;
}

int refusing_open(const char* name, int flags, unsigned mode)
{
    struct stat st {};
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if ((unnamed && in_refused(fs::weakly_canonical(fs::absolute(name)).string())) ||
        (!unnamed && (flags & O_CREAT) != 0 && ::lstat(name, &st) != 0 &&
         in_refused(split_name(name).first))) {
        errno = EACCES;
        return -1;
    }
    return os::system_files.open(name, flags, mode);
}

int refusing_rename(const char* from, const char* to)
{
    if (in_refused(split_name(from).first) || in_refused(split_name(to).first)) {
        errno = EACCES;
        return -1;
    }
    return os::system_files.rename(from, to);
}

int refusing_unlink(const char* name)
{
    if (in_refused(split_name(name).first)) {
        errno = EACCES;
        return -1;
    }
    return os::system_files.remove(name);
}

int refusing_link_unnamed(int fd, const char* name)
{
    if (in_refused(split_name(name).first)) {
        errno = EACCES;
        return -1;
    }
    return os::system_files.link_unnamed(fd, name);
}

os::file_calls refusing_calls()
{
    os::file_calls calls = os::system_files;
    calls.open = refusing_open;
    calls.rename = refusing_rename;
    calls.remove = refusing_unlink;
    calls.link_unnamed = refusing_link_unnamed;
    return calls;
}
const os::file_calls refusing = refusing_calls();

// Puts a table into os::files for a scope.
class calls_in_place {
public:
    explicit calls_in_place(const os::file_calls& calls) : saved_(os::files) { os::files = calls; }
    ~calls_in_place() { os::files = saved_; }
    calls_in_place(const calls_in_place&) = delete;
    calls_in_place& operator=(const calls_in_place&) = delete;

private:
    os::file_calls saved_;
};

// ---------------------------------------------------------------------------
// The model of the disk, replayed from the log.

struct byte_change {
    bool is_truncate = false;
    long long offset = 0; // or the length
    std::string data;
};

struct model_object {
    std::string bytes;   // what a reader sees now
    std::string durable; // what a crash keeps for sure
    std::vector<byte_change> unsynced;
};

struct name_effect {
    std::size_t seq; // the call that made it
    std::string name;
    int object; // -1: gone
};

struct model_folder {
    std::map<std::string, int> names;
    std::map<std::string, int> durable;
    std::vector<name_effect> unsynced;
};

void put_bytes(std::string& bytes, long long offset, const std::string& data)
{
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + data.size())
        bytes.resize(at + data.size(), '\0');
    bytes.replace(at, data.size(), data);
}

void apply_bytes(std::string& bytes, const byte_change& c)
{
    if (c.is_truncate)
        bytes.resize(static_cast<std::size_t>(c.offset), '\0');
    else
        put_bytes(bytes, c.offset, c.data);
}

void apply_names(std::map<std::string, int>& names, const std::string& name, int object)
{
    if (object < 0)
        names.erase(name);
    else
        names[name] = object;
}

struct disk_model {
    std::vector<model_object> objects;
    std::map<std::string, model_folder> folders;

    void apply(const change& c, std::size_t seq)
    {
        auto grow = [&](int id) {
            if (objects.size() <= static_cast<std::size_t>(id))
                objects.resize(static_cast<std::size_t>(id) + 1);
            return &objects[static_cast<std::size_t>(id)];
        };
        switch (c.what) {
        case change::kind::write: {
            model_object* o = grow(c.object);
            byte_change b{false, c.offset, c.data};
            apply_bytes(o->bytes, b);
            o->unsynced.push_back(std::move(b));
            break;
        }
        case change::kind::truncate: {
            model_object* o = grow(c.object);
            byte_change b{true, c.offset, {}};
            apply_bytes(o->bytes, b);
            o->unsynced.push_back(std::move(b));
            break;
        }
        case change::kind::sync_file: {
            model_object* o = grow(c.object);
            o->durable = o->bytes;
            o->unsynced.clear();
            break;
        }
        case change::kind::sync_folder: {
            model_folder& f = folders[c.folder];
            f.durable = f.names;
            f.unsynced.clear();
            break;
        }
        case change::kind::names:
            for (const name_change& n : c.names) {
                if (n.object >= 0)
                    grow(n.object);
                if (!folders.contains(n.folder))
                    continue;
                model_folder& f = folders[n.folder];
                apply_names(f.names, n.name, n.object);
                f.unsynced.push_back({seq, n.name, n.object});
            }
            break;
        case change::kind::none:
            break;
        }
    }
};

// What a crash leaves: the names of each folder and the bytes of each file.
struct disk_state {
    std::map<std::string, std::map<std::string, int>> names; // folder -> name -> object
    std::map<int, std::string> bytes;
};

enum class cut { synced_only, torn };

// The disk after a crash now. torn: besides what was synced, a prefix of
// the names made since and any sectors of the writes since, each at random.
disk_state crash_now(const disk_model& m, cut how, std::mt19937_64& random)
{
    disk_state s;
    std::set<std::size_t> seqs;
    for (const auto& [path, f] : m.folders)
        for (const name_effect& e : f.unsynced)
            seqs.insert(e.seq);
    std::size_t keep_below = 0; // the names made by calls before this one stay
    if (how == cut::torn && !seqs.empty()) {
        const std::vector<std::size_t> order(seqs.begin(), seqs.end());
        const std::size_t kept = random() % (order.size() + 1);
        keep_below = kept == order.size() ? order.back() + 1 : order[kept];
    }
    for (const auto& [path, f] : m.folders) {
        std::map<std::string, int> names = f.durable;
        for (const name_effect& e : f.unsynced)
            if (e.seq < keep_below)
                apply_names(names, e.name, e.object);
        s.names[path] = names;
        for (const auto& [name, id] : names) {
            if (s.bytes.contains(id))
                continue;
            const model_object& o = m.objects[static_cast<std::size_t>(id)];
            std::string bytes = o.durable;
            if (how == cut::torn)
                for (const byte_change& c : o.unsynced) {
                    if (c.is_truncate) {
                        if ((random() & 1) != 0)
                            apply_bytes(bytes, c);
                        continue;
                    }
                    const long long end = c.offset + static_cast<long long>(c.data.size());
                    for (long long at = c.offset; at < end;) {
                        const long long piece_end = std::min(end, (at / sector + 1) * sector);
                        if ((random() & 1) != 0)
                            put_bytes(bytes, at,
                                      c.data.substr(static_cast<std::size_t>(at - c.offset),
                                                    static_cast<std::size_t>(piece_end - at)));
                        at = piece_end;
                    }
                }
            s.bytes[id] = std::move(bytes);
        }
    }
    return s;
}

// What a reader sees now, with no crash.
disk_state current(const disk_model& m)
{
    disk_state s;
    for (const auto& [path, f] : m.folders) {
        s.names[path] = f.names;
        for (const auto& [name, id] : f.names)
            s.bytes[id] = m.objects[static_cast<std::size_t>(id)].bytes;
    }
    return s;
}

// ---------------------------------------------------------------------------
// The real folders: what they hold, and how a state is put into them.

// A file as a test compares it: its bytes, and the first name of its inode
// (which names are links of one file).
struct file_seen {
    std::string bytes;
    std::string first_link;
    bool operator==(const file_seen&) const = default;
};
using folder_contents = std::map<std::string, file_seen>; // "run/NAME", "tmp/NAME"

struct scratch_place {
    scratch_dir root;
    std::string run = (root / "run").string();
    std::string tmp = (root / "tmp").string();
    std::string pool = (root / "pool").string();

    scratch_place()
    {
        fs::create_directory(run);
        fs::create_directory(tmp);
        fs::create_directory(pool);
    }
    std::string key(const std::string& folder, const std::string& name) const
    {
        return (folder == run ? "run/" : "tmp/") + name;
    }
};

folder_contents contents_of(const scratch_place& place)
{
    folder_contents seen;
    std::map<std::pair<unsigned long long, unsigned long long>, std::string> first;
    for (const std::string& folder : {place.run, place.tmp}) {
        std::set<std::string> names = test_support::names_in(folder);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            file_seen f;
            if (S_ISREG(st.st_mode))
                f.bytes = test_support::slurp(path);
            else
                f.bytes = "(not a regular file)";
            const std::string key = place.key(folder, name);
            const auto [at, fresh] = first.try_emplace({st.st_dev, st.st_ino}, key);
            f.first_link = at->second;
            seen[key] = f;
        }
    }
    return seen;
}

std::string differences(const folder_contents& want, const folder_contents& got)
{
    std::string text;
    std::set<std::string> keys;
    for (const auto& [k, f] : want)
        keys.insert(k);
    for (const auto& [k, f] : got)
        keys.insert(k);
    for (const std::string& k : keys) {
        const auto w = want.find(k);
        const auto g = got.find(k);
        const std::optional<std::string> wb =
            w == want.end() ? std::nullopt : std::optional(w->second.bytes);
        const std::optional<std::string> gb =
            g == got.end() ? std::nullopt : std::optional(g->second.bytes);
        if (const std::string d = difference(wb, gb); !d.empty())
            text += "    " + k + ": " + d + "\n";
        else if (w != want.end() && w->second.first_link != g->second.first_link)
            text += "    " + k + ": a link of " + g->second.first_link + ", should be of " +
                    w->second.first_link + "\n";
    }
    return text;
}

// The files that were there before the recorded run, held open so that a
// state put back later can give them their own inodes again (a journal
// names the file it was made for by its inode).
struct held_files {
    std::map<int, int> fds; // object -> descriptor
    ~held_files()
    {
        for (const auto& [id, fd] : fds)
            ::close(fd);
    }
};

// Straight to the system: the table may hold a test's calls.
void write_whole(int fd, const std::string& bytes)
{
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

void clear_folder(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

// Makes the two folders hold state: the old inodes where they still live,
// new files for the rest.
void put_state(const scratch_place& place, const disk_state& state, const held_files& held)
{
    for (const auto& [id, fd] : held.fds) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const std::string kept = place.pool + "/" + std::to_string(id);
            ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, kept.c_str(), AT_SYMLINK_FOLLOW),
                      0)
                << kept;
        }
    }
    clear_folder(place.run);
    clear_folder(place.tmp);
    std::map<int, std::string> made;
    for (const auto& [folder, names] : state.names)
        for (const auto& [name, id] : names) {
            const std::string path = folder + "/" + name;
            const std::string kept = place.pool + "/" + std::to_string(id);
            const std::string& bytes = state.bytes.at(id);
            if (const auto first = made.find(id); first != made.end()) {
                ASSERT_EQ(::link(first->second.c_str(), path.c_str()), 0) << path;
            } else if (held.fds.contains(id) && fs::exists(kept)) {
                ASSERT_EQ(::link(kept.c_str(), path.c_str()), 0) << path;
                write_whole(held.fds.at(id), bytes);
                made[id] = path;
            } else {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0) << path;
                write_whole(fd, bytes);
                ::close(fd);
                made[id] = path;
            }
        }
    clear_folder(place.pool);
}

// ---------------------------------------------------------------------------
// The runs.

// Asks for a stop once the run has opened its files: the run then rolls its
// own work back, so what is left is what its opening found or put back.
class stop_when_started final : public driver::moments {
public:
    void run_start(driver::pass_state&) override { os::request_stop(SIGTERM); }
};

// Asks for a stop once the pass has reached its last reachable board: the
// run has written all it would, and rolls it back.
class stop_at_last final : public driver::moments {
public:
    explicit stop_at_last(std::int64_t boards) : boards_(boards) {}
    void entry_reached(driver::pass_state& state) override
    {
        if (state.reachable_count == boards_)
            os::request_stop(SIGTERM);
    }

private:
    std::int64_t boards_;
};

struct scenario {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;               // in the run's folder, before
    std::vector<std::pair<std::string, std::string>> links; // a second name, the file
    // The run's folder takes no new file: what it keeps goes to $TMPDIR.
    bool refuse_new_names = false;
    int status = 0;
    // The directory files after one and after two whole runs, from the
    // layout: none for a board list.
    std::map<std::string, std::string> after_one;
    std::map<std::string, std::string> after_two;
};

using adial_support::memphis_records;

// The listing of reachable boards 1..n.
std::string boards(int n)
{
    std::vector<std::string> lines = adial_support::memphis_boards(1, n);
    // A board no city reaches, which no mode but "0..." writes.
    lines.push_back(adial_support::toll_free_line);
    lines.push_back(adial_support::second_line);
    return test_support::listing_of(lines);
}

std::vector<scenario> scenarios()
{
    using adial_support::field3;
    using adial_support::old_records;
    using adial_support::room;
    const std::string old_list = "the old list, which the run replaces\r\n";
    std::map<std::string, std::string> full;
    for (const char* n : adial::slot_names)
        full[n] = filled(room);
    return {
        {"A from one file to two",
         {"A"},
         {{"blt1", boards(12)}, {"BBS.DAT", filled(room - 5)}},
         {},
         false,
         0,
         {{"BBS.DAT", field3(room) + old_records(room - 5) + memphis_records(1, 5)},
          {"BBS1.DAT", "007" + memphis_records(6, 12)}},
         {{"BBS.DAT", field3(room) + old_records(room - 5) + memphis_records(1, 5)},
          {"BBS1.DAT", "019" + memphis_records(6, 12) + memphis_records(1, 12)}}},
        {"A from two files to three",
         {"A"},
         {{"blt1", boards(12)}, {"BBS.DAT", filled(room)}, {"BBS1.DAT", filled(room - 5)}},
         {},
         false,
         0,
         {{"BBS.DAT", filled(room)},
          {"BBS1.DAT", field3(room) + old_records(room - 5) + memphis_records(1, 5)},
          {"BBS2.DAT", "007" + memphis_records(6, 12)}},
         {{"BBS.DAT", filled(room)},
          {"BBS1.DAT", field3(room) + old_records(room - 5) + memphis_records(1, 5)},
          {"BBS2.DAT", "019" + memphis_records(6, 12) + memphis_records(1, 12)}}},
        {"A into a partly filled file",
         {"A"},
         {{"blt1", boards(5)}, {"BBS.DAT", filled(10)}},
         {},
         false,
         0,
         {{"BBS.DAT", field3(15) + old_records(10) + memphis_records(1, 5)}},
         {{"BBS.DAT",
           field3(20) + old_records(10) + memphis_records(1, 5) + memphis_records(1, 5)}}},
        {"A with no directory file yet",
         {"A"},
         {{"blt1", boards(3)}},
         {},
         false,
         0,
         {{"BBS.DAT", "003" + memphis_records(1, 3)}},
         {{"BBS.DAT", "006" + memphis_records(1, 3) + memphis_records(1, 3)}}},
        {"A into a full directory",
         {"A"},
         [&] {
             auto f = full;
             f["blt1"] = boards(3);
             return f;
         }(),
         {},
         false,
         1,
         full,
         full},
        {"a board list replaced by a new file",
         {},
         {{"blt1", boards(4)}, {"mor_vex", old_list}},
         {},
         false,
         0,
         {},
         {}},
        {"a board list with a second hard link",
         {},
         {{"blt1", boards(4)}, {"mor_vex", old_list}},
         {{"mor_vex.link", "mor_vex"}},
         false,
         0,
         {},
         {}},
        {"a board list in a folder that takes no new file",
         {},
         {{"blt1", boards(4)}, {"mor_vex", old_list}},
         {},
         true,
         0,
         {},
         {}},
    };
}

// The environment of a scenario's runs: its $TMPDIR and, when it asks for
// it, a folder that takes no new file.
class run_environment {
public:
    run_environment(const scratch_place& place, bool refuse) : tmp_(place.tmp)
    {
        if (refuse)
            refused_folder = place.run;
    }
    ~run_environment() { refused_folder.clear(); }
    run_environment(const run_environment&) = delete;
    run_environment& operator=(const run_environment&) = delete;

private:
    test_support::tmpdir_for_runs tmp_;
};

test_support::driver_outcome run_here(const scratch_place& place, const scenario& s,
                                      driver::moments* extra = nullptr)
{
    const calls_in_place calls(s.refuse_new_names ? refusing : os::system_files);
    auto outcome = test_support::run_driver(place.run, s.args, extra);
    os::request_stop(0); // the stop flag outlives the run
    return outcome;
}

// The run's folder as the layout says a run leaves it: the files of before,
// those given over them, and nothing else.
folder_contents expected_directory(const scenario& s,
                                   const std::map<std::string, std::string>& files)
{
    folder_contents want;
    for (const auto& [name, bytes] : s.files)
        want["run/" + name] = {bytes, "run/" + name};
    for (const auto& [name, bytes] : files)
        want["run/" + name] = {bytes, "run/" + name};
    return want;
}

// What a state puts into the folders, as contents_of would see it there.
folder_contents contents_of(const scratch_place& place, const disk_state& state)
{
    folder_contents seen;
    std::map<int, std::string> first;
    for (const std::string& folder : {place.run, place.tmp}) {
        const auto names = state.names.find(folder);
        if (names == state.names.end())
            continue;
        for (const auto& [name, id] : names->second) {
            const std::string key = place.key(folder, name);
            const auto [at, fresh] = first.try_emplace(id, key);
            seen[key] = {state.bytes.at(id), at->second};
        }
    }
    return seen;
}

// Whether a file that was there before differs in what a crash left, so
// that the next run had to put it back.
bool put_back_any(const folder_contents& before, const folder_contents& left)
{
    for (const auto& [key, file] : before) {
        const auto now = left.find(key);
        if (now == left.end() || now->second.bytes != file.bytes)
            return true;
    }
    return false;
}

struct tally {
    std::size_t points = 0;
    std::size_t failures = 0;
    std::size_t put_back = 0; // crashes after which an old file had to be put back
    std::size_t as_after = 0; // crashes after which the run counted whole
};

// How many torn crashes are tried at each point, each with its own seed.
constexpr int torn_tries = 4;
// Points tried at most in a run; a longer log is sampled evenly.
constexpr std::size_t most_points = 120;

// The model itself, on calls made up here: what a crash keeps of a file's
// bytes and of a folder's names.
TEST(crash_model, keeps_what_was_synced_and_tears_the_rest_at_sectors)
{
    const std::string f = "/f";
    disk_model m;
    m.objects.push_back({"old", "old", {}});
    m.folders[f].names = m.folders[f].durable = {{"a", 0}};
    const auto write = [](int id, long long at, std::string data) {
        change c;
        c.what = change::kind::write;
        c.object = id;
        c.offset = at;
        c.data = std::move(data);
        return c;
    };
    const auto names = [&](std::vector<name_change> n) {
        change c;
        c.what = change::kind::names;
        c.names = std::move(n);
        return c;
    };
    change sync_a;
    sync_a.what = change::kind::sync_file;
    sync_a.object = 0;
    change sync_f;
    sync_f.what = change::kind::sync_folder;
    sync_f.folder = f;
    std::mt19937_64 random(1);
    std::size_t seq = 0;
    const auto bytes_of = [&](const disk_state& d, const std::string& name) {
        const auto& n = d.names.at(f);
        return n.contains(name) ? d.bytes.at(n.at(name)) : std::string("(none)");
    };

    m.apply(write(0, 0, "new!"), seq++);
    EXPECT_EQ(bytes_of(crash_now(m, cut::synced_only, random), "a"), "old");
    m.apply(sync_a, seq++);
    EXPECT_EQ(bytes_of(crash_now(m, cut::synced_only, random), "a"), "new!");

    // 600 bytes from offset 4: one piece in the first sector, one in the second.
    m.apply(write(0, 4, std::string(600, 'x')), seq++);
    EXPECT_EQ(bytes_of(crash_now(m, cut::synced_only, random), "a"), "new!");
    std::set<std::string> torn;
    for (int i = 0; i < 64; ++i)
        torn.insert(bytes_of(crash_now(m, cut::torn, random), "a"));
    const std::string first = "new!" + std::string(508, 'x');
    const std::string second = "new!" + std::string(508, '\0') + std::string(92, 'x');
    EXPECT_EQ(torn, (std::set<std::string>{"new!", first, second, first + std::string(92, 'x')}));

    // A new name lasts once its folder is synced; its bytes once it is.
    m.apply(names({{f, "b", 1}}), seq++);
    m.apply(write(1, 0, "b"), seq++);
    EXPECT_EQ(bytes_of(crash_now(m, cut::synced_only, random), "b"), "(none)");
    m.apply(sync_f, seq++);
    EXPECT_EQ(bytes_of(crash_now(m, cut::synced_only, random), "b"), "");

    // A rename is all or nothing, and undone without a sync of its folder.
    m.apply(names({{f, "a", -1}, {f, "c", 0}}), seq++);
    EXPECT_EQ(crash_now(m, cut::synced_only, random).names.at(f),
              (std::map<std::string, int>{{"a", 0}, {"b", 1}}));
    std::set<std::map<std::string, int>> seen;
    for (int i = 0; i < 32; ++i)
        seen.insert(crash_now(m, cut::torn, random).names.at(f));
    EXPECT_EQ(seen,
              (std::set<std::map<std::string, int>>{{{"a", 0}, {"b", 1}}, {{"b", 1}, {"c", 0}}}));
}

class crash : public testing::TestWithParam<std::size_t> {};

// The model of what the two folders hold now, each file there held open.
void start_model(const scratch_place& place, disk_model& model, held_files& held)
{
    const std::lock_guard<std::mutex> locked(recorded.lock);
    recorded.log.clear();
    recorded.ids.clear();
    recorded.labels.clear();
    recorded.escapes.clear();
    recorded.run_folder = fs::canonical(place.run).string();
    recorded.tmp_folder = fs::canonical(place.tmp).string();
    ASSERT_EQ(place.run, recorded.run_folder) << "a scratch folder behind a link";
    for (const std::string& folder : {recorded.run_folder, recorded.tmp_folder}) {
        model_folder& f = model.folders[folder];
        for (const std::string& name : test_support::names_in(folder)) {
            const std::string path = folder + "/" + name;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            const auto [at, fresh] = recorded.ids.try_emplace(
                {st.st_dev, st.st_ino}, static_cast<int>(recorded.labels.size()));
            if (fresh) {
                recorded.labels.push_back(name);
                const std::string bytes = test_support::slurp(path);
                model.objects.push_back({bytes, bytes, {}});
                held.fds[at->second] = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(held.fds[at->second], 0);
            }
            f.names[name] = at->second;
        }
        f.durable = f.names;
    }
}

struct recorded_run {
    std::vector<change> log;
    std::string calls; // the log, one call a line, for the messages
    test_support::driver_outcome outcome;
    folder_contents ended; // the folders once it ended
};

// One run under the recorder, from the state start_model took.
void record_run(const scratch_place& place, const scenario& s, driver::moments* extra,
                recorded_run& run)
{
    below = s.refuse_new_names ? &refusing : &os::system_files;
    {
        const calls_in_place calls(recorder);
        run.outcome = test_support::run_driver(place.run, s.args, extra);
    }
    os::request_stop(0);
    below = &os::system_files;
    run.ended = contents_of(place);
    const std::lock_guard<std::mutex> locked(recorded.lock);
    run.log = recorded.log;
    for (std::size_t i = 0; i < run.log.size(); ++i)
        run.calls += "    " + std::to_string(i) + ": " + run.log[i].shown + "\n";
    for (const std::string& e : recorded.escapes)
        ADD_FAILURE() << s.what << ": " << e;
}

// The states every crash must end in: the folders before the run the
// crashes interrupt, after it, and after a second whole run.
struct outcomes {
    folder_contents before;
    folder_contents after;
    folder_contents after_two;
};

struct crash_report {
    tally synced;
    tally torn;
    // What the last crash that kept only what was synced and had files put
    // back left on disk: the most a next run has to put back.
    std::optional<disk_state> most_to_put_back;
};

// Crashes the recorded run at each of its points, in both ways, and runs
// the program twice on what each leaves: once stopped as soon as it has
// opened its files, which must leave the state before or after, then whole.
void try_crashes(const scratch_place& place, const scenario& s, const disk_model& start,
                 const recorded_run& run, const held_files& held, const outcomes& expected,
                 const std::string& label, unsigned long long seed, crash_report& report)
{
    const std::vector<change>& log = run.log;
    // The model must see what the run did, else a change went around the table.
    std::vector<disk_model> models; // the model before each call
    models.reserve(log.size() + 1);
    disk_model m = start;
    for (std::size_t i = 0; i < log.size(); ++i) {
        models.push_back(m);
        m.apply(log[i], i);
    }
    models.push_back(m);
    EXPECT_EQ(differences(run.ended, contents_of(place, current(m))), "")
        << label << ": the files differ from what the calls through os::files made of them";

    // The points where the disk can differ: before each call that changes
    // the model, and after the last.
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i <= log.size(); ++i)
        if (i == log.size() || log[i].what != change::kind::none)
            points.push_back(i);
    const std::size_t all_points = points.size();
    if (points.size() > most_points) {
        std::vector<std::size_t> sampled;
        for (std::size_t j = 0; j < most_points; ++j)
            sampled.push_back(points[j * (points.size() - 1) / (most_points - 1)]);
        points = sampled;
    }

    std::size_t shown_failures = 0;
    for (const std::size_t k : points)
        for (int attempt = 0; attempt <= torn_tries; ++attempt) {
            const cut how = attempt == 0 ? cut::synced_only : cut::torn;
            std::mt19937_64 random(seed * 1000003ULL + k * 7919ULL +
                                   static_cast<unsigned long long>(attempt));
            const disk_state crashed = crash_now(models[k], how, random);
            put_state(place, crashed, held);
            const folder_contents left = contents_of(place);

            stop_when_started stop;
            const test_support::driver_outcome opening = run_here(place, s, &stop);
            const folder_contents found = contents_of(place);
            const bool as_before = found == expected.before;
            const bool as_after = found == expected.after;
            const bool put_back = as_before && put_back_any(expected.before, left);
            std::string fault;
            if (!as_before && !as_after)
                fault = "  the next run left neither the state before nor after:\n" +
                        differences(expected.before, found) + "  (against the state after:)\n" +
                        differences(expected.after, found);
            else if (put_back && opening.err.find("put back as it was before an interrupted "
                                                  "run") == std::string::npos)
                fault = "  files put back without a word on stderr: " + opening.err + "\n";

            const test_support::driver_outcome rerun = run_here(place, s);
            const folder_contents last = contents_of(place);
            const folder_contents& want = as_after ? expected.after_two : expected.after;
            if (rerun.status != s.status)
                fault += "  the rerun ended with status " + std::to_string(rerun.status) + ": " +
                         rerun.out + rerun.err + "\n";
            if (last != want)
                fault += "  the rerun did not add each record once (against " +
                         std::string(as_after ? "two" : "one") + " whole runs):\n" +
                         differences(want, last);

            tally& t = how == cut::synced_only ? report.synced : report.torn;
            ++t.points;
            t.put_back += put_back ? 1U : 0U;
            t.as_after += as_after ? 1U : 0U;
            if (how == cut::synced_only && put_back)
                report.most_to_put_back = crashed;
            if (!fault.empty()) {
                ++t.failures;
                if (shown_failures++ == 0)
                    ADD_FAILURE() << label << ": the calls of the run:\n" << run.calls;
                if (shown_failures <= 3)
                    ADD_FAILURE() << label << ": crash before call " << k << " of " << log.size()
                                  << " ("
                                  << (k < log.size() ? log[k].shown : std::string("the end"))
                                  << "), "
                                  << (how == cut::synced_only ? "only what was synced"
                                                              : "a torn part of the rest too")
                                  << ":\n  left on disk:\n"
                                  << differences(expected.before, left) << fault;
            }
        }
    std::printf("[ crash    ] %s: %zu calls logged, %zu points%s\n", label.c_str(), log.size(),
                all_points,
                points.size() < all_points
                    ? (" (" + std::to_string(points.size()) + " sampled evenly)").c_str()
                    : "");
    for (const auto& [what, t] :
         {std::pair<const char*, const tally&>{"only what was synced", report.synced},
          {"torn writes too", report.torn}})
        std::printf("[ crash    ]   %s: %zu crash points tried, %zu failures (%zu put back, %zu "
                    "kept whole)\n",
                    what, t.points, t.failures, t.put_back, t.as_after);
}

TEST_P(crash, every_file_is_as_before_or_as_after_and_a_rerun_adds_each_record_once)
{
    const scenario s = scenarios()[GetParam()];
    scratch_place place;
    for (const auto& [name, bytes] : s.files)
        adial_support::put(place.run + "/" + name, bytes);
    for (const auto& [link, file] : s.links)
        fs::create_hard_link(place.run + "/" + file, place.run + "/" + link);
    const run_environment environment(place, s.refuse_new_names);

    disk_model start;
    held_files held;
    start_model(place, start, held);
    outcomes expected;
    expected.before = contents_of(place);
    recorded_run first;
    record_run(place, s, nullptr, first);
    if (s.refuse_new_names) {
        const bool kept_in_tmp =
            std::any_of(first.log.begin(), first.log.end(), [](const change& c) {
                return std::any_of(c.names.begin(), c.names.end(), [](const name_change& n) {
                    return n.folder == recorded.tmp_folder && n.object >= 0;
                });
            });
        EXPECT_TRUE(kept_in_tmp) << "nothing made in $TMPDIR; the calls:\n" << first.calls;
    }
    ASSERT_EQ(first.outcome.status, s.status)
        << first.outcome.out << first.outcome.err << "the calls:\n"
        << first.calls;
    expected.after = first.ended;
    if (!s.after_one.empty()) {
        EXPECT_EQ(differences(expected_directory(s, s.after_one), expected.after), "")
            << "one whole run";
    } else {
        EXPECT_NE(expected.after, expected.before) << "the run wrote no list";
    }
    // A second whole run, for the crashes after which the first one counts.
    const test_support::driver_outcome second = run_here(place, s);
    EXPECT_EQ(second.status, s.status) << second.out << second.err;
    expected.after_two = contents_of(place);
    if (!s.after_two.empty()) {
        EXPECT_EQ(differences(expected_directory(s, s.after_two), expected.after_two), "")
            << "two whole runs";
    }

    crash_report report;
    try_crashes(place, s, start, first, held, expected, s.what, GetParam(), report);

    // Then a crash while the next run puts back the most a crash can leave:
    // what that run leaves must be put back in its turn.
    crash_report again;
    if (report.most_to_put_back) {
        put_state(place, *report.most_to_put_back, held);
        disk_model left;
        held_files held_left;
        start_model(place, left, held_left);
        stop_when_started stop;
        recorded_run recovery;
        record_run(place, s, &stop, recovery);
        try_crashes(place, s, left, recovery, held_left, expected,
                    std::string(s.what) + ", crashed while putting back", GetParam() + 1000, again);
        EXPECT_GT(again.synced.points, 1U) << "the run that puts back made no call";
    }

    // And a crash while a run stopped at its last board rolls itself back.
    crash_report stopped;
    {
        put_state(place, current(start), held);
        disk_model fresh;
        held_files held_fresh;
        start_model(place, fresh, held_fresh);
        stop_at_last stop(first.outcome.reachable);
        recorded_run rolled_back;
        record_run(place, s, &stop, rolled_back);
        EXPECT_EQ(rolled_back.ended, expected.before) << "a stopped run left its work";
        try_crashes(place, s, fresh, rolled_back, held_fresh, expected,
                    std::string(s.what) + ", crashed while a stopped run rolls back",
                    GetParam() + 2000, stopped);
    }
    EXPECT_EQ(report.synced.failures + report.torn.failures + again.synced.failures +
                  again.torn.failures + stopped.synced.failures + stopped.torn.failures,
              0U)
        << s.what;
}

INSTANTIATE_TEST_SUITE_P(runs, crash, testing::Range<std::size_t>(0, scenarios().size()),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                             std::string name = scenarios()[param.param].what;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
