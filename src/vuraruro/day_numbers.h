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

namespace vuraruro {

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
