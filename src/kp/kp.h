// History of the 3-hourly planetary geomagnetic index Kp: the reader of the
// Kp file and an index that finds the entry of a date and hour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kp {

// Entries the table holds; a longer file is refused rather than truncated.
inline constexpr int capacity = 80000;
// The Kp file, opened in the working directory.
inline constexpr const char* file_name = "Kp_2000-10-01_2025-08-31_D.dat";
// Header lines before the data (lines that are empty or all blank do not count).
inline constexpr int header_lines = 37;

// Column layout of a data line, columns counted from 1.
inline constexpr int datim_col = 1, datim_width = 13;  // "YYYY-MM-DD" + any separator + two hour digits
inline constexpr int date_width = 10;                  // the date part of datim
inline constexpr int hour_col = 12, hour_width = 2;    // the hour, within datim
inline constexpr int notation_col = 29, notation_width = 2;  // the Kp notation, e.g. "3+"

// Columns 1-13 of a data line.
using datim_text = std::array<char, datim_width>;

// Code of a two-character Kp notation, 1 ("0o") to 28 ("9o"), 0 when the
// text is none of the 28 notations (exact, letter case included).
int kp_code(char c1, char c2);

// Loads the Kp file into datim and ikp (resized to `capacity`, entries 1..nrec
// valid, stored from index 0) and prints "records read: " nrec. A data line
// whose notation matches none keeps code 0. Ends the process with a non-zero
// status when the file ends inside its header or holds more than `capacity`
// data lines; a data line that cannot be read ends the table there.
void read_kp_data(std::vector<datim_text>& datim, std::vector<int>& ikp, int& nrec);

// The same from the Kp file `name` instead of file_name in the working
// directory. A file that cannot be opened (missing: nothing is created) ends
// the run with an error naming it and why.
void read_kp_data(const std::string& name, std::vector<datim_text>& datim, std::vector<int>& ikp, int& nrec);

// Why the Kp file `name` cannot serve a run, "" when it can: every error
// that read_kp_data and kp_index::build would end the run with, in their
// words ("Kp file NAME: ..."), and a file whose data lines hold no Kp
// notation at all (a measurement file given by mistake, or no data line):
// the reader takes such a file, and every record would go to one class.
// Reads the whole file and prints nothing, for a front end that checks
// every input before its run starts.
std::string kp_file_error(const std::string& name);

// Finds, for a date and hour, exactly the entry that a scan of the table from
// its first entry would find: the first entry in table order whose columns
// 1-10 are the date written "YYYY-MM-DD" and whose hour (columns 12-13) is
// within one of the hour. Years outside 1000-9999 find nothing (the scan
// would compare a blank-padded or starred year that no Kp file holds), nor
// do a month or a day below 1 (no date has them, even if an entry reads
// "00").
class kp_index {
 public:
  // Indexes entries 0..nrec-1, read from the Kp file `name`. Ends the
  // process with a non-zero status, naming that file, when an entry with a
  // well-formed date has hour columns that do not hold an integer: the
  // lookup would fail on it hours into a run.
  void build(const std::vector<datim_text>& datim, const std::vector<int>& ikp, int nrec,
             const std::string& name = file_name);

  // True and the entry's code when an entry matches; false, code untouched,
  // otherwise.
  bool find(int iyear, int imon, int iday, int ih, int& code) const;
  // Whether the date lies between the table's first and last dates
  // (inclusive): outside them the table says nothing about the record's Kp.
  // False for an empty table.
  bool covers(int iyear, int imon, int iday) const;
  // First and last dates of the table as yyyymmdd; 0 for an empty table.
  std::int32_t first_date() const { return entries_.empty() ? 0 : entries_.front().date; }
  std::int32_t last_date() const { return entries_.empty() ? 0 : entries_.back().date; }

 private:
  struct entry {
    std::int32_t date;  // yyyymmdd
    std::int32_t hour;
    std::int32_t code;
  };
  std::vector<entry> entries_;  // sorted by date, then table order
};

}  // namespace kp
