#include "adial/adial.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "outdial/outdial.hpp"
#include "text/columns.hpp"
#include "text/platform.hpp"
#include "text/stop.hpp"
#include "text/textio.hpp"

namespace adial {

namespace {

constexpr std::array<const char*, 5> slot_names{"BBS.DAT", "BBS1.DAT", "BBS2.DAT", "BBS3.DAT",
                                                "BBS4.DAT"};
constexpr int slot_total = static_cast<int>(slot_names.size());
constexpr std::int64_t slot_room = 595;
constexpr std::size_t count_length = 3;
constexpr std::size_t record_length = 74;
constexpr std::size_t record_name_room = 24;
constexpr std::size_t first_line_room = 9;
// Whole records per write, so a file cut short by a kill still ends on a
// record boundary.
constexpr std::size_t flush_size = 100 * record_length;
constexpr const char* disk_message = "Error: Check diskspace";

// "007", "595": leading zeros read back through the decimal conversion.
std::string count_field(std::int64_t count)
{
    std::string digits = std::to_string(count);
    if (digits.size() < count_length)
        digits.insert(0, count_length - digits.size(), '0');
    return digits;
}

ssize_t read_at(int fd, char* data, std::size_t size, off_t offset) noexcept
{
    ssize_t got;
    do
        got = ::pread(fd, data, size, offset);
    while (got < 0 && errno == EINTR);
    return got;
}

// The value of a directory file's count field: its first line in text mode,
// at most 9 characters, of which the first three count. Only a few bytes are
// read, never the whole file (line_reader would take a 64 KiB chunk); 16
// raw bytes always hold the first three characters, even as CR LF pairs.
std::int64_t read_count_field(const std::string& path)
{
    const text::unique_fd fd = text::open_for_reading(path);
    if (!fd)
        return 0;
    std::array<char, 16> raw{};
    const ssize_t got = read_at(fd.get(), raw.data(), raw.size(), 0);
    if (got <= 0)
        return 0;
    const auto size = static_cast<std::size_t>(got);
    std::string line;
    bool text_ended = false;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < size && taken < first_line_room; ++i) {
        char c = raw[i];
        if (c == '\x1A')
            break;
        if (c == '\r' && i + 1 < size && raw[i + 1] == '\n') {
            c = '\n';
            ++i;
        }
        ++taken;
        if (c == '\0')
            text_ended = true;
        if (!text_ended)
            line.push_back(c);
        if (c == '\n')
            break;
    }
    text::mid_columns(line, static_cast<int>(count_length), 1);
    const int value = text::decimal_value(line);
    return value > 0 ? value : 0;
}

// Moves path to backup without ever replacing a file named backup.
bool rename_aside(const std::string& path, const std::string& backup) noexcept
{
    if (text::rename_no_replace(path.c_str(), backup.c_str()) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat st;
    if (::lstat(backup.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(path.c_str(), backup.c_str()) == 0;
}

} // namespace

struct directory::impl {
    // How this run changed a file, and what puts it back.
    enum class touch { none, created, replaced, appended };

    struct slot {
        std::int64_t count = 0;   // entries at the start; 595 for a file counted full
        std::int64_t added = 0;   // entries booked in this run
        std::int64_t written = 0; // records written in this run
        touch how = touch::none;
        std::string backup;   // replaced: the old file, renamed aside
        off_t old_length = 0; // appended: length before the run
        std::string old_head; // appended: first bytes (at most 3) before the run
    };

    enum class phase { working, committed, rolled_back };

    explicit impl(std::string dir) : folder(std::move(dir)) {}

    std::string path(int i) const
    {
        return folder.empty() ? std::string(slot_names[static_cast<std::size_t>(i)])
                              : folder + "/" + slot_names[static_cast<std::size_t>(i)];
    }

    [[noreturn]] void fail(const std::string& message)
    {
        roll_back();
        throw text::failure(message, 255);
    }
    [[noreturn]] void fail_disk() { fail(disk_message); }
    [[noreturn]] void fail_open(int i)
    {
        fail(std::string("Error: cannot write ") + slot_names[static_cast<std::size_t>(i)]);
    }

    void start_slot(int i)
    {
        if (slots[static_cast<std::size_t>(i)].count > 0)
            start_existing(i);
        else
            start_fresh(i);
        current = i;
    }

    // A file that holds entries keeps its old count field, so that it never
    // claims records it does not hold; records go behind whatever it holds.
    void start_existing(int i)
    {
        slot& s = slots[static_cast<std::size_t>(i)];
        const std::string name = path(i);
        text::unique_fd opened(text::open_file(name, O_RDWR));
        struct stat st;
        if (!opened || ::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode))
            fail_open(i);
        std::array<char, count_length> head{};
        const ssize_t got =
            read_at(opened.get(), head.data(),
                    std::min<std::size_t>(head.size(), static_cast<std::size_t>(st.st_size)), 0);
        if (got < 0)
            fail_open(i);
        s.old_length = st.st_size;
        s.old_head.assign(head.data(), static_cast<std::size_t>(got));
        s.how = touch::appended;
        fd = std::move(opened);
        // A count field shorter than three characters ("7"): blanks behind it
        // keep its value and keep the records clear of the new count field.
        if (static_cast<std::size_t>(st.st_size) < count_length) {
            const std::string blanks(count_length - static_cast<std::size_t>(st.st_size), ' ');
            if (!text::write_all_at(fd.get(), blanks.data(), blanks.size(), st.st_size))
                fail_disk();
        }
        if (::lseek(fd.get(), 0, SEEK_END) < 0)
            fail_open(i);
    }

    // A file that holds no entries is begun anew. An old file of that name is
    // renamed aside rather than emptied, whatever its size, so that a roll
    // back can rename it back untouched; it is removed once the run is done.
    void start_fresh(int i)
    {
        slot& s = slots[static_cast<std::size_t>(i)];
        const std::string name = path(i);
        struct stat st;
        if (::lstat(name.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                fail_open(i);
            std::string backup = name + ".morvex-" + std::to_string(::getpid());
            if (!rename_aside(name, backup))
                fail_open(i);
            s.backup = std::move(backup);
            s.how = touch::replaced;
        } else if (errno != ENOENT) {
            fail_open(i);
        }
        text::unique_fd created(text::open_file(name, O_RDWR | O_CREAT | O_EXCL, 0666));
        if (!created)
            fail_open(i);
        if (s.how == touch::none)
            s.how = touch::created;
        fd = std::move(created);
        const std::string field = count_field(0);
        if (!text::write_all(fd.get(), field.data(), field.size()))
            fail_disk();
    }

    void flush()
    {
        if (buffer.empty())
            return;
        if (!text::write_all(fd.get(), buffer.data(), buffer.size()))
            fail_disk();
        buffer.clear();
    }

    // The count field is written only after the file's records are.
    void finish_current()
    {
        flush();
        const slot& s = slots[static_cast<std::size_t>(current)];
        if (s.written > 0) {
            const std::string field = count_field(s.count + s.written);
            if (!text::write_all_at(fd.get(), field.data(), field.size(), 0))
                fail_disk();
        }
        if (!fd.close())
            fail_disk();
    }

    void roll_back() noexcept
    {
        if (state != phase::working)
            return;
        state = phase::rolled_back;
        fd.close();
        buffer.clear();
        for (int i = slot_total - 1; i >= 0; --i) {
            slot& s = slots[static_cast<std::size_t>(i)];
            const std::string name = path(i);
            switch (s.how) {
            case touch::none:
                break;
            case touch::created:
                ::unlink(name.c_str());
                break;
            case touch::replaced:
                ::rename(s.backup.c_str(), name.c_str());
                break;
            case touch::appended: {
                const text::unique_fd back(text::open_file(name, O_WRONLY));
                if (back && ::ftruncate(back.get(), s.old_length) == 0)
                    text::write_all_at(back.get(), s.old_head.data(), s.old_head.size(), 0);
                break;
            }
            }
            s.how = touch::none;
        }
    }

    void commit()
    {
        if (state != phase::working)
            return;
        if (fd)
            finish_current();
        // The old files that were begun anew are no longer needed; a backup
        // that cannot be removed is left behind but loses nothing.
        for (const slot& s : slots)
            if (s.how == touch::replaced)
                ::unlink(s.backup.c_str());
        state = phase::committed;
    }

    std::string folder;
    std::array<slot, slot_names.size()> slots{};
    int current = 0;
    text::unique_fd fd; // the file that takes records, when one is open
    std::string buffer; // records not yet written to fd
    std::string output_name = slot_names[0];
    std::int64_t left_out = 0;
    phase state = phase::working;
};

directory::directory(std::string folder) : impl_(std::make_unique<impl>(std::move(folder))) {}

directory::~directory()
{
    if (impl_)
        impl_->roll_back();
}

bool directory::adial_header_pass(const std::string& input_name, screen::progress_screen& screen,
                                  bool lookups)
{
    impl& d = *impl_;
    text::unique_fd listing_fd = text::open_for_reading(input_name);
    if (!listing_fd)
        return false;
    struct stat st {};
    if (::fstat(listing_fd.get(), &st) != 0)
        throw text::failure("Error: cannot read " + input_name, 255);
    // A folder opens but never reads: it is no listing.
    if (S_ISDIR(st.st_mode))
        return false;
    // The listing is read twice, once to count and once to write: a pipe
    // would give its boards to the count alone.
    if (!S_ISREG(st.st_mode))
        throw text::failure("Error: " + input_name + " is not a regular file", 255);
    screen.screen_adial_notice_open();

    // Every slot before the last one that holds entries counts as full.
    int chosen = 0;
    for (int i = 0; i < slot_total; ++i) {
        const std::int64_t count = read_count_field(d.path(i));
        d.slots[static_cast<std::size_t>(i)].count = count;
        if (count > 0) {
            for (int j = 0; j < i; ++j)
                d.slots[static_cast<std::size_t>(j)].count = slot_room;
            chosen = i;
        }
    }

    // Count as the main pass will write: a reachable board's next line is
    // read as its second line there, so it is skipped here too.
    text::line_reader in(std::move(listing_fd));
    std::string_view line;
    listing::skip_header(in, line);
    std::int64_t reachable = 0;
    while (in.read_line(line)) {
        text::check_stop();
        if (!lookups || line.empty() || line[0] != '(')
            continue;
        if (!outdial::outdial_city_of_line(line).empty()) {
            ++reachable;
            in.read_line(line);
        }
    }
    // A read error would pass for the end of the listing; nothing is touched yet.
    if (in.error() != 0)
        throw text::failure("Error: cannot read " + input_name, 255);
    in.close();

    // Book in slot order from the chosen slot; what does not fit in the five
    // files is not booked.
    std::int64_t remaining = reachable;
    for (int i = chosen; i < slot_total && remaining > 0; ++i) {
        impl::slot& s = d.slots[static_cast<std::size_t>(i)];
        const std::int64_t room = std::max<std::int64_t>(0, slot_room - s.count);
        s.added = std::min(room, remaining);
        remaining -= s.added;
    }

    int first = -1;
    for (int i = 0; i < slot_total && first < 0; ++i)
        if (d.slots[static_cast<std::size_t>(i)].added > 0)
            first = i;
    if (first >= 0) {
        d.start_slot(first);
        d.output_name = slot_names[static_cast<std::size_t>(first)];
    } else {
        // Nothing to write: name the file that would take the next record,
        // and touch none.
        const bool full = d.slots[static_cast<std::size_t>(chosen)].count >= slot_room;
        d.current = full && chosen + 1 < slot_total ? chosen + 1 : chosen;
        d.output_name = slot_names[static_cast<std::size_t>(d.current)];
    }
    screen.screen_adial_notice_close();
    return true;
}

const std::string& directory::output_name() const
{
    return impl_->output_name;
}

bool directory::write_adial_record(std::string_view city_code, listing::entry_fields& fields,
                                   screen::progress_screen& screen)
{
    impl& d = *impl_;
    // Cut on the field itself: the screen shows the name as it is left here.
    fields.board_name.cut(record_name_room);
    if (!d.fd) {
        ++d.left_out;
        return false;
    }
    if (d.slots[static_cast<std::size_t>(d.current)].written >=
        d.slots[static_cast<std::size_t>(d.current)].added) {
        const int next = d.current + 1;
        if (next >= slot_total || d.slots[static_cast<std::size_t>(next)].added == 0) {
            ++d.left_out;
            return false;
        }
        d.finish_current();
        d.start_slot(next);
        screen.screen_show_adial_file(slot_names[static_cast<std::size_t>(next)]);
    }

    // "!", the name (at most 24) and blanks up to offset 26, "/" at 27, two
    // blanks, then the dial text filled with blanks to 74 characters.
    std::array<char, record_length> record;
    record.fill(' ');
    record[0] = '!';
    fields.board_name.view().copy(record.data() + 1, record_name_room);
    record[27] = '/';
    const std::size_t city_length = city_code.copy(record.data() + 30, record_length - 30);
    fields.local_number.view().copy(record.data() + 30 + city_length,
                                    record_length - 30 - city_length);
    d.buffer.append(record.data(), record.size());
    ++d.slots[static_cast<std::size_t>(d.current)].written;
    if (d.buffer.size() >= flush_size)
        d.flush();
    return true;
}

void directory::close()
{
    impl_->commit();
}

void directory::roll_back() noexcept
{
    impl_->roll_back();
}

std::int64_t directory::left_out() const
{
    return impl_->left_out;
}

} // namespace adial
