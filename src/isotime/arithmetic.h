// Day and second arithmetic of the ISO time library: Gregorian leap years,
// day of year, day counts from 1950-01-01 (JD50) and 2000-01-01 (JD00),
// milliseconds and seconds of day, and sums, differences and order of ISO
// date strings. No time zones, no leap seconds. Day counts cover the years
// 1950 to 3000; seconds formed from day counts are 64-bit, so any two dates
// of that span can be subtracted. Invalid input stops the program with a
// fixed message (fortio::stop). This library keeps its own calendar on
// purpose: it depends on no other library of the project but fortio.
#pragma once

#include <span>
#include <string_view>

namespace isotime {

// Leap flag of a year (1900 or later): 1 for a leap year, 0 otherwise.
void coleapyear(int iyear, int& ileap);

// Day of year (1 = 1 January) of a date; a day of 0 or below is counted as it
// stands.
void codoty(int imonth, int iday, int iyear, int& idoty);

// Month and day of a day of year (1 to 365, or 366 in a leap year).
void cdatdoty(int idoy, int iyear, int& imonth, int& iday);

// Day count from 1950-01-01 (= 0) of a date of 1950 or later.
void cojd50(int iyear, int imonth, int iday, int& jd50);

// Date of a day count from 1950-01-01; years up to 3000.
void cdatjd50(int jd50, int& iyear, int& imonth, int& iday);

// Day count from 2000-01-01 (= 0) of a date of 1950 or later.
void cojd00(int iyear, int imonth, int iday, int& jd00);

// Milliseconds of day, and back (integer division; no range checks).
void comilday(int ih, int im, int is, int ims, int& milday);
void comildayinv(int milday, int& ih, int& im, int& is, int& ims);

// Seconds of nbday days plus a time of day, with its fraction
// (ims milliseconds, imc microseconds), in single and double precision.
void codecsec(int nbday, int ih, int im, int is, int ims, int imc, float& decsec);
void codecsecdbl(int nbday, int ih, int im, int is, int ims, int imc, double& secdbl);

// Splits seconds into whole days and a time of day. A negative input is
// normalised into [0, 86400) with nbday < 0 and the normalised value is
// written back into the argument. Values beyond the 1950-3000 span of day
// counts stop the program.
void codecsecinv(float& decsec, int& nbday, int& ih, int& im, int& is, int& ims, int& imc);
void codecsecdblinv(double& secdbl, int& nbday, int& ih, int& im, int& is, int& ims, int& imc);

// datiso2 = datiso1 plus sec seconds, single precision, in the 27-character
// form (datiso2 must hold 27 characters). datiso2 may be datiso1's buffer.
void addsec_datiso(std::string_view datiso1, float sec, std::span<char> datiso2);

// datiso2 = datiso1 plus secdbl seconds, double precision. A 24-character
// (millisecond) input gives a 24-character result rounded to the millisecond,
// carried up to the next year where needed; any other form gives the
// 27-character form. datiso2 may be datiso1's buffer.
void addsecdbl_datiso(std::string_view datiso1, double secdbl, std::span<char> datiso2);

// secdif = date2 - date1, seconds.
void diff_datiso(std::string_view date1, std::string_view date2, double& secdif);

// Order of two ISO strings to the millisecond, read from fixed columns
// without decoding: +1 if datiso1 is earlier, -1 if later, 0 if equal.
// Microseconds are ignored; a string ends at its Z (blanks after it are only
// buffer), and columns past that end (the time of the 11-character date-only
// form, the milliseconds of the 20-character form) read as zeros.
void compare_datiso(std::string_view datiso1, std::string_view datiso2, int& icomp);

}  // namespace isotime
