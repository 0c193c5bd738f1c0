// Field-line tracing: dipole lines against the field-line equation
// r = L cos^2(magnetic latitude), IGRF lines against the dipole, the end
// conditions (inner sphere, outer limits, reversals, buffer), the step
// control against uniform fields (where the exact move is -ds along the unit
// field), and the guards against a bad tolerance and a field without
// direction.
#include "magfield/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "magfield/epoch.h"
#include "magfield/internal_field.h"
#include "testutil.h"

namespace {

using magfield::magfld1;

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180;
constexpr std::array<float, 10> no_parameters{};
constexpr float unwritten = -12345.f;  // buffer sentinel
const std::string overflow_message =
    "\n\n **** COMPUTATIONS IN THE SUBROUTINE TRACE_08 ARE TERMINATED: THE NUMBER OF POINTS EXCEEDED LMAX ****"
    "\n\n\n";

// Epoch with a real dipole tilt (about 0.17 rad toward the sun).
void set_epoch() { magfield::recalc_08(2015, 172, 12, 0, 0, -400.f, 0.f, 0.f); }

// Same epoch with the dipole axis along Z of GSW.
void set_untilted_epoch() {
  set_epoch();
  magfld1.psi = 0.f;
  magfld1.sps = 0.f;
  magfld1.cps = 1.f;
}

using vec = std::array<double, 3>;

double norm(const vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double distance(const vec& a, const vec& b) { return norm({a[0] - b[0], a[1] - b[1], a[2] - b[2]}); }

// Dipole axis (north) and the SM X axis of the current tilt, in GSW.
vec dipole_axis() { return {magfld1.sps, 0, magfld1.cps}; }
vec sm_x_axis() { return {magfld1.cps, 0, -magfld1.sps}; }

// Point at distance r and magnetic latitude lat (radians) in the SM X-Z plane.
vec at_magnetic_latitude(double r, double lat) {
  const vec m = dipole_axis(), s = sm_x_axis();
  return {r * (std::cos(lat) * s[0] + std::sin(lat) * m[0]), 0, r * (std::cos(lat) * s[2] + std::sin(lat) * m[2])};
}

// L of the dipole field line through p: r / cos^2(magnetic latitude).
double dipole_l(const vec& p) {
  const vec m = dipole_axis();
  const double r = norm(p);
  const double sinlat = (p[0] * m[0] + p[1] * m[1] + p[2] * m[2]) / r;
  return r / (1 - sinlat * sinlat);
}

struct trace_result {
  std::vector<vec> points;  // the l points written
  vec end;
  int l = 0;
  std::string out;  // standard output of the call
};

struct trace_args {
  vec start;
  float dir = 1.f;
  float dsmax = 1.f;
  float err = 1e-4f;
  float rlim = 60.f;
  float r0 = 1.f;
  magfield::external_model exname = magfield::zero_external_08;
  magfield::internal_model inname = magfield::dip_08;
  int lmax = 1000;
};

trace_result run(const trace_args& a) {
  std::vector<float> xx(std::max(a.lmax, 0) + 2, unwritten), yy = xx, zz = xx;
  float xf, yf, zf;
  trace_result t;
  testing::internal::CaptureStdout();
  magfield::trace_08(float(a.start[0]), float(a.start[1]), float(a.start[2]), a.dir, a.dsmax, a.err, a.rlim, a.r0,
                     0, no_parameters, a.exname, a.inname, xf, yf, zf, xx, yy, zz, t.l, a.lmax);
  t.out = testing::internal::GetCapturedStdout();
  t.end = {xf, yf, zf};
  for (int i = 0; i < t.l; ++i) t.points.push_back({xx[i], yy[i], zz[i]});
  for (std::size_t i = std::max(t.l, 0); i < xx.size(); ++i) {
    EXPECT_EQ(xx[i], unwritten) << "written past point " << t.l;
    EXPECT_EQ(yy[i], unwritten) << "written past point " << t.l;
    EXPECT_EQ(zz[i], unwritten) << "written past point " << t.l;
  }
  if (t.l >= 1) {
    EXPECT_EQ(t.points.back(), t.end) << "last point is the end point";
  }
  return t;
}

// Uniform external fields of 1000 nT along the unit vector (sx, sy, sz).
template <int sx, int sy, int sz>
void uniform_external(int, magfield::parmod_span, float, float, float, float, float& bx, float& by, float& bz) {
  bx = 1000.f * sx;
  by = 1000.f * sy;
  bz = 1000.f * sz;
}
template <int sx, int sy, int sz>
void uniform_internal(float, float, float, float& bx, float& by, float& bz) {
  uniform_external<sx, sy, sz>(0, no_parameters, 0.f, 0.f, 0.f, 0.f, bx, by, bz);
}

void no_internal(float, float, float, float& bx, float& by, float& bz) { bx = by = bz = 0.f; }

// ---------------------------------------------------------------------------
// Dipole lines

TEST(trace_08, dipole_lines_keep_their_l_and_end_at_the_conjugate_latitude) {
  // Start at r = 2, magnetic latitude 45 N: L = 4, so both feet lie at
  // 60 degrees (cos^2 = 1/4) on the unit sphere.
  struct row {
    bool tilted;
    float dir;
    double end_lat;  // magnetic latitude of the foot, degrees
  };
  const row rows[] = {{false, 1.f, -60}, {false, -1.f, 60}, {true, 1.f, -60}, {true, -1.f, 60}};
  for (const row& w : rows) {
    w.tilted ? set_epoch() : set_untilted_epoch();
    const std::string where = std::string(w.tilted ? "tilted" : "untilted") + " dir=" + std::to_string(w.dir);
    const trace_result t = run({.start = at_magnetic_latitude(2, 45 * deg), .dir = w.dir});
    EXPECT_EQ(t.out, "") << where;
    ASSERT_GT(t.l, 10) << where;
    EXPECT_LT(distance(t.end, at_magnetic_latitude(1, w.end_lat * deg)), 2e-3) << where;
    EXPECT_NEAR(norm(t.end), 1, 1e-3) << where;
    int radial_turns = 0;
    for (std::size_t i = 0; i < t.points.size(); ++i) {
      EXPECT_NEAR(dipole_l(t.points[i]), 4, 4 * 2e-4) << where << " point " << i + 1;
      EXPECT_NEAR(t.points[i][1], 0, 1e-6) << where;
      if (i >= 2) {
        const double d1 = norm(t.points[i - 1]) - norm(t.points[i - 2]);
        const double d2 = norm(t.points[i]) - norm(t.points[i - 1]);
        radial_turns += d1 * d2 < 0;
      }
    }
    // dir = +1 climbs to the equator (r = 4) and comes down: one turn;
    // dir = -1 goes straight down.
    EXPECT_EQ(radial_turns, w.dir > 0 ? 1 : 0) << where;
  }
}

TEST(trace_08, untilted_dipole_run_from_two_radii_at_45n) {
  set_untilted_epoch();
  const trace_result t = run({.start = {std::sqrt(2.0), 0, std::sqrt(2.0)}});
  EXPECT_NEAR(t.end[0], 0.500, 1e-3);
  EXPECT_EQ(t.end[1], 0);
  EXPECT_NEAR(t.end[2], -0.866, 1e-3);
}

TEST(trace_08, near_the_earth_the_step_shrinks_with_the_height) {
  // Inward below 3 Earth radii each step is fc (r - r0 + 0.2), fc = 0.2, or
  // 0.05 within 0.05 of r0: chords of a smooth dipole line match it closely.
  set_untilted_epoch();
  const float r0 = 1.2f;
  const trace_result t = run({.start = at_magnetic_latitude(5, 10 * deg), .r0 = r0});
  int checked = 0;
  for (std::size_t i = 1; i + 2 < t.points.size(); ++i) {  // the last step is cut at r0
    const double r = norm(t.points[i]);
    if (r >= 3 || r >= norm(t.points[i - 1])) continue;
    const double fc = r - r0 < 0.05 ? 0.05 : 0.2;
    EXPECT_NEAR(distance(t.points[i + 1], t.points[i]), fc * (r - r0 + 0.2), 2e-3 * fc * (r - r0 + 0.2))
        << "point " << i + 1 << " r=" << r;
    ++checked;
  }
  EXPECT_GT(checked, 5);
  EXPECT_NEAR(norm(t.end), r0, 1e-3);
}

// ---------------------------------------------------------------------------
// IGRF lines

TEST(trace_08, igrf_foot_points_lie_near_the_dipole_foot_points) {
  set_epoch();
  for (const float dir : {1.f, -1.f}) {
    const trace_result igrf = run({.start = {5, 0, 0}, .dir = dir, .inname = magfield::igrf_gsw_08});
    const trace_result dip = run({.start = {5, 0, 0}, .dir = dir});
    EXPECT_EQ(igrf.out, "");
    EXPECT_NEAR(norm(igrf.end), 1, 1e-3) << dir;
    const double cosang = (igrf.end[0] * dip.end[0] + igrf.end[1] * dip.end[1] + igrf.end[2] * dip.end[2]) /
                          (norm(igrf.end) * norm(dip.end));
    // The offset of the dipole and the higher terms move the feet by a few
    // degrees (about 6 in the south here); a wrong line would miss by tens.
    EXPECT_LT(std::acos(std::min(cosang, 1.0)), 8 * deg) << dir;
    // The foot lies in the hemisphere the direction leads to.
    EXPECT_GT(dir * -igrf.end[2], 0.5) << dir;
  }
}

TEST(trace_08, stops_at_the_outer_limits) {
  // A strong uniform external field carries the line straight out.
  struct row {
    const char* limit;
    vec start;
    float rlim;
    magfield::external_model field;
    bool (*beyond)(const vec&, float rlim);
  };
  const row rows[] = {
      {"rlim", {0, 0, 8}, 15.f, uniform_external<0, 0, -1>,
       [](const vec& p, float rlim) { return norm(p) > rlim; }},
      {"cylinder", {-5, 8, 3}, 100.f, uniform_external<0, -1, 0>,
       [](const vec& p, float) { return p[1] * p[1] + p[2] * p[2] > 1600; }},
      {"x", {8, 2, 0}, 100.f, uniform_external<-1, 0, 0>, [](const vec& p, float) { return p[0] > 20; }},
  };
  set_epoch();
  for (const row& w : rows) {
    const trace_result t =
        run({.start = w.start, .rlim = w.rlim, .exname = w.field, .inname = magfield::igrf_gsw_08});
    EXPECT_EQ(t.out, "") << w.limit;
    ASSERT_GE(t.l, 2) << w.limit;
    EXPECT_TRUE(w.beyond(t.end, w.rlim)) << w.limit;
    for (int i = 0; i + 1 < t.l; ++i) {
      const vec& p = t.points[i];
      EXPECT_LE(norm(p), w.rlim) << w.limit << " point " << i + 1;
      EXPECT_LE(p[1] * p[1] + p[2] * p[2], 1600) << w.limit << " point " << i + 1;
      EXPECT_LE(p[0], 20) << w.limit << " point " << i + 1;
    }
    EXPECT_LT(distance(t.end, t.points[t.l - 2]), 1.0 + 1e-5) << w.limit;  // within dsmax
  }
}

TEST(trace_08, start_beyond_rlim_is_the_end_point) {
  set_epoch();
  const trace_result t = run({.start = {0, 30, 2}, .rlim = 25.f, .inname = magfield::igrf_gsw_08});
  EXPECT_EQ(t.l, 1);
  EXPECT_EQ(t.end, (vec{0, 30, 2}));
  EXPECT_EQ(t.out, "");
}

TEST(trace_08, gives_up_after_the_fifth_radial_reversal) {
  // Field lines are circles about the axis x = 10, y = 0: a start at
  // (15, 0, 0) runs round the circle of radius 5, its distance from the
  // origin turning at x = 5 and x = 15 every half turn. The fifth turn comes
  // at x = 5 after two and a half revolutions.
  struct circle {
    static void field(float x, float y, float, float& bx, float& by, float& bz) {
      bx = -100.f * y;
      by = 100.f * (x - 10.f);
      bz = 0.f;
    }
  };
  set_epoch();
  const trace_result t = run({.start = {15, 0, 0}, .dsmax = 0.5f, .inname = circle::field});
  EXPECT_EQ(t.out, "");
  EXPECT_LT(distance(t.end, {5, 0, 0}), 0.6);
  double path = 0;
  for (int i = 1; i < t.l; ++i) path += distance(t.points[i], t.points[i - 1]);
  EXPECT_NEAR(path, 2.5 * 2 * pi * 5, 1.0);
}

// ---------------------------------------------------------------------------
// Inner sphere at the start

TEST(trace_08, start_inside_r0) {
  // Untilted dipole, start at r = 0.999, 60 N: dir = -1 follows the field
  // down into the sphere (nothing to interpolate against: the start is the
  // end); dir = +1 climbs out and comes down at the conjugate foot, 60 S.
  set_untilted_epoch();
  const vec start = at_magnetic_latitude(0.999, 60 * deg);
  const trace_result inward = run({.start = start, .dir = -1.f});
  EXPECT_EQ(inward.l, 1);
  EXPECT_EQ(inward.end, (vec{float(start[0]), 0, float(start[2])}));
  EXPECT_EQ(inward.out, "");

  const trace_result outward = run({.start = start, .dir = 1.f});
  EXPECT_GT(outward.l, 10);
  EXPECT_LT(distance(outward.end, at_magnetic_latitude(1, -60 * deg)), 2e-3);
}

// ---------------------------------------------------------------------------
// Buffer

TEST(trace_08, buffer_capacity) {
  set_untilted_epoch();
  const vec start = at_magnetic_latitude(2, 45 * deg);
  {  // No room at all: nothing is written, the end point is the start.
    for (const int lmax : {0, -3}) {
      const trace_result t = run({.start = start, .lmax = lmax});
      EXPECT_EQ(t.l, 0) << lmax;
      EXPECT_EQ(t.end, (vec{float(start[0]), 0, float(start[2])})) << lmax;
      EXPECT_EQ(t.out, overflow_message) << lmax;
    }
  }
  {  // One point: the start is stored, then replaced by the point one step on.
    const trace_result t = run({.start = start, .lmax = 1});
    EXPECT_EQ(t.l, 1);
    EXPECT_EQ(t.out, overflow_message);
    EXPECT_GT(distance(t.end, start), 0.1);
    EXPECT_LE(distance(t.end, start), 0.5 + 1e-6);  // the first trial step, or a part of it
    EXPECT_NEAR(dipole_l(t.end), 4, 1e-3);
  }
  {  // Three points of a long line.
    const trace_result t = run({.start = start, .lmax = 3});
    EXPECT_EQ(t.l, 3);
    EXPECT_EQ(t.out, overflow_message);
    EXPECT_EQ(t.points[0], (vec{float(start[0]), 0, float(start[2])}));
  }
}

TEST(trace_08, spans_shorter_than_lmax_are_never_written_past) {
  set_untilted_epoch();
  std::array<float, 8> xx, yy, zz;
  xx.fill(unwritten);
  yy.fill(unwritten);
  zz.fill(unwritten);
  const std::span<float> x3(xx.data(), 3), y5(yy.data(), 5), z4(zz.data(), 4);
  float xf, yf, zf;
  int l;
  testing::internal::CaptureStdout();
  magfield::trace_08(1.4f, 0.f, 1.4f, 1.f, 1.f, 1e-4f, 60.f, 1.f, 0, no_parameters, magfield::zero_external_08,
                     magfield::dip_08, xf, yf, zf, x3, y5, z4, l, 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), overflow_message);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(xx[2], xf);
  EXPECT_EQ(zz[2], zf);
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(xx[i], unwritten) << i;
    EXPECT_EQ(yy[i], unwritten) << i;
    EXPECT_EQ(zz[i], unwritten) << i;
  }
}

