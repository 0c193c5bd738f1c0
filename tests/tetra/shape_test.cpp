// Shape ellipsoid and quality criteria: the Jacobi routine by its defining
// identity, the ellipsoid of the standard tetrahedra, the 25 criteria
// against values worked out from the geometry, the labels, the stop, and
// flat and collapsed shapes.
#include "tetra/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tetra/geometry.h"
#include "tetra_testing.h"
#include "testutil.h"

namespace tetra {
namespace {

using namespace tetra_testing;

TEST(Eigen, PublishedSmallMatrix) {
  // [[2,1,0],[1,2,0],[0,0,5]]: eigenvalues 5, 3, 1.
  double a[6] = {2, 1, 2, 0, 0, 5};
  double r[9];
  ceigenval(a, r, 3, 0);
  EXPECT_DOUBLE_EQ(a[0], 5.);
  EXPECT_DOUBLE_EQ(a[2], 3.);
  EXPECT_DOUBLE_EQ(a[5], 1.);
  const double h = std::sqrt(0.5);
  const double expected[3][3] = {{0, 0, 1}, {h, h, 0}, {h, -h, 0}};
  for (int k = 0; k < 3; ++k) {
    // An eigenvector is fixed only up to sign, so each one is compared after turning it to agree
    // with the expected vector.
    const double sign = (r[3 * k] * expected[k][0] + r[3 * k + 1] * expected[k][1] + r[3 * k + 2] * expected[k][2]) < 0 ? -1 : 1;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[3 * k + i], sign * expected[k][i], 1e-14) << k;
  }
  // Eigenvalues only: r untouched.
  double b[6] = {2, 1, 2, 0, 0, 5};
  double untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  // Flag 1 asks for eigenvalues only, and r must keep its 7s.
  ceigenval(b, untouched, 3, 1);
  EXPECT_DOUBLE_EQ(b[0], 5.);
  EXPECT_DOUBLE_EQ(b[5], 1.);
  for (double v : untouched) EXPECT_EQ(v, 7.);
}

TEST(Eigen, RandomSymmetricMatricesSatisfyAvEqualsLambdaV) {
  formations gen(99);
  for (int n = 1; n <= 4; ++n) {
    for (int trial = 0; trial < 100; ++trial) {
      double full[4][4];
      // Packed slot of 0-based (i, j), i ≤ j, is i + j(j+1)/2, the same layout as the 1-based
      // packed form.
      std::vector<double> a(static_cast<std::size_t>(n * (n + 1) / 2)), r(static_cast<std::size_t>(n * n));
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i) {
          full[i][j] = full[j][i] = gen.uniform(-10, 10);
          a[static_cast<std::size_t>(i + j * (j + 1) / 2)] = full[i][j];
        }
      }
      ceigenval(a, r, n, 0);
      double previous = 1e300;
      for (int k = 0; k < n; ++k) {
        // The k-th eigenvalue is the diagonal slot k + k(k+1)/2: 0, 2, 5, 9.
        const double lambda = a[static_cast<std::size_t>(k + k * (k + 1) / 2)];
        // Eigenvalues must not rise, each column must satisfy A v = λ v, and the columns must be
        // orthonormal.
        EXPECT_LE(lambda, previous);
        previous = lambda;
        for (int i = 0; i < n; ++i) {
          double av = 0.;
          for (int j = 0; j < n; ++j) av += full[i][j] * r[static_cast<std::size_t>(j + n * k)];
          EXPECT_NEAR(av, lambda * r[static_cast<std::size_t>(i + n * k)], 1e-9) << n << " " << trial;
        }
        for (int l = 0; l < n; ++l) {  // orthonormal columns
          double dot = 0.;
          for (int i = 0; i < n; ++i) dot += r[static_cast<std::size_t>(i + n * k)] * r[static_cast<std::size_t>(i + n * l)];
          EXPECT_NEAR(dot, k == l ? 1. : 0., 1e-12);
        }
      }
    }
  }
}

