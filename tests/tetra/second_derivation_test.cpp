// Second derivation of the shape ellipsoid (Jacobi on the packed triangle),
// the elongation and planarity, the 25 quality criteria and the face and
// spacecraft currents: an independent implementation written from their
// definitions alone, compared with the library bit for bit over many random
// tetrahedra.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tetra/barycentric.h"
#include "tetra/curlometer.h"
#include "tetra/geometry.h"
#include "tetra/records.h"
#include "tetra/shape.h"
#include "tetra_testing.h"

namespace {

using pos12 = std::array<float, 12>;

// Packed upper triangle, 1-based (i <= j).
int packed(int i, int j) {
  // Maps 1-based (i, j) to the 0-based slot of a column-packed upper triangle; the swap lets (j,
  // i) read the same element. Worked: (1,1)→0, (1,2)→1, (2,2)→2, (1,3)→3, (2,3)→4, (3,3)→5.
  if (i > j) std::swap(i, j);
  return i + j * (j - 1) / 2 - 1;
}

// Cyclic threshold Jacobi on a packed symmetric matrix of order n: a is diagonalised in place, and
// r ends with the eigenvectors as columns (column j at r[n*(j-1)]), sorted so that the diagonal
// falls from largest to smallest.
void jacobi(double a[], double r[], int n = 3) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) r[i - 1 + n * (j - 1)] = i == j ? 1.0 : 0.0;
  // R addresses r column-major and A addresses the packed triangle, so A(i, j) and A(j, i) are the
  // same storage.
  auto R = [&](int i, int j) -> double& { return r[i - 1 + n * (j - 1)]; };
  auto A = [&](int i, int j) -> double& { return a[packed(i, j)]; };
  // anorm is built from the upper off-diagonal elements only; the 1.414 factor then stands in for
  // the mirrored lower half.
  double anorm = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) anorm += A(i, j) * A(i, j);
  // With every off-diagonal element zero there is nothing to rotate, and control goes straight to
  // the sort.
  if (anorm > 0.0) {
    // The constants are widened from float literals so they carry exactly the single-precision
    // values, which the bit-for-bit comparison needs.
    anorm = double(1.414f) * std::sqrt(anorm);
    const double anrmx = anorm * double(1e-12f) / n;
    int ind = 0;
    // The threshold starts at anorm and is divided by n at the start of each new level; anrmx is
    // the level below which sweeping ends.
    double thr = anorm;
    bool divide = true;
    for (;;) {
      // divide stays false after a sweep that rotated, so the same threshold is swept again until
      // a whole sweep finds nothing above it.
      if (divide) thr = thr / n;
      for (int l = 1; l < n; ++l)
        for (int m = l + 1; m <= n; ++m) {
          // Written as a negated >= so a NaN element is skipped along with elements under the
          // threshold.
          if (!(std::fabs(A(l, m)) >= thr)) continue;
          ind = 1;
          // The rotation angle comes from the half-difference of the two diagonal elements; y is
          // the sine of twice the angle, its sign turned when x < 0, and sinx follows from the
          // half-angle identity.
          double x = 0.5 * (A(l, l) - A(m, m));
          double y = -A(l, m) / std::sqrt(A(l, m) * A(l, m) + x * x);
          if (x < 0.0) y = -y;
          const double sinx = y / std::sqrt(2.0 * (1.0 + std::sqrt(1.0 - y * y)));
          const double sinx2 = sinx * sinx;
          const double cosx = std::sqrt(1.0 - sinx2);
          const double cosx2 = cosx * cosx;
          const double sincs = sinx * cosx;
          // For rows other than l and m both columns of A are rotated; every row of R is rotated,
          // which accumulates the eigenvectors.
          for (int i = 1; i <= n; ++i) {
            if (i != l && i != m) {
              const double t = A(i, l) * cosx - A(i, m) * sinx;
              A(i, m) = A(i, l) * sinx + A(i, m) * cosx;
              A(i, l) = t;
            }
            const double t = R(i, l) * cosx - R(i, m) * sinx;
            R(i, m) = R(i, l) * sinx + R(i, m) * cosx;
            R(i, l) = t;
          }
          // The three old values are saved first because each of the new diagonal and off-diagonal
          // values needs all three.
          const double ll = A(l, l), mm = A(m, m), lm = A(l, m);
          x = 2.0 * lm * sincs;
          A(l, m) = (ll - mm) * sincs + lm * (cosx2 - sinx2);
          A(l, l) = ll * cosx2 + mm * sinx2 - x;
          A(m, m) = ll * sinx2 + mm * cosx2 + x;
        }
      // After a rotating sweep the flag is reset and the same threshold is swept again; otherwise
      // the loop lowers the threshold while it is still above anrmx, and stops once it is not.
      if (ind == 1) {
        ind = 0;
        divide = false;
        continue;
      }
      if (thr > anrmx) {
        divide = true;
        continue;
      }
      break;
    }
  }
  // Exchange sort on the diagonal into descending order; each eigenvalue swap also swaps the
  // matching columns of R, so values and vectors stay paired.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j)
      if (A(i, i) < A(j, j)) {
        std::swap(A(i, i), A(j, j));
        for (int k = 1; k <= n; ++k) std::swap(R(k, i), R(k, j));
      }
}

