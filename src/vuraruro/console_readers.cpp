/*
 * Interactive readers for a time, a date, a frame code and a point's coordinates. Each prints a
 * prompt, takes its values through the answer class, echoes them and asks again until they pass
 * its checks. answer splits free-format input (separators, quoted texts, values spread over
 * several lines). It ends the run on end of input, a read error or a value of the wrong kind. The
 * stream read is per thread: standard input unless set_console_input replaced it.
 */
#include "vuraruro/console_readers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/calendar.h"
#include "vuraruro/fixed_text.h"
#include "vuraruro/spherical.h"

namespace vuraruro {
namespace {

// thread_local: a stream set on one thread redirects only that thread's readers.
constinit thread_local std::FILE* console_in = nullptr;  // nullptr: standard input

constexpr float deg_to_rad = 0.017453292f;  // the readers' degree, as printed for the operator
constexpr int first_year = 1900;            // the calendar's first year

constexpr std::array<std::string_view, 7> frame_codes = {"gei", "geo", "mag", "sma",
                                                         "gsm", "gse", "gsq"};

// Carriage return counts as a separator, so lines ending in CR LF give no stray character.
bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

// One free-format read: the values answering one prompt. A new read starts on
// a new line; values are taken from as many lines as needed.
class answer {
 public:
  answer(std::string_view routine, std::string_view what) : routine_(routine), what_(what) {}

  // Text of the next value (without quotes for a quoted text).
  std::string_view next() {
    // Separators are skipped across lines: blank or separator-only lines make the read wait for
    // more input and never yield an empty value.
    for (;;) {
      while (pos_ < line_.size() && is_separator(line_[pos_])) ++pos_;
      if (pos_ < line_.size()) break;
      read_line();
    }
    const char quote = line_[pos_];
    if (quote == '\'' || quote == '"') {
      // A quote with no closing mate takes the rest of the line, so 'gsm gives gsm.
      const std::size_t end = line_.find(quote, pos_ + 1);
      const std::size_t stop = end == std::string::npos ? line_.size() : end;
      const std::string_view text(line_.data() + pos_ + 1, stop - pos_ - 1);
      // Moves past the closing quote, or to the end of the line when there was none.
      pos_ = stop == line_.size() ? stop : stop + 1;
      return text;
    }
    const std::size_t begin = pos_;
    while (pos_ < line_.size() && !is_separator(line_[pos_])) ++pos_;
    return std::string_view(line_.data() + begin, pos_ - begin);
  }

  int next_int() {
    std::string_view t = next();
    const std::string_view typed = t;
    // from_chars takes no leading plus, so one is dropped: "+12" gives 12. "+-5" keeps its plus
    // and ends the run as unreadable.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole token must be consumed and must fit an int: "12x" stops before x, and an
    // overflowing value sets ec, so both end the run.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) unreadable(typed, "an integer");
    return v;
  }

  float next_real() {
    const std::string_view typed = next();
    std::string t(typed);
    for (char& c : t)
      if (c == 'd' || c == 'D') c = 'e';  // Fortran double-precision exponent
    std::size_t skip = t.size() > 1 && t[0] == '+' && t[1] != '-' ? 1 : 0;
    float v = 0.0f;
    const auto r = std::from_chars(t.data() + skip, t.data() + t.size(), v);
    if (t.size() == skip || r.ec != std::errc() || r.ptr != t.data() + t.size() ||
        !std::isfinite(v))
      unreadable(typed, "a finite real number");
    return v;
  }

 private:
  void read_line() {
    std::FILE* in = console_in ? console_in : stdin;
    // The prompt must show before the read waits, even when standard output
    // is a pipe; a failed write there is reported at the end of the run.
    fortio::flush_standard_output();
    line_.clear();
    pos_ = 0;
    int c = 0;
    while ((c = std::getc(in)) != EOF && c != '\n') line_ += static_cast<char>(c);
    // A last line without a newline is still taken; only end of input with nothing read ends the
    // run, as a read error when ferror says so.
    if (c == EOF && line_.empty()) {
      if (std::ferror(in)) fail("read error on console input while reading ");
      fail("end of console input while reading ");
    }
  }

