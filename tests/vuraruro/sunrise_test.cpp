// Sunrise, sunset and transit: times and angles against the Astronomical
// Almanac's low-precision sun, the horizon corrections, polar day and night,
// days whose events drift across midnight UT, the text outputs and their
// stops, the warnings of late years, the minute table and final frame state
// against plain full set-ups, and the whole scan against a second derivation.
#include "vuraruro/sunrise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/captured_output.h"
#include "common/testutil.h"
#include "frame_state.h"
#include "sun_testing.h"
#include "vuraruro/day_numbers.h"
#include "vuraruro/local_frames.h"
#include "vuraruro/spherical.h"
#include "vuraruro/time_param.h"

namespace vuraruro {
namespace {

using sun_testing::almanac_sky;
using sun_testing::days_from_j2000;

struct day {
  int y, m, d;
};

struct station {
  double lat, lon;  // deg
};

float radians(double degrees) { return float(degrees * sun_testing::deg); }

struct sun_day {
  std::string tmer, tris, tset, durd;
  float elemer, azimer, eleris, aziris, eleset, aziset;
};

sun_day run(const day& dt, const station& st, int icor) {
  std::array<char, 8> tmer{}, tris{}, tset{}, durd{};
  sun_day r{};
  cp_sunrise_sunset(dt.y, dt.m, dt.d, radians(st.lat), radians(st.lon), tmer, tris, tset, durd,
                    r.elemer, r.azimer, r.eleris, r.aziris, r.eleset, r.aziset, icor);
  r.tmer.assign(tmer.begin(), tmer.end());
  r.tris.assign(tris.begin(), tris.end());
  r.tset.assign(tset.begin(), tset.end());
  r.durd.assign(durd.begin(), durd.end());
  return r;
}

// Seconds of a "hh:mm:ss" or " h:mm:ss" text; -1 for anything else.
int clock_s(const std::string& t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return -1;
  const auto digit = [&](int i) { return t[i] >= '0' && t[i] <= '9'; };
  if (!(digit(1) && digit(3) && digit(4) && digit(6) && digit(7))) return -1;
  if (!(digit(0) || t[0] == ' ')) return -1;
  const int h = (t[0] == ' ' ? 0 : t[0] - '0') * 10 + (t[1] - '0');
  return h * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60 + (t[6] - '0') * 10 + (t[7] - '0');
}

sun_testing::sky almanac_at(const day& dt, double s, const station& st) {
  return almanac_sky(days_from_j2000(dt.y, dt.m, dt.d, s), st.lat, st.lon);
}

// Crossings of the almanac sun through the horizon lowered by `horizon`
// (deg) between seconds `from` and `to` of the date, to 0.1 s.
struct crossing {
  double s;
  bool rise;
};
std::vector<crossing> almanac_events(const day& dt, const station& st, double horizon,
                                     double from, double to) {
  const auto f = [&](double s) { return almanac_at(dt, s, st).elevation + horizon; };
  std::vector<crossing> out;
  for (double a = from; a < to; a += 60.0) {
    const double b = std::min(a + 60.0, to);
    double lo = a, hi = b;
    const double flo = f(lo), fhi = f(hi);
    if ((flo < 0) == (fhi < 0)) continue;
    while (hi - lo > 0.1) {
      const double mid = 0.5 * (lo + hi);
      if ((f(mid) < 0) == (flo < 0)) lo = mid; else hi = mid;
    }
    out.push_back({hi, flo < 0});
  }
  return out;
}

// The library reports the first 10-second sample after the crossing; its sun
// formulas differ from the almanac's by a few hundredths of a degree, that
// is well under a minute of time at these latitudes.
constexpr double event_early = 60.0, event_late = 70.0;

// The almanac event of the wanted kind nearest to the reported time of day
// (which may belong to the next day).
double nearest_event(const std::vector<crossing>& events, bool rise, int reported) {
  double best = 1e9;
  for (const crossing& c : events) {
    if (c.rise != rise) continue;
    for (double shift : {0.0, -86400.0}) {
      const double d = reported - (c.s + shift);
      if (std::fabs(d) < std::fabs(best)) best = d;
    }
  }
  return best;
}

void expect_event_near(const std::vector<crossing>& events, bool rise, const std::string& text) {
  const int s = clock_s(text);
  ASSERT_GE(s, 0) << text;
  const double late_by = nearest_event(events, rise, s);
  EXPECT_GT(late_by, -event_early) << (rise ? "rise " : "set ") << text;
  EXPECT_LT(late_by, event_late) << (rise ? "rise " : "set ") << text;
}

// --- Times and angles against the almanac ---------------------------------

struct anchor_case {
  const char* name;
  station st;
  day dt;
  int icor;
  double horizon;  // deg below the geometric horizon at which rise and set count
};

class sunrise_anchor : public ::testing::TestWithParam<anchor_case> {};

TEST_P(sunrise_anchor, times_and_angles_follow_the_almanac_sun) {
  const anchor_case& c = GetParam();
  const sun_day r = run(c.dt, c.st, c.icor);
  const auto events = almanac_events(c.dt, c.st, c.horizon, -60.0, 86400.0 + 3600.0);
  expect_event_near(events, true, r.tris);
  expect_event_near(events, false, r.tset);

  // Day length: from the rise to the set, as printed.
  const int length = clock_s(r.durd);
  ASSERT_GE(length, 0) << r.durd;
  EXPECT_EQ(length, ((clock_s(r.tset) - clock_s(r.tris)) % 86400 + 86400) % 86400);

  // Transit: the sun due south (north of a southern station) at its height.
  const int mer = clock_s(r.tmer);
  ASSERT_GE(mer, 0) << r.tmer;
  const auto at_mer = almanac_at(c.dt, mer, c.st);
  EXPECT_NEAR(r.elemer, at_mer.elevation, 0.05);
  EXPECT_NEAR(r.azimer, c.st.lat > at_mer.declination ? 180.0 : 0.0, 0.5);
  EXPECT_NEAR(r.elemer, 90.0 - std::fabs(c.st.lat - at_mer.declination), 0.05);

  // Geometric angles at the reported rise and set.
  const auto at_ris = almanac_at(c.dt, clock_s(r.tris), c.st);
  const auto at_set = almanac_at(c.dt, clock_s(r.tset), c.st);
  EXPECT_NEAR(r.eleris, at_ris.elevation, 0.03);
  EXPECT_NEAR(r.aziris, at_ris.azimuth, 0.05);
  EXPECT_NEAR(r.eleset, at_set.elevation, 0.03);
  EXPECT_NEAR(r.aziset, at_set.azimuth, 0.05);
  // The first sample after the crossing: a little above the horizon at the
  // rise, a little below it at the set.
  EXPECT_GE(r.eleris, -c.horizon);
  EXPECT_LT(r.eleris, -c.horizon + 0.1);
  EXPECT_LE(r.eleset, -c.horizon);
  EXPECT_GT(r.eleset, -c.horizon - 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    stations, sunrise_anchor,
    ::testing::Values(
        anchor_case{"paris_equinox", {48.85, 2.35}, {2024, 3, 20}, 0, 0.0},
        anchor_case{"paris_solstice", {48.85, 2.35}, {2024, 6, 20}, 2, 0.8333333},
        anchor_case{"helsinki_winter", {60.17, 24.94}, {2023, 12, 21}, 2, 0.8333333},
        anchor_case{"cape_town_summer", {-33.92, 18.42}, {2024, 12, 21}, 1, 0.61},
        anchor_case{"quito_solstice", {-0.22, -78.51}, {2023, 6, 21}, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The sun through the zenith --------------------------------------------

// Tropical stations on days when the sun passes within the horizon
// correction of the zenith: the lowered height must not turn the east
// component over, so the transit is the one the almanac gives.
struct zenith_case {
  const char* name;
  station st;
  day dt;
};

class sunrise_zenith : public ::testing::TestWithParam<zenith_case> {};

TEST_P(sunrise_zenith, transit_with_a_horizon_correction_is_the_almanac_transit) {
  const zenith_case& c = GetParam();
  const sun_testing::transit t = sun_testing::almanac_transit(c.dt.y, c.dt.m, c.dt.d, c.st.lon);
  const double zenith_distance = std::fabs(c.st.lat - t.declination);
  // Closer to the zenith than the smallest correction: every icor >= 1
  // reaches the fault.
  ASSERT_LT(zenith_distance, 0.61) << "the day is not a zenith day of the station";
  for (int icor : {0, 1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "icor " << icor);
    testutil::captured_output out;
    const sun_day r = run(c.dt, c.st, icor);
    EXPECT_EQ(out.text(), "");  // no third crossing
    const int mer = clock_s(r.tmer);
    ASSERT_GE(mer, 0) << r.tmer;
    // The first 10-second sample after the transit.
    EXPECT_NEAR(mer, t.s, 15.0) << r.tmer;
    // Within 10 s of the transit the zenith distance grows by at most
    // 0.03 deg; refraction (icor 3) adds a few thousandths of a degree; a
    // sun within 0.075 deg of the zenith is on the axis of the station's
    // frame, 90 deg.
    EXPECT_NEAR(r.elemer, 90.0 - zenith_distance, 0.08);
  }
}

INSTANTIATE_TEST_SUITE_P(
    stations, sunrise_zenith,
    ::testing::Values(
        zenith_case{"gulf_of_guinea_march", {0.0, 0.0}, {2024, 3, 20}},
        zenith_case{"singapore_september", {1.35, 103.82}, {2024, 9, 19}},
        zenith_case{"bangkok_april", {13.75, 100.5}, {2019, 4, 27}},
        zenith_case{"honolulu_may", {21.31, -157.86}, {2023, 5, 27}},
        zenith_case{"havana_june", {23.13, -82.38}, {2021, 6, 11}},
        zenith_case{"darwin_february", {-12.46, 130.84}, {2022, 2, 16}},
        zenith_case{"rio_december", {-22.91, -43.17}, {2023, 12, 10}},
        zenith_case{"rio_solstice", {-22.91, -43.17}, {2023, 12, 21}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(sunrise, equator_at_greenwich_on_the_march_equinox_matches_the_almanac) {
  // An almanac's transit for 0 N 0 E on 20 March 2024: 12:07:18 UT at
  // 89.85 deg. The 10-second scan reports the first sample after it.
  const sun_day r = run({2024, 3, 20}, {0.0, 0.0}, 2);
  const int mer = clock_s(r.tmer);
  EXPECT_GE(mer, 12 * 3600 + 7 * 60 + 18 - 5) << r.tmer;
  EXPECT_LE(mer, 12 * 3600 + 7 * 60 + 18 + 10) << r.tmer;
  EXPECT_NEAR(r.elemer, 89.85, 0.02);
}

TEST(sunrise, equinox_day_is_twelve_hours_with_the_sun_at_the_colatitude) {
  const sun_day r = run({2024, 3, 20}, {48.85, 2.35}, 0);
  // At an equinox the geometric day is 12 h plus the few minutes the
  // declination gains during it.
  EXPECT_NEAR(clock_s(r.durd), 12 * 3600, 300) << r.durd;
  EXPECT_NEAR(r.elemer, 90.0 - 48.85, 0.3);
  EXPECT_GE(r.eleris, 0.0f);
  EXPECT_LT(r.eleris, 0.05f);
  EXPECT_LT(r.eleset, 0.0f);
  EXPECT_GT(r.eleset, -0.05f);
}

TEST(sunrise, day_length_has_a_blank_for_a_leading_zero_hour) {
  const sun_day winter = run({2023, 12, 21}, {60.17, 24.94}, 2);
  EXPECT_EQ(winter.durd[0], ' ') << winter.durd;
  EXPECT_NE(winter.durd[1], ' ') << winter.durd;
  const sun_day summer = run({2024, 6, 20}, {48.85, 2.35}, 0);
  EXPECT_EQ(summer.durd[0], '1') << summer.durd;  // near 16 h
  // Times of day keep their leading zeros.
  EXPECT_EQ(summer.tris.substr(0, 2), "03") << summer.tris;
}

// --- Horizon corrections -----------------------------------------------------

TEST(sunrise, corrections_lower_the_horizon_and_refraction_raises_the_table) {
  const day dt{2024, 6, 20};
  const station st{48.85, 2.35};
  const sun_day r0 = run(dt, st, 0);
  const sunvdh_rec t0 = sunvdh;
  const sun_day r2 = run(dt, st, 2);
  const sunvdh_rec t2 = sunvdh;
  const sun_day r3 = run(dt, st, 3);
  const sunvdh_rec t3 = sunvdh;

  // 50' lower horizon: rise some minutes earlier, set later, at a geometric
  // elevation near -0.83 deg.
  EXPECT_GT(clock_s(r0.tris) - clock_s(r2.tris), 3 * 60);
  EXPECT_LT(clock_s(r0.tris) - clock_s(r2.tris), 8 * 60);
  EXPECT_GT(clock_s(r2.tset) - clock_s(r0.tset), 3 * 60);
  EXPECT_NEAR(r2.eleris, -0.83, 0.05);
  EXPECT_NEAR(r2.eleset, -0.83, 0.05);
  EXPECT_NEAR(r0.eleris, 0.0, 0.05);

  // Refraction changes no event, only the elevations of the transit and the
  // table: R(64.6 deg) = cot(64.7 deg)/60 = 0.0079 deg.
  EXPECT_EQ(r3.tris, r2.tris);
  EXPECT_EQ(r3.tset, r2.tset);
  EXPECT_EQ(r3.durd, r2.durd);
  EXPECT_EQ(r3.eleris, r2.eleris);
  EXPECT_NEAR(r3.elemer - r2.elemer, 0.0079, 0.0005);
  EXPECT_EQ(r2.elemer, r0.elemer);

  const int rise_minute = clock_s(r2.tris) / 60;
  EXPECT_NEAR(t2.sunele[rise_minute], 0.0, 0.1);
  int night_entries = 0;
  for (int k = 0; k < sunvdh_entries; ++k) {
    EXPECT_EQ(t2.sunazi[k], t0.sunazi[k]);
    EXPECT_EQ(t3.sunazi[k], t0.sunazi[k]);
    EXPECT_NEAR(t2.sunele[k] - t0.sunele[k], 0.8333333, 1e-4);
    // Refraction is at most a degree, and none where the raised sun is more
    // than a degree below the horizon (the formula diverges at -4.4 deg).
    EXPECT_GE(t3.sunele[k], t0.sunele[k]) << "minute " << k;
    EXPECT_LE(t3.sunele[k], t0.sunele[k] + 1.0f) << "minute " << k;
    if (t0.sunele[k] + 0.8333333f < -1.0f) {
      EXPECT_EQ(t3.sunele[k], t0.sunele[k]) << "minute " << k;
      ++night_entries;
    }
  }
  EXPECT_GT(night_entries, 300);  // the night reaches -17 deg at this station
}

// --- Events that drift across midnight UT ------------------------------------

struct beyond_span_case {
  const char* name;
  station st;
  day dt;
  bool rise;  // which event lies beyond the span
};

class sunrise_beyond_span : public ::testing::TestWithParam<beyond_span_case> {};

TEST_P(sunrise_beyond_span, event_past_the_scanned_span_is_found_not_a_polar_day) {
  const beyond_span_case& c = GetParam();
  const sun_day r = run(c.dt, c.st, 0);
  EXPECT_NE(r.durd, "24:00:00");
  const auto events = almanac_events(c.dt, c.st, 0.0, -60.0, 86400.0 + 3600.0);
  expect_event_near(events, true, r.tris);
  expect_event_near(events, false, r.tset);
  // The missing event comes after the 30 s of the next day that the scan
  // covers; it is reported as a time of that day, with its angles at that
  // instant, and the day length runs from the rise to the set.
  double rise_s = -1, set_s = -1;
  for (const crossing& e : events) (e.rise ? rise_s : set_s) = e.s;
  const double late_s = c.rise ? rise_s : set_s;
  EXPECT_GT(late_s, 86400.0 + 30.0);
  const std::string& late_text = c.rise ? r.tris : r.tset;
  EXPECT_EQ(late_text.substr(0, 4), "00:0") << late_text;
  EXPECT_NEAR(clock_s(r.durd), std::fmod(set_s - rise_s + 86400.0, 86400.0), 70.0) << r.durd;
  const float late_ele = c.rise ? r.eleris : r.eleset;
  const float late_azi = c.rise ? r.aziris : r.aziset;
  EXPECT_NEAR(late_ele, 0.0, 0.05);
  EXPECT_NEAR(late_azi, almanac_at(c.dt, late_s, c.st).azimuth, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    days, sunrise_beyond_span,
    ::testing::Values(
        // At 50 N, 84 W the evening set of 31 March 2023 falls at 00:01 UT
        // on 1 April.
        beyond_span_case{"set_50n_84w", {50.0, -84.0}, {2023, 3, 31}, false},
        // At 50 N, 90.1 E the morning rise after 28 September 2023 comes at
        // 00:00:4x UT on the 29th, the one before at 23:59:2x on the 27th.
        beyond_span_case{"rise_50n_90e", {50.0, 90.1}, {2023, 9, 28}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(sunrise, a_day_with_one_event_only_has_its_sunlit_part_as_length) {
  // Near the polar circles a day can hold a rise with no set before the next
  // day's first hour ends, or a set with no rise: the day length is then the
  // sun's time above the horizon within the day, as the almanac sun has it.
  struct Case {
    station st;
    day dt;
    bool rise;  // the event the day holds
  } cases[] = {
      {{67.0, 0.0}, {2023, 6, 10}, true},
      {{70.0, 170.0}, {2023, 11, 21}, false},
  };
  for (const Case& c : cases) {
    const sun_day r = run(c.dt, c.st, 0);
    EXPECT_EQ(c.rise ? r.tset : r.tris, c.rise ? "no SS   " : "no SR   ");
    const auto events = almanac_events(c.dt, c.st, 0.0, 0.0, 86400.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rise, c.rise);
    expect_event_near(events, c.rise, c.rise ? r.tris : r.tset);
    const double sunlit = c.rise ? 86400.0 - events[0].s : events[0].s;
    EXPECT_NEAR(clock_s(r.durd), sunlit, 70.0) << r.durd;
  }
}

TEST(sunrise, every_day_of_a_month_of_midnight_sets_has_its_events) {
  // At 50 N, 84 W the sets move from 23:4x UT to 00:2x UT of the next day
  // between mid-March and mid-April.
  const station st{50.0, -84.0};
  for (int i = 0; i < 31; ++i) {
    const day dt = i < 16 ? day{2023, 3, 16 + i} : day{2023, 4, i - 15};
    SCOPED_TRACE(::testing::Message() << dt.y << "-" << dt.m << "-" << dt.d);
    const sun_day r = run(dt, st, 0);
    ASSERT_NE(r.durd, "24:00:00");
    const auto events = almanac_events(dt, st, 0.0, -60.0, 86400.0 + 3600.0);
    expect_event_near(events, true, r.tris);
    expect_event_near(events, false, r.tset);
    EXPECT_EQ(clock_s(r.durd), ((clock_s(r.tset) - clock_s(r.tris)) % 86400 + 86400) % 86400);
  }
}

TEST(sunrise, day_lengths_stay_smooth_while_the_set_crosses_midnight) {
  // At 10 N, 95 W the set moves across 00:00 UT during December 2010 while
  // the day length changes by seconds a day.
  const station st{10.0, -95.0};
  int previous = -1;
  bool before_midnight = false, after_midnight = false;
  for (int d = 1; d <= 31; ++d) {
    SCOPED_TRACE(::testing::Message() << "2010-12-" << d);
    const sun_day r = run({2010, 12, d}, st, 0);
    ASSERT_GE(clock_s(r.tris), 0) << r.tris;
    ASSERT_GE(clock_s(r.tset), 0) << r.tset;
    const int length = clock_s(r.durd);
    ASSERT_GT(length, 11 * 3600) << r.durd;
    if (previous >= 0) {
      EXPECT_LE(std::abs(length - previous), 60);
    }
    previous = length;
    (clock_s(r.tset) > 12 * 3600 ? before_midnight : after_midnight) = true;
  }
  EXPECT_TRUE(before_midnight && after_midnight);
}

// The date is taken by value: the scan steps through days on its own copy.
static_assert(std::is_same_v<decltype(&cp_sunrise_sunset),
                             void (*)(int, int, int, float, float, std::span<char>,
                                      std::span<char>, std::span<char>, std::span<char>, float&,
                                      float&, float&, float&, float&, float&, int)>);

TEST(sunrise, an_event_in_the_first_seconds_of_the_next_day_is_reported_for_the_given_date) {
  // 10 N, 95 W, 20 December 2010: the set is seen at 00:00:20 of the 21st,
  // inside the scanned span; its angles are those of 00:00:20 on the 20th.
  const day dt{2010, 12, 20};
  const station st{10.0, -95.0};
  const sun_day r = run(dt, st, 0);
  ASSERT_EQ(r.tset, "00:00:20");
  EXPECT_NEAR(r.eleset, almanac_at(dt, 20.0, st).elevation, 0.03);
  EXPECT_GT(std::fabs(r.eleset - almanac_at(dt, 86420.0, st).elevation), 0.05);
}

// --- Polar day and night -------------------------------------------------------

TEST(sunrise, polar_day_reports_the_lowest_sun_as_rise_and_set) {
  const day dt{2010, 6, 25};
  const station st{80.0, 15.0};
  const sun_day r = run(dt, st, 0);
  EXPECT_EQ(r.durd, "24:00:00");
  ASSERT_GE(clock_s(r.tris), 0) << r.tris;
  EXPECT_EQ(r.tris, r.tset);
  EXPECT_EQ(r.eleris, r.eleset);
  EXPECT_EQ(r.aziris, r.aziset);
  // The last sample at which the sun was still sinking: the lower transit,
  // due north, at 80 + 23.4 - 90 deg.
  const auto low = almanac_at(dt, clock_s(r.tris), st);
  EXPECT_NEAR(r.eleris, low.elevation, 0.03);
  EXPECT_NEAR(r.aziris, 0.0, 0.5);
  EXPECT_NEAR(r.eleris, 80.0 + low.declination - 90.0, 0.05);
  // The transit is the upper one.
  EXPECT_NEAR(r.elemer, 90.0 - 80.0 + low.declination, 0.05);
  EXPECT_NEAR(r.azimer, 180.0, 0.5);
}

TEST(sunrise, polar_night_has_no_events_and_no_angles) {
  const sun_day r = run({2010, 12, 25}, {80.0, 15.0}, 0);
  EXPECT_EQ(r.tmer, "night   ");
  EXPECT_EQ(r.tris, "no SR   ");
  EXPECT_EQ(r.tset, "no SS   ");
  EXPECT_EQ(r.durd, "00:00:00");
  for (float a : {r.elemer, r.azimer, r.eleris, r.aziris, r.eleset, r.aziset}) EXPECT_EQ(a, 999.0f);
  for (int k = 0; k < sunvdh_entries; ++k) EXPECT_LT(sunvdh.sunele[k], -10.0f);
}

TEST(sunrise, a_third_meridian_crossing_is_reported_and_the_upper_transit_kept) {
  // 80 N, 0.6 E in late June: lower transits at the start and at the end of
  // the scanned span, the upper one at noon.
  testutil::captured_output out;
  const sun_day r = run({2010, 6, 25}, {80.0, 0.6}, 0);
  const std::vector<std::string> expected = {" **Vuraruro more than 2 meridian crossing!",
                                             "            last is taken into account"};
  EXPECT_EQ(out.lines(), expected);
  EXPECT_NEAR(clock_s(r.tmer), 12 * 3600, 120) << r.tmer;
  EXPECT_GT(r.elemer, 33.0f);
  EXPECT_EQ(r.durd, "24:00:00");
}

// --- Text outputs -----------------------------------------------------------------

TEST(sunrise, longer_texts_are_blank_filled_and_nothing_is_written_past_them) {
  const day dt{2024, 3, 20};
  const station st{48.85, 2.35};
  const sun_day r8 = run(dt, st, 0);
  std::array<char, 16> tmer, tris, tset, durd;
  for (auto* t : {&tmer, &tris, &tset, &durd}) t->fill('x');
  float a[6];
  cp_sunrise_sunset(dt.y, dt.m, dt.d, radians(st.lat), radians(st.lon),
                    std::span(tmer).first(12), std::span(tris).first(12),
                    std::span(tset).first(12), std::span(durd).first(12), a[0], a[1], a[2], a[3],
                    a[4], a[5], 0);
  EXPECT_EQ(std::string(tmer.data(), 16), r8.tmer + "    xxxx");
  EXPECT_EQ(std::string(tris.data(), 16), r8.tris + "    xxxx");
  EXPECT_EQ(std::string(tset.data(), 16), r8.tset + "    xxxx");
  EXPECT_EQ(std::string(durd.data(), 16), r8.durd + "    xxxx");
}

struct short_text_case {
  int tmer, tris, tset, durd;  // lengths
  const char* first_short;
};

class sunrise_short_text : public ::testing::TestWithParam<short_text_case> {};

TEST_P(sunrise_short_text, stops_naming_the_first_short_text) {
  const short_text_case& c = GetParam();
  std::array<char, 8> tmer{}, tris{}, tset{}, durd{};
  float a[6];
  const std::string name = c.first_short;
  EXPECT_STOP(cp_sunrise_sunset(2024, 3, 20, 0.8f, 0.04f, std::span(tmer).first(c.tmer),
                                std::span(tris).first(c.tris), std::span(tset).first(c.tset),
                                std::span(durd).first(c.durd), a[0], a[1], a[2], a[3], a[4], a[5],
                                0),
              "cp_sunrise_sunset: " + name + " must be char*8 variable",
              " *** Vuraruro/cp_sunrise_sunset: " + name + " must be char*8\n     len= 7\n");
}

INSTANTIATE_TEST_SUITE_P(texts, sunrise_short_text,
                         ::testing::Values(short_text_case{7, 8, 8, 8, "tmer"},
                                           short_text_case{8, 7, 8, 8, "tris"},
                                           short_text_case{8, 8, 7, 8, "tset"},
                                           short_text_case{8, 8, 8, 7, "durd"},
                                           short_text_case{7, 8, 8, 7, "tmer"},
                                           short_text_case{8, 7, 7, 7, "tris"}));

TEST(sunrise, short_entry_point_gives_the_same_results) {
  std::array<char, 8> a1{}, b1{}, c1{}, d1{}, a2{}, b2{}, c2{}, d2{};
  float x[6], y[6];
  cp_sunrise_sunset(2024, 3, 20, 0.8f, 0.04f, a1, b1, c1, d1, x[0], x[1], x[2], x[3], x[4], x[5], 2);
  csunset(2024, 3, 20, 0.8f, 0.04f, a2, b2, c2, d2, y[0], y[1], y[2], y[3], y[4], y[5], 2);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
}

// --- Against plain full set-ups ---------------------------------------------------

// Geometric elevation and azimuth of the sun at an instant, with the full
// set-up and the public getters and transformations.
void plain_sun(const day& dt, int ih, int im, const station& st, float& ele, float& azi) {
  cp_time_param(dt.y, dt.m, dt.d, ih, im, 0);
  float sxgei, sygei, szgei, sxgeo, sygeo, szgeo;
  g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
  float sv, sd, sh;
  t_geo_to_vdh(sxgeo, sygeo, szgeo, radians(st.lat), radians(st.lon), sv, sd, sh);
  float r, tet, phi;
  t_car_to_sph(sd, sh, sv, r, tet, phi);
  ele = 90.0f - 57.295776f * tet;
  azi = 90.0f - 57.295776f * phi;
}

struct table_case {
  day dt, next;
  station st;
};

class sunrise_table : public ::testing::TestWithParam<table_case> {};

TEST_P(sunrise_table, minute_table_and_final_state_match_plain_set_ups) {
  const table_case& c = GetParam();
  testutil::captured_output quiet;  // the warnings of late years
  frame_state::scramble();
  const sun_day r = run(c.dt, c.st, 0);
  const frame_state::snapshot after = frame_state::take();
  const sunvdh_rec table = sunvdh;
  for (int k = 0; k < sunvdh_entries; ++k) {
    float ele, azi;
    if (k < 1440) {
      plain_sun(c.dt, k / 60, k % 60, c.st, ele, azi);
    } else {
      plain_sun(c.next, 0, 0, c.st, ele, azi);
    }
    ASSERT_EQ(table.suntim[k], float(k));
    ASSERT_EQ(table.sunele[k], ele) << "minute " << k;
    ASSERT_EQ(table.sunazi[k], azi) << "minute " << k;
  }
  // The scan ends at the set, its last computed instant.
  const int s = clock_s(r.tset);
  ASSERT_GE(s, 0) << r.tset;
  EXPECT_TRUE(frame_state::same_bits(
      after, frame_state::of_instant(c.dt.y, c.dt.m, c.dt.d, s / 3600, s / 60 % 60, s % 60)));
}

INSTANTIATE_TEST_SUITE_P(
    days, sunrise_table,
    ::testing::Values(table_case{{2024, 2, 28}, {2024, 2, 29}, {48.85, 2.35}},
                      table_case{{2023, 12, 31}, {2024, 1, 1}, {-33.92, 18.42}},
                      table_case{{1999, 12, 31}, {2000, 1, 1}, {35.7, 139.7}},
                      table_case{{1951, 7, 1}, {1951, 7, 2}, {45.07, 7.69}},
                      table_case{{2030, 5, 10}, {2030, 5, 11}, {40.4, -3.7}}));

// --- Late years -------------------------------------------------------------------

TEST(sunrise, every_set_up_of_a_late_year_writes_the_dipole_warning) {
  testutil::captured_output out;
  const sun_day r = run({2025, 3, 20}, {48.85, 2.35}, 0);
  const std::vector<std::string> lines = out.lines();
  // The day before, 1440 minutes of 6 samples, 4 samples of the next day,
  // then the transit, the rise and the set.
  EXPECT_EQ(lines.size(), 1u + 1440u * 6u + 4u + 3u);
  for (const std::string& l : lines) {
    ASSERT_EQ(l, " * VURARURO/cp_geo_dipole_dir: Warning! year=2025 [1900-2025] only, result for 2025");
  }
  EXPECT_NEAR(clock_s(r.durd), 12 * 3600, 300) << r.durd;
}

TEST(sunrise, dates_before_the_day_numbers_stop) {
  std::array<char, 8> t{}, u{}, v{}, w{};
  float a[6];
  EXPECT_STOP(cp_sunrise_sunset(1949, 6, 1, 0.8f, 0.0f, t, u, v, w, a[0], a[1], a[2], a[3], a[4],
                                a[5], 0),
              "*** Vuraruro/cv_date_to_jul2000: iyear must be > 1950",
              " *** Vuraruro/cv_date_to_jul2000: iyear= 1949\n"
              " *** Vuraruro/cv_date_to_jul2000: iyear must be > 1950\n");
  // 1 January 1950 is a valid date, but the day before it has no day number.
  EXPECT_STOP(cp_sunrise_sunset(1950, 1, 1, 0.8f, 0.0f, t, u, v, w, a[0], a[1], a[2], a[3], a[4],
                                a[5], 0),
              "*** Vuraruro/cv_doty_to_date: idoy must be > 0",
              " *** Vuraruro/cv_doty_to_date: idoy= 0\n"
              " *** Vuraruro/cv_doty_to_date: idoy must be > 0\n");
}

}  // namespace
}  // namespace vuraruro

// --- Second derivation ----------------------------------------------------------
// The scan written again from its description, with a full set-up at every
// sample, compared bit for bit: texts, the six angles and the minute table.

namespace vuraruro {
namespace {

constexpr float deg_per_rad = 57.295776f;

struct sample {
  float sv, sd, elevation, azimuth;
};

// The sun at an instant; sv from the zenith angle lowered by c deg, sd (the
// meridian test) geometric.
sample sun_at(const day& dt, int ms, float rlat, float rlon, float c) {
  cp_time_param(dt.y, dt.m, dt.d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  float gx, gy, gz, px, py, pz;
  g_gei_geo_sun_dir(gx, gy, gz, px, py, pz);
  float sv, sd, sh, r, tet, phi;
  t_geo_to_vdh(px, py, pz, rlat, rlon, sv, sd, sh);
  t_car_to_sph(sd, sh, sv, r, tet, phi);
  sample s{sv, sd, 90.0f - deg_per_rad * tet, 90.0f - deg_per_rad * phi};
  float lowered_sd;
  if (c > 0.0f) t_sph_to_car(r, tet - c / deg_per_rad, phi, lowered_sd, sh, s.sv);
  return s;
}

float refraction(float h) {
  return h < -1.0f ? 0.0f : 1.0f / std::tan((h + 7.31f / (h + 4.4f)) / deg_per_rad) / 60.0f;
}

std::string clock(int ms, bool zero_hour) {
  char buf[16];
  std::snprintf(buf, sizeof buf, zero_hour ? "%02d:%02d:%02d" : "%2d:%02d:%02d", ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60);
  return buf;
}

day shifted(const day& dt, int days) {
  int jd = 0;
  cv_date_to_jul2000(dt.y, dt.m, dt.d, jd);
  day r{};
  cv_jul2000_to_date(jd + days, r.y, r.m, r.d);
  return r;
}

struct result {
  sun_day out;
  std::array<float, sunvdh_entries> ele, azi;
};

result scan(const day& given, const station& st, int icor) {
  const float rlat = radians(st.lat), rlon = radians(st.lon);
  const float c = icor <= 0 ? 0.0f : icor == 1 ? 0.61f : 0.8333333f;
  result R{};
  int milris = -1, milset = -1, imer = 0, milmin = -1;
  int mimer[2] = {-1, -1};
  float vemer[2] = {-2.0f, -2.0f};
  sample p = sun_at(shifted(given, -1), 86400000 - 30000, rlat, rlon, c);
  float svp = p.sv, sdp = p.sd;
  bool always_above = svp >= 0.0f;
  const auto step = [&](const day& dt, int ms, int minute) {
    const sample s = sun_at(dt, ms, rlat, rlon, c);
    if (minute >= 0) {
      R.ele[minute] = icor == 3 ? s.elevation + refraction(s.elevation + c) : s.elevation + c;
      R.azi[minute] = s.azimuth;
    }
    if (s.sv > -0.017452408f && sdp * s.sd < 0.0f) {
      ++imer;
      if (imer > 2) {  // the latest two crossings are kept
        mimer[0] = mimer[1];
        vemer[0] = vemer[1];
      }
      mimer[std::min(imer, 2) - 1] = ms;
      vemer[std::min(imer, 2) - 1] = s.sv;
    }
    if (s.sv >= 0.0f && svp >= 0.0f && s.sv < svp) milmin = ms;
    float sv = s.sv;
    if (std::fabs(sv) < 1e-6f) {
      sv = 0.0f;
      (svp < 0.0f ? milris : milset) = ms;
    } else if (std::fabs(svp) < 1e-6f || sv * svp < 0.0f) {
      (sv > 0.0f ? milris : milset) = ms;
    }
    if (sv < 0.0f) always_above = false;
    sdp = s.sd;
    svp = sv;
  };
  for (int imin = 0; imin < 1440; ++imin)
    for (int is = 0; is <= 50; is += 10) step(given, (60 * imin + is) * 1000, is == 0 ? imin : -1);
  const day next = shifted(given, 1);
  for (int is = 0; is <= 30; is += 10) step(next, is * 1000, is == 0 ? 1440 : -1);
  // One event beyond the span while the sun did set: followed for an hour.
  bool rise_next = false, set_next = false;
  if ((milris < 0) != (milset < 0) && !always_above) {
    const bool want_rise = milris < 0;
    for (int ms = 40000; ms <= 3630000; ms += 10000) {
      const float sv = sun_at(next, ms, rlat, rlon, c).sv;
      const bool change = std::fabs(sv) < 1e-6f || std::fabs(svp) < 1e-6f || sv * svp < 0.0f;
      const bool rise = std::fabs(sv) < 1e-6f ? svp < 0.0f : sv > 0.0f;
      svp = std::fabs(sv) < 1e-6f ? 0.0f : sv;
      if (change && rise == want_rise) {
        (want_rise ? milris : milset) = ms;
        (want_rise ? rise_next : set_next) = true;
        break;
      }
    }
  }
  sun_day& o = R.out;
  o = {"night   ", "no SR   ", "no SS   ", "00:00:00", 999, 999, 999, 999, 999, 999};
  const int milmer = imer == 0 ? -1 : vemer[0] > vemer[1] ? mimer[0] : mimer[1];
  bool polar_day = false;
  if (milmer >= 0) {
    o.tmer = clock(milmer, true);
    const sample s = sun_at(given, milmer, rlat, rlon, 0.0f);
    o.elemer = icor == 3 ? s.elevation + refraction(s.elevation) : s.elevation;
    o.azimer = s.azimuth;
    polar_day = (milris < 0 || milset < 0) && always_above && o.elemer > 0.0f && o.elemer < 180.0f;
    if (polar_day) o.durd = "24:00:00";
  }
  if (milris >= 0 && milset >= 0) {
    const int length = milset - milris;
    o.durd = clock(length < 0 ? length + 86400000 : length, false);
  } else if (!polar_day && milris >= 0) {
    o.durd = clock(86400000 - milris, false);
  } else if (!polar_day && milset >= 0) {
    o.durd = clock(milset, false);
  }
  if (milmin >= 0 && polar_day) {
    milris = milset = milmin;
    rise_next = set_next = false;
  }
  if (milris >= 0) {
    o.tris = clock(milris, true);
    const sample s = sun_at(rise_next ? next : given, milris, rlat, rlon, 0.0f);
    o.eleris = s.elevation;
    o.aziris = s.azimuth;
  }
  if (milset >= 0) {
    o.tset = clock(milset, true);
    const sample s = sun_at(set_next ? next : given, milset, rlat, rlon, 0.0f);
    o.eleset = s.elevation;
    o.aziset = s.azimuth;
  }
  return R;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct case_ {
  station st;
  day dt;
};

TEST(sunrise_second_derivation, texts_angles_and_table_bit_for_bit) {
  const case_ cases[] = {
      {{48.85, 2.35}, {2024, 3, 20}},   {{48.85, 2.35}, {2023, 12, 21}},
      {{-33.92, 151.2}, {2001, 9, 23}}, {{0.0, 0.0}, {2024, 3, 20}},    // sun through the zenith
      {{50.0, -84.0}, {2023, 3, 31}},   {{50.0, 100.0}, {2023, 10, 23}},  // events past the span
      {{80.0, 15.0}, {2024, 6, 21}},    {{80.0, 15.0}, {2023, 12, 21}},  // polar day and night
      {{67.0, 0.0}, {2023, 6, 10}},     {{64.0, -150.0}, {1975, 5, 1}},
      {{35.7, 139.7}, {2030, 5, 10}},   {{-70.0, 40.0}, {2020, 7, 4}},
  };
  int n = 0;
  for (const case_& k : cases) {
    for (int icor : {-1, 0, 1, 2, 3, 4}) {
      if (icor == -1 || icor == 4) {
        if (n++ % 3 != 0) continue;  // the same paths as 0 and 2
      }
      testutil::captured_output quiet;  // crossings and late-year warnings
      const result want = scan(k.dt, k.st, icor);
      const sun_day got = run(k.dt, k.st, icor);
      const std::string where = std::to_string(k.st.lat) + " " + std::to_string(k.st.lon) + " " +
                                std::to_string(k.dt.y) + "-" + std::to_string(k.dt.m) + "-" +
                                std::to_string(k.dt.d) + " icor " + std::to_string(icor);
      EXPECT_EQ(got.tmer, want.out.tmer) << where;
      EXPECT_EQ(got.tris, want.out.tris) << where;
      EXPECT_EQ(got.tset, want.out.tset) << where;
      EXPECT_EQ(got.durd, want.out.durd) << where;
      const std::array<std::pair<float, float>, 6> angles = {
          std::pair{got.elemer, want.out.elemer}, {got.azimer, want.out.azimer},
          {got.eleris, want.out.eleris},          {got.aziris, want.out.aziris},
          {got.eleset, want.out.eleset},          {got.aziset, want.out.aziset}};
      for (std::size_t i = 0; i < angles.size(); ++i)
        EXPECT_TRUE(same_bits(angles[i].first, angles[i].second))
            << where << " angle " << i << ": " << angles[i].first << " vs " << angles[i].second;
      int wrong = 0;
      for (int m = 0; m < sunvdh_entries; ++m)
        if (!same_bits(sunvdh.sunele[m], want.ele[m]) || !same_bits(sunvdh.sunazi[m], want.azi[m]))
          ++wrong;
      EXPECT_EQ(wrong, 0) << where;
    }
  }
}

}  // namespace
}  // namespace vuraruro
