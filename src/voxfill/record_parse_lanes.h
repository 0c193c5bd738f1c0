// The vector parse of a record line in 16-byte registers (SSE4.1): the
// SSE4.1 kernel whole, the AVX2 kernel's time digits and field templates.
// Included by each kernel's translation unit, built for its instructions;
// internal linkage, so that each kernel keeps its own copy.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "voxfill/record_parse.h"

namespace voxfill::detail {
namespace {

// Line offset (from 0) of the first real's first column and the width of a
// real: " s0.ddddddEsdd".
constexpr int first_real_at = 25, real_width = 14;
// The last real is loaded from two columns earlier, so that its 16-byte load
// ends with the layout and never reads past a line of parse_layout_bytes.
constexpr int last_real_shift = 2;

// Per field, after the load: 0 ' ', 1 sign or blank, 2 '0', 3 '.', 4-9 the
// mantissa's digits, 10 'E', 11 the exponent's sign, 12-13 its digits;
// bytes 14-15 belong to the next field.
struct field_checks {
  __m128i digits, literals, plus, minus, blank;
};

inline field_checks make_field_checks() {
  const char x = 0;
  return {_mm_setr_epi8(0, 0, 0, 0, -1, -1, -1, -1, -1, -1, 0, 0, -1, -1, 0, 0),
          _mm_setr_epi8(-1, -1, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0),
          _mm_setr_epi8(' ', '+', '0', '.', x, x, x, x, x, x, 'E', '+', x, x, x, x),
          _mm_setr_epi8(' ', '-', '0', '.', x, x, x, x, x, x, 'E', '-', x, x, x, x),
          _mm_setr_epi8(' ', ' ', '0', '.', x, x, x, x, x, x, 'E', '+', x, x, x, x)};
}

// Bytes of v - '0' that are decimal digits (0..9 as unsigned bytes).
inline __m128i digit_bytes(__m128i d) { return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d); }

// All ones in the bytes of a field that hold what the layout puts there.
inline __m128i field_ok(const field_checks& c, __m128i f, __m128i d) {
  const __m128i lit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(f, c.plus), _mm_cmpeq_epi8(f, c.minus)),
                                   _mm_cmpeq_epi8(f, c.blank));
  return _mm_or_si128(_mm_and_si128(lit, c.literals), _mm_and_si128(digit_bytes(d), c.digits));
}

// The time's digits: columns 1-4, 6-7, 9-10, 12-13, 15-16 (first load) and
// 18-19 (second load, bytes 14-15); the separators are not read. True when
// all are digits, with the year's two pairs, then month, day, hour, minute
// and second as 16-bit words.
inline bool time_digits(const char* line, __m128i& pairs) {
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i t0 = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)), zero_char);
  const __m128i t1 = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 3)), zero_char);
  const __m128i not_digits0 = _mm_setr_epi8(0, 0, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const __m128i not_digits1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
  const __m128i ok =
      _mm_and_si128(_mm_or_si128(digit_bytes(t0), not_digits0), _mm_or_si128(digit_bytes(t1), not_digits1));
  const __m128i time_lo = _mm_setr_epi8(0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, -1, -1, -1, -1);
  const __m128i time_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14, 15, -1, -1);
  pairs = _mm_maddubs_epi16(_mm_or_si128(_mm_shuffle_epi8(t0, time_lo), _mm_shuffle_epi8(t1, time_hi)),
                            _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}

inline void store_time(__m128i pairs, record_time& t) {
  alignas(16) std::int16_t tp[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(tp), pairs);
  t.iyear = tp[0] * 100 + tp[1];
  t.imon = tp[2];
  t.iday = tp[3];
  t.ih = tp[4];
  t.im = tp[5];
  t.is = tp[6];
}

// Two fields' digits in one register, 8 bytes each: the mantissa's first two,
// the exponent's two, the mantissa's last four (pairs that pmaddubsw turns
// into d1d2, the power, d3d4, d5d6).
inline __m128i digits_of_pair(__m128i da, __m128i db) {
  const __m128i lo = _mm_setr_epi8(4, 5, 12, 13, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 12, 13, 6, 7, 8, 9);
  return _mm_or_si128(_mm_shuffle_epi8(da, lo), _mm_shuffle_epi8(db, hi));
}

