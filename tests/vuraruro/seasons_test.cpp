// Equinoxes and solstices: published instants, the library's own 10-minute
// values, a plain scan with full set-ups as the oracle of the fast one, text
// outputs, warnings and stops.
#include "vuraruro/seasons.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/captured_output.h"
#include "common/testutil.h"
#include "frame_state.h"
#include "sun_testing.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_param.h"

namespace vuraruro {
namespace {

struct seasons {
  int id_sso, id_wso, id_seq, id_feq;
  std::string ct_sso, ct_wso, ct_seq, ct_feq;
};

seasons run(int iyear) {
  std::array<char, 5> a{}, b{}, c{}, d{};
  seasons s{};
  cp_seasons(iyear, s.id_sso, s.id_wso, s.id_seq, s.id_feq, a, b, c, d);
  s.ct_sso.assign(a.begin(), a.end());
  s.ct_wso.assign(b.begin(), b.end());
  s.ct_seq.assign(c.begin(), c.end());
  s.ct_feq.assign(d.begin(), d.end());
  return s;
}

// Minute of the month of a day and an "hh:mm" text.
int month_minute(int day, const std::string& hhmm) {
  EXPECT_EQ(hhmm.size(), 5u);
  EXPECT_EQ(hhmm[2], ':') << hhmm;
  return (day - 1) * 1440 + std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2));
}

// Instants published by the US Naval Observatory (Earth's Seasons,
// 2000-2025), UT, as day of the month and minute of the day.
struct published_year {
  int year;
  int seq_day, seq_min, sso_day, sso_min, feq_day, feq_min, wso_day, wso_min;
};

class seasons_published : public ::testing::TestWithParam<published_year> {};

TEST_P(seasons_published, instants_follow_the_published_ones) {
  const published_year& p = GetParam();
  const seasons s = run(p.year);
  // Equinoxes: the 10-minute step, and the low-precision sun formula, whose
  // declination is good to about 0.005 deg, which the sun crosses in 20 min.
  EXPECT_NEAR(month_minute(s.id_seq, s.ct_seq), (p.seq_day - 1) * 1440 + p.seq_min, 30);
  EXPECT_NEAR(month_minute(s.id_feq, s.ct_feq), (p.feq_day - 1) * 1440 + p.feq_min, 30);
  // Solstices: the declination stays within one float step of its extreme
  // for about an hour on each side, and the first such sample is kept.
  EXPECT_NEAR(month_minute(s.id_sso, s.ct_sso), (p.sso_day - 1) * 1440 + p.sso_min, 150);
  EXPECT_NEAR(month_minute(s.id_wso, s.ct_wso), (p.wso_day - 1) * 1440 + p.wso_min, 150);
}

INSTANTIATE_TEST_SUITE_P(
    years, seasons_published,
    ::testing::Values(published_year{2000, 20, 7 * 60 + 35, 21, 1 * 60 + 48, 22, 17 * 60 + 28, 21,
                                     13 * 60 + 37},
                      published_year{2023, 20, 21 * 60 + 24, 21, 14 * 60 + 58, 23, 6 * 60 + 50, 22,
                                     3 * 60 + 27},
                      published_year{2024, 20, 3 * 60 + 6, 20, 20 * 60 + 51, 22, 12 * 60 + 44, 21,
                                     9 * 60 + 21}),
    [](const auto& info) { return std::to_string(info.param.year); });

TEST(seasons, spring_equinox_2024_is_the_first_sample_of_positive_declination) {
  const seasons s = run(2024);
  EXPECT_EQ(s.id_seq, 20);
  EXPECT_EQ(s.ct_seq, "03:10");
  EXPECT_EQ(s.id_sso, 20);
  // The sample before has the sun still south of the equator.
  cp_time_param(2024, 3, 20, 3, 0, 0);
  float sx, sy, sz, px, py, pz;
  g_gei_geo_sun_dir(sx, sy, sz, px, py, pz);
  EXPECT_LT(pz, 0.0f);
  cp_time_param(2024, 3, 20, 3, 10, 0);
  g_gei_geo_sun_dir(sx, sy, sz, px, py, pz);
  EXPECT_GT(pz, 0.0f);
}

// The scan as a plain loop of full set-ups.
seasons plain_seasons(int iyear) {
  seasons s{0, 0, 0, 0, "?    ", "?    ", "?    ", "?    "};
  const auto scan = [&](int month, auto test, int& id, std::string& ct) {
    int nbday = 0;
    cp_nbday_in_month(iyear, month, nbday);
    for (int d = 1; d <= nbday; ++d) {
      for (int h = 0; h < 24; ++h) {
        for (int m = 0; m < 60; m += 10) {
          cp_time_param(iyear, month, d, h, m, 0);
          float sx, sy, sz, px, py, szgeo;
          g_gei_geo_sun_dir(sx, sy, sz, px, py, szgeo);
          if (!test(szgeo)) continue;
          id = d;
          char buf[6];
          std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
          ct = buf;
        }
      }
    }
  };
  const auto equinox = [](float& tetmax) {
    return [&tetmax](float z) {
      const float teta = std::acos(z) * 180.0f / 3.14159f;
      if (!(teta > tetmax && z > 0.0f)) return false;
      tetmax = teta;
      return true;
    };
  };
  float tet_spring = 0.0f, tet_autumn = 0.0f, zmax = 0.0f, zmin = 1.0f;
  scan(3, equinox(tet_spring), s.id_seq, s.ct_seq);
  scan(9, equinox(tet_autumn), s.id_feq, s.ct_feq);
  scan(6, [&](float z) { return z > zmax ? (zmax = z, true) : false; }, s.id_sso, s.ct_sso);
  scan(12, [&](float z) { return z < zmin ? (zmin = z, true) : false; }, s.id_wso, s.ct_wso);
  return s;
}