// Order 4 needs 10 packed slots and 16 in r; a has only 6, so the call stops even when r is large
// enough.
TEST(Eigen, StopsWhenTheArraysAreTooShortForTheOrder) {
  double a[6] = {};
  double r[9] = {};
  EXPECT_STOP(ceigenval(a, r, 4, 0), "CEIGENVAL      *** ABORTED ! ARRAYS TOO SHORT FOR ORDER N", "");
  double r4[16] = {};
  EXPECT_STOP(ceigenval(a, r4, 4, 0), "CEIGENVAL      *** ABORTED ! ARRAYS TOO SHORT FOR ORDER N", "");
}

// Semi-axes 10√2, 10√2 and 5√2: a = b gives elongation 0, and c/b = 0.5 gives planarity 0.5.
TEST(Ellipsoid, StandardTetrahedra) {
  double a, b, c, gl, gf;
  double dir[9];
  cellicrit(right_angled(), a, b, c, dir, gl, gf);
  EXPECT_NEAR(a, 14.142136, 1e-6);
  EXPECT_NEAR(b, 14.142136, 1e-6);
  EXPECT_NEAR(c, 7.071068, 1e-6);
  const double r3 = 1. / std::sqrt(3.);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dir[6 + i], r3, 1e-12);  // shortest along (1,1,1)
  EXPECT_NEAR(gl, 0., 1e-12);
  EXPECT_NEAR(gf, 0.5, 1e-12);

  cellicrit(regular(10.f), a, b, c, dir, gl, gf);
  for (double axis : {a, b, c}) EXPECT_NEAR(axis, 10., 1e-5);
  EXPECT_NEAR(gl, 0., 1e-6);
  EXPECT_NEAR(gf, 0., 1e-6);

  // The float interface must give cellicrit's double results rounded to float.
  float scalax[3], vectax[9];
  cellipara(right_angled(), scalax, vectax);
  cellicrit(right_angled(), a, b, c, dir, gl, gf);
  EXPECT_EQ(scalax[0], float(a));
  EXPECT_EQ(scalax[2], float(c));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(vectax[k], float(dir[k]));
}

TEST(Ellipsoid, RandomFormationsByTheShapeMatrix) {
  // E dir_k = sax_k^2 dir_k with E = 2 sum (r - g)(r - g)^T, worked in
  // double here; directions unit, with x >= 0.
  formations gen(4);
  for (int trial = 0; trial < 200; ++trial) {
    // Random size, with the formation moved up to 10^4 along x.
    const pos12 s = gen.next(gen.uniform(1, 1000), {gen.uniform(-1e4, 1e4), 0., 0.});
    double pos[12], sax[3], dir[9];
    for (int k = 0; k < 12; ++k) pos[k] = s[k];
    quaellips(pos, sax, dir);
    double g[3] = {};
    for (int k = 0; k < 4; ++k) for (int i = 0; i < 3; ++i) g[i] += pos[3 * k + i] / 4;
    double e[3][3] = {};
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) e[i][j] += 2 * (pos[3 * k + i] - g[i]) * (pos[3 * k + j] - g[j]);
      }
    }
    EXPECT_GE(sax[0], sax[1]);
    EXPECT_GE(sax[1], sax[2]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(dir[3 * k], 0.);
      for (int i = 0; i < 3; ++i) {
        const double ev = e[i][0] * dir[3 * k] + e[i][1] * dir[3 * k + 1] + e[i][2] * dir[3 * k + 2];
        // The tolerance scales with the largest eigenvalue sax[0]².
        EXPECT_NEAR(ev, sax[k] * sax[k] * dir[3 * k + i], 1e-9 * sax[0] * sax[0]) << trial;
      }
    }
  }
}

