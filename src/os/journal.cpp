/*
 * Saves the old bytes of files about to change, so that an interrupted run can be undone. Callers
 * register files with keep and keep_absent, then seal writes the table of entries, the old bytes
 * in the same order, and last the header; commit deletes the result, while roll_back writes the
 * bytes back. After a kill, recover_journal reads the same layout from disk and goes through the
 * same apply and put_back as roll_back. The old bytes carry no offsets of their own: writer and
 * readers find them by walking entries and regions in one order, so that order must match
 * everywhere.
 */
#include "os/journal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

#include "os/failure.hpp"
#include "os/notice.hpp"
#include "os/path.hpp"
#include "text/escaped.hpp"

namespace os {

namespace {

// The layout of a journal file. The header is written last, alone in the
// first sector; the body (the entries, then the old bytes) follows it.
constexpr std::array<char, 16> magic{'M', 'O', 'R', 'V', 'E', 'X', ' ', 'J',
                                     'O', 'U', 'R', 'N', 'A', 'L', ' ', '1'};
// The 16 bytes of magic and five 8-byte numbers: 16 + 5 * 8 = 56. A field added in header_of
// changes this and the offsets read_sealed uses.
constexpr std::size_t header_size = 56;
// Until the header is written, the bytes ahead of the body are a hole that reads as zeros, so a
// journal cut short there fails the test of magic.
constexpr long long body_start = 512;
constexpr std::size_t chunk = 64 * 1024;

// FNV-1a, 64 bits: a torn or stale write shows, which is all it is for.
struct checksum {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add(const char* data, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < size; ++i) {
            // The cast matters where char is signed: a byte such as 0xff would otherwise widen to
            // 64 set bits and change the sum.
            value ^= static_cast<unsigned char>(data[i]);
            value *= 0x100000001b3ULL;
        }
    }
};

// Lowest byte first whatever the machine's own order: 258 becomes 2, 1 and six zeros. get_u64 is
// its inverse.
void put_u64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint64_t get_u64(const char* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Reads the table of entries back; false for one that does not parse.
struct table_reader {
    // Only a reference: the string must outlive the reader.
    const std::string& bytes;
    std::size_t at = 0;
    bool ok = true;

    std::uint64_t u64()
    {
        // at never passes the end, so this subtraction cannot wrap, as at + 8 or at + size could
        // with a size read from the file. After a failure at stays put, and the 0 returned makes a
        // following text() ask for nothing.
        if (bytes.size() - at < 8) {
            ok = false;
            return 0;
        }
        const std::uint64_t v = get_u64(bytes.data() + at);
        at += 8;
        return v;
    }
    std::string text(std::uint64_t size)
    {
        // Compared in 64 bits before the size is narrowed for substr.
        if (bytes.size() - at < size) {
            ok = false;
            return {};
        }
        std::string t = bytes.substr(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        return t;
    }
};

// The order of fields here is the format, and decode must read the same one. An entry with
// one-letter path and shown and no regions makes a table of 66 bytes: 8 for the count, seven
// numbers of 8, and 2 letters.
std::string encode(const std::vector<journal::entry>& entries)
{
    std::string out;
    put_u64(out, entries.size());
    for (const journal::entry& e : entries) {
        put_u64(out, e.existed ? 1 : 0);
        put_u64(out, e.path.size());
        out += e.path;
        put_u64(out, e.shown.size());
        out += e.shown;
        put_u64(out, e.identity.device);
        put_u64(out, e.identity.inode);
        put_u64(out, static_cast<std::uint64_t>(e.old_length));
        put_u64(out, e.regions.size());
        for (const auto& [offset, length] : e.regions) {
            put_u64(out, static_cast<std::uint64_t>(offset));
            put_u64(out, static_cast<std::uint64_t>(length));
        }
    }
    return out;
}

bool decode(const std::string& bytes, std::vector<journal::entry>& entries)
{
    table_reader in{bytes};
    const std::uint64_t count = in.u64();
    // Both loops also stop once the reader fails, so a huge count ends when the bytes run out.
    // Entries read before a failure stay in the vector, which is of use only when decode returns
    // true.
    for (std::uint64_t i = 0; in.ok && i < count; ++i) {
        journal::entry e;
        e.existed = in.u64() != 0;
        e.path = in.text(in.u64());
        e.shown = in.text(in.u64());
        // The table holds only device and inode of the identity, so the kind is set here.
        e.identity.kind = file_kind::regular;
        e.identity.device = in.u64();
        e.identity.inode = in.u64();
        e.old_length = static_cast<long long>(in.u64());
        const std::uint64_t regions = in.u64();
        for (std::uint64_t r = 0; in.ok && r < regions; ++r) {
            const auto offset = static_cast<long long>(in.u64());
            const auto length = static_cast<long long>(in.u64());
            // Numbers are stored unsigned, so one with the top bit set comes back negative. A
            // negative length would walk the position in the old bytes backwards.
            if (offset < 0 || length < 0)
                in.ok = false;
            e.regions.emplace_back(offset, length);
        }
        entries.push_back(std::move(e));
    }
    // Bytes left over behind the last entry also make the table invalid.
    return in.ok && in.at == bytes.size();
}

std::string header_of(std::uint64_t table_length, std::uint64_t body_length, std::uint64_t body_sum)
{
    std::string h(magic.data(), magic.size());
    put_u64(h, table_length);
    put_u64(h, body_length);
    put_u64(h, body_sum);
    put_u64(h, 0);
    checksum sum;
    sum.add(h.data(), h.size());
    // This sum covers the 48 bytes ahead of it; body_sum covers the table and the old bytes.
    put_u64(h, sum.value);
    return h;
}

// Copies length bytes from offset of one file to another's, through a
// buffer, adding them to sum when one is given.
bool copy_bytes(int from, long long from_at, int to, long long to_at, long long length,
                checksum* sum)
{
    std::string buffer(chunk, '\0');
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<long long>(length, chunk));
        if (!read_exactly(from, buffer, want, from_at))
            return false;
        if (sum != nullptr)
            sum->add(buffer.data(), want);
        if (!write_all_at(to, buffer.data(), want, to_at))
            return false;
        from_at += static_cast<long long>(want);
        to_at += static_cast<long long>(want);
        length -= static_cast<long long>(want);
    }
    return true;
}

// Whether the file open on file holds length bytes at offset other than the
// journal's, from data on.
bool differs(int journal_fd, long long data, int file, long long offset, long long length)
{
    std::string kept;
    std::string now;
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<long long>(length, chunk));
        // A read that fails, as on a file that is now shorter, counts as a difference. It is no
        // error here: put_back copies the region next and reports what fails there.
        if (!read_exactly(journal_fd, kept, want, data) || !read_exactly(file, now, want, offset))
            return true;
        if (kept != now)
            return true;
        data += static_cast<long long>(want);
        offset += static_cast<long long>(want);
        length -= static_cast<long long>(want);
    }
    return false;
}