// Of a pair register: [d1d2, d3d4d5d6] per field (dwords), and [power, 0] per field.
inline void split_pair(__m128i r, __m128i& parts, __m128i& powers) {
  const __m128i pairs = _mm_maddubs_epi16(r, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
  parts = _mm_madd_epi16(pairs, _mm_setr_epi16(1, 0, 100, 1, 1, 0, 100, 1));
  powers = _mm_madd_epi16(pairs, _mm_setr_epi16(0, 1, 0, 0, 0, 1, 0, 0));
}

// Signs of fields in dword lanes: byte 2 the exponent's, byte 3 the value's.
inline __m128i signs_to_lane(__m128i f, int lane) {
  alignas(16) std::int8_t s[16];
  for (int i = 0; i < 16; ++i) s[i] = -1;
  s[4 * lane + 2] = 11;
  s[4 * lane + 3] = 1;
  return _mm_shuffle_epi8(f, _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
}

// Values of four fields from their mantissas, powers and signs; lanes whose
// exponent takes the value beyond an exactly representable power of ten are
// flagged in bad.
inline __m128 values_of(__m128i mantissa, __m128i power, __m128i signs, __m128i& bad) {
  const __m128i negative = _mm_cmpeq_epi8(signs, _mm_set1_epi8('-'));
  const __m128i value_sign = _mm_and_si128(negative, _mm_set1_epi32(static_cast<int>(0x80000000u)));
  const __m128i power_negative = _mm_srai_epi32(_mm_slli_epi32(negative, 8), 31);
  // Decimal exponent of the mantissa as an integer: the power less its six
  // fraction digits.
  const __m128i e =
      _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(power, power_negative), power_negative), _mm_set1_epi32(6));
  bad = _mm_or_si128(_mm_cmpgt_epi32(e, _mm_set1_epi32(10)), _mm_cmplt_epi32(e, _mm_set1_epi32(-10)));
  // 10^|e| as a product of exact powers, each partial product exact too.
  const __m128i a = _mm_abs_epi32(e);
  __m128 p = _mm_set1_ps(1.0f);
  const float factors[4] = {1e1f, 1e2f, 1e4f, 1e8f};
  for (int bit = 0; bit < 4; ++bit) {
    const __m128i k = _mm_set1_epi32(1 << bit);
    const __m128 take = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(a, k), k));
    p = _mm_blendv_ps(p, _mm_mul_ps(p, _mm_set1_ps(factors[bit])), take);
  }
  // Below 10^6, the mantissa converts exactly; then one rounded operation,
  // the one the scalar read does.
  const __m128 m = _mm_cvtepi32_ps(mantissa);
  const __m128 v = _mm_blendv_ps(_mm_mul_ps(m, p), _mm_div_ps(m, p), _mm_castsi128_ps(_mm_cmplt_epi32(e, _mm_setzero_si128())));
  return _mm_xor_ps(v, _mm_castsi128_ps(value_sign));
}

inline bool parse_line(const char* line, record_time& t, float* reals) {
  const field_checks checks = make_field_checks();
  const __m128i zero_char = _mm_set1_epi8('0');

  __m128i f[6], d[6];
  for (int i = 0; i < 5; ++i) {
    f[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + first_real_at + real_width * i));
  }
  f[5] = _mm_srli_si128(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + first_real_at + real_width * 5 - last_real_shift)),
      last_real_shift);
  __m128i fields_ok = _mm_set1_epi8(-1);
  for (int i = 0; i < 6; ++i) {
    d[i] = _mm_sub_epi8(f[i], zero_char);
    fields_ok = _mm_and_si128(fields_ok, field_ok(checks, f[i], d[i]));
  }

  __m128i time_pairs;
  const bool time_ok = time_digits(line, time_pairs);
  // A field's bytes 14-15 are the next field's: only 0-13 count.
  if ((_mm_movemask_epi8(fields_ok) & 0x3FFF) != 0x3FFF || !time_ok) return false;

  __m128i parts01, parts23, parts45, powers01, powers23, powers45;
  split_pair(digits_of_pair(d[0], d[1]), parts01, powers01);
  split_pair(digits_of_pair(d[2], d[3]), parts23, powers23);
  split_pair(digits_of_pair(d[4], d[5]), parts45, powers45);
  const __m128i join = _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1);
  const __m128i mantissa0123 = _mm_madd_epi16(_mm_packus_epi32(parts01, parts23), join);
  const __m128i mantissa45 = _mm_madd_epi16(_mm_packus_epi32(parts45, parts45), join);
  const __m128i power0123 = _mm_packus_epi32(powers01, powers23);
  const __m128i power45 = _mm_packus_epi32(powers45, powers45);
  const __m128i signs0123 = _mm_or_si128(_mm_or_si128(signs_to_lane(f[0], 0), signs_to_lane(f[1], 1)),
                                         _mm_or_si128(signs_to_lane(f[2], 2), signs_to_lane(f[3], 3)));
  const __m128i signs45 = _mm_or_si128(_mm_or_si128(signs_to_lane(f[4], 0), signs_to_lane(f[5], 1)),
                                       _mm_or_si128(signs_to_lane(f[4], 2), signs_to_lane(f[5], 3)));
  __m128i bad0123, bad45;
  const __m128 v0123 = values_of(mantissa0123, power0123, signs0123, bad0123);
  const __m128 v45 = values_of(mantissa45, power45, signs45, bad45);
  if (!_mm_testz_si128(_mm_or_si128(bad0123, bad45), _mm_or_si128(bad0123, bad45))) return false;

  store_time(time_pairs, t);
  alignas(16) float v[8];
  _mm_store_ps(v, v0123);
  _mm_store_ps(v + 4, v45);
  for (int i = 0; i < 6; ++i) reals[i] = v[i];
  return true;
}

}  // namespace
}  // namespace voxfill::detail
