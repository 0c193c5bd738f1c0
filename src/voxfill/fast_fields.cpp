#include "voxfill/fast_fields.h"

#include <cfloat>
#include <cstdint>

#include "fortio/fortio.h"

namespace voxfill {

namespace {

// The short path is exact only when each float operation rounds once.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be done in single precision");

// Powers of ten exactly representable in single precision (5^10 < 2^24).
constexpr float exact_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int largest_exact_power = 10;
// Integers below 2^24 are exact in single precision.
constexpr std::uint32_t exact_integer_limit = 1u << 24;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "[blanks][sign]digits.digits E sign digits[blanks]", no blank inside, with a
// mantissa and a power small enough that m * 10^e or m / 10^-e is one
// correctly rounded float operation on exact operands, hence the correctly
// rounded value of the decimal number, which is what the general read gives.
bool short_real(std::string_view f, float& value) {
  std::size_t i = 0;
  const std::size_t n = f.size();
  while (i < n && f[i] == ' ') ++i;
  if (i == n) return false;
  bool negative = false;
  if (f[i] == '+' || f[i] == '-') {
    negative = f[i] == '-';
    ++i;
  }
  std::uint32_t mantissa = 0;
  int digits = 0, fraction_digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = f[i];
    if (is_digit(c)) {
      if (mantissa >= exact_integer_limit / 10) return false;
      mantissa = mantissa * 10 + static_cast<std::uint32_t>(c - '0');
      ++digits;
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0 || !point || i == n || f[i] != 'E') return false;
  ++i;
  if (i == n || (f[i] != '+' && f[i] != '-')) return false;
  const bool negative_power = f[i] == '-';
  ++i;
  int power = 0, power_digits = 0;
  for (; i < n && is_digit(f[i]); ++i) {
    if (power_digits == 3) return false;
    power = power * 10 + (f[i] - '0');
    ++power_digits;
  }
  if (power_digits == 0) return false;
  // Trailing blanks (a field read one column early) count for nothing.
  for (; i < n; ++i) {
    if (f[i] != ' ') return false;
  }
  const int e = (negative_power ? -power : power) - fraction_digits;
  if (e < -largest_exact_power || e > largest_exact_power) return false;
  float v = static_cast<float>(mantissa);
  v = e >= 0 ? v * exact_powers_of_ten[e] : v / exact_powers_of_ten[-e];
  value = negative ? -v : v;
  return true;
}

// The one layout the measurement files are written in, E14.6 of a value
// below 1 in magnitude: " -0.494901E+02" (blank, sign or blank, "0.", six
// digits, exponent). Checked column by column, with no loop over the field,
// and then the same float operation as short_real, hence the same value.
constexpr int e14_width = 14, e14_digits = 6;

bool e14_6_real(std::string_view f, float& value) {
  if (f.size() != e14_width || f[0] != ' ' || f[2] != '0' || f[3] != '.' || f[10] != 'E') return false;
  const char sign = f[1];
  if (sign != ' ' && sign != '-' && sign != '+') return false;
  std::uint32_t mantissa = 0;
  for (int i = 4; i < 4 + e14_digits; ++i) {
    const std::uint32_t digit = static_cast<std::uint32_t>(f[i] - '0');
    if (digit > 9) return false;
    mantissa = mantissa * 10 + digit;
  }
  const char power_sign = f[11];
  const std::uint32_t p1 = static_cast<std::uint32_t>(f[12] - '0'), p2 = static_cast<std::uint32_t>(f[13] - '0');
  if ((power_sign != '+' && power_sign != '-') || p1 > 9 || p2 > 9) return false;
  const int power = static_cast<int>(p1 * 10 + p2);
  const int e = (power_sign == '-' ? -power : power) - e14_digits;
  if (e < -largest_exact_power || e > largest_exact_power) return false;
  float v = static_cast<float>(mantissa);
  v = e >= 0 ? v * exact_powers_of_ten[e] : v / exact_powers_of_ten[-e];
  value = sign == '-' ? -v : v;
  return true;
}

}  // namespace

int fast_read_f(std::string_view line, int col, int w, int d, float& value) {
  if (w == e14_width && d == e14_digits && col >= 1 && line.size() >= static_cast<std::size_t>(col - 1 + w) &&
      e14_6_real(line.substr(static_cast<std::size_t>(col - 1), e14_width), value)) {
    return fortio::read_ok;
  }
  if (short_real(fortio::field(line, col, w), value)) return fortio::read_ok;
  return fortio::read_f(line, col, w, d, value);
}

int fast_read_i(std::string_view line, int col, int w, int& value) {
  const std::string_view f = fortio::field(line, col, w);
  if (f.size() == static_cast<std::size_t>(w) && w <= 9) {
    int v = 0;
    bool all_digits = true;
    for (const char c : f) {
      if (!is_digit(c)) {
        all_digits = false;
        break;
      }
      v = v * 10 + (c - '0');
    }
    if (all_digits) {
      value = v;
      return fortio::read_ok;
    }
  }
  return fortio::read_i(line, col, w, value);
}

}  // namespace voxfill
