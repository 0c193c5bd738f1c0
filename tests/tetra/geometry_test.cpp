// Tetrahedron geometry: the right-angled and regular tetrahedra against
// their closed-form values, the left-handed relabelling, random formations
// against double-precision oracles, flat and collapsed shapes, the 3x3
// solver and the precision warnings.
#include "tetra/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tetra_testing.h"

namespace tetra {
namespace {

using namespace tetra_testing;

constexpr double pi = std::numbers::pi;

// Unit normal of a face, from the record, as (x, y, z).
std::array<float, 3> unit_normal(int face) {
  const normal_rec& n = normal;
  switch (face) {
    case 134: return {n.rx134, n.ry134, n.rz134};
    case 142: return {n.rx142, n.ry142, n.rz142};
    case 123: return {n.rx123, n.ry123, n.rz123};
    default: return {n.rx432, n.ry432, n.rz432};
  }
}

TEST(Geometry, RightAngledTetrahedron) {
  const pos12 s = right_angled();
  captured_output out;
  cgeompara(s);
  const float root2 = 14.142136f;
  const float edges[6] = {distan.d12, distan.d13, distan.d14, distan.d23, distan.d24, distan.d34};
  const float expected_edges[6] = {10, 10, 10, root2, root2, root2};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(edges[k], expected_edges[k]) << k;
  EXPECT_EQ(distan.dx12, 10.f);
  EXPECT_EQ(distan.dx21, -10.f);
  EXPECT_EQ(distan.dy13, 10.f);
  EXPECT_EQ(distan.dz41, -10.f);
  EXPECT_FLOAT_EQ(surfac.s134, 50.f);
  EXPECT_FLOAT_EQ(surfac.s142, 50.f);
  EXPECT_FLOAT_EQ(surfac.s123, 50.f);
  EXPECT_FLOAT_EQ(surfac.s432, 86.60254f);
  // Normals towards the opposite spacecraft: +x, +y, +z and -(1,1,1)/sqrt 3.
  const float r3 = float(1. / std::sqrt(3.));
  const std::array<float, 3> expected_normals[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-r3, -r3, -r3}};
  const int faces[4] = {134, 142, 123, 432};
  for (int f = 0; f < 4; ++f) {
    const auto n = unit_normal(faces[f]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], expected_normals[f][i], 1e-7f) << faces[f];
  }
  EXPECT_FLOAT_EQ(normal.rn134, 100.f);
  EXPECT_FLOAT_EQ(normal.rn432, 173.20508f);
  const float obtuse = 2.186276f;  // 125.26 degrees
  const float half_pi = float(pi / 2);
  const float expected_angles[6] = {half_pi, half_pi, obtuse, half_pi, obtuse, obtuse};
  const auto a = members(angles);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(a[k], expected_angles[k], 2e-7f) << "a" << k + 1;
  for (float v : members(volume)) EXPECT_NEAR(v, 166.6667f, 2e-4f);
  EXPECT_FLOAT_EQ(sphere.rsphe, 8.660254f);
  EXPECT_NEAR(sphere.vsphe, 2720.70f, 0.01f);
  EXPECT_EQ(out.text(), "");
}

TEST(Geometry, LeftHandedNumberingReversesOnlyTheNormals) {
  // Every normal points towards its opposite spacecraft for a right-handed
  // numbering and away from it for a left-handed one.
  struct numbering {
    std::array<int, 4> order;
    float side;  // +1 towards, -1 away
  };
  const numbering cases[] = {{{1, 2, 3, 4}, 1.f}, {{1, 3, 2, 4}, -1.f}, {{2, 1, 3, 4}, -1.f},
                             {{4, 3, 2, 1}, 1.f}};
  for (const auto& c : cases) {
    const pos12 s = relabel(right_angled(), c.order);
    cgeompara(s);
    // Face -> (a vertex on it, the opposite spacecraft).
    const int faces[4][3] = {{134, 1, 2}, {142, 1, 3}, {123, 1, 4}, {432, 4, 1}};
    for (const auto& f : faces) {
      const auto n = unit_normal(f[0]);
      float towards = 0.f;
      for (int i = 0; i < 3; ++i) towards += n[i] * (s[3 * (f[2] - 1) + i] - s[3 * (f[1] - 1) + i]);
      EXPECT_GT(towards * c.side, 0.f) << "face " << f[0] << " order " << c.order[1];
    }
    // Areas, angles and volumes are those of the right-handed case.
    EXPECT_FLOAT_EQ(surfac.s432, c.order[0] == 1 ? 86.60254f : 50.f);  // face opposite the origin
    for (float v : members(volume)) EXPECT_NEAR(v, 166.6667f, 2e-4f);
    EXPECT_FLOAT_EQ(sphere.rsphe, 8.660254f);
  }
  // The 1, 3, 2, 4 relabelling maps face by face: new 134 is old 124.
  cgeompara(right_angled());
  const normal_rec right = normal;
  const angles_rec right_angles = angles;
  cgeompara(relabel(right_angled(), {1, 3, 2, 4}));
  EXPECT_EQ(normal.rx134, -right.rx142);
  EXPECT_EQ(normal.ry142, -right.ry134);
  EXPECT_EQ(normal.rz123, -right.rz123);
  EXPECT_EQ(normal.rx432, -right.rx432);
  std::array<float, 6> sorted_left = members(angles), sorted_right = members(right_angles);
  std::sort(sorted_left.begin(), sorted_left.end());
  std::sort(sorted_right.begin(), sorted_right.end());
  EXPECT_EQ(sorted_left, sorted_right);
}

