// Minimum-variance analysis of a vector series: its covariance matrix, the
// principal frame (largest, intermediate and least variance) with the three
// variances, a full print-out, and on request the series rewritten in that
// frame. Matrices as in vuraruro/matrix.h (column after column).
#pragma once

#include <span>

#include "vuraruro/matrix.h"

namespace vuraruro {

// covar = covariance matrix of samples 1..n of the series (vx, vy, vz), in
// the population form (divided by n), symmetric; unit: the square of the
// series' unit (nT^2 for a field in nT). Computed in double precision from
// the deviations to the mean and rounded to single precision at the end, so
// a large mean with a small spread (the field near the Earth) keeps its
// variances. n <= 0: a message on standard output and a zero covariance.
// An n longer than one of the series is refused with a fatal stop, and so is
// a series with a component that is not finite or of magnitude 2^64 or more
// (a fill value such as 1e31): a message names the first such sample (from
// 1) and its value, before any sum is formed.
void mat_cp_covariance(std::span<const float> vx, std::span<const float> vy,
                       std::span<const float> vz, int n, mat33& covar);

// Full analysis printed on channel ifc: header, covariance of the input, the
// diagonalised covariance (left in covar, diagonal in iteration order), the
// eigenvector matrix (eigvec), its orthogonality report and the eigenvector
// table. lambda(1) >= lambda(2) >= lambda(3) are the variances along the
// columns V1, V2, V3 of eigvec (right-handed, V3 with z >= 0). When irep is
// not 0, samples 1..n are rewritten in place as their components along V1,
// V2, V3 and "input signal is passed into MVA coordinates" closes the report.
// n <= 0 gives a zero covariance, zero lambda, the identity as eigvec and an
// unchanged series.
namespace detail {
// True for a component value the covariance refuses (see mat_cp_covariance).
bool unusable_sample(float v);
}  // namespace detail

void mat_cp_varmin(int ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                   int n, int irep, mat33& covar, vec3& lambda, mat33& eigvec);

}  // namespace vuraruro