class seasons_plain : public ::testing::TestWithParam<int> {};

TEST_P(seasons_plain, matches_a_scan_of_full_set_ups_and_ends_on_31_december_23_50) {
  const int year = GetParam();
  frame_state::scramble();
  const seasons fast = run(year);
  const frame_state::snapshot after = frame_state::take();
  const seasons plain = plain_seasons(year);
  EXPECT_EQ(fast.id_seq, plain.id_seq);
  EXPECT_EQ(fast.id_feq, plain.id_feq);
  EXPECT_EQ(fast.id_sso, plain.id_sso);
  EXPECT_EQ(fast.id_wso, plain.id_wso);
  EXPECT_EQ(fast.ct_seq, plain.ct_seq);
  EXPECT_EQ(fast.ct_feq, plain.ct_feq);
  EXPECT_EQ(fast.ct_sso, plain.ct_sso);
  EXPECT_EQ(fast.ct_wso, plain.ct_wso);
  EXPECT_TRUE(frame_state::same_bits(after, frame_state::of_instant(year, 12, 31, 23, 50, 0)));
}

INSTANTIATE_TEST_SUITE_P(years, seasons_plain, ::testing::Values(1901, 1976, 2000, 2024));

TEST(seasons, texts_of_other_lengths_are_cut_or_blank_filled) {
  const seasons five = run(2024);
  std::array<char, 12> a, b, c, d;
  for (auto* t : {&a, &b, &c, &d}) t->fill('x');
  int i1, i2, i3, i4;
  cp_seasons(2024, i1, i2, i3, i4, std::span(a).first(8), std::span(b).first(3),
             std::span(c).first(5), std::span(d).first(0));
  EXPECT_EQ(std::string(a.data(), 12), five.ct_sso + "   xxxx");
  EXPECT_EQ(std::string(b.data(), 12), five.ct_wso.substr(0, 3) + "xxxxxxxxx");
  EXPECT_EQ(std::string(c.data(), 12), five.ct_seq + "xxxxxxx");
  EXPECT_EQ(std::string(d.data(), 12), "xxxxxxxxxxxx");
  EXPECT_EQ(i3, 20);
}

TEST(seasons, every_set_up_of_a_late_year_writes_the_dipole_warning) {
  testutil::captured_output out;
  const seasons s = run(2025);
  const std::vector<std::string> lines = out.lines();
  EXPECT_EQ(lines.size(), std::size_t((31 + 30 + 30 + 31) * 144));
  for (const std::string& l : lines) {
    ASSERT_EQ(l, " * VURARURO/cp_geo_dipole_dir: Warning! year=2025 [1900-2025] only, result for 2025");
  }
  // USNO: 20 March 2025, 09:01 UT.
  EXPECT_NEAR(month_minute(s.id_seq, s.ct_seq), 19 * 1440 + 9 * 60 + 1, 30);
}

TEST(seasons, years_outside_the_sun_formulas_stop) {
  std::array<char, 5> a{}, b{}, c{}, d{};
  int i1, i2, i3, i4;
  // 1900: the month lengths accept it; the set-up warns, then the sun stops.
  EXPECT_STOP(cp_seasons(1900, i1, i2, i3, i4, a, b, c, d),
              "*** Vuraruro/cp_gei_sun_dir: year must be >1900 and <2099",
              " * VURARURO/cp_geo_dipole_dir: Warning! year=1900 [1900-2025] only, result for 1900\n"
              " *** Vuraruro/cp_gei_sun_dir: year = 1900\n"
              " *** Vuraruro/cp_gei_sun_dir: year must be >1900 and <2099\n");
  // 1899 stops earlier, in the month lengths.
  EXPECT_STOP(cp_seasons(1899, i1, i2, i3, i4, a, b, c, d),
              "*** Vuraruro/cp_leap_year: iyear must be > 1900",
              " *** Vuraruro/cp_leap_year: iyear= 1899\n"
              " *** Vuraruro/cp_leap_year: iyear must be > 1900\n");
  EXPECT_STOP(cp_seasons(2100, i1, i2, i3, i4, a, b, c, d),
              "*** Vuraruro/cp_gei_sun_dir: year must be >1900 and <2099",
              " * VURARURO/cp_geo_dipole_dir: Warning! year=2100 [1900-2025] only, result for 2025\n"
              " *** Vuraruro/cp_gei_sun_dir: year = 2100\n"
              " *** Vuraruro/cp_gei_sun_dir: year must be >1900 and <2099\n");
}

}  // namespace
}  // namespace vuraruro
