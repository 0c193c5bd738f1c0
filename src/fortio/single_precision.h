// Single precision must mean single precision: cell and class boundaries,
// read values and written digits are all decided in float arithmetic. A
// build that evaluates float expressions in a wider format (x87 without SSE)
// would move them silently, so such a build is refused here.
#pragma once

#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "float expressions must be evaluated in float (build with SSE arithmetic, e.g. -mfpmath=sse)");
