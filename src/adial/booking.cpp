#include "adial/directory_impl.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "listing/entries.hpp"
#include "os/files.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"

namespace adial {

namespace {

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

} // namespace

// The listing to count, or none when it cannot be opened (listing_error
// tells why). Throws for a listing that cannot be read twice.
os::unique_fd directory::impl::open_listing(const std::string& input_name)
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
int directory::impl::read_counts()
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
std::int64_t directory::impl::count_reachable(os::unique_fd listing_fd,
                                              const std::string& input_name, bool lookups,
                                              const outdial::table& table)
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
void directory::impl::book(int chosen, std::int64_t reachable)
{
    std::int64_t remaining = reachable;
    for (int i = chosen; i < slot_total && remaining > 0; ++i) {
        slot& s = slots[static_cast<std::size_t>(i)];
        const std::int64_t room = std::max<std::int64_t>(0, slot_room - s.count);
        s.added = std::min(room, remaining);
        remaining -= s.added;
    }
}

// Everything that would refuse a file booked for records is found
// before the first write, in the files reached later in the pass too.
// The file is opened for writing now and kept open for its start; one
// not yet made is made then. A link is followed to a regular file; a
// dangling link and anything but a regular file are refused.
void directory::impl::vet(int i)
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
    if (s.count > 0 && size < h.records_begin + static_cast<std::size_t>(s.count) * record_length)
        fail_file(i, "count field claims more entries than the file holds");
    s.records_end =
        static_cast<long long>(h.records_begin + static_cast<std::size_t>(s.count) * record_length);
    s.old_length = info.size;
    s.how = s.count > 0 ? touch::appended : touch::replaced;
    s.ready = std::move(opened);
}

// Vets every booked file and starts the first; with nothing to write,
// names the file that would take the next record, and touches none.
void directory::impl::ready_first_file(int chosen)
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
    detail::locked_folders locked = detail::lock_folders(d.folder, files, d.notices);
    detail::put_back_interrupted(locked, d.notices);
    d.locks = std::move(locked.locks);
    d.report->preparing();
    const int chosen = d.read_counts();
    d.counted = d.count_reachable(std::move(listing_fd), input_name, lookups, table);
    d.book(chosen, d.counted);
    d.ready_first_file(chosen);
    d.report->prepared();
    return true;
}

} // namespace adial
