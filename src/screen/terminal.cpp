#include "screen/terminal.hpp"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "os/descriptors.hpp"
#include "os/files.hpp"
#include "screen/job_control.hpp"
#include "text/cp437.hpp"
#include "text/escaped.hpp"

// term.h names every capability as a macro; include it last and drop the
// ones that clash with our own names. Its struct screen would clash with
// our namespace, so it takes another name here (C functions do not care).
#define screen ncurses_screen
#include <term.h>
#undef screen
#undef columns
#undef lines
#undef clear_screen

namespace screen {

namespace {

// The single-line box bytes and the VT100 line-drawing letters (as acsc
// names them) and plain stand-ins for terminals that have none.
struct box_glyph {
    unsigned char byte;
    char vt100;
    char plain;
};
constexpr std::array<box_glyph, 6> box_glyphs{{{0xDA, 'l', '+'},
                                               {0xBF, 'k', '+'},
                                               {0xC0, 'm', '+'},
                                               {0xD9, 'j', '+'},
                                               {0xC4, 'q', '-'},
                                               {0xB3, 'x', '|'}}};

// PC colour numbers (blue = 1, brown = 6) to ANSI ones (red = 1, blue = 4).
constexpr std::array<int, 8> ansi_from_pc{0, 4, 2, 6, 1, 5, 3, 7};

std::string string_capability(const char* name)
{
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1))
        return {};
    return value;
}

// tputs hands its output to a plain function; this is where it goes.
std::string* tputs_sink = nullptr;

int put_to_sink(int ch)
{
    tputs_sink->push_back(static_cast<char>(ch));
    return ch;
}

} // namespace

struct terminal::capabilities {
    TERMINAL* term = nullptr;
    std::string cup, clear, civis, cnorm, sgr0, bold, rev, smso;
    std::string setaf, setab, setf, setb;
    std::string smacs, rmacs, enacs, ind;
    std::array<char, 128> acs{}; // VT100 letter -> this terminal's character
    int colours = 0;
    bool wraps_at_corner = false; // writing the last cell scrolls the screen
    int rows = 0;
    int cols = 0;

    ~capabilities()
    {
        if (term != nullptr)
            del_curterm(term);
    }
};

