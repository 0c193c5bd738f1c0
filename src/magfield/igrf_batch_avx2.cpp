// The batch synthesis, 8 points at a time: built with -mavx2 (and nothing
// that would allow fused multiply-add); called only on processors with AVX2.
#include "magfield/igrf_batch.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "magfield/igrf_lanes.h"

namespace magfield::detail {
namespace {
typedef float floats8 __attribute__((vector_size(32)));
floats8 sqrt8(floats8 v) { return reinterpret_cast<floats8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }
}  // namespace

void igrf_lanes_avx2(igrf_lanes& lanes) { lane_kernel<floats8, 8, sqrt8>::run(lanes); }
}  // namespace magfield::detail
#else
// Processors without the instructions never select this kernel.
void magfield::detail::igrf_lanes_avx2(igrf_lanes&) {}
#endif
