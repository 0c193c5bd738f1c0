// Day numbers, weekdays and week numbers of Gregorian dates, and the two
// entries of the time set-up by day number and decimal hour.
//
// Day numbers count whole days: 1 January 1950 is day 0 of the 1950 count,
// 1 January 2000 is day 0 of the 2000 count (jd00 = jd50 - 18262). Dates from
// 1 January 1950 are accepted; a day number converts back to a date in the
// years 1950 to 3000. Bad years, months and days stop the program with the
// calendar's fixed messages.
//
// Weeks run Monday to Sunday; week 1 holds the year's first Thursday. Early
// January days before week 1 are week 0, and late December days stay in
// their own year as week 52 or 53 (where ISO 8601 would count them as week 1
// of the next year).
#pragma once

#include <cstdint>

namespace vuraruro {

// Days from 1 January 1970 (day 0, negative before) of a date of the
// proleptic Gregorian calendar, any year; month 1..12 and day 1..31 are not
// checked, and nothing stops: for hosts that convert times of any range
// (numpy's datetime64 reaches years of 12 digits). H. Hinnant's
// days_from_civil: eras of 400 years from 0000-03-01.
constexpr std::int64_t days_from_1970(std::int64_t year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of day `days` from 1 January 1970: the inverse of days_from_1970
// (Hinnant's civil_from_days).
constexpr void date_from_1970(std::int64_t days, std::int64_t& year, int& month, int& day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// Date -> day number from 1 January 1950 (day 0). Stops for a year below 1950.
void cv_date_to_jul1950(int iyear, int imonth, int iday, int& jd50);

// Day number from 1 January 1950 -> date. Stops beyond 31 December 3000, and
// for a negative day number (through the day-of-year check).
void cv_jul1950_to_date(int jd50, int& iyear, int& imonth, int& iday);

// Date -> day number from 1 January 2000 (day 0, negative before 2000).
// Stops for a year below 1950.
void cv_date_to_jul2000(int iyear, int imonth, int iday, int& jd00);

// Day number from 1 January 2000 -> date, years 1950 to 3000.
void cv_jul2000_to_date(int jd00, int& iyear, int& imonth, int& iday);

// Day of the week of a date from 1950: 1 = Monday .. 7 = Sunday.
void cv_date_to_dotw(int iyear, int imonth, int iday, int& idow);

// Week number (0..53) of a date from 1950 within its own year.
void cv_date_to_weekn(int iyear, int imonth, int iday, int& iweek);

// Monday of week iweek of year iyear -> month and day. When that Monday lies
// in the previous December (week 1 or 0 of some years), iyear is written back
// as the previous year; when it lies after 31 December, as the next year.
void cv_weekn_to_date(int iweek, int& iyear, int& imonth, int& iday);

// Time set-up (see cp_time_param) for day jd1950 of the 1950 count at UT hour
// houday (decimal hours). Whole days of houday, negative ones included, move
// the date: (jd, 25.0) is 01:00 of day jd + 1, (jd, -1.0) 23:00 of day jd - 1.
// The time is rounded to the nearest second.
void cp_time_param2(int jd1950, float houday);

// The same for day jd2000 of the 2000 count.
void cp_time_param3(int jd2000, float houday);

// Short entry points: same arguments, forwarded unchanged.
void cjd1950(int iyear, int imonth, int iday, int& jd50);
void cdatj50(int jd50, int& iyear, int& imonth, int& iday);
void cjd2000(int iyear, int imonth, int iday, int& jd00);
void cdatj00(int jd00, int& iyear, int& imonth, int& iday);
void cdoweek(int iyear, int imonth, int iday, int& idow);
void cweedoy(int iyear, int imonth, int iday, int& iweek);
void cdatwee(int iweek, int& iyear, int& imonth, int& iday);
void ctimpa2(int jd1950, float houday);
void ctimpa3(int jd2000, float houday);

}  // namespace vuraruro