// ---------------------------------------------------------------------------
// Guards

TEST(trace_08, tolerance_and_largest_step_must_be_positive) {
  set_epoch();
  struct row {
    float err, dsmax;
    const char* line;
  };
  const row rows[] = {
      {0.f, 1.f, " **** TRACE_08: ERR AND DSMAX MUST BE POSITIVE: ERR= 0 DSMAX= 1\n"},
      {-1e-4f, 1.f, " **** TRACE_08: ERR AND DSMAX MUST BE POSITIVE: ERR= -0.0001 DSMAX= 1\n"},
      {1e-4f, 0.f, " **** TRACE_08: ERR AND DSMAX MUST BE POSITIVE: ERR= 0.0001 DSMAX= 0\n"},
      {1e-4f, -0.5f, " **** TRACE_08: ERR AND DSMAX MUST BE POSITIVE: ERR= 0.0001 DSMAX= -0.5\n"},
  };
  for (const row& w : rows) {
    std::array<float, 4> xx{}, yy{}, zz{};
    float xf, yf, zf;
    int l;
    EXPECT_STOP(magfield::trace_08(2.f, 0.f, 1.f, 1.f, w.dsmax, w.err, 60.f, 1.f, 0, no_parameters,
                                   magfield::zero_external_08, magfield::dip_08, xf, yf, zf, xx, yy, zz, l, 4),
                "TRACE_08: ERR OR DSMAX NOT POSITIVE", w.line);
  }
  float x = 2.f, y = 0.f, z = 1.f, ds = 0.5f;
  EXPECT_STOP(magfield::step_08(x, y, z, ds, 1.f, 0.f, 0, no_parameters, magfield::zero_external_08,
                                magfield::dip_08),
              "STEP_08: ERRIN OR DSMAX NOT POSITIVE",
              " **** STEP_08: ERRIN AND DSMAX MUST BE POSITIVE: ERRIN= 0 DSMAX= 1\n");
}

