// Helper of the sunrise and seasons tests: the sun's position from the
// Astronomical Almanac's low-precision formulas, as an oracle independent of
// the library's own sun formulas.
#pragma once

#include <chrono>
#include <cmath>
#include <numbers>

namespace sun_testing {

constexpr double deg = std::numbers::pi / 180.0;

// Days from J2000.0 (2000-01-01 12:00 UT) of second s of a UT date (s may
// run past one day).
inline double days_from_j2000(int y, int m, int d, double s) {
  namespace chr = std::chrono;
  const chr::sys_days day{chr::year{y} / chr::month{unsigned(m)} / chr::day{unsigned(d)}};
  const chr::sys_days j2000{chr::year{2000} / chr::January / chr::day{1}};
  return double((day - j2000).count()) + s / 86400.0 - 0.5;
}

struct sky {
  double elevation;  // deg
  double azimuth;    // deg from north through east, -90..270
  double declination;  // deg
};

// Sun seen from a station (geographic latitude and east longitude, deg) by
// the Astronomical Almanac's low-precision formulas (about 0.01 deg,
// 1950-2050).
inline sky almanac_sky(double n, double lat_deg, double lon_deg) {
  const double L = 280.460 + 0.9856474 * n;
  const double g = (357.528 + 0.9856003 * n) * deg;
  const double lambda = (L + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * deg;
  const double eps = (23.439 - 0.0000004 * n) * deg;
  const double ra = std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda));
  const double dec = std::asin(std::sin(eps) * std::sin(lambda));
  const double gmst = (280.46061837 + 360.98564736629 * n) * deg;
  const double h = gmst + lon_deg * deg - ra;
  const double phi = lat_deg * deg;
  const double sin_alt = std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(h);
  const double east = -std::cos(dec) * std::sin(h);
  const double north = std::cos(phi) * std::sin(dec) - std::sin(phi) * std::cos(dec) * std::cos(h);
  double az = std::atan2(east, north) / deg;
  if (az < -90.0) az += 360.0;
  return {std::asin(sin_alt) / deg, az, dec / deg};
}

// Meridian transit of the sun at a station of east longitude lon_deg on a UT
// date, from the Astronomical Almanac's low-precision equation of time
// E = L - alpha (mean longitude less right ascension, 4 min per degree):
// transit = 12:00 - lon/15 h - E. Iterated with the sun at the transit found.
struct transit {
  double s;            // UT seconds of the date
  double declination;  // deg, at the transit
};

inline transit almanac_transit(int y, int m, int d, double lon_deg) {
  transit t{43200.0 - 240.0 * lon_deg, 0.0};
  for (int pass = 0; pass < 4; ++pass) {
    const double n = days_from_j2000(y, m, d, t.s);
    const double L = std::fmod(280.460 + 0.9856474 * n, 360.0);
    const double g = (357.528 + 0.9856003 * n) * deg;
    const double lambda = (L + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * deg;
    const double eps = (23.439 - 0.0000004 * n) * deg;
    const double alpha = std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda)) / deg;
    const double e = std::remainder(L - alpha, 360.0);  // deg, within +-180
    t = {43200.0 - 240.0 * lon_deg - 240.0 * e, std::asin(std::sin(eps) * std::sin(lambda)) / deg};
  }
  return t;
}

}  // namespace sun_testing
