/*
 * Computes the shape of four points and 25 quality criteria for them. quaellips builds the scatter
 * matrix of the points about their barycentre and passes its packed upper triangle to ceigenval.
 * ceigenval runs cyclic Jacobi sweeps that leave the eigenvalues on the diagonal in descending
 * order and the eigenvectors in r. cellicrit and cellipara wrap quaellips, and cellicrit also
 * derives elongation and planarity from the semi-axes. cgeomcrit combines these with the distan,
 * angles, surfac, volume and sphere records and with the inipobary/calbabary result, so those
 * records must already describe the same positions.
 */
#include "tetra/shape.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "fortio/fortio.h"
#include "tetra/barycentric.h"

namespace tetra {
namespace {

// Position of packed element (i, j), 1-based, i <= j.
inline std::size_t packed(int i, int j) { return static_cast<std::size_t>(i + j * (j - 1) / 2 - 1); }

// Element (i, j) of the packed triangle, either order.
inline double& sym(std::span<double> a, int i, int j) {
  // Only the upper triangle is stored, so (i, j) with i > j reads (j, i); e.g. (3, 1) reads
  // packed(1, 3) = 1 + 3 - 1 = 3.
  return i <= j ? a[packed(i, j)] : a[packed(j, i)];
}

// Element (i, j), 1-based, of a column-after-column matrix of order n.
template <class Order>
inline double& col(std::span<double> r, Order n, int i, int j) {
  // Order may be an integral_constant, which converts in n * (j - 1); e.g. col(r, 3, 2, 3) reads
  // r[1 + 6] = r[7].
  return r[static_cast<std::size_t>(i - 1 + n * (j - 1))];
}

// Limit below which a semi-axis counts as zero.
constexpr double tiny_axis = 1e-30;

// Normalising constants of the regular tetrahedron: volume over total
// surface to the power 3/2, and volume over that of its circumscribed sphere.
constexpr float regular_volume_surface = 0.051700268f;
constexpr float regular_volume_sphere = 0.122517526f;

// Entry k labels v[k] in cgeomcrit, so the order here must match the v indices there.
constexpr std::string_view labels[criteria_count] = {
    "Dmin/Dmax",
    "Angle min/Angle max",
    "Surf. min/Surf. max",
    "Dmin/Dmoy",
    "Angle min/Angle moy",
    "4*Surf. min/Surf. moy",
    "Surf. tot/Surf. moy",
    "Volume/Vol.  moy",
    "(Volume/Surf. tot. **3/2)*norm",
    "(Volume/vol. sphere)*norm",
    "(Vol./Vol.moy + Surf./Surf.moy + 1)/3",
    "(Vol./Vol.moy + Surf./Surf.moy + Dmin/Dmax)/3",
    "(Qgm-1)/2.",
    "b/a",
    "c/a",
    "c/b",
    "(a+b+c)/3a",
    "0.5(a+b+c/a -1)",
    "K2min/K2max base bary",
    "1.-sqrt((L2+F2)/2.)",
    "1.-0.25(L+F)**2",
    "sqrt[(1-L)(1-F)]",
    "1-sqrt[(L2+F2)**3/2]/(L+F)",
    "Elongation",
    "Planarity",
};

// x / y, or 0 when y is 0: the criteria's ratios of lengths, angles, areas
// and volumes, whose denominators are never negative.
float ratio_or_zero(float x, float y) { return y > 0.f ? x / y : 0.f; }

// One rotation in the plane (l, m). Order is int, or a compile-time order
// for the shape ellipsoid's 3x3 (same arithmetic, unrolled loops).
template <class Order>
void jacobi_rotation(std::span<double> a, std::span<double> r, Order n, int mv, int l, int m) {
  const double all = sym(a, l, l), amm = sym(a, m, m), alm = sym(a, l, m);
  const double x0 = 0.5 * (all - amm);
  // y is sin 2θ for the angle that zeroes a(l, m). Flipping it when x0 < 0 keeps cos 2θ = sqrt(1 -
  // y²) non-negative, so |θ| <= 45°. alm is non-zero because the caller rotates only when |a(l,
  // m)| >= thr > 0.
  double y = -alm / std::sqrt(alm * alm + x0 * x0);
  if (x0 < 0.) y = -y;
  // Half-angle step: sin θ = sin 2θ / (2 cos θ), with 2 cos θ = sqrt(2 (1 + cos 2θ)).
  const double sinx = y / std::sqrt(2. * (1. + std::sqrt(1. - y * y)));
  const double sinx2 = sinx * sinx;
  const double cosx = std::sqrt(1. - sinx2);
  const double cosx2 = cosx * cosx;
  const double sincs = sinx * cosx;
  for (int i = 1; i <= n; ++i) {
    // Elements (l, l), (m, m) and (l, m) are skipped here and rebuilt after the loop from the
    // saved all, amm and alm.
    if (i != l && i != m) {
      double& ail = sym(a, i, l);
      double& aim = sym(a, i, m);
      const double t = ail * cosx - aim * sinx;
      aim = ail * sinx + aim * cosx;
      ail = t;
    }
    // Columns l and m of r take the same rotation, so r accumulates the product of all rotations.
    if (mv != 1) {
      double& ril = col(r, n, i, l);
      double& rim = col(r, n, i, m);
      const double t = ril * cosx - rim * sinx;
      rim = ril * sinx + rim * cosx;
      ril = t;
    }
  }
  const double x = 2. * alm * sincs;
  // The new off-diagonal value is computed, not set to zero, so the sweep loop tests it against
  // thr again.
  sym(a, l, m) = (all - amm) * sincs + alm * (cosx2 - sinx2);
  sym(a, l, l) = all * cosx2 + amm * sinx2 - x;
  sym(a, m, m) = all * sinx2 + amm * cosx2 + x;
}

[[noreturn]] void criteria_abort() {
  fortio::stop("CGEOMCRIT      *** ABORTED ! CRIT. ARRAY MUST BE DIM 25");
}

template <class Order>
void jacobi(std::span<double> a, std::span<double> r, Order n, int mv) {
  // r starts as the identity so that its columns end as the eigenvectors.
  if (mv != 1) {
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) col(r, n, i, j) = i == j ? 1. : 0.;
    }
  }
  // anorm is the sum of squared off-diagonal elements; when it is zero the matrix is already
  // diagonal and only the sort runs.
  double anorm = 0.;
  for (int i = 1; i <= n; ++i) {
    for (int j = i + 1; j <= n; ++j) anorm = anorm + sym(a, i, j) * sym(a, i, j);
  }
  if (anorm > 0.) {
    // The threshold constants are single-precision values widened.
    anorm = double(1.414f) * std::sqrt(anorm);
    // The outer loop divides thr by n per pass, and the inner loop repeats sweeps until no element
    // reaches thr. For n = 3 and anorm = 1, thr runs 1/3, 1/9, ... and stops once it falls to
    // 1e-12/3 or below.
    const double anrmx = anorm * double(1e-12f) / n;
    double thr = anorm;
    do {
      thr = thr / n;
      bool rotated;
      do {
        rotated = false;
        for (int l = 1; l <= n - 1; ++l) {
          for (int m = l + 1; m <= n; ++m) {
            if (std::fabs(sym(a, l, m)) >= thr) {
              rotated = true;
              jacobi_rotation(a, r, n, mv, l, m);
            }
          }
        }
      } while (rotated);
    } while (thr > anrmx);
  }
  // Selection sort of the diagonal into descending order, swapping eigenvector columns alongside.
  // For example, (1, 5, 3) becomes (5, 1, 3) and then (5, 3, 1).
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      if (sym(a, i, i) < sym(a, j, j)) {
        std::swap(sym(a, i, i), sym(a, j, j));
        if (mv != 1) {
          for (int k = 1; k <= n; ++k) std::swap(col(r, n, k, i), col(r, n, k, j));
        }
      }
    }
  }
}

}  // namespace

