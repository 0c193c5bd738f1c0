/*
 * Formats integers, texts and reals into fixed-width Fortran fields. Each write_ function fills
 * exactly w bytes at p, right-justified, or fills them with asterisks when the built text is
 * longer than w. Reals go through std::to_chars, whose fixed and scientific forms with a given
 * precision are rounded correctly; to_decimal splits the scientific form into digits and a decimal
 * exponent for the E forms. Each put_ form grows a string by w bytes and lets the matching write_
 * fill them in place.
 */
#include "fortio/edit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fortio {

namespace {

// Decimal digits and exponent of a finite value: value = 0.d1d2...dn * 10^exp,
// rounded correctly to n significant digits (n >= 1). Returns false for
// non-finite values.
struct decimal {
  char digits[40];
  int ndigits;
  int exp;
  bool negative;
};

void to_decimal(double v, int n, decimal& out) {
  out.negative = std::signbit(v);
  const double a = std::fabs(v);
  char buf[64];
  out.ndigits = n;
  if (a == 0.0) {
    std::fill(out.digits, out.digits + n, '0');
    out.exp = 0;
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, n - 1);
  // buf holds "d[.ddd]e[+-]xx"
  const char* p = buf;
  int k = 0;
  out.digits[k++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') out.digits[k++] = *p++;
  }
  ++p;  // 'e'
  int e = 0;
  // from_chars accepts no leading plus, so a '+' sign is stepped over while a '-' is parsed with
  // the digits.
  std::from_chars(p[0] == '+' ? p + 1 : p, r.ptr, e);
  out.exp = e + 1;
}

char* fill_stars(char* p, int w) {
  std::memset(p, '*', static_cast<std::size_t>(std::max(w, 0)));
  return p + std::max(w, 0);
}

char* right_justify(char* p, const char* s, int n, int w) {
  // Any text wider than the field becomes w asterisks.
  if (n > w) return fill_stars(p, w);
  std::memset(p, ' ', static_cast<std::size_t>(w - n));
  std::memcpy(p + (w - n), s, static_cast<std::size_t>(n));
  return p + w;
}

// Infinity and NaN as the compilers' runtime writes them, right-justified.
char* write_nonfinite(char* p, double v, int w) {
  const char* s;
  if (std::isnan(v)) {
    s = "NaN";
  } else if (v < 0) {
    // "-Infinity" needs 9 columns; a narrower field gets "-Inf", and if even that does not fit,
    // asterisks.
    s = w >= 9 ? "-Infinity" : "-Inf";
  } else {
    s = w >= 8 ? "Infinity" : "Inf";
  }
  return right_justify(p, s, static_cast<int>(std::strlen(s)), w);
}

// Exponent part of the E forms: E+xx for |e| <= 99, +xxx for |e| <= 999.
int exponent_part(char* s, int e) {
  const char sign = e < 0 ? '-' : '+';
  const int a = std::abs(e);
  if (a <= 99) {
    s[0] = 'E';
    s[1] = sign;
    s[2] = static_cast<char>('0' + a / 10);
    s[3] = static_cast<char>('0' + a % 10);
    return 4;
  }
  // Exponents of 100 to 999 give up the letter to stay four characters, so exponent 151 is written
  // "+151". Larger exponents return -1 and the callers write asterisks.
  if (a <= 999) {
    s[0] = sign;
    s[1] = static_cast<char>('0' + a / 100);
    s[2] = static_cast<char>('0' + a / 10 % 10);
    s[3] = static_cast<char>('0' + a % 10);
    return 4;
  }
  return -1;
}

}  // namespace

char* write_i(char* p, long long v, int w) { return write_i(p, v, w, 1); }

char* write_i(char* p, long long v, int w, int m) {
  char buf[48];
  const bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the most negative long long exact: 0 - 2^63 wraps to
  // 2^63.
  unsigned long long a = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char* end = buf + sizeof buf;
  char* s = end;
  while (a != 0) {
    *--s = static_cast<char>('0' + a % 10);
    a /= 10;
  }
  // The cap keeps the padded digits and the sign inside buf's 48 bytes. For v = 0 the loop writes
  // no digit, so m = 0 gives an all-blank field and m = 1 writes 0.
  if (m > 40) m = 40;
  while (end - s < m) *--s = '0';
  if (neg) *--s = '-';
  return right_justify(p, s, static_cast<int>(end - s), w);
}

char* write_a(char* p, std::string_view s, int w) {
  if (w <= 0) return p;
  // A text as long as the field or longer keeps its first w characters instead of turning into
  // asterisks.
  if (s.size() >= static_cast<std::size_t>(w)) {
    std::memcpy(p, s.data(), static_cast<std::size_t>(w));
    return p + w;
  }
  return right_justify(p, s.data(), static_cast<int>(s.size()), w);
}

