#include "vuraruro/varmin.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "fortio/fortio.h"
#include "vuraruro/eigen_vectors.h"

namespace vuraruro {
namespace {

// Independent partial sums, one per lane, so that the adds of a pass do not
// wait on each other; the lanes are combined in a fixed order, so the result
// does not depend on the machine.
constexpr std::size_t lanes = 4;

// Below 2^64 a value's float square is finite (FLT_MAX lies just below
// 2^128), and the covariance, formed in double from deviations, stays a
// float: samples within +-T have variances and covariances of at most T^2
// (half their range, squared). A larger value overflows the square, and one
// inf or NaN would end in the eigenvector iteration with the wrong cause.
constexpr float sample_limit = 0x1p64f;

// Stops on the first sample (in series order, x before y before z) that the
// covariance cannot take, naming it from 1 with its value.
void refuse_unusable_samples(const float* x, const float* y, const float* z, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const float v[3] = {x[k], y[k], z[k]};
    for (int c = 0; c < 3; ++c) {
      if (!detail::unusable_sample(v[c])) continue;
      const char* name[3] = {"vx", "vy", "vz"};
      fortio::print("*** Vuraruro/mat_cp_covariance: sample ", k + 1, " ", name[c], "=", v[c],
                    std::isfinite(v[c]) ? " is 2^64 or more in magnitude" : " is not finite");
      fortio::stop("*** Vuraruro/mat_cp_covariance: SAMPLE NOT FINITE OR TOO LARGE");
    }
  }
}

}  // namespace

bool detail::unusable_sample(float v) { return !(std::fabs(v) < sample_limit); }

void mat_cp_covariance(std::span<const float> vx, std::span<const float> vy,
                       std::span<const float> vz, int n, mat33& covar) {
  covar = {};
  if (n <= 0) {
    fortio::print("*** Vuraruro/mat_cp_covariance: n = ", n);
    fortio::print("*** Vuraruro/mat_cp_covariance: n must be > 0, covariance set to 0");
    return;
  }
  detail::check_series_length("mat_cp_covariance", vx.size(), vy.size(), vz.size(), n);
  const std::size_t count = static_cast<std::size_t>(n);
  const std::size_t whole = count - count % lanes;
  const float* x = vx.data();
  const float* y = vy.data();
  const float* z = vz.data();
  refuse_unusable_samples(x, y, z, count);

  // Pass 1: the means. Sums of E[x^2] - m^2 in single precision lose every
  // digit when the mean is large and the spread small, so the covariance is
  // formed from deviations to the mean in a second pass.
  double sx[lanes] = {}, sy[lanes] = {}, sz[lanes] = {};
  for (std::size_t k = 0; k < whole; k += lanes) {
    for (std::size_t q = 0; q < lanes; ++q) {
      sx[q] += double(x[k + q]);
      sy[q] += double(y[k + q]);
      sz[q] += double(z[k + q]);
    }
  }
  for (std::size_t k = whole; k < count; ++k) {
    sx[0] += double(x[k]);
    sy[0] += double(y[k]);
    sz[0] += double(z[k]);
  }
  const double big_n = double(count);
  const double mx = ((sx[0] + sx[1]) + (sx[2] + sx[3])) / big_n;
  const double my = ((sy[0] + sy[1]) + (sy[2] + sy[3])) / big_n;
  const double mz = ((sz[0] + sz[1]) + (sz[2] + sz[3])) / big_n;

  // Pass 2: sums of products of deviations.
  double sxx[lanes] = {}, syy[lanes] = {}, szz[lanes] = {};
  double sxy[lanes] = {}, syz[lanes] = {}, szx[lanes] = {};
  const auto add = [&](std::size_t q, std::size_t k) {
    const double dx = double(x[k]) - mx;
    const double dy = double(y[k]) - my;
    const double dz = double(z[k]) - mz;
    sxx[q] += dx * dx;
    syy[q] += dy * dy;
    szz[q] += dz * dz;
    sxy[q] += dx * dy;
    syz[q] += dy * dz;
    szx[q] += dz * dx;
  };
  for (std::size_t k = 0; k < whole; k += lanes)
    for (std::size_t q = 0; q < lanes; ++q) add(q, k + q);
  for (std::size_t k = whole; k < count; ++k) add(0, k);

  const auto mean_of = [big_n](const double (&s)[lanes]) {
    return float(((s[0] + s[1]) + (s[2] + s[3])) / big_n);
  };
  mel(covar, 1, 1) = mean_of(sxx);
  mel(covar, 2, 2) = mean_of(syy);
  mel(covar, 3, 3) = mean_of(szz);
  mel(covar, 2, 1) = mel(covar, 1, 2) = mean_of(sxy);
  mel(covar, 3, 2) = mel(covar, 2, 3) = mean_of(syz);
  mel(covar, 3, 1) = mel(covar, 1, 3) = mean_of(szx);
}

void mat_cp_varmin(int ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                   int n, int irep, mat33& covar, vec3& lambda, mat33& eigvec) {
  const std::string dashes(48, '-');
  detail::put_text_line(ifc, "");
  detail::put_text_line(ifc, dashes);
  detail::put_text_line(ifc, "Compute Minimum Variance Analaysis coord. system");
  detail::put_text_line(ifc, dashes);
  mat_cp_covariance(vx, vy, vz, n, covar);
  mat_write(ifc, "covariance matrix of input signal:", covar);
  mat_diagonalise(covar, lambda, eigvec);
  mat_write(ifc, "covariance matrix diagonalized:", covar);
  mat_write(ifc, "eigen vectors matrix:", eigvec);
  mat_check_ortho(ifc, eigvec);
  mat_write_eigen_vec(ifc, lambda, eigvec);
  // Without samples there is nothing to rewrite, and saying so would mislead.
  if (irep != 0 && n > 0) {
    mat_change_coord(eigvec, vx, vy, vz, n);
    detail::put_text_line(ifc, "");
    detail::put_text_line(ifc, "input signal is passed into MVA coordinates");
  }
}

}  // namespace vuraruro
