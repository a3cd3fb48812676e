#include "adial/directory_impl.hpp"

#include <array>
#include <cerrno>

#include "os/files.hpp"
#include "os/platform.hpp"

namespace adial {

namespace {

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

} // namespace

void directory::impl::start_slot(int i)
{
    if (slots[static_cast<std::size_t>(i)].count > 0)
        start_existing(i);
    else
        start_fresh(i);
    current = i;
}

// A file that holds entries keeps its old count field, so that it never
// claims records it does not hold, until its records are written. They
// go right behind the counted ones. A link's target is updated in place.
void directory::impl::start_existing(int i)
{
    slot& s = slots[static_cast<std::size_t>(i)];
    fd = std::move(s.ready);
    write_at = s.records_end;
}

// A file that holds no entries is begun anew, in place, so that nothing
// but the file itself is ever made.
void directory::impl::start_fresh(int i)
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

void directory::impl::flush()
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
void directory::impl::finish_current()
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

directory::directory(std::string folder, std::ostream* notices, events* report)
    : impl_(std::make_unique<impl>(std::move(folder), notices, report))
{}

directory::~directory()
{
    if (impl_)
        impl_->roll_back();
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
