/*
 * Asks on the console for a date or a time of day, reading three free-format integers per answer
 * through read_integers and asking again until every value is in range, and prints a time stamp
 * with process CPU time for timing a run. read_date and read_time write their output references
 * only once an answer passes all checks; the overloads without a stream forward to the FILE*
 * versions with stdin. print_date_time keeps its call count and previous CPU time in the
 * thread-local print_date_time_rec, so each thread counts its own calls and CPU deltas.
 */
#include "isotime/console.h"

#include <charconv>
#include <ctime>
#include <string>

#include "fortio/fortio.h"

namespace isotime {

namespace {

bool is_separator(int c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

// Reads n integers free-format from `in`: separated by blanks, commas or line
// ends, over as many lines as needed; the rest of the line after the last one
// is skipped, so each question takes a fresh line. Anything else ends the
// program with a read error naming the routine and what it was reading.
void read_integers(std::FILE* in, std::string_view routine, std::string_view what, int* out, int n) {
  const auto fail = [&](std::string_view why) {
    fortio::io_error(std::string(routine) + ": " + std::string(why) + " while reading " + std::string(what));
  };
  int got = 0;
  std::string token;
  while (got < n) {
    int c = std::getc(in);
    if (c == EOF) fail(std::ferror(in) ? "read error on the input" : "end of input");
    if (is_separator(c)) continue;
    token.clear();
    while (c != EOF && !is_separator(c)) {
      token += static_cast<char>(c);
      c = std::getc(in);
    }
    const char* first = token.data();
    const char* last = first + token.size();
    // std::from_chars does not accept a leading '+', so it is stepped over; a lone "+" leaves an
    // empty range that the check below refuses.
    if (first != last && *first == '+') ++first;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // ptr != last refuses trailing characters: "12a" parses 12 and stops at 'a'. A non-zero ec
    // covers values outside int and tokens with no digits.
    if (ec != std::errc{} || ptr != last || first == last) fail("\"" + token + "\" is not an integer");
    out[got++] = value;
    if (got == n) {
      while (c != EOF && c != '\n') c = std::getc(in);
    }
  }
}

// A refused answer: why, then the call to answer again.
template <class... Args>
void ask_again(const Args&... why) {
  fortio::print(why...);
  fortio::print("again...");
}

constexpr int month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr bool is_leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

void read_date(std::FILE* in, std::string_view prompt, int& iday, int& imonth, int& iyear) {
  for (;;) {
    fortio::print("iyear,imonth,iday ? (ex: 2001 09 24)");
    fortio::put_line(prompt);
    int v[3];
    read_integers(in, "read_date", "year, month, day", v, 3);
    const int year = v[0], month = v[1], day = v[2];
    if (year < 1900) {
      fortio::print("iyear doit etre superieur a 1900");
      fortio::print("on recommence...");
      continue;
    }
    if (month < 1 || month > 12) {
      ask_again("imonth must be between 1 or 12 please");
      continue;
    }
    // Example: February 2000 gives 28 + 1 = 29 days, since 2000 is divisible by 400; February 1900
    // keeps 28, since 1900 is divisible by 100 but not by 400.
    const int length = month_length[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    if (day > length) {
      fortio::put_line("");
      ask_again("this month has only", length, "days");
      continue;
    }
    if (day < 1) {
      // A day of 0 or below is no date: ask again like any other bad day.
      ask_again("iday must be between 1 and", length, "please");
      continue;
    }
    iyear = year;
    imonth = month;
    iday = day;
    return;
  }
}

void read_date(std::string_view prompt, int& iday, int& imonth, int& iyear) {
  read_date(stdin, prompt, iday, imonth, iyear);
}

void read_time(std::FILE* in, std::string_view prompt, int& ih, int& im, int& is) {
  for (;;) {
    fortio::print("hour, minute, second ? (ex: 10,45,50)");
    fortio::put_line(prompt);
    int v[3];
    read_integers(in, "read_time", "hour, minute, second", v, 3);
    const int hour = v[0];
    int minute = v[1], second = v[2];
    if (hour < 0 || hour > 24) {
      ask_again("hour between 0 and 24 please");
      continue;
    }
    // Hour 24 skips the minute and second range checks, so whatever values were read are replaced
    // by zero.
    if (hour == 24) {
      fortio::print("hour=24, => min, sec are set to zero");
      minute = 0;
      second = 0;
    } else if (minute < 0 || minute > 59) {
      ask_again("minute between 0 and 59 please");
      continue;
    } else if (second < 0 || second > 59) {
      ask_again("second between 0 and 59 please");
      continue;
    }
    ih = hour;
    im = minute;
    is = second;
    return;
  }
}

void read_time(std::string_view prompt, int& ih, int& im, int& is) { read_time(stdin, prompt, ih, im, is); }

constinit thread_local print_date_time_state print_date_time_rec{0, 0.0f};

void print_date_time(std::string_view com) {
  // Printing calls of a run.
  constexpr int max_prints = 10;
  print_date_time_state& st = print_date_time_rec;
  if (st.ncall >= max_prints) return;  // not counted further: no overflow on long runs
  ++st.ncall;

  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  std::tm local{};
  // localtime_r is the POSIX form that fills a caller's struct; the milliseconds come from tv_nsec
  // of the same timespec, so date and fraction belong to one instant.
  localtime_r(&ts.tv_sec, &local);
  // Neither buffer is null-terminated; both are passed on as string_views with explicit lengths 8
  // and 10.
  char date[8];  // CCYYMMDD
  char* p = fortio::write_i(date, local.tm_year + 1900, 4, 4);
  p = fortio::write_i(p, local.tm_mon + 1, 2, 2);
  fortio::write_i(p, local.tm_mday, 2, 2);
  char time[10];  // hhmmss.sss
  p = fortio::write_i(time, local.tm_hour, 2, 2);
  p = fortio::write_i(p, local.tm_min, 2, 2);
  p = fortio::write_i(p, local.tm_sec, 2, 2);
  *p++ = '.';
  // Example: tv_nsec 123456789 divided by 1000000 gives 123, always within 0 to 999.
  fortio::write_i(p, ts.tv_nsec / 1000000, 3, 3);
  // std::clock counts processor time used by the process, so dividing by CLOCKS_PER_SEC gives
  // seconds.
  const float cpu = static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC);

  fortio::print("_________________________________");
  std::string head = " ";
  head += com;
  fortio::put_line(head);
  std::string line = " ";
  fortio::put_a(line, "clock time= ", 12);
  fortio::put_a(line, std::string_view(date, 8), 8);
  fortio::put_a(line, " / ", 3);
  fortio::put_a(line, std::string_view(time, 10), 10);
  fortio::put_line(line);
  // cpu_before starts at 0.0, so on the first call the delta equals the total CPU time so far.
  fortio::print("cpu   time=", cpu, "  delta CPU =", cpu - st.cpu_before);
  fortio::print("~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
  // Stored only after printing, so the next call's delta measures from this stamp; calls past the
  // tenth return early and never update it.
  st.cpu_before = cpu;
}

}  // namespace isotime
