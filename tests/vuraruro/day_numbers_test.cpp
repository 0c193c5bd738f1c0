// Day numbers, weekdays and weeks, checked against the civil calendar of
// std::chrono over every day of 1950-2100, the week rule written out from
// its definition, and the set-up entries by day number against cp_time_param.
#include "vuraruro/day_numbers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <random>
#include <string>

#include "common/testutil.h"
#include "fatal_table.h"
#include "frame_state.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_param.h"

namespace vuraruro {
namespace {

namespace chr = std::chrono;

chr::sys_days civil(int y, int m, int d) {
  return chr::sys_days{chr::year{y} / chr::month{unsigned(m)} / chr::day{unsigned(d)}};
}
const chr::sys_days jan1_1950 = civil(1950, 1, 1);
const chr::sys_days jan1_2000 = civil(2000, 1, 1);

// Monday of week 1: the Monday of the week holding the year's first Thursday.
chr::sys_days week1_monday(int y) {
  const chr::sys_days first_thursday{chr::year{y} / chr::January / chr::Thursday[1]};
  return first_thursday - chr::days{3};
}
chr::sys_days monday_of(chr::sys_days day) {
  return day - chr::days{chr::weekday{day}.iso_encoding() - 1};
}
// Week number by the rule: whole weeks since week 1's Monday, plus one.
int rule_week(chr::sys_days day, int y) {
  return int((monday_of(day) - week1_monday(y)).count() / 7) + 1;
}

// ISO 8601 week and week-year: the week-year is the year of the week's Thursday.
struct iso_week {
  int year, week;
};
iso_week iso(chr::sys_days day) {
  const chr::sys_days thursday = monday_of(day) + chr::days{3};
  const int y = int(chr::year_month_day{thursday}.year());
  return {y, int((thursday - civil(y, 1, 1)).count() / 7) + 1};
}

// The day-number walk year by year from 1950, as the plain definition.
int walk_jd50(int y, int m, int d) {
  int jd = 0;
  for (int yy = 1950; yy < y; ++yy) jd += chr::year{yy}.is_leap() ? 366 : 365;
  int idoy = 0;
  cv_date_to_doty(y, m, d, idoy);
  return jd + idoy - 1;
}

TEST(DayNumbers, ReferenceValues) {
  struct Case {
    int y, m, d, jd50;
  };
  const Case cases[] = {
      {1950, 1, 1, 0},      {1950, 12, 31, 364},  {1951, 1, 1, 365},
      {2000, 1, 1, 18262},  {2001, 1, 1, 18628},  {1952, 3, 1, 790},
      {2024, 12, 9, 27371}, {3000, 12, 31, 383869},
  };
  for (const Case& c : cases) {
    int jd50 = -99, jd00 = -99;
    cv_date_to_jul1950(c.y, c.m, c.d, jd50);
    cv_date_to_jul2000(c.y, c.m, c.d, jd00);
    EXPECT_EQ(jd50, c.jd50) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(jd00, c.jd50 - 18262) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(jd50, int((civil(c.y, c.m, c.d) - jan1_1950).count()));
    int y = 0, m = 0, d = 0;
    cv_jul1950_to_date(c.jd50, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.jd50;
    cv_jul2000_to_date(c.jd50 - 18262, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.jd50;
  }
  int jd00 = 0;
  cv_date_to_jul2000(2001, 1, 1, jd00);
  EXPECT_EQ(jd00, 366);
  cv_date_to_jul2000(1950, 1, 1, jd00);
  EXPECT_EQ(jd00, -18262);
  int y = 0, m = 0, d = 0;
  cv_jul2000_to_date(0, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000101);
}

// Every day of 1950-2100: day numbers, both ways, against the civil
// calendar; the weekday; the week against its rule and against ISO 8601.
TEST(DayNumbers, EveryDayAgainstCivilCalendar) {
  for (chr::sys_days day = jan1_1950; day <= civil(2100, 12, 31); day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    int jd50 = 0, jd00 = 0;
    cv_date_to_jul1950(y, m, d, jd50);
    cv_date_to_jul2000(y, m, d, jd00);
    ASSERT_EQ(jd50, int((day - jan1_1950).count())) << y << "-" << m << "-" << d;
    ASSERT_EQ(jd00, int((day - jan1_2000).count())) << y << "-" << m << "-" << d;
    int y2 = 0, m2 = 0, d2 = 0;
    cv_jul1950_to_date(jd50, y2, m2, d2);
    ASSERT_EQ(y2 * 10000 + m2 * 100 + d2, y * 10000 + m * 100 + d) << jd50;
    cv_jul2000_to_date(jd00, y2, m2, d2);
    ASSERT_EQ(y2 * 10000 + m2 * 100 + d2, y * 10000 + m * 100 + d) << jd00;

    int idow = 0;
    cv_date_to_dotw(y, m, d, idow);
    ASSERT_EQ(idow, int(chr::weekday{day}.iso_encoding())) << y << "-" << m << "-" << d;

    int iweek = -1;
    cv_date_to_weekn(y, m, d, iweek);
    ASSERT_EQ(iweek, rule_week(day, y)) << y << "-" << m << "-" << d;
    const iso_week w = iso(day);
    if (w.year == y) {
      ASSERT_EQ(iweek, w.week) << y << "-" << m << "-" << d;
    } else if (w.year < y) {  // ISO puts it in the last week of the year before
      ASSERT_TRUE(m == 1 && d <= 3 && iweek == 0) << y << "-" << m << "-" << d;
    } else {  // ISO puts it in week 1 of the next year; here it stays in its own
      ASSERT_TRUE(m == 12 && d >= 29 && w.week == 1 && iweek >= 52) << y << "-" << m << "-" << d;
    }
  }
}

// The closed form of the day count against the year-by-year walk it replaces.
TEST(DayNumbers, MatchesTheYearWalkUpTo3000) {
  for (int y = 1950; y <= 3000; y += 7) {
    for (const auto& [m, d] : {std::pair{1, 1}, std::pair{2, 28}, std::pair{3, 1},
                               std::pair{12, 31}}) {
      int jd50 = 0;
      cv_date_to_jul1950(y, m, d, jd50);
      ASSERT_EQ(jd50, walk_jd50(y, m, d)) << y << "-" << m << "-" << d;
      int y2 = 0, m2 = 0, d2 = 0;
      cv_jul1950_to_date(jd50, y2, m2, d2);
      ASSERT_EQ(y2 * 10000 + m2 * 100 + d2, y * 10000 + m * 100 + d) << jd50;
    }
  }
}

TEST(DayOfWeek, ReferenceDates) {
  struct Case {
    int y, m, d, idow;
  };
  const Case cases[] = {{2001, 1, 1, 1}, {2000, 1, 1, 6}, {1950, 1, 1, 7},
                        {2024, 12, 9, 1}, {1969, 7, 20, 7}, {2000, 12, 31, 7}};
  for (const Case& c : cases) {
    int idow = 0;
    cv_date_to_dotw(c.y, c.m, c.d, idow);
    EXPECT_EQ(idow, c.idow) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(WeekNumber, YearEnds) {
  struct Case {
    int y, m, d, iweek;
  };
  const Case cases[] = {
      {2010, 1, 4, 1},   {2010, 1, 1, 0},   {2010, 1, 2, 0},   {2010, 1, 3, 0},
      {2008, 12, 29, 53}, {2008, 12, 30, 53}, {2008, 12, 31, 53}, {2015, 12, 31, 53},
      {2009, 1, 1, 1},   {2009, 12, 31, 53}, {2024, 12, 30, 53}, {2023, 1, 1, 0},
  };
  for (const Case& c : cases) {
    int iweek = -1;
    cv_date_to_weekn(c.y, c.m, c.d, iweek);
    EXPECT_EQ(iweek, c.iweek) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(WeekToDate, ReferenceWeeks) {
  struct Case {
    int iweek, year_in, year_out, m, d;
  };
  const Case cases[] = {
      {1, 2009, 2008, 12, 29}, {1, 2010, 2010, 1, 4},  {0, 2010, 2009, 12, 28},
      {10, 2024, 2024, 3, 4},  {53, 2009, 2009, 12, 28}, {1, 1951, 1951, 1, 1},
  };
  for (const Case& c : cases) {
    int y = c.year_in, m = 0, d = 0;
    cv_weekn_to_date(c.iweek, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.year_out * 10000 + c.m * 100 + c.d)
        << "week " << c.iweek << " of " << c.year_in;
  }
}

// Every week 0..53 of 1951-2100 gives the Monday the rule names, and the
// week number of that Monday, in its own year, is the week asked for.
TEST(WeekToDate, EveryWeekAgainstTheRule) {
  for (int y = 1951; y <= 2100; ++y) {
    const chr::sys_days dec31 = civil(y, 12, 31);
    for (int w = 0; w <= 53; ++w) {
      const chr::sys_days monday = week1_monday(y) + chr::days{7 * (w - 1)};
      const chr::year_month_day ymd{monday};
      int yy = y, m = 0, d = 0;
      cv_weekn_to_date(w, yy, m, d);
      ASSERT_EQ(yy * 10000 + m * 100 + d, int(ymd.year()) * 10000 +
                                              int(unsigned(ymd.month())) * 100 +
                                              int(unsigned(ymd.day())))
          << "week " << w << " of " << y;
      if (monday > dec31) continue;  // past the year's last week
      int back = -1;
      if (yy == y) {
        cv_date_to_weekn(yy, m, d, back);
        EXPECT_EQ(back, w) << "week " << w << " of " << y;
      }
    }
  }
}

// Inputs are by value: the same variable may serve as input and output.
TEST(DayNumbers, InPlaceCallsWork) {
  int v = 18262, m = 0, d = 0;
  cv_jul1950_to_date(v, v, m, d);
  EXPECT_EQ(v * 10000 + m * 100 + d, 20000101);
  int day = 9;
  cv_date_to_dotw(2024, 12, day, day);
  EXPECT_EQ(day, 1);
}

TEST(TimeParamByDay, NoonOfFirstJanuary2000) {
  const frame_state::snapshot want = frame_state::of_instant(2000, 1, 1, 12, 0, 0);
  frame_state::scramble();
  cp_time_param3(0, 12.0f);
  EXPECT_TRUE(frame_state::same_bits(frame_state::take(), want));
  frame_state::scramble();
  cp_time_param2(18262, 12.0f);
  EXPECT_TRUE(frame_state::same_bits(frame_state::take(), want));
}

// Whole days and the sign of the hour move the date; the rest is the time.
TEST(TimeParamByDay, HoursBeyondTheDayMoveTheDate) {
  struct Case {
    int jd00;
    float houday;
    int y, m, d, h, mi, s;
  };
  const Case cases[] = {
      {0, 25.0f, 2000, 1, 2, 1, 0, 0},        {0, -1.0f, 1999, 12, 31, 23, 0, 0},
      {59, 48.5f, 2000, 3, 2, 0, 30, 0},      {0, -24.0f, 1999, 12, 31, 0, 0, 0},
      {0, -36.25f, 1999, 12, 30, 11, 45, 0},  {365, 23.999999f, 2001, 1, 1, 0, 0, 0},
      {0, -1e-7f, 2000, 1, 1, 0, 0, 0},       {0, 4.0730557f, 2000, 1, 1, 4, 4, 23},
  };
  for (const Case& c : cases) {
    const frame_state::snapshot want = frame_state::of_instant(c.y, c.m, c.d, c.h, c.mi, c.s);
    frame_state::scramble();
    cp_time_param3(c.jd00, c.houday);
    EXPECT_TRUE(frame_state::same_bits(frame_state::take(), want))
        << c.jd00 << " " << c.houday;
    frame_state::scramble();
    cp_time_param2(c.jd00 + 18262, c.houday);
    EXPECT_TRUE(frame_state::same_bits(frame_state::take(), want))
        << c.jd00 + 18262 << " " << c.houday;
  }
}

// Second derivation of the set-up entries over random days and hours: whole
// days of the hour (floor, in double) carried into the day, the rest rounded
// to the nearest second, and the date found by the year walk from 1950.
TEST(TimeParamByDay, SecondDerivationOverRandomDaysAndHours) {
  std::mt19937 gen(1950);
  std::uniform_int_distribution<int> jd50(400, 54000);  // 1951 to 2097
  std::uniform_real_distribution<float> hour(-60.0f, 80.0f);
  for (int i = 0; i < 3000; ++i) {
    const int jd = jd50(gen);
    float houday = hour(gen);
    if (i % 3 == 0) houday = std::round(houday * 4.0f) / 4.0f;     // quarter hours
    if (i % 7 == 0) houday = std::nextafter(std::round(houday), 1e9f);  // a hair past
    const double whole = std::floor(double(houday) / 24.0);
    const long long t = std::llround(double(float(double(houday) - 24.0 * whole)) * 3600.0);
    int day = jd + int(whole) + int(t / 86400);
    const int sec = int(t % 86400);
    int y = 1950;
    for (int len = 365; day >= len; len = (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365) {
      day -= len;
      ++y;
    }
    int m = 0, d = 0;
    cv_doty_to_date(day + 1, y, m, d);
    const frame_state::snapshot want =
        frame_state::of_instant(y, m, d, sec / 3600, sec / 60 % 60, sec % 60);
    frame_state::scramble();
    cp_time_param2(jd, houday);
    ASSERT_TRUE(frame_state::same_bits(frame_state::take(), want)) << jd << " " << houday;
    frame_state::scramble();
    cp_time_param3(jd - 18262, houday);
    ASSERT_TRUE(frame_state::same_bits(frame_state::take(), want)) << jd - 18262 << " " << houday;
  }
}

using fatal_table::fatal_case;

const fatal_case fatal_cases[] = {
    {"jul1950_year_1949", [] { int j; cv_date_to_jul1950(1949, 12, 31, j); },
     "*** Vuraruro/cv_date_to_jul1950: iyear must be > 1950",
     " *** Vuraruro/cv_date_to_jul1950: iyear= 1949\n"
     " *** Vuraruro/cv_date_to_jul1950: iyear must be > 1950\n"},
    {"jul1950_year_before_month", [] { int j; cv_date_to_jul1950(1949, 13, 1, j); },
     "*** Vuraruro/cv_date_to_jul1950: iyear must be > 1950",
     " *** Vuraruro/cv_date_to_jul1950: iyear= 1949\n"
     " *** Vuraruro/cv_date_to_jul1950: iyear must be > 1950\n"},
    {"jul1950_month_13", [] { int j; cjd1950(2000, 13, 1, j); },
     "*** Vuraruro/cv_date_to_doty: imonth must be >0 and <13",
     " *** Vuraruro/cv_date_to_doty: imonth = 13\n"
     " *** Vuraruro/cv_date_to_doty: imonth must be >0 and <13\n"},
    {"jul2000_year_1949", [] { int j; cv_date_to_jul2000(1949, 1, 1, j); },
     "*** Vuraruro/cv_date_to_jul2000: iyear must be > 1950",
     " *** Vuraruro/cv_date_to_jul2000: iyear= 1949\n"
     " *** Vuraruro/cv_date_to_jul2000: iyear must be > 1950\n"},
    {"dotw_year_1949", [] { int w; cv_date_to_dotw(1949, 6, 1, w); },
     "*** Vuraruro/cv_date_to_jul2000: iyear must be > 1950",
     " *** Vuraruro/cv_date_to_jul2000: iyear= 1949\n"
     " *** Vuraruro/cv_date_to_jul2000: iyear must be > 1950\n"},
    {"weekn_year_1900", [] { int w; cweedoy(1900, 6, 1, w); },
     "*** Vuraruro/cv_date_to_jul2000: iyear must be > 1950",
     " *** Vuraruro/cv_date_to_jul2000: iyear= 1900\n"
     " *** Vuraruro/cv_date_to_jul2000: iyear must be > 1950\n"},
    {"jul1950_to_date_minus_1", [] { int y, m, d; cv_jul1950_to_date(-1, y, m, d); },
     "*** Vuraruro/cv_doty_to_date: idoy must be > 0",
     " *** Vuraruro/cv_doty_to_date: idoy= 0\n"
     " *** Vuraruro/cv_doty_to_date: idoy must be > 0\n"},
    {"jul1950_to_date_after_3000", [] { int y, m, d; cdatj50(383870, y, m, d); },
     "*** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000",
     " *** Vuraruro/cv_jul1950_to_date: jd50= 383870\n"
     " *** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000\n"},
    // The 2000 count near the top of the integers: the true 1950-count day
    // number is reported, not a wrapped one.
    {"jul2000_to_date_int_max", [] { int y, m, d; cdatj00(INT_MAX, y, m, d); },
     "*** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000",
     " *** Vuraruro/cv_jul1950_to_date: jd50= 2147501909\n"
     " *** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000\n"},
    {"time_param3_hour_carry_past_3000", [] { cp_time_param3(365607, 24.0f); },
     "*** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000",
     " *** Vuraruro/cv_jul1950_to_date: jd50= 383870\n"
     " *** Vuraruro/cv_jul1950_to_date: jd50 leads year > 3000\n"},
    {"time_param2_negative_hour_before_1950", [] { cp_time_param2(0, -0.5f); },
     "*** Vuraruro/cv_doty_to_date: idoy must be > 0",
     " *** Vuraruro/cv_doty_to_date: idoy= 0\n"
     " *** Vuraruro/cv_doty_to_date: idoy must be > 0\n"},
};

FATAL_TABLE_TEST(DayNumbersFatal, fatal_cases);

TEST(DaysFrom1970, PublishedDayCounts) {
  // Day counts of the Unix epoch: the epoch itself, the 32-bit time_t limit
  // (2^31 s, 2038-01-19), the day count of 2000-01-01 in POSIX time, the
  // start of the Gregorian 400-year cycles 1600 and 0000-03-01 (Hinnant's
  // "chrono-compatible low-level date algorithms", 719468 days), and days
  // either side of a century that is not a leap year.
  struct Case {
    std::int64_t year;
    int month, day;
    std::int64_t days;
  } const cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},      {2038, 1, 19, 24855},   {2000, 1, 1, 10957},
      {2000, 2, 29, 11016},      {2000, 3, 1, 11017},     {1900, 2, 28, -25509},  {1900, 3, 1, -25508},
      {1600, 1, 1, -135140},     {0, 3, 1, -719468},      {0, 1, 1, -719528},     {-1, 12, 31, -719529},
      {2004, 9, 4, 12665},       {-400, 3, 1, -719468 - 146097},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(days_from_1970(c.year, c.month, c.day), c.days);
    std::int64_t y = 0;
    int m = 0, d = 0;
    date_from_1970(c.days, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

TEST(DaysFrom1970, EveryDayAgainstTheCivilCalendarOfChrono) {
  // Every day of the years chrono's civil calendar holds: the count is
  // chrono's, and the date comes back from it.
  const chr::sys_days first = civil(-32767, 1, 1), last = civil(32767, 12, 31);
  for (chr::sys_days day = first; day <= last; day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const std::int64_t year = static_cast<int>(ymd.year());
    const int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int dom = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const std::int64_t n = day.time_since_epoch().count();
    ASSERT_EQ(days_from_1970(year, month, dom), n) << year << "-" << month << "-" << dom;
    std::int64_t y = 0;
    int m = 0, d = 0;
    date_from_1970(n, y, m, d);
    ASSERT_TRUE(y == year && m == month && d == dom) << n;
  }
}

TEST(DaysFrom1970, FarDaysComeBackThroughTheirDates) {
  // Beyond chrono's years (numpy's datetime64 reaches them): the identity
  // that defines the inverse, and consecutive days as consecutive dates.
  std::mt19937_64 rng(1970);
  std::uniform_int_distribution<std::int64_t> far(-4'000'000'000'000LL, 4'000'000'000'000LL);
  for (int i = 0; i < 200000; ++i) {
    const std::int64_t n = far(rng);
    std::int64_t y = 0;
    int m = 0, d = 0;
    date_from_1970(n, y, m, d);
    ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31) << n;
    ASSERT_EQ(days_from_1970(y, m, d), n);
    std::int64_t y2 = 0;
    int m2 = 0, d2 = 0;
    date_from_1970(n + 1, y2, m2, d2);
    ASSERT_TRUE((y2 == y && m2 == m && d2 == d + 1) || (d2 == 1 && (m2 == m + 1 || (m == 12 && m2 == 1 && y2 == y + 1))))
        << n;
  }
}

}  // namespace
}  // namespace vuraruro
