/*
 * Formats a free-format line's integers, reals and text into a string. Reals start from to_chars'
 * shortest scientific form and are rewritten in plain notation when the exponent lies in -5..6.
 * The separator helpers share a flag that decides whether text needs a leading blank.
 */
#include "fortio/free_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace fortio {

namespace detail {

void append_integer(std::string& out, long long v) {
  // 24 characters hold any long long with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {
template <class T>
void append_real_impl(std::string& out, T v) {
  if (!std::isfinite(v)) {
    out += std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t epos = s.find('e');
  // For "3.37e+01" this gives e = 1 and mantissa "3.37".
  const int e = std::atoi(std::string(s.substr(epos + 1)).c_str());
  std::string_view mant = s.substr(0, epos);
  const bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  if (e < -5 || e > 6) {
    if (neg) out += '-';
    out.append(mant);
    out += 'e';
    out += e < 0 ? '-' : '+';
    // The exponent always has at least two digits, as in "1.5e-07".
    if (std::abs(e) < 10) out += '0';
    out += std::to_string(std::abs(e));
    return;
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  if (neg) out += '-';
  // Digits "1" with e = -3 give "0.001".
  if (e < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += digits;
  } else if (static_cast<int>(digits.size()) <= e + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(e + 1 - static_cast<int>(digits.size())), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(e + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(e + 1));
  }
}
}  // namespace

void append_real(std::string& out, float v) { append_real_impl(out, v); }
void append_real(std::string& out, double v) { append_real_impl(out, v); }

void append_number_sep(std::string& out, bool& last_was_number) {
  // A blank already written by text is not doubled.
  if (out.empty() || out.back() != ' ') out += ' ';
  last_was_number = true;
}

void append_text(std::string& out, std::string_view s, bool& last_was_number) {
  if (last_was_number && !s.empty() && s.front() != ' ') out += ' ';
  out.append(s);
  last_was_number = false;
}

}  // namespace detail

}  // namespace fortio