bool user_locale_is_utf8()
{
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr &&
               (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    // Leave character classes as the rest of the program expects them.
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

std::unique_ptr<terminal> terminal::open(int fd, const terminal_options& options, std::string* why)
{
    if (fd < 0 || !os::is_terminal(fd))
        return nullptr;
    const char* const type =
        options.term_name.empty() ? std::getenv("TERM") : options.term_name.c_str();
    const auto refuse = [&](const char* what) -> std::unique_ptr<terminal> {
        if (why != nullptr)
            *why = type == nullptr || *type == '\0'
                       ? std::string("TERM is not set, so the terminal's type is not known")
                       : "terminal type \"" + text::escaped(type) + "\" " + what;
        return nullptr;
    };
    int error = 0;
    // With an error pointer setupterm prints nothing when it fails.
    if (setupterm(options.term_name.empty() ? nullptr : options.term_name.c_str(), fd, &error) != 0)
        return refuse("is not in the terminfo database");
    auto caps = std::make_unique<capabilities>();
    caps->term = cur_term;

    caps->cup = string_capability("cup");
    if (caps->cup.empty() || tigetflag("hc") > 0)
        return refuse("cannot place text on the screen");
    caps->clear = string_capability("clear");
    caps->civis = string_capability("civis");
    caps->cnorm = string_capability("cnorm");
    caps->sgr0 = string_capability("sgr0");
    caps->bold = string_capability("bold");
    caps->rev = string_capability("rev");
    caps->smso = string_capability("smso");
    caps->setaf = string_capability("setaf");
    caps->setab = string_capability("setab");
    caps->setf = string_capability("setf");
    caps->setb = string_capability("setb");
    caps->smacs = string_capability("smacs");
    caps->rmacs = string_capability("rmacs");
    caps->enacs = string_capability("enacs");
    caps->ind = string_capability("ind");
    const std::string acsc = string_capability("acsc");
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
        const auto letter = static_cast<unsigned char>(acsc[i]);
        if (letter < caps->acs.size())
            caps->acs[letter] = acsc[i + 1];
    }
    caps->colours = tigetnum("colors");
    const bool has_colour_pair = (!caps->setaf.empty() && !caps->setab.empty()) ||
                                 (!caps->setf.empty() && !caps->setb.empty());
    if (caps->colours < 8 || !has_colour_pair || caps->sgr0.empty())
        caps->colours = 0;
    caps->wraps_at_corner = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    caps->rows = tigetnum("lines");
    caps->cols = tigetnum("cols");

    return std::unique_ptr<terminal>(new terminal(fd, options, std::move(caps)));
}

terminal::terminal(int fd, const terminal_options& options, std::unique_ptr<capabilities> caps)
    : fd_(fd), options_(options), caps_(std::move(caps)),
      utf8_(options.utf8 >= 0 ? options.utf8 != 0 : user_locale_is_utf8())
{}

terminal::~terminal() = default;

screen_size terminal::size()
{
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        return {ws.ws_row, ws.ws_col};
    return {caps_->rows > 0 ? caps_->rows : 24, caps_->cols > 0 ? caps_->cols : 80};
}

void terminal::emit(const std::string& capability)
{
    if (capability.empty())
        return;
    tputs_sink = &out_;
    tputs(capability.c_str(), 1, put_to_sink);
    tputs_sink = nullptr;
}

void terminal::emit_at(int row, int column)
{
    const char* move = tparm(caps_->cup.c_str(), static_cast<long>(row), static_cast<long>(column),
                             0L, 0L, 0L, 0L, 0L, 0L, 0L);
    if (move != nullptr)
        emit(move);
}

void terminal::enter_line_drawing()
{
    if (!line_drawing_) {
        emit(caps_->smacs);
        line_drawing_ = true;
    }
}

void terminal::leave_line_drawing()
{
    if (line_drawing_) {
        emit(caps_->rmacs);
        line_drawing_ = false;
    }
}

void terminal::set_attribute(attribute attr)
{
    if (attr_known_ && attr == attr_)
        return;
    leave_line_drawing();
    emit(caps_->sgr0);
    attr_known_ = true;
    attr_ = attr;
    if (attr == default_attribute)
        return; // the terminal's own colours
    if (caps_->colours == 0) {
        if (attr == options_.reverse_on_monochrome)
            emit(caps_->rev.empty() ? caps_->smso : caps_->rev);
        return;
    }
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x0F;
    const bool sixteen = caps_->colours >= 16;
    if ((fg & 8) != 0 && !sixteen)
        emit(caps_->bold); // bright foreground without bright colours
    auto colour = [&](const std::string& ansi_cap, const std::string& pc_cap, int pc) {
        long number = 0;
        const std::string* cap = &ansi_cap;
        if (!ansi_cap.empty()) {
            number = ansi_from_pc[static_cast<std::size_t>(pc & 7)];
        } else {
            cap = &pc_cap; // setf and setb count colours in the PC's order
            number = pc & 7;
        }
        if (sixteen && (pc & 8) != 0)
            number += 8;
        const char* s = tparm(cap->c_str(), number, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
        if (s != nullptr)
            emit(s);
    };
    colour(caps_->setaf, caps_->setf, fg);
    colour(caps_->setab, caps_->setb, bg);
}

void terminal::put_glyph(unsigned char byte)
{
    if (utf8_) {
        text::append_utf8(out_, text::cp437_glyph(byte));
        return;
    }
    if (byte >= 0x20 && byte < 0x7F) {
        leave_line_drawing();
        out_ += static_cast<char>(byte);
        return;
    }
    for (const box_glyph& glyph : box_glyphs) {
        if (glyph.byte != byte)
            continue;
        const char mapped = caps_->acs[static_cast<unsigned char>(glyph.vt100)];
        if (mapped != 0 && !caps_->smacs.empty()) {
            enter_line_drawing();
            out_ += mapped;
        } else {
            leave_line_drawing();
            out_ += glyph.plain;
        }
        return;
    }
    leave_line_drawing();
    out_ += byte == 0 ? ' ' : '?';
}

void terminal::clear()
{
    if (broken_ || given_back_)
        return;
    if (!used_) {
        used_ = true;
        emit(caps_->enacs);
    }
    // Another program may have drawn since (after a stop): the terminal's
    // modes are known no more.
    line_drawing_ = !caps_->rmacs.empty();
    leave_line_drawing();
    attr_known_ = false;
    cursor_hidden_ = -1;
    set_attribute(default_attribute);
    if (!caps_->clear.empty()) {
        emit(caps_->clear);
        return;
    }
    const screen_size s = size();
    for (int r = 0; r < s.rows; ++r) {
        emit_at(r, 0);
        const int width = r == s.rows - 1 && caps_->wraps_at_corner ? s.columns - 1 : s.columns;
        out_.append(static_cast<std::size_t>(width), ' ');
    }
}

void terminal::put(int row, int column, std::span<const cell> cells)
{
    if (broken_ || given_back_)
        return;
    used_ = true;
    // A terminal that scrolls when its last cell is written never gets it;
    // only such a terminal is asked its size.
    int last_column = -1;
    if (caps_->wraps_at_corner) {
        const screen_size s = size();
        if (row == s.rows - 1)
            last_column = s.columns - 1;
    }
    emit_at(row, column);
    for (const cell& c : cells) {
        if (column == last_column)
            break;
        set_attribute(c.attr);
        if (c.unicode != 0 && utf8_) {
            text::append_utf8(out_, c.unicode);
        } else {
            put_glyph(c.ch); // a character the terminal cannot show has a stand-in
        }
        ++column;
    }
}

void terminal::place_cursor(position where, bool visible)
{
    if (broken_ || given_back_)
        return;
    used_ = true;
    if (visible) {
        leave_line_drawing();
        emit_at(where.row, where.column);
        if (cursor_hidden_ != 0)
            emit(caps_->cnorm);
        cursor_hidden_ = 0;
    } else if (cursor_hidden_ != 1) {
        emit(caps_->civis);
        cursor_hidden_ = 1;
    }
}

void terminal::flush()
{
    if (out_.empty())
        return;
    // A stop's give-back text must not land inside an escape sequence.
    const detail::held_signals held;
    if (!broken_ && !os::write_all(fd_, out_.data(), out_.size()))
        broken_ = true; // the terminal is gone; the run goes on without it
    out_.clear();
}

// The one sequence that hands the terminal back: line drawing off, the
// normal attributes, the cursor shown and put at the start of row. With no
// row below the window a new one is made, so that the shell does not write
// over the window's last row; row < 0 leaves the cursor where it is.
void terminal::emit_give_back(int row)
{
    leave_line_drawing();
    emit(caps_->sgr0);
    attr_known_ = false;
    emit(caps_->cnorm);
    if (row < 0)
        return;
    const screen_size s = size();
    if (row < s.rows) {
        emit_at(row, 0);
        return;
    }
    emit_at(s.rows - 1, 0);
    if (caps_->ind.empty())
        out_ += '\n';
    else
        emit(caps_->ind);
}

std::string terminal::give_back_text(int row)
{
    // Made ahead of a stop, whose moment finds line drawing in any state.
    std::string text;
    text.swap(out_);
    const bool line_drawing = line_drawing_;
    const bool attr_known = attr_known_;
    line_drawing_ = !caps_->rmacs.empty();
    emit_give_back(row);
    text.swap(out_);
    line_drawing_ = line_drawing;
    attr_known_ = attr_known;
    return text;
}

void terminal::give_back(int row) noexcept
{
    if (given_back_)
        return;
    if (!used_ || broken_) {
        given_back_ = true;
        return;
    }
    try {
        emit_give_back(row);
        flush();
    } catch (...) {
        // Out of memory while giving back: nothing more can be done.
    }
    given_back_ = true;
}

} // namespace screen