// What putting one file back did.
enum class put { as_it_was, changed, left, failed };

long long kept_bytes(const journal::entry& e)
{
    long long total = 0;
    for (const auto& region : e.regions)
        total += region.second;
    return total;
}

// Puts one file back from the journal open on fd, its old bytes from data
// on, the file named relative to folder. A file that is gone, or is another
// file now (the folder was copied, or the file replaced by hand), is left
// as it is: the journal is not its.
put put_back(const journal::entry& e, const std::string& folder, int fd, long long data)
{
    // A relative path is taken from the journal's folder, not from the working directory of the
    // run that recovers.
    const std::string path = is_absolute(e.path) ? e.path : folder + "/" + e.path;
    if (!e.existed) {
        bool changed = true;
        if (!remove_file(path)) {
            if (errno != ENOENT)
                return put::failed;
            changed = false;
        }
        // Flushed even when the file was already gone: an earlier attempt may have removed it and
        // been cut short before the flush.
        if (!sync_folder(folder_of(path)))
            return put::failed;
        return changed ? put::changed : put::as_it_was;
    }
    const int file = open_file_once(path, O_RDWR | nonblocking);
    if (file < 0)
        return errno == ENOENT ? put::left : put::failed;
    const unique_fd held(file);
    file_info now;
    if (!info_of(file, now))
        return put::failed;
    // Never write into a file that is not the one the journal was made for.
    if (!now.same_file(e.identity))
        return put::left;
    // A file that grew or shrank has changed even if its kept regions still match.
    bool changed = now.size != e.old_length;
    for (const auto& [offset, length] : e.regions) {
        // The comparison must come before the copy, which makes both sides equal. Once a change is
        // known no more is compared, but each region is still written.
        changed = changed || differs(fd, data, file, offset, length);
        if (!copy_bytes(fd, data, file, offset, length, nullptr))
            return put::failed;
        data += length;
    }
    // Cuts off what the run appended: a file of 1000 bytes grown to 1500 is 1000 again. keep clips
    // regions to the old length, so no restored byte is lost here.
    if (!truncate_file(file, e.old_length) || !sync_file(file))
        return put::failed;
    return changed ? put::changed : put::as_it_was;
}

