#include "vuraruro/day_numbers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "fortio/fortio.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_of_day.h"
#include "vuraruro/time_param.h"

namespace vuraruro {
namespace {

constexpr int first_year = 1950;  // day 0 of the 1950 count is its 1 January
constexpr int last_year = 3000;   // the conversion back to a date stops beyond it
constexpr int jd50_of_2000 = 18262;  // 1 January 2000 in the 1950 count
constexpr int jd00_of_monday = 366;  // 1 January 2001, a Monday, in the 2000 count

// Leap years from year 1 to year n (n >= 0), Gregorian rule.
constexpr long long leap_years_through(long long n) { return n / 4 - n / 100 + n / 400; }

// Day number (1950 count) of 1 January of a year from 1950. Closed form of
// the year-by-year walk, so a conversion costs the same in 1950 and in 3000.
constexpr long long year_start(long long iyear) {
  return 365 * (iyear - first_year) + leap_years_through(iyear - 1) -
         leap_years_through(first_year - 1);
}

constexpr long long last_jd50 = year_start(last_year + 1) - 1;  // 31 December 3000

// Day number -> date; the day number is 64-bit so that the 2000 count and
// the day carry of the set-up entries cannot overflow before the checks.
void jul1950_to_date(long long jd50, int& iyear, int& imonth, int& iday) {
  if (jd50 > last_jd50) {
    fortio::print("*** Vuraruro/cv_jul1950_to_date: jd50= ", jd50);
    fortio::print("*** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000");
    fortio::stop("*** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000");
  }
  if (jd50 < 0) {
    // Before 1950: a day of year below 1 in 1950, which the calendar refuses.
    const int idoy = static_cast<int>(std::max<long long>(jd50 + 1, INT_MIN));
    cv_doty_to_date(idoy, first_year, imonth, iday);
  }
  // The mean Gregorian year (146097 days in 400 years) lands within one year.
  long long y = first_year + jd50 * 400 / 146097;
  while (year_start(y) > jd50) --y;
  while (year_start(y + 1) <= jd50) ++y;
  const int idoy = static_cast<int>(jd50 - year_start(y)) + 1;
  int m = 0, d = 0;
  cv_doty_to_date(idoy, static_cast<int>(y), m, d);
  iyear = static_cast<int>(y);
  imonth = m;
  iday = d;
}

// Time set-up from a 1950-count day and a decimal hour of any size or sign.
void time_param_from_day(long long jd50, float houday) {
  const double h = houday;  // exact
  double whole_days = std::floor(h / 24.0);
  if (std::isnan(whole_days)) whole_days = 0.0;  // NaN hour: the time of day gives 00:00:00
  // Far beyond the year 3000 either way, without overflowing the day count.
  whole_days = std::clamp(whole_days, -1.0e9, 1.0e9);
  float rest = static_cast<float>(h - 24.0 * whole_days);
  long long day = jd50 + static_cast<long long>(whole_days);
  if (rest >= 24.0f) {  // a hair below a whole day, rounded to it in single precision
    rest = 0.0f;
    ++day;
  }
  int ih = 0, im = 0, is = 0;
  cv_dech_to_hms(rest, ih, im, is);
  if (ih == 24) {  // rounded up to the next midnight
    ih = 0;
    ++day;
  }
  int iyear = 0, imonth = 0, iday = 0;
  jul1950_to_date(day, iyear, imonth, iday);
  cp_time_param(iyear, imonth, iday, ih, im, is);
}

}  // namespace

void cv_date_to_jul1950(int iyear, int imonth, int iday, int& jd50) {
  if (iyear < first_year) {
    fortio::print("*** Vuraruro/cv_date_to_jul1950: iyear= ", iyear);
    fortio::print("*** Vuraruro/cv_date_to_jul1950: iyear must be > 1950");
    fortio::stop("*** Vuraruro/cv_date_to_jul1950: iyear must be > 1950");
  }
  int idoy = 0;
  cv_date_to_doty(iyear, imonth, iday, idoy);
  jd50 = static_cast<int>(year_start(iyear) + idoy - 1);
}

void cv_jul1950_to_date(int jd50, int& iyear, int& imonth, int& iday) {
  jul1950_to_date(jd50, iyear, imonth, iday);
}

void cv_date_to_jul2000(int iyear, int imonth, int iday, int& jd00) {
  if (iyear < first_year) {
    fortio::print("*** Vuraruro/cv_date_to_jul2000: iyear= ", iyear);
    fortio::print("*** Vuraruro/cv_date_to_jul2000: iyear must be > 1950");
    fortio::stop("*** Vuraruro/cv_date_to_jul2000: iyear must be > 1950");
  }
  int jd50 = 0;
  cv_date_to_jul1950(iyear, imonth, iday, jd50);
  jd00 = jd50 - jd50_of_2000;
}

void cv_jul2000_to_date(int jd00, int& iyear, int& imonth, int& iday) {
  jul1950_to_date(static_cast<long long>(jd00) + jd50_of_2000, iyear, imonth, iday);
}

void cv_date_to_dotw(int iyear, int imonth, int iday, int& idow) {
  int julday = 0;
  cv_date_to_jul2000(iyear, imonth, iday, julday);
  const int r = (julday - jd00_of_monday) % 7;  // sign of the dividend
  idow = r + 1 <= 0 ? r + 8 : r + 1;
}

void cv_date_to_weekn(int iyear, int imonth, int iday, int& iweek) {
  // Day-of-year offset of week 1 by the weekday of 1 January, Monday first:
  // week 1 starts on 1 January when that is Monday to Thursday, else later.
  constexpr std::array<int, 7> offset = {8, 7, 6, 5, 11, 10, 9};
  int d1 = 0;
  cv_date_to_dotw(iyear, 1, 1, d1);
  int idoy = 0, idow = 0;
  cv_date_to_doty(iyear, imonth, iday, idoy);
  cv_date_to_dotw(iyear, imonth, iday, idow);
  // idoy - idow + 1 is the day of year of the date's Monday; the division is exact.
  iweek = (idoy - idow + 1 - offset[d1 - 1]) / 7 + 2;
}

void cv_weekn_to_date(int iweek, int& iyear, int& imonth, int& iday) {
  int n = 1;  // first Monday of January
  for (;; ++n) {
    if (n > 7) {
      fortio::print("*** Vuraruro/cv_weekn_to_date: error in idow computation");
      fortio::stop("*** Vuraruro/cv_weekn_to_date: error in idow computation");
    }
    int idow = 0;
    cv_date_to_dotw(iyear, 1, n, idow);
    if (idow == 1) break;
  }
  int iweek1 = 0;
  cv_date_to_weekn(iyear, 1, n, iweek1);
  // 64-bit and clamped: an absurd week stops in the day-of-year check
  // instead of overflowing.
  const long long doy = (static_cast<long long>(iweek) - iweek1) * 7 + n;
  int idoy = static_cast<int>(std::clamp<long long>(doy, INT_MIN / 2, INT_MAX / 2));
  int year = iyear;
  int ileap = 0;
  if (idoy < 1) {
    // The Monday lies in the previous year (its December for weeks 0 and 1).
    --year;
    cp_leap_year(year, ileap);
    idoy += 365 + ileap;
  } else {
    cp_leap_year(year, ileap);
    if (idoy > 365 + ileap) {
      // The Monday lies after 31 December: count it in the next year.
      idoy -= 365 + ileap;
      ++year;
    }
  }
  int m = 0, d = 0;
  cv_doty_to_date(idoy, year, m, d);
  iyear = year;
  imonth = m;
  iday = d;
}

void cp_time_param2(int jd1950, float houday) { time_param_from_day(jd1950, houday); }

void cp_time_param3(int jd2000, float houday) {
  time_param_from_day(static_cast<long long>(jd2000) + jd50_of_2000, houday);
}

void cjd1950(int iyear, int imonth, int iday, int& jd50) {
  cv_date_to_jul1950(iyear, imonth, iday, jd50);
}
void cdatj50(int jd50, int& iyear, int& imonth, int& iday) {
  cv_jul1950_to_date(jd50, iyear, imonth, iday);
}
void cjd2000(int iyear, int imonth, int iday, int& jd00) {
  cv_date_to_jul2000(iyear, imonth, iday, jd00);
}
void cdatj00(int jd00, int& iyear, int& imonth, int& iday) {
  cv_jul2000_to_date(jd00, iyear, imonth, iday);
}
void cdoweek(int iyear, int imonth, int iday, int& idow) {
  cv_date_to_dotw(iyear, imonth, iday, idow);
}
void cweedoy(int iyear, int imonth, int iday, int& iweek) {
  cv_date_to_weekn(iyear, imonth, iday, iweek);
}
void cdatwee(int iweek, int& iyear, int& imonth, int& iday) {
  cv_weekn_to_date(iweek, iyear, imonth, iday);
}
void ctimpa2(int jd1950, float houday) { cp_time_param2(jd1950, houday); }
void ctimpa3(int jd2000, float houday) { cp_time_param3(jd2000, houday); }

}  // namespace vuraruro
