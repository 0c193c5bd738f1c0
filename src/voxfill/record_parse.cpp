#include "voxfill/record_parse.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace voxfill {

namespace {

bool cpu_has(parse_kernel k) {
#if defined(__x86_64__) || defined(__i386__)
  switch (k) {
    case parse_kernel::sse41:
      return __builtin_cpu_supports("sse4.1");
    case parse_kernel::avx2:
      return __builtin_cpu_supports("avx2");
    default:
      return true;
  }
#else
  return k == parse_kernel::automatic || k == parse_kernel::scalar;
#endif
}

parse_kernel chosen_kernel() {
  // A user (or a test) may ask for a narrower kernel, never for one the
  // processor lacks: an unknown or unsupported name counts for nothing.
  if (const char* name = std::getenv("VOXFILL_PARSE_KERNEL")) {
    for (const parse_kernel k : {parse_kernel::scalar, parse_kernel::sse41, parse_kernel::avx2}) {
      if (std::strcmp(name, parse_kernel_name(k)) == 0 && cpu_has(k)) return k;
    }
  }
  if (cpu_has(parse_kernel::avx2)) return parse_kernel::avx2;
  if (cpu_has(parse_kernel::sse41)) return parse_kernel::sse41;
  return parse_kernel::scalar;
}

}  // namespace

bool parse_kernel_supported(parse_kernel k) { return cpu_has(k); }

parse_kernel parse_kernel_in_use() {
  static const parse_kernel k = chosen_kernel();
  return k;
}

const char* parse_kernel_name(parse_kernel k) {
  switch (k) {
    case parse_kernel::scalar:
      return "scalar";
    case parse_kernel::sse41:
      return "sse41";
    case parse_kernel::avx2:
      return "avx2";
    case parse_kernel::automatic:
      break;
  }
  return parse_kernel_name(parse_kernel_in_use());
}

layout_reader layout_reader_of(parse_kernel k) {
  if (k == parse_kernel::automatic) {
    k = parse_kernel_in_use();
  } else if (!cpu_has(k)) {
    return nullptr;
  }
  switch (k) {
    case parse_kernel::avx2:
      return detail::parse_layout_avx2;
    case parse_kernel::sse41:
      return detail::parse_layout_sse41;
    default:
      return nullptr;
  }
}

bool parse_layout(parse_kernel k, const char* line, record_time& t, float* reals) {
  const layout_reader read = layout_reader_of(k);
  return read && read(line, t, reals);
}

}  // namespace voxfill
