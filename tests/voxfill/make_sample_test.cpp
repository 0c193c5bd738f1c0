// Tests of the synthetic-data generator behind tools/make_sample.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/sample_orbit.h"
#include "common/testutil.h"
#include "fortio/fortio.h"
#include "voxfill/drivers.h"

namespace {

using namespace sample_orbit;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Concatenated content of the files, in the order written.
std::string content_of(const std::vector<std::string>& files) {
  std::string all;
  for (const auto& f : files) all += testutil::read_file(f);
  return all;
}

double norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(SampleRandom, Splitmix64MatchesReferenceSequence) {
  // First outputs of the reference splitmix64 seeded with 0 (Vigna's generator).
  splitmix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
}

TEST(SampleRandom, GaussHasZeroMeanAndUnitVariance) {
  splitmix64 rng(12345);
  constexpr int n = 200000;
  double sum = 0.0, sum2 = 0.0, beyond2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double g = rng.gauss();
    sum += g;
    sum2 += g * g;
    if (std::fabs(g) > 2.0) ++beyond2;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.01);
  // A normal law puts 4.55 % of its mass beyond two standard deviations.
  EXPECT_NEAR(beyond2 / n, 0.0455, 0.002);
}

TEST(SampleOrbit, PerigeeApogeeAndPeriod) {
  double rmin = 1e30, rmax = 0.0;
  for (double t = 0.0; t < period_s; t += 30.0) {
    double p[3];
    orbit_gei(t, 0, p);
    rmin = std::min(rmin, norm(p));
    rmax = std::max(rmax, norm(p));
  }
  EXPECT_NEAR(rmin / earth_radius_km, 4.0, 1e-3);
  EXPECT_NEAR(rmax / earth_radius_km, 19.6, 1e-3);

  const double times[] = {0.0, 1234.0, 0.37 * period_s, 3.0 * 86400.0 + 17.0};
  for (double t : times) {
    double p[3], q[3];
    orbit_gei(t, 0, p);
    orbit_gei(t + period_s, 0, q);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], q[i], 1e-4) << "t=" << t;
  }
}

TEST(SampleOrbit, PolarPlaneAndConstantArealVelocity) {
  // Angular momentum r x v is the same all along a Kepler orbit (second law),
  // and for a polar orbit it lies in the equatorial plane.
  const double ra = apogee_ra_deg * std::numbers::pi / 180.0;
  const double normal[3] = {-std::sin(ra), std::cos(ra), 0.0};
  double ref = 0.0;
  for (double t = 0.0; t < period_s; t += period_s / 37.0) {
    double a[3], b[3], p[3];
    orbit_gei(t - 0.5, 0, a);
    orbit_gei(t + 0.5, 0, b);
    orbit_gei(t, 0, p);
    const double v[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double h[3] = {p[1] * v[2] - p[2] * v[1], p[2] * v[0] - p[0] * v[2],
                         p[0] * v[1] - p[1] * v[0]};
    EXPECT_NEAR((p[0] * normal[0] + p[1] * normal[1]) / norm(p), 0.0, 1e-12);
    EXPECT_NEAR(h[2], 0.0, 1e-6 * norm(h));
    if (ref == 0.0) ref = norm(h);
    EXPECT_NEAR(norm(h), ref, 1e-5 * ref) << "t=" << t;
  }
}

TEST(SampleOrbit, SpacecraftTrailEachOtherByTheLag) {
  const double t = 5000.0;
  for (int sc = 1; sc < n_spacecraft; ++sc) {
    double p[3], q[3];
    orbit_gei(t, sc, p);
    orbit_gei(t - sc * lag_s, 0, q);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], q[i], 1e-6);
  }
}

