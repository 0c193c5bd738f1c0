// The vector parse of a record line, built with -msse4.1; called only on
// processors with SSE4.1.
#include "voxfill/record_parse.h"

#if defined(__SSE4_1__)
#include "voxfill/record_parse_lanes.h"

bool voxfill::detail::parse_layout_sse41(const char* line, record_time& t, float* reals) {
  return parse_line(line, t, reals);
}
#else
// Processors without the instructions never select this kernel.
bool voxfill::detail::parse_layout_sse41(const char*, record_time&, float*) { return false; }
#endif