// Uniform field along -X, which vanishes (or is not a number) beyond x = 7.
void wall_zero(float x, float y, float z, float& bx, float& by, float& bz) {
  uniform_internal<-1, 0, 0>(x, y, z, bx, by, bz);
  if (x > 7.f) bx = 0.f;
}
void wall_nan(float x, float y, float z, float& bx, float& by, float& bz) {
  uniform_internal<-1, 0, 0>(x, y, z, bx, by, bz);
  if (x > 7.f) by = std::numeric_limits<float>::quiet_NaN();
}

TEST(trace_08, a_field_without_direction_ends_the_trace_at_the_last_point) {
  set_epoch();
  for (const magfield::internal_model wall : {wall_zero, wall_nan}) {
    const trace_result t = run({.start = {5, 0.5, 0}, .inname = wall});
    ASSERT_GE(t.l, 2);
    for (const vec& p : t.points)
      for (const double c : p) EXPECT_TRUE(std::isfinite(c));
    EXPECT_LE(t.end[0], 7);
    EXPECT_GT(t.end[0], 6);  // the last step fell short of the wall by less than dsmax
    EXPECT_EQ(t.end[1], 0.5f);
    EXPECT_EQ(t.out, fortio::free_line("**** TRACE_08: THE FIELD IS ZERO OR NOT FINITE NEAR X,Y,Z=", float(t.end[0]),
                                       0.5f, 0.f, "; THE TRACE ENDS THERE") +
                         "\n");

    // Starting beyond the wall: the start is the only point.
    const trace_result beyond = run({.start = {8, 0, 0}, .inname = wall});
    EXPECT_EQ(beyond.l, 1);
    EXPECT_EQ(beyond.end, (vec{8, 0, 0}));
    EXPECT_EQ(beyond.out, " **** TRACE_08: THE FIELD IS ZERO OR NOT FINITE NEAR X,Y,Z= 8 0 0 ; THE TRACE ENDS THERE\n");
  }
}