TEST(SampleLayout, RecordLineReadsBackThroughFixedColumns) {
  const record rec{{-12.3456f, 0.0f, 45678.9f}, {-98765.4f, 1.5f, 123456.0f}};
  char iso[24];
  write_iso_time(iso, 2004, 9, 4, 12, 0, 4);
  char buf[line_stride + 8];
  char* end = write_record(buf, iso, rec, 2);
  ASSERT_EQ(end - buf, line_stride);
  const std::string_view line(buf, line_length);
  EXPECT_EQ(buf[line_length], '\n');
  EXPECT_EQ(line.substr(0, 24), "2004-09-04T12:00:04.000Z");
  EXPECT_EQ(line[24], ' ');
  EXPECT_EQ(line[109], ' ');
  EXPECT_EQ(line.substr(110, 2), "C3");
  const float expected[6] = {rec.b[0], rec.b[1], rec.b[2], rec.pos[0], rec.pos[1], rec.pos[2]};
  for (int i = 0; i < 6; ++i) {
    float v = 0.0f;
    ASSERT_EQ(fortio::read_f(line, 26 + 14 * i, 14, 6, v), fortio::read_ok) << i;
    // E14.6 keeps six significant digits.
    EXPECT_NEAR(v, expected[i], 5e-6f * std::fabs(expected[i])) << i;
  }
  EXPECT_EQ(line.substr(25, 14), " -0.123456E+02");
}

TEST(SampleFiles, NamesCountsAndDeterminism) {
  options opt;
  opt.out_dir = (testutil::temp_dir("sample_a")).string();
  opt.max_records = 4 * 50 + 2;  // 51, 51, 50, 50 lines
  opt.seed = 7;
  const auto files = write_files(opt);
  ASSERT_EQ(files.size(), 4u);
  const int expected_lines[4] = {51, 51, 50, 50};
  const char* expected_names[4] = {"C1_FGM_SPIN_20040901.txt", "C2_FGM_SPIN_20040901.txt",
                                   "C3_FGM_SPIN_20040901.txt", "C4_FGM_SPIN_20040901.txt"};
  for (int sc = 0; sc < 4; ++sc) {
    EXPECT_EQ(std::filesystem::path(files[sc]).filename().string(), expected_names[sc]);
    const auto lines = lines_of(testutil::read_file(files[sc]));
    EXPECT_EQ(static_cast<int>(lines.size()), expected_lines[sc]);
    for (const auto& l : lines) ASSERT_EQ(l.size(), static_cast<std::size_t>(line_length));
    EXPECT_EQ(lines[1].substr(0, 24), "2004-09-01T00:00:04.000Z");
  }

  options same = opt;
  same.out_dir = (testutil::temp_dir("sample_b")).string();
  EXPECT_EQ(content_of(write_files(same)), content_of(files));

  options other = same;
  other.seed = 8;
  EXPECT_NE(content_of(write_files(other)), content_of(files));
}

TEST(SampleFiles, PositionsAndFieldArePhysical) {
  // Without noise: the GSE position keeps the orbit's distance, and at 4 to
  // 19.6 Earth radii the field is nearly the centred dipole's, whose radial
  // component is -2 B0 cos(theta) / r^3 (theta from the northern dipole axis,
  // B0 about 30,000 nT in 2004), give or take the non-dipole terms and the
  // external field of at most about 25 nT. The dipole axis comes from the
  // coordinate library's own pole table, independent of the IGRF synthesis.
  options opt;
  opt.out_dir = (testutil::temp_dir("sample_c")).string();
  opt.max_records = 4 * 2000;
  opt.noise_nt = 0.0f;
  const auto files = write_files(opt);
  const double day_start = 86400.0 * (std::chrono::sys_days{std::chrono::year{2004} / 9 / 1} -
                                      orbit_epoch).count();
  for (int sc = 0; sc < 4; ++sc) {
    const auto lines = lines_of(testutil::read_file(files[sc]));
    for (std::size_t k = 0; k < lines.size(); k += 100) {
      float v[6];
      for (int i = 0; i < 6; ++i)
        ASSERT_EQ(fortio::read_f(lines[k], 26 + 14 * i, 14, 6, v[i]), fortio::read_ok);
      const int sec = 4 * static_cast<int>(k);
      double gei[3];
      orbit_gei(day_start + sec, sc, gei);
      const double r_km = std::sqrt(double(v[3]) * v[3] + double(v[4]) * v[4] + double(v[5]) * v[5]);
      EXPECT_NEAR(r_km, norm(gei), 1e-5 * norm(gei));

      vuraruro::cp_time_param(2004, 9, 1, sec / 3600, sec / 60 % 60, sec % 60);
      float dgei[3], dgeo[3], dgse[3];
      vuraruro::g_gei_geo_dipole_dir(dgei[0], dgei[1], dgei[2], dgeo[0], dgeo[1], dgeo[2]);
      vuraruro::t_gei_to_gse(dgei[0], dgei[1], dgei[2], dgse[0], dgse[1], dgse[2]);
      const double r = r_km / earth_radius_km;
      const double cos_theta = (dgse[0] * v[3] + dgse[1] * v[4] + dgse[2] * v[5]) / r_km;
      const double b_radial = (v[0] * v[3] + v[1] * v[4] + v[2] * v[5]) / r_km;
      const double b0 = 30000.0 / (r * r * r);
      EXPECT_NEAR(b_radial, -2.0 * b0 * cos_theta, 0.1 * b0 + 25.0)
          << "sc " << sc << " line " << k << " r " << r;
      const double b = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
      EXPECT_GT(b, 0.95 * b0 - 25.0) << "sc " << sc << " line " << k << " r " << r;
      EXPECT_LT(b, 2.05 * b0 + 25.0) << "sc " << sc << " line " << k << " r " << r;
    }
  }
}