void ceigenval(std::span<double> a, std::span<double> r, int n, int mv) {
  // n <= 0 returns with neither array checked nor touched.
  if (n <= 0) return;
  const auto order = static_cast<std::size_t>(n);
  // For n = 3 this needs 6 packed values and, when vectors are asked for, 9 in r.
  if (a.size() < order * (order + 1) / 2 || (mv != 1 && r.size() < order * order)) {
    fortio::stop("CEIGENVAL      *** ABORTED ! ARRAYS TOO SHORT FOR ORDER N");
  }
  // Order 3 takes the compile-time instance, whose loops unroll.
  if (n == 3) {
    jacobi(a, r, std::integral_constant<int, 3>{}, mv);
  } else {
    jacobi(a, r, n, mv);
  }
}

void quaellips(std::span<const double, 12> pos, std::span<double, 3> sax, std::span<double, 9> dir) {
  double g[3];
  // Point j sits at pos[3j .. 3j+2]; g is their mean.
  for (std::size_t i = 0; i < 3; ++i) g[i] = (pos[3 + i] + pos[i] + pos[6 + i] + pos[9 + i]) * 0.25;
  double e[3][3] = {};
  for (std::size_t j = 0; j < 4; ++j) {
    const double d[3] = {pos[3 * j] - g[0], pos[3 * j + 1] - g[1], pos[3 * j + 2] - g[2]};
    for (int i = 0; i < 3; ++i) {
      // e = 2 Σ d dᵀ is symmetric, so only its upper triangle is packed below.
      for (int k = 0; k < 3; ++k) e[i][k] = e[i][k] + 2. * d[i] * d[k];
    }
  }
  // The packed order (1,1), (1,2), (2,2), (1,3), (2,3), (3,3) follows packed().
  double packed_e[6] = {e[0][0], e[0][1], e[1][1], e[0][2], e[1][2], e[2][2]};
  double r[9];
  // mv = 0 asks for the eigenvectors as well.
  ceigenval(packed_e, r, 3, 0);
  // The diagonal sits at packed(k, k) = 0, 2 and 5.
  const double eig[3] = {packed_e[0], packed_e[2], packed_e[5]};
  // A slightly negative eigenvalue from rounding is clamped to 0 before the square root.
  for (std::size_t k = 0; k < 3; ++k) sax[k] = std::sqrt(eig[k] < 0. ? 0. : eig[k]);
  for (std::size_t k = 0; k < 3; ++k) {
    // An eigenvector's sign is arbitrary; each column is flipped so that its x component is
    // non-negative.
    const double sign = r[3 * k] < 0. ? -1. : 1.;
    for (std::size_t i = 0; i < 3; ++i) dir[3 * k + i] = sign < 0. ? -r[3 * k + i] : r[3 * k + i];
  }
}