// Shape matrix E = 2 Σ (r_p − g)(r_p − g)^T worked in double, packed as a[0]=E11, a[1]=E12,
// a[2]=E22, a[3]=E13, a[4]=E23, a[5]=E33, then diagonalised; semi-axes are the square roots of the
// eigenvalues.
void ellipsoid(const pos12& s, double sax[3], double dir[9]) {
  double pos[12];
  for (int k = 0; k < 12; ++k) pos[k] = s[std::size_t(k)];
  double g[3];
  // The four terms are added in this order; floating addition is not associative, so reordering
  // them can change the last bit and break the exact comparisons.
  for (int i = 0; i < 3; ++i) g[i] = (pos[i + 3] + pos[i] + pos[i + 6] + pos[i + 9]) * 0.25;
  double e[3][3] = {};
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) e[i][k] += 2.0 * (pos[3 * p + i] - g[i]) * (pos[3 * p + k] - g[k]);
  double a[6] = {e[0][0], e[0][1], e[1][1], e[0][2], e[1][2], e[2][2]};
  jacobi(a, dir);
  // After the sort the eigenvalues sit on the packed diagonal at slots 0, 2 and 5, largest first.
  const double ev[3] = {a[0], a[2], a[5]};
  // Eigenvalues that rounding has made slightly negative are clamped to zero, so a flat formation
  // gives a zero semi-axis rather than a NaN.
  for (int k = 0; k < 3; ++k) sax[k] = std::sqrt(ev[k] < 0.0 ? 0.0 : ev[k]);
  // Each direction (column k of the eigenvector matrix, dir[3k..3k+2]) is turned if needed so that
  // its x component is non-negative.
  for (int k = 0; k < 3; ++k)
    if (dir[3 * k] < 0.0)
      for (int i = 0; i < 3; ++i) dir[3 * k + i] = -dir[3 * k + i];
}

// Scale runs from 1 to 10^4; on about half the draws every x coordinate (k = 0, 3, 6, 9) is
// shifted by 20000, which tests formations far from the origin.
pos12 random_tetra(std::mt19937& gen) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<float> ex(0.0f, 4.0f);
  const float scale = std::pow(10.0f, ex(gen));
  const float far = (gen() % 2) ? 20000.0f : 0.0f;
  pos12 s{};
  for (int k = 0; k < 12; ++k) s[std::size_t(k)] = far * float(k % 3 == 0) + scale * u(gen);
  return s;
}