TEST(Geometry, RegularTetrahedronOfSideOne) {
  cgeompara(regular(1.f));
  for (float s : members(surfac)) EXPECT_NEAR(s, 0.4330127f, 3e-7f);
  for (float v : members(volume)) EXPECT_NEAR(v, 0.1178511f, 3e-7f);
  for (float a : members(angles)) EXPECT_NEAR(a, 1.9106332f, 1e-6f);
  EXPECT_NEAR(sphere.rsphe, 0.6123724f, 3e-7f);
  EXPECT_NEAR(sphere.vsphe, 0.9619124f, 1e-6f);
}

TEST(Geometry, RandomFormationsAgainstDoubleOracles) {
  formations gen(20261212);
  for (int trial = 0; trial < 300; ++trial) {
    const pos12 s = gen.next(100., {gen.uniform(-300, 300), gen.uniform(-300, 300), 0.});
    cgeompara(s);
    auto p = [&](int j, int i) { return double(s[3 * (j - 1) + i]); };
    auto sub = [&](int a, int b) {  // r_b - r_a
      return std::array<double, 3>{p(b, 0) - p(a, 0), p(b, 1) - p(a, 1), p(b, 2) - p(a, 2)};
    };
    auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
      return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                   u[0] * v[1] - u[1] * v[0]};
    };
    auto norm = [](const std::array<double, 3>& u) { return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]); };
    const double vol = std::fabs(signed_volume(s));
    const int pairs[6][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    const auto d = members(distan);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(d[k], norm(sub(pairs[k][0], pairs[k][1])), 1e-4) << trial;
    // Areas (Heron) against half the cross product; normals against the
    // normalised cross product in the face's vertex order.
    const int faces[4][4] = {{134, 1, 3, 4}, {142, 1, 4, 2}, {123, 1, 2, 3}, {432, 4, 3, 2}};
    const auto areas = members(surfac);
    for (int f = 0; f < 4; ++f) {
      const auto c = cross(sub(faces[f][1], faces[f][2]), sub(faces[f][1], faces[f][3]));
      EXPECT_NEAR(areas[f], norm(c) / 2, 2e-5 * norm(c)) << faces[f][0];
      const auto n = unit_normal(faces[f][0]);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], c[i] / norm(c), 2e-5) << faces[f][0];
    }
    for (float v : members(volume)) EXPECT_NEAR(v, vol, 1e-4 * vol) << trial;
    // The sphere: its centre (r1 + p)/2 is equally far from the four points.
    double centre[3];
    const double r = sphere.rsphe;
    {
      // Solve 2 c . (rj - r1) = |rj|^2 - |r1|^2 in double.
      double m[3][4];
      for (int j = 2; j <= 4; ++j) {
        for (int i = 0; i < 3; ++i) m[j - 2][i] = 2 * (p(j, i) - p(1, i));
        m[j - 2][3] = 0;
        for (int i = 0; i < 3; ++i) m[j - 2][3] += p(j, i) * p(j, i) - p(1, i) * p(1, i);
      }
      auto det3 = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
      };
      double a[3][3];
      for (int x = 0; x < 3; ++x) for (int y = 0; y < 3; ++y) a[x][y] = m[x][y];
      const double det = det3(a);
      for (int i = 0; i < 3; ++i) {
        double ai[3][3];
        for (int x = 0; x < 3; ++x) for (int y = 0; y < 3; ++y) ai[x][y] = y == i ? m[x][3] : m[x][y];
        centre[i] = det3(ai) / det;
      }
    }
    for (int j = 1; j <= 4; ++j) {
      const double dist = std::sqrt((p(j, 0) - centre[0]) * (p(j, 0) - centre[0]) +
                                    (p(j, 1) - centre[1]) * (p(j, 1) - centre[1]) +
                                    (p(j, 2) - centre[2]) * (p(j, 2) - centre[2]));
      EXPECT_NEAR(r, dist, 1e-3 * dist) << trial;
    }
    EXPECT_NEAR(sphere.vsphe, 4. / 3. * pi * r * r * r, 1e-5 * sphere.vsphe);
  }
}

