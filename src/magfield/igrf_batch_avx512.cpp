// The batch synthesis, 16 points at a time: built with -mavx512f (and nothing
// that would allow fused multiply-add); called only on processors with
// AVX-512F.
#include "magfield/igrf_batch.h"

#if defined(__AVX512F__)
#include <immintrin.h>

#include "magfield/igrf_lanes.h"

namespace magfield::detail {
namespace {
typedef float floats16 __attribute__((vector_size(64)));
// All lanes through the masked form: the plain one trips GCC 12's
// uninitialised-value warning inside its own header.
floats16 sqrt16(floats16 v) {
  const __m512 a = reinterpret_cast<__m512>(v);
  return reinterpret_cast<floats16>(_mm512_mask_sqrt_ps(a, static_cast<__mmask16>(0xFFFF), a));
}
}  // namespace

void igrf_lanes_avx512(igrf_lanes& lanes) { lane_kernel<floats16, 16, sqrt16>::run(lanes); }
}  // namespace magfield::detail
#else
// Processors without the instructions never select this kernel.
void magfield::detail::igrf_lanes_avx512(igrf_lanes&) {}
#endif