TEST(SampleFiles, NoiseHasTheRequestedSpread) {
  options clean;
  clean.out_dir = (testutil::temp_dir("sample_d")).string();
  clean.max_records = 4 * 500;
  clean.noise_nt = 0.0f;
  options noisy = clean;
  noisy.out_dir = (testutil::temp_dir("sample_e")).string();
  noisy.noise_nt = 2.0f;
  const auto a = lines_of(content_of(write_files(clean)));
  const auto b = lines_of(content_of(write_files(noisy)));
  ASSERT_EQ(a.size(), b.size());
  double sum2 = 0.0;
  int n = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].substr(67), b[k].substr(67)) << "positions and tag do not get noise";
    for (int i = 0; i < 3; ++i) {
      float x = 0.0f, y = 0.0f;
      ASSERT_EQ(fortio::read_f(a[k], 26 + 14 * i, 14, 6, x), fortio::read_ok);
      ASSERT_EQ(fortio::read_f(b[k], 26 + 14 * i, 14, 6, y), fortio::read_ok);
      sum2 += (double(y) - x) * (double(y) - x);
      ++n;
    }
  }
  EXPECT_NEAR(std::sqrt(sum2 / n), 2.0, 0.1);
}

// Field minus IGRF of the records of one file, GSW (= GSM: solar wind along
// -X), nT, with the IGRF of the field library at each record's own position
// and time, computed in its own frames: a route apart from the generator's.
// Records are every 4 s from 00:00 UT on 2004-09-01 (day 245).
std::vector<std::array<double, 3>> field_minus_igrf(const std::string& file) {
  std::vector<std::array<double, 3>> out;
  const auto lines = lines_of(testutil::read_file(file));
  constexpr float re = static_cast<float>(earth_radius_km);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    float v[6];
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fortio::read_f(lines[k], 26 + 14 * i, 14, 6, v[i]), fortio::read_ok);
    const int sec = 4 * static_cast<int>(k);
    magfield::recalc_08(2004, 245, sec / 3600, sec / 60 % 60, sec % 60, -400.0f, 0.0f, 0.0f);
    float p[3] = {v[3] / re, v[4] / re, v[5] / re}, pg[3];
    magfield::gswgse_08(pg[0], pg[1], pg[2], p[0], p[1], p[2], -1);
    float b[3] = {v[0], v[1], v[2]}, bg[3];
    magfield::gswgse_08(bg[0], bg[1], bg[2], b[0], b[1], b[2], -1);
    float h[3];
    magfield::igrf_gsw_08(pg[0], pg[1], pg[2], h[0], h[1], h[2]);
    out.push_back({double(bg[0]) - h[0], double(bg[1]) - h[1], double(bg[2]) - h[2]});
  }
  return out;
}