// Orders cycle 1 to 6, with packed sizes 1, 3, 6, 10, 15 and 21. Magnitudes span 10^-3 to 10^3,
// and every seventh case zeroes the middle packed element.
TEST(TetraSecondDerivation, JacobiOfAnyOrderAgreesBitForBitWithTheDefinition) {
  std::mt19937 gen(10);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 0; n < 3000; ++n) {
    const int order = 1 + n % 6;
    const int size = order * (order + 1) / 2;
    std::vector<double> a(static_cast<std::size_t>(size));
    std::vector<double> mine;
    for (double& x : a) x = u(gen) * std::pow(10.0, 3 * u(gen));
    if (n % 7 == 0) a[std::size_t(size / 2)] = 0.0;
    mine = a;
    // r is filled with −9 so that any slot either routine leaves unwritten must also match.
    std::vector<double> r(static_cast<std::size_t>(order * order), -9.0);
    std::vector<double> rmine = r;
    // The final argument 0 asks for eigenvectors as well as eigenvalues.
    tetra::ceigenval(a, r, order, 0);
    jacobi(mine.data(), rmine.data(), order);
    ASSERT_EQ(a, mine) << "case " << n;
    ASSERT_EQ(r, rmine) << "case " << n;
  }
}

TEST(TetraSecondDerivation, EllipsoidAgreesBitForBitWithTheDefinition) {
  std::mt19937 gen(11);
  for (int n = 0; n < 20000; ++n) {
    const pos12 s = random_tetra(gen);
    double sax[3], dir[9];
    ellipsoid(s, sax, dir);
    double a, b, c, gl, gf;
    std::array<double, 9> dirax{};
    tetra::cellicrit(s, a, b, c, dirax, gl, gf);
    ASSERT_EQ(a, sax[0]) << n;
    ASSERT_EQ(b, sax[1]) << n;
    ASSERT_EQ(c, sax[2]) << n;
    for (int k = 0; k < 9; ++k) ASSERT_EQ(dirax[std::size_t(k)], dir[k]) << n;
    // Elongation is 1 − b/a, and planarity is 1 − c/b, taken as 1 when b is below 1e-30.
    ASSERT_EQ(gl, 1.0 - b / a);
    ASSERT_EQ(gf, b < 1e-30 ? 1.0 : 1.0 - c / b);
  }
}