// The 25 criteria of the right-angled tetrahedron, from its closed-form
// geometry (edges 10 and 10 sqrt 2, faces 50 and 50 sqrt 3, volume 1000/6,
// sphere radius 5 sqrt 3, semi-axes 10 sqrt 2, 10 sqrt 2, 5 sqrt 2, reciprocal
// vectors of lengths 0.1 and 0.1 sqrt 3).
std::array<double, 25> right_angled_criteria() {
  const double pi = std::numbers::pi;
  // Three edges of 10 and three of 10√2, so the mean of the six is their midpoint; the angles
  // split evenly between the two values in the same way.
  const double dmin = 10, dmax = 10 * std::sqrt(2.), dmoy = (dmin + dmax) / 2;
  const double amin = pi / 2, amax = std::acos(-1 / std::sqrt(3.)), amoy = (amin + amax) / 2;
  const double smin = 50, smax = 50 * std::sqrt(3.);
  const double smoy = dmoy * dmoy * std::sqrt(3.), vmoy = dmoy * dmoy * dmoy * std::sqrt(2.) / 12;
  const double surf = 3 * smin + smax, volu = 1000. / 6;
  // The circumscribed sphere is that of the cube on the three legs, with a radius of half its
  // diagonal.
  const double rs = 5 * std::sqrt(3.), vsphe = 4. / 3 * pi * rs * rs * rs;
  const double a = 10 * std::sqrt(2.), b = a, c = 5 * std::sqrt(2.), l = 1 - b / a, f = 1 - c / b;
  std::array<double, 25> v{};
  v[0] = dmin / dmax, v[1] = amin / amax, v[2] = smin / smax, v[3] = dmin / dmoy, v[4] = amin / amoy;
  v[5] = 4 * smin / smoy, v[6] = surf / smoy, v[7] = volu / vmoy;
  // Normalised by the regular tetrahedron's V/S^1.5, so a regular shape gives 1.
  v[8] = volu / std::pow(surf, 1.5) / (std::sqrt(2.) / 12 / std::pow(std::sqrt(3.), 1.5));
  v[9] = std::cbrt(volu / vsphe / (2. / (3 * std::sqrt(3.) * pi)));
  v[10] = (v[6] + v[7] + 1) / 3, v[11] = (v[6] + v[7] + v[0]) / 3, v[12] = (v[10] * 3 - 1) / 2;
  v[13] = b / a, v[14] = c / a, v[15] = c / b, v[16] = (a + b + c) / (3 * a), v[17] = (v[16] - 1. / 3) * 1.5;
  v[18] = 1. / 3;
  v[19] = 1 - std::sqrt((l * l + f * f) / 2), v[20] = 1 - (l + f) * (l + f) / 4;
  v[21] = std::sqrt((1 - l) * (1 - f)), v[22] = 1 - std::sqrt(std::pow(l * l + f * f, 1.5) / (l + f));
  v[23] = l, v[24] = f;
  return v;
}

TEST(Criteria, RightAngledTetrahedron) {
  const pos12 s = right_angled();
  cgeompara(s);
  double v[25];
  char t[25 * 40];
  // Labels are 40 characters each, so t holds 25 × 40 characters.
  cgeomcrit(s, v, t, 40, 25);
  const auto expected = right_angled_criteria();
  for (int k = 0; k < 25; ++k) EXPECT_NEAR(v[k], expected[k], 2e-6) << "criterion " << k + 1;
  EXPECT_NEAR(v[0], 0.7071068, 1e-7);
  EXPECT_NEAR(v[18], 0.333333, 1e-6);
  // The constants of the regular tetrahedron, as used.
  EXPECT_NEAR(std::sqrt(2.) / 12 / std::pow(std::sqrt(3.), 1.5), 0.051700268, 1e-8);  // as a single-precision value
  EXPECT_NEAR(2. / (3 * std::sqrt(3.) * std::numbers::pi), 0.122517526, 1e-8);
}