TEST(Geometry, FlatAndCollapsedShapesGiveNoInfOrNaN) {
  for (const auto& c : degenerate_shapes) {
    captured_output out;
    cgeompara(c.s);
    EXPECT_EQ(first_non_finite_record(), "") << c.what;
    for (float v : members(volume)) EXPECT_LT(v, 1e-3f) << c.what;
    // No finite sphere passes through coplanar points.
    EXPECT_EQ(sphere.rsphe, std::numeric_limits<float>::max()) << c.what;
    EXPECT_EQ(sphere.vsphe, std::numeric_limits<float>::max()) << c.what;
    for (float a : members(angles)) {
      EXPECT_GE(a, 0.f) << c.what;
      EXPECT_LE(a, float(pi)) << c.what;
    }
  }
  // In the plane z = 0 every height is exactly 0: zero volumes, no warning.
  captured_output out;
  cgeompara(degenerate_shapes[0].s);
  for (float v : members(volume)) EXPECT_EQ(v, 0.f);
  EXPECT_EQ(out.text(), "");
  // All points equal: zero edges, areas and unit normals, every angle pi/2.
  cgeompara(degenerate_shapes[5].s);
  for (float m : members(distan)) EXPECT_EQ(m, 0.f);
  for (float m : members(normal)) EXPECT_EQ(m, 0.f);
  for (float a : members(angles)) EXPECT_FLOAT_EQ(a, float(pi / 2));
}

TEST(Solver, SingularAndRegularSystems) {
  // Equal rows of small integers: an exact zero determinant.
  setmatrix(1, 2, 3, 1, 2, 3, 4, 5, 7);
  float det = -1.f;
  detmatrix(det);
  EXPECT_EQ(det, 0.f);
  EXPECT_EQ(imat1.dd, 1e-30f);
  setmatrix(2, -1, 0, -1, 2, -1, 0, -1, 2);
  detmatrix(det);
  EXPECT_EQ(det, 4.f);
  EXPECT_EQ(imat1.dd, 4.f);
  float x, y, z;
  invmatrix(1, 0, 1, x, y, z);  // solution (1, 1, 1)
  EXPECT_FLOAT_EQ(x, 1.f);
  EXPECT_FLOAT_EQ(y, 1.f);
  EXPECT_FLOAT_EQ(z, 1.f);
  // M p = g over random well-conditioned systems (rows as given).
  formations gen(7);
  for (int trial = 0; trial < 200; ++trial) {
    float m[9];
    for (float& v : m) v = float(gen.uniform(-5, 5));
    for (int k = 0; k < 3; ++k) m[4 * k] += 12.f;  // dominant diagonal
    const float g[3] = {float(gen.uniform(-9, 9)), float(gen.uniform(-9, 9)), float(gen.uniform(-9, 9))};
    setmatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    detmatrix(det);
    float p[3];
    invmatrix(g[0], g[1], g[2], p[0], p[1], p[2]);
    for (int row = 0; row < 3; ++row) {
      const double back = double(m[3 * row]) * p[0] + double(m[3 * row + 1]) * p[1] + double(m[3 * row + 2]) * p[2];
      EXPECT_NEAR(back, g[row], 1e-5) << trial;
    }
  }
}