TEST(TetraSecondDerivation, CriteriaAgreeBitForBitWithTheDefinitions) {
  const tetra_testing::captured_output quiet;  // far formations warn of their precision
  std::mt19937 gen(12);
  for (int n = 0; n < 5000; ++n) {
    const pos12 s = random_tetra(gen);
    tetra::cgeompara(s);
    // The records are copied straight after cgeompara, before the barycentric calls below run.
    const auto d = tetra::distan;
    const auto an = tetra::angles;
    const auto su = tetra::surfac;
    const auto vo = tetra::volume;
    const auto sp = tetra::sphere;
    const float dl[6] = {d.d12, d.d13, d.d14, d.d23, d.d24, d.d34};
    const float al[6] = {an.a1, an.a2, an.a3, an.a4, an.a5, an.a6};
    const float sl[4] = {su.s134, su.s142, su.s123, su.s432};
    const float dmin = *std::min_element(dl, dl + 6), dmax = *std::max_element(dl, dl + 6);
    const float amin = *std::min_element(al, al + 6), amax = *std::max_element(al, al + 6);
    const float smin = *std::min_element(sl, sl + 4), smax = *std::max_element(sl, sl + 4);
    // dmoy is the mean edge; smoy is the total surface of a regular tetrahedron of that edge (four
    // faces of √3/4 d²) and vmoy is its volume d³√2/12. Worked: dmoy = 10 gives smoy ≈ 173.2 and
    // vmoy ≈ 117.85.
    const float dmoy = (dl[0] + dl[1] + dl[2] + dl[3] + dl[4] + dl[5]) / 6.0f;
    const float amoy = (al[0] + al[1] + al[2] + al[3] + al[4] + al[5]) / 6.0f;
    const float smoy = dmoy * dmoy * 1.7320508f;
    const float vmoy = dmoy * dmoy * dmoy * 1.4142135f / 12.0f;
    const float surf = sl[0] + sl[1] + sl[2] + sl[3];
    // The volume is the mean of the four per-face volumes, each a volume of the same tetrahedron.
    const float volu = (vo.v134 + vo.v142 + vo.v123 + vo.v432) * 0.25f;
    tetra::inipobary(s);
    float qf = 0;
    // calbabary gives the barycentric quality used as criterion 19.
    tetra::calbabary(qf);
    double sax[3], dir[9];
    ellipsoid(s, sax, dir);
    const double a = sax[0], b = sax[1], c = sax[2];
    const double L = 1.0 - b / a, F = b < 1e-30 ? 1.0 : 1.0 - c / b;
    // w[k] holds criterion k + 1.
    double w[25];
    const float c7 = surf / smoy, c8 = volu / vmoy, c1 = dmin / dmax;
    const float rs = std::sqrt(surf);
    w[0] = c1;
    w[1] = amin / amax;
    w[2] = smin / smax;
    w[3] = dmin / dmoy;
    w[4] = amin / amoy;
    w[5] = 4.0f * smin / smoy;
    w[6] = c7;
    w[7] = c8;
    // The divisor is the V/S^1.5 ratio of a regular tetrahedron, as the shape test checks, so a
    // regular shape scores 1.
    w[8] = volu / (rs * rs * rs) / 0.051700268f;
    // The ratio to the sphere volume is normalised by the regular tetrahedron's value and
    // cube-rooted.
    w[9] = std::pow((volu / sp.vsphe) / 0.122517526f, 0.33333334f);
    // The sum is formed in float and only then widened to double before the division, and the
    // value must match to the last bit.
    w[10] = double((c7 + c8) + 1.0f) / 3.0;
    w[11] = double((c7 + c8) + c1) / 3.0;
    w[12] = (w[10] * 3.0 - 1.0) * 0.5;
    w[13] = b / a;
    w[14] = c / a;
    w[15] = c / b;
    w[16] = (b + a + c) / (3.0 * a);
    // One third enters as the float value of 1/3, not the double one.
    w[17] = (w[16] - double(1.0f / 3.0f)) * 3.0 * 0.5;
    w[18] = qf;
    w[19] = 1.0 - std::sqrt(0.5 * (L * L + F * F));
    w[20] = 1.0 - 0.25 * (L + F) * (L + F);
    w[21] = std::sqrt((1.0 - L) * (1.0 - F));
    w[22] = 1.0 - std::sqrt(std::pow(L * L + F * F, 1.5) / (L + F));
    w[23] = L;
    w[24] = F;
    std::array<double, 25> got{};
    std::array<std::array<char, 8>, 25> lab{};
    // Labels of 8 characters each; this test compares the values only.
    tetra::cgeomcrit<8>(s, got, lab, 25);
    for (int k = 0; k < 25; ++k) ASSERT_EQ(got[std::size_t(k)], w[k]) << "case " << n << " criterion " << k + 1;
  }
}

