// Eigenvectors of symmetric 3x3 matrices: the worked matrices, the defining
// identities over many random matrices against a double-precision Jacobi
// oracle written here, the order and sign conventions, the iteration budget
// and the eigenvector print-out.
#include "vuraruro/eigen_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "matrix_support.h"
#include "testutil.h"

namespace vuraruro {
namespace {

using matrix_support::identity;
using matrix_support::rows;

// ---------------------------------------------------------------------------
// Independent oracle: cyclic Jacobi rotations in double precision.
// ---------------------------------------------------------------------------

using dmat = std::array<std::array<double, 3>, 3>;  // [row][col], from 0

struct jacobi_result {
  std::array<double, 3> w;  // eigenvalues
  dmat v;                   // column j: eigenvector of w[j]
};

jacobi_result jacobi(dmat a) {
  dmat v{};
  for (int i = 0; i < 3; ++i) v[i][i] = 1;
  for (int sweep = 0; sweep < 60; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (off <= 1e-34 * diag || off == 0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // A J
          const double kp = a[k][p], kq = a[k][q];
          a[k][p] = c * kp - s * kq;
          a[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 3; ++k) {  // J^T (A J)
          const double pk = a[p][k], qk = a[q][k];
          a[p][k] = c * pk - s * qk;
          a[q][k] = s * pk + c * qk;
        }
        for (int k = 0; k < 3; ++k) {  // V J
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
    }
  }
  return {{a[0][0], a[1][1], a[2][2]}, v};
}

dmat widen(const mat33& m) {
  dmat d;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d[i][j] = mel(m, i + 1, j + 1);
  return d;
}

double frobenius(const mat33& m) {
  double s = 0;
  for (const float x : m) s += double(x) * x;
  return std::sqrt(s);
}

// ---------------------------------------------------------------------------
// Random symmetric matrices of several kinds.
// ---------------------------------------------------------------------------

// Q diag(l) Q^T with Q a random rotation, rounded to float and symmetrised.
mat33 with_spectrum(std::mt19937& gen, double l1, double l2, double l3) {
  std::normal_distribution<double> g(0, 1);
  double q[4];
  double n = 0;
  for (double& x : q) x = g(gen), n += x * x;
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const dmat r = {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                   {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                   {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
  const double l[3] = {l1, l2, l3};
  mat33 m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += r[i][k] * l[k] * r[j][k];
      mel(m, i + 1, j + 1) = mel(m, j + 1, i + 1) = float(s);
    }
  }
  return m;
}

mat33 random_symmetric(std::mt19937& gen, int kind) {
  std::uniform_real_distribution<double> u(-1, 1);
  const double scale = std::pow(10.0, 3 * u(gen));
  switch (kind) {
    case 0: {  // independent entries
      mat33 m;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= i; ++j) mel(m, i, j) = mel(m, j, i) = float(scale * u(gen));
      return m;
    }
    case 1: {  // some off-diagonal entries exactly zero (splits, no reflection)
      mat33 m = random_symmetric(gen, 0);
      const int drop = int(gen() % 7);
      if (drop & 1) mel(m, 2, 1) = mel(m, 1, 2) = 0;
      if (drop & 2) mel(m, 3, 1) = mel(m, 1, 3) = 0;
      if (drop & 4) mel(m, 3, 2) = mel(m, 2, 3) = 0;
      return m;
    }
    case 2: {  // a nearly double eigenvalue, either end
      const double a = scale * u(gen), b = a * (1 + 1e-6 * u(gen)), c = scale * u(gen);
      return gen() % 2 ? with_spectrum(gen, a, b, c) : with_spectrum(gen, c, a, b);
    }
    case 3:  // wide dynamic range, as a field with one quiet direction
      return with_spectrum(gen, scale, scale * 1e-3 * u(gen), scale * 1e-6 * u(gen));
    default:  // covariance-like: positive semi-definite
      return with_spectrum(gen, scale * std::fabs(u(gen)), scale * std::fabs(u(gen)),
                           scale * std::fabs(u(gen)));
  }
}

// ---------------------------------------------------------------------------

TEST(MatDiagonalise, WorkedMatrices) {
  // Eigenvectors of the 4-1-2 matrix: null vectors of M - lambda I from the
  // roots of its characteristic polynomial, worked in double precision. Only
  // V3's sign is fixed by the conventions there; V1 and V2 may both turn.
  struct Case {
    const char* what;
    mat33 m;
    vec3 lambda;
    mat33 eigvec;
    vec3 diag;                 // diagonal of mat afterwards, iteration order
    bool v1_v2_sign_free;
  } cases[] = {
      {"diag(1,3,2)", rows(1, 0, 0, 0, 3, 0, 0, 0, 2), {3, 2, 1},
       rows(0, 0, 1, 1, 0, 0, 0, 1, 0), {1, 3, 2}, false},
      {"2-1 block", rows(2, 1, 0, 1, 2, 0, 0, 0, 5), {5, 3, 1},
       rows(0, -0.70710678f, 0.70710678f, 0, -0.70710678f, -0.70710678f, 1, 0, 0), {1, 3, 5}, false},
      {"4-1-2 matrix", rows(4, 1, 2, 1, 3, 0, 2, 0, 1), {5.346462f, 2.722246f, -0.068708f},
       rows(0.8471666f, -0.2555653f, -0.4658273f, 0.3610400f, 0.9201126f, 0.1517992f, 0.3898189f,
            -0.2967815f, 0.8717580f),
       {2.722246f, 5.346462f, -0.068708f}, true},
      {"double eigenvalue: order of the iteration kept", rows(1, 0, 0, 0, 2, 0, 0, 0, 2), {2, 2, 1},
       rows(0, 0, 1, 1, 0, 0, 0, 1, 0), {1, 2, 2}, false},
  };
  for (const Case& c : cases) {
    vec3 lambda;
    mat33 eigvec;
    mat33 m = c.m;
    mat_diagonalise(m, lambda, eigvec);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(lambda[std::size_t(k)], c.lambda[std::size_t(k)], 2e-6) << c.what << " lambda " << k;
      EXPECT_NEAR(mel(m, k + 1, k + 1), c.diag[std::size_t(k)], 2e-6) << c.what << " diagonal " << k;
    }
    const float flip = c.v1_v2_sign_free && mel(eigvec, 1, 1) < 0 ? -1.0f : 1.0f;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(flip * mel(eigvec, i, 1), mel(c.eigvec, i, 1), 2e-6) << c.what << " V1 " << i;
      EXPECT_NEAR(flip * mel(eigvec, i, 2), mel(c.eigvec, i, 2), 2e-6) << c.what << " V2 " << i;
      EXPECT_NEAR(mel(eigvec, i, 3), mel(c.eigvec, i, 3), 2e-6) << c.what << " V3 " << i;
    }
    float det;
    mat_cp_determin(eigvec, det);
    EXPECT_NEAR(det, 1, 2e-6) << c.what;
  }
}

TEST(MatCpEigenVec, DiagonalInputNeedsNoWork) {
  // No reflection, no iteration: iteration order is the input order and the
  // eigenvectors stay the identity.
  mat33 m = rows(1, 0, 0, 0, 3, 0, 0, 0, 2);
  vec3 lambda;
  mat33 eigvec;
  EXPECT_EQ(detail::cp_eigen_vec_counted(m, lambda, eigvec), 0);
  EXPECT_EQ(lambda, (vec3{1, 3, 2}));
  EXPECT_EQ(eigvec, identity);
  EXPECT_EQ(m, rows(1, 0, 0, 0, 3, 0, 0, 0, 2));
}

TEST(MatDiagonalise, DefiningIdentitiesOverRandomSymmetricMatrices) {
  std::mt19937 gen(20261212);
  int most_iterations = 0;
  double worst_residual = 0, worst_lambda = 0, worst_vector = 0;
  for (int t = 0; t < 20000; ++t) {
    const int kind = t % 5;
    const mat33 m = random_symmetric(gen, kind);
    const double norm = frobenius(m);
    if (norm == 0) continue;

    mat33 work = m;
    vec3 lambda;
    mat33 v;
    mat33 counted = m;
    vec3 lambda_c;
    mat33 v_c;
    most_iterations = std::max(most_iterations, detail::cp_eigen_vec_counted(counted, lambda_c, v_c));
    mat_diagonalise(work, lambda, v);

    // V^T M V = diag(lambda), in double from the float results.
    const dmat dm = widen(m), dv = widen(v);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) s += dv[a][i] * dm[a][b] * dv[b][j];
        const double want = i == j ? lambda[std::size_t(i)] : 0.0;
        worst_residual = std::max(worst_residual, std::fabs(s - want) / norm);
        ASSERT_NEAR(s, want, 4e-6 * norm) << "kind " << kind << " trial " << t << " (" << i << "," << j << ")";
        // Orthonormal columns.
        double dot = 0;
        for (int a = 0; a < 3; ++a) dot += dv[a][i] * dv[a][j];
        ASSERT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6) << "trial " << t;
      }
    }
    // Order, right-handed frame, third axis towards +z, diagonal of mat.
    ASSERT_GE(lambda[0], lambda[1]) << t;
    ASSERT_GE(lambda[1], lambda[2]) << t;
    float det;
    mat_cp_determin(v, det);
    ASSERT_NEAR(det, 1, 2e-6) << t;
    ASSERT_GE(mel(v, 3, 3), 0) << t;
    vec3 diag = {mel(work, 1, 1), mel(work, 2, 2), mel(work, 3, 3)};
    std::sort(diag.begin(), diag.end(), std::greater<float>());
    ASSERT_EQ(diag, lambda) << t;

    // Against the Jacobi oracle: eigenvalues, and eigenvectors (up to sign)
    // where the eigenvalue stands apart from the others.
    const jacobi_result ref = jacobi(dm);
    std::array<int, 3> order = {0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return ref.w[a] > ref.w[b]; });
    for (int k = 0; k < 3; ++k) {
      const double w = ref.w[order[k]];
      worst_lambda = std::max(worst_lambda, std::fabs(lambda[std::size_t(k)] - w) / norm);
      ASSERT_NEAR(lambda[std::size_t(k)], w, 2e-6 * norm) << "kind " << kind << " trial " << t;
      double gap = std::numeric_limits<double>::infinity();
      for (int o = 0; o < 3; ++o)
        if (o != order[k]) gap = std::min(gap, std::fabs(ref.w[o] - w));
      if (gap < 1e-2 * norm) continue;
      // Angle from the norm of the cross product: 1 - dot^2 would drown in
      // the float columns' own length error.
      const auto& r = ref.v;
      const int o = order[k];
      const double cx = dv[1][k] * r[2][o] - dv[2][k] * r[1][o];
      const double cy = dv[2][k] * r[0][o] - dv[0][k] * r[2][o];
      const double cz = dv[0][k] * r[1][o] - dv[1][k] * r[0][o];
      const double angle = std::sqrt(cx * cx + cy * cy + cz * cz);
      worst_vector = std::max(worst_vector, angle * gap / norm);
      ASSERT_LT(angle, 4e-6 * norm / gap) << "kind " << kind << " trial " << t << " column " << k;
    }
  }
  // Nowhere near the budget of 30 iterations per eigenvalue: only NaN or
  // infinite input reaches it (see the death test below).
  EXPECT_LE(most_iterations, 8);
  std::printf("worst |V^T M V - diag| / |M| = %.2e, |lambda - ref| / |M| = %.2e, "
              "angle * gap / |M| = %.2e, most iterations = %d\n",
              worst_residual, worst_lambda, worst_vector, most_iterations);
}

