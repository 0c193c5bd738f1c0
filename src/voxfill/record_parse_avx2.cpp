// The vector parse of a record line, built with -mavx2 (and nothing that
// would allow fused multiply-add); called only on processors with AVX2. Two
// fields share a register, one in each 16-byte half, so that a line's six
// fields take three registers through the checks and the digit sums.
#include "voxfill/record_parse.h"

#if defined(__AVX2__)
#include <initializer_list>

#include "voxfill/record_parse_lanes.h"

namespace voxfill::detail {
namespace {

// A 16-byte pattern in both halves of a 32-byte table, so that the kernel
// loads its constants rather than builds them.
struct table32 {
  alignas(32) std::int8_t b[32];
};
constexpr table32 both_halves(std::initializer_list<int> half) {
  table32 t{};
  int i = 0;
  for (const int v : half) t.b[i] = t.b[i + 16] = static_cast<std::int8_t>(v), ++i;
  return t;
}
__m256i load(const table32& t) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.b)); }

constexpr table32 digit_places = both_halves({0, 0, 0, 0, -1, -1, -1, -1, -1, -1, 0, 0, -1, -1, 0, 0});
constexpr table32 literal_places = both_halves({-1, -1, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0});
// The literal columns of a field with each sign (0: a column read as a digit).
constexpr table32 with_plus = both_halves({' ', '+', '0', '.', 0, 0, 0, 0, 0, 0, 'E', '+', 0, 0, 0, 0});
constexpr table32 with_minus = both_halves({' ', '-', '0', '.', 0, 0, 0, 0, 0, 0, 'E', '-', 0, 0, 0, 0});
constexpr table32 with_blank = both_halves({' ', ' ', '0', '.', 0, 0, 0, 0, 0, 0, 'E', '+', 0, 0, 0, 0});
// The field's digits to bytes 0-7: d1 d2, the power's two, d3 d4 d5 d6.
constexpr table32 gather_digits = both_halves({4, 5, 12, 13, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1});
// The field's signs to dword 0, 1 or 2: byte 2 the exponent's, byte 3 the value's.
constexpr table32 signs_to[3] = {
    both_halves({-1, -1, 11, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}),
    both_halves({-1, -1, -1, -1, -1, -1, 11, 1, -1, -1, -1, -1, -1, -1, -1, -1}),
    both_halves({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, 1, -1, -1, -1, -1})};

// Fields a (first half) and b (second half), each from byte 0 of its half;
// loaded `early` columns before their start and moved back, so that the
// last field's load ends with the layout.
__m256i load_pair(const char* line, int a, int b, int early) {
  const char* pa = line + first_real_at + real_width * a - early;
  const char* pb = line + first_real_at + real_width * b - early;
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb)), 1);
  return early == 0 ? v : _mm256_srli_si256(v, last_real_shift);
}

}  // namespace

bool parse_layout_avx2(const char* line, record_time& t, float* reals) {
  const __m256i zero_char = _mm256_set1_epi8('0');
  // Halves: (0, 1), (2, 3), (4, 5).
  const __m256i f[3] = {load_pair(line, 0, 1, 0), load_pair(line, 2, 3, 0), load_pair(line, 4, 5, last_real_shift)};
  const __m256i digits = load(digit_places), literals = load(literal_places);
  const __m256i plus = load(with_plus), minus = load(with_minus), blank = load(with_blank);
  __m256i d[3];
  __m256i ok = _mm256_set1_epi8(-1);
  for (int i = 0; i < 3; ++i) {
    d[i] = _mm256_sub_epi8(f[i], zero_char);
    const __m256i lit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(f[i], plus), _mm256_cmpeq_epi8(f[i], minus)),
                                        _mm256_cmpeq_epi8(f[i], blank));
    const __m256i dig = _mm256_cmpeq_epi8(_mm256_min_epu8(d[i], _mm256_set1_epi8(9)), d[i]);
    ok = _mm256_and_si256(ok, _mm256_or_si256(_mm256_and_si256(lit, literals), _mm256_and_si256(dig, digits)));
  }
  __m128i time_pairs;
  const bool time_ok = time_digits(line, time_pairs);
  // Bytes 14-15 of each half are the next field's: only 0-13 count.
  constexpr std::uint32_t field_bytes = 0x3FFF3FFFu;
  if ((static_cast<std::uint32_t>(_mm256_movemask_epi8(ok)) & field_bytes) != field_bytes || !time_ok) return false;

  // Per half, the field's digits in bytes 0-7 (d1 d2, the power's two, d3 d4
  // d5 d6); the pair (2, 3) moved to bytes 8-15 beside (0, 1).
  const __m256i gather = load(gather_digits);
  const __m256i q0123 = _mm256_or_si256(_mm256_shuffle_epi8(d[0], gather),
                                        _mm256_slli_si256(_mm256_shuffle_epi8(d[1], gather), 8));
  const __m256i q45 = _mm256_shuffle_epi8(d[2], gather);
  const __m256i tens = _mm256_set1_epi16(0x010A);  // bytes 10, 1
  const __m256i w0123 = _mm256_maddubs_epi16(q0123, tens), w45 = _mm256_maddubs_epi16(q45, tens);
  const __m256i split_parts = _mm256_setr_epi16(1, 0, 100, 1, 1, 0, 100, 1, 1, 0, 100, 1, 1, 0, 100, 1);
  const __m256i split_powers = _mm256_setr_epi16(0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0);
  // Dwords, per half: fields 0, 2, 4 (first half) and 1, 3, 5 (second),
  // then an empty one.
  const __m256i mantissa =
      _mm256_madd_epi16(_mm256_packus_epi32(_mm256_madd_epi16(w0123, split_parts), _mm256_madd_epi16(w45, split_parts)),
                        _mm256_set1_epi32(0x0001'2710));  // words 10000, 1
  const __m256i power =
      _mm256_packus_epi32(_mm256_madd_epi16(w0123, split_powers), _mm256_madd_epi16(w45, split_powers));
  const __m256i signs = _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(f[0], load(signs_to[0])), _mm256_shuffle_epi8(f[1], load(signs_to[1]))),
      _mm256_shuffle_epi8(f[2], load(signs_to[2])));

  // Each half's values as the 16-byte kernel computes them: the same
  // operations, lane for lane.
  __m128i bad_low, bad_high;
  const __m128 low = values_of(_mm256_castsi256_si128(mantissa), _mm256_castsi256_si128(power),
                               _mm256_castsi256_si128(signs), bad_low);
  const __m128 high = values_of(_mm256_extracti128_si256(mantissa, 1), _mm256_extracti128_si256(power, 1),
                                _mm256_extracti128_si256(signs, 1), bad_high);
  const __m128i bad = _mm_or_si128(bad_low, bad_high);
  if (!_mm_testz_si128(bad, bad)) return false;
  __m256 v = _mm256_set_m128(high, low);
  // Fields back in order: 0 1 2 3 4 5.
  v = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));

  store_time(time_pairs, t);
  alignas(32) float out[8];
  _mm256_store_ps(out, v);
  for (int i = 0; i < 6; ++i) reals[i] = out[i];
  return true;
}

}  // namespace voxfill::detail
#else
// Processors without the instructions never select this kernel.
bool voxfill::detail::parse_layout_avx2(const char*, record_time&, float*) { return false; }
#endif