// ---------------------------------------------------------------------------
// One step

TEST(step_08, step_control_in_a_uniform_field) {
  // In a uniform field every stage has the same direction: the step moves
  // exactly -ds along the unit field, with no error, so it grows by 1.5 per
  // call while below dsmax / 1.5, and a request above dsmax is cut first.
  set_epoch();
  const auto exname = magfield::zero_external_08;
  const auto inname = uniform_internal<0, 0, -1>;  // southward: ds > 0 moves north
  struct row {
    float ds_in, dsmax, moved, ds_out;
  };
  const row rows[] = {
      {0.1f, 1.f, 0.1f, 0.15f},           {0.15f, 1.f, 0.15f, 0.225f},   {0.5f, 1.f, 0.5f, 0.75f},
      {0.66f, 1.f, 0.66f, 0.99f},         {0.67f, 1.f, 0.67f, 0.67f},    {1.f, 1.f, 1.f, 1.f},
      {5.f, 1.f, 1.f, 1.f},               {-5.f, 1.f, -1.f, -1.f},       {-0.2f, 1.f, -0.2f, -0.3f},
      {0.3f, 0.25f, 0.25f, 0.25f},        {0.1f, 0.25f, 0.1f, 0.15f},    {0.2f, 0.25f, 0.2f, 0.2f},
  };
  for (const row& w : rows) {
    float x = 3.f, y = -1.f, z = 2.f, ds = w.ds_in;
    magfield::step_08(x, y, z, ds, w.dsmax, 1e-4f, 0, no_parameters, exname, inname);
    EXPECT_EQ(x, 3.f) << w.ds_in;
    EXPECT_EQ(y, -1.f) << w.ds_in;
    EXPECT_NEAR(z, 2.f + w.moved, 1e-6) << w.ds_in;
    EXPECT_FLOAT_EQ(ds, w.ds_out) << w.ds_in;
  }
}