TEST(Geometry, BarycentreAndTranslation) {
  formations gen(3);
  for (int trial = 0; trial < 50; ++trial) {
    pos12 s = gen.next(50., {1000., -2000., 500.});
    float gx, gy, gz;
    cbaryclus(s, gx, gy, gz);
    double mean[3] = {};
    for (int k = 0; k < 4; ++k) for (int i = 0; i < 3; ++i) mean[i] += s[3 * k + i] / 4.;
    EXPECT_NEAR(gx, mean[0], 1e-3);
    EXPECT_NEAR(gy, mean[1], 1e-3);
    EXPECT_NEAR(gz, mean[2], 1e-3);
    transclus(s, gx, gy, gz);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i] + s[3 + i] + s[6 + i] + s[9 + i], 0.f, 2e-3f);
  }
  // In place: the barycentre written over the positions it is read from.
  pos12 s = right_angled();
  cbaryclus(s, s[0], s[1], s[2]);
  EXPECT_EQ(s[0], 2.5f);
  EXPECT_EQ(s[1], 2.5f);
  EXPECT_EQ(s[2], 2.5f);
}

TEST(Geometry, UnpreciseWarningsInTheirLayout) {
  // cvolumeto measures the face's own vertices against the plane of the
  // normal it is given: tilted normals put them off the plane by known
  // amounts (right-angled tetrahedron, face areas as computed).
  const pos12 s = right_angled();
  cgeompara(s);
  struct tilt {
    const char* what;
    float n134[3], n432[3];
    const char* lines;
  };
  const tilt cases[] = {
      // n . r1 = 0, height n . r2 = 6, vertex 3 at 8: 8/6.
      {"face 134 vertex b", {0.6f, 0.8f, 0.f}, {-1.f, -1.f, -1.f},
       "lib_CLU_tools: unprecise p134-b :     1.333333\n"},
      // Height 1e-5, vertex 3 at 10: 1e6 is too wide for f13.6.
      {"too wide", {1e-6f, 1.f, 0.f}, {-1.f, -1.f, -1.f},
       "lib_CLU_tools: unprecise p134-b :*************\n"},
      // Base 4 at -10, apex 1 at 0: height 10; vertex 3 on the plane,
      // vertex 2 at -5: 0.5.
      {"face 432 vertex c", {1.f, 0.f, 0.f}, {-0.5f, -1.f, -1.f},
       "lib_CLU_tools: unprecise p432-c :     0.500000\n"},
      // Both vertices of face 134 off (3 at 8, 4 at 0.6, height 2).
      {"b before c", {0.2f, 0.8f, 0.06f}, {-1.f, -1.f, -1.f},
       "lib_CLU_tools: unprecise p134-b :     4.000000\n"
       "lib_CLU_tools: unprecise p134-c :     0.300000\n"},
  };
  for (const auto& c : cases) {
    cnormales();
    normal.rx134 = c.n134[0], normal.ry134 = c.n134[1], normal.rz134 = c.n134[2];
    normal.rx432 = c.n432[0], normal.ry432 = c.n432[1], normal.rz432 = c.n432[2];
    captured_output out;
    cvolumeto(s);
    EXPECT_EQ(out.text(), c.lines) << c.what;
  }
}

}  // namespace
}  // namespace tetra

