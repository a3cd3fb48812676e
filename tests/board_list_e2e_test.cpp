// Runs the built program over a small listing and compares the whole board
// list with one worked out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include "support.hpp"
#endif

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

// Sixteen bytes a row, offset first, so a mismatch shows where it starts.
std::string hex_dump(const std::string& bytes)
{
    std::ostringstream dump;
    char cell[32];
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::snprintf(cell, sizeof cell, "%06zx ", row);
        dump << cell;
        std::string shown;
        for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            std::snprintf(cell, sizeof cell, " %02x", c);
            dump << cell;
            shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        dump << "  " << shown << '\n';
    }
    return dump.str();
}

class scratch_dir {
public:
    scratch_dir()
    {
        char name[] = "/tmp/morvex_e2e_XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~scratch_dir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs the program in dir with its standard output in a file (never a
// terminal, so no screen is drawn); returns the exit status, or -1.
int run_in(const std::string& dir, const std::vector<std::string>& args)
{
#ifdef _WIN32
    const test_support::process_result got = test_support::run_program(dir, args);
    std::ofstream(dir + "/stdout.txt", std::ios::binary) << got.output << got.errors;
    return got.status;
#else
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::dup2(null, 0) < 0)
            ::_exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(MORVEX_BIN));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(MORVEX_BIN, argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
#endif
}

} // namespace

TEST(board_list_e2e, output_matches_the_worked_out_file)
{
    const std::string fixtures = MORVEX_FIXTURES;
    const std::string listing = read_file(fixtures + "/boards.lst");
    const struct {
        const char* order_string;
        const char* expected;
    } rows[] = {
        {"abc", "boards.abc.expected"},     // reachable boards only
        {"0abc-", "boards.0abc-.expected"}, // every board, each with a dashed line
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("order string '") + row.order_string + "'");
        scratch_dir dir;
        ASSERT_FALSE(dir.path().empty());
        write_file(dir.path() + "/boards.lst", listing);

        ASSERT_EQ(run_in(dir.path(), {"boards.lst", "boards.out", row.order_string}), 0)
            << read_file(dir.path() + "/stdout.txt");

        const std::string got = read_file(dir.path() + "/boards.out");
        const std::string want = read_file(fixtures + "/" + row.expected);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want) << "got:\n" << hex_dump(got) << "want:\n" << hex_dump(want);
    }
}