TEST(step_08, steps_along_a_dipole_line_within_the_tolerance) {
  set_epoch();
  for (const float err : {1e-3f, 1e-5f}) {
    const vec p0 = at_magnetic_latitude(3, 20 * deg);
    float x = float(p0[0]), y = float(p0[1]), z = float(p0[2]), ds = 1.f;
    magfield::step_08(x, y, z, ds, 2.f, err, 0, no_parameters, magfield::zero_external_08, magfield::dip_08);
    const double moved = distance({x, y, z}, {float(p0[0]), float(p0[1]), float(p0[2])});
    EXPECT_GT(moved, 0.05) << err;
    EXPECT_LT(moved, 1.0) << err;  // halved at least once: a whole Earth radius is too far here
    EXPECT_NEAR(dipole_l({x, y, z}), dipole_l(p0), 20 * err) << err;
  }
}

// Unit field turning to another axis at every evaluation, like noise no step
// can smooth: the error estimate stays about |ds| whatever the step.
void jittering(float, float, float, float& bx, float& by, float& bz) {
  static int calls = 0;
  const int k = calls++ % 3;
  bx = k == 0 ? 100.f : 0.f;
  by = k == 1 ? 100.f : 0.f;
  bz = k == 2 ? 100.f : 0.f;
}

TEST(step_08, a_tolerance_the_field_cannot_meet_still_ends_at_the_smallest_step) {
  set_epoch();
  float x = 4.f, y = 0.f, z = 0.f, ds = 1.f;
  magfield::step_08(x, y, z, ds, 1.f, 1e-30f, 0, no_parameters, magfield::zero_external_08, jittering);
  // Halved from 1 until below 1e-6 dsmax: 2^-20.
  EXPECT_EQ(ds, std::ldexp(1.f, -20));
  const double moved = distance({x, y, z}, {4, 0, 0});
  EXPECT_GT(moved, 0.);
  EXPECT_LT(moved, 4 * std::ldexp(1.0, -20));
}