TEST(Criteria, RegularTetrahedra) {
  // Criteria 1 to 23 are 1, 24 and 25 are 0.
  const pos12 s = regular(10.f);
  cgeompara(s);
  double v[25];
  char t[25];
  // A label width of 1 needs only 25 characters.
  cgeomcrit(s, v, t, 1, 25);
  for (int k = 0; k < 23; ++k) EXPECT_NEAR(v[k], 1., 1e-5) << "criterion " << k + 1;
  EXPECT_NEAR(v[23], 0., 1e-6);
  EXPECT_NEAR(v[24], 0., 1e-6);
  // On alternate corners of a cube the three semi-axes come out exactly
  // equal: L = F = 0, and criterion 23 takes its limit 1.
  cgeompara(cube_corners());
  cgeomcrit(cube_corners(), v, t, 1, 25);
  EXPECT_EQ(v[23], 0.);
  EXPECT_EQ(v[24], 0.);
  EXPECT_EQ(v[22], 1.);
  EXPECT_EQ(v[13], 1.);
  EXPECT_EQ(v[19], 1.);
}

TEST(Criteria, LabelsPaddedOrCut) {
  const pos12 s = right_angled();
  cgeompara(s);
  double v[25];
  std::array<char, 10> t10[25];
  // A width of 10 pads short labels with blanks and cuts long ones, as "Angle min/" shows.
  cgeomcrit<10>(s, v, t10, 25);
  auto text = [](const std::array<char, 10>& e) { return std::string(e.begin(), e.end()); };
  EXPECT_EQ(text(t10[0]), "Dmin/Dmax ");
  EXPECT_EQ(text(t10[1]), "Angle min/");
  EXPECT_EQ(text(t10[13]), "b/a       ");
  EXPECT_EQ(text(t10[24]), "Planarity ");
  // Long enough for every label: each whole, then blanks.
  const char* full[25] = {
      "Dmin/Dmax", "Angle min/Angle max", "Surf. min/Surf. max", "Dmin/Dmoy", "Angle min/Angle moy",
      "4*Surf. min/Surf. moy", "Surf. tot/Surf. moy", "Volume/Vol.  moy", "(Volume/Surf. tot. **3/2)*norm",
      "(Volume/vol. sphere)*norm", "(Vol./Vol.moy + Surf./Surf.moy + 1)/3",
      "(Vol./Vol.moy + Surf./Surf.moy + Dmin/Dmax)/3", "(Qgm-1)/2.", "b/a", "c/a", "c/b", "(a+b+c)/3a",
      "0.5(a+b+c/a -1)", "K2min/K2max base bary", "1.-sqrt((L2+F2)/2.)", "1.-0.25(L+F)**2",
      "sqrt[(1-L)(1-F)]", "1-sqrt[(L2+F2)**3/2]/(L+F)", "Elongation", "Planarity"};
  std::array<char, 50> t50[25];
  cgeomcrit<50>(s, v, t50, 25);
  for (int k = 0; k < 25; ++k) {
    std::string want = full[k];
    want.resize(50, ' ');
    EXPECT_EQ(std::string(t50[k].begin(), t50[k].end()), want) << k + 1;
  }
  // Element length 0: values only.
  std::array<char, 0> t0[25];
  double v0[25] = {};
  cgeomcrit<0>(s, v0, t0, 25);
  EXPECT_EQ(v0[0], v[0]);
}

