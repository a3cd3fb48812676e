// The rollback journal: what it puts back, and what it never applies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>

#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "os/journal.hpp"
#include "support.hpp"

namespace {

using namespace test_support;
using outcome = os::recovery::outcome;

os::unique_fd open_rw(const fs::path& path)
{
    return os::unique_fd(os::open_file(path.string(), O_RDWR));
}

void overwrite(const fs::path& path, long long offset, const std::string& bytes)
{
    const os::unique_fd fd = open_rw(path);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(os::write_all_at(fd.get(), bytes.data(), bytes.size(), offset));
}

// A journal sealed over two files, one of them new, with the files then
// changed as a run would change them; the journal is left as a killed run
// leaves it.
struct killed_run {
    scratch_dir dir;
    std::string journal_name;
    std::string old_a = "AAA" + std::string(300, 'a') + "tail";
    killed_run()
    {
        journal_name = (dir / ".j").string();
        dir.write("a", old_a);
        const std::string a = (dir / "a").string();
        const os::unique_fd fa = open_rw(a);
        {
            // Named beside the journal, as the program names them.
            os::journal j(journal_name);
            j.keep("a", "a", fa.get(), {{0, 3}, {303, 100}});
            j.keep_absent("b", "b");
            EXPECT_TRUE(j.seal());
        }
        overwrite(a, 0, "999");
        overwrite(a, 303, std::string(700, 'n'));
        dir.write("b", "a new file");
    }
};

TEST(journal, a_sealed_journal_puts_every_file_back_once)
{
    killed_run run;
    const os::recovery found = os::recover_journal(run.journal_name);
    EXPECT_EQ(found.what, outcome::put_back);
    EXPECT_EQ(found.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(slurp(run.dir / "a"), run.old_a);
    EXPECT_FALSE(fs::exists(run.dir / "b"));
    EXPECT_FALSE(fs::exists(run.journal_name));
    // Done again, there is nothing left to do.
    EXPECT_EQ(os::recover_journal(run.journal_name).what, outcome::none);
}

// A roll back cut short leaves the journal, and a second one finishes it.
TEST(journal, a_roll_back_can_be_done_again)
{
    killed_run run;
    overwrite(run.dir / "a", 0, "AAA"); // as a first roll back cut short would
    const os::recovery found = os::recover_journal(run.journal_name);
    EXPECT_EQ(found.what, outcome::put_back);
    EXPECT_EQ(slurp(run.dir / "a"), run.old_a);
    EXPECT_FALSE(fs::exists(run.dir / "b"));
}

// Any byte of a journal changed (its header torn, its table or its old bytes
// stale) and it is never applied: it is removed, and no file is touched.
TEST(journal, a_damaged_journal_is_never_applied)
{
    const struct {
        const char* what;
        long long offset;
    } damage[] = {
        {"the magic", 0},       {"the table's length", 16}, {"the header's checksum", 50},
        {"the table", 512 + 9}, {"the old bytes", -5},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.what);
        killed_run run;
        const std::string changed_a = slurp(run.dir / "a");
        const long long at =
            d.offset >= 0 ? d.offset
                          : static_cast<long long>(fs::file_size(run.journal_name)) + d.offset;
        const std::string journal = slurp(run.journal_name);
        overwrite(run.journal_name, at,
                  std::string(1, static_cast<char>(journal[static_cast<std::size_t>(at)] ^ 0x55)));
        EXPECT_EQ(os::recover_journal(run.journal_name).what, outcome::unsealed);
        EXPECT_EQ(slurp(run.dir / "a"), changed_a);
        EXPECT_EQ(slurp(run.dir / "b"), "a new file");
        EXPECT_FALSE(fs::exists(run.journal_name));
    }
    {
        SCOPED_TRACE("cut short before its header");
        killed_run run;
        const std::string changed_a = slurp(run.dir / "a");
        overwrite(run.journal_name, 0, std::string(56, '\0'));
        EXPECT_EQ(os::recover_journal(run.journal_name).what, outcome::unsealed);
        EXPECT_EQ(slurp(run.dir / "a"), changed_a);
    }
}

// A journal never writes into a file that is not the one it was made for
// (a folder copied whole, a file replaced by hand): that file is left as
// it is and said so, the others are put back, and the journal goes, so
// that no later run is held up by it.
TEST(journal, another_file_at_the_name_is_left_alone)
{
    killed_run run;
    // Made while the old one still holds its inode, so the two differ.
    run.dir.write("a2", "someone else's file");
    fs::rename(run.dir / "a2", run.dir / "a");
    const os::recovery found = os::recover_journal(run.journal_name);
    EXPECT_EQ(found.what, outcome::put_back);
    EXPECT_EQ(found.left, (std::vector<std::string>{"a"}));
    EXPECT_EQ(found.files, (std::vector<std::string>{"b"}));
    EXPECT_EQ(slurp(run.dir / "a"), "someone else's file");
    EXPECT_FALSE(fs::exists(run.dir / "b"));
    EXPECT_FALSE(fs::exists(run.journal_name));
}

// Moved whole, a folder keeps its journal, which puts its files back there.
TEST(journal, a_folder_moved_whole_keeps_its_journal)
{
    killed_run run;
    const fs::path moved = run.dir.path().string() + "-moved";
    fs::rename(run.dir.path(), moved);
    const os::recovery found = os::recover_journal((moved / ".j").string());
    fs::rename(moved, run.dir.path());
    EXPECT_EQ(found.what, outcome::put_back);
    EXPECT_EQ(found.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(slurp(run.dir / "a"), run.old_a);
    EXPECT_FALSE(fs::exists(run.dir / "b"));
}

#ifndef _WIN32
// What lies at a journal's name and is no journal of this user's is never
// followed, read or removed.
TEST(journal, a_link_at_the_name_is_in_the_way)
{
    scratch_dir dir;
    dir.write("target", "not a journal");
    fs::create_symlink(dir / "target", dir / ".j");
    const os::recovery found = os::recover_journal((dir / ".j").string());
    EXPECT_EQ(found.what, outcome::in_the_way);
    EXPECT_EQ(slurp(dir / "target"), "not a journal");
    EXPECT_TRUE(fs::is_symlink(dir / ".j"));
    os::journal j((dir / ".j").string());
    EXPECT_FALSE(j.seal()) << "made through a link";
    EXPECT_EQ(slurp(dir / "target"), "not a journal");
}
#endif

TEST(journal, commit_removes_it_and_roll_back_puts_back)
{
    scratch_dir dir;
    dir.write("a", "old");
    const os::unique_fd fa = open_rw(dir / "a");
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "roll back");
        os::journal j((dir / ".j").string());
        j.keep((dir / "a").string(), "a", fa.get(), {{0, 3}});
        ASSERT_TRUE(j.seal());
        overwrite(dir / "a", 0, "newer");
        EXPECT_TRUE(commit ? j.commit() : j.roll_back());
        EXPECT_EQ(slurp(dir / "a"), commit ? "newer" : "old");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a"}));
        dir.write("a", "old");
    }
}

} // namespace
