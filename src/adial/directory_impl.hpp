// What an adial::directory holds from the booking to the commit, shared by
// the files that do its jobs: booking.cpp (count, vet, book), put_back.cpp
// (locks, journal, roll back, commit) and adial.cpp (the records).
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adial/adial.hpp"
#include "adial/head.hpp"
#include "os/descriptors.hpp"
#include "os/failure.hpp"
#include "os/journal.hpp"
#include "os/line_reader.hpp"
#include "os/stop.hpp"

namespace adial {

inline constexpr int slot_total = static_cast<int>(slot_names.size());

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

    // Booking (booking.cpp).
    os::unique_fd open_listing(const std::string& input_name);
    int read_counts();
    std::int64_t count_reachable(os::unique_fd listing_fd, const std::string& input_name,
                                 bool lookups, const outdial::table& table);
    void book(int chosen, std::int64_t reachable);
    void vet(int i);
    void ready_first_file(int chosen);

    // The journal and the end of a run (put_back.cpp).
    using real_names = std::array<std::string, slot_names.size()>;
    void keep_in_journal();
    void keep_booked(const real_names& real, const std::string& at);
    void roll_back() noexcept;
    void commit();

    // The files that take records (adial.cpp).
    void start_slot(int i);
    void start_existing(int i);
    void start_fresh(int i);
    void flush();
    void finish_current();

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

namespace detail {

// The locks of a run, taken on the folder of each file's real target and
// on its own folder, once each (put_back.cpp).
struct locked_folders {
    std::vector<os::unique_fd> locks;
    // Each folder locked, once, as a name that reaches it and its identity:
    // where a killed run may have left its journal.
    std::vector<std::pair<std::string, os::file_info>> folders;
};
locked_folders lock_folders(const std::string& folder, const std::vector<std::string>& files,
                            std::ostream* notices);
// Rolls back what a killed run left in any folder this run has locked, before
// this run's own work, saying so on notices.
void put_back_interrupted(const locked_folders& locked, std::ostream* notices);

} // namespace detail

} // namespace adial