TEST(SampleFiles, ScatteredRecordsCarryTheModelFieldOfTheirOwnPosition) {
  // Field minus IGRF leaves the external field (|Bx| up to 20 nT of the tail
  // sheet, Bz 10 nT) and the 1 nT noise, whatever the positions: on the
  // orbits and scattered alike, every record and the spread over all of them.
  struct spread {
    double sd[3];
    double worst;  // largest |field - IGRF - (0, 0, uniform Bz)|, nT
  };
  spread found[2];
  for (const bool scatter : {false, true}) {
    options opt;
    opt.out_dir = (testutil::temp_dir(scatter ? "sample_scatter" : "sample_orbit")).string();
    opt.max_records = 4 * 500;
    opt.scatter = scatter;
    double sum[3] = {}, sum2[3] = {}, worst = 0.0;
    int n = 0;
    for (const auto& f : write_files(opt)) {
      for (const auto& d : field_minus_igrf(f)) {
        for (int i = 0; i < 3; ++i) sum[i] += d[i], sum2[i] += d[i] * d[i];
        worst = std::max(worst, std::hypot(d[0], d[1], d[2] - uniform_bz_nt));
        ++n;
      }
    }
    spread& s = found[scatter];
    for (int i = 0; i < 3; ++i) s.sd[i] = std::sqrt(sum2[i] / n - (sum[i] / n) * (sum[i] / n));
    s.worst = worst;
  }
  for (const bool scatter : {false, true}) {
    const spread& s = found[scatter];
    EXPECT_LT(s.worst, tail_lobe_nt + 6.0) << "scatter " << scatter;
    EXPECT_LT(s.sd[0], tail_lobe_nt) << "scatter " << scatter;
    for (int i = 1; i < 3; ++i) EXPECT_LT(s.sd[i], 3.0) << "scatter " << scatter << " component " << i;
  }
}

TEST(SampleFiles, ScatteredPositionsFillTheCubeOutsideTheEarth) {
  // Uniform in the cube, none under the surface: the shell from 1 to 2 Earth
  // radii holds its share of the cube's volume, 4/3 pi (2^3 - 1) / 36^3.
  splitmix64 rng(5);
  constexpr int n = 200000;
  const double half_km = scatter_half_width_re * earth_radius_km;
  int near = 0;
  double rmin = 1e30;
  for (int k = 0; k < n; ++k) {
    float p[3];
    scattered_position(rng, p);
    for (const float c : p) ASSERT_LE(std::fabs(c), half_km);
    const double r = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) / earth_radius_km;
    rmin = std::min(rmin, r);
    if (r < 2.0) ++near;
  }
  EXPECT_GE(rmin, 1.0);
  const double expected = n * 4.0 / 3.0 * std::numbers::pi * 7.0 / (36.0 * 36.0 * 36.0);
  EXPECT_NEAR(near, expected, 4.0 * std::sqrt(expected));
}

TEST(SampleFiles, MalformedLinesFailToReadAndOthersDoNot) {
  struct Case {
    long long malformed;
    long long expected;
  };
  const Case cases[] = {{0, 0}, {5, 5}, {1000, 120}};  // at most one per record
  for (const Case& c : cases) {
    options opt;
    opt.out_dir = (testutil::temp_dir("sample_f")).string();
    opt.max_records = 120;
    opt.malformed = c.malformed;
    const auto lines = lines_of(content_of(write_files(opt)));
    ASSERT_EQ(lines.size(), 120u);
    long long bad = 0;
    for (const auto& l : lines) {
      float v = 0.0f;
      int status = fortio::read_ok;
      for (int i = 0; i < 6 && status == fortio::read_ok; ++i)
        status = fortio::read_f(l, 26 + 14 * i, 14, 6, v);
      if (status != fortio::read_ok) ++bad;
    }
    EXPECT_EQ(bad, c.expected) << "asked for " << c.malformed;
  }
}

