// Barycentric estimates: the reciprocal vectors by their defining identity,
// linear fields reproduced, the curvature of a circular field, the sign
// test, and flat tetrahedra.
#include "tetra/barycentric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tetra_testing.h"

namespace tetra {
namespace {

using namespace tetra_testing;

using vec3 = std::array<float, 3>;

vec3 k_of(int alpha) {
  const base_rec& b = base;
  switch (alpha) {
    case 1: return {b.kx1, b.ky1, b.kz1};
    case 2: return {b.kx2, b.ky2, b.kz2};
    case 3: return {b.kx3, b.ky3, b.kz3};
    default: return {b.kx4, b.ky4, b.kz4};
  }
}

// Full estimate for positions and field; returns qfbary.
float estimate(const pos12& s, const pos12& b) {
  inipobary(s);
  float q = -1.f;
  calbabary(q);
  inimabary(b);
  estibbary();
  return q;
}

TEST(Barycentric, RightAngledTetrahedronAndItsRelabelling) {
  const pos12 s = right_angled();
  inipobary(s);
  EXPECT_EQ(satel.x2, 10.f);
  EXPECT_EQ(satel.y3, 10.f);
  EXPECT_EQ(satel.z4, 10.f);
  float q = -1.f;
  calbabary(q);
  const vec3 expected[4] = {{-0.1f, -0.1f, -0.1f}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  for (int a = 1; a <= 4; ++a) {
    const vec3 k = k_of(a);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(k[i], expected[a - 1][i]) << a;
  }
  EXPECT_FLOAT_EQ(q, 1.f / 3.f);
  inipobary(relabel(s, {1, 3, 2, 4}));
  float q2 = -1.f;
  calbabary(q2);
  EXPECT_EQ(q2, q);
  const int old_of_new[4] = {1, 3, 2, 4};
  for (int a = 1; a <= 4; ++a) {
    const vec3 k = k_of(a);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(k[i], expected[old_of_new[a - 1] - 1][i]) << a;
  }
}

TEST(Barycentric, ReciprocalVectorsByTheirDefinition) {
  // k_a . (r_a - r_b) = 1 for every other vertex b, and the k's sum to zero.
  formations gen(11);
  for (int trial = 0; trial < 300; ++trial) {
    const pos12 s = gen.next(gen.uniform(1., 1000.), {gen.uniform(-1e4, 1e4), 0., gen.uniform(-1e4, 1e4)});
    inipobary(s);
    float q = -1.f;
    calbabary(q);
    double sum[3] = {};
    double kmin = 1e300, kmax = 0.;
    for (int a = 1; a <= 4; ++a) {
      const vec3 k = k_of(a);
      const double kk = double(k[0]) * k[0] + double(k[1]) * k[1] + double(k[2]) * k[2];
      kmin = std::min(kmin, kk), kmax = std::max(kmax, kk);
      for (int i = 0; i < 3; ++i) sum[i] += k[i];
      for (int b = 1; b <= 4; ++b) {
        if (b == a) continue;
        double proj = 0.;
        for (int i = 0; i < 3; ++i) proj += double(k[i]) * (double(s[3 * (a - 1) + i]) - s[3 * (b - 1) + i]);
        EXPECT_NEAR(proj, 1., 2e-4) << trial << " k" << a << " vertex " << b;
      }
    }
    for (double v : sum) EXPECT_NEAR(v, 0., 1e-5 * std::sqrt(kmax));
    EXPECT_NEAR(q, kmin / kmax, 1e-5);
  }
  inipobary(regular(7.f));
  float q = -1.f;
  calbabary(q);
  EXPECT_NEAR(q, 1.f, 1e-6f);
}

TEST(Barycentric, LinearFieldsAreReproduced) {
  // On the right-angled tetrahedron, exactly.
  struct exact_case {
    const char* what;
    pos12 b;
    estim_rec expected;
    int iok;
  };
  const exact_case cases[] = {
      {"B = (y, 0, 0)", {0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0},
       {0, 0, 0, 1, 0, 0, 0, 0, 0, /*div*/ 0, /*curl*/ 0, 0, -1, /*curvature*/ 0, 0, 0, 0}, 1},
      {"B = (y, x, 0)", {0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 0},
       {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"B = (x, y, -2z) + (1, 2, 3)", {1, 2, 3, 11, 2, 3, 1, 12, 3, 1, 2, -17},
       {1, 0, 0, 0, 1, 0, 0, 0, -2, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    const float q = estimate(right_angled(), c.b);
    EXPECT_FLOAT_EQ(q, 1.f / 3.f);
    const auto got = members(estim), want = members(c.expected);
    for (std::size_t k = 0; k < 13; ++k) EXPECT_EQ(got[k], want[k]) << c.what << " member " << k + 1;
    int iok = -1;
    ctestbary(iok);
    EXPECT_EQ(iok, c.iok) << c.what;
  }
  // A field along x that varies only across it has straight lines.
  estimate(right_angled(), cases[0].b);
  for (std::size_t k = 13; k < 17; ++k) EXPECT_EQ(members(estim)[k], 0.f) << k + 1;

  // Random tetrahedra and random linear fields, up to float rounding.
  formations gen(5);
  for (int trial = 0; trial < 300; ++trial) {
    const double size = gen.uniform(10., 2000.);
    const pos12 s = gen.next(size, {gen.uniform(-2e4, 2e4), gen.uniform(-2e4, 2e4), gen.uniform(-2e4, 2e4)});
    const auto g = gen.gradient(0.5);
    const pos12 b = linear_field(s, {gen.uniform(-50, 50), gen.uniform(-50, 50), gen.uniform(-50, 50)}, g);
    estimate(s, b);
    // The error scale: field rounding over the tetrahedron's size.
    double bmax = 0.;
    for (float v : b) bmax = std::max(bmax, double(std::fabs(v)));
    const double tol = 2e-6 * bmax / size;
    float gr[9];
    cgrabary(gr[0], gr[1], gr[2], gr[3], gr[4], gr[5], gr[6], gr[7], gr[8]);
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(gr[3 * c + i], g[c][i], tol) << trial << " dB" << c << "/dx" << i;
    }
    float div = 0.f, cx, cy, cz;
    cdivbary(div);
    ccurlbary(cx, cy, cz);
    EXPECT_NEAR(div, g[0][0] + g[1][1] + g[2][2], 3 * tol);
    EXPECT_NEAR(cx, g[2][1] - g[1][2], 2 * tol);
    EXPECT_NEAR(cy, g[0][2] - g[2][0], 2 * tol);
    EXPECT_NEAR(cz, g[1][0] - g[0][1], 2 * tol);
  }
}

TEST(Barycentric, CurvatureOfACircularField) {
  // B = (-y, x, 0): at the barycentre (2.5, 2.5, 2.5) the field line is a
  // circle about the z axis of radius 2.5 sqrt 2, turning towards the axis.
  float q = estimate(right_angled(), {0, 0, 0, 0, 10, 0, -10, 0, 0, 0, 0, 0});
  (void)q;
  float nx, ny, nz, rc;
  ccurvbary(nx, ny, nz, rc);
  EXPECT_FLOAT_EQ(rc, 3.5355339f);
  EXPECT_FLOAT_EQ(nx, -0.70710678f);
  EXPECT_FLOAT_EQ(ny, -0.70710678f);
  EXPECT_EQ(nz, 0.f);
  // A zero field has no direction: no curvature.
  estimate(right_angled(), pos12{});
  ccurvbary(nx, ny, nz, rc);
  EXPECT_EQ(nx, 0.f);
  EXPECT_EQ(ny, 0.f);
  EXPECT_EQ(nz, 0.f);
  EXPECT_EQ(rc, 0.f);
  // A uniform field is straight: only rounding bends it, by a radius a
  // million times the tetrahedron's size or more.
  estimate(right_angled(), pos12{3, 4, 5, 3, 4, 5, 3, 4, 5, 3, 4, 5});
  ccurvbary(nx, ny, nz, rc);
  EXPECT_TRUE(rc == 0.f || rc > 1e7f) << rc;
}

TEST(Barycentric, FlatAndCollapsedTetrahedraGiveNoGradient) {
  const pos12 b{1, 2, 3, -4, 5, 6, 7, -8, 9, 10, 11, -12};
  for (const auto& c : degenerate_shapes) {
    const float q = estimate(c.s, b);
    EXPECT_EQ(q, 0.f) << c.what;
    for (float k : members(base)) EXPECT_EQ(k, 0.f) << c.what;
    for (int m = 0; m < 13; ++m) EXPECT_EQ(members(estim)[m], 0.f) << c.what << " member " << m + 1;
    EXPECT_EQ(first_non_finite_record(), "") << c.what;
    int iok = -1;
    ctestbary(iok);
    EXPECT_EQ(iok, 0) << c.what;  // no gradient to test
  }
  // Flat within float rounding, off the axes and away from the origin: the
  // plane through three random points, the fourth projected onto it.
  formations gen(17);
  for (int trial = 0; trial < 100; ++trial) {
    pos12 s = gen.next(100., {500., 500., 500.});
    flatten(s);
    const float q = estimate(s, b);
    EXPECT_LT(q, 1e-6f) << trial;
    EXPECT_EQ(first_non_finite_record(), "") << trial;
  }
}

TEST(Barycentric, NonFinitePositionOrFieldGivesZeroEstimatesAndNoSignTest) {
  // B = (-y, x, 0) on the right-angled tetrahedron passes the sign test
  // (iok = 1); one value that is not finite must not.
  const pos12 rotating{0, 0, 0, 0, 10, 0, -10, 0, 0, 0, 0, 0};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct non_finite_case {
    bool in_field;  // else in the positions
    int index;      // 0..11: spacecraft index / 3 + 1, component index % 3
    float value;
    const char* line;
  };
  const non_finite_case cases[] = {
      {false, 0, nan, " *** calbabary: position of spacecraft 1 not finite, k set to zero: x= NaN\n"},
      {false, 7, inf, " *** calbabary: position of spacecraft 3 not finite, k set to zero: y= Infinity\n"},
      {false, 11, -inf, " *** calbabary: position of spacecraft 4 not finite, k set to zero: z= -Infinity\n"},
      {true, 4, nan, " *** estibbary: field of spacecraft 2 not finite, estimates set to zero: y= NaN\n"},
      {true, 9, -inf, " *** estibbary: field of spacecraft 4 not finite, estimates set to zero: x= -Infinity\n"},
  };
  for (const non_finite_case& c : cases) {
    SCOPED_TRACE(c.line);
    estimate(right_angled(), rotating);
    int iok = -1;
    ctestbary(iok);
    ASSERT_EQ(iok, 1);  // the fixture passes the test when finite
    pos12 s = right_angled(), b = rotating;
    (c.in_field ? b : s)[std::size_t(c.index)] = c.value;
    captured_output out;
    const float q = estimate(s, b);
    EXPECT_EQ(out.text(), c.line);
    if (c.in_field) {
      EXPECT_FLOAT_EQ(q, 1.f / 3.f);  // the positions are fine
    } else {
      EXPECT_EQ(q, 0.f);
      for (float k : members(base)) EXPECT_EQ(k, 0.f);
    }
    for (float e : members(estim)) EXPECT_EQ(e, 0.f);
    ctestbary(iok);
    EXPECT_EQ(iok, 0);
  }
}

TEST(Barycentric, SignTestOnOffDiagonalPairs) {
  // Each pair: (dBz/dy, dBy/dz), (dBx/dz, dBz/dx), (dBy/dx, dBx/dy).
  struct sign_case {
    std::array<std::array<double, 3>, 3> g;  // g[c][i] = dB_c/dx_i
    int iok;
  };
  const sign_case cases[] = {
      {{{{0, -1, 0}, {1, 0, 0}, {0, 0, 0}}}, 1},   // rotation about z: opposite signs
      {{{{0, 0, 2}, {0, 0, 0}, {-3, 0, 0}}}, 1},   // opposite in the x-z pair
      {{{{0, 0, 0}, {0, 0, 4}, {0, 5, 0}}}, 0},    // same sign in the y-z pair
      {{{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}}, 0},    // same sign in the x-z pair
      {{{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}}, 0},    // same sign in the x-y pair
      {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 1},    // all zero
  };
  for (const auto& c : cases) {
    estimate(right_angled(), linear_field(right_angled(), {1, 1, 1}, c.g));
    int iok = -1;
    ctestbary(iok);
    EXPECT_EQ(iok, c.iok);
  }
}

}  // namespace
}  // namespace tetra

namespace tetra {
namespace {

using namespace tetra_testing;

// A second derivation of the reciprocal vectors and the estimates in single
// precision, from the definitions with the stated evaluation orders (sums
// over the spacecraft in order 1 to 4): the records must agree bit for bit.
TEST(Barycentric, SecondDerivationAgreesBitForBit) {
  formations gen(4242);
  for (int trial = 0; trial < 2000; ++trial) {
    const pos12 s = gen.next(gen.uniform(1., 3000.), {gen.uniform(-5e4, 5e4), gen.uniform(-5e4, 5e4), 0.});
    const pos12 b = linear_field(s, {gen.uniform(-30, 30), gen.uniform(-30, 30), gen.uniform(-30, 30)},
                                 gen.gradient(0.05));
    const float q = estimate(s, b);
    auto r = [&](int j, int i) { return s[3 * (j - 1) + i]; };
    // alpha: face vertices (a, b, c) with n = r_ab x r_ac, delta = r_a,alpha . n.
    const int face[4][3] = {{2, 3, 4}, {3, 4, 1}, {4, 1, 2}, {1, 2, 3}};
    float k[4][3];
    float kk[4];
    for (int al = 0; al < 4; ++al) {
      const int a = face[al][0], bb = face[al][1], c = face[al][2];
      float u[3], v[3], w[3];
      for (int i = 0; i < 3; ++i) u[i] = r(bb, i) - r(a, i), v[i] = r(c, i) - r(a, i), w[i] = r(al + 1, i) - r(a, i);
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const float delta = w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
      for (int i = 0; i < 3; ++i) k[al][i] = n[i] / delta;
      kk[al] = k[al][0] * k[al][0] + k[al][1] * k[al][1] + k[al][2] * k[al][2];
    }
    const float kmax = std::max(std::max(kk[0], kk[1]), std::max(kk[2], kk[3]));
    const float kmin = std::min(std::min(kk[0], kk[1]), std::min(kk[2], kk[3]));
    ASSERT_EQ(q, kmin / kmax) << trial;
    const auto base_members = members(base);
    for (int al = 0; al < 4; ++al) {
      for (int i = 0; i < 3; ++i) ASSERT_EQ(base_members[3 * al + i], k[al][i]) << trial;
    }
    float grad[3][3];  // [direction][component]
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 3; ++c) {
        float sum = k[0][i] * b[c];
        for (int al = 1; al < 4; ++al) sum = sum + k[al][i] * b[3 * al + c];
        grad[i][c] = sum;
      }
    }
    const auto e = members(estim);
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(e[3 * i + c], grad[i][c]) << trial;
    }
    ASSERT_EQ(estim.divb, grad[0][0] + grad[1][1] + grad[2][2]);
    ASSERT_EQ(estim.rotbx, grad[1][2] - grad[2][1]);
    ASSERT_EQ(estim.rotby, grad[2][0] - grad[0][2]);
    ASSERT_EQ(estim.rotbz, grad[0][1] - grad[1][0]);
    // Curvature.
    float bm[3];
    for (int c = 0; c < 3; ++c) bm[c] = (b[c] + b[3 + c] + b[6 + c] + b[9 + c]) * 0.25f;
    const float bmod = std::sqrt(bm[0] * bm[0] + bm[1] * bm[1] + bm[2] * bm[2]);
    const float u[3] = {bm[0] / bmod, bm[1] / bmod, bm[2] / bmod};
    float t[4], d = 0.f;
    for (int al = 0; al < 4; ++al) t[al] = k[al][0] * u[0] + k[al][1] * u[1] + k[al][2] * u[2];
    for (int al = 0; al < 4; ++al) {
      const float along = b[3 * al] * u[0] + b[3 * al + 1] * u[1] + b[3 * al + 2] * u[2];
      d = al == 0 ? along * t[0] : d + along * t[al];
    }
    float tv[3];
    for (int c = 0; c < 3; ++c) {
      float sum = b[c] * t[0];
      for (int al = 1; al < 4; ++al) sum = sum + b[3 * al + c] * t[al];
      tv[c] = sum - u[c] * d;
    }
    const float tmod = std::sqrt(tv[0] * tv[0] + tv[1] * tv[1] + tv[2] * tv[2]);
    ASSERT_EQ(estim.rnormx, tv[0] / tmod) << trial;
    ASSERT_EQ(estim.rnormy, tv[1] / tmod) << trial;
    ASSERT_EQ(estim.rnormz, tv[2] / tmod) << trial;
    ASSERT_EQ(estim.radcurv, bmod / tmod) << trial;
  }
}

}  // namespace
}  // namespace tetra
