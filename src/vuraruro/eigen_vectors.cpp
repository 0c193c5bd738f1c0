/*
 * Diagonalises a real symmetric 3x3 matrix. One Householder reflection brings it to tridiagonal
 * form, held in the arrays d and e. An implicit-shift QL loop then drives the sub-diagonal to zero
 * and multiplies each plane rotation into the eigenvector columns. The counted core reports its
 * worst iteration count, and mat_cp_eigen_vec stops only on -1. mat_diagonalise then normalises,
 * sorts and orients the columns, and mat_write_eigen_vec prints them with their spherical angles.
 */
#include "vuraruro/eigen_vectors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "fortio/channel.h"
#include "fortio/fortio.h"
#include "vuraruro/spherical.h"

namespace vuraruro {
namespace {

// Below this size a reflection or a plane rotation is taken as absent.
constexpr float rotation_tiny = 1e-30f;
// A sub-diagonal element this small relative to its two diagonal neighbours
// splits the matrix.
constexpr float split_tolerance = 1e-6f;
// Radians to degrees. Printed angles of the axes must read 90.0000, not
// 90.0001, so this is 180/pi itself rather than 180/3.14159.
constexpr float rad_to_deg = static_cast<float>(180.0 / std::numbers::pi);

constexpr mat33 identity = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

void negate_column(mat33& m, int j) {
  for (int i = 1; i <= 3; ++i) mel(m, i, j) = -mel(m, i, j);
}

void swap_columns(mat33& m, int j1, int j2) {
  for (int i = 1; i <= 3; ++i) std::swap(mel(m, i, j1), mel(m, i, j2));
}

}  // namespace

namespace detail {

int cp_eigen_vec_counted(mat33& mat, vec3& lambda, mat33& eigvec) {
  // Starting from the identity makes eigvec equal to the reflection P, and the later rotations
  // accumulate into it.
  eigvec = identity;

  // Householder reflection P = I - u u^T / h that clears (1,3) and (3,1).
  const float a13 = mel(mat, 1, 3);
  const float a23 = mel(mat, 2, 3);
  const float sigma = std::sqrt(a23 * a23 + a13 * a13);
  // Taking the sign of a23 avoids cancellation in a23 + sign*sigma, so h stays away from zero
  // unless a13 and a23 are both zero.
  const float sign = a23 < 0.0f ? -1.0f : 1.0f;
  // P maps (a13, a23) to (0, -sign*sigma). For a13 = 3, a23 = 4: sigma = 5, u = (3, 9, 0), h = 45,
  // and P(3,4) = (0, -5).
  const vec3 u = {a13, a23 + sign * sigma, 0.0f};
  const float h = (u[1] * u[1] + u[0] * u[0]) * 0.5f;
  // When a13 and a23 are both zero, (1,3) is already clear; the reflection is skipped, which also
  // avoids dividing by h = 0.
  if (std::fabs(h) > rotation_tiny) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        mel(eigvec, i, j) = mel(eigvec, i, j) - u[std::size_t(i - 1)] * u[std::size_t(j - 1)] / h;
    mat33 work;
    mat_product(eigvec, mat, work);
    // P is symmetric and orthogonal, so P*mat*P is a similarity and the eigenvalues are kept.
    mat_product(work, eigvec, mat);
  }

  // Tridiagonal form, indexed from 1: diagonal d, sub-diagonal e.
  float d[4] = {0.0f, mel(mat, 1, 1), mel(mat, 2, 2), mel(mat, 3, 3)};
  // e[3] starts at zero, so the split search below always ends at m = 3.
  float e[4] = {0.0f, mel(mat, 2, 1), mel(mat, 3, 2), 0.0f};