char* write_f(char* p, double v, int w, int d) {
  if (!std::isfinite(v)) return write_nonfinite(p, v, w);
  char buf[400];
  // Writing from buf + 1 leaves a byte in front for the minus sign. A result too long for the
  // buffer writes asterisks.
  auto r = std::to_chars(buf + 1, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, d);
  if (r.ec != std::errc()) return fill_stars(p, w);
  char* s = buf + 1;
  int n = static_cast<int>(r.ptr - s);
  // Fw.0 still writes its decimal point, after at least one digit ("0.").
  if (d <= 0) {
    // The point needs one more byte after the digits; if to_chars filled the buffer, the field
    // gets asterisks.
    if (r.ptr == buf + sizeof buf) return fill_stars(p, w);
    s[n++] = '.';
  }
  const bool neg = std::signbit(v);
  // The zero before the decimal point is optional when the field is tight.
  if (n + (neg ? 1 : 0) > w && s[0] == '0' && n > 2 && s[1] == '.') {
    ++s;
    --n;
  }
  if (neg) {
    *--s = '-';
    ++n;
  }
  return right_justify(p, s, n, w);
}

char* write_e(char* p, double v, int w, int d) {
  if (!std::isfinite(v)) return write_nonfinite(p, v, w);
  if (d < 1 || d > 36) return fill_stars(p, w);
  decimal dec;
  to_decimal(v, d, dec);
  char buf[64];
  // Two bytes stay free in front for an optional 0 and a minus sign.
  char* s = buf + 2;
  int n = 0;
  s[n++] = '.';
  std::memcpy(s + n, dec.digits, static_cast<std::size_t>(d));
  n += d;
  const int ne = exponent_part(s + n, dec.exp);
  if (ne < 0) return fill_stars(p, w);
  n += ne;
  const int sign = dec.negative ? 1 : 0;
  // e.g. v = 1234.5, w = 10, d = 3: the body .123E+04 has 8 characters, and 8 + 1 <= 10, so the
  // field is " 0.123E+04".
  if (n + sign + 1 <= w) {  // room for the optional leading zero
    *--s = '0';
    ++n;
  }
  if (dec.negative) {
    *--s = '-';
    ++n;
  }
  return right_justify(p, s, n, w);
}

char* write_1pe(char* p, double v, int w, int d) {
  if (!std::isfinite(v)) return write_nonfinite(p, v, w);
  if (d < 0 || d > 36) return fill_stars(p, w);
  decimal dec;
  // Uses d + 1 significant digits, one of them before the point: 1234.5 with d = 2 gives digits
  // 123 and exp 4, written 1.23E+03.
  to_decimal(v, d + 1, dec);
  char buf[64];
  char* s = buf + 1;
  int n = 0;
  s[n++] = dec.digits[0];
  s[n++] = '.';
  std::memcpy(s + n, dec.digits + 1, static_cast<std::size_t>(d));
  n += d;
  // The exponent drops by one because a digit moved before the point. Zero keeps exponent 0, since
  // to_decimal gives it exp 0.
  const int ne = exponent_part(s + n, v == 0.0 ? 0 : dec.exp - 1);
  if (ne < 0) return fill_stars(p, w);
  n += ne;
  if (dec.negative) {
    *--s = '-';
    ++n;
  }
  return right_justify(p, s, n, w);
}

namespace {
template <class F>
void put_with(std::string& out, int w, F write) {
  const std::size_t at = out.size();
  // The string is grown first so the write_ function fills its new bytes in place; a negative
  // width adds nothing.
  out.resize(at + static_cast<std::size_t>(std::max(w, 0)));
  write(out.data() + at);
}
}  // namespace

void put_i(std::string& out, long long v, int w) {
  put_with(out, w, [&](char* p) { write_i(p, v, w); });
}
void put_i(std::string& out, long long v, int w, int m) {
  put_with(out, w, [&](char* p) { write_i(p, v, w, m); });
}
void put_a(std::string& out, std::string_view s, int w) {
  put_with(out, w, [&](char* p) { write_a(p, s, w); });
}
void put_f(std::string& out, double v, int w, int d) {
  put_with(out, w, [&](char* p) { write_f(p, v, w, d); });
}
void put_e(std::string& out, double v, int w, int d) {
  put_with(out, w, [&](char* p) { write_e(p, v, w, d); });
}
void put_1pe(std::string& out, double v, int w, int d) {
  put_with(out, w, [&](char* p) { write_1pe(p, v, w, d); });
}

}  // namespace fortio
