// Second derivation of the eigenvector routines and the matrix print-outs:
// an independent implementation written from their definitions alone (the
// Householder reflection, the QL steps, the ordering and sign rules and the
// print layouts), compared with the library bit for bit and text for text
// over many random inputs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "matrix_support.h"
#include "vuraruro/eigen_vectors.h"
#include "vuraruro/matrix.h"
#include "vuraruro/spherical.h"
#include "vuraruro/varmin.h"

namespace {

using vuraruro::mat33;
using vuraruro::vec3;

// The oracle's own storage: m[row][col], 0-based.
struct m3 {
  // Row index first: a[i][j] is row i+1, column j+1, the element that mel(m, i+1, j+1) reads from
  // the library's storage.
  float a[3][3];
};

// The library keeps column after column, so element (i, j) sits at index j*3+i; row 1, column 0
// comes from index 1 and row 0, column 1 from index 3.
m3 from_lib(const mat33& m) {
  m3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = m[std::size_t(j * 3 + i)];
  return r;
}

// Hypotenuse without squaring the larger value: the smaller is divided by the larger first, so (3,
// 4) gives 4*sqrt(1+0.5625) = 5.
float pythag(float a, float b) {
  const float absa = std::fabs(a), absb = std::fabs(b);
  if (absa > absb) {
    const float t = absb / absa;
    return absa * std::sqrt(1.0f + t * t);
  }
  // Reached only when |a| is not above |b|, so a tiny b returns zero, and (0, 0) does too; a tiny
  // a with a smaller b keeps the first branch.
  if (absb < 1e-37f) return 0.0f;
  const float t = absa / absb;
  return absb * std::sqrt(1.0f + t * t);
}

// Row-by-column product that sums k = 0, 1, 2 in that order from zero; the tests compare bit for
// bit, and a float sum depends on its order.
m3 product(const m3& x, const m3& y) {
  m3 z{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s = s + x.a[i][k] * y.a[k][j];
      z.a[i][j] = s;
    }
  return z;
}

// Eigen decomposition, step by step as defined. Returns false where the
// definition stops for lack of iterations.
bool eigen(m3& a, float d[3], m3& v) {
  // v starts as the identity and gathers the reflection and then every plane rotation, so its
  // columns end as the eigenvectors.
  v = m3{};
  for (int i = 0; i < 3; ++i) v.a[i][i] = 1.0f;
  // Householder vector that zeroes element (1,3): sigma, carrying a23's sign, is added to the
  // second entry so the sum never cancels. With a13 = 3 and a23 = 4, sigma = 5, u = (3, 9, 0) and
  // h = 45, and the reflection sends (3, 4) to (0, -5).
  const float a13 = a.a[0][2], a23 = a.a[1][2];
  const float sigma = std::sqrt(a23 * a23 + a13 * a13);
  const float s0 = a23 < 0.0f ? -1.0f : 1.0f;
  const float u[3] = {a13, a23 + s0 * sigma, 0.0f};
  const float h = (u[1] * u[1] + u[0] * u[0]) * 0.5f;
  // With a13 and a23 both zero, h is zero: the matrix is already tridiagonal, so v stays the
  // identity and a is left as it is.
  if (std::fabs(h) > 1e-30f) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) v.a[i][j] = v.a[i][j] - u[i] * u[j] / h;
    // P A P is formed as (v a) v, v being the symmetric reflection; the order of the two products
    // is kept for bit equality.
    const m3 w = product(v, a);
    a = product(w, v);
  }
  // The sub-diagonal goes to e and the diagonal to d; e[2] is a zero sentinel, and QL works on
  // these alone.
  float e[3] = {a.a[1][0], a.a[2][1], 0.0f};
  for (int i = 0; i < 3; ++i) d[i] = a.a[i][i];
  // For each l the loop looks for the first e[m], m >= l, that is negligible next to its two
  // diagonal neighbours; m = 2 is the fallback because e[2] is zero at the top of each pass. When
  // m == l, d[l] has converged.
  for (int l = 0; l < 3; ++l) {
    int iter = 0;
    for (;;) {
      int m = 2;
      // Split test: with d = 1 and 2 and e = 2e-6, 2e-6 <= 1e-6 * 3 holds and the matrix splits
      // there.
      for (int mm = l; mm < 2; ++mm)
        if (std::fabs(e[mm]) <= 1e-6f * (std::fabs(d[mm]) + std::fabs(d[mm + 1]))) {
          m = mm;
          break;
        }
      if (m == l) break;
      // After 30 shifts without a split the definition gives up, and the test fails rather than
      // compare.
      if (iter == 30) return false;
      ++iter;
      // Shift from the 2x2 block at l, with r carrying g's sign so that g + r never cancels. With
      // d[l] = 1, d[l+1] = 3 and e[l] = 1: g = 1, r = sqrt(2), and g becomes d[m] - 1 + 1/2.414.
      float g = (d[l + 1] - d[l]) / (2.0f * e[l]);
      float r = pythag(g, 1.0f);
      g = d[m] - d[l] + e[l] / (g + std::copysign(std::fabs(r), g));
      float s = 1.0f, c = 1.0f, p = 0.0f;
      bool restart = false;
      // Chases the bulge from m-1 up to l: each rotation puts its length r in e[i+1], updates
      // d[i+1] and rotates columns i and i+1 of v.
      for (int i = m - 1; i >= l; --i) {
        const float f = s * e[i];
        const float b = c * e[i];
        r = pythag(f, g);
        e[i + 1] = r;
        // A zero r means the rotation has vanished: d[i+1] takes back the pending shift p, e[m] is
        // cleared, and the pass restarts at the split search without touching d[l] or e[l].
        if (std::fabs(r) < 1e-30f) {
          d[i + 1] = d[i + 1] - p;
          e[m] = 0.0f;
          restart = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0f * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        // t holds the old column i+1 because that column is overwritten before column i reads it.
        for (int k = 0; k < 3; ++k) {
          const float t = v.a[k][i + 1];
          v.a[k][i + 1] = s * v.a[k][i] + c * t;
          v.a[k][i] = c * v.a[k][i] - s * t;
        }
      }
      if (restart) continue;
      // Closes the pass: the accumulated shift leaves d[l], e[l] takes the last g, and e[m] goes
      // back to zero.
      d[l] = d[l] - p;
      e[l] = g;
      e[m] = 0.0f;
    }
  }
  // The leftover e values are small but not zeroed and go off the diagonal, so the comparison of a
  // with the library's mat checks them as well.
  for (int i = 0; i < 3; ++i) a.a[i][i] = d[i];
  a.a[1][0] = a.a[0][1] = e[0];
  a.a[2][1] = a.a[1][2] = e[1];
  a.a[2][0] = a.a[0][2] = e[2];
  return true;
}

