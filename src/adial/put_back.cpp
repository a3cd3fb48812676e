#include "adial/directory_impl.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "os/files.hpp"
#include "os/path.hpp"
#include "os/platform.hpp"
#include "text/escaped.hpp"

namespace adial {

namespace {

// Beside the directory files: what puts them back after a killed run.
constexpr const char* journal_base = ".BBS.morvex-journal";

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

} // namespace

namespace detail {

// One run at a time changes a directory file: a run takes an advisory lock
// on the folder of each file's real target and on its own folder, which
// leaves no lock file behind and goes with the process however it ends.
// The folders are taken once each, in the order of their device and inode,
// so that two runs never hold one each and wait for the other's. A run
// that waits says so, polling so that a stop ends the wait at once.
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
        if (!os::wait_for_lock(p.fd.get(), "in " + text::escaped(p.name), notices))
            throw os::failure("Error: cannot lock " + p.name, 255,
                              os::system_reason(p.name, errno));
        locked.locks.push_back(std::move(p.fd));
        locked.folders.emplace_back(p.where, p.info);
    }
    return locked;
}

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
                throw os::failure("Error: " + text::escaped(name) + " is in the way", 255,
                                  found.reason);
            if (found.what == outcome::failed)
                throw os::failure("Error: cannot put back what an interrupted run changed", 255,
                                  found.reason);
            if (notices != nullptr)
                os::tell_recovery(found, *notices);
        }
    }
}

} // namespace detail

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
    detail::locked_folders locked = detail::lock_folders(here, files, notices);
    detail::put_back_interrupted(locked, notices);
    return std::move(locked.locks);
}

// Each booked file into log, by its real name; one in at, the journal's
// folder, by its name there, so that it goes with the folder if it moves.
void directory::impl::keep_booked(const real_names& real, const std::string& at)
{
    for (int i = 0; i < slot_total; ++i) {
        const slot& s = slots[static_cast<std::size_t>(i)];
        const std::string& file = real[static_cast<std::size_t>(i)];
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
}

// Before any file changes, the journal takes what puts each booked file
// back: a file that holds entries keeps its count field and whatever
// lies past its counted records (written over by the new ones); one
// begun anew keeps all it held; one not yet made is removed.
void directory::impl::keep_in_journal()
{
    const std::string here = os::real_name(folder.empty() ? "." : folder);
    os::file_info here_info;
    if (here.empty() || !os::info_at(here, here_info))
        fail(os::diskspace_message, os::system_reason(folder.empty() ? "." : folder, errno));
    // Each booked file by its real name: links followed, and one still to
    // be made in this folder.
    real_names real{};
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
        journal_beside(os::folder_of(real[static_cast<std::size_t>(first)])), journal_beside(here),
        journal_elsewhere(os::temporary_folder(), here_info)};
    int error = 0;
    for (const std::string& place : places) {
        log.emplace(place);
        keep_booked(real, os::folder_of(place));
        if (log->seal())
            return;
        error = errno;
        log.reset();
        if (!os::takes_no_new_file(error))
            fail(os::diskspace_message, os::system_reason(place, error));
    }
    fail(os::diskspace_message, os::system_reason(places[2], error));
}

void directory::impl::roll_back() noexcept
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

void directory::impl::commit()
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

} // namespace adial