TEST(step_08, a_field_without_direction_leaves_the_point) {
  set_epoch();
  float x = 6.5f, y = 0.f, z = 0.f, ds = 1.f;
  testing::internal::CaptureStdout();
  magfield::step_08(x, y, z, ds, 1.f, 1e-4f, 0, no_parameters, magfield::zero_external_08, wall_zero);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " **** STEP_08: THE FIELD IS ZERO OR NOT FINITE NEAR X,Y,Z= 6.5 0 0 ; THE POINT IS NOT MOVED\n");
  EXPECT_EQ(x, 6.5f);
  EXPECT_EQ(y, 0.f);
  EXPECT_EQ(z, 0.f);
}

// ---------------------------------------------------------------------------
// Right-hand side

TEST(rhand_08, scaled_unit_direction_of_the_summed_field) {
  set_epoch();
  const float points[][3] = {{2.f, 0.5f, -1.f}, {-3.f, 2.f, 4.f}, {0.f, 0.f, 1.5f}};
  for (const float ds3 : {1.f, -0.25f}) {
    magfld1.ds3 = ds3;
    for (const auto& p : points) {
      float r1, r2, r3, hx, hy, hz;
      magfield::rhand_08(p[0], p[1], p[2], r1, r2, r3, 0, no_parameters, uniform_external<1, 0, 0>,
                         magfield::dip_08);
      magfield::dip_08(p[0], p[1], p[2], hx, hy, hz);
      const vec b = {hx + 1000.0, hy, hz};
      const double s = ds3 / norm(b);
      EXPECT_NEAR(r1, b[0] * s, 1e-6);
      EXPECT_NEAR(r2, b[1] * s, 1e-6);
      EXPECT_NEAR(r3, b[2] * s, 1e-6);
    }
  }
  // The external model receives the tilt.
  struct tilt_probe {
    static void field(int, magfield::parmod_span, float ps, float, float, float, float& bx, float& by, float& bz) {
      bx = ps;
      by = bz = 0.f;
    }
  };
  magfld1.ds3 = 1.f;
  float r1, r2, r3;
  magfield::rhand_08(5.f, 5.f, 5.f, r1, r2, r3, 0, no_parameters, tilt_probe::field, no_internal);
  EXPECT_EQ(r1, magfld1.psi > 0 ? 1.f : -1.f);
  // No direction in a zero field.
  magfield::rhand_08(5.f, 5.f, 5.f, r1, r2, r3, 0, no_parameters, magfield::zero_external_08, no_internal);
  EXPECT_EQ(r1, 0.f);
  EXPECT_EQ(r2, 0.f);
  EXPECT_EQ(r3, 0.f);
}

}  // namespace