// Stops at the first file that fails. Those before it stay put back, and a later attempt writes
// the same bytes to them again. found may be null, as it is from roll_back.
bool apply(const std::vector<journal::entry>& entries, const std::string& journal_name, int fd,
           long long data, recovery* found, std::string& failed_name) noexcept
{
    try {
        const std::string folder = folder_of(journal_name);
        for (const journal::entry& e : entries) {
            const put done = put_back(e, folder, fd, data);
            // Moved on whatever the outcome: the old bytes of a file that was left still lie in
            // the journal ahead of the next file's.
            data += kept_bytes(e);
            if (done == put::failed) {
                failed_name = e.shown;
                return false;
            }
            if (found != nullptr && done == put::changed)
                found->files.push_back(e.shown);
            if (found != nullptr && done == put::left)
                found->left.push_back(e.shown);
        }
        return true;
    } catch (...) { // out of memory for a buffer
        // Callers explain a failure by errno, so an exception has to set one.
        errno = ENOMEM;
        failed_name = entries.empty() ? std::string() : entries.front().shown;
        return false;
    }
}

// A name already gone counts as removed, and the folder is flushed all the same, so a removal
// whose flush failed can be tried again.
bool remove_journal(const std::string& name)
{
    if (!remove_file(name) && errno != ENOENT)
        return false;
    return sync_folder(folder_of(name));
}

} // namespace

void journal::keep(const std::string& path, const std::string& shown, int fd,
                   const std::vector<std::pair<long long, long long>>& regions)
{
    entry e;
    e.path = path;
    e.shown = shown;
    if (!info_of(fd, e.identity))
        e.identity = {};
    e.old_length = e.identity.size;
    for (const auto& [offset, length] : regions) {
        // Only bytes that exist can be kept. With an old length of 1000, region (900, 300) becomes
        // (900, 100), and (1000, 50) is dropped, since truncation alone undoes an append.
        const long long end = std::min(offset + length, e.old_length);
        if (end > offset)
            e.regions.emplace_back(offset, end - offset);
    }
    entries_.push_back(std::move(e));
    // Borrowed, not owned: the descriptor must stay open until seal has read the old bytes through
    // it, and the journal does not close it.
    fds_.push_back(fd);
}

void journal::keep_absent(const std::string& path, const std::string& shown)
{
    entry e;
    e.existed = false;
    e.path = path;
    e.shown = shown;
    entries_.push_back(std::move(e));
    // Holds the place so that fds_ and entries_ share indexes. seal never reads from it, as such
    // an entry has no regions.
    fds_.push_back(-1);
}

bool journal::seal()
{
    // O_EXCL makes this fail if a journal is already there, and that one is not removed, as fail
    // is not used yet. Mode 0600 keeps the copied bytes to the owner.
    const int fd = open_file_once(name_, O_RDWR | O_CREAT | O_EXCL | no_follow, 0600);
    if (fd < 0)
        return false;
    fd_ = unique_fd(fd);
    const auto fail = [this] {
        // Closing and removing may change errno, and the caller needs the first error.
        const int error = errno;
        fd_.close();
        remove_file(name_);
        errno = error;
        return false;
    };
    const std::string table = encode(entries_);
    table_size_ = static_cast<long long>(table.size());
    checksum sum;
    sum.add(table.data(), table.size());
    if (!write_all_at(fd, table.data(), table.size(), body_start))
        return fail();
    // With a table of 66 bytes the first old byte lands at 512 + 66 = 578. The sum runs on from
    // the table into these bytes, the order in which read_sealed adds them.
    long long at = body_start + static_cast<long long>(table.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        for (const auto& [offset, length] : entries_[i].regions) {
            if (!copy_bytes(fds_[i], offset, fd, at, length, &sum))
                return fail();
            at += length;
        }
    }
    // The body and the journal's name last before the header makes it valid.
    if (!sync_file(fd) || !sync_folder(folder_of(name_)))
        return fail();
    const std::string header =
        header_of(table.size(), static_cast<std::uint64_t>(at - body_start), sum.value);
    if (!write_all_at(fd, header.data(), header.size(), 0) || !sync_file(fd))
        return fail();
    // Until this is set, commit and roll_back have nothing to do and return true.
    sealed_ = true;
    return true;
}

bool journal::commit()
{
    if (!sealed_)
        return true;
    fd_.close();
    if (!remove_journal(name_))
        return false;
    sealed_ = false;
    return true;
}

