// The Adial dialling directory: five files "BBS.DAT" .. "BBS4.DAT" of at most
// 595 74-character records each, behind a three-digit count field.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing.hpp"
#include "os/descriptors.hpp"
#include "outdial/outdial.hpp"

namespace adial {

// What a directory reports as it works, for whoever shows it; here each
// report is let pass.
class events {
public:
    virtual ~events() = default;
    // The folder is locked: the files are being counted and booked.
    virtual void preparing() {}
    // They are ready for the pass.
    virtual void prepared() {}
    // A further file, name, takes the records from here on.
    virtual void file_started(std::string_view /*name*/) {}
};

// Whether name (any folder) is one of the directory files' names.
bool names_directory_file(const std::string& name);
// For a run that writes a file of that name in folder: the locks an A run
// there takes, held until they go, after what a killed A run left in any of
// the folders locked has been put back. Throws os::failure as the A run
// would.
std::vector<os::unique_fd> claim_folder(const std::string& folder, std::ostream* notices);

class directory {
public:
    // Directory files are looked up in folder ("" is the current directory).
    // A run that has to wait for another run in the folder says so on
    // notices, when given; what the directory does is reported to report.
    explicit directory(std::string folder = "", std::ostream* notices = nullptr,
                       events* report = nullptr);
    ~directory(); // rolls back when neither close() nor roll_back() ran
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;

    // Counts the listing's reachable boards, books them over the five files
    // and prepares the first file that takes them. Returns false, touching
    // nothing, when the listing cannot be opened (listing_error() tells why).
    // Throws os::failure when a directory file cannot be prepared; what was
    // touched is rolled back when the directory goes. The folder is locked
    // from here until close() or roll_back(): one run at a time changes its
    // files. lookups is false when the run makes no lookups (an empty
    // parameter string): then nothing is booked. The count skips the line after a reachable board's
    // first line, as the main pass reads it as that entry's second line.
    bool adial_header_pass(const std::string& input_name, bool lookups = true,
                           const outdial::table& table = outdial::built_in_table());

    // The name of the file that takes the next record.
    const std::string& output_name() const;

    // Appends the current board's record; cuts fields.board_name to 24
    // characters. Returns false, writing nothing, for a board beyond what the
    // five files hold. Throws os::failure on a failed write.
    bool write_adial_record(std::string_view city_code, listing::entry_fields& fields);

    // Settles the last count field and closes the open file. Throws
    // os::failure on failure; the directory then rolls back when it goes.
    void close();

    // Puts every file this run touched back as it was before the run. Does
    // nothing after a successful close(), and nothing when called again.
    void roll_back() noexcept;

    // Reachable boards left out because all five files are full.
    std::int64_t left_out() const;
    // The reachable boards the count found, booked or not: as many as the
    // pass writes or leaves out.
    std::int64_t counted() const;

    // The listing's size when the count began: the main pass reads no more.
    long long listing_size() const;
    // Why the listing could not be opened (an errno value), or 0.
    int listing_error() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace adial
