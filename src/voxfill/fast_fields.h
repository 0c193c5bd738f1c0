// Fast reads of the measurement record's fields. The files are written in one
// layout (E14.6 reals, two-digit time fields); for that layout these reads
// take a short path, and they give exactly what fortio's general reads give,
// value, sign of zero and status alike. Any other text goes to fortio.
#pragma once

#include <string_view>

namespace voxfill {

// As fortio::read_f(line, col, w, d, value) for a float.
int fast_read_f(std::string_view line, int col, int w, int d, float& value);

// As fortio::read_i(line, col, w, value).
int fast_read_i(std::string_view line, int col, int w, int& value);

}  // namespace voxfill
