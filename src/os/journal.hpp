// A rollback journal, as a database keeps one: before a run changes a file
// that already exists, the journal takes what undoing the change needs (the
// file's identity, its old length and the old bytes of every region to be
// written over) and is flushed, its folder too; only then is it marked
// valid, by a header written and flushed last and checked by a checksum, so
// a torn journal is never applied. Removing it is the commit. A run killed
// in between leaves it for the next run, which puts the files back.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "os/descriptors.hpp"
#include "os/files.hpp"

namespace os {

class journal {
public:
    // A journal to be made at name; nothing is written before seal().
    explicit journal(std::string name) : name_(std::move(name)) {}
    journal(const journal&) = delete;
    journal& operator=(const journal&) = delete;
    // Leaves a sealed journal where it is: whoever owns it commits or rolls
    // back first; a run that ends without either is recovered later.
    ~journal() = default;

    // The file open on fd, reached by path (absolute, or relative to the
    // journal's own folder, so that a folder moved whole keeps its journal)
    // and shown to the user as shown, changes: its length is kept and so are
    // the bytes of each region (offset, length) that lies within it.
    void keep(const std::string& path, const std::string& shown, int fd,
              const std::vector<std::pair<long long, long long>>& regions);
    // A file that does not exist yet is made at path: a roll back removes it.
    void keep_absent(const std::string& path, const std::string& shown);
    bool empty() const noexcept { return entries_.empty(); }

    // Writes the journal, flushes it and its folder, then marks it valid.
    // false with errno when it cannot: no file has changed, and what was
    // written of the journal is removed.
    bool seal();
    // Every change is flushed: removes the journal, and flushes its folder
    // so that the removal lasts. false with errno when it cannot.
    bool commit();
    // Puts every file back from the journal, flushes them, then removes
    // it. Every step can be done again, so a roll back cut short by a kill
    // is finished by the next run. false when a file could not be put back:
    // the journal then stays for a later run.
    bool roll_back() noexcept;
    bool sealed() const noexcept { return sealed_; }
    const std::string& name() const noexcept { return name_; }

    struct entry {
        bool existed = true;
        std::string path;
        std::string shown;
        file_info identity;
        long long old_length = 0;
        std::vector<std::pair<long long, long long>> regions;
    };

private:
    std::string name_;
    std::vector<entry> entries_;
    std::vector<int> fds_; // the files, open, for their old bytes
    unique_fd fd_;
    long long table_size_ = 0; // where the old bytes begin, past the entries
    bool sealed_ = false;
};

// What a run found at a journal's name before it began its own work.
struct recovery {
    enum class outcome {
        none,       // no journal there
        unsealed,   // one that never became valid: removed, no file touched
        put_back,   // a valid one: every file it names is as before that run
        in_the_way, // something at the name that is no journal of this user's
        failed,     // a file could not be put back; the journal is kept
    };
    outcome what = outcome::none;
    std::vector<std::string> files; // changed and put back, as their run showed them
    std::vector<std::string> left;  // gone, or another file now: left as they are
    std::string reason;             // "NAME: why", for in_the_way and failed
};
// Tells notices, a line a file, what a recovery put back and what it left.
void tell_recovery(const recovery& found, std::ostream& notices);

// Looks for a journal left at name by a run no longer alive (the caller
// holds the lock that run held) and rolls it back.
recovery recover_journal(const std::string& name);

} // namespace os
