/*
 * Chooses the code that parses a record: it tests whether the processor can run each kernel,
 * settles once what automatic means, and gives out the vector reader for a kernel, so that
 * parse_layout returns false for the scalar reads to handle whenever no vector reader applies.
 */
#include "voxfill/record_parse.h"

#include "fortio/kernel_choice.h"

namespace voxfill {

namespace {

bool cpu_has(parse_kernel k) {
#if defined(__x86_64__) || defined(__i386__)
  if (k == parse_kernel::sse41) return __builtin_cpu_supports("sse4.1");
  // On x86 the scalar and automatic kernels always pass; only avx2 needs its processor flag.
  return k != parse_kernel::avx2 || __builtin_cpu_supports("avx2");
#else
  return k == parse_kernel::automatic || k == parse_kernel::scalar;
#endif
}

}  // namespace

bool parse_kernel_supported(parse_kernel k) { return cpu_has(k); }

parse_kernel parse_kernel_in_use() {
  // A function-local static, so the environment and processor are consulted only on the first
  // call.
  static const parse_kernel k = fortio::choose_kernel(
      "VOXFILL_PARSE_KERNEL", {parse_kernel::avx2, parse_kernel::sse41, parse_kernel::scalar}, parse_kernel_name, cpu_has);
  return k;
}

const char* parse_kernel_name(parse_kernel k) {
  // In the enumeration's order.
  static constexpr const char* names[] = {nullptr, "scalar", "sse41", "avx2"};
  // Automatic is named by the kernel it resolves to.
  return names[static_cast<int>(k == parse_kernel::automatic ? parse_kernel_in_use() : k)];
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
    // The scalar kernel has no vector reader.
    default:
      return nullptr;
  }
}

bool parse_layout(parse_kernel k, const char* line, record_time& t, float* reals) {
  const layout_reader read = layout_reader_of(k);
  // A null reader gives false without touching t or reals.
  return read && read(line, t, reals);
}

}  // namespace voxfill
