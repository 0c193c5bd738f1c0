// Read statuses shared by every reader of the project: fortio's fixed-column
// and line reads, and the readers built on them (a measurement record whose
// date the time set-up would refuse). One enumeration, so that no two
// readers give the same number two meanings.
#pragma once

namespace fortio {

enum read_status : int {
  read_ok = 0,
  read_end = -1,          // end of file: no line left
  read_bad_integer = 1,   // an integer field holds something else than a signed integer
  read_bad_real = 2,      // a real field holds something else than a number, or one beyond single precision
  read_overflow = 3,      // an integer field does not fit in 32 bits
  read_io_error = 4,      // the system could not read the file
  read_bad_year = 5,      // a record's year lies outside 1901-2099 (the sun-position formulas' range)
  read_bad_month = 6,     // a record's month lies outside 1-12
  read_bad_day = 7,       // a record's day lies beyond the length of its month
  read_short_line = 8,    // a line ends before the last column of the fields its layout reads
};

}  // namespace fortio