// A width of 60 exceeds every label, so each label must come back whole and padded with blanks,
// without a terminator.
TEST(TetraSecondDerivation, CriteriaLabelsAreTheirNames) {
  const char* names[25] = {"Dmin/Dmax", "Angle min/Angle max", "Surf. min/Surf. max", "Dmin/Dmoy",
                           "Angle min/Angle moy", "4*Surf. min/Surf. moy", "Surf. tot/Surf. moy",
                           "Volume/Vol.  moy", "(Volume/Surf. tot. **3/2)*norm",
                           "(Volume/vol. sphere)*norm", "(Vol./Vol.moy + Surf./Surf.moy + 1)/3",
                           "(Vol./Vol.moy + Surf./Surf.moy + Dmin/Dmax)/3", "(Qgm-1)/2.", "b/a", "c/a", "c/b",
                           "(a+b+c)/3a", "0.5(a+b+c/a -1)", "K2min/K2max base bary", "1.-sqrt((L2+F2)/2.)",
                           "1.-0.25(L+F)**2", "sqrt[(1-L)(1-F)]", "1-sqrt[(L2+F2)**3/2]/(L+F)",
                           "Elongation", "Planarity"};
  const pos12 s = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
  tetra::cgeompara(s);
  std::array<double, 25> v{};
  std::array<std::array<char, 60>, 25> lab{};
  tetra::cgeomcrit<60>(s, v, lab, 25);
  for (int k = 0; k < 25; ++k) {
    std::string want = names[k];
    want.resize(60, ' ');
    EXPECT_EQ(std::string(lab[std::size_t(k)].data(), 60), want) << k + 1;
  }
}

// Unit normal and area of each face, in the face order 134, 142, 123, 432.
struct face_geom {
  float n[4][3];
  float area[4];
};