  int most = 0;
  for (int l = 1; l <= 3; ++l) {
    int iter = 0;
    for (;;) {
      int m = l;
      // m stops at the first negligible sub-diagonal element, which bounds the unreduced block
      // l..m.
      for (; m <= 2; ++m)
        if (std::fabs(e[m]) <= split_tolerance * (std::fabs(d[m]) + std::fabs(d[m + 1]))) break;
      // d[l] is split off, so its eigenvalue has converged.
      if (m == l) break;
      if (iter == eigen_iteration_budget) return -1;
      ++iter;

      // This shift is taken from the leading 2x2 block. copysign gives the denominator the sign of
      // g, so its two terms add instead of cancelling.
      float g = (d[l + 1] - d[l]) / (2.0f * e[l]);
      float r;
      mat_cp_pythag_func(g, 1.0f, r);
      g = d[m] - d[l] + e[l] / (g + std::copysign(std::fabs(r), g));

      float s = 1.0f, c = 1.0f, p = 0.0f;
      bool restart = false;
      for (int i = m - 1; i >= l; --i) {
        const float f = s * e[i];
        const float b = c * e[i];
        mat_cp_pythag_func(f, g, r);
        e[i + 1] = r;
        // The rotation vanished: the block is deflated and the split search runs again.
        if (std::fabs(r) < rotation_tiny) {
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
        // This rotates columns i and i+1 of eigvec, keeping eigvec times the tridiagonal matrix
        // consistent.
        for (int k = 1; k <= 3; ++k) {
          const float t = mel(eigvec, k, i + 1);
          mel(eigvec, k, i + 1) = s * mel(eigvec, k, i) + c * t;
          mel(eigvec, k, i) = c * mel(eigvec, k, i) - s * t;
        }
      }
      if (restart) continue;
      d[l] = d[l] - p;
      e[l] = g;
      e[m] = 0.0f;
    }
    most = std::max(most, iter);
  }

  mel(mat, 1, 1) = d[1];
  mel(mat, 2, 2) = d[2];
  mel(mat, 3, 3) = d[3];
  // The remaining off-diagonal values are written back symmetrically.
  mel(mat, 2, 1) = mel(mat, 1, 2) = e[1];
  mel(mat, 3, 2) = mel(mat, 2, 3) = e[2];
  mel(mat, 3, 1) = mel(mat, 1, 3) = e[3];
  lambda = {d[1], d[2], d[3]};
  return most;
}

}  // namespace detail

void mat_cp_eigen_vec(mat33& mat, vec3& lambda, mat33& eigvec) {
  if (detail::cp_eigen_vec_counted(mat, lambda, eigvec) < 0)
    fortio::stop("*** Vuraruro/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS");
}

void mat_diagonalise(mat33& mat, vec3& lambda, mat33& eigvec) {
  mat_cp_eigen_vec(mat, lambda, eigvec);
  mat_normalize_vec(eigvec);
  // Sign conventions are applied before sorting: column 1 gets z >= 0 and column 3 gets x >= 0.
  if (mel(eigvec, 3, 1) < 0.0f) negate_column(eigvec, 1);
  if (mel(eigvec, 1, 3) < 0.0f) negate_column(eigvec, 3);

  // Four adjacent exchanges sort three values; equal ones never move.
  for (const int i : {1, 2, 1, 2}) {
    if (lambda[std::size_t(i)] > lambda[std::size_t(i - 1)]) {
      std::swap(lambda[std::size_t(i)], lambda[std::size_t(i - 1)]);
      swap_columns(eigvec, i, i + 1);
    }
  }

  float det;
  mat_cp_determin(eigvec, det);
  // A negative determinant means a left-handed frame; flipping one column fixes it.
  if (det < 0.0f) negate_column(eigvec, 2);
  if (mel(eigvec, 3, 3) < 0.0f) {
    // Flipping two columns keeps the determinant sign while giving column 3 z >= 0.
    negate_column(eigvec, 2);
    negate_column(eigvec, 3);
  }
}

void mat_write_eigen_vec(int ifc, const vec3& lambda, const mat33& mat) {
  vec3 r, theta, phi;
  for (int j = 1; j <= 3; ++j) {
    const std::size_t k = std::size_t(j - 1);
    t_car_to_sph(mel(mat, 1, j), mel(mat, 2, j), mel(mat, 3, j), r[k], theta[k], phi[k]);
    theta[k] = theta[k] * rad_to_deg;
    phi[k] = phi[k] * rad_to_deg;
  }
  const auto text = [ifc](std::string_view s) { detail::put_text_line(ifc, s); };
  const auto row = [ifc](std::string_view label, float v1, float v2, float v3) {
    std::string line = " ";
    line += label;
    for (const float v : {v1, v2, v3}) fortio::put_f(line, v, 15, 4);
    fortio::put_channel_line(ifc, line);
  };

  text("");
  text("Eigen vectors and eigen values");
  text("------------------------------");
  text("");
  std::string head = "    ";
  for (const char* v : {"V1", "V2", "V3"}) fortio::put_a(head, v, 15);
  fortio::put_channel_line(ifc, head);
  row("x     ", mel(mat, 1, 1), mel(mat, 1, 2), mel(mat, 1, 3));
  row("y     ", mel(mat, 2, 1), mel(mat, 2, 2), mel(mat, 2, 3));
  row("z     ", mel(mat, 3, 1), mel(mat, 3, 2), mel(mat, 3, 3));
  text("");
  row("r     ", r[0], r[1], r[2]);
  row("theta ", theta[0], theta[1], theta[2]);
  row("phi   ", phi[0], phi[1], phi[2]);
  text("");
  std::string lam = " Lambda";
  // The eigenvalues are printed in scientific format, unlike the F15.4 rows.
  for (const float v : lambda) fortio::put_1pe(lam, v, 15, 4);
  fortio::put_channel_line(ifc, lam);
}

}  // namespace vuraruro
