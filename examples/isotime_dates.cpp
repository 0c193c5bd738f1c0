// Working with ISO date strings: build one, read it back, move it by a
// number of seconds, measure the time between two of them, order them, and
// derive a read format from a sample line.
//
//   build: cmake --build <dir> --target example_isotime_dates
#include <array>
#include <string_view>

#include "fortio/fortio.h"
#include "isotime/isotime.h"

int main() {
  // A fixed-length text buffer: the routines fill all of it (blank-padded)
  // and never write past it.
  std::array<char, 24> start;
  isotime::encode_datiso(2001, 9, 24, 10, 45, 50, 123, -1, start);  // -1: no microseconds
  const std::string_view start_text(start.data(), start.size());
  fortio::print("start          : ", start_text);

  int iyear, imon, iday, ih, im, is, ims, imc;
  isotime::decode_datiso(start_text, iyear, imon, iday, ih, im, is, ims, imc);
  fortio::print("decoded        : ", iyear, imon, iday, ih, im, is, ims, imc);

  // One orbit of 57 h later; the millisecond form stays rounded to the ms.
  std::array<char, 24> later;
  isotime::addsecdbl_datiso(start_text, 57.0 * 3600.0 + 0.250, later);
  const std::string_view later_text(later.data(), later.size());
  fortio::print("57 h 0.25 s on : ", later_text);

  double secdif = 0;
  isotime::diff_datiso(start_text, later_text, secdif);
  fortio::print("difference, s  : ", secdif);

  // Dates far apart are fine: seconds are counted in 64 bits.
  isotime::diff_datiso("1957-10-04T19:28:34.000Z", start_text, secdif);
  fortio::print("since Sputnik-1: ", secdif, "s");

  int icomp = 0;
  isotime::compare_datiso(start_text, later_text, icomp);
  fortio::print("order (1: the first is earlier):", icomp);

  int jd50 = 0, idoy = 0;
  isotime::cojd50(iyear, imon, iday, jd50);
  isotime::codoty(imon, iday, iyear, idoy);
  fortio::print("days since 1950:", jd50, " day of year:", idoy);

  // A blank-separated form for tables or file names.
  std::array<char, 27> pattern;
  isotime::encode_datpat(iyear, imon, iday, ih, im, is, ims, 456, pattern);
  fortio::print("pattern        : ", std::string_view(pattern.data(), pattern.size()));

  // The read format of a sample line of numbers.
  std::array<char, 40> format;
  isotime::coforstr("2001 09 24 10.5 -3.2E+01", format);
  fortio::print("format         : ", std::string_view(format.data(), format.size()));

  // Stops the program with its fixed message if a field is out of range.
  isotime::check_datiso(start_text);
  return 0;
}