  [[noreturn]] void fail(std::string_view problem) {
    fortio::io_error("*** Vuraruro/" + std::string(routine_) + ": " + std::string(problem) +
                     std::string(what_));
  }

  [[noreturn]] void unreadable(std::string_view typed, std::string_view kind) {
    fortio::io_error("*** Vuraruro/" + std::string(routine_) + ": \"" + std::string(typed) +
                     "\" on console input is not " + std::string(kind) + " (reading " +
                     std::string(what_) + ")");
  }

  std::string_view routine_, what_;
  std::string line_;
  std::size_t pos_ = 0;
};

// Echo with the layout (1x,Iw,1x,I2,1x,I2): w = 2 for a time, 4 for a date.
void echo_three(int first, int width, int second, int third) {
  std::string echo(" ");
  fortio::put_i(echo, first, width);
  echo += ' ';
  fortio::put_i(echo, second, 2);
  echo += ' ';
  fortio::put_i(echo, third, 2);
  fortio::put_line(echo);
}

void again(std::string_view message) {
  fortio::print(message);
  fortio::print("again...");
}

// Stops when the caller's text cannot hold the answer.
void check_room(std::span<char> text, std::size_t need, std::string_view routine,
                std::string_view name) {
  // For example, a 2-character csys with need 3 prints its size, then stops the run.
  if (text.size() >= need) return;
  const std::string head = "*** Vuraruro/" + std::string(routine) + ": " + std::string(name);
  fortio::print(head + " holds", static_cast<long long>(text.size()), "characters");
  fortio::stop(head + " must hold at least " + std::to_string(need) +
               (need == 1 ? " character" : " characters"));
}

}  // namespace

std::FILE* set_console_input(std::FILE* in) {
  std::FILE* previous = console_in;
  console_in = in;
  return previous;
}

void r_time(int& ih, int& im, int& is) {
  for (;;) {
    fortio::put_line(" hour, minute, second ? (ex: 10,45,50)");
    answer a("r_time", "hour, minute, second");
    const int h = a.next_int(), m = a.next_int(), s = a.next_int();
    // The values are echoed before they are checked, so the operator sees what was read even when
    // asked again.
    echo_three(h, 2, m, s);
    if (h < 0 || h > 23) {
      again("hour between 0 and 23 please");
    } else if (m < 0 || m > 59) {
      again("minute between 0 and 59 please");
    } else if (s < 0 || s > 59) {
      again("second between 0 and 59 please");
    } else {
      ih = h;
      im = m;
      is = s;
      return;
    }
  }
}

void r_date(int& iyear, int& imonth, int& iday) {
  for (;;) {
    fortio::put_line(" iyear,imonth,iday ? (ex: 1990,10,17)");
    answer a("r_date", "year, month, day");
    const int y = a.next_int(), m = a.next_int(), d = a.next_int();
    echo_three(y, 4, m, d);
    if (y < first_year) {
      fortio::print("*** Vuraruro/r_date: iyear must be greater than 1900");
      fortio::print("                     again ...");
      continue;
    }
    if (m < 1 || m > 12) {
      fortio::print("*** Vuraruro/r_date: imonth must be between 1 or 12 ");
      fortio::print("                     again...");
      continue;
    }
    int length = 0;
    // The day is checked against the month's length as cp_nbday_in_month gives it for this year
    // and month; a day too large is reported before a day below 1.
    cp_nbday_in_month(y, m, length);
    if (d > length) {
      fortio::print("*** Vuraruro/r_date: this month has only", length, "days");
      fortio::print("                     again...");
    } else if (d < 1) {
      fortio::print("*** Vuraruro/r_date: iday must be > 0");
      fortio::print("                     again...");
    } else {
      iyear = y;
      imonth = m;
      iday = d;
      return;
    }
  }
}

void r_coordinate_system(std::span<char> csys) {
  check_room(csys, 3, "r_coordinate_system", "csys");
  for (;;) {
    fortio::put_line("repere ? (gei, geo, mag, sma, gsm, gse, gsq)");
    answer a("r_coordinate_system", "a frame code");
    // The code is copied out of the answer's line because the answer goes out of scope at the end
    // of this pass of the loop.
    const std::string code(a.next());
    fortio::print(code);
    for (std::string_view known : frame_codes) {
      if (code == known) {
        // The caller's text is written only after the code matches one of the seven known codes;
        // its room for three characters was checked before the first prompt.
        detail::copy_fixed_text(code, csys);
        return;
      }
    }
    again("Only gei, geo, mag, sma, gsm, gse or gsq please...");
  }
}

void r_coordinate_values(float& x, float& y, float& z, std::span<char> cs) {
  check_room(cs, 1, "r_coordinate_values", "cs");
  std::string kind;
  float cx = 0, cy = 0, cz = 0;
  for (;;) {
    fortio::put_line("input coordinates: cartesian (c) or spherical (s)");
    // The temporary answer's line backs the returned view only until the end of this statement, so
    // it is copied into `kind` here.
    kind = answer("r_coordinate_values", "c or s").next();
    fortio::print(kind);
    if (kind == "s") {
      fortio::put_line("R,tet, phi (RE,deg.) ?");
      answer a("r_coordinate_values", "R, tet, phi");
      const float r = a.next_real(), tet = a.next_real(), phi = a.next_real();
      std::string echo;
      fortio::put_1pe(echo, r, 14, 6);
      echo += ' ';
      fortio::put_f(echo, tet, 8, 3);
      echo += ' ';
      fortio::put_f(echo, phi, 8, 3);
      fortio::put_line(echo);
      // The angles are typed in degrees and turned into radians with the readers' own constant,
      // the same one used to print them back in the Cartesian branch.
      t_sph_to_car(r, tet * deg_to_rad, phi * deg_to_rad, cx, cy, cz);
      std::string line(" then x,y,z = ");
      fortio::put_1pe(line, cx, 11, 3);
      fortio::put_1pe(line, cy, 11, 3);
      fortio::put_1pe(line, cz, 11, 3);
      line += "(RE)";
      fortio::put_line(line);
      break;
    }
    if (kind == "c") {
      fortio::print("x,y,z ? (RE) ");
      answer a("r_coordinate_values", "x, y, z");
      cx = a.next_real();
      cy = a.next_real();
      cz = a.next_real();
      fortio::print(cx, cy, cz);
      float r = 0, tet = 0, phi = 0;
      t_car_to_sph(cx, cy, cz, r, tet, phi);
      std::string line(" then R,tet,phi= ");
      fortio::put_1pe(line, r, 11, 3);
      fortio::put_f(line, tet / deg_to_rad, 8, 3);
      fortio::put_f(line, phi / deg_to_rad, 8, 3);
      line += " (RE,deg.)";
      fortio::put_line(line);
      break;
    }
    again("only c or s");
  }
  // cs gets the letter that chose the branch, c or s; room for one character was checked on entry.
  detail::copy_fixed_text(kind, cs);
  x = cx;
  y = cy;
  z = cz;
}

// Short entry points, each forwarding its arguments unchanged to the reader with the longer name.
void retime(int& ih, int& im, int& is) { r_time(ih, im, is); }
void redate(int& iyear, int& imonth, int& iday) { r_date(iyear, imonth, iday); }
void recsys(std::span<char> csys) { r_coordinate_system(csys); }
void recoor(float& x, float& y, float& z, std::span<char> cs) { r_coordinate_values(x, y, z, cs); }

}  // namespace vuraruro