TEST(TetraSecondDerivation, FaceAndSpacecraftCurrentsAgreeBitForBitWithTheDefinitions) {
  std::mt19937 gen(13);
  std::uniform_real_distribution<float> ub(-50.0f, 50.0f);
  for (int n = 0; n < 20000; ++n) {
    // Output is captured for each case so the exact warning text, or its absence, can be checked.
    const tetra_testing::captured_output out;
    pos12 s = random_tetra(gen);
    pos12 bm{};
    for (auto& x : bm) x = ub(gen);
    tetra::cdistance(s);
    tetra::csurfaces();
    tetra::cnormales();
    const auto no = tetra::normal;
    const auto su = tetra::surfac;
    const face_geom fg{{{no.rx134, no.ry134, no.rz134},
                        {no.rx142, no.ry142, no.rz142},
                        {no.rx123, no.ry123, no.rz123},
                        {no.rx432, no.ry432, no.rz432}},
                       {su.s134, su.s142, su.s123, su.s432}};
    tetra::csomdebdl(s, bm);
    // With any face under 1 km² the library prints this warning and sets J to zero; no currents
    // are compared for such a case.
    if (fg.area[0] < 1 || fg.area[1] < 1 || fg.area[2] < 1 || fg.area[3] < 1) {
      ASSERT_EQ(out.text(), " *** csomdebdl: one face area < 1 km2, J set to zero\n");
      continue;
    }
    ASSERT_EQ(out.text(), "");
    // j is a 1-based spacecraft number and i a 0-based component.
    auto P = [&](int j, int i) { return s[std::size_t(3 * (j - 1) + i)]; };
    auto B = [&](int j, int i) { return bm[std::size_t(3 * (j - 1) + i)]; };
    // Edge term r_ij . B_ij, the edge from the stored differences where they
    // exist, otherwise from the positions.
    auto term = [&](int i, int j) {
      float e[3], f[3];
      for (int c = 0; c < 3; ++c) {
        // The edge runs from spacecraft i to j, and the field on it is taken as the mean of the
        // two ends.
        e[c] = P(j, c) - P(i, c);
        f[c] = (B(i, c) + B(j, c)) * 0.5f;
      }
      return e[0] * f[0] + e[1] * f[1] + e[2] * f[2];
    };
    // Circulation around each face, in the vertex order of its name closed back to the first
    // vertex, e.g. 1→3→4→1 for face 134.
    const float circ[4] = {term(1, 3) + term(3, 4) + term(4, 1), term(1, 4) + term(4, 2) + term(2, 1),
                           term(1, 2) + term(2, 3) + term(3, 1), term(4, 3) + term(3, 2) + term(2, 4)};
    float gj[4];
    // Dividing by the constant first and then by the area gives a different rounding from one
    // combined division, and the exact comparison depends on this order.
    for (int f = 0; f < 4; ++f) gj[f] = circ[f] / 1.2566371f / fg.area[f];
    const auto de = tetra::densit;
    ASSERT_EQ(de.gj134, gj[0]) << n;
    ASSERT_EQ(de.gj142, gj[1]) << n;
    ASSERT_EQ(de.gj123, gj[2]) << n;
    ASSERT_EQ(de.gj432, gj[3]) << n;
    // Spacecraft 1..4: faces (rows) and where the result is filed.
    const int rows_of[4][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 0}, {3, 0, 1}};
    // Each result is filed in the slot of the face opposite that spacecraft: spacecraft 1 in the
    // 432 slot (index 3), spacecraft 2 in the 134 slot (index 0).
    const int filed[4] = {3, 0, 1, 2};
    const auto vd = tetra::vdensi;
    const auto dt = tetra::determ;
    // Reads the four gjx, gjy, gjz, gjm and d fields of a face type as consecutive floats in the
    // face order 134, 142, 123, 432, indexed by the filing slot.
    const float* vx = &vd.gjx134;
    const float* vy = &vd.gjy134;
    const float* vz = &vd.gjz134;
    const float* vm = &vd.gjm134;
    const float* dd = &dt.d134;
    for (int sc = 0; sc < 4; ++sc) {
      const float* ra = fg.n[rows_of[sc][0]];
      const float* rb = fg.n[rows_of[sc][1]];
      const float* rc = fg.n[rows_of[sc][2]];
      const float ax = ra[0], ay = ra[1], az = ra[2], bx = rb[0], by = rb[1], bz = rb[2], cx = rc[0],
                  cy = rc[1], cz = rc[2];
      const float gx = gj[rows_of[sc][0]], gy = gj[rows_of[sc][1]], gz = gj[rows_of[sc][2]];
      // Cramer's rule for N J = gj, where the rows of N are the three face normals: det is |N|,
      // and each component is det with one column replaced by gj.
      const float det = ax * by * cz + bx * cy * az + cx * ay * bz - by * cx * az - ax * cy * bz - bx * ay * cz;
      // A determinant of size 1e-30 or less, whatever its sign, is replaced by +1e-30 for the
      // division.
      const float div = std::fabs(det) > 1e-30f ? det : 1e-30f;
      float p[3] = {(gx * by * cz + gy * cy * az + gz * ay * bz - by * gz * az - gx * cy * bz - gy * ay * cz) / div,
                    (gy * ax * cz + gz * bx * az + gx * cx * bz - gy * cx * az - gz * ax * bz - gx * bx * cz) / div,
                    (by * ax * gz + cy * bx * gx + ay * cx * gy - by * cx * gx - cy * ax * gy - ay * bx * gz) / div};
      // Each component is clamped to ±1e15, so a near-singular set of normals gives a bounded
      // current.
      for (float& x : p) {
        if (x > 1e15f) x = 1e15f;
        if (x < -1e15f) x = -1e15f;
      }
      const int k = filed[sc];
      ASSERT_EQ(dd[k], det) << n;
      ASSERT_EQ(vx[k], p[0]) << n;
      ASSERT_EQ(vy[k], p[1]) << n;
      ASSERT_EQ(vz[k], p[2]) << n;
      ASSERT_EQ(vm[k], std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])) << n;
      float jx = -1, jy = -1, jz = -1;
      // ccurlinco takes the 1-based slot and must hand back exactly the stored components; the −1
      // start values show whether it wrote them.
      tetra::ccurlinco(k + 1, jx, jy, jz);
      ASSERT_EQ(jx, p[0]);
      ASSERT_EQ(jy, p[1]);
      ASSERT_EQ(jz, p[2]);
    }
  }
}

// Fixed-point text of width w with d decimals, right-aligned; output that overflows the width
// becomes w asterisks. Worked: fixed(123456789.0, 13, 6) would need 16 characters, so it returns
// 13 asterisks.
std::string fixed(double x, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, x);
  std::string s = buf;
  return s.size() > std::size_t(w) ? std::string(std::size_t(w), '*') : s;
}

