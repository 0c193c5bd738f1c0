// Magnetopause models against their geometry, written here independently:
// the day side of t96_mgnp_08 is an ellipsoid of revolution with foci at
// x = X0 and x = X0 - 2A (sum of focal distances 2 A S0) joined to a cylinder
// of radius A sqrt(S0^2 - 1), both lengths scaling as (P / 2 nPa)^-0.14; the
// surface of Shue et al. (1998, J. Geophys. Res. 103, 17691, eqs. 12-13) is
// r = R0 (2 / (1 + cos theta))^alpha with
// R0 = (10.22 + 1.29 tanh(0.184 (Bz + 8.14))) P^(-1/6.6) and
// alpha = (0.58 - 0.007 Bz)(1 + 0.024 ln P).
#include "magfield/magnetopause.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace {

constexpr double pi = 3.14159265358979323846;

using vec = std::array<double, 3>;

double norm(const vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double distance(const vec& a, const vec& b) { return norm({a[0] - b[0], a[1] - b[1], a[2] - b[2]}); }

struct boundary {
  vec point;
  double dist;
  int id;
  std::string out;
};

boundary t96(float xn_pd, float vel, const vec& p) {
  float x, y, z, dist;
  int id;
  testing::internal::CaptureStdout();
  magfield::t96_mgnp_08(xn_pd, vel, float(p[0]), float(p[1]), float(p[2]), x, y, z, dist, id);
  return {{x, y, z}, dist, id, testing::internal::GetCapturedStdout()};
}

boundary shue(float xn_pd, float vel, float bz, const vec& p) {
  float x, y, z, dist;
  int id;
  testing::internal::CaptureStdout();
  magfield::shuetal_mgnp_08(xn_pd, vel, bz, float(p[0]), float(p[1]), float(p[2]), x, y, z, dist, id);
  return {{x, y, z}, dist, id, testing::internal::GetCapturedStdout()};
}

// The t96 surface at pressure p (nPa).
struct t96_shape {
  double a, x0, s0 = 1.08;
  explicit t96_shape(double p) : a(70 / std::pow(p / 2, 0.14)), x0(5.48 / std::pow(p / 2, 0.14)) {}
  double nose() const { return x0 + a * (s0 - 1); }
  double tail_radius() const { return a * std::sqrt(s0 * s0 - 1); }
  double junction() const { return x0 - a; }
  // Sum of the distances to the foci over the major axis: 1 on the surface.
  double focal_ratio(const vec& p) const {
    const double rho2 = p[1] * p[1] + p[2] * p[2];
    const double d1 = std::sqrt((p[0] - x0) * (p[0] - x0) + rho2);
    const double d2 = std::sqrt((p[0] - x0 + 2 * a) * (p[0] - x0 + 2 * a) + rho2);
    return (d1 + d2) / (2 * a * s0);
  }
};

struct shue_shape {
  double r0, alpha;
  shue_shape(double p, double bz)
      : r0((10.22 + 1.29 * std::tanh(0.184 * (bz + 8.14))) * std::pow(p, -1 / 6.6)),
        alpha((0.58 - 0.007 * bz) * (1 + 0.024 * std::log(p))) {}
  double radius(double cos_theta) const { return r0 * std::pow(2 / (1 + cos_theta), alpha); }
  double radius_toward(const vec& p) const { return radius(p[0] / norm(p)); }
};

// Difference of the azimuths about X of two points, radians in (-pi, pi].
double azimuth_difference(const vec& a, const vec& b) {
  return std::remainder(std::atan2(a[1], a[2]) - std::atan2(b[1], b[2]), 2 * pi);
}

// ---------------------------------------------------------------------------
// t96_mgnp_08

TEST(t96_mgnp_08, nose_at_2_npa_and_the_pressure_inputs) {
  // 2 nPa given directly: X0 = 5.48, A = 70, nose at 5.48 + 70 * 0.08.
  const boundary b = t96(2.f, -1.f, {15, 0, 0});
  EXPECT_NEAR(b.point[0], 11.08, 1e-5);
  EXPECT_EQ(b.point[1], 0);
  EXPECT_EQ(b.point[2], 0);
  EXPECT_NEAR(b.dist, 15 - 11.08, 1e-5);
  EXPECT_EQ(b.id, -1);
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(t96(2.f, -1.f, {8, 0, 0}).id, 1);

  // Density and speed: 5 cm^-3 at 400 km/s is 1.94e-6 * 5 * 400^2 = 1.552 nPa.
  struct row {
    float xn_pd, vel;
    double pressure;
  };
  const row rows[] = {{5.f, 400.f, 1.552}, {1.552f, -1.f, 1.552}, {20.f, 700.f, 19.012}, {0.4f, -7.f, 0.4}};
  for (const row& w : rows) {
    const boundary n = t96(w.xn_pd, w.vel, {30, 0, 0});
    EXPECT_NEAR(n.point[0], t96_shape(w.pressure).nose(), 2e-6 * n.point[0]) << w.xn_pd << " " << w.vel;
    EXPECT_EQ(n.id, -1);
  }
}

TEST(t96_mgnp_08, day_side_boundary_lies_on_the_ellipsoid_at_the_same_azimuth) {
  for (const double p : {0.5, 2.0, 6.0}) {
    const t96_shape s(p);
    const vec points[] = {{8, 3, -2}, {0, 14, 0}, {-20, -5, 25}, {12, 0, 1e-3}, {3, -30, -30},
                          {-40, 0, -10}, {5, 1, 1}, {s.junction() + 1, 10, 0}};
    for (const vec& q : points) {
      const boundary b = t96(float(p), -1.f, q);
      const std::string where = std::to_string(p) + " nPa at " + std::to_string(q[0]) + "," +
                                std::to_string(q[1]) + "," + std::to_string(q[2]);
      EXPECT_NEAR(s.focal_ratio(b.point), 1, 2e-6) << where;
      EXPECT_NEAR(azimuth_difference(b.point, q), 0, 1e-5) << where;
      EXPECT_NEAR(b.dist, distance(b.point, q), 1e-5 * (1 + b.dist)) << where;
      EXPECT_EQ(b.id, s.focal_ratio(q) <= 1 ? 1 : -1) << where;
    }
  }
}

TEST(t96_mgnp_08, tail_is_a_cylinder) {
  // 2 nPa: junction at x = -64.52, radius 0.40792164 * 70 = 28.5545.
  const t96_shape s(2);
  EXPECT_NEAR(s.tail_radius(), 28.5545, 1e-4);
  struct row {
    vec q;
    int id;
  };
  const row rows[] = {{{-100, 3, 4}, 1}, {{-70, -21, 20}, -1}, {{-70, -20, 20}, 1}, {{-200, 0, -28}, 1}, {{-65, 29, 0}, -1}};
  for (const row& w : rows) {
    const boundary b = t96(2.f, -1.f, w.q);
    const double rho = std::hypot(w.q[1], w.q[2]);
    EXPECT_EQ(b.point[0], w.q[0]);
    EXPECT_NEAR(std::hypot(b.point[1], b.point[2]), s.tail_radius(), 2e-5);
    EXPECT_NEAR(azimuth_difference(b.point, w.q), 0, 1e-6);
    EXPECT_NEAR(b.dist, std::abs(s.tail_radius() - rho), 2e-5);
    EXPECT_EQ(b.id, w.id) << w.q[0];
  }
}

// ---------------------------------------------------------------------------
// shuetal_mgnp_08

TEST(shuetal_mgnp_08, stand_off_distance_follows_the_published_formula) {
  // On the +X axis beyond the t96 focus the boundary point is the nose, R0.
  // (Far out the t96 start lies up to 0.01 Earth radii off the axis: its
  // ellipsoidal coordinate tau rounds just below 1; the iteration keeps that
  // offset, which moves the radius by less than 1e-6.)
  struct row {
    float xn_pd, vel, bz;
    double pressure;
  };
  const row rows[] = {{2.f, -1.f, 0.f, 2},      {0.5f, -1.f, -10.f, 0.5}, {5.f, -1.f, 5.f, 5},
                      {10.f, -1.f, -3.f, 10},   {5.f, 400.f, 2.f, 1.552}, {2.f, -1.f, -20.f, 2}};
  for (const row& w : rows) {
    const boundary b = shue(w.xn_pd, w.vel, w.bz, {40, 0, 0});
    const double r0 = shue_shape(w.pressure, w.bz).r0;
    EXPECT_NEAR(norm(b.point), r0, 3e-6 * r0) << w.pressure << " nPa, Bz " << w.bz;
    EXPECT_EQ(b.point[1], 0);
    EXPECT_LT(std::abs(b.point[2]), 0.02);
    EXPECT_EQ(b.id, -1);
    EXPECT_EQ(b.out, "");
  }
  // The value quoted for 2 nPa and zero Bz.
  EXPECT_NEAR(shue(2.f, -1.f, 0.f, {12, 0, 0}).point[0], 10.2519, 1e-4);
}

TEST(shuetal_mgnp_08, boundary_point_lies_on_the_surface_near_the_point) {
  struct row {
    double p, bz;
  };
  const row rows[] = {{2, 0}, {0.8, -8}, {6, 4}};
  for (const row& w : rows) {
    const shue_shape s(w.p, w.bz);
    const vec points[] = {{8, 3, -2}, {0, 16, 0}, {-20, -5, 25}, {2, 0, 12}, {-30, 10, -10}, {10, 9, 9}};
    for (const vec& q : points) {
      const boundary b = shue(float(w.p), -1.f, float(w.bz), q);
      const std::string where = std::to_string(w.p) + " nPa at " + std::to_string(q[0]) + "," +
                                std::to_string(q[1]) + "," + std::to_string(q[2]);
      EXPECT_NEAR(norm(b.point), s.radius_toward(b.point), 1e-3) << where;
      EXPECT_NEAR(azimuth_difference(b.point, q), 0, 1e-5) << where;
      EXPECT_NEAR(b.dist, distance(b.point, q), 1e-5 * (1 + b.dist)) << where;
      EXPECT_EQ(b.out, "") << where;
    }
  }
}

TEST(shuetal_mgnp_08, inside_and_outside) {
  const shue_shape s(2, -2);
  for (const double theta_deg : {0.0, 30.0, 60.0, 90.0, 120.0, 150.0}) {
    const double th = theta_deg * pi / 180;
    const double rm = s.radius(std::cos(th));
    for (const double f : {0.98, 1.02}) {
      const vec q = {f * rm * std::cos(th), 0.6 * f * rm * std::sin(th), -0.8 * f * rm * std::sin(th)};
      EXPECT_EQ(shue(2.f, -1.f, -2.f, q).id, f < 1 ? 1 : -1) << theta_deg << " " << f;
    }
  }
}

TEST(shuetal_mgnp_08, far_tail_iteration_that_does_not_settle) {
  // 300 Earth radii down the tail the corrections stay above 1e-4 (the float
  // spacing there is 3e-5): after 1000 the last iterate is taken, and the
  // flag is still the one of the input point.
  const vec q = {-300, 0, 20};
  const boundary b = shue(1.f, -1.f, 20.f, q);
  EXPECT_EQ(b.out, "  BOUNDARY POINT COULD NOT BE FOUND; ITERATIONS DO NOT CONVERGE\n");
  const shue_shape s(1, 20);
  EXPECT_EQ(b.id, norm(q) <= s.radius_toward(q) ? 1 : -1);
  EXPECT_EQ(b.id, -1);
  EXPECT_NEAR(norm(b.point), s.radius_toward(b.point), 1e-3 * norm(b.point));
  EXPECT_NEAR(b.dist, distance(b.point, q), 1e-5 * b.dist);
}

TEST(shuetal_mgnp_08, origin_is_inside) {
  const boundary b = shue(2.f, -1.f, 0.f, {0, 0, 0});
  EXPECT_EQ(b.id, 1);
  EXPECT_EQ(b.point[1], 0);  // azimuth 0: the X-Z plane
  EXPECT_NEAR(norm(b.point), shue_shape(2, 0).radius_toward(b.point), 1e-3);
  EXPECT_NEAR(b.dist, norm(b.point), 1e-5);
}

// ---------------------------------------------------------------------------
// Both

TEST(magnetopause, no_surface_without_a_positive_pressure) {
  struct row {
    float xn_pd, vel;
    const char* pd;
  };
  const row rows[] = {{0.f, 400.f, "0"}, {5.f, 0.f, "0"}, {0.f, -1.f, "0"}, {-2.f, -1.f, "-2"}};
  const vec q = {7, -2, 3};
  for (const row& w : rows) {
    const boundary a = t96(w.xn_pd, w.vel, q);
    const boundary b = shue(w.xn_pd, w.vel, 1.f, q);
    for (const boundary& r : {a, b}) {
      EXPECT_EQ(r.id, 0);
      EXPECT_EQ(r.point, q);
      EXPECT_EQ(r.dist, 0);
    }
    EXPECT_EQ(a.out, std::string(" **** T96_MGNP_08: THE SOLAR-WIND PRESSURE IS NOT POSITIVE: PD= ") + w.pd +
                         " NPA; NO MAGNETOPAUSE ****\n");
    EXPECT_EQ(b.out, std::string(" **** SHUETAL_MGNP_08: THE SOLAR-WIND PRESSURE IS NOT POSITIVE: PD= ") + w.pd +
                         " NPA; NO MAGNETOPAUSE ****\n");
  }
}

TEST(magnetopause, points_on_the_x_axis_give_boundary_points_in_the_x_z_plane) {
  for (const double x : {-100.0, -30.0, 0.5, 9.0, 25.0}) {
    const boundary a = t96(2.f, -1.f, {x, 0, 0});
    const boundary b = shue(2.f, -1.f, -1.f, {x, 0, 0});
    EXPECT_EQ(a.point[1], 0) << x;
    EXPECT_EQ(b.point[1], 0) << x;
    EXPECT_GE(a.point[2], 0) << x;
    EXPECT_GE(b.point[2], 0) << x;
  }
}

}  // namespace
