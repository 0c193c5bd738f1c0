// Curlometer: the right-angled tetrahedron in a rotating field, linear
// fields (curl and divergence exact up to rounding, for any numbering),
// small faces, read-outs, the angle routine, the caller's positions, and
// flat and collapsed tetrahedra.
#include "tetra/curlometer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "tetra/geometry.h"
#include "tetra_testing.h"

namespace tetra {
namespace {

using namespace tetra_testing;

struct result {
  float vjx, vjy, vjz, curl, div, ajb, elong, plana;
};

result run(const pos12& s, const pos12& b) {
  result r{};
  cocurldiv(s, b, r.vjx, r.vjy, r.vjz, r.curl, r.div, r.ajb, r.elong, r.plana);
  return r;
}

// B = (-y, x, 0) on the right-angled tetrahedron.
const pos12 rotating{0, 0, 0, 0, 10, 0, -10, 0, 0, 0, 0, 0};

// B = r at each spacecraft: divergence 3 nT/km.
pos12 radial(const pos12& s) { return s; }

TEST(Curlometer, RightAngledTetrahedronInARotatingField) {
  const pos12 s = right_angled();
  captured_output out;
  cgeompara(s);
  csomdebdl(s, rotating);
  EXPECT_EQ(densit.gj134, 0.f);
  EXPECT_EQ(densit.gj142, 0.f);
  EXPECT_FLOAT_EQ(densit.gj123, 1.591549f);
  EXPECT_NEAR(densit.gj432, -0.918881f, 1e-6f);
  for (int iface = 1; iface <= 4; ++iface) {
    float jx = -1, jy = -1, jz = -1;
    ccurlinco(iface, jx, jy, jz);
    EXPECT_NEAR(jx, 0.f, 1e-6f) << iface;
    EXPECT_NEAR(jy, 0.f, 1e-6f) << iface;
    EXPECT_FLOAT_EQ(jz, 1.591549f) << iface;
  }
  EXPECT_FLOAT_EQ(vdensi.gjm432, 1.591549f);
  EXPECT_FLOAT_EQ(std::fabs(determ.d432), 1.f);  // normals x, y, z

  const result r = run(s, rotating);
  EXPECT_NEAR(r.vjx, 0.f, 1e-3f);
  EXPECT_NEAR(r.vjy, 0.f, 1e-3f);
  EXPECT_FLOAT_EQ(r.vjz, 1591.549f);
  EXPECT_NEAR(r.curl, 0.002f, 1e-8f);  // 2 nT/km
  EXPECT_NEAR(r.div, 0.f, 1e-9f);
  EXPECT_FLOAT_EQ(r.ajb, 90.f);
  EXPECT_NEAR(r.elong, 0.f, 1e-6f);
  EXPECT_FLOAT_EQ(r.plana, 0.5f);
  EXPECT_EQ(out.text(), "");
}

TEST(Curlometer, UniformFieldCarriesNoCurrent) {
  const result r = run(right_angled(), {0, 0, 10, 0, 0, 10, 0, 0, 10, 0, 0, 10});
  EXPECT_EQ(r.vjx, 0.f);
  EXPECT_EQ(r.vjy, 0.f);
  EXPECT_EQ(r.vjz, 0.f);
  EXPECT_EQ(r.curl, 0.f);
  EXPECT_EQ(r.ajb, 0.f);
  EXPECT_NEAR(r.div, 0.f, 1e-9f);
}

TEST(Curlometer, DivergenceOfBEqualsRIsOutwardForEveryNumbering) {
  // div r = 3 nT/km = 0.003 nT/m, whatever the order of the spacecraft.
  std::array<int, 4> order{1, 2, 3, 4};
  int count = 0;
  do {
    for (const pos12& base_shape : {right_angled(), regular(25.f)}) {
      const pos12 s = relabel(base_shape, order);
      const result r = run(s, radial(s));
      EXPECT_NEAR(r.div, 0.003f, 2e-9f) << order[0] << order[1] << order[2] << order[3];
      // The per-face figures stay along the face normals: inward for a
      // right-handed numbering, where their sum is -3 nT/km.
      const float sum = divdeb.div134 + divdeb.div142 + divdeb.div123 + divdeb.div432;
      EXPECT_NEAR(sum, signed_volume(s) > 0 ? -3.f : 3.f, 2e-5f);
    }
    ++count;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(count, 24);
}

TEST(Curlometer, LinearFieldsGiveTheirCurlAndDivergence) {
  // J = curl B / mu0: nT/km over 1.2566371 gives uA/m2, times 1000 nA/m2.
  formations gen(2026);
  for (int trial = 0; trial < 400; ++trial) {
    const double size = gen.uniform(20., 3000.);
    pos12 s = gen.next(size, {gen.uniform(-3e4, 3e4), gen.uniform(-3e4, 3e4), gen.uniform(-3e4, 3e4)});
    if (trial % 2) s = relabel(s, {2, 1, 3, 4});
    const auto g = gen.gradient(0.2);
    const pos12 b = linear_field(s, {gen.uniform(-40, 40), gen.uniform(-40, 40), gen.uniform(-40, 40)}, g);
    const result r = run(s, b);
    double bmax = 0.;
    for (float v : b) bmax = std::max(bmax, double(std::fabs(v)));
    const double tol = 1e-5 * bmax / size;  // nT/km: field rounding over the size
    const double curl[3] = {g[2][1] - g[1][2], g[0][2] - g[2][0], g[1][0] - g[0][1]};
    const double vj[3] = {r.vjx, r.vjy, r.vjz};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(vj[i], 1000. * curl[i] / 1.2566371, 1000. * tol / 1.2566371) << trial << " axis " << i;
    }
    // The fluxes go through areas, unit normals and volumes: a few times
    // the rounding of the circulations.
    EXPECT_NEAR(r.div, (g[0][0] + g[1][1] + g[2][2]) / 1000., 4 * tol / 1000.) << trial;
    const double jmod = std::sqrt(vj[0] * vj[0] + vj[1] * vj[1] + vj[2] * vj[2]);
    EXPECT_NEAR(r.curl, jmod * 1.2566361e-6, 1e-6 * r.curl);
  }
}

TEST(Curlometer, SmallFaceGivesZeroCurrentAndFreshRecords) {
  // A first tetrahedron leaves currents in the records ...
  run(right_angled(), rotating);
  ASSERT_NE(densit.gj123, 0.f);
  ASSERT_NE(determ.d432, 0.f);
  // ... and the same shape at a tenth of the size (faces of 0.5 km2)
  // replaces every one of them by zero.
  pos12 s = right_angled();
  for (float& v : s) v *= 0.1f;
  captured_output out;
  const result r = run(s, radial(s));
  EXPECT_EQ(out.text(), " *** csomdebdl: one face area < 1 km2, J set to zero\n");
  for (float v : members(vdensi)) EXPECT_EQ(v, 0.f);
  for (float v : members(densit)) EXPECT_EQ(v, 0.f);
  for (float v : members(determ)) EXPECT_EQ(v, 0.f);
  EXPECT_EQ(r.vjz, 0.f);
  EXPECT_EQ(r.curl, 0.f);
  EXPECT_EQ(r.ajb, 0.f);
  EXPECT_NEAR(r.div, 0.003f, 1e-8f);  // still computed
  EXPECT_FLOAT_EQ(r.plana, 0.5f);
}

TEST(Curlometer, ReadOutsByFace) {
  vdensi = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};
  divdeb = {21, 22, 23, 24};
  for (int iface = 1; iface <= 4; ++iface) {
    float x, y, z, d;
    ccurlinco(iface, x, y, z);
    cdivlinco(iface, d);
    EXPECT_EQ(x, float(iface));
    EXPECT_EQ(y, float(iface + 4));
    EXPECT_EQ(z, float(iface + 8));
    EXPECT_EQ(d, float(iface + 20));
  }
  for (int iface : {0, 5, -1, 134}) {
    float x = -9, y = -9, z = -9, d = -9;
    ccurlinco(iface, x, y, z);
    cdivlinco(iface, d);
    EXPECT_EQ(x, -9.f);
    EXPECT_EQ(y, -9.f);
    EXPECT_EQ(z, -9.f);
    EXPECT_EQ(d, -9.f);
  }
}

TEST(AngleAndRatio, VectorsAndTheRoundingBranches) {
  const double pi = std::numbers::pi;
  struct angle_case {
    float u[3], v[3];
    double angle, tol;
    float ratio;
  };
  const angle_case cases[] = {
      {{1, 0, 0}, {2, 0, 0}, std::acos(1 - 1e-13), 1e-8, 0.5f},  // pulled off 1: about 4.5e-7
      {{1, 0, 0}, {0, 2, 0}, pi / 2, 1e-7, 0.5f},
      {{0, 3, 4}, {0, -6, -8}, pi, 1e-6, 0.5f},
      {{1, 1, 0}, {0, 0, 0.5f}, pi / 2, 1e-7, float(std::sqrt(2.) / 0.5)},
  };
  for (const auto& c : cases) {
    captured_output out;
    float angle = -1, ratio = -1;
    cangratbis(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2], angle, ratio);
    EXPECT_NEAR(angle, c.angle, c.tol);
    EXPECT_FLOAT_EQ(ratio, c.ratio);
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_GT(std::acos(1 - 1e-13), 4.4e-7);
  // A zero vector has no direction.
  for (const auto& uv : {std::array<float, 6>{0, 0, 0, 1, 0, 0}, std::array<float, 6>{1, 0, 0, 0, 0, 0}}) {
    captured_output out;
    float angle = -1, ratio = -1;
    cangratbis(uv[0], uv[1], uv[2], uv[3], uv[4], uv[5], angle, ratio);
    EXPECT_EQ(angle, 0.f);
    EXPECT_EQ(ratio, 0.f);
    EXPECT_EQ(out.text(), "  *** Vuraruro/cp_angle_and_ratio: zero-length vector, angle and ratio set to 0.\n");
  }
  // Cosines past +-1: the warning lines and the angle of the limit.
  captured_output out;
  EXPECT_EQ(detail::angle_from_cosine(1.0000001), 0.f);
  EXPECT_EQ(detail::angle_from_cosine(-1.0000001), 3.1415927f);
  EXPECT_EQ(out.text(),
            "  *** Vuraruro/cp_angle_and_ratio: cos > 1 !!!\n"
            "                        angle set to 0.\n"
            "  *** Vuraruro/cp_angle_and_ratio: cos < -1 !!!\n"
            "                        angle set to pi.\n");
}

TEST(Curlometer, CallersPositionsComeBackBitForBit) {
  // Formations 20,000 km from the origin: moving them to their barycentre
  // and back changes some coordinates in the last bit, so the routine must
  // not do that to the caller's array.
  formations gen(51);
  int changed_by_round_trip = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const double az = gen.uniform(0, 2 * std::numbers::pi);
    const pos12 given = gen.next(gen.uniform(50, 5000), {2e4 * std::cos(az), 2e4 * std::sin(az), gen.uniform(-3e3, 3e3)});
    pos12 s = given;
    const pos12 b = linear_field(s, {5, -3, 20}, gen.gradient(0.01));
    run(s, b);
    EXPECT_EQ(std::memcmp(s.data(), given.data(), sizeof s), 0) << trial;
    pos12 moved = given;
    float gx, gy, gz;
    cbaryclus(moved, gx, gy, gz);
    transclus(moved, gx, gy, gz);
    transclus(moved, -gx, -gy, -gz);
    changed_by_round_trip += std::memcmp(moved.data(), given.data(), sizeof moved) != 0;
  }
  EXPECT_GT(changed_by_round_trip, 0);  // the fixture does reach the fault
}

