// Console helpers: questions for a date or a time of day, asked again until
// the answer is in range, and a time stamp with the CPU time used, for timing
// a run. The questions read free-format answers (numbers separated by blanks
// or commas, over as many lines as needed); a non-numeric answer or the end of
// the input ends the program with a read error (fortio::io_error).
#pragma once

#include <cstdio>
#include <string_view>

namespace isotime {

// Asks for year, month, day and reads them from `in` (standard input by
// default). Years before 1900, months outside 1-12 and days outside the month
// (including 0 or below) are refused and asked again.
void read_date(std::FILE* in, std::string_view prompt, int& iday, int& imonth, int& iyear);
void read_date(std::string_view prompt, int& iday, int& imonth, int& iyear);

// Asks for hour, minute, second. Hour 24 is taken as 24:00:00 whatever the
// minute and second; other hours must be 0-23, minutes and seconds 0-59.
void read_time(std::FILE* in, std::string_view prompt, int& ih, int& im, int& is);
void read_time(std::string_view prompt, int& ih, int& im, int& is);

// Call counter and CPU time of the last printing call of print_date_time.
struct print_date_time_state {
  int ncall;         // calls so far, counted up to 10 (later calls print nothing)
  float cpu_before;  // CPU time of the previous printing call, s
};
extern constinit thread_local print_date_time_state print_date_time_rec;

// On the first ten calls of the run: prints `com`, the wall-clock date and
// time, the CPU time used by the process and the CPU time since the previous
// call, between two rules. Later calls print nothing.
void print_date_time(std::string_view com);

}  // namespace isotime