// Sarrus's rule, three positive products minus three negative ones in this term order; its sign
// decides the handedness flip in diagonalise.
float sarrus(const m3& m) {
  const auto& a = m.a;
  return a[0][0] * a[1][1] * a[2][2] + a[0][1] * a[1][2] * a[2][0] + a[1][0] * a[2][1] * a[0][2] -
         a[1][1] * a[2][0] * a[0][2] - a[0][0] * a[2][1] * a[1][2] - a[0][1] * a[1][0] * a[2][2];
}

void negate_column(m3& v, int j) {
  for (int i = 0; i < 3; ++i) v.a[i][j] = -v.a[i][j];
}

// Eigen decomposition followed by the conventions compared here: unit columns, fixed signs,
// eigenvalues in descending order, and a right-handed frame whose (3,3) entry is not negative.
bool diagonalise(m3& a, float d[3], m3& v) {
  if (!eigen(a, d, v)) return false;
  for (int j = 0; j < 3; ++j) {
    // A column whose squared length is not above 1e-37 is left unscaled instead of being divided
    // by almost nothing.
    const float mod = 0.0f + v.a[0][j] * v.a[0][j] + v.a[1][j] * v.a[1][j] + v.a[2][j] * v.a[2][j];
    for (int i = 0; i < 3; ++i)
      if (std::fabs(mod) > 1e-37f) v.a[i][j] = v.a[i][j] / std::sqrt(mod);
  }
  // These sign rules apply before sorting: the first column gets a non-negative third component
  // and the third column a non-negative first component, both by their positions before any swap.
  if (v.a[2][0] < 0.0f) negate_column(v, 0);
  if (v.a[0][2] < 0.0f) negate_column(v, 2);
  // Three-element bubble sort with passes 0, 1, 0, 1; each swap moves a column of v with its
  // eigenvalue, and equal values stay put. For d = (1, 3, 2): (3, 1, 2), then (3, 2, 1), then no
  // change.
  for (const int i : {0, 1, 0, 1})
    if (d[i + 1] > d[i]) {
      std::swap(d[i], d[i + 1]);
      for (int k = 0; k < 3; ++k) std::swap(v.a[k][i], v.a[k][i + 1]);
    }
  // A negative determinant is a left-handed frame, and negating column 2 corrects it. Flipping
  // columns 2 and 3 together afterwards keeps the determinant's sign.
  if (sarrus(v) < 0.0f) negate_column(v, 1);
  if (v.a[2][2] < 0.0f) {
    negate_column(v, 1);
    negate_column(v, 2);
  }
  return true;
}

