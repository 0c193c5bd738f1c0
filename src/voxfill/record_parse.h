// The measurement record's parse with the processor's vector instructions
// where it has them. The files are written in one layout: the time's digits
// in columns 1-19 and six reals " s0.ddddddEsdd" in columns 26-109. A vector
// kernel reads a whole line of that layout at once, fields and digits side by
// side, and vouches for it only when every column is what that layout puts
// there; any other line is read by the scalar reads (read_record), which
// alone give the statuses of a line that cannot be read. Both give the same
// floats bit for bit: the same single float operation on the same exact
// operands.
#pragma once

#include <cstddef>
#include <string_view>

#include "voxfill/run_state.h"

namespace voxfill {

// Code that parses a record.
enum class parse_kernel {
  automatic,  // the widest the processor has (or the environment's choice, below)
  scalar,     // the fixed-column reads field by field: the reference and the fallback
  sse41,      // a line's fields side by side in 16-byte registers (SSE4.1)
  avx2,       // two fields per 32-byte register (AVX2)
};

// True when the processor can run the kernel (automatic and scalar always).
bool parse_kernel_supported(parse_kernel k);

// The kernel that automatic stands for: the environment variable
// VOXFILL_PARSE_KERNEL (scalar, sse41 or avx2) when the processor has it,
// else the widest the processor has. Read once per process.
parse_kernel parse_kernel_in_use();

// "scalar", "sse41", "avx2" (automatic: the name of parse_kernel_in_use()).
const char* parse_kernel_name(parse_kernel k);

// Columns a vector kernel reads: time to the last real's last digit.
inline constexpr std::size_t parse_layout_bytes = 109;

// The record's time and its six reals (Bx, By, Bz in nT, X, Y, Z in km, GSE)
// when a line of at least parse_layout_bytes characters is in the files'
// layout, read by kernel k (automatic: parse_kernel_in_use(); scalar, or one
// the processor lacks: never). False, with nothing written, for any other
// line: it is the scalar reads' to decide.
bool parse_layout(parse_kernel k, const char* line, record_time& t, float* reals);

// Kernel k's own reader of such a line, as parse_layout calls it (a caller
// of many lines looks it up once); null for the scalar kernel and for one
// the processor lacks.
using layout_reader = bool (*)(const char* line, record_time& t, float* reals);
layout_reader layout_reader_of(parse_kernel k);

namespace detail {
// The kernels, each in its own translation unit built for its instructions;
// call one only when parse_kernel_supported says so.
bool parse_layout_sse41(const char* line, record_time& t, float* reals);
bool parse_layout_avx2(const char* line, record_time& t, float* reals);
}  // namespace detail

}  // namespace voxfill
