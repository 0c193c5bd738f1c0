// Day and second arithmetic: leap years and day counts against std::chrono's
// civil calendar over 1950-3000, the second splitters against the loop that
// defines their normalisation, sums and differences of ISO strings against
// std::chrono time points, and every fatal message.
#include "isotime/arithmetic.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "common/testutil.h"
#include "iso_strings.h"

namespace isotime {
namespace {

namespace chr = std::chrono;

const chr::sys_days epoch1950{chr::year{1950} / chr::January / chr::day{1}};
const chr::sys_days end3000{chr::year{3000} / chr::December / chr::day{31}};

// Sample years cover each branch of the Gregorian rule: 1900 and 2100 are divisible by 100 but not
// 400 (common), 2000 is divisible by 400 (leap), 2024 by 4 only (leap).
TEST(Coleapyear, GregorianRuleAgreesWithCivilCalendar) {
  for (const auto& [year, leap] : {std::pair{1900, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}}) {
    // The output starts at -1 so that a call which never writes it fails the check instead of
    // passing by chance with 0.
    int ileap = -1;
    coleapyear(year, ileap);
    EXPECT_EQ(ileap, leap) << year;
  }
  // The sweep starts at 1900 because coleapyear aborts on earlier years (see the coleapyear_1899
  // fatal case).
  for (int y = 1900; y <= 3000; ++y) {
    int ileap = -1;
    coleapyear(y, ileap);
    ASSERT_EQ(ileap == 1, chr::year{y}.is_leap()) << y;
  }
}

// One walk over every day from 1950-01-01 to 3000-12-31 checks all five conversions in both
// directions against the chrono calendar.
TEST(DayCounts, EveryDayOf1950To3000AgreesWithCivilCalendar) {
  for (chr::sys_days day = epoch1950; day <= end3000; day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    // The expected jd50 is the chrono day difference from 1950-01-01, so 1950-01-01 gives 0 and
    // 2000-01-01 gives 18262.
    const int expected_jd50 = int((day - epoch1950).count());
    const chr::sys_days jan1{ymd.year() / chr::January / chr::day{1}};
    // The day of the year is counted from 1: January 1 is 0 days after jan1, plus 1.
    const int expected_doy = int((day - jan1).count()) + 1;

    int idoy = 0, jd50 = 0, jd00 = 0, y2 = 0, m2 = 0, d2 = 0, m3 = 0, d3 = 0;
    codoty(m, d, y, idoy);
    cojd50(y, m, d, jd50);
    cojd00(y, m, d, jd00);
    // The inverse conversions are fed the expected counts, not the computed ones, so a wrong
    // forward conversion cannot hide a wrong inverse or the other way round.
    cdatjd50(expected_jd50, y2, m2, d2);
    cdatdoty(expected_doy, y, m3, d3);
    ASSERT_EQ(idoy, expected_doy) << y << "-" << m << "-" << d;
    ASSERT_EQ(jd50, expected_jd50) << y << "-" << m << "-" << d;
    // jd00 counts from 2000-01-01, which is 10957 + 7305 = 18262 days after 1950-01-01; days
    // before 2000 therefore give negative jd00, down to -18262 for 1950-01-01.
    ASSERT_EQ(jd00, expected_jd50 - 10957 - 7305) << y << "-" << m << "-" << d;
    // The std::array values are in parentheses so the macro does not split its arguments at the
    // commas of the brace lists.
    ASSERT_EQ((std::array{y2, m2, d2}), (std::array{y, m, d})) << expected_jd50;
    ASSERT_EQ((std::array{y, m3, d3}), (std::array{y, m, d})) << expected_doy;
  }
}

TEST(DayCounts, PublishedExamples) {
  int jd = -1;
  cojd50(1950, 1, 1, jd);
  EXPECT_EQ(jd, 0);
  cojd50(2000, 1, 1, jd);
  EXPECT_EQ(jd, 18262);
  cojd00(2000, 1, 1, jd);
  EXPECT_EQ(jd, 0);
  int y, m, d;
  cdatjd50(18262, y, m, d);
  EXPECT_EQ((std::array{y, m, d}), (std::array{2000, 1, 1}));
  cdatdoty(366, 2024, m, d);
  // Month and day are packed as m*100+d: day 366 of the leap year 2024 is December 31, giving
  // 1231.
  EXPECT_EQ(m * 100 + d, 1231);
  // A day of 0 or below is counted as it stands.
  codoty(3, 0, 2023, jd);
  // Day 0 of March 2023: January's 31 days plus February's 28 give 59, plus 0, so March 0 lands on
  // the last day of February.
  EXPECT_EQ(jd, 59);
}

TEST(Comilday, SplitsAndJoinsMillisecondsOfDay) {
  int ih, im, is, ims;
  // 86399999 ms is the last millisecond of a day: 23 h, 59 min, 59 s and 999 ms.
  comildayinv(86399999, ih, im, is, ims);
  EXPECT_EQ((std::array{ih, im, is, ims}), (std::array{23, 59, 59, 999}));
  // A step of 7919 ms gives about 10 900 samples whose remainders vary in every unit; each must
  // join back to itself and split into in-range parts.
  for (int milday = 0; milday < 86400000; milday += 7919) {
    comildayinv(milday, ih, im, is, ims);
    int back = -1;
    comilday(ih, im, is, ims, back);
    ASSERT_EQ(back, milday);
    ASSERT_TRUE(ih < 24 && im < 60 && is < 60 && ims < 1000) << milday;
  }
}

TEST(Codecsec, WholeSecondsOfLargeDayCountsDoNotOverflow) {
  // 29 220 days (1950 to 2030) is past the 24 855 days that 32-bit seconds hold.
  for (int nbday : {0, 1, 24855, 29220, 383869, -29220}) {
    // 10:45:50 is 10*3600 + 45*60 + 50 = 38750 s. 383869 is the jd50 of 3000-12-31, the last day
    // cdatjd50 accepts (383870 aborts in the fatal cases).
    double secdbl = 0;
    codecsecdbl(nbday, 10, 45, 50, 123, 456, secdbl);
    const double whole = 86400.0 * nbday + 38750.0;
    // The comparison is exact, so the double result must equal this sum bit for bit, with the
    // fraction added as 0.123 then 0.000456.
    EXPECT_EQ(secdbl, whole + 0.123 + 0.000456) << nbday;
    float decsec = 0;
    codecsec(nbday, 10, 45, 50, 123, 456, decsec);
    // The expected float is the double sum rounded once. Near 383869 days (about 3.3e10 s)
    // adjacent floats are 2048 s apart, so the fraction and most of the time of day vanish in that
    // rounding.
    EXPECT_EQ(decsec, static_cast<float>(whole + 0.123 + 0.000456)) << nbday;
  }
}

// Holds the six outputs of an inverse splitter; the defaulted equality lets a whole split be
// checked in one assertion.
struct split {
  int nbday, ih, im, is, ims, imc;
  bool operator==(const split&) const = default;
};

// t is taken by reference because the splitter writes the normalised value back into it.
split split_double(double& t) {
  split s{};
  codecsecdblinv(t, s.nbday, s.ih, s.im, s.is, s.ims, s.imc);
  return s;
}

split split_single(float& t) {
  split s{};
  codecsecinv(t, s.nbday, s.ih, s.im, s.is, s.ims, s.imc);
  return s;
}

TEST(Codecsecdblinv, PublishedExamples) {
  double t = -1;
  // -1 s lies in day -1 at 23:59:59, and t is rewritten as 86400 - 1 = 86399.
  EXPECT_EQ(split_double(t), (split{-1, 23, 59, 59, 0, 0}));
  EXPECT_EQ(t, 86399.0);  // normalised value written back
  t = 90061.5;
  // 90061.5 s is 86400 + 3661.5: day 1 at 01:01:01.500, with no microseconds.
  EXPECT_EQ(split_double(t), (split{1, 1, 1, 1, 500, 0}));
  EXPECT_EQ(t, 90061.5);  // a non-negative input is left alone
  float f = -1;
  EXPECT_EQ(split_single(f), (split{-1, 23, 59, 59, 0, 0}));
  EXPECT_EQ(f, 86399.0f);
  f = 90061.5f;
  EXPECT_EQ(split_single(f), (split{1, 1, 1, 1, 500, 0}));
}

// The normalisation as first defined: add a day until the value is not
// negative. Kept as the oracle of the floor division that replaces it.
template <class Real>
int normalise_by_loop(Real& t) {
  // Each pass adds a day in Real and rounds there. In float, -1e-8 + 86400 rounds to exactly 86400
  // (floats near 86400 are 2^-7 apart), so the fraction is lost; the splitter must reproduce these
  // roundings, not the exact sum.
  int nbday = 0;
  while (t < 0) {
    t = t + static_cast<Real>(86400);
    --nbday;
  }
  return nbday;
}

// 20000 negative values are checked in both precisions: the written-back value and the day count
// must equal the loop's exactly.
TEST(Codecsecdblinv, NegativeValuesNormaliseAsTheLoopDoes) {
  std::mt19937_64 rng(5);
  // The exponent is drawn uniformly, so magnitudes spread evenly over the sixteen decades from
  // 1e-8 to 1e8.
  std::uniform_real_distribution<double> magnitude(-8.0, 8.0);
  for (int n = 0; n < 20000; ++n) {
    // Values from 1e-8 to 1e8 s in magnitude, with and without a fraction, and
    // whole multiples of a day.
    double v = -std::pow(10.0, magnitude(rng));
    // Every fifth value is made whole; floor moves a negative value away from zero, so -3.7
    // becomes -4.
    if (n % 5 == 0) v = std::floor(v);
    // Every eleventh value is an exact multiple of a day, where the loop stops at exactly 0 rather
    // than inside a day.
    if (n % 11 == 0) v = -86400.0 * (n % 1000);
    // With n % 1000 == 0 the line above gives -0.0, which compares equal to 0 and is skipped.
    if (v == 0) continue;

    double loop_t = v;
    const int loop_days = normalise_by_loop(loop_t);
    double t = v;
    const split s = split_double(t);
    ASSERT_EQ(t, loop_t) << v;
    ASSERT_EQ(s.nbday, loop_days) << v;

    // The value is rounded to float once, before either path, so both start from the same float.
    float loop_f = static_cast<float>(v);
    const int loop_days_f = normalise_by_loop(loop_f);
    float f = static_cast<float>(v);
    const split sf = split_single(f);
    ASSERT_EQ(f, loop_f) << v;
    ASSERT_EQ(sf.nbday, loop_days_f) << v;

    // The time of day is that of the normalised value.
    double again = loop_t;
    // Splitting the already normalised value gives the reference time of day; only its nbday is
    // replaced by s.nbday, since that split sees a non-negative value.
    const split positive = split_double(again);
    ASSERT_EQ((split{s.nbday, positive.ih, positive.im, positive.is, positive.ims, positive.imc}), s) << v;
  }
}

TEST(Codecsecdblinv, SplitIsTheDefiningSum) {
  // nbday*86400 + time of day gives back the value, to the microsecond.
  std::mt19937_64 rng(9);
  // The range is ±30000 days in microseconds, about ±2.6e15, below 2^53, so every drawn integer
  // converts to double exactly.
  std::uniform_int_distribution<long long> micros(-30000LL * 86400000000LL, 30000LL * 86400000000LL);
  for (int n = 0; n < 20000; ++n) {
    const long long us = micros(rng);
    // Dividing by 1e6 rounds, so t can be off by a fraction of a microsecond; hence the tolerance
    // of 1 below.
    double t = static_cast<double>(us) / 1e6;
    const double given = t;
    const split s = split_double(t);
    // nbday*24LL widens to long long before the products; 30000 days of microseconds (2.6e15)
    // would overflow int.
    const long long back = (((s.nbday * 24LL + s.ih) * 60 + s.im) * 60 + s.is) * 1000000LL + s.ims * 1000LL + s.imc;
    ASSERT_LE(std::llabs(back - us), 1) << given;
    ASSERT_TRUE(s.ih < 24 && s.im < 60 && s.is < 60) << given;
  }
}

// The buffer is filled with '#' so that any position the call leaves unwritten shows in the
// result; 27 characters is the length of the microsecond form.
std::string add_dbl(const std::string& datiso, double sec, std::size_t out_length = 27) {
  std::string out(out_length, '#');
  addsecdbl_datiso(datiso, sec, out);
  return out;
}

TEST(AddsecdblDatiso, PublishedCarriesAndRounding) {
  struct Case {
    const char* start;
    double sec;
    const char* expected;
  };
  // 0.0009765625 s is 2^-10 s, about 0.977 ms, and rounds the milliseconds up to 501; 2^-11 s,
  // about 0.488 ms, rounds down. 0.000625 s added to .999 gives 999.625 ms, which rounds to a full
  // second and carries through minutes, hours, days, months and years, including into February 29
  // of a leap year. The millisecond form fills the 27-character buffer with blanks after its 24
  // characters.
  const Case cases[] = {
      {"2001-12-31T23:59:59.750Z", 0.25, "2002-01-01T00:00:00.000Z   "},
      {"2001-09-24T10:45:50.500Z", 0.0009765625, "2001-09-24T10:45:50.501Z   "},
      {"2001-09-24T10:45:50.500Z", 0.00048828125, "2001-09-24T10:45:50.500Z   "},
      // The microsecond form is kept and not rounded.
      {"2001-09-24T10:45:50.500000Z", 0.0009765625, "2001-09-24T10:45:50.500976Z"},
      // Other forms give the microsecond form.
      {"2001-09-24Z", 3661.5, "2001-09-24T01:01:01.500000Z"},
      {"2001-09-24T10:45:50Z", -1.0, "2001-09-24T10:45:49.000000Z"},
      // Negative sums go back through the day count.
      {"2001-01-01T00:00:00.000Z", -1.0, "2000-12-31T23:59:59.000Z   "},
      {"2000-03-01T00:00:00.000Z", -86400.0, "2000-02-29T00:00:00.000Z   "},
      // The millisecond carry past the end of a year moves into the next one.
      {"2001-12-31T23:59:59.999Z", 0.000625, "2002-01-01T00:00:00.000Z   "},
      {"2024-12-31T23:59:59.999Z", 0.000625, "2025-01-01T00:00:00.000Z   "},
      {"2024-02-28T23:59:59.999Z", 0.000625, "2024-02-29T00:00:00.000Z   "},
      {"2023-02-28T23:59:59.999Z", 0.000625, "2023-03-01T00:00:00.000Z   "},
      {"2001-09-24T10:59:59.999Z", 0.000625, "2001-09-24T11:00:00.000Z   "},
  };
  for (const Case& c : cases) EXPECT_EQ(add_dbl(c.start, c.sec), c.expected) << c.start << " + " << c.sec;
}

TEST(AddsecdblDatiso, InPlace) {
  std::string buf = "2001-12-31T23:59:59.750Z";
  // The same string is both input and output; as a 24-character millisecond string it receives the
  // 24-character millisecond form and keeps its length.
  addsecdbl_datiso(buf, 0.25, buf);
  EXPECT_EQ(buf, "2002-01-01T00:00:00.000Z");
}

// Builds the 24-character millisecond string for a chrono instant; an imc of -1 selects the
// millisecond form.
std::string iso_ms(chr::sys_time<chr::milliseconds> t) {
  // floor, not truncation, so instants before 1970 still leave a time of day from 0 to under 24 h.
  const auto day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss hms{t - day};
  return test::encode({int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                       int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
                       int(hms.subseconds().count()), -1},
                      24);
}

TEST(AddsecdblDatiso, AgreesWithChronoOverTheSpan) {
  // Sums of whole milliseconds stay exact to the millisecond through the
  // rounding, however far apart the dates (up to about 1000 years).
  std::mt19937_64 rng(3);
  // Bounds in milliseconds since 1970: first is 1950-01-01T00:00:00.000 (a negative count) and
  // last is 3000-12-31T23:59:59.999, one millisecond before the next day.
  const long long first = chr::sys_time<chr::milliseconds>(epoch1950).time_since_epoch().count();
  const long long last = chr::sys_time<chr::milliseconds>(end3000 + chr::days{1}).time_since_epoch().count() - 1;
  std::uniform_int_distribution<long long> instant(first, last);
  for (int n = 0; n < 20000; ++n) {
    const long long a = instant(rng), b = instant(rng);
    const chr::sys_time<chr::milliseconds> ta{chr::milliseconds{a}}, tb{chr::milliseconds{b}};
    // A whole number of milliseconds divided by 1000 is usually not exact in binary, so the sum
    // relies on addsecdbl_datiso rounding back to the millisecond.
    const double sec = static_cast<double>(b - a) / 1000.0;
    // A 24-character output gives the millisecond form, so it can be compared with iso_ms
    // directly.
    ASSERT_EQ(add_dbl(iso_ms(ta), sec, 24), iso_ms(tb)) << iso_ms(ta) << " + " << sec;
    double secdif = 0;
    // diff_datiso gives the second date minus the first, so this should equal the b - a used for
    // the sum.
    diff_datiso(iso_ms(ta), iso_ms(tb), secdif);
    // Exact but for the rounding of the fractions: a few units in the last
    // place of 3e10 s.
    ASSERT_NEAR(secdif, static_cast<double>(b - a) / 1000.0, 1e-5) << iso_ms(ta) << " to " << iso_ms(tb);
  }
}

// Even a millisecond input comes back in the 27-character microsecond form, so each output buffer
// is 27 characters; a 24-character one aborts (see addsec_into_24_characters).
TEST(AddsecDatiso, SinglePrecisionGivesTheMicrosecondForm) {
  struct Case {
    const char* start;
    float sec;
    const char* expected;
  };
  const Case cases[] = {
      {"2001-09-24T10:45:50.500Z", 1.0f, "2001-09-24T10:45:51.500000Z"},
      {"2001-09-24T10:45:50.500Z", -172800.0f, "2001-09-22T10:45:50.500000Z"},
      {"2001-12-31T23:59:59.750Z", 0.25f, "2002-01-01T00:00:00.000000Z"},
  };
  for (const Case& c : cases) {
    std::string out(27, '#');
    addsec_datiso(c.start, c.sec, out);
    EXPECT_EQ(out, c.expected) << c.start << " + " << c.sec;
  }
}

TEST(DiffDatiso, PublishedExampleAndDatesFarApart) {
  double secdif = 0;
  // One day plus 1.5 s: 86400 + 1.5 = 86401.5.
  diff_datiso("2001-09-24T00:00:00.000Z", "2001-09-25T00:00:01.500Z", secdif);
  EXPECT_EQ(secdif, 86401.5);
  // 29 220 days: past the 24 855 days that 32-bit seconds hold.
  diff_datiso("1950-01-01T00:00:00.000Z", "2030-01-01T00:00:00.000Z", secdif);
  EXPECT_EQ(secdif, 29220.0 * 86400.0);
  // Later date first gives a negative difference; the first instant is 1 µs before the end of
  // 3000, so the result is minus the whole span less 1e-6.
  diff_datiso("3000-12-31T23:59:59.999999Z", "1950-01-01Z", secdif);
  // The span counts every day from 1950-01-01 through 3000-12-31 inclusive, hence the extra day
  // added to end3000.
  const double span = double((end3000 + chr::days{1} - epoch1950).count()) * 86400.0;
  EXPECT_EQ(secdif, -(span - 1e-6));
}

// icomp is 1 when a is earlier than b, -1 when later and 0 when equal to the millisecond; each
// case is also checked with its arguments swapped, where the sign must flip.
TEST(CompareDatiso, OrderToTheMillisecond) {
  struct Case {
    const char* a;
    const char* b;
    int icomp;
  };
  const Case cases[] = {
      {"2001-09-24T10:45:50.123456Z", "2001-09-24T10:45:50.123999Z", 0},  // microseconds ignored
      {"2001-09-24T10:45:50.123Z", "2001-09-24T10:45:50.124Z", 1},
      {"2001-09-24T10:45:50.124Z", "2001-09-24T10:45:50.123Z", -1},
      {"2001-09-23T23:59:59.999Z", "2001-09-24T00:00:00.000Z", 1},
      {"2002-01-01T00:00:00.000Z", "2001-12-31T23:59:59.999Z", -1},
      {"2001-09-24T10:45:50.123Z", "2001-09-24T10:45:50.123456Z", 0},
      // The date-only form has no time columns: they read as zeros.
      {"2001-09-24Z", "2001-09-24T00:00:00.000Z", 0},
      {"2001-09-24Z", "2001-09-24T00:00:00.001Z", 1},
      {"2001-09-25Z", "2001-09-24T23:59:59.999Z", -1},
      // A string ends at its Z: the blanks of a longer buffer after it are
      // no digits, and a short fraction counts as the milliseconds it stands for.
      {"2001-09-24T10:45:50Z    ", "2001-09-24T10:45:50.000Z", 0},
      {"2001-09-24T10:45:50Z       ", "2001-09-24T10:45:49.999Z", -1},
      {"2001-09-24T10:45:50Z    ", "2001-09-24T10:45:50.001Z", 1},
      {"2001-09-24Z                ", "2001-09-24T00:00:00.000Z", 0},
      {"2001-09-24T10:45:50.5Z  ", "2001-09-24T10:45:50.500Z", 0},
      {"2001-09-24T10:45:50.5Z  ", "2001-09-24T10:45:50.499Z", -1},
  };
  for (const Case& c : cases) {
    // 99 is neither -1, 0 nor 1, so an output the call never writes fails the check.
    int icomp = 99;
    compare_datiso(c.a, c.b, icomp);
    EXPECT_EQ(icomp, c.icomp) << c.a << " vs " << c.b;
    compare_datiso(c.b, c.a, icomp);
    EXPECT_EQ(icomp, -c.icomp) << c.b << " vs " << c.a;
  }
}

TEST(CompareDatiso, LettersInTheColumnsAreAReadError) {
  // The letter O in the month column makes compare_datiso exit with code 2 and a message quoting
  // the offending string.
  EXPECT_EXIT(
      {
        int icomp;
        compare_datiso("2001-09-24T10:45:50.123Z", "2001-O9-24T10:45:50.123Z", icomp);
      },
      ::testing::ExitedWithCode(2), testutil::literal("compare_datiso: \"2001-O9-24T10:45:50.123Z\""));
}

// Each entry gives a case name, the call, the text written when the program stops and the text
// expected on standard output. cdatjd50(-1) stops with cdatdoty's messages, and 383870 is the
// first day after 3000-12-31. The splitters stop on a huge negative value, on NaN, and in single
// precision on 3.4e10 s, past the roughly 3.32e10 s of the 1950 to 3000 span.
const test::fatal_case fatal_cases[] = {
    {"coleapyear_1899", [] { int l; coleapyear(1899, l); },
     "lib_time.o/coleapyear            : *** ERROR !! Program aborted !",
     " *** coleapyear: iyear must be such as 19XX\n"
     " COLEAPYEAR    *** ABORTED ! IYEAR < 1900               ***\n"},
    {"codoty_feb_29_common_year", [] { int d; codoty(2, 29, 2023, d); },
     "lib_time.o/codoty                : *** ERROR !! Program aborted !",
     " ***/ THIS MONTH HAS ONLY 28 DAYS\n"
     " CODOTY      *** ABORTED ! WRONG NUMBER OF DAYS       ***\n"},
    {"codoty_month_13", [] { int d; codoty(13, 1, 2023, d); },
     "lib_time.o/codoty                : *** ERROR !! Program aborted !",
     " imonth must be between 1 or 12\n"
     " CODOTY      *** ABORTED ! IMONTH MUST BE >1 AND <12  ***\n"},
    {"cdatdoty_366_common_year", [] { int m, d; cdatdoty(366, 2023, m, d); },
     "lib_time.o/cdatdoty             : *** ERROR !! Program aborted !",
     " 2023 is not a leap year\n"
     " no more 365 day\n"
     " CDATDOTY : *** ABORTED ! THIS YEAR HAS 365 DAYS ***\n"},
    {"cdatdoty_367_leap_year", [] { int m, d; cdatdoty(367, 2024, m, d); },
     "lib_time.o/cdatdoty             : *** ERROR !! Program aborted !",
     " 2024 is a leap year\n"
     " no more 366 day\n"
     " CDATDOTY : *** ABORTED ! THIS YEAR HAS 366 DAYS ***\n"},
    {"cdatdoty_0", [] { int m, d; cdatdoty(0, 2024, m, d); },
     "lib_time.o/cdatdoty             : *** ERROR !! Program aborted !",
     " day of the year must be grather than 0\n"
     " CDATDOTY : *** ABORTED ! DAY OF THE YEAR MUST BE >0 ***\n"},
    {"cojd50_1949", [] { int j; cojd50(1949, 12, 31, j); },
     "lib_time.o/cojd50                : *** ERROR !! Program aborted !",
     " *** cojd50: iyear must be grather than 1950\n"},
    {"cojd00_1949", [] { int j; cojd00(1949, 12, 31, j); },
     "lib_time.o/cojd00                : *** ERROR !! Program aborted !",
     " *** cojd00:iyear must be grather than 1950\n"
     " COJD00         *** ABORTED ! IYEAR MUST BE > 1950       ***\n"},
    {"cdatjd50_negative", [] { int y, m, d; cdatjd50(-1, y, m, d); },
     "lib_time.o/cdatdoty             : *** ERROR !! Program aborted !",
     " day of the year must be grather than 0\n"
     " CDATDOTY : *** ABORTED ! DAY OF THE YEAR MUST BE >0 ***\n"},
    {"cdatjd50_after_3000", [] { int y, m, d; cdatjd50(383870, y, m, d); },
     "lib_time.o/cdatjd50             : *** ERROR !! Program aborted !",
     " julian day correspond to year grather than 3000\n"
     " CDATJD50 : *** ABORTED ! JULIAN DAY > YEAR 3000 ***\n"},
    {"codecsecdblinv_huge_negative", [] { double t = -1e22; (void)split_double(t); },
     "lib_time.o/codecsecdblinv        : *** ERROR !! Program aborted !",
     " ***/ SEC= -1e+22\n"
     " CODECSECDBLINV *** ABORTED ! ERROR ON NBDAY             ***\n"},
    {"codecsecdblinv_nan", [] { double t = std::numeric_limits<double>::quiet_NaN(); (void)split_double(t); },
     "lib_time.o/codecsecdblinv        : *** ERROR !! Program aborted !",
     " ***/ SEC= NaN\n"
     " CODECSECDBLINV *** ABORTED ! ERROR ON NBDAY             ***\n"},
    {"codecsecinv_huge_negative", [] { float t = -4.4e12f; (void)split_single(t); },
     "lib_time.o/codecsecinv           : *** ERROR !! Program aborted !",
     " ***/ SEC= -4.4e+12\n"
     " CODECSECINV    *** ABORTED ! ERROR ON NBDAY             ***\n"},
    {"codecsecinv_past_the_span", [] { float t = 3.4e10f; (void)split_single(t); },
     "lib_time.o/codecsecinv           : *** ERROR !! Program aborted !",
     " ***/ SEC= 3.4e+10\n"
     " CODECSECINV    *** ABORTED ! ERROR ON NBDAY             ***\n"},
    {"addsec_into_24_characters", [] { char b[24]; addsec_datiso("2001-09-24T10:45:50.500Z", 1.0f, b); },
     "lib_time.o/encode_datisos        : *** ERROR !! Program aborted !",
     " *** ABORTED !\n"
     " ENCODE_DATISO *** ABORTED ! DATISO < 27 CHARACTERS     ***\n"},
};

class ArithmeticFatal : public ::testing::TestWithParam<test::fatal_case> {};

TEST_P(ArithmeticFatal, WritesMessagesAndStops) {
  const test::fatal_case& c = GetParam();
  EXPECT_STOP(c.call(), std::string(c.stop_text), std::string(c.stdout_text));
}

// case_name names each instantiated test from its entry, so a failure points at one message case.
INSTANTIATE_TEST_SUITE_P(AllMessages, ArithmeticFatal, ::testing::ValuesIn(fatal_cases), test::case_name);

}  // namespace
}  // namespace isotime
