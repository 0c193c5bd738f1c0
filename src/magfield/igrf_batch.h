// The IGRF field of many points at once, each at its own epoch: the same
// floats as igrf_gsw_08 point by point, computed with the processor's vector
// instructions where it has them (8 points at a time with AVX2, 16 with
// AVX-512F). Each point keeps its own truncation degree, matrix and
// coefficients; every lane does the scalar code's operations in its order
// (no fused multiply-add), so only the speed depends on the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "magfield/epoch.h"
#include "magfield/internal_field.h"

namespace magfield {

// Points per batch.
inline constexpr std::size_t igrf_batch_capacity = 256;

// Code that evaluates a batch.
enum class igrf_kernel {
  automatic,  // the widest the processor has (or the environment's choice, below)
  scalar,     // igrf_gsw_08's code point by point: the reference and the fallback
  avx2,       // 8 points at a time
  avx512,     // 16 points at a time (AVX-512F)
};

// True when the processor can run the kernel (automatic and scalar always).
bool igrf_kernel_supported(igrf_kernel k);

// The kernel that automatic stands for: the environment variable
// VOXFILL_IGRF_KERNEL (scalar, avx2 or avx512) when the processor has it,
// else the widest the processor has. Read once per process.
igrf_kernel igrf_kernel_in_use();

// "scalar", "avx2", "avx512" (automatic: the name of igrf_kernel_in_use()).
const char* igrf_kernel_name(igrf_kernel k);

namespace detail {

// Points of a batch as the vector kernels take them: sorted by truncation
// degree (so that a group's lanes run loops of nearly the same length), as
// structure of arrays, padded to a whole number of groups by copies of the
// last point.
struct igrf_lanes {
  static constexpr std::size_t room = igrf_batch_capacity + 16;
  std::size_t count = 0;  // points, a multiple of the kernel's width
  float xgeo[room], ygeo[room], zgeo[room], rho2[room], r[room];  // GEO, Earth radii
  float loops[room];     // truncation degree + 1, as a float
  float a[9][room];      // GEO -> GSW matrix, geo_gsw_rotation's order
  std::int32_t set[room];  // index of the coefficient set
  const magfld2_rec* sets = nullptr;
  float hx[room], hy[room], hz[room];  // out: field, GSW, nT
};

// The kernels, each in its own translation unit built for its instructions;
// call one only when igrf_kernel_supported says so.
void igrf_lanes_avx2(igrf_lanes& lanes);
void igrf_lanes_avx512(igrf_lanes& lanes);

}  // namespace detail

// Points queued with the epoch of the calling thread's field records, then
// evaluated together. Allocates nothing after construction.
class igrf_batch {
 public:
  static constexpr std::size_t capacity = igrf_batch_capacity;
  static constexpr std::size_t max_epochs = 8;  // coefficient sets per batch

  // True when add may not be called before compute.
  bool full() const { return count_ == capacity || sets_ == max_epochs; }
  std::size_t size() const { return count_; }

  // Queues a point at the epoch the thread's records hold now: magfld1's
  // GEO -> GSW matrix and magfld2's coefficients. The coefficients are
  // copied when coeff_key differs from the last point's: the caller vouches
  // that equal keys mean equal coefficients (the field library's depend on
  // the date only). Returns the point's index in compute's output.
  std::size_t add(float xgsw, float ygsw, float zgsw,  // position, GSW, Earth radii
                  std::int64_t coeff_key);

  // Field of every queued point, hx[i], hy[i], hz[i] for point i (GSW, nT;
  // room for size() each), bit for bit what igrf_gsw_08 gives at the point's
  // epoch. Empties the batch.
  void compute(float* hx, float* hy, float* hz, igrf_kernel k = igrf_kernel::automatic);

 private:
  std::size_t count_ = 0;
  std::size_t sets_ = 0;
  std::int64_t last_key_ = 0;
  float x_[capacity], y_[capacity], z_[capacity];
  detail::geo_gsw_rotation rotation_[capacity];
  std::uint8_t set_[capacity];
  magfld2_rec coefficients_[max_epochs];
  detail::igrf_lanes lanes_;
};


}  // namespace magfield