// The float arguments arrive as double; every layout used here fits well within 64 characters.
std::string fmt(const char* f, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

// Layout: a blank line, the caption after one blank and kept verbatim, trailing blanks included,
// then a blank line and three rows. Each row has 11 blanks and then three %15.5E fields; an empty
// caption still yields the line " ".
std::string write_text(const std::string& com, const m3& m) {
  std::string t = "\n " + com + "\n\n";
  for (int i = 0; i < 3; ++i) {
    t += std::string(11, ' ');
    for (int j = 0; j < 3; ++j) t += fmt("%15.5E", m.a[i][j]);
    t += '\n';
  }
  return t;
}

// V1 to V3 are the columns of m. Each cross product is printed above the column it equals, or
// negates, when m is orthonormal.
std::string ortho_text(const m3& m) {
  auto col = [&](int j) { return std::array<float, 3>{m.a[0][j], m.a[1][j], m.a[2][j]}; };
  auto dot = [](std::array<float, 3> p, std::array<float, 3> q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  auto cross = [](std::array<float, 3> p, std::array<float, 3> q) {
    return std::array<float, 3>{p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
  };
  // Scalars use %14.5E after their label and vectors use %16.5E per component, each line opening
  // with one blank.
  auto a_num = [&](const char* label, float x) { return std::string(" ") + label + fmt("%14.5E", x) + "\n"; };
  auto b_vec = [&](const char* label, std::array<float, 3> x) {
    return std::string(" ") + label + fmt("%16.5E", x[0]) + fmt("%16.5E", x[1]) + fmt("%16.5E", x[2]) + "\n";
  };
  const auto v1 = col(0), v2 = col(1), v3 = col(2);
  std::string t = "\n Check orthogonality of given matrix:\n ----------------------------------- \n\n";
  t += " 1) dot product of any two rows or any two colums must be equal to zero:\n\n";
  t += a_num("V1.V2 =", dot(v1, v2)) + a_num("V2.V3 =", dot(v2, v3)) + a_num("V3.V1 =", dot(v3, v1)) + "\n";
  t += " 2) cross product of any two rows or colums must be equal to the third \n";
  t += "    row or column or its negative):\n\n";
  t += b_vec("V1XV2 =", cross(v1, v2)) + b_vec("   V3 =", v3) + "\n";
  t += b_vec("V2XV3 =", cross(v2, v3)) + b_vec("   V1 =", v1) + "\n";
  t += b_vec("V3XV1 =", cross(v3, v1)) + b_vec("   V2 =", v2);
  return t;
}

// Each eigenvector column goes through t_car_to_sph, its angles are turned into degrees, and the
// components, the spherical rows and the eigenvalues follow in that order.
std::string eigen_text(const float lambda[3], const m3& m) {
  // Radians to degrees by 180/pi (the mended factor).
  const float deg = float(180.0 / 3.14159265358979323846);
  float r[3], th[3], ph[3];
  for (int j = 0; j < 3; ++j) {
    vuraruro::t_car_to_sph(m.a[0][j], m.a[1][j], m.a[2][j], r[j], th[j], ph[j]);
    th[j] = th[j] * deg;
    ph[j] = ph[j] * deg;
  }
  auto line = [&](const char* label, const float x[3], const char* f) {
    return std::string(" ") + label + fmt(f, x[0]) + fmt(f, x[1]) + fmt(f, x[2]) + "\n";
  };
  std::string t = "\n Eigen vectors and eigen values\n ------------------------------\n\n";
  // Each column label is right-aligned in 15 characters, 13 blanks and two letters, over the
  // %15.4f fields below it.
  t += "    " + std::string(13, ' ') + "V1" + std::string(13, ' ') + "V2" + std::string(13, ' ') + "V3\n";
  for (int i = 0; i < 3; ++i) {
    const float row[3] = {m.a[i][0], m.a[i][1], m.a[i][2]};
    t += line(i == 0 ? "x     " : i == 1 ? "y     " : "z     ", row, "%15.4f");
  }
  t += '\n';
  t += line("r     ", r, "%15.4f") + line("theta ", th, "%15.4f") + line("phi   ", ph, "%15.4f");
  t += '\n';
  t += line("Lambda", lambda, "%15.4E");
  return t;
}

// Random symmetric matrices of several kinds: spread of sizes, near-degenerate
// spectra, exact zeros that skip the reflection.
mat33 random_symmetric(std::mt19937& gen, int kind) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<float> ex(-6.0f, 6.0f);
  // 10^x with x uniform in [-6, 6] spreads the entries from about 1e-6 to 1e6 times the unit
  // draws.
  const float scale = std::pow(10.0f, ex(gen));
  float a11 = u(gen), a22 = u(gen), a33 = u(gen), a12 = u(gen), a13 = u(gen), a23 = u(gen);
  if (kind == 1) a13 = a23 = 0.0f;                  // already tridiagonal
  if (kind == 2) a12 = a13 = a23 = 0.0f;            // diagonal
  if (kind == 3) a22 = a11, a12 = a13 = 1e-4f * a12;  // close eigenvalues
  // Eigenvalues 1 + 2*0.5 = 2 and 1 - 0.5 = 0.5, the latter twice.
  if (kind == 4) a12 = a13 = a23 = 0.5f, a11 = a22 = a33 = 1.0f;  // double eigenvalue
  return matrix_support::rows(a11 * scale, a12 * scale, a13 * scale, a12 * scale, a22 * scale,
                              a23 * scale, a13 * scale, a23 * scale, a33 * scale);
}

// Each routine against its oracle: mat, lambda and eigvec equal bit for bit.
TEST(MatrixSecondDerivation, EigenRoutinesAgreeBitForBitWithTheDefinition) {
  using lib_fn = void (*)(mat33&, vec3&, mat33&);
  using oracle_fn = bool (*)(m3&, float*, m3&);
  // Both routines are checked against their oracles in turn.
  const struct {
    const char* name;
    lib_fn lib;
    oracle_fn oracle;
  } routines[] = {{"mat_cp_eigen_vec", vuraruro::mat_cp_eigen_vec, eigen},
                  {"mat_diagonalise", vuraruro::mat_diagonalise, diagonalise}};
  for (const auto& r : routines) {
    // The seed is reset for each routine, so both see the same 20000 matrices and cycle through
    // the five kinds by n % 5.
    std::mt19937 gen(20261212);
    for (int n = 0; n < 20000; ++n) {
      const mat33 input = random_symmetric(gen, n % 5);
      mat33 mat = input, eigvec{};
      vec3 lambda{};
      r.lib(mat, lambda, eigvec);
      // The oracle starts from the untouched input, since the library call overwrites mat.
      m3 a = from_lib(input), v{};
      float d[3];
      ASSERT_TRUE(r.oracle(a, d, v)) << r.name << " case " << n;
      const m3 lm = from_lib(mat), lv = from_lib(eigvec);
      for (int i = 0; i < 3; ++i) {
        // lambda is compared with d, mat with the oracle's a and eigvec with v, all by exact
        // equality.
        ASSERT_EQ(lambda[std::size_t(i)], d[i]) << r.name << " case " << n << " lambda " << i;
        for (int j = 0; j < 3; ++j) {
          ASSERT_EQ(lm.a[i][j], a.a[i][j]) << r.name << " case " << n << " mat " << i << j;
          ASSERT_EQ(lv.a[i][j], v.a[i][j]) << r.name << " case " << n << " eigvec " << i << j;
        }
      }
    }
  }
}

TEST(MatrixSecondDerivation, PrintOutsAgreeTextForTextWithTheLayouts) {
  std::mt19937 gen(99);
  for (int n = 0; n < 300; ++n) {
    mat33 mat = random_symmetric(gen, n % 5), eigvec{};
    vec3 lambda{};
    const std::string com = n % 3 == 0 ? "" : n % 3 == 1 ? "covariance matrix of input signal:" : "M  ";
    // The raw random matrix need not be orthogonal; the orthogonality text must match anyway.
    EXPECT_EQ(matrix_support::channel_output(12, [&] { vuraruro::mat_write(12, com, mat); }),
              write_text(com, from_lib(mat)));
    EXPECT_EQ(matrix_support::channel_output(12, [&] { vuraruro::mat_check_ortho(12, mat); }),
              ortho_text(from_lib(mat)));
    // The eigen print-out uses the library's own diagonalisation; the oracle only rebuilds the
    // text from it.
    vuraruro::mat_diagonalise(mat, lambda, eigvec);
    const float l[3] = {lambda[0], lambda[1], lambda[2]};
    EXPECT_EQ(matrix_support::channel_output(12, [&] { vuraruro::mat_write_eigen_vec(12, lambda, eigvec); }),
              eigen_text(l, from_lib(eigvec)));
  }
}

// The report is rebuilt from its pieces: a banner, the covariance of the untouched copies, the
// oracle's diagonal matrix and eigenvectors with their print-outs, and the MVA note only when irep
// is 1.
TEST(MatrixSecondDerivation, VarminReportAgreesWithItsPieces) {
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int n = 0; n < 50; ++n) {
    // Series of 3 to 52 samples, with means near 100, 0 and -20.
    const int count = 3 + n;
    std::vector<float> vx(static_cast<std::size_t>(count));
    std::vector<float> vy = vx, vz = vx;
    for (int k = 0; k < count; ++k) {
      vx[std::size_t(k)] = 3.0f * noise(gen) + 100.0f;
      vy[std::size_t(k)] = 2.0f * noise(gen);
      vz[std::size_t(k)] = 0.5f * noise(gen) - 20.0f;
    }
    // The copies keep the input, because with irep = 1 the series come back rotated.
    auto x0 = vx, y0 = vy, z0 = vz;
    mat33 covar{}, eigvec{};
    vec3 lambda{};
    const int irep = n % 2;
    const std::string got = matrix_support::channel_output(
        12, [&] { vuraruro::mat_cp_varmin(12, vx, vy, vz, count, irep, covar, lambda, eigvec); });
    mat33 c0{};
    vuraruro::mat_cp_covariance(x0, y0, z0, count, c0);
    m3 a = from_lib(c0), v{};
    float d[3];
    ASSERT_TRUE(diagonalise(a, d, v));
    const std::string dashes(48, '-');
    std::string want = "\n " + dashes + "\n Compute Minimum Variance Analaysis coord. system\n " + dashes + "\n";
    want += write_text("covariance matrix of input signal:", from_lib(c0));
    want += write_text("covariance matrix diagonalized:", a);
    want += write_text("eigen vectors matrix:", v);
    want += ortho_text(v) + eigen_text(d, v);
    if (irep) want += "\n input signal is passed into MVA coordinates\n";
    EXPECT_EQ(got, want) << "case " << n;
    for (int k = 0; k < count; ++k) {
      const std::size_t kk = std::size_t(k);
      const float x = x0[kk], y = y0[kk], z = z0[kk];
      // With irep set, each sample's new components are its dot products with the eigenvector
      // columns, in this term order for bit equality; with irep = 0 the series must come back
      // unchanged.
      const float ex = irep ? v.a[0][0] * x + v.a[1][0] * y + v.a[2][0] * z : x;
      const float ey = irep ? v.a[0][1] * x + v.a[1][1] * y + v.a[2][1] * z : y;
      const float ez = irep ? v.a[0][2] * x + v.a[1][2] * y + v.a[2][2] * z : z;
      ASSERT_EQ(vx[kk], ex);
      ASSERT_EQ(vy[kk], ey);
      ASSERT_EQ(vz[kk], ez);
    }
  }
}

// The covariance from deviations to the mean, in double, population form.
TEST(MatrixSecondDerivation, CovarianceAgreesWithTwoPassDouble) {
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int n = 0; n < 200; ++n) {
    // Counts 1, 8, 15 and so on up to 1394; a single sample has zero deviation and so a zero
    // covariance.
    const int count = 1 + n * 7;
    std::vector<float> v[3];
    // Means up to about 30000 against a spread of 0.3 make the result depend on subtracting the
    // mean before multiplying.
    const double mean[3] = {30000.0 * noise(gen), 100.0 * noise(gen), noise(gen)};
    const double sd[3] = {0.3, 5.0, 1e-3};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < count; ++k) v[c].push_back(float(mean[c] + sd[c] * noise(gen)));
    mat33 covar{};
    vuraruro::mat_cp_covariance(v[0], v[1], v[2], count, covar);
    double m[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      for (float x : v[c]) m[c] += x;
      m[c] /= count;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < count; ++k)
          s += (v[i][std::size_t(k)] - m[i]) * (v[j][std::size_t(k)] - m[j]);
        // Population form: the double sum is divided by count, not count - 1, then rounded to
        // float.
        const float want = float(s / count);
        const float got = covar[std::size_t(j * 3 + i)];
        // The tolerance is relative to |want| plus the geometric mean of the two variances, so
        // near-zero cross terms are judged on their diagonals' scale: variances 0.09 and 1e-6 give
        // 3e-4 and a bound of about 1.2e-10.
        EXPECT_NEAR(got, want, 4e-7 * (std::fabs(want) + std::sqrt(std::fabs(vuraruro::mel(covar, i + 1, i + 1) * vuraruro::mel(covar, j + 1, j + 1)))))
            << "case " << n << " element " << i << j;
      }
  }
}

}  // namespace