void cellicrit(array34 s, double& a, double& b, double& c, std::span<double, 9> dirax, double& gl,
               double& gf) {
  double pos[12];
  for (std::size_t i = 0; i < 12; ++i) pos[i] = s[i];
  double sax[3];
  double dir[9];
  quaellips(pos, sax, dir);
  std::copy(dir, dir + 9, dirax.begin());
  a = sax[0];
  b = sax[1];
  c = sax[2];
  // For example, a = 2, b = 1 and c = 0.5 give gl = 0.5 and gf = 0.5.
  gl = a < tiny_axis ? 1. : 1. - b / a;
  gf = b < tiny_axis ? 1. : 1. - c / b;
}

void cellipara(array34 s, std::span<float, 3> scalax, std::span<float, 9> vectax) {
  double pos[12];
  for (std::size_t i = 0; i < 12; ++i) pos[i] = s[i];
  double sax[3];
  double dir[9];
  quaellips(pos, sax, dir);
  // The double results are narrowed to float.
  for (std::size_t k = 0; k < 3; ++k) scalax[k] = static_cast<float>(sax[k]);
  for (std::size_t k = 0; k < 9; ++k) vectax[k] = static_cast<float>(dir[k]);
}

void cgeomcrit(array34 s, std::span<double> valcrit, std::span<char> titcrit, std::size_t titlen,
               int n) {
  constexpr std::size_t count = criteria_count;
  // All sizes are checked before any write, so a failure leaves valcrit and titcrit untouched.
  if (n < criteria_count || valcrit.size() < count || titcrit.size() < count * titlen) {
    criteria_abort();
  }
  const distan_rec& d = distan;
  const angles_rec& an = angles;
  const surfac_rec& sf = surfac;
  const float edges[6] = {d.d12, d.d13, d.d14, d.d23, d.d24, d.d34};
  const float angs[6] = {an.a1, an.a2, an.a3, an.a4, an.a5, an.a6};
  const float areas[4] = {sf.s134, sf.s142, sf.s123, sf.s432};
  const float dmin = *std::min_element(edges, edges + 6);
  const float dmax = *std::max_element(edges, edges + 6);
  const float dmoy = (edges[0] + edges[1] + edges[2] + edges[3] + edges[4] + edges[5]) / 6.f;
  const float amin = *std::min_element(angs, angs + 6);
  const float amax = *std::max_element(angs, angs + 6);
  const float amoy = (angs[0] + angs[1] + angs[2] + angs[3] + angs[4] + angs[5]) / 6.f;
  const float smin = *std::min_element(areas, areas + 4);
  const float smax = *std::max_element(areas, areas + 4);
  // Total surface and volume of the regular tetrahedron of edge dmoy.
  const float smoy = dmoy * dmoy * 1.7320508f;
  const float vmoy = dmoy * dmoy * dmoy * 1.4142135f / 12.f;
  const float surf = sf.s134 + sf.s142 + sf.s123 + sf.s432;
  // volu is the mean of the four volume records.
  const float volu = (volume.v134 + volume.v142 + volume.v123 + volume.v432) * 0.25f;

  // inipobary must come before calbabary, which writes the barycentric quality used as v[18].
  inipobary(s);
  float qfbary = 0.f;
  calbabary(qfbary);

  double v[criteria_count];
  const float c1 = ratio_or_zero(dmin, dmax);
  const float c7 = ratio_or_zero(surf, smoy);
  const float c8 = ratio_or_zero(volu, vmoy);
  const float root_surf = std::sqrt(surf);
  v[0] = c1;
  v[1] = ratio_or_zero(amin, amax);
  v[2] = ratio_or_zero(smin, smax);
  v[3] = ratio_or_zero(dmin, dmoy);
  v[4] = ratio_or_zero(amin, amoy);
  v[5] = ratio_or_zero(4.f * smin, smoy);
  v[6] = c7;
  v[7] = c8;
  // Division by the regular constant makes a regular tetrahedron score 1.
  v[8] = ratio_or_zero(volu, root_surf * root_surf * root_surf) / regular_volume_surface;
  // The cube root brings the volume ratio back to the scale of a length.
  v[9] = std::pow(ratio_or_zero(volu, sphere.vsphe) / regular_volume_sphere, 0.33333334f);
  v[10] = double(c7 + c8 + 1.f) / 3.;
  v[11] = double(c7 + c8 + c1) / 3.;
  // v[10] * 3 - 1 equals c7 + c8, so this is their mean; c7 = c8 = 1 gives 1.
  v[12] = (v[10] * 3. - 1.) * 0.5;

  double a = 0., b = 0., c = 0., gl = 0., gf = 0.;
  double dirabc[9];
  cellicrit(s, a, b, c, dirabc, gl, gf);
  // A collapsed tetrahedron (a = 0) is taken as a line: b/a = c/a = 0, in
  // step with its elongation 1; likewise c/b = 0 with planarity 1.
  const bool no_a = a < tiny_axis;
  v[13] = no_a ? 0. : b / a;
  v[14] = no_a ? 0. : c / a;
  v[15] = b < tiny_axis ? 0. : c / b;
  const double third = double(1.f / 3.f);
  // For a = 2, b = 1 and c = 0.5 this gives 3.5 / 6 ≈ 0.583, and v[17] is then about (0.583 -
  // 0.333) * 1.5 = 0.375.
  v[16] = no_a ? 1. / 3. : (b + a + c) / (3. * a);
  v[17] = (v[16] - third) * 3. * 0.5;
  v[18] = qfbary;
  const double l2f2 = gl * gl + gf * gf;
  // With gl = gf = 0.5, v[19] = 0.5, v[20] = 0.75, v[21] = 0.5 and v[22] ≈ 1 - sqrt(0.354) ≈
  // 0.405.
  v[19] = 1. - std::sqrt(0.5 * l2f2);
  v[20] = 1. - 0.25 * (gl + gf) * (gl + gf);
  v[21] = std::sqrt((1. - gl) * (1. - gf));
  // 0/0 at L = F = 0, the regular shape: its limit is 1, since
  // (L2 + F2)^1.5 / (L + F) <= (L + F)^2.
  v[22] = gl + gf > 0. ? 1. - std::sqrt(std::pow(l2f2, 1.5) / (gl + gf)) : 1.;
  v[23] = gl;
  v[24] = gf;

  std::copy(v, v + count, valcrit.begin());
  // titlen = 0 writes no labels.
  for (std::size_t k = 0; k < count && titlen > 0; ++k) {
    const std::string_view label = labels[k].substr(0, std::min(titlen, labels[k].size()));
    char* out = titcrit.data() + k * titlen;
    // Each label is cut to titlen characters and the rest of its slot is blank-filled, with no NUL
    // terminator.
    std::fill(std::copy(label.begin(), label.end(), out), out + titlen, ' ');
  }
}

}  // namespace tetra
