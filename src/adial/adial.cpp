#include "adial/adial.hpp"
#include "adial/head.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "listing/entries.hpp"
#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "os/journal.hpp"
#include "os/line_reader.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"
#include "os/stop.hpp"
#include "outdial/outdial.hpp"
#include "text/columns.hpp"
#include "text/shown.hpp"

namespace adial {

namespace {

constexpr int slot_total = static_cast<int>(slot_names.size());
// Beside the directory files: what puts them back after a killed run.
constexpr const char* journal_base = ".BBS.morvex-journal";
// Whole records per write, so a file cut short by a kill still ends on a
// record boundary.
constexpr std::size_t flush_size = 100 * record_length;

// "007", "595": leading zeros read back through the decimal conversion.
std::string count_field(std::int64_t count)
{
    std::string digits = std::to_string(count);
    if (digits.size() < count_length)
        digits.insert(0, count_length - digits.size(), '0');
    return digits;
}

// The count a file gives the booking. Only its first bytes are read, never
// the whole file (line_reader would take a 64 KiB chunk). Anything but a
// regular file counts as holding no entries here; a run that has to write
// it refuses it then.
std::int64_t count_of(const std::string& path)
{
    const os::unique_fd fd = os::open_for_reading(path);
    os::file_info info;
    if (!fd || !os::info_of(fd.get(), info) || info.kind != os::file_kind::regular)
        return 0;
    std::array<char, head_length> raw{};
    const long long got = os::read_at(fd.get(), raw.data(), raw.size(), 0);
    if (got <= 0)
        return 0;
    return read_head(std::string_view(raw.data(), static_cast<std::size_t>(got))).count;
}

// The folder that holds the bytes behind name: links followed to the end,
// and for a name with no file behind it, the folder the file would be made
// in. Empty when no file can be reached or made through the name.
std::string target_folder(std::string name)
{
    for (int hops = 0; hops < 40; ++hops) {
        os::file_info info;
        if (!os::link_info_at(name, info) && errno != ENOENT)
            return {};
        if (info.kind != os::file_kind::link)
            return os::real_name(os::folder_of(name));
        const std::string target = os::link_target(name);
        if (target.empty())
            return {};
        name = target.front() == '/' ? target : os::folder_of(name) + "/" + target;
    }
    return {};
}

// One run at a time changes a directory file: a run takes an advisory lock
// on the folder of each file's real target and on its own folder, which
// leaves no lock file behind and goes with the process however it ends.
// The folders are taken once each, in the order of their device and inode,
// so that two runs never hold one each and wait for the other's. A run
// that waits says so, polling so that a stop ends the wait at once.
struct locked_folders {
    std::vector<os::unique_fd> locks;
    // Each folder locked, once, as a name that reaches it and its identity:
    // where a killed run may have left its journal.
    std::vector<std::pair<std::string, os::file_info>> folders;
};

locked_folders lock_folders(const std::string& folder, const std::vector<std::string>& files,
                            std::ostream* notices)
{
    struct place {
        unsigned long long device;
        unsigned long long inode;
        std::string name; // for the notice and the failure
        std::string where;
        os::file_info info;
        os::unique_fd fd;
    };
    const std::string here = folder.empty() ? "." : folder;
    std::vector<place> places;
    const auto add = [&](const std::string& where, const std::string& name) {
        os::unique_fd fd(os::open_file(where, os::open_mode::folder));
        os::file_info info;
        if (!fd || !os::info_of(fd.get(), info)) {
            const int error = errno;
            os::check_stop();
            throw os::failure("Error: cannot lock " + where, 255, os::system_reason(where, error));
        }
        places.push_back({info.device, info.inode, name, where, info, std::move(fd)});
    };
    add(here, folder.empty() ? std::string("this folder") : folder);
    for (const std::string& file : files) {
        const std::string where = target_folder(file);
        if (!where.empty())
            add(where, where);
    }
    // The run's own folder stays first among equals, so it keeps its name.
    std::stable_sort(places.begin(), places.end(), [](const place& a, const place& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    locked_folders locked;
    for (std::size_t i = 0; i < places.size(); ++i) {
        place& p = places[i];
        if (i > 0 && places[i - 1].device == p.device && places[i - 1].inode == p.inode)
            continue;
        if (!os::wait_for_lock(p.fd.get(), "in " + text::shown(p.name), notices))
            throw os::failure("Error: cannot lock " + p.name, 255,
                              os::system_reason(p.name, errno));
        locked.locks.push_back(std::move(p.fd));
        locked.folders.emplace_back(p.where, p.info);
    }
    return locked;
}

// Where an A run's journal may lie: in a folder that holds files it
// changes, else in $TMPDIR (/tmp), named by the identity of that folder.
std::string journal_beside(const std::string& folder)
{
    return folder == "." ? std::string(journal_base) : folder + "/" + journal_base;
}

std::string journal_elsewhere(const std::string& tmp, const os::file_info& folder)
{
    return tmp + "/morvex-adial-" + std::to_string(folder.device) + "-" +
           std::to_string(folder.inode) + ".journal";
}

// Rolls back what a killed run left in any folder this run has locked, before
// this run's own work, saying so on notices.
void put_back_interrupted(const locked_folders& locked, std::ostream* notices)
{
    for (const auto& [where, info] : locked.folders) {
        // $TMPDIR may have changed since the killed run: /tmp is looked in too.
        for (const std::string& name :
             {journal_beside(where), journal_elsewhere(os::temporary_folder(), info),
              journal_elsewhere("/tmp", info)}) {
            const os::recovery found = os::recover_journal(name);
            using outcome = os::recovery::outcome;
            if (found.what == outcome::in_the_way)
                throw os::failure("Error: " + text::shown(name) + " is in the way", 255,
                                  found.reason);
            if (found.what == outcome::failed)
                throw os::failure("Error: cannot put back what an interrupted run changed", 255,
                                  found.reason);
            if (notices != nullptr)
                os::tell_recovery(found, *notices);
        }
    }
}

} // namespace

bool names_directory_file(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return std::any_of(slot_names.begin(), slot_names.end(), [&](const char* slot) {
#ifdef _WIN32
        // Windows takes "bbs.dat" for BBS.DAT.
        return std::equal(
            base.begin(), base.end(), slot, slot + std::strlen(slot),
            [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
#else
        return base == slot;
#endif
    });
}

std::vector<os::unique_fd> claim_folder(const std::string& folder, std::ostream* notices)
{
    // The current folder is told of as an A run there tells of it.
    const std::string here = folder == "." ? std::string() : folder;
    std::vector<std::string> files;
    for (const char* slot : slot_names)
        files.push_back(folder + "/" + slot);
    locked_folders locked = lock_folders(here, files, notices);
    put_back_interrupted(locked, notices);
    return std::move(locked.locks);
}

struct directory::impl {
    // How this run changes a file; the journal keeps what puts it back.
    enum class touch { none, created, replaced, appended };

    struct slot {
        std::int64_t count = 0;   // entries at the start; 595 for a file counted full
        std::int64_t added = 0;   // entries booked in this run
        std::int64_t written = 0; // records written in this run
        touch how = touch::none;
        long long old_length = 0;  // length before the run
        long long records_end = 0; // appended: where the counted records end
        os::unique_fd ready;       // booked: open for writing once it passed vet()
    };

    enum class phase { working, committed, rolled_back };

    impl(std::string dir, std::ostream* notes, events* told)
        : folder(std::move(dir)), notices(notes), report(told != nullptr ? told : &let_pass)
    {}

    std::string path(int i) const
    {
        return folder.empty() ? std::string(slot_names[static_cast<std::size_t>(i)])
                              : folder + "/" + slot_names[static_cast<std::size_t>(i)];
    }

    // A stop that cut a call short ends the run as the stop it is. The
    // directory rolls back when it goes.
    [[noreturn]] static void fail(const std::string& message, const std::string& reason = {})
    {
        os::check_stop();
        throw os::failure(message, 255, reason);
    }
    // Every failed write is a full disk to the user, with the system's reason.
    [[noreturn]] void fail_disk(int i)
    {
        const int error = errno;
        fail(os::diskspace_message,
             os::system_reason(slot_names[static_cast<std::size_t>(i)], error));
    }
    // A file that cannot be made ready for writing, and why.
    [[noreturn]] void fail_file(int i, const std::string& why, bool from_system = false)
    {
        const std::string name = slot_names[static_cast<std::size_t>(i)];
        fail("Error: cannot write " + name + ": " + why,
             from_system ? name + ": " + why : std::string());
    }
    [[noreturn]] void fail_open(int i) { fail_file(i, std::strerror(errno), true); }

    void start_slot(int i)
    {
        if (slots[static_cast<std::size_t>(i)].count > 0)
            start_existing(i);
        else
            start_fresh(i);
        current = i;
    }

    // Everything that would refuse a file booked for records is found
    // before the first write, in the files reached later in the pass too.
    // The file is opened for writing now and kept open for its start; one
    // not yet made is made then. A link is followed to a regular file; a
    // dangling link and anything but a regular file are refused.
    void vet(int i)
    {
        slot& s = slots[static_cast<std::size_t>(i)];
        const std::string name = path(i);
        os::file_info info;
        if (!os::link_info_at(name, info)) {
            // Gone since its count was read: nothing to append to.
            if (errno != ENOENT || s.count > 0)
                fail_open(i);
            s.how = touch::created;
            return;
        }
        if (!os::info_at(name, info))
            fail_open(i); // a dangling link
        if (info.kind == os::file_kind::folder) {
            errno = EISDIR;
            fail_open(i);
        }
        if (info.kind != os::file_kind::regular)
            fail_file(i, "not a regular file");
        os::unique_fd opened(os::open_file(name, os::open_mode::read_write));
        if (!opened || !os::info_of(opened.get(), info))
            fail_open(i);
        if (info.kind != os::file_kind::regular)
            fail_file(i, "not a regular file");
        const auto size = static_cast<std::size_t>(info.size);
        std::string start;
        if (!os::read_exactly(opened.get(), start, std::min(size, head_length), 0))
            fail_open(i);
        const head h = read_head(start);
        if (!h.trusted)
            fail_file(i, "count field is not a number of entries");
        if (s.count > 0 &&
            size < h.records_begin + static_cast<std::size_t>(s.count) * record_length)
            fail_file(i, "count field claims more entries than the file holds");
        s.records_end = static_cast<long long>(h.records_begin +
                                               static_cast<std::size_t>(s.count) * record_length);
        s.old_length = info.size;
        s.how = s.count > 0 ? touch::appended : touch::replaced;
        s.ready = std::move(opened);
    }

    // Before any file changes, the journal takes what puts each booked file
    // back: a file that holds entries keeps its count field and whatever
    // lies past its counted records (written over by the new ones); one
    // begun anew keeps all it held; one not yet made is removed.
    void keep_in_journal()
    {
        const std::string here = os::real_name(folder.empty() ? "." : folder);
        os::file_info here_info;
        if (here.empty() || !os::info_at(here, here_info))
            fail(os::diskspace_message, os::system_reason(folder.empty() ? "." : folder, errno));
        // Each booked file by its real name: links followed, and one still to
        // be made in this folder.
        std::array<std::string, slot_names.size()> real{};
        int first = -1;
        for (int i = 0; i < slot_total; ++i) {
            const slot& s = slots[static_cast<std::size_t>(i)];
            if (s.how == touch::none)
                continue;
            real[static_cast<std::size_t>(i)] =
                s.how == touch::created ? here + "/" + slot_names[static_cast<std::size_t>(i)]
                                        : os::real_name(path(i));
            if (real[static_cast<std::size_t>(i)].empty())
                fail_open(i);
            if (first < 0)
                first = i;
        }
        // Beside the file that takes the first record, where a run that
        // reaches it through a link looks too; else beside this run's names;
        // else in $TMPDIR.
        const std::string places[] = {
            journal_beside(os::folder_of(real[static_cast<std::size_t>(first)])),
            journal_beside(here), journal_elsewhere(os::temporary_folder(), here_info)};
        int error = 0;
        for (const std::string& place : places) {
            log.emplace(place);
            const std::string at = os::folder_of(place);
            for (int i = 0; i < slot_total; ++i) {
                const slot& s = slots[static_cast<std::size_t>(i)];
                const std::string& file = real[static_cast<std::size_t>(i)];
                // Named beside the journal, which then goes with the folder if
                // it moves.
                const std::string where = os::folder_of(file) == at ? os::base_of(file) : file;
                const std::string shown = slot_names[static_cast<std::size_t>(i)];
                if (s.how == touch::created)
                    log->keep_absent(where, shown);
                else if (s.how == touch::appended)
                    log->keep(where, shown, s.ready.get(),
                              {{0, static_cast<long long>(count_length)},
                               {s.records_end, s.old_length - s.records_end}});
                else if (s.how == touch::replaced)
                    log->keep(where, shown, s.ready.get(), {{0, s.old_length}});
            }
            if (log->seal())
                return;
            error = errno;
            log.reset();
            if (!os::takes_no_new_file(error))
                fail(os::diskspace_message, os::system_reason(place, error));
        }
        fail(os::diskspace_message, os::system_reason(places[2], error));
    }

    // A file that holds entries keeps its old count field, so that it never
    // claims records it does not hold, until its records are written. They
    // go right behind the counted ones. A link's target is updated in place.
    void start_existing(int i)
    {
        slot& s = slots[static_cast<std::size_t>(i)];
        fd = std::move(s.ready);
        write_at = s.records_end;
    }

    // A file that holds no entries is begun anew, in place, so that nothing
    // but the file itself is ever made.
    void start_fresh(int i)
    {
        slot& s = slots[static_cast<std::size_t>(i)];
        if (!s.ready) {
            os::unique_fd created(os::open_file(path(i), os::open_mode::create_new, 0666));
            if (!created)
                fail_open(i);
            fd = std::move(created);
        } else {
            fd = std::move(s.ready);
            if (!os::truncate_file(fd.get(), 0))
                fail_disk(i);
        }
        const std::string field = count_field(0);
        if (!os::write_all_at(fd.get(), field.data(), field.size(), 0))
            fail_disk(i);
        write_at = static_cast<long long>(field.size());
    }

    void flush()
    {
        if (buffer.empty())
            return;
        if (!os::write_all_at(fd.get(), buffer.data(), buffer.size(), write_at))
            fail_disk(current);
        write_at += static_cast<long long>(buffer.size());
        buffer.clear();
    }

    // The count field is written only after the file's records are, and the
    // file ends after its last record; then it is flushed, for the journal
    // goes once every file is.
    void finish_current()
    {
        flush();
        const slot& s = slots[static_cast<std::size_t>(current)];
        if (s.how == touch::appended && !os::truncate_file(fd.get(), write_at))
            fail_disk(current);
        if (s.written > 0) {
            const std::string field = count_field(s.count + s.written);
            if (!os::write_all_at(fd.get(), field.data(), field.size(), 0))
                fail_disk(current);
        }
        if (!os::sync_file(fd.get()) || !fd.close())
            fail_disk(current);
    }

    // The listing to count, or none when it cannot be opened (listing_error
    // tells why). Throws for a listing that cannot be read twice.
    os::unique_fd open_listing(const std::string& input_name)
    {
        os::unique_fd listing_fd = os::open_for_reading(input_name);
        if (!listing_fd) {
            listing_error = errno;
            os::check_stop();
            return {};
        }
        os::file_info info;
        if (!os::info_of(listing_fd.get(), info))
            throw os::failure("Error: cannot read " + input_name, 255,
                              os::system_reason(input_name, errno));
        // A folder opens but never reads: it is no listing.
        if (info.kind == os::file_kind::folder) {
            listing_error = EISDIR;
            return {};
        }
        // The listing is read twice, once to count and once to write: a pipe
        // would give its boards to the count alone.
        if (info.kind != os::file_kind::regular)
            throw os::failure("Error: " + input_name + " is not a regular file", 255);
        // Both passes read what the listing held when the count began, so
        // that a listing that grows in between gives both the same boards.
        listing_size = info.size;
        return listing_fd;
    }

    // Reads each file's count; every slot before the last one that holds
    // entries counts as full. Returns that last one (0 when none does).
    int read_counts()
    {
        int chosen = 0;
        for (int i = 0; i < slot_total; ++i) {
            const std::int64_t count = count_of(path(i));
            slots[static_cast<std::size_t>(i)].count = count;
            if (count > 0) {
                for (int j = 0; j < i; ++j)
                    slots[static_cast<std::size_t>(j)].count = slot_room;
                chosen = i;
            }
        }
        return chosen;
    }

    // Counts as the main pass will write: a reachable board's next line is
    // read as its second line there, so it is skipped here too.
    std::int64_t count_reachable(os::unique_fd listing_fd, const std::string& input_name,
                                 bool lookups, const outdial::table& table)
    {
        os::line_reader in(std::move(listing_fd), listing::listing_lines, listing_size);
        listing::entry_reader entries(in);
        std::int64_t reachable = 0;
        while (entries.next_entry()) {
            if (lookups && !entries.city_code(table).empty()) {
                ++reachable;
                entries.second_line();
            }
        }
        // A read error would pass for the end of the listing; nothing is
        // touched yet.
        if (in.error() != 0)
            fail("Error: cannot read " + input_name, os::system_reason(input_name, in.error()));
        in.close();
        return reachable;
    }

    // Books in slot order from the chosen slot; what does not fit in the
    // five files is not booked.
    void book(int chosen, std::int64_t reachable)
    {
        std::int64_t remaining = reachable;
        for (int i = chosen; i < slot_total && remaining > 0; ++i) {
            slot& s = slots[static_cast<std::size_t>(i)];
            const std::int64_t room = std::max<std::int64_t>(0, slot_room - s.count);
            s.added = std::min(room, remaining);
            remaining -= s.added;
        }
    }

    // Vets every booked file and starts the first; with nothing to write,
    // names the file that would take the next record, and touches none.
    void ready_first_file(int chosen)
    {
        int first = -1;
        for (int i = 0; i < slot_total && first < 0; ++i)
            if (slots[static_cast<std::size_t>(i)].added > 0)
                first = i;
        if (first >= 0) {
            for (int i = first; i < slot_total; ++i)
                if (slots[static_cast<std::size_t>(i)].added > 0)
                    vet(i);
            keep_in_journal();
            start_slot(first);
            output_name = slot_names[static_cast<std::size_t>(first)];
            return;
        }
        const bool full = slots[static_cast<std::size_t>(chosen)].count >= slot_room;
        current = full && chosen + 1 < slot_total ? chosen + 1 : chosen;
        output_name = slot_names[static_cast<std::size_t>(current)];
    }

    void roll_back() noexcept
    {
        if (state != phase::working)
            return;
        state = phase::rolled_back;
        fd.close();
        buffer.clear();
        for (slot& s : slots)
            s.ready.close();
        // A journal that cannot be applied now stays for the next run.
        if (log)
            log->roll_back();
        log.reset();
        locks.clear();
    }

    void commit()
    {
        if (state != phase::working)
            return;
        if (fd)
            finish_current();
        for (slot& s : slots)
            s.ready.close();
        // The names of files made anew last before the journal goes.
        if (log && !os::sync_folder(folder.empty() ? "." : folder))
            fail_disk(current);
        if (log && !log->commit())
            fail(os::diskspace_message, os::system_reason(log->name(), errno));
        state = phase::committed;
        log.reset();
        locks.clear();
    }

    std::string folder;
    std::ostream* notices; // where a run that waits for the lock says so
    events let_pass;
    events* report;
    // Held from the count fields to the last write.
    std::vector<os::unique_fd> locks;
    long long listing_size = os::line_reader::no_limit;
    int listing_error = 0;
    std::array<slot, slot_names.size()> slots{};
    int current = 0;
    std::optional<os::journal> log; // what puts the files back, once sealed
    os::unique_fd fd;               // the file that takes records, when one is open
    long long write_at = 0;         // where fd's next record goes
    std::string buffer;             // records not yet written to fd
    std::string output_name = slot_names[0];
    std::int64_t left_out = 0;
    std::int64_t counted = 0; // reachable boards the count found
    phase state = phase::working;
};

directory::directory(std::string folder, std::ostream* notices, events* report)
    : impl_(std::make_unique<impl>(std::move(folder), notices, report))
{}

directory::~directory()
{
    if (impl_)
        impl_->roll_back();
}

bool directory::adial_header_pass(const std::string& input_name, bool lookups,
                                  const outdial::table& table)
{
    impl& d = *impl_;
    os::unique_fd listing_fd = d.open_listing(input_name);
    if (!listing_fd)
        return false;
    std::vector<std::string> files;
    for (int i = 0; i < slot_total; ++i)
        files.push_back(d.path(i));
    locked_folders locked = lock_folders(d.folder, files, d.notices);
    put_back_interrupted(locked, d.notices);
    d.locks = std::move(locked.locks);
    d.report->preparing();
    const int chosen = d.read_counts();
    d.counted = d.count_reachable(std::move(listing_fd), input_name, lookups, table);
    d.book(chosen, d.counted);
    d.ready_first_file(chosen);
    d.report->prepared();
    return true;
}

const std::string& directory::output_name() const
{
    return impl_->output_name;
}

bool directory::write_adial_record(std::string_view city_code, listing::entry_fields& fields)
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
        d.report->file_started(slot_names[static_cast<std::size_t>(next)]);
    }

    // The name is at most record_name_room, which leaves a blank before the "/".
    static_assert(record_at.name + record_name_room < record_at.slash &&
                  record_at.slash < record_at.dial);
    std::array<char, record_length> record;
    record.fill(' ');
    record[0] = '!';
    fields.board_name.view().copy(record.data() + record_at.name, record_name_room);
    record[record_at.slash] = '/';
    const std::size_t city_length =
        city_code.copy(record.data() + record_at.dial, record_length - record_at.dial);
    fields.local_number.view().copy(record.data() + record_at.dial + city_length,
                                    record_length - record_at.dial - city_length);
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

std::int64_t directory::counted() const
{
    return impl_->counted;
}

std::int64_t directory::left_out() const
{
    return impl_->left_out;
}

long long directory::listing_size() const
{
    return impl_->listing_size;
}

int directory::listing_error() const
{
    return impl_->listing_error;
}

} // namespace adial
