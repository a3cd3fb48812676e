/*
 * Turns the text of an outdial table into a table value and back, and finds the file a table name
 * stands for. find_table gives a path, load_table reads that file into memory up to a size limit,
 * and read_table parses the text line by line, leaving each entry line to read_entry. The first
 * problem ends the work and comes back as a message that starts with the file's name, and with the
 * line number where one line is to blame. dump_table writes entries in the form that read_table
 * accepts. Nothing is kept between calls.
 */
#include "outdial/outdial.hpp"

#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "os/path.hpp"
#include "os/text_mode.hpp"
#include "text/columns.hpp"
#include "text/escaped.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace outdial {

namespace {

// The words are views into text and last only as long as the caller's buffer. Runs of blanks yield
// no empty words, and blank text yields an empty vector.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        at = text.find_first_not_of(text::blanks, at);
        if (at == std::string_view::npos)
            return out;
        // The last word has no blank after it: npos becomes text.size(), so the next search starts
        // at the end and finishes the loop.
        const std::size_t end = std::min(text.find_first_of(text::blanks, at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
}

// One entry line of a table file into entry; what is wrong with it, or "".
std::string read_entry(std::string_view line, entry_source& entry)
{
    // Only the first colon splits the line; a later one stays in the tail and is read as part of
    // an exchange.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return "expected AREA CITYCODE: EXCHANGE ...";
    const std::vector<std::string_view> head = words_of(line.substr(0, colon));
    if (head.size() != 2)
        return "expected AREA CITYCODE: EXCHANGE ...";
    const int area_code = text::three_digits(head[0]);
    if (area_code < 0)
        return "area code '" + std::string(head[0]) + "' is not three digits";
    if (!is_city_code(head[1]))
        return "city code '" + std::string(head[1]) + "' is not " + std::string(city_code_form);
    // Assigns the whole entry, so exchanges left in it by an earlier use are dropped before new
    // ones are added.
    entry = {static_cast<std::int16_t>(area_code), std::string(head[1]), {}};
    // The exchanges are most of a table: scanned by hand, a word at a time.
    const std::string_view tail = line.substr(colon + 1);
    // The header has no step: each pass skips one blank or jumps past one word. For the tail " 315
    // 415", from goes 0, 1, 4, 5, 8.
    for (std::size_t from = 0; from < tail.size();) {
        if (text::is_blank(tail[from])) {
            ++from;
            continue;
        }
        std::size_t to = from;
        while (to < tail.size() && !text::is_blank(tail[to]))
            ++to;
        const std::string_view word = tail.substr(from, to - from);
        const int exchange = text::three_digits(word);
        if (exchange < first_exchange || exchange > last_exchange)
            return "exchange '" + std::string(word) + "' is not a number from " +
                   std::to_string(first_exchange) + " to " + std::to_string(last_exchange);
        entry.exchanges.push_back(static_cast<std::int16_t>(exchange));
        from = to;
    }
    if (entry.exchanges.empty())
        return "no exchanges";
    return {};
}

} // namespace

read_result read_table(std::string_view text, std::string_view name)
{
    read_result result;
    // Moves result out, so a call to fail must be the last thing done with it; each caller returns
    // at once.
    const auto fail = [&](std::size_t line, const std::string& what) {
        result.error = std::string(name) + ':' + std::to_string(line) + ": " + what;
        return std::move(result);
    };
    std::vector<entry_source> entries;
    // Counts entries by area code, from zero. The index is not checked, so area_code_limit must
    // lie above every area code that read_entry lets through.
    std::array<std::size_t, area_code_limit> per_area{};
    std::size_t number = 0;
    // A byte-order mark, which some editors put first in a UTF-8 file; a
    // Ctrl-Z ends the text, as it ends a listing.
    text = text.substr(0, os::before_end_of_text(text.data(), text.size()));
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    std::size_t at = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    while (at < text.size()) {
        ++number;
        // A last line without a line feed ends at text.size(). For "a\nb", end is 1 and then 3,
        // and at becomes 2 and then 4, which stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        line = text::strip_trailing_returns(line);
        // Tested before comments are skipped, so a NUL inside a comment line is refused too.
        if (line.find('\0') != std::string_view::npos)
            return fail(number, "a NUL byte; not a text file");
        const std::size_t start = line.find_first_not_of(text::blanks);
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        entry_source entry;
        if (const std::string wrong = read_entry(line, entry); !wrong.empty())
            return fail(number, wrong);
        // The count includes this entry, so exactly most_entries_per_area_code are accepted. The
        // message copies the area code from the line itself, which keeps its leading zeros.
        if (++per_area[static_cast<std::size_t>(entry.area_code)] > most_entries_per_area_code)
            return fail(number, "more than " + std::to_string(most_entries_per_area_code) +
                                    " entries for area code " +
                                    std::string(line.substr(start, area_code_digits)));
        entries.push_back(std::move(entry));
    }
    // Text with nothing but blank lines and comments passes the loop without an error and is
    // refused here.
    if (entries.empty()) {
        result.error = std::string(name) + ": no entries; not a table";
        return result;
    }
    result.value.emplace(entries);
    return result;
}

read_result load_table(const std::string& path)
{
    read_result result;
    const auto fail = [&](const std::string& what) {
        result.error = path + ": " + what;
        return std::move(result);
    };
    const os::unique_fd fd(os::open_file(path, os::open_mode::read));
    if (!fd)
        return fail(std::strerror(errno));
    // Read one byte past the limit to tell a full table from a larger file;
    // a file's size, where it has one, spares clearing the whole buffer.
    os::file_info info;
    // A regular file of 1000 bytes gets room for 1001: after the first 1000, the spare byte lets
    // the next read report the end without the buffer growing.
    std::size_t room = table_file_limit + 1;
    if (os::info_of(fd.get(), info) && info.kind == os::file_kind::regular &&
        static_cast<std::size_t>(info.size) < table_file_limit)
        room = static_cast<std::size_t>(info.size) + 1;
    std::string text;
    text.resize(room);
    std::size_t size = 0;
    int error = 0;
    while (size <= table_file_limit) {
        // The buffer is full, so the file is longer than its reported size. Without more room the
        // next read would ask for 0 bytes, and its result of 0 would pass for the end of the file.
        if (size == text.size())
            text.resize(table_file_limit + 1);
        const long long got = os::read_some(fd.get(), text.data() + size, text.size() - size);
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    if (error != 0)
        return fail(std::strerror(error));
    // The loop can reach at most one byte past the limit, so a file of exactly table_file_limit
    // bytes is still accepted.
    if (size > table_file_limit)
        return fail("larger than " + std::to_string(table_file_limit) +
                    " bytes; too large to be a table");
    // Drops the zero bytes that resize left after the data; read_table would take them for NULs in
    // the text.
    text.resize(size);
    return read_table(text, path);
}

// Writes a line for each entry, so a key with several entries repeats its area code. A table
// without entries gives comments alone, which read_table refuses.
std::string dump_table(const table& t, std::span<const std::string_view> comments)
{
    std::string out;
    for (const std::string_view comment : comments) {
        // A comment is one line whatever it quotes (a file name may hold a
        // line end), shown as every message shows a name.
        out.append("# ").append(text::escaped(comment));
        out.append("\n");
    }
    for (const outdial_key& key : t.keys()) {
        const std::string area = std::to_string(key.area_code);
        for (const outdial_entry& entry : key.entries) {
            // Pads to the fixed width that read_entry demands: 7 becomes "007" at three digits.
            // The min keeps the unsigned subtraction from wrapping when the number is already wide
            // enough.
            out.append(area_code_digits - std::min(area.size(), area_code_digits), '0')
                .append(area);
            out.append(" ").append(entry.city_code).append(":");
            for (const std::int16_t exchange : entry.exchanges)
                out.append(" ").append(std::to_string(exchange));
            out.append("\n");
        }
    }
    return out;
}

table_file find_table(const std::string& name, std::span<const std::string> folders)
{
    namespace fs = std::filesystem;
    // Selects the overloads that do not throw; its value is not looked at.
    std::error_code ec;
    // "." and ".." stand in every folder, and a name with a "/" is a path:
    // such a name is taken as it is and never joined to a folder.
    if (name.find('/') != std::string::npos || name == "." || name == ".." || folders.empty() ||
        fs::symlink_status(os::path_of(name), ec).type() != fs::file_type::not_found)
        return {name, {}};
    // Tried in this order within one folder before the next folder is looked at, so the last form
    // in the first folder wins over the bare name in the second.
    const std::string tried[] = {name, name + ".table", "outdial-" + name + ".table"};
    std::string places;
    for (const std::string& folder : folders) {
        for (const std::string& file : tried) {
            const fs::path path = os::path_of(folder) / os::path_of(file);
            // Follows links, unlike the check in the current folder: a dangling link is passed
            // over here, but there it counts as found and the error shows when the file is opened.
            const fs::file_status st = fs::status(path, ec);
            if (fs::exists(st) && !fs::is_directory(st))
                return {os::name_of(path), {}};
        }
        places.append(places.empty() ? "" : ", ").append(folder);
    }
    return {{},
            name + ": no such table: not in the current folder, nor as " + tried[0] + ", " +
                tried[1] + " or " + tried[2] + " in " + places};
}

} // namespace outdial