bool journal::roll_back() noexcept
{
    if (!sealed_)
        return true;
    std::string failed;
    if (!apply(entries_, name_, fd_.get(), body_start + table_size_, nullptr, failed))
        return false;
    // The files are dealt with by now. Should the journal remain, applying it again writes the
    // same bytes.
    fd_.close();
    sealed_ = false;
    return remove_journal(name_);
}

// found.what is not looked at, so files put back before a failed recovery stopped are told too.
void tell_recovery(const recovery& found, std::ostream& notices)
{
    for (const std::string& file : found.files)
        notice(notices, text::escaped(file) + ": put back as it was before an interrupted run");
    for (const std::string& file : found.left)
        notice(notices,
               text::escaped(file) + ": not the file an interrupted run changed; left as it is");
}

namespace {

// Reads the journal open on fd (info: what it is) into entries and table,
// when it was sealed and is whole: its header, its table and the checksum
// over the old bytes too.
bool read_sealed(int fd, const file_info& info, std::vector<journal::entry>& entries,
                 std::string& table)
{
    std::string header;
    bool valid = read_exactly(fd, header, header_size, 0) &&
                 std::equal(magic.begin(), magic.end(), header.begin());
    if (valid) {
        // Rebuilding the header from its three numbers and comparing all of it checks the zero
        // field and the header's own sum at once.
        const std::string again = header_of(
            get_u64(header.data() + 16), get_u64(header.data() + 24), get_u64(header.data() + 32));
        valid = again == header;
    }
    if (!valid)
        return false;
    const std::uint64_t table_length = get_u64(header.data() + 16);
    const std::uint64_t body_length = get_u64(header.data() + 24);
    // The body must fill the file exactly: 1600 bytes need a body_length of 1088. This also bounds
    // table_length by the file's size before that much is read.
    valid = table_length <= body_length && info.size >= body_start &&
            body_length == static_cast<std::uint64_t>(info.size - body_start);
    if (valid)
        valid = read_exactly(fd, table, static_cast<std::size_t>(table_length), body_start) &&
                decode(table, entries);
    // The old bytes too must be what was written.
    checksum sum;
    std::string buffer;
    // Starts at the table again, since the sum covers it as well.
    for (long long at = body_start; valid && at < info.size;) {
        const auto want = static_cast<std::size_t>(std::min<long long>(info.size - at, chunk));
        valid = read_exactly(fd, buffer, want, at);
        sum.add(buffer.data(), want);
        at += static_cast<long long>(want);
    }
    return valid && sum.value == get_u64(header.data() + 32);
}

} // namespace

recovery recover_journal(const std::string& name)
{
    recovery found;
    file_info at_name;
    // Nothing at the name is the usual case and leaves the outcome at none.
    if (!link_info_at(name, at_name)) {
        if (errno != ENOENT) {
            found.what = recovery::outcome::in_the_way;
            found.reason = system_reason(name, errno);
        }
        return found;
    }
    // Only a file this user made there is read, and never through a link.
    const int fd = at_name.kind == file_kind::regular
                       ? open_file_once(name, O_RDONLY | nonblocking | no_follow)
                       : -1;
    const unique_fd held(fd);
    file_info info;
    // The name may have come to mean another file between the look and the open, so the open file
    // is compared with the one seen. Root may recover a journal of any owner.
    if (fd < 0 || !info_of(fd, info) || !info.same_file(at_name) ||
        (!runs_as_root() && info.owner != current_user())) {
        found.what = recovery::outcome::in_the_way;
        found.reason = name + ": not a journal this user's runs made";
        return found;
    }
    std::vector<journal::entry> entries;
    std::string table;
    if (!read_sealed(fd, info, entries, table)) {
        // Never valid: no file changed before it would have been.
        found.what = remove_journal(name) ? recovery::outcome::unsealed : recovery::outcome::failed;
        if (found.what == recovery::outcome::failed)
            found.reason = system_reason(name, errno);
        return found;
    }
    std::string failed;
    // The table's size tells where the old bytes begin, as table_size_ does for roll_back.
    if (!apply(entries, name, fd, body_start + static_cast<long long>(table.size()), &found,
               failed)) {
        found.what = recovery::outcome::failed;
        found.reason = system_reason(failed, errno);
        return found;
    }
    // Reached also when some files were left as they are, so the next run does not meet the same
    // journal again.
    if (!remove_journal(name)) {
        found.what = recovery::outcome::failed;
        found.reason = system_reason(name, errno);
        return found;
    }
    found.what = recovery::outcome::put_back;
    return found;
}

} // namespace os
