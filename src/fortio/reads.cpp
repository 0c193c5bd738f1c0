#include "fortio/reads.h"

#include <charconv>
#include <cmath>

namespace fortio {

std::string_view field(std::string_view line, int col, int w) {
  const std::size_t begin = static_cast<std::size_t>(col - 1);
  if (col < 1 || w <= 0 || begin >= line.size()) return {};
  return line.substr(begin, static_cast<std::size_t>(w));
}

int read_i(std::string_view line, int col, int w, int& value) {
  const std::string_view f = field(line, col, w);
  bool neg = false, seen_sign = false, seen_digit = false;
  long long v = 0;
  for (char c : f) {
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !seen_sign && !seen_digit) {
      seen_sign = true;
      neg = c == '-';
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      v = v * 10 + (c - '0');
      if (v > 2147483648LL) return read_overflow;
    } else {
      return read_bad_integer;
    }
  }
  if (seen_sign && !seen_digit) return read_bad_integer;
  if (neg) v = -v;
  if (v > 2147483647LL) return read_overflow;
  value = static_cast<int>(v);
  return read_ok;
}

namespace {
// Builds "[-]digits[.digits]e<exp>" from a Fortran real field (blanks
// ignored, implied decimal point) for from_chars. Returns the length, 0 for
// an all-blank field, or -1 when the field is not a number.
int normalise_real(std::string_view f, int d, char* out, int cap) {
  int n = 0;
  int i = 0;
  const int len = static_cast<int>(f.size());
  auto skip = [&] {
    while (i < len && f[i] == ' ') ++i;
  };
  skip();
  if (i == len) return 0;
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') {
    neg = f[i] == '-';
    ++i;
  }
  if (neg) out[n++] = '-';
  int ndig = 0;
  int frac_digits = -1;  // digits after the point; -1 when there is no point
  for (; i < len; ++i) {
    const char c = f[i];
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      if (n >= cap - 16) return -1;
      out[n++] = c;
      ++ndig;
      if (frac_digits >= 0) ++frac_digits;
    } else if (c == '.' && frac_digits < 0) {
      frac_digits = 0;
    } else {
      break;
    }
  }
  if (ndig == 0) return -1;
  long long e = 0;
  if (i < len) {
    char c = f[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
      ++i;
      skip();
      if (i == len) return -1;  // a letter with no power
      c = f[i];
    }
    bool eneg = false;
    if (c == '+' || c == '-') {
      eneg = c == '-';
      ++i;
    } else if (!(c >= '0' && c <= '9')) {
      return -1;
    }
    int edig = 0;
    for (; i < len; ++i) {
      const char ch = f[i];
      if (ch == ' ') continue;
      if (ch < '0' || ch > '9') return -1;
      if (e < 100000) e = e * 10 + (ch - '0');
      ++edig;
    }
    if (edig == 0) return -1;
    if (eneg) e = -e;
  }
  // Without a point the last d digits are the fraction.
  e -= frac_digits >= 0 ? frac_digits : d;
  out[n++] = 'e';
  auto r = std::to_chars(out + n, out + cap, e);
  return static_cast<int>(r.ptr - out);
}

// For "[-]digits e<exp>" as normalise_real builds it: the number of digits
// before the decimal point of the value written in plain notation, i.e. k
// with 10^(k-1) <= |value| < 10^k; zero or less for |value| < 1. The digits
// hold at least one non-zero one.
long long decimal_magnitude(const char* s, int n) {
  int i = s[0] == '-' ? 1 : 0;
  while (s[i] == '0') ++i;
  long long significant = 0;
  for (; s[i] != 'e'; ++i) ++significant;
  long long e = 0;
  std::from_chars(s + i + 1, s + n, e);
  return significant + e;
}

template <class T>
int read_real(std::string_view line, int col, int w, int d, T& value) {
  const std::string_view f = field(line, col, w);
  char buf[160];
  const int n = normalise_real(f, d, buf, static_cast<int>(sizeof buf));
  if (n < 0) return read_bad_real;
  if (n == 0) {
    value = T(0);
    return read_ok;
  }
  T v{};
  auto r = std::from_chars(buf, buf + n, v, std::chars_format::scientific);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is an error, as in the runtime.
    // Which of the two, the decimal exponent tells (no wider type would:
    // 1.0E+999 is beyond every one).
    if (decimal_magnitude(buf, n) <= 0) {
      value = buf[0] == '-' ? -T(0) : T(0);
      return read_ok;
    }
    return read_bad_real;
  }
  if (r.ec != std::errc() || r.ptr != buf + n) return read_bad_real;
  value = v;
  return read_ok;
}
}  // namespace

int read_f(std::string_view line, int col, int w, int d, float& value) {
  return read_real(line, col, w, d, value);
}
int read_f(std::string_view line, int col, int w, int d, double& value) {
  return read_real(line, col, w, d, value);
}

}  // namespace fortio