TEST(SampleDriver, MinuteSeriesWithGapsAndFillsLeavesTheRecordsAsTheyWere) {
  options opt;
  opt.out_dir = (testutil::temp_dir("sample_g")).string();
  opt.max_records = 4 * 50;
  opt.seed = 7;
  opt.days = 2;
  const std::string records = content_of(write_files(opt));
  options with = opt;
  with.out_dir = (testutil::temp_dir("sample_h")).string();
  with.driver_file = (std::filesystem::path(with.out_dir) / "imf_bz.txt").string();
  EXPECT_EQ(content_of(write_files(with)), records) << "the driver must not change the records";

  const auto lines = lines_of(testutil::read_file(with.driver_file));
  ASSERT_GT(lines.size(), 1u);
  EXPECT_EQ(lines[0], driver_header);
  // Samples: every minute of both days but the gaps, each line the ISO time
  // and Bz as F10.2; the noise is what is left of the model.
  const std::int64_t start_s = 1093996800;  // 2004-09-01T00:00Z (date -u -d 2004-09-01 +%s)
  std::int64_t previous_s = start_s - driver_step_s;
  int gaps = 0, fills = 0;
  double sum2 = 0.0;
  std::vector<std::int64_t> fill_seconds, value_seconds;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    ASSERT_EQ(l.size(), 34u) << l;
    std::int64_t ms = 0;
    ASSERT_TRUE(voxfill::detail::parse_driver_time(l.substr(0, 24), ms)) << l;
    ASSERT_EQ(ms % (1000 * driver_step_s), 0) << l;
    const std::int64_t s = ms / 1000;
    ASSERT_GT(s, previous_s) << l;
    if (s - previous_s > 3600) ++gaps;
    previous_s = s;
    double v = 0.0;
    ASSERT_EQ(fortio::read_f(l, 25, 10, 2, v), fortio::read_ok) << l;
    if (v == driver_fill) {
      ++fills;
      fill_seconds.push_back(s);
      continue;
    }
    const double residual = v - model_bz_nt(static_cast<double>(s - start_s));
    sum2 += residual * residual;
    value_seconds.push_back(s);
  }
  EXPECT_LT(previous_s, start_s + 2 * 86400);
  const std::size_t samples = lines.size() - 1;
  EXPECT_LE(samples, 2u * 1440 - 2 * driver_gap_s / driver_step_s);       // at least one gap a day
  EXPECT_GE(samples, 2u * 1440 - 2 * 2 * driver_gap_s / driver_step_s);   // at most two a day
  EXPECT_GE(gaps, 2);
  EXPECT_GE(fills, 2);
  EXPECT_LE(fills, 2 * driver_fills_per_day);
  EXPECT_NEAR(std::sqrt(sum2 / static_cast<double>(value_seconds.size())), bz_noise_nt, 0.05);

  // Read as a driver, the gaps and the fills leave records without a class.
  const voxfill::driver_series bz = voxfill::driver_series::read(
      {"imf_bz", with.driver_file, 1, {-100.0, 0.0, 100.0}}, voxfill::default_driver_max_age_s, driver_fill);
  EXPECT_EQ(bz.samples(), samples);
  for (const std::int64_t s : fill_seconds) EXPECT_EQ(bz.class_at(s), -1) << s;
  for (const std::int64_t s : value_seconds) ASSERT_GE(bz.class_at(s), 0) << s;
  int beyond_age = 0;
  for (std::int64_t s = start_s; s < start_s + 2 * 86400; s += 60)
    if (bz.class_at(s) < 0 && !std::binary_search(fill_seconds.begin(), fill_seconds.end(), s)) ++beyond_age;
  EXPECT_GE(beyond_age, 2 * (driver_gap_s - 3600) / 60);

  options again = with;
  again.driver_file = (std::filesystem::path(with.out_dir) / "again.txt").string();
  write_driver(again);
  EXPECT_EQ(testutil::read_file(again.driver_file), testutil::read_file(with.driver_file));
}

}  // namespace