TEST(MatDiagonalise, ZeroMatrixGivesTheIdentity) {
  mat33 m{};
  vec3 lambda = {9, 9, 9};
  mat33 v;
  mat_diagonalise(m, lambda, v);
  EXPECT_EQ(lambda, (vec3{0, 0, 0}));
  EXPECT_EQ(v, identity);
}

TEST(MatCpEigenVecDeathTest, InputsBeyondTheFloatRangeExhaustTheBudget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const mat33 bad[] = {rows(1, nan, 0, nan, 2, 0, 0, 0, 3), rows(nan, 1, 0, 1, 2, 1, 0, 1, 3),
                       rows(1, inf, 0, inf, 2, 0, 0, 0, 3),
                       // finite, but the reflection squares (2,3) beyond the float range
                       rows(1, 0, 0, 0, 2, 2e19f, 0, 2e19f, 3)};
  mat33 m, v;
  vec3 lambda;
  for (const mat33& b : bad) {
    m = b;
    EXPECT_EQ(detail::cp_eigen_vec_counted(m, lambda, v), -1);
  }
  // The budget ends in the stop, also from inside the diagonalisation.
  m = bad[0];
  EXPECT_STOP(mat_cp_eigen_vec(m, lambda, v), "*** Vuraruro/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS", "");
  m = bad[3];
  EXPECT_STOP(mat_diagonalise(m, lambda, v), "*** Vuraruro/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS", "");
}

TEST(MatWriteEigenVec, IdentityPrintsTheAxesInDegrees) {
  testing::internal::CaptureStdout();
  mat_write_eigen_vec(6, {12.5f, 2, -0.004f}, identity);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            matrix_support::fixture("mat_write_eigen_vec_identity.txt"));
}

TEST(MatWriteEigenVec, AnglesOfTiltedAxes) {
  const float h = 0.70710678f;
  const std::string out = matrix_support::channel_output(31, [h] {
    mat_write_eigen_vec(31, {5, 3, 1}, rows(0, -h, h, 0, -h, -h, 1, 0, 0));
  });
  EXPECT_NE(out.find("\n r              1.0000         1.0000         1.0000\n"
                     " theta          0.0000        90.0000        90.0000\n"
                     " phi            0.0000      -135.0000       -45.0000\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n x              0.0000        -0.7071         0.7071\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vuraruro