namespace tetra {
namespace {

using namespace tetra_testing;

// A second derivation of the geometry in single precision, written from
// the definitions with the stated evaluation orders: the records must
// agree bit for bit.
struct plain_geometry {
  float d[6];       // d12 d13 d14 d23 d24 d34
  float area[4];    // 134 142 123 432
  float unit[4][3];
  float len[4];
  float vol[4];
  float rsphe, vsphe;
};

plain_geometry derive(const pos12& s) {
  plain_geometry g{};
  auto r = [&](int j, int i) { return s[3 * (j - 1) + i]; };
  const int pairs[6][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  for (int k = 0; k < 6; ++k) {
    float sum = 0.f;
    for (int i = 0; i < 3; ++i) {
      const float c = r(pairs[k][1], i) - r(pairs[k][0], i);
      sum = i == 0 ? c * c : sum + c * c;
    }
    g.d[k] = std::sqrt(sum);
  }
  // Heron with the sides of each face in the order of the table.
  const int sides[4][3] = {{1, 5, 2}, {2, 4, 0}, {0, 3, 1}, {5, 3, 4}};
  for (int f = 0; f < 4; ++f) {
    const float a = g.d[sides[f][0]], b = g.d[sides[f][1]], c = g.d[sides[f][2]];
    const float p = (a + b + c) * 0.5f;
    const float q = (p - a) * p * (p - b) * (p - c);
    g.area[f] = q < 0.f ? 0.f : std::sqrt(q);
  }
  float e12[3], e13[3], e14[3], e23[3], e24[3];
  for (int i = 0; i < 3; ++i) {
    e12[i] = r(2, i) - r(1, i), e13[i] = r(3, i) - r(1, i), e14[i] = r(4, i) - r(1, i);
    e24[i] = e14[i] - e12[i], e23[i] = e13[i] - e12[i];
  }
  const float* crosses[4][2] = {{e13, e14}, {e14, e12}, {e12, e13}, {e24, e23}};
  for (int f = 0; f < 4; ++f) {
    const float* u = crosses[f][0];
    const float* v = crosses[f][1];
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    g.len[f] = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) g.unit[f][i] = g.len[f] < 1e-30f ? 0.f : n[i] / g.len[f];
  }
  const int base_apex[4][2] = {{1, 2}, {1, 3}, {1, 4}, {4, 1}};
  for (int f = 0; f < 4; ++f) {
    auto proj = [&](int j) { return g.unit[f][0] * r(j, 0) + g.unit[f][1] * r(j, 1) + g.unit[f][2] * r(j, 2); };
    const float p = proj(base_apex[f][0]);
    g.vol[f] = std::fabs(proj(base_apex[f][1]) - p) * g.area[f] / 3.f;
  }
  // Sphere: rows r1 - rj, right-hand sides rj . (r1 - rj), Cramer.
  float m[3][3], rhs[3];
  for (int j = 2; j <= 4; ++j) {
    for (int i = 0; i < 3; ++i) m[j - 2][i] = r(1, i) - r(j, i);
    rhs[j - 2] = r(j, 0) * m[j - 2][0] + r(j, 1) * m[j - 2][1] + r(j, 2) * m[j - 2][2];
  }
  const float ax = m[0][0], ay = m[0][1], az = m[0][2], bx = m[1][0], by = m[1][1], bz = m[1][2];
  const float cx = m[2][0], cy = m[2][1], cz = m[2][2];
  const float det = ax * by * cz + bx * cy * az + cx * ay * bz - by * cx * az - ax * cy * bz - bx * ay * cz;
  const float dd = std::fabs(det) > 1e-30f ? det : 1e-30f;
  const float gx = rhs[0], gy = rhs[1], gz = rhs[2];
  const float px = (gx * by * cz + gy * cy * az + gz * ay * bz - by * gz * az - gx * cy * bz - gy * ay * cz) / dd;
  const float py = (gy * ax * cz + gz * bx * az + gx * cx * bz - gy * cx * az - gz * ax * bz - gx * bx * cz) / dd;
  const float pz = (by * ax * gz + cy * bx * gx + ay * cx * gy - by * cx * gx - cy * ax * gy - ay * bx * gz) / dd;
  const float dx = r(1, 0) - px, dy = r(1, 1) - py, dz = r(1, 2) - pz;
  g.rsphe = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  g.vsphe = ((g.rsphe * g.rsphe * g.rsphe) * 12.566371f) / 3.f;
  return g;
}

TEST(Geometry, SecondDerivationAgreesBitForBit) {
  formations gen(777);
  for (int trial = 0; trial < 2000; ++trial) {
    const pos12 s = gen.next(gen.uniform(0.5, 5000.), {gen.uniform(-5e4, 5e4), gen.uniform(-5e4, 5e4), gen.uniform(-5e4, 5e4)});
    captured_output quiet;  // far, small formations may warn
    cgeompara(s);
    const plain_geometry g = derive(s);
    const float d[6] = {distan.d12, distan.d13, distan.d14, distan.d23, distan.d24, distan.d34};
    for (int k = 0; k < 6; ++k) ASSERT_EQ(d[k], g.d[k]) << trial << " edge " << k;
    const auto areas = members(surfac);
    const auto vols = members(volume);
    const auto nrm = members(normal);
    for (int f = 0; f < 4; ++f) {
      ASSERT_EQ(areas[f], g.area[f]) << trial << " face " << f;
      ASSERT_EQ(vols[f], g.vol[f]) << trial << " face " << f;
      ASSERT_EQ(nrm[12 + f], g.len[f]) << trial << " face " << f;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(nrm[4 * i + f], g.unit[f][i]) << trial << " face " << f;
    }
    ASSERT_EQ(sphere.rsphe, g.rsphe) << trial;
    ASSERT_EQ(sphere.vsphe, g.vsphe) << trial;
  }
}

}  // namespace
}  // namespace tetra