TEST(Curlometer, FlatAndCollapsedTetrahedraGiveNoInfOrNaN) {
  const pos12 b{1, 2, 3, -4, 5, 6, 7, -8, 9, 10, 11, -12};
  for (const auto& c : degenerate_shapes) {
    captured_output out;
    const result r = run(c.s, b);
    for (float v : {r.vjx, r.vjy, r.vjz, r.curl, r.div, r.ajb, r.elong, r.plana}) {
      EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
    EXPECT_EQ(first_non_finite_record(), "") << c.what;
    EXPECT_EQ(r.div, 0.f) << c.what;
    for (float v : members(divdeb)) EXPECT_EQ(v, 0.f) << c.what;
    EXPECT_NE(out.text().find(" *** csomdebds: tetrahedron without volume, div set to zero\n"),
              std::string::npos) << c.what;
    EXPECT_EQ(r.plana, 1.f) << c.what;
  }
  // Three in line: a face of zero area, so the face-area path as well.
  captured_output out;
  const result r = run(degenerate_shapes[2].s, b);
  EXPECT_EQ(out.text(),
            " *** csomdebdl: one face area < 1 km2, J set to zero\n"
            " *** csomdebds: tetrahedron without volume, div set to zero\n");
  EXPECT_EQ(r.curl, 0.f);
  // All four equal: elongation and planarity 1.
  const result p = run(degenerate_shapes[5].s, b);
  EXPECT_EQ(p.elong, 1.f);
  EXPECT_EQ(p.plana, 1.f);
  // Flat but with faces of 1 km2 or more: the spacecraft systems are
  // singular and their results stay within +-1e15.
  run(degenerate_shapes[1].s, b);
  for (float v : members(vdensi)) EXPECT_LE(std::fabs(v), 1.8e15f);
}

// Four points of one plane with every face of 1 km2 or more: the divergence
// finds no volume, and the current has none to be estimated in.
TEST(Curlometer, FlatTetrahedronWithLargeFacesCarriesNoCurrent) {
  const pos12 b{1, 2, 3, -4, 5, 6, 7, -8, 9, 10, 11, -12};
  const struct {
    const char* what;
    pos12 s;
  } flat[] = {
      {"four in the plane x + y + z = 10", {10, 0, 0, 0, 10, 0, 0, 0, 10, -5, 5, 10}},
      {"four in the tilted plane x + y + z = 30", degenerate_shapes[1].s},
      {"four in the plane z = 0 (a 10 km square)", degenerate_shapes[0].s},
  };
  for (const auto& c : flat) {
    SCOPED_TRACE(c.what);
    run(right_angled(), rotating);  // records of a real current first
    captured_output out;
    const result r = run(c.s, b);
    for (float a : members(surfac)) ASSERT_GE(a, 1.f) << "the fixture must reach the flat path";
    // After the volume routine's own warnings, if any.
    EXPECT_TRUE(out.text().ends_with(" *** cocurldiv: tetrahedron without volume, J set to zero\n"
                                     " *** csomdebds: tetrahedron without volume, div set to zero\n"))
        << out.text();
    EXPECT_EQ(r.vjx, 0.f);
    EXPECT_EQ(r.vjy, 0.f);
    EXPECT_EQ(r.vjz, 0.f);
    EXPECT_EQ(r.curl, 0.f);
    EXPECT_EQ(r.ajb, 0.f);
    EXPECT_EQ(r.div, 0.f);
    for (float v : members(vdensi)) EXPECT_EQ(v, 0.f);
    for (float v : members(densit)) EXPECT_EQ(v, 0.f);
    for (float v : members(determ)) EXPECT_EQ(v, 0.f);
    EXPECT_EQ(r.plana, 1.f);  // the shape is still described
  }
  // Flat within float rounding, away from the origin: whenever the
  // divergence finds no volume, the current is zero too.
  formations gen(23);
  int flat_found = 0;
  for (int trial = 0; trial < 200; ++trial) {
    pos12 s = gen.next(gen.uniform(20., 2000.), {gen.uniform(-3e4, 3e4), gen.uniform(-3e4, 3e4), 0.});
    flatten(s);
    captured_output out;
    const result r = run(s, b);
    const bool no_volume = out.text().find("csomdebds: tetrahedron without volume") != std::string::npos;
    const bool small = out.text().find("one face area < 1 km2") != std::string::npos;
    if (!no_volume || small) continue;
    ++flat_found;
    EXPECT_NE(out.text().find(" *** cocurldiv: tetrahedron without volume, J set to zero\n"), std::string::npos)
        << trial;
    EXPECT_EQ(r.curl, 0.f) << trial;
    EXPECT_EQ(r.vjx, 0.f) << trial;
  }
  EXPECT_GT(flat_found, 100);
}

TEST(Curlometer, NonFinitePositionOrFieldGivesZeroResults) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct non_finite_case {
    bool in_field;
    int index;  // spacecraft index / 3 + 1, component index % 3
    float value;
    const char* line;
  };
  const non_finite_case cases[] = {
      {false, 4, nan, " *** cocurldiv: position of spacecraft 2 not finite, results set to zero: y= NaN\n"},
      {false, 9, -inf, " *** cocurldiv: position of spacecraft 4 not finite, results set to zero: x= -Infinity\n"},
      {true, 2, inf, " *** cocurldiv: field of spacecraft 1 not finite, results set to zero: z= Infinity\n"},
      {true, 8, nan, " *** cocurldiv: field of spacecraft 3 not finite, results set to zero: z= NaN\n"},
  };
  for (const non_finite_case& c : cases) {
    SCOPED_TRACE(c.line);
    run(right_angled(), rotating);  // records of a real estimate first
    pos12 s = right_angled(), b = rotating;
    (c.in_field ? b : s)[std::size_t(c.index)] = c.value;
    captured_output out;
    const result r = run(s, b);
    EXPECT_EQ(out.text(), c.line);
    for (float v : {r.vjx, r.vjy, r.vjz, r.curl, r.div, r.ajb, r.elong, r.plana}) EXPECT_EQ(v, 0.f);
    for (float v : members(vdensi)) EXPECT_EQ(v, 0.f);
    for (float v : members(densit)) EXPECT_EQ(v, 0.f);
    for (float v : members(determ)) EXPECT_EQ(v, 0.f);
    for (float v : members(divdeb)) EXPECT_EQ(v, 0.f);
  }
}

}  // namespace
}  // namespace tetra