TEST(TetraSecondDerivation, VolumesAndTheirWarningsAgreeWithTheDefinition) {
  std::mt19937 gen(14);
  for (int n = 0; n < 20000; ++n) {
    const pos12 s = random_tetra(gen);
    tetra::cdistance(s);
    tetra::csurfaces();
    tetra::cnormales();
    const auto no = tetra::normal;
    const auto su = tetra::surfac;
    const tetra_testing::captured_output out;
    tetra::cvolumeto(s);
    const float nrm[4][3] = {{no.rx134, no.ry134, no.rz134},
                             {no.rx142, no.ry142, no.rz142},
                             {no.rx123, no.ry123, no.rz123},
                             {no.rx432, no.ry432, no.rz432}};
    const float area[4] = {su.s134, su.s142, su.s123, su.s432};
    const char* name[4] = {"134", "142", "123", "432"};
    // For face f: base is a vertex of the face, apex the vertex opposite it, and vb and vc the
    // face's other two vertices. Face 134 uses base 1, apex 2, vb 3 and vc 4.
    const int base[4] = {1, 1, 1, 4}, apex[4] = {2, 3, 4, 1}, vb[4] = {3, 4, 2, 3}, vc[4] = {4, 2, 3, 2};
    float vol[4];
    std::string want;
    for (int f = 0; f < 4; ++f) {
      auto dotp = [&](int j) {
        return nrm[f][0] * s[std::size_t(3 * j - 3)] + nrm[f][1] * s[std::size_t(3 * j - 2)] +
               nrm[f][2] * s[std::size_t(3 * j - 1)];
      };
      // Heights are measured along the face normal from the base vertex; h is the apex height, and
      // the volume is |h| × area / 3.
      const float p = dotp(base[f]);
      const float h = dotp(apex[f]) - p;
      vol[f] = std::fabs(h) * area[f] / 3.0f;
      // vb and vc should lie in the face, so their heights relative to |h| should be near zero; a
      // ratio above 0.01 produces a warning. Very small h is skipped so that nothing is divided by
      // it.
      if (std::fabs(h) > 1e-10f) {
        const float eb = std::fabs((dotp(vb[f]) - p) / h), ec = std::fabs((dotp(vc[f]) - p) / h);
        if (eb > 0.01f) want += std::string("lib_CLU_tools: unprecise p") + name[f] + "-b :" + fixed(eb, 13, 6) + "\n";
        if (ec > 0.01f) want += std::string("lib_CLU_tools: unprecise p") + name[f] + "-c :" + fixed(ec, 13, 6) + "\n";
      }
    }
    ASSERT_EQ(out.text(), want) << n;
    ASSERT_EQ(tetra::volume.v134, vol[0]) << n;
    ASSERT_EQ(tetra::volume.v142, vol[1]) << n;
    ASSERT_EQ(tetra::volume.v123, vol[2]) << n;
    ASSERT_EQ(tetra::volume.v432, vol[3]) << n;
  }
}

