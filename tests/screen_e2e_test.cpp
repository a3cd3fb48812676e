// The progress screen on a real terminal: the built program runs in a shell
// inside tmux, an 80x25 pseudo-terminal whose screen is read back as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "adial_support.hpp"
#include "listing/layout.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::scratch_dir;

const fs::path fixture = fs::path(MORVEX_FIXTURES) / "screen.lst";

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string command_output(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool have_tmux()
{
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// A shell line that writes the listing's header lines, opening a { group.
std::string header_loop()
{
    return "{ i=0; while [ $i -lt " + std::to_string(listing::layout::header_lines) +
           " ]; do echo header; i=$((i+1)); done\n";
}

std::u32string decode_utf8(const std::string& s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t u = extra == 0 ? b : b & (0x3Fu >> extra);
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < s.size(); ++k)
            u = (u << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        out += u;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// A tmux server of our own with one 80x25 pane running a plain shell.
class tmux_session {
    // A socket of its own for each session: a server told to stop may still
    // be going when the next session of the same test starts.
    static std::string unique_socket()
    {
        static int sessions = 0;
        return "morvex-screen-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    }

public:
    explicit tmux_session(const fs::path& dir)
        : socket_(unique_socket()), config_(dir / "tmux.conf")
    {
        std::ofstream(config_) << "set -g status off\n";
        tmux("-f " + quoted(config_.string()) + " new-session -d -x 80 -y 25 -s e2e " +
             quoted("env -u ENV PS1='$ ' LC_ALL=C.UTF-8 sh"));
    }
    ~tmux_session() { tmux("kill-server"); }
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // Types the command line and waits until it has finished and the shell
    // has written its prompt again.
    bool run(const std::string& command_line)
    {
        const std::string signal = "tmux -L " + socket_ + " wait-for -S finished";
        tmux("send-keys -t e2e " + quoted(command_line + "; " + signal) + " Enter");
        const std::string wait = "timeout 30 env -u TMUX tmux -L " + socket_ + " wait-for finished";
        if (std::system(wait.c_str()) != 0)
            return false;
        for (int i = 0; i < 100; ++i) {
            if (cursor() == "2,24") // just after "$ " on the 25th line
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::vector<std::u32string> screen() const
    {
        std::vector<std::u32string> rows;
        std::istringstream in(tmux("capture-pane -p -t e2e"));
        for (std::string line; std::getline(in, line);)
            rows.push_back(decode_utf8(line));
        rows.resize(25);
        return rows;
    }

    std::string cursor() const { return query("#{cursor_x},#{cursor_y}"); }

    // A value of the pane, named in tmux's format language.
    std::string query(const std::string& format) const
    {
        std::string value = tmux("display-message -p -t e2e " + quoted(format));
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    void send_keys(const std::string& keys) { tmux("send-keys -t e2e " + keys); }
    void resize(int columns, int rows)
    {
        tmux("resize-window -t e2e -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    // The pane with its colours, as escape sequences.
    std::string screen_with_colours() const { return tmux("capture-pane -p -e -t e2e"); }

private:
    std::string tmux(const std::string& arguments) const
    {
        return command_output("env -u TMUX tmux -L " + socket_ + " " + arguments + " 2>&1");
    }

    std::string socket_;
    fs::path config_;
};

// The tests that watch a terminal: a scratch folder and a tmux session
// in it, started when first asked for; skipped where tmux is not installed.
class screen_e2e : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    tmux_session& tmux()
    {
        if (!session_)
            session_.emplace(dir.path());
        return *session_;
    }

    scratch_dir dir;

private:
    std::optional<tmux_session> session_;
};

// Polls done() for up to 15 seconds.
template <class Done> bool wait_for(Done&& done)
{
    for (int i = 0; i < 300; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Text at a screen position of the captured pane.
testing::AssertionResult check_string_at(const std::vector<std::u32string>& rows, int row,
                                         int column, const std::u32string& expected)
{
    const std::u32string& line = rows.at(static_cast<std::size_t>(row));
    std::u32string actual = line.size() > static_cast<std::size_t>(column)
                                ? line.substr(static_cast<std::size_t>(column), expected.size())
                                : std::u32string();
    actual.resize(expected.size(), U' '); // capture drops trailing blanks
    if (actual == expected)
        return testing::AssertionSuccess();
    std::string shown;
    for (const char32_t c : line)
        shown += c < 0x80 ? static_cast<char>(c) : '~';
    return testing::AssertionFailure()
           << "row " << row << " col " << column << ": \"" << shown << "\"";
}

// Main window interior: screen row 1 + window row, column 36 + window column.
testing::AssertionResult in_window(const std::vector<std::u32string>& rows, int row, int column,
                                   const std::u32string& expected)
{
    return check_string_at(rows, 1 + row, 36 + column, expected);
}

TEST_F(screen_e2e, window_totals_and_prompt_below)
{
    fs::copy_file(fixture, dir / "screen.lst");
    ASSERT_TRUE(tmux().run("cd " + quoted(dir.path().string()) + " && " + quoted(MORVEX_BIN) +
                           " screen.lst out.txt"))
        << "cursor at " << tmux().cursor();
    const auto rows = tmux().screen();

    EXPECT_TRUE(check_string_at(rows, 0, 35, U"┌─────"));
    EXPECT_TRUE(check_string_at(rows, 0, 79, U"┐"));
    EXPECT_TRUE(check_string_at(rows, 12, 35, U"│"));
    EXPECT_TRUE(check_string_at(rows, 12, 79, U"│"));
    EXPECT_TRUE(check_string_at(rows, 23, 35, U"└─────"));
    EXPECT_TRUE(check_string_at(rows, 23, 79, U"┘"));
    struct text_case {
        int row, column;
        std::u32string text;
    };
    const text_case texts[] = {
        {1, 17, U"MOR_VEX"},
        {2, 12, U"BBS List Processsor"},
        {5, 1, U"Input:     screen.lst"},
        {6, 1, U"Output:    out.txt"},
        // The last entry shows the name parsed before it; 0x82 is é.
        {7, 1, U"Current:   Café Magnolia "},
        {8, 1, U"Total Processed: 7 "},
        {9, 1, U"PCP Reachable:   5 "},
        {14, 34, U"TNMEM  2 "},
        {18, 1, U"CASAN  1   ILCHI  1   NYHEM      UTSLC  "},
        {19, 23, U"NYNYO  1 "},
        {11, 1, U"AZPHO      CODEN      MIDET      ORPOR    "},
    };
    for (const auto& t : texts)
        EXPECT_TRUE(in_window(rows, t.row, t.column, t.text));
    // The command line typed before the run was cleared away.
    for (int r = 0; r < 24; ++r)
        EXPECT_TRUE(check_string_at(rows, r, 0, std::u32string(35, U' ')));
    // The shell's prompt stands on the row below the window.
    EXPECT_TRUE(check_string_at(rows, 24, 0, U"$ "));
    EXPECT_EQ(tmux().cursor(), "2,24");
}

TEST_F(screen_e2e, adial_run_names_the_directory_file)
{
    fs::copy_file(fixture, dir / "blt1");
    ASSERT_TRUE(
        tmux().run("cd " + quoted(dir.path().string()) + " && " + quoted(MORVEX_BIN) + " A"))
        << "cursor at " << tmux().cursor();
    const auto rows = tmux().screen();
    EXPECT_TRUE(in_window(rows, 5, 1, U"Input:     blt1 "));
    EXPECT_TRUE(in_window(rows, 6, 1, U"Output:    BBS.DAT "));
    EXPECT_TRUE(in_window(rows, 9, 1, U"PCP Reachable:   5 "));
    // The notice was closed before the main window was drawn.
    EXPECT_TRUE(check_string_at(rows, 11, 0, std::u32string(35, U' ')));
    EXPECT_TRUE(check_string_at(rows, 24, 0, U"$ "));
}

TEST(screen_e2e_no_terminal, redirected_output_gets_no_escape)
{
    scratch_dir dir;
    fs::copy_file(fixture, dir / "screen.lst");
    const std::string command = "cd " + quoted(dir.path().string()) + " && TERM=xterm " +
                                quoted(MORVEX_BIN) + " screen.lst out.txt > stdout.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string out = test_support::slurp(dir / "stdout.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << testing::PrintToString(out);
    EXPECT_NE(test_support::slurp(dir / "out.txt").find("TNMEM"), std::string::npos)
        << "the run itself went on";
}

// Ctrl-C in the middle of a run: the window stays, the cursor is given back
// below it, and the run ends by the signal.
TEST_F(screen_e2e, interrupted_run_gives_the_terminal_back)
{
    // A listing that never ends, through a pipe. The script ignores SIGINT
    // itself so that it can write down how the program ended.
    std::ofstream(dir / "run.sh") << "trap '' INT\n"
                                  << header_loop()
                                  << "  while :; do echo '(601) 342-1111   Board, x  Jo Doe'\n"
                                     "    echo 'HST, x'; done; } | \"$1\" /dev/stdin out.txt abc\n"
                                     "echo $? > status\n";
    tmux().send_keys(
        quoted("cd " + quoted(dir.path().string()) + " && sh run.sh " + quoted(MORVEX_BIN)) +
        " Enter");

    // True as soon as done() is: the tally keeps growing, so a second look
    // could see it past what the first one saw.
    auto wait_until = [](auto&& done) {
        for (int i = 0; i < 300; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // TNMEM's tally stands right of its name: any digit there is a count.
    const auto tallied = [&] {
        const auto rows = tmux().screen();
        if (!in_window(rows, 14, 34, U"TNMEM  "))
            return false;
        const std::size_t row = 1 + 14;
        const std::size_t column = 36 + 34 + 7;
        return row < rows.size() && column < rows[row].size() && rows[row][column] >= U'1' &&
               rows[row][column] <= U'9';
    };
    ASSERT_TRUE(wait_until(tallied)) << "the window never showed a tally";
    EXPECT_EQ(tmux().query("#{cursor_flag}"), "0") << "the cursor is hidden while the run draws";
    tmux().send_keys("C-c");
    ASSERT_TRUE(wait_until([&] { return tmux().cursor() == "2,24"; }))
        << "no prompt below the window; cursor at " << tmux().cursor();

    EXPECT_EQ(test_support::slurp(dir / "status"), "130\n") << "not ended by SIGINT";
    EXPECT_EQ(tmux().query("#{cursor_flag}"), "1") << "the cursor was not given back";
    const auto rows = tmux().screen();
    EXPECT_TRUE(check_string_at(rows, 0, 35, U"┌─────"));
    EXPECT_TRUE(check_string_at(rows, 23, 35, U"└─────"));
    EXPECT_TRUE(in_window(rows, 8, 1, U"Total Processed: "));
    EXPECT_TRUE(check_string_at(rows, 24, 0, U"$ "));
}

// Whether every SGR sequence in a captured line only resets: tmux writes the
// terminal's own colours as 39 and 49.
bool only_default_colours(const std::string& line)
{
    for (std::size_t at = line.find("\x1b["); at != std::string::npos;
         at = line.find("\x1b[", at + 1)) {
        const std::size_t end = line.find('m', at);
        if (end == std::string::npos)
            return false;
        std::istringstream params(line.substr(at + 2, end - at - 2));
        for (std::string p; std::getline(params, p, ';');)
            if (p != "" && p != "0" && p != "39" && p != "49")
                return false;
    }
    return true;
}

// A run on a listing that never ends, fed through a FIFO by a background
// job, so that the program is the shell's foreground job itself and the
// shell reports it stopped only once it has stopped. Returns once the
// window shows a tally.
testing::AssertionResult start_endless_run(tmux_session& tmux, const scratch_dir& dir)
{
    if (::mkfifo((dir / "listing").c_str(), 0600) != 0)
        return testing::AssertionFailure() << "cannot make the FIFO";
    std::ofstream(dir / "feed.sh") << header_loop()
                                   << "  while :; do echo '(601) 342-1111   Board, x  Jo Doe'\n"
                                      "    echo 'HST, x'; done; } > listing\n";
    tmux.send_keys(quoted("cd " + quoted(dir.path().string())) + " Enter");
    tmux.send_keys(quoted("sh feed.sh &") + " Enter");
    tmux.send_keys(quoted(quoted(MORVEX_BIN) + " listing out.txt abc") + " Enter");
    const bool tallied = wait_for([&] {
        const auto rows = tmux.screen();
        const std::u32string& row = rows[1 + 14];
        return in_window(rows, 14, 34, U"TNMEM  ") && row.size() > 36 + 34 + 7 &&
               row[36 + 34 + 7] >= U'1' && row[36 + 34 + 7] <= U'9';
    });
    if (!tallied)
        return testing::AssertionFailure() << "the window never showed a tally";
    return testing::AssertionSuccess();
}

// Ctrl-C ends the run by the signal, with the prompt below the window.
void interrupt_and_expect_sigint(tmux_session& tmux, const scratch_dir& dir)
{
    tmux.send_keys("C-c");
    ASSERT_TRUE(wait_for([&] { return tmux.cursor() == "2,24"; }))
        << "no prompt below the window; cursor at " << tmux.cursor();
    tmux.send_keys(quoted("echo $? > status") + " Enter");
    ASSERT_TRUE(wait_for([&] { return test_support::slurp(dir / "status") == "130\n"; }))
        << "not ended by SIGINT: " << test_support::slurp(dir / "status");
}

// The whole main window, as drawn when the run began.
testing::AssertionResult whole_window(const std::vector<std::u32string>& rows)
{
    for (const auto& [row, column, text] :
         {std::tuple{0, 35, U"┌─────"}, std::tuple{0, 79, U"┐"}, std::tuple{23, 35, U"└─────"},
          std::tuple{23, 79, U"┘"}, std::tuple{12, 35, U"│"}, std::tuple{12, 79, U"│"}}) {
        if (auto at = check_string_at(rows, row, column, text); !at)
            return at;
    }
    for (const auto& [row, column, text] :
         {std::tuple{1, 17, U"MOR_VEX"}, std::tuple{5, 1, U"Input:     listing"},
          std::tuple{8, 1, U"Total Processed: "}, std::tuple{11, 1, U"AZPHO      CODEN"},
          std::tuple{21, 1, U"CASJO      MIAAR      OHCOL"}}) {
        if (auto at = in_window(rows, row, column, text); !at)
            return at;
    }
    // Nothing but blanks left of it.
    for (int r = 0; r < 24; ++r)
        if (auto at = check_string_at(rows, r, 0, std::u32string(35, U' ')); !at)
            return at;
    return testing::AssertionSuccess();
}

// Ctrl-Z: the cursor and the colours are given back before the program
// stops; fg draws the whole window again over what the shell wrote.
TEST_F(screen_e2e, stop_and_continue)
{
    ASSERT_TRUE(start_endless_run(tmux(), dir));
    EXPECT_EQ(tmux().query("#{cursor_flag}"), "0");

    tmux().send_keys("C-z");
    auto stopped_line = [&] {
        const auto rows = tmux().screen();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].find(U"Stopped") != std::u32string::npos)
                return static_cast<int>(r);
        return -1;
    };
    ASSERT_TRUE(wait_for([&] { return stopped_line() >= 0 && tmux().cursor().starts_with("2,"); }))
        << "the shell did not take the job back; cursor at " << tmux().cursor() << "\n"
        << tmux().screen_with_colours();
    EXPECT_EQ(tmux().query("#{cursor_flag}"), "1") << "the cursor stayed hidden at the prompt";
    // The shell's lines in the terminal's own colours: no colour of the
    // window runs on into them.
    std::istringstream coloured(tmux().screen_with_colours());
    std::vector<std::string> lines;
    for (std::string line; std::getline(coloured, line);)
        lines.push_back(line);
    const int stopped = stopped_line();
    ASSERT_GE(stopped, 0);
    for (std::size_t r = static_cast<std::size_t>(stopped); r < lines.size(); ++r)
        EXPECT_TRUE(only_default_colours(lines[r]))
            << "row " << r << ": " << testing::PrintToString(lines[r]);

    tmux().send_keys("fg Enter");
    ASSERT_TRUE(wait_for([&] {
        return stopped_line() < 0 && tmux().query("#{cursor_flag}") == "0" &&
               whole_window(tmux().screen());
    })) << "not drawn again after fg";
    EXPECT_TRUE(whole_window(tmux().screen()));

    interrupt_and_expect_sigint(tmux(), dir);
}

// A terminal made too small for the window is left blank, not scrambled;
// made large enough again, it gets the whole window back.
TEST_F(screen_e2e, resize_drops_and_redraws)
{
    ASSERT_TRUE(start_endless_run(tmux(), dir));

    tmux().resize(60, 20);
    const bool blank = wait_for([&] {
        const auto rows = tmux().screen();
        return std::all_of(rows.begin(), rows.end(), [](const std::u32string& row) {
            return row.find_first_not_of(U' ') == std::u32string::npos;
        });
    });
    EXPECT_TRUE(blank) << "fragments of the window on a 60x20 terminal";

    tmux().resize(80, 25);
    ASSERT_TRUE(wait_for([&] { return whole_window(tmux().screen()); }))
        << "the window did not come back whole";

    interrupt_and_expect_sigint(tmux(), dir);
}

// A failure that is not the program's own (here std::bad_alloc, put in at
// the third board handled): the terminal is given back as after any other
// failure, the message stands below the window, and the old board list and
// the directory files are as they were.
TEST_F(screen_e2e, foreign_failure_gives_the_terminal_back)
{
    const std::string old_list = "my old list\n";
    const std::string old_directory = adial_support::filled(3);
    for (const bool adial : {false, true}) {
        SCOPED_TRACE(adial ? "Adial" : "board list with a second name");
        scratch_dir folder;
        fs::copy_file(fixture, folder / "blt1");
        if (adial) {
            adial_support::put(folder / "BBS.DAT", old_directory);
        } else {
            adial_support::put(folder / "list.txt", old_list);
            fs::create_hard_link(folder / "list.txt", folder / "backup.txt");
        }
        const auto names = test_support::names_in(folder.path());
        tmux_session session(folder.path());
        ASSERT_TRUE(session.run("cd " + quoted(folder.path().string()) + " && " +
                                quoted(MORVEX_THROWING_BIN) + " 3 " +
                                (adial ? "A" : "blt1 list.txt") + "; echo $? > status"))
            << "cursor at " << session.cursor();
        EXPECT_EQ(test_support::slurp(folder / "status"), "255\n");
        EXPECT_EQ(session.query("#{cursor_flag}"), "1") << "the cursor was not given back";
        const auto rows = session.screen();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::u32string& row) {
            return row.starts_with(U"Error: std::bad_alloc");
        })) << session.screen_with_colours();
        EXPECT_TRUE(check_string_at(rows, 24, 0, U"$ "));
        if (adial) {
            EXPECT_EQ(test_support::slurp(folder / "BBS.DAT"), old_directory);
        } else {
            EXPECT_EQ(test_support::slurp(folder / "list.txt"), old_list);
            EXPECT_EQ(test_support::slurp(folder / "backup.txt"), old_list);
        }
        auto left = test_support::names_in(folder.path());
        left.erase("status");
        left.erase("tmux.conf");
        EXPECT_EQ(left, names);
    }
}

// A failure of the run's own while the window is drawn: the terminal is
// given back before the message is written below the window.
TEST_F(screen_e2e, a_failed_write_gives_the_terminal_back)
{
    fs::copy_file(fixture, dir / "blt1");
    ASSERT_TRUE(tmux().run("cd " + quoted(dir.path().string()) + " && " + quoted(MORVEX_BIN) +
                           " blt1 /dev/full; echo $? > status"))
        << "cursor at " << tmux().cursor();
    EXPECT_EQ(test_support::slurp(dir / "status"), "255\n");
    EXPECT_EQ(tmux().query("#{cursor_flag}"), "1") << "the cursor was not given back";
    const auto rows = tmux().screen();
    // The window stays, scrolled up by what follows it: the message, the
    // reason and the prompt, each on a row of its own below the window.
    const auto bottom = std::find_if(rows.begin(), rows.end(), [](const std::u32string& row) {
        return row.find(U"└─────") == 35;
    });
    ASSERT_LE(std::distance(bottom, rows.end()), 25 - 3) << tmux().screen_with_colours();
    ASSERT_GE(std::distance(bottom, rows.end()), 4) << tmux().screen_with_colours();
    EXPECT_EQ(bottom[1], U"Error: Check diskspace");
    EXPECT_EQ(bottom[2], U"morvex: /dev/full: No space left on device");
    EXPECT_TRUE(bottom[3].starts_with(U"$")) << tmux().screen_with_colours();
}

// A main window row as the terminal shows it: its borders and the 43
// cells between them.
std::u32string window_row(std::u32string interior)
{
    interior.resize(43, U' ');
    std::u32string row = U"│";
    row += interior;
    row += U'│';
    return row;
}

// The city grid's window row (11 to 21) with the given tallies drawn.
std::u32string grid_row(int row,
                        const std::vector<std::pair<std::u32string, std::u32string>>& shown)
{
    static const char32_t* const names[11][4] = {
        {U"AZPHO", U"CODEN", U"MIDET", U"ORPOR"}, {U"CACOL", U"CTHAR", U"MNMIN", U"PAPHI"},
        {U"CAGLE", U"DCWAS", U"MOKCI", U"PAPIT"}, {U"CALAN", U"FLMIA", U"MOSLO", U"TNMEM"},
        {U"CAOAK", U"FLORL", U"NCRTP", U"TXAUS"}, {U"CAPAL", U"FLTAM", U"NJNBR", U"TXDAL"},
        {U"CASAC", U"GAATL", U"NJNEW", U"TXHOU"}, {U"CASAN", U"ILCHI", U"NYHEM", U"UTSLC"},
        {U"CASDI", U"ININD", U"NYNYO", U"WASEA"}, {U"CASFA", U"MABOS", U"OHCLE", U"WIMIL"},
        {U"CASJO", U"MIAAR", U"OHCOL", U""}};
    std::u32string interior(43, U' ');
    for (int k = 0; k < 4; ++k) {
        const std::u32string name = names[row - 11][k];
        interior.replace(static_cast<std::size_t>(1 + 11 * k), name.size(), name);
        for (const auto& [city, count] : shown)
            if (city == name)
                interior.replace(static_cast<std::size_t>(8 + 11 * k), count.size(), count);
    }
    return window_row(interior);
}

std::u32string utf32(const std::string& ascii)
{
    return {ascii.begin(), ascii.end()};
}

// Counts past what their cells hold, a UTF-8 input name and an output name
// longer than its row: every row of the window keeps both borders and
// every label, and nothing stands outside the window.
TEST_F(screen_e2e, large_tallies_and_long_names_stay_in_their_cells)
{
    std::vector<std::string> lines;
    const auto boards = [&](const std::string& number, int count) {
        for (int i = 0; i < count; ++i) {
            lines.push_back(test_support::first_line(number, "Board " + std::to_string(i)));
            lines.push_back("HST, x");
        }
    };
    boards("(602) 220-1234", 12345); // AZPHO, first column
    boards("(201) 333-1234", 1000);  // NJNEW, third column: four digits fit
    boards("(503) 220-1234", 108);   // ORPOR, fourth column: two cells
    boards("(601) 342-1234", 1234);  // TNMEM, fourth column
    const std::string input = "caf\xC3\xA9.lst";
    const std::string output = "une-sortie-tr\xC3\xA8s-longue-pour-la-fen\xC3\xAAtre.txt";
    std::ofstream(dir / input, std::ios::binary) << test_support::listing_of(lines);
    ASSERT_TRUE(tmux().run("cd " + quoted(dir.path().string()) + " && " + quoted(MORVEX_BIN) + " " +
                           quoted(input) + " " + quoted(output)))
        << "cursor at " << tmux().cursor();
    const auto rows = tmux().screen();

    const std::u32string cut_output = U"une-sortie-très-longue-pour-la…";
    const std::vector<std::pair<std::u32string, std::u32string>> tallies = {
        {U"AZPHO", U"12k"}, {U"NJNEW", U"1000"}, {U"ORPOR", U"<k"}, {U"TNMEM", U"1k"}};
    const std::pair<int, std::u32string> whole_rows[] = {
        {5, window_row(U" Input:     café.lst")},
        {6, window_row(std::u32string(U" Output:    ").append(cut_output))},
        {7, window_row(U" Current:   Board 1232")},
        {8, window_row(U" Total Processed: 14687")},
        {9, window_row(U" PCP Reachable:   14687")},
        {10, window_row(U"")},
    };
    for (const auto& [row, text] : whole_rows)
        EXPECT_TRUE(check_string_at(rows, 1 + row, 35, text));
    for (int row = 11; row <= 21; ++row)
        EXPECT_TRUE(check_string_at(rows, 1 + row, 35, grid_row(row, tallies)));
    std::u32string edge(45, U'─');
    edge.front() = U'┌';
    edge.back() = U'┐';
    EXPECT_TRUE(check_string_at(rows, 0, 35, edge));
    edge.front() = U'└';
    edge.back() = U'┘';
    EXPECT_TRUE(check_string_at(rows, 23, 35, edge));
    for (int r = 1; r <= 22; ++r) {
        EXPECT_TRUE(check_string_at(rows, r, 35, U"│"));
        EXPECT_TRUE(check_string_at(rows, r, 79, U"│"));
    }
    for (int r = 0; r < 24; ++r)
        EXPECT_TRUE(check_string_at(rows, r, 0, std::u32string(35, U' ')));
    EXPECT_TRUE(check_string_at(rows, 24, 0, U"$ "));
    // The file itself has the name as given.
    EXPECT_TRUE(fs::exists(dir / output));
}

// A terminal too small for the window gets none, and one line on standard
// error that says why; redirected, the line goes with standard error.
TEST_F(screen_e2e, a_terminal_too_small_is_told_so)
{
    fs::copy_file(fixture, dir / "screen.lst");
    tmux().resize(60, 20);
    ASSERT_TRUE(
        wait_for([&] { return tmux().query("#{window_width}x#{window_height}") == "60x20"; }));
    const std::string notice =
        "morvex: warning: terminal is 60x20, the window needs 80x24; drawing none";
    const std::string cd = "cd " + quoted(dir.path().string()) + " && ";
    tmux().send_keys(
        quoted(cd + quoted(MORVEX_BIN) + " screen.lst out.txt 2>err.txt; echo $? >st") + " Enter");
    ASSERT_TRUE(wait_for([&] { return test_support::slurp(dir / "st") == "0\n"; }));
    EXPECT_EQ(test_support::slurp(dir / "err.txt"), notice + "\n");
    EXPECT_EQ(test_support::slurp(dir / "out.txt").find("warning"), std::string::npos);

    fs::remove(dir / "st");
    tmux().send_keys(
        quoted(cd + quoted(MORVEX_BIN) + " --quiet screen.lst out1.txt 2>err1.txt; echo $? >st") +
        " Enter");
    ASSERT_TRUE(wait_for([&] { return test_support::slurp(dir / "st") == "0\n"; }));
    EXPECT_EQ(test_support::slurp(dir / "err1.txt"), "") << "--quiet leaves the notice out";

    fs::remove(dir / "st");
    tmux().send_keys(quoted(quoted(MORVEX_BIN) + " screen.lst out2.txt; echo $? >st") + " Enter");
    ASSERT_TRUE(wait_for([&] { return test_support::slurp(dir / "st") == "0\n"; }));
    // The screen was cleared, the line stands at its top (60 columns to a
    // row) with the prompt after it, and no piece of a window is drawn.
    ASSERT_TRUE(wait_for([&] { return tmux().cursor() == "2,2"; })) << tmux().cursor();
    const auto rows = tmux().screen();
    std::u32string first = rows[0];
    first.resize(60, U' '); // capture drops trailing blanks
    EXPECT_EQ(first + rows[1], utf32(notice));
    EXPECT_EQ(rows[2], U"$");
    for (std::size_t r = 3; r < 20; ++r)
        EXPECT_EQ(rows[r], U"") << "row " << r;
}

// While the run waits for the next line of a FIFO, a resize and fg redraw
// the window at once.
TEST_F(screen_e2e, a_run_waiting_on_a_fifo_redraws_at_once)
{
    ASSERT_EQ(::mkfifo((dir / "listing").c_str(), 0600), 0);
    // Three boards, then the FIFO stays open with nothing more in it. The
    // lines after them are passed over; they let the reader take the last
    // board without waiting for more.
    std::ofstream(dir / "feed.sh")
        << header_loop()
        << "  for b in 1 2 3; do echo '(601) 342-1111   Board, x  Jo Doe'; echo 'HST, x'; done\n"
           "  for b in 1 2 3; do echo '----------------------------------------'; done\n"
           "  sleep 60 & echo $! > sleeper; wait; } > listing\n";
    tmux().send_keys(quoted("cd " + quoted(dir.path().string())) + " Enter");
    tmux().send_keys(quoted("sh feed.sh &") + " Enter");
    tmux().send_keys(quoted(quoted(MORVEX_BIN) + " listing out.txt abc") + " Enter");
    ASSERT_TRUE(wait_for([&] {
        const auto rows = tmux().screen();
        return whole_window(rows) && in_window(rows, 14, 34, U"TNMEM  3 ");
    })) << "the window never showed the three boards";
    struct kill_sleeper {
        fs::path file;
        ~kill_sleeper()
        {
            const std::string pid = test_support::slurp(file);
            if (!pid.empty())
                std::system(("kill " + pid + " 2>/dev/null").c_str());
        }
    } sleeper{dir / "sleeper"};

    tmux().resize(60, 20);
    EXPECT_TRUE(wait_for([&] {
        const auto rows = tmux().screen();
        return std::all_of(rows.begin(), rows.end(), [](const std::u32string& row) {
            return row.find_first_not_of(U' ') == std::u32string::npos;
        });
    })) << "not dropped while waiting";
    tmux().resize(80, 25);
    EXPECT_TRUE(wait_for([&] {
        const auto rows = tmux().screen();
        return whole_window(rows) && in_window(rows, 14, 34, U"TNMEM  3 ");
    })) << "not drawn again while waiting after a resize";

    tmux().send_keys("C-z");
    ASSERT_TRUE(wait_for([&] {
        for (const auto& row : tmux().screen())
            if (row.find(U"Stopped") != std::u32string::npos)
                return true;
        return false;
    })) << "not stopped";
    tmux().send_keys("fg Enter");
    EXPECT_TRUE(wait_for([&] {
        const auto rows = tmux().screen();
        for (const auto& row : rows)
            if (row.find(U"Stopped") != std::u32string::npos)
                return false;
        return whole_window(rows) && in_window(rows, 14, 34, U"TNMEM  3 ");
    })) << "not drawn again while waiting after fg";

    interrupt_and_expect_sigint(tmux(), dir);
}

} // namespace

// Types command in the pane and waits until it has ended; its status, or
// "" when it did not end.
std::string run_to_end(tmux_session& tmux, const scratch_dir& dir, const std::string& command)
{
    fs::remove(dir / "st");
    tmux.send_keys(quoted(command + "; echo $? >st") + " Enter");
    std::string status;
    wait_for([&] {
        status = test_support::slurp(dir / "st");
        return status.ends_with('\n');
    });
    return status;
}

// A board list written to the terminal itself, as "-" or as /dev/stdout:
// the list is what the terminal shows, with no window drawn over it.
TEST_F(screen_e2e, a_board_list_on_the_terminal_is_not_drawn_over)
{
    fs::copy_file(fixture, dir / "screen.lst");
    const std::string cd = "cd " + quoted(dir.path().string()) + " && ";
    for (const std::string output : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(run_to_end(tmux(), dir,
                             "clear; " + cd + quoted(MORVEX_BIN) + " --quiet screen.lst " + output),
                  "0\n");
        const auto rows = tmux().screen();
        bool listed = false;
        for (const auto& row : rows) {
            EXPECT_EQ(row.find(U"┌"), std::u32string::npos) << "a window over the list";
            EXPECT_EQ(row.find(U"MOR_VEX"), std::u32string::npos) << "a window over the list";
            if (row.find(U"TNMEM    342-1234 Delta Blues BBS") == 0)
                listed = true;
        }
        EXPECT_TRUE(listed) << "the board list is not on the terminal";
    }
}

// A run that starts on a terminal too small for the window draws it once a
// resize makes room.
TEST_F(screen_e2e, a_terminal_grown_big_enough_gets_the_window)
{
    tmux().resize(60, 20);
    ASSERT_TRUE(
        wait_for([&] { return tmux().query("#{window_width}x#{window_height}") == "60x20"; }));
    ASSERT_EQ(::mkfifo((dir / "listing").c_str(), 0600), 0);
    std::ofstream(dir / "feed.sh") << header_loop()
                                   << "  while :; do echo '(601) 342-1111   Board, x  Jo Doe'\n"
                                      "    echo 'HST, x'; done; } > listing\n";
    tmux().send_keys(quoted("cd " + quoted(dir.path().string())) + " Enter");
    tmux().send_keys(quoted("sh feed.sh &") + " Enter");
    tmux().send_keys(quoted(quoted(MORVEX_BIN) + " listing out.txt abc 2>err.txt") + " Enter");
    ASSERT_TRUE(wait_for([&] {
        return test_support::slurp(dir / "err.txt").find("drawing none") != std::string::npos;
    })) << "the run never began";
    EXPECT_FALSE(whole_window(tmux().screen()));

    tmux().resize(80, 25);
    ASSERT_TRUE(wait_for([&] {
        const auto rows = tmux().screen();
        const std::u32string& row = rows[1 + 14];
        return whole_window(rows) && in_window(rows, 14, 34, U"TNMEM  ") &&
               row.size() > 36 + 34 + 7 && row[36 + 34 + 7] >= U'1' && row[36 + 34 + 7] <= U'9';
    })) << "no window after the terminal grew to 80x25";

    interrupt_and_expect_sigint(tmux(), dir);
}

// A terminal type that cannot draw the window gets a line that says why,
// unless --quiet; the run goes on without a window.
TEST_F(screen_e2e, a_terminal_type_that_cannot_draw_is_told_so)
{
    fs::copy_file(fixture, dir / "screen.lst");
    const struct {
        const char* env; // how TERM is set for the run
        const char* notice;
    } rows[] = {
        {"TERM=dumb", "morvex: warning: terminal type \"dumb\" cannot place text on the screen; "
                      "drawing none\n"},
        {"TERM=no-such-terminal", "morvex: warning: terminal type \"no-such-terminal\" is not in "
                                  "the terminfo database; drawing none\n"},
        {"-u TERM", "morvex: warning: TERM is not set, so the terminal's type is not known; "
                    "drawing none\n"},
    };
    const std::string cd = "cd " + quoted(dir.path().string()) + " && ";
    // The same list written with no terminal at all.
    ASSERT_EQ(run_to_end(tmux(), dir, cd + quoted(MORVEX_BIN) + " screen.lst ref.txt >/dev/null"),
              "0\n");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.env);
        for (const bool quiet : {false, true}) {
            ASSERT_EQ(run_to_end(tmux(), dir,
                                 cd + "env " + r.env + " " + quoted(MORVEX_BIN) +
                                     (quiet ? " --quiet" : "") + " screen.lst out.txt 2>err.txt"),
                      "0\n");
            EXPECT_EQ(test_support::slurp(dir / "err.txt"), quiet ? "" : r.notice);
            EXPECT_EQ(test_support::slurp(dir / "out.txt"), test_support::slurp(dir / "ref.txt"));
        }
    }
}