TEST(Criteria, DeclaredLengthBelow25StopsAndAboveIsLeftAlone) {
  const pos12 s = right_angled();
  cgeompara(s);
  double v[30];
  char t[30 * 4];
  // A declared length below 25 stops, and so does a span shorter than the declared length for
  // either values or labels.
  EXPECT_STOP(cgeomcrit(s, v, t, 4, 24), "CGEOMCRIT      *** ABORTED ! CRIT. ARRAY MUST BE DIM 25", "");
  // A declared length larger than the buffer really given stops too.
  EXPECT_STOP(cgeomcrit(s, std::span<double>(v, 20), t, 4, 25),
              "CGEOMCRIT      *** ABORTED ! CRIT. ARRAY MUST BE DIM 25", "");
  EXPECT_STOP(cgeomcrit(s, v, std::span<char>(t, 24 * 4), 4, 25),
              "CGEOMCRIT      *** ABORTED ! CRIT. ARRAY MUST BE DIM 25", "");
  for (double& x : v) x = -7.;
  for (char& c : t) c = '#';
  // A declared length of 30 writes only the first 25 values and 25 × 4 label characters, and
  // leaves the rest untouched.
  cgeomcrit(s, v, t, 4, 30);
  for (int k = 25; k < 30; ++k) EXPECT_EQ(v[k], -7.) << k + 1;
  for (int k = 25 * 4; k < 30 * 4; ++k) EXPECT_EQ(t[k], '#') << k;
  EXPECT_NE(v[24], -7.);
  EXPECT_EQ(std::string(t, 4), "Dmin");
}

TEST(Criteria, FlatAndCollapsedTetrahedra) {
  // Square in z = 0: volume ratios 0, planarity 1, b = a.
  // Edges 10 (four) and 10 sqrt 2 (two), every face 50 km2.
  const double dmoy = (40 + 20 * std::sqrt(2.)) / 6, smoy = dmoy * dmoy * std::sqrt(3.);
  const double c7 = 200 / smoy, c11 = (c7 + 1) / 3;
  const double flat[25] = {std::sqrt(0.5), 0, 1, 10 / dmoy, 0, c7, c7, 0, 0, 0,
                           c11, (c7 + std::sqrt(0.5)) / 3, (c11 * 3 - 1) / 2, 1, 0, 0, 2. / 3., 0.5, 0,
                           1 - std::sqrt(0.5), 0.75, 0, 0, 0, 1};
  // All four points equal, taken as a line: elongation and planarity 1.
  const double point[25] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1. / 3., 0, 0, 0, 0, 0, 1. / 3., -1.49e-8, 0,
                            0, 0, 0, 1 - std::pow(2., 0.25), 1, 1};
  struct shape_case {
    const pos12& s;
    const double* expected;
  };
  // degenerate_shapes[0] is the square; entries 5 and 6 are the coincident-point cases.
  const shape_case cases[] = {{degenerate_shapes[0].s, flat}, {degenerate_shapes[5].s, point},
                              {degenerate_shapes[6].s, point}};
  for (const auto& c : cases) {
    cgeompara(c.s);
    double v[25];
    char t[25];
    cgeomcrit(c.s, v, t, 1, 25);
    for (int k = 0; k < 25; ++k) EXPECT_NEAR(v[k], c.expected[k], 2e-7) << "criterion " << k + 1;
  }
  // Every degenerate shape must give finite criteria, zero volume, sphere and barycentric ratios,
  // a planarity of 1, finite cellicrit ratios, and an empty result from first_non_finite_record().
  for (const auto& c : degenerate_shapes) {
    cgeompara(c.s);
    double v[25];
    char t[25];
    cgeomcrit(c.s, v, t, 1, 25);
    for (int k = 0; k < 25; ++k) EXPECT_TRUE(std::isfinite(v[k])) << c.what << " criterion " << k + 1;
    EXPECT_EQ(v[7], 0.) << c.what;   // volume ratio
    EXPECT_EQ(v[9], 0.) << c.what;   // sphere ratio
    EXPECT_EQ(v[18], 0.) << c.what;  // barycentric quality
    EXPECT_EQ(v[24], 1.) << c.what;  // planarity
    double a, b, cc, gl, gf, dir[9];
    cellicrit(c.s, a, b, cc, dir, gl, gf);
    EXPECT_TRUE(std::isfinite(gl) && std::isfinite(gf)) << c.what;
    EXPECT_EQ(first_non_finite_record(), "") << c.what;
  }
}

}  // namespace
}  // namespace tetra
