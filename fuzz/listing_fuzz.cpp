// Any bytes as a listing, with any parameter string, through the whole run,
// and the same listing through the reader, the parser and the composer on
// their own, which must give the very board list the run wrote.
//
// Input layout: byte 0 holds in bits 0-5 the length of the parameter string,
// taken from the bytes that follow (cut at a NUL, as an argument would be);
// bit 6 puts the header's empty lines in front of the listing, so that the
// fuzzer reaches the entries without first growing a header; bit 7 has the
// run draw its progress screen on a pseudo-terminal. The rest of the input
// is the listing.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "driver/driver.hpp"
#include "listing/entries.hpp"
#include "listing/layout.hpp"
#include "listing/listing.hpp"
#include "os/descriptors.hpp"
#include "os/line_reader.hpp"
#include "outdial/outdial.hpp"
#include "text/columns.hpp"

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

namespace layout = listing::layout;
constexpr std::size_t order_room = 19;

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "listing_fuzz: invariant broken: %s\n", what);
    __builtin_trap();
}

void require(bool holds, const char* what)
{
    if (!holds)
        broken(what);
}

// The terminal side of a pseudo-terminal of 80x25 for the runs that draw;
// a thread drains the other side, so drawing never blocks.
int drawing_terminal()
{
    static const int terminal = [] {
        ::setenv("TERM", "xterm", 0);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            broken("cannot open a pseudo-terminal");
        const int fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (fd < 0 || ::ioctl(fd, TIOCSWINSZ, &size) != 0)
            broken("cannot open a pseudo-terminal");
        std::thread([master] {
            char sink[4096];
            while (::read(master, sink, sizeof sink) > 0 || errno == EINTR) {
            }
        }).detach();
        return fd;
    }();
    return terminal;
}

// A piece as the reader hands it out: at most 99 characters, no NUL, and a
// newline only as its last character.
void check_piece(std::string_view line)
{
    require(line.size() <= listing::layout::read_size, "a read took more than 99 characters");
    require(line.find('\0') == std::string::npos, "a NUL inside a line's text");
    const std::size_t newline = line.find('\n');
    require(newline == std::string::npos || newline + 1 == line.size(), "a newline inside a line");
}

void check_field(std::string_view field, std::size_t room, const char* what)
{
    if (field.size() > room || field.find('\n') != std::string::npos ||
        field.find('\0') != std::string::npos)
        broken(what);
}

void check_fields(const listing::entry_fields& f, std::string_view city_code)
{
    using listing::entry_fields;
    check_field(f.phone_field, entry_fields::phone_field_room, "phone_field overfilled");
    check_field(f.board_name, entry_fields::board_name_room, "board_name overfilled");
    check_field(f.sysop, entry_fields::sysop_room, "sysop overfilled");
    check_field(f.specs, entry_fields::specs_room, "specs overfilled");
    check_field(f.description, entry_fields::description_room, "description overfilled");
    check_field(f.specs_code, entry_fields::specs_code_room, "specs_code overfilled");
    check_field(f.local_number, entry_fields::local_number_room, "local_number overfilled");
    const std::string_view prefix = city_code.empty() ? std::string_view("NoPC ") : city_code;
    require(std::string_view(f.phone_field).substr(0, prefix.size()) == prefix,
            "phone_field does not begin with its prefix");
}

// Newlines as the board list holds them on disk.
void append_crlf(std::string& to, std::string_view text)
{
    for (std::size_t at; (at = text.find('\n')) != std::string_view::npos;) {
        to.append(text.substr(0, at)).append("\r\n");
        text.remove_prefix(at + 1);
    }
    to.append(text);
}

struct pass_result {
    std::int64_t processed = 0;
    std::int64_t reachable = 0;
    std::string board_list;
};

