// Fixed-column reads. Columns count from 1; a line shorter than the layout
// reads as if filled with blanks. Blanks inside a field are ignored and an
// all-blank field reads as 0. A real without a decimal point takes its last
// d digits as the fraction; an exponent is E or D followed by a signed
// integer, or a sign alone ("1.5+3"). A real too small for its type reads as
// zero, one too large (whatever its exponent) is refused. Nothing throws: each
// read returns a status, read_ok when the field was read.
#pragma once

#include <string_view>

#include "fortio/single_precision.h"
#include "fortio/status.h"

namespace fortio {

// Field of w characters starting at column col.
std::string_view field(std::string_view line, int col, int w);

int read_i(std::string_view line, int col, int w, int& value);               // Iw
int read_f(std::string_view line, int col, int w, int d, float& value);      // Fw.d / Ew.d
int read_f(std::string_view line, int col, int w, int d, double& value);

}  // namespace fortio