namespace tetra {
namespace {

using namespace tetra_testing;

// A second derivation of the face and spacecraft currents and of the mean
// current and outward divergence of cocurldiv, in single precision from the
// definitions with the stated evaluation orders, on the geometry records
// (checked on their own): the results must agree bit for bit.
TEST(Curlometer, SecondDerivationAgreesBitForBit) {
  formations gen(31337);
  for (int trial = 0; trial < 1000; ++trial) {
    pos12 given = gen.next(gen.uniform(5., 3000.), {gen.uniform(-3e4, 3e4), gen.uniform(-3e4, 3e4), 0.});
    if (trial % 3 == 0) given = relabel(given, {1, 3, 2, 4});
    const pos12 b = linear_field(given, {gen.uniform(-30, 30), gen.uniform(-30, 30), gen.uniform(-30, 30)},
                                 gen.gradient(0.05));
    // cocurldiv works on the positions moved to their barycentre.
    pos12 s = given;
    float gx0, gy0, gz0;
    cbaryclus(s, gx0, gy0, gz0);
    transclus(s, gx0, gy0, gz0);
    cgeompara(s);
    csomdebdl(s, b);
    csomdebds(b);
    auto r = [&](int j, int i) { return s[3 * (j - 1) + i]; };
    auto bf = [&](int j, int i) { return b[3 * (j - 1) + i]; };
    auto term = [&](int i, int j) {  // r_ij . (B_i + B_j) 0.5
      float sum = 0.f;
      for (int c = 0; c < 3; ++c) {
        const float p = (r(j, c) - r(i, c)) * ((bf(i, c) + bf(j, c)) * 0.5f);
        sum = c == 0 ? p : sum + p;
      }
      return sum;
    };
    const int paths[4][3] = {{1, 3, 4}, {1, 4, 2}, {1, 2, 3}, {4, 3, 2}};
    const auto areas = members(surfac);
    const auto nr = members(normal);
    float gj[4];
    for (int f = 0; f < 4; ++f) {
      const int* p = paths[f];
      const float circ = term(p[0], p[1]) + term(p[1], p[2]) + term(p[2], p[0]);
      gj[f] = circ / 1.2566371f / areas[f];
      ASSERT_EQ(members(densit)[f], gj[f]) << trial << " face " << f;
    }
    // Spacecraft 1, 2, 3, 4 use faces (0 1 2), (1 2 3), (2 3 0), (3 0 1) and
    // are filed under faces 3, 0, 1, 2.
    float mean[3] = {};
    for (int sc = 0; sc < 4; ++sc) {
      const int f[3] = {sc, (sc + 1) % 4, (sc + 2) % 4};
      const int filed = (sc + 3) % 4;
      auto n = [&](int row, int i) { return nr[4 * i + f[row]]; };
      const float ax = n(0, 0), ay = n(0, 1), az = n(0, 2), bx = n(1, 0), by = n(1, 1), bz = n(1, 2);
      const float cx = n(2, 0), cy = n(2, 1), cz = n(2, 2);
      const float gx = gj[f[0]], gy = gj[f[1]], gz = gj[f[2]];
      const float det = ax * by * cz + bx * cy * az + cx * ay * bz - by * cx * az - ax * cy * bz - bx * ay * cz;
      const float dd = std::fabs(det) > 1e-30f ? det : 1e-30f;
      float j[3] = {(gx * by * cz + gy * cy * az + gz * ay * bz - by * gz * az - gx * cy * bz - gy * ay * cz) / dd,
                    (gy * ax * cz + gz * bx * az + gx * cx * bz - gy * cx * az - gz * ax * bz - gx * bx * cz) / dd,
                    (by * ax * gz + cy * bx * gx + ay * cx * gy - by * cx * gx - cy * ax * gy - ay * bx * gz) / dd};
      for (float& v : j) v = std::min(std::max(v, -1e15f), 1e15f);
      ASSERT_EQ(members(determ)[filed], det) << trial;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(members(vdensi)[4 * i + filed], j[i]) << trial;
      ASSERT_EQ(members(vdensi)[12 + filed], std::sqrt(j[0] * j[0] + j[1] * j[1] + j[2] * j[2]));
    }
    for (int i = 0; i < 3; ++i) {
      mean[i] = (((members(vdensi)[4 * i] + members(vdensi)[4 * i + 1]) + members(vdensi)[4 * i + 2]) +
                 members(vdensi)[4 * i + 3]) * 0.25f * 1000.f;
    }
    // Face fluxes over the mean volume; the outward sum, nT/m.
    const auto vols = members(volume);
    const float vmean = (vols[0] + vols[1] + vols[2] + vols[3]) * 0.25f;
    float div[4];
    for (int f = 0; f < 4; ++f) {
      const int* p = paths[f];
      float flux = 0.f;
      for (int c = 0; c < 3; ++c) {
        const float bmean = (bf(p[0], c) + bf(p[1], c) + bf(p[2], c)) / 3.f;
        flux = c == 0 ? bmean * nr[f] : flux + bmean * nr[4 * c + f];
      }
      div[f] = flux * areas[f] / vmean;
      ASSERT_EQ(members(divdeb)[f], div[f]) << trial << " face " << f;
    }
    const float sum = ((div[0] + div[1]) + div[2]) + div[3];
    const float outward = signed_volume(s) > 0 ? -sum : sum;
    float vjx, vjy, vjz, curl, dv, ajb, elong, plana;
    cocurldiv(given, b, vjx, vjy, vjz, curl, dv, ajb, elong, plana);
    ASSERT_EQ(vjx, mean[0]);
    ASSERT_EQ(vjy, mean[1]);
    ASSERT_EQ(vjz, mean[2]);
    ASSERT_EQ(dv, outward / 1000.f);
  }
}

}  // namespace
}  // namespace tetra
