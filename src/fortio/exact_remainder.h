// Remainders of angles in degrees, computed exactly and cheaply: the sun's
// longitude and sidereal time are a remainder of a double day count, set up
// once per second of data, where the general std::fmod costs more than the
// rest of the angle.
#pragma once

#include <cmath>

namespace fortio {

// Remainder of x / 360 with the sign of x, bit for bit std::fmod(x, 360.0).
// For 0 < x < 2^40 the product q * 360 is exact and so is x - q * 360,
// because the true remainder is a multiple of x's last bit; the quotient may
// round up to the next integer just below a multiple of 360, which the
// correction undoes exactly. Other arguments take std::fmod.
inline double mod360(double x) {
  if (!(x > 0.0 && x < 0x1p40)) return std::fmod(x, 360.0);  // -0 keeps its sign
  const double q = std::floor(x / 360.0);
  const double r = x - q * 360.0;
  return r < 0.0 ? r + 360.0 : r;
}

}  // namespace fortio