// The whole estimate from its parts: the mean of the four spacecraft
// currents, mu0 |J|, the angle to the mean field and the outward flux over
// the volume, on the positions moved to their barycentre.
TEST(TetraSecondDerivation, WholeEstimateAgreesWithItsParts) {
  std::mt19937 gen(15);
  std::uniform_real_distribution<float> ub(-50.0f, 50.0f);
  const tetra_testing::captured_output quiet;
  for (int n = 0; n < 5000; ++n) {
    const pos12 s = random_tetra(gen);
    pos12 bm{};
    for (auto& x : bm) x = ub(gen);
    float vjx, vjy, vjz, curl, div, ajb, elong, plana;
    tetra::cocurldiv(s, bm, vjx, vjy, vjz, curl, div, ajb, elong, plana);
    // The library's estimate is rebuilt on a copy moved to its barycentre, and the same geometry
    // and current steps run on it in this order.
    pos12 m = s;
    float gx, gy, gz;
    tetra::cbaryclus(m, gx, gy, gz);
    tetra::transclus(m, gx, gy, gz);
    tetra::cdistance(m);
    tetra::csurfaces();
    tetra::cnormales();
    tetra::cvolumeto(m);
    tetra::csomdebdl(m, bm);
    const auto v = tetra::vdensi;
    // Mean of the four spacecraft currents, scaled by 1000 as in the library's output.
    const float jx = (v.gjx134 + v.gjx142 + v.gjx123 + v.gjx432) * 0.25f * 1000.0f;
    const float jy = (v.gjy134 + v.gjy142 + v.gjy123 + v.gjy432) * 0.25f * 1000.0f;
    const float jz = (v.gjz134 + v.gjz142 + v.gjz123 + v.gjz432) * 0.25f * 1000.0f;
    const float jmod = std::sqrt(jx * jx + jy * jy + jz * jz);
    ASSERT_EQ(vjx, jx) << n;
    ASSERT_EQ(vjy, jy) << n;
    ASSERT_EQ(vjz, jz) << n;
    ASSERT_EQ(curl, jmod * 1.2566361e-6f) << n;
    float b[3];
    for (int c = 0; c < 3; ++c)
      b[c] = (bm[std::size_t(c)] + bm[std::size_t(3 + c)] + bm[std::size_t(6 + c)] + bm[std::size_t(9 + c)]) * 0.25f;
    const float bmod = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    float want_ajb = 0.0f;
    // The angle is computed only when both the mean field and the current are nonzero; otherwise
    // it stays 0.
    if (!(bmod < 1e-30f) && !(jmod < 1e-30f)) {
      const double u[3] = {jx, jy, jz}, w[3] = {b[0], b[1], b[2]};
      const double ru = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double rw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      double c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (ru * rw);
      // The cosine is moved 1e-13 toward zero, and values at or beyond ±1 are set to 0 or π,
      // before acos is taken.
      c = c >= 0 ? c - double(1e-13f) : c + double(1e-13f);
      const float angle = c >= 1 ? 0.0f : c < -1 ? 3.1415927f : float(std::acos(c));
      want_ajb = 180.0f * angle / 3.1415927f;
    }
    ASSERT_EQ(ajb, want_ajb) << n;
    // Outward flux over the mean volume, nT/km to nT/m.
    tetra::csomdebds(bm);
    const auto dv = tetra::divdeb;
    const float sum = dv.div134 + dv.div142 + dv.div123 + dv.div432;
    const auto d = tetra::distan;
    // turn is the triple product r12 · (r13 × r14); its sign gives the handedness of the
    // labelling, which decides the sign of the summed flux.
    const float turn = d.dx12 * (d.dy13 * d.dz14 - d.dz13 * d.dy14) + d.dy12 * (d.dz13 * d.dx14 - d.dx13 * d.dz14) +
                       d.dz12 * (d.dx13 * d.dy14 - d.dy13 * d.dx14);
    // Only formations whose triple product clearly exceeds rounding are checked, because near-flat
    // ones have an unreliable sign.
    if (std::fabs(turn) > 1e-3f * d.d12 * d.d13 * d.d14) {  // clearly handed
      ASSERT_EQ(div, (turn > 0 ? -sum : sum) / 1000.0f) << n;
    }
    double a, bb, cc, gl, gf;
    std::array<double, 9> dir{};
    // Elongation and planarity must equal cellicrit's double results on the barycentred positions,
    // rounded to float.
    tetra::cellicrit(m, a, bb, cc, dir, gl, gf);
    ASSERT_EQ(elong, float(gl)) << n;
    ASSERT_EQ(plana, float(gf)) << n;
  }
}

}  // namespace
