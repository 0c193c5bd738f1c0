// Time of day and calendar names: the millisecond and decimal-hour
// conversions against their defining sums, every second of a day through
// decimal hours and back, and the name tables copied into caller texts of
// every length.
#include "vuraruro/time_of_day.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/testutil.h"
#include "fatal_table.h"

namespace vuraruro {
namespace {

// Each case is checked both ways: the millisecond count is ((h*60+m)*60+s)*1000+ms, so
// 12:30:15.250 gives 45,015,250. A negative count splits back into components that are all
// negative, so -1500 gives 0, 0, -1, -500.
TEST(MillisecondOfDay, BothWays) {
  struct Case {
    int h, m, s, ms, milday;
  };
  const Case cases[] = {{0, 0, 0, 0, 0},           {23, 59, 59, 999, 86'399'999},
                        {12, 30, 15, 250, 45'015'250}, {0, 0, -1, -500, -1500},
                        {-5, 0, 0, 0, -18'000'000}};
  for (const Case& c : cases) {
    // The outputs start at -7, so a routine that never writes them fails the comparison instead of
    // passing on a lucky zero.
    int milday = -7;
    cv_dhms_to_msotd(c.h, c.m, c.s, c.ms, milday);
    EXPECT_EQ(milday, c.milday);
    // In-range input must split without printing anything, so stdout is captured and must stay
    // empty.
    testing::internal::CaptureStdout();
    int h = -7, m = -7, s = -7, ms = -7;
    cv_msotd_to_hmsms(c.milday, h, m, s, ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.milday;
    EXPECT_EQ((std::array{h, m, s, ms}), (std::array{c.h, c.m, c.s, c.ms})) << c.milday;
  }
}

TEST(MillisecondOfDay, EveryTenthSecondOfADayRoundTrips) {
  // The step of 100,037 ms is not a multiple of 1000, so across about 864 samples the millisecond
  // and second parts take many different values.
  for (int t = 0; t < 86'400'000; t += 100'037) {
    int h, m, s, ms, back = -1;
    cv_msotd_to_hmsms(t, h, m, s, ms);
    // A count inside one day must give components in their normal ranges. The sum check on its own
    // would also accept, for example, 59 minutes and 60 seconds.
    ASSERT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000);
    cv_dhms_to_msotd(h, m, s, ms, back);
    ASSERT_EQ(back, t);
  }
}

TEST(MillisecondOfDay, WholeDaysAreDroppedWithAWarning) {
  struct Case {
    int milday, h, m, s, ms;
    const char* assumed;
  };
  // Whole days are removed with the sign kept, and the warning text is the same for negative
  // input. For INT_MIN, -2,147,483,648 plus 24 days of 86,400,000 leaves -73,883,648, which splits
  // into -20 h, -31 min, -23 s and -648 ms. Exactly 86,400,000 also warns and becomes 0.
  const Case cases[] = {{86'400'000, 0, 0, 0, 0, "0"},
                        {90'000'000, 1, 0, 0, 0, "3600000"},
                        {-90'000'000, -1, 0, 0, 0, "-3600000"},
                        {INT_MIN, -20, -31, -23, -648, "-73883648"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    int h, m, s, ms;
    cv_msotd_to_hmsms(c.milday, h, m, s, ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " *** Vuraruro/cv_msotd_to_hmsms: milday= " + std::to_string(c.milday) +
                  " is > 86400000\n                       assumed: " + c.assumed + "\n");
    EXPECT_EQ((std::array{h, m, s, ms}), (std::array{c.h, c.m, c.s, c.ms})) << c.milday;
  }
}

TEST(DecimalHours, ReferenceValues) {
  float houday = 0;
  // 12:30:00 gives 12 + 30/60 = 12.5, and the 36 seconds checked next give 36/3600 = 0.01.
  cv_hms_to_dech(12, 30, 0, houday);
  EXPECT_EQ(houday, 12.5f);
  cv_hms_to_dech(0, 0, 36, houday);
  EXPECT_EQ(houday, 0.01f);
  struct Case {
    float houday;
    int h, m, s;
  };
  // The sign is dropped and whole days are removed, so 36.25 becomes 12:15 and 1.0e9 becomes 16 h,
  // because 1.0e9 - 24*41,666,666 = 16. Seconds are rounded to the nearest whole second: 0.0001388
  // h is 0.4997 s and gives 0, while 0.0001389 h is 0.5000 s and gives 1. Rounding can carry all
  // the way up to hour 24, as 23.999999 shows.
  const Case cases[] = {
      {12.5f, 12, 30, 0},   {-12.5f, 12, 30, 0}, {36.25f, 12, 15, 0}, {0.0f, 0, 0, 0},
      {1.9999999f, 2, 0, 0}, {23.999999f, 24, 0, 0}, {24.0f, 0, 0, 0}, {-0.0f, 0, 0, 0},
      {1.0e9f, 16, 0, 0},   {0.0001388f, 0, 0, 0}, {0.0001389f, 0, 0, 1},
  };
  for (const Case& c : cases) {
    int h = -7, m = -7, s = -7;
    cv_dech_to_hms(c.houday, h, m, s);
    EXPECT_EQ((std::array{h, m, s}), (std::array{c.h, c.m, c.s})) << c.houday;
  }
}

// A time of whole seconds, through its single-precision decimal hour, comes
// back exactly (truncating the seconds lost one second in about five).
TEST(DecimalHours, EverySecondOfADayRoundTrips) {
  int wrong = 0;
  for (int t = 0; t < 86'400; ++t) {
    float houday = 0;
    cv_hms_to_dech(t / 3600, t / 60 % 60, t % 60, houday);
    int h, m, s;
    cv_dech_to_hms(houday, h, m, s);
    // Besides the total, minutes and seconds must stay at most 59. A carry left as 60 seconds
    // would otherwise still sum correctly.
    if (h * 3600 + m * 60 + s != t || m > 59 || s > 59) ++wrong;
    // One fixed time is also compared component by component.
    if (t == 4 * 3600 + 4 * 60 + 23) {
      EXPECT_EQ((std::array{h, m, s}), (std::array{4, 4, 23}));
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Second derivation over any hour: the result is the nearest whole second of
// |houday| less its whole days, worked out exactly in long double.
TEST(DecimalHours, SecondDerivationNearestSecondOfAnyHour) {
  // A fixed seed makes the 200,000 samples the same on every run.
  std::mt19937 gen(2024);
  std::uniform_real_distribution<float> hour(-200.0f, 200.0f);
  for (int i = 0; i < 200'000; ++i) {
    // Every fourth sample is the float just short of a whole number, toward zero. For example, 5.0
    // becomes the largest float below 5, which should round up onto the whole hour.
    const float houday = i % 4 == 0 ? std::nextafter(std::round(hour(gen)), 0.0f) : hour(gen);
    // The expected value is worked out in long double: |houday| modulo 24, times 3600, is the
    // number of seconds into the day.
    const long double rest = std::fmod(std::fabs((long double)houday), 24.0L) * 3600.0L;
    // Values within 1e-9 of a half second are skipped, because the direction of rounding there is
    // not fixed by this test.
    if (std::fabs(rest - std::floor(rest) - 0.5L) < 1e-9L) continue;  // a tie either way
    // The rounded count can reach 86,400, and the expected hour is then 24, matching the 23.999999
    // case above.
    const long t = std::lround((double)rest);
    int h = -7, m = -7, s = -7;
    cv_dech_to_hms(houday, h, m, s);
    ASSERT_EQ((std::array{h, m, s}), (std::array{int(t / 3600), int(t / 60 % 60), int(t % 60)}))
        << houday;
  }
}

TEST(DecimalHours, NonFiniteHoursGiveMidnight) {
  // Infinity and NaN have no place in a day; both must give 0:00:00.
  for (float v : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    int h = -7, m = -7, s = -7;
    cv_dech_to_hms(v, h, m, s);
    EXPECT_EQ((std::array{h, m, s}), (std::array{0, 0, 0})) << v;
  }
}

// Independent name tables, as a reader of a calendar would write them.
const std::array<std::string_view, 12> en_months = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// The French names are written as UTF-8 byte escapes. "D\xC3\xA9" and "cembre" are split into two
// literals, because otherwise the hex escape would also take the letters c and e.
const std::array<std::string_view, 12> fr_months = {
    "Janvier", "F\xC3\xA9vrier", "Mars",      "Avril",   "Mai",      "Juin",
    "Juillet", "Ao\xC3\xBBt",    "Septembre", "Octobre", "Novembre", "D\xC3\xA9" "cembre"};
// The day tables start at Monday, so index 1 is Monday.
const std::array<std::string_view, 7> en_days = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};
const std::array<std::string_view, 7> fr_days = {"Lundi",    "Mardi",  "Mercredi", "Jeudi",
                                                 "Vendredi", "Samedi", "Dimanche"};

using name_routine = void (*)(int, std::span<char>, int&);

// Calls a name routine into a text of the given length, with guard bytes on
// both sides that must come back untouched.
std::string call_into(name_routine f, int index, std::size_t length, int& n) {
  // Two extra bytes filled with '#' sit on either side of the text the routine receives.
  std::vector<char> buf(length + 2, '#');
  // The span begins one byte in, so any write before or past the text lands on a guard byte.
  f(index, std::span<char>(buf.data() + 1, length), n);
  EXPECT_EQ(buf.front(), '#');
  EXPECT_EQ(buf.back(), '#');
  return std::string(buf.begin() + 1, buf.end() - 1);
}

// Four bytes and twelve bytes of every entry of every table.
TEST(Names, EveryEntryCutToFourAndPaddedToTwelve) {
  struct Table {
    // The second routine of each row must give the same 12-byte text and the same count as the
    // first.
    name_routine routine, short_entry;
    const std::string_view* names;
    int count;
  };
  const Table tables[] = {{cp_en_month_name, cusmonn, en_months.data(), 12},
                          {cp_fr_month_name, cfrmonn, fr_months.data(), 12},
                          {cp_en_day_name, cusdayn, en_days.data(), 7},
                          {cp_fr_day_name, cfrdayn, fr_days.data(), 7}};
  for (const Table& t : tables) {
    for (int i = 1; i <= t.count; ++i) {
      const std::string name(t.names[i - 1]);
      int n4 = -1, n12 = -1;
      std::string four = call_into(t.routine, i, 4, n4);
      std::string twelve = call_into(t.routine, i, 12, n12);
      // The count is always the full byte length of the name, whatever the text length, so a
      // multi-byte character counts as two.
      EXPECT_EQ(n4, int(name.size())) << name;
      EXPECT_EQ(n12, int(name.size())) << name;
      EXPECT_EQ(twelve, name + std::string(12 - name.size(), ' '));
      EXPECT_EQ(twelve.substr(0, std::size_t(n12)), name);
      // In four bytes, a name that fits is padded with blanks, and a longer one keeps only its
      // first four bytes.
      EXPECT_EQ(four, name.size() <= 4 ? name + std::string(4 - name.size(), ' ') : name.substr(0, 4));
      int ns = -1;
      EXPECT_EQ(call_into(t.short_entry, i, 12, ns), twelve);
      EXPECT_EQ(ns, n12);
    }
  }
}

TEST(Names, ThursdayIsSpelledInFull) {
  int n = 0;
  // A 9-byte text holds all eight letters plus one blank.
  EXPECT_EQ(call_into(cp_en_day_name, 4, 9, n), "Thursday ");
  EXPECT_EQ(n, 8);
}

// A French name is never cut inside a character: at every length the text
// is a whole-character prefix of the name, then blanks.
TEST(Names, FrenchNamesAreNeverCutInsideACharacter) {
  int n = 0;
  // "Février" is 8 bytes. Four bytes hold F, the two-byte character and v. Two bytes cannot hold
  // that character, so a blank takes its place.
  EXPECT_EQ(call_into(cp_fr_month_name, 2, 9, n), "F\xC3\xA9vrier ");
  EXPECT_EQ(n, 8);
  EXPECT_EQ(call_into(cp_fr_month_name, 2, 4, n), "F\xC3\xA9v");
  EXPECT_EQ(call_into(cp_fr_month_name, 2, 2, n), "F ");
  // Three bytes would split August's two-byte character, so only "Ao" and a blank fit, while the
  // count still reports all 5 bytes.
  EXPECT_EQ(call_into(cp_fr_month_name, 8, 3, n), "Ao ");
  EXPECT_EQ(n, 5);
  // Nine bytes hold December's 9 bytes exactly, so no blank follows.
  EXPECT_EQ(call_into(cp_fr_month_name, 12, 9, n), "D\xC3\xA9" "cembre");
  EXPECT_EQ(n, 9);
  for (int m = 1; m <= 12; ++m) {
    const std::string_view name = fr_months[std::size_t(m - 1)];
    for (std::size_t len = 0; len <= 10; ++len) {
      const std::string got = call_into(cp_fr_month_name, m, len, n);
      // An all-blank text gives npos, and adding 1 wraps it to 0.
      const std::size_t kept = got.find_last_not_of(' ') + 1;  // npos + 1 == 0
      EXPECT_EQ(got.substr(0, kept), name.substr(0, kept)) << m << " " << len;
      // The byte after the kept part starts a character (or the name ends).
      if (kept < name.size()) {
        // Bytes of the form 10xxxxxx continue a character, so the kept part must stop just before
        // a byte that does not.
        EXPECT_NE(static_cast<unsigned char>(name[kept]) & 0xC0, 0x80) << m << " " << len;
        // The kept part may fall short of the space available, or of the whole name, by no more
        // than two bytes.
        EXPECT_GE(kept + 2, std::min(len, name.size())) << m << " " << len;
      }
    }
  }
}

TEST(Names, DayIndexTakenModuloSeven) {
  struct Case {
    int iday;
    const char* en;
    const char* fr;
  };
  // Days go by index modulo 7, with 1 as Monday and 0 or 7 as Sunday. INT_MIN leaves -2, which
  // wraps to 5, Friday. INT_MAX leaves 1, Monday.
  const Case cases[] = {{0, "Sunday", "Dimanche"},  {-1, "Saturday", "Samedi"},
                        {7, "Sunday", "Dimanche"},  {8, "Monday", "Lundi"},
                        {14, "Sunday", "Dimanche"}, {1, "Monday", "Lundi"},
                        {-7, "Sunday", "Dimanche"}, {INT_MIN, "Friday", "Vendredi"},
                        {INT_MAX, "Monday", "Lundi"}};
  for (const Case& c : cases) {
    int n = 0;
    // Nine bytes fit the longest English day, Wednesday, and eight fit the longest French ones.
    std::string en = call_into(cp_en_day_name, c.iday, 9, n);
    EXPECT_EQ(en.substr(0, std::size_t(n)), c.en) << c.iday;
    std::string fr = call_into(cp_fr_day_name, c.iday, 8, n);
    EXPECT_EQ(fr.substr(0, std::size_t(n)), c.fr) << c.iday;
  }
}

TEST(Names, EmptyTextTakesNothing) {
  int n = 0;
  // A zero-length text receives nothing, as the guard bytes confirm, yet the count still gives
  // September's 9 bytes.
  EXPECT_EQ(call_into(cp_en_month_name, 9, 0, n), "");
  EXPECT_EQ(n, 9);
}

using fatal_table::fatal_case;

// Each entry pairs a name and a call with a month outside 1 to 12 with the expected fatal message
// and the expected stdout. The two calls to cusmonn and cfrmonn report under the names
// cp_en_month_name and cp_fr_month_name.
const fatal_case fatal_cases[] = {
    {"en_month_13", [] { char t[9]; int n; cp_en_month_name(13, t, n); },
     "*** Vuraruro/cp_en_month_name: month must be >0 and <13",
     " *** Vuraruro/cp_en_month_name: month= 13\n"
     " *** Vuraruro/cp_en_month_name: month must be >0 and <13\n"},
    {"en_month_0", [] { char t[9]; int n; cusmonn(0, t, n); },
     "*** Vuraruro/cp_en_month_name: month must be >0 and <13",
     " *** Vuraruro/cp_en_month_name: month= 0\n"
     " *** Vuraruro/cp_en_month_name: month must be >0 and <13\n"},
    {"fr_month_minus_1", [] { char t[9]; int n; cp_fr_month_name(-1, t, n); },
     "*** Vuraruro/cp_fr_month_name: month must be >0 and <13",
     " *** Vuraruro/cp_fr_month_name: month= -1\n"
     " *** Vuraruro/cp_fr_month_name: month must be >0 and <13\n"},
    {"fr_month_13", [] { char t[9]; int n; cfrmonn(13, t, n); },
     "*** Vuraruro/cp_fr_month_name: month must be >0 and <13",
     " *** Vuraruro/cp_fr_month_name: month= 13\n"
     " *** Vuraruro/cp_fr_month_name: month must be >0 and <13\n"},
};

FATAL_TABLE_TEST(TimeOfDayFatal, fatal_cases);

}  // namespace
}  // namespace vuraruro
