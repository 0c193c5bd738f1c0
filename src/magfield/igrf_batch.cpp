/*
 * Evaluates a batch of queued GSW points, each with its own epoch's GEO -> GSW matrix and
 * coefficient set, either point by point with detail::igrf_gsw or through the AVX2 or AVX-512F
 * lane kernels. add snapshots the thread's magfld1 matrix and, when the key changes, a copy of
 * magfld2. compute picks the kernel, and for the vector kernels sorts the points by truncation
 * degree, pads them to whole groups in lanes_, runs the kernel and scatters the results back to
 * add's indices.
 */
#include "magfield/igrf_batch.h"

#include <cmath>

#include "fortio/kernel_choice.h"

namespace magfield {

namespace {

// On x86 this asks the processor for AVX2 or AVX-512F, and automatic and scalar always pass; on
// other processors only those two pass.
bool cpu_has(igrf_kernel k) {
#if defined(__x86_64__) || defined(__i386__)
  switch (k) {
    case igrf_kernel::avx2:
      return __builtin_cpu_supports("avx2");
    case igrf_kernel::avx512:
      return __builtin_cpu_supports("avx512f");
    default:
      return true;
  }
#else
  return k == igrf_kernel::automatic || k == igrf_kernel::scalar;
#endif
}

igrf_kernel chosen_kernel() {
  return fortio::choose_kernel("VOXFILL_IGRF_KERNEL", {igrf_kernel::avx512, igrf_kernel::avx2, igrf_kernel::scalar},
                               igrf_kernel_name, cpu_has);
}

std::size_t width_of(igrf_kernel k) { return k == igrf_kernel::avx512 ? 16 : 8; }

}  // namespace

bool igrf_kernel_supported(igrf_kernel k) { return cpu_has(k); }

igrf_kernel igrf_kernel_in_use() {
  // The function-local static is initialised once, so the environment is read only on the first
  // call.
  static const igrf_kernel k = chosen_kernel();
  return k;
}

const char* igrf_kernel_name(igrf_kernel k) {
  switch (k) {
    case igrf_kernel::scalar:
      return "scalar";
    case igrf_kernel::avx2:
      return "avx2";
    case igrf_kernel::avx512:
      return "avx512";
    case igrf_kernel::automatic:
      break;
  }
  return igrf_kernel_name(igrf_kernel_in_use());
}

std::size_t igrf_batch::add(float xgsw, float ygsw, float zgsw, std::int64_t coeff_key) {
  // A coefficient set is copied on the first point and on each key change; keys 7, 7, 9 give sets
  // 0, 0, 1. Nothing here checks count_ or sets_, so callers test full() first.
  if (sets_ == 0 || coeff_key != last_key_) {
    coefficients_[sets_] = magfld2;
    ++sets_;
    last_key_ = coeff_key;
  }
  const std::size_t i = count_++;
  x_[i] = xgsw;
  y_[i] = ygsw;
  z_[i] = zgsw;
  rotation_[i] = detail::geo_gsw_rotation_of(magfld1);
  set_[i] = static_cast<std::uint8_t>(sets_ - 1);
  return i;
}

void igrf_batch::compute(float* hx, float* hy, float* hz, igrf_kernel k) {
  if (k == igrf_kernel::automatic) k = igrf_kernel_in_use();
  if (!cpu_has(k)) k = igrf_kernel::scalar;
  const std::size_t n = count_;
  // The queued arrays stay untouched until the next add, so they are still read below after the
  // counters are reset.
  count_ = 0;
  sets_ = 0;
  if (k == igrf_kernel::scalar) {
    for (std::size_t i = 0; i < n; ++i) {
      detail::igrf_gsw(rotation_[i], coefficients_[set_[i]], x_[i], y_[i], z_[i], hx[i], hy[i], hz[i]);
    }
    return;
  }
  if (n == 0) return;

  // GEO position and distance with the scalar code's operations; the
  // distance fixes the truncation degree, by which the points are sorted
  // (counting sort, stable: points of one date stay together).
  detail::igrf_lanes& l = lanes_;
  constexpr int degrees = detail::max_degree + 1;
  std::size_t at_degree[degrees + 1] = {};
  std::uint8_t degree[capacity];
  float xgeo[capacity], ygeo[capacity], zgeo[capacity], rho2[capacity], r[capacity];
  for (std::size_t i = 0; i < n; ++i) {
    const detail::geo_gsw_rotation& f = rotation_[i];
    const float x = x_[i], y = y_[i], z = z_[i];
    xgeo[i] = f.a11 * x + f.a21 * y + f.a31 * z;
    ygeo[i] = f.a12 * x + f.a22 * y + f.a32 * z;
    zgeo[i] = f.a13 * x + f.a23 * y + f.a33 * z;
    rho2[i] = xgeo[i] * xgeo[i] + ygeo[i] * ygeo[i];
    r[i] = std::sqrt(rho2[i] + zgeo[i] * zgeo[i]);
    degree[i] = static_cast<std::uint8_t>(detail::truncation_degree(r[i]));
    // Counts go in slot degree + 1, so the prefix sum turns slot d into the first sorted position
    // of degree d.
    ++at_degree[degree[i] + 1];
  }
  for (int d = 1; d <= degrees; ++d) at_degree[d] += at_degree[d - 1];
  std::size_t order[capacity];
  // Example: degrees 5, 3, 5 give the order 1, 0, 2; points of equal degree keep their queue
  // order.
  for (std::size_t i = 0; i < n; ++i) order[at_degree[degree[i]]++] = i;

  const std::size_t width = width_of(k);
  // Example: n = 20 at width 8 gives 24 lanes, and lanes 20 to 23 repeat order[19].
  l.count = (n + width - 1) / width * width;
  l.sets = coefficients_;
  for (std::size_t j = 0; j < l.count; ++j) {
    // The padding repeats the highest-degree point, so a group's last lane still has the longest
    // loops, which group() relies on.
    const std::size_t i = order[j < n ? j : n - 1];
    const detail::geo_gsw_rotation& f = rotation_[i];
    l.xgeo[j] = xgeo[i];
    l.ygeo[j] = ygeo[i];
    l.zgeo[j] = zgeo[i];
    l.rho2[j] = rho2[i];
    l.r[j] = r[i];
    l.loops[j] = static_cast<float>(degree[i] + 1);
    const float a[9] = {f.a11, f.a21, f.a31, f.a12, f.a22, f.a32, f.a13, f.a23, f.a33};
    for (int e = 0; e < 9; ++e) l.a[e][j] = a[e];
    l.set[j] = set_[i];
  }
  if (k == igrf_kernel::avx512) {
    detail::igrf_lanes_avx512(l);
  } else {
    detail::igrf_lanes_avx2(l);
  }
  // Only the first n lanes go back, through order to each point's own index; the padding lanes are
  // dropped.
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t i = order[j];
    hx[i] = l.hx[j];
    hy[i] = l.hy[j];
    hz[i] = l.hz[j];
  }
}

}  // namespace magfield
