// The vector parse of a record line, built with -mavx2 (and nothing that
// would allow fused multiply-add); called only on processors with AVX2.
#include "voxfill/record_parse.h"

#if defined(__AVX2__)
#include "voxfill/record_parse_lanes.h"

bool voxfill::detail::parse_layout_avx2(const char* line, record_time& t, float* reals) {
  return parse_line(line, t, reals);
}
#else
// Processors without the instructions never select this kernel.
bool voxfill::detail::parse_layout_avx2(const char*, record_time&, float*) { return false; }
#endif