// The pass written out once more from the parts: skip the header, take each
// line that begins with "(", look it up, parse and compose the handled ones.
pass_result direct_pass(const std::string& path, const std::string& order, bool compose)
{
    os::line_reader in(os::open_for_reading(path), listing::listing_lines);
    listing::entry_reader entries(in);

    pass_result result;
    listing::entry_fields fields;
    listing::composer composer;
    std::string area_code_text;
    std::string exchange_text;
    std::string city_code;
    std::string composed;
    while (entries.next_entry()) {
        const std::string_view line = entries.line();
        check_piece(line);
        require(line.front() == '(', "an entry whose first line does not begin with (");
        ++result.processed;
        // The numbers by the column rule itself, not the lookup's shortcut.
        area_code_text.assign(line);
        text::mid_columns(area_code_text, layout::area_code.width, layout::area_code.first);
        require(entries.area_code_text() == area_code_text, "the entry's area code text differs");
        exchange_text.assign(line);
        text::mid_columns(exchange_text, layout::exchange.width, layout::exchange.first);
        city_code.clear();
        if (!order.empty())
            city_code = outdial::built_in_table().city(text::decimal_value(area_code_text),
                                                       text::decimal_value(exchange_text));
        const bool reachable = !city_code.empty();
        if (!reachable && (order.empty() || order[0] != '0'))
            continue;

        listing::parse_entry_fields(entries, fields, city_code);
        check_piece(entries.line());
        check_fields(fields, city_code);
        if (!compose) {
            result.reachable += reachable ? 1 : 0;
            continue;
        }

        const std::int64_t widest = composer.widest_column();
        composed.assign(composer.compose(fields, order));
        require(!composed.empty() && composed.back() == '\n',
                "a composed text does not end with its line end");
        require(composed.find('\0') == std::string::npos, "a NUL in a composed text");
        require(composer.widest_column() >= widest, "widest_column went down");
        append_crlf(result.board_list, composed);
        if (reachable)
            ++result.reachable;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Both files stay in memory; the run opens them by name.
    static const fuzz_support::memory_file listing_file("listing");
    static const fuzz_support::memory_file board_list_file("board-list");
    const std::string& listing_path = listing_file.path();
    const std::string& output_path = board_list_file.path();
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::size_t order_length = std::min<std::size_t>(data[0] & 0x3F, size - 1);
    std::string order(bytes + 1, order_length);
    order.resize(std::min(order.find('\0'), order.size()));

    std::string listing_bytes;
    if ((data[0] & 0x40) != 0)
        for (int i = 0; i < layout::header_lines; ++i)
            listing_bytes.append("\r\n");
    listing_bytes.append(bytes + 1 + order_length, size - 1 - order_length);
    require(listing_file.set(listing_bytes), "cannot write the listing");
    // A run that creates no board list must not pass for one that did.
    require(board_list_file.set(""), "cannot empty the board list");

    // "--" first: a parameter string may begin with "--" too.
    const std::string_view args[] = {"--", listing_path, output_path, order};
    std::ostringstream messages;
    std::ostringstream warnings;
    driver::run_options options;
    options.tty_fd = (data[0] & 0x80) != 0 ? drawing_terminal() : -1;
    options.folder = ".";
    options.err = &warnings;
    const driver::run_result run = driver::run(args, messages, options);
    require(run.status == 0, "the run did not end with status 0");
    require(run.stop_signal == 0, "the run reported a signal");
    require(messages.str().empty(), "the run wrote a message");
    std::istringstream told(warnings.str());
    for (std::string line; std::getline(told, line);)
        require(line.starts_with("morvex: warning: "), "the run wrote to stderr but a warning");

    std::string written;
    require(board_list_file.get(written), "cannot read the board list");
    for (std::size_t i = 0; i < written.size(); ++i)
        if (written[i] == '\n' && (i == 0 || written[i - 1] != '\r'))
            broken("a bare LF in the board list");
    require(written.find('\0') == std::string::npos, "a NUL in the board list");
    require(written.find('\x1A') == std::string::npos, "a Ctrl-Z in the board list");

    // A longer parameter string is the run's to hold or refuse, so only one
    // that fits its room has to compose as the parts do.
    // The room a composer takes grows with the square of the length of the
    // parameter string (half a megabyte at 63 letters, zeroed): composing
    // what is never compared would cost more than the rest of the input.
    const pass_result direct = direct_pass(listing_path, order, order.size() <= order_room);
    require(run.processed_count == direct.processed, "processed_count differs from the pass");
    if (order.size() <= order_room) {
        require(run.reachable_count == direct.reachable, "reachable_count differs from the pass");
        require(written == direct.board_list, "the board list differs from the composed lines");
    }
    return 0;
}
