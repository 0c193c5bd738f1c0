// Traces the IGRF field line through a point 5 Earth radii from the Earth on
// the day side (GSM) down to the Earth's surface in the northern hemisphere
// and prints its foot point, in GSM and as geographic latitude and longitude.
#include <array>
#include <cmath>

#include "fortio/fortio.h"
#include "magfield/magfield.h"

int main() {
  // 2015-03-17 (day 76) 12:00 UT; a solar wind along -X of GSE makes GSW the GSM frame.
  magfield::recalc_08(2015, 76, 12, 0, 0, -400.f, 0.f, 0.f);

  constexpr int lmax = 500;
  std::array<float, lmax> xx{}, yy{}, zz{};
  const std::array<float, 10> parmod{};  // unused by the zero external model
  float xf, yf, zf;
  int l;
  // dir = -1 follows the field, which points toward the northern foot point.
  magfield::trace_08(5.f, 0.f, 0.f, -1.f, /*dsmax=*/1.f, /*err=*/1e-4f, /*rlim=*/60.f, /*r0=*/1.f, 0, parmod,
                     magfield::zero_external_08, magfield::igrf_gsw_08, xf, yf, zf, xx, yy, zz, l, lmax);

  float xgeo, ygeo, zgeo;
  magfield::geogsw_08(xgeo, ygeo, zgeo, xf, yf, zf, -1);
  float r, theta, phi;
  magfield::sphcar_08(r, theta, phi, xgeo, ygeo, zgeo, -1);
  constexpr float deg = 57.2957795f;

  fortio::print("field line from (5, 0, 0) GSM, 2015-03-17 12:00 UT:", l, "points");
  fortio::print("foot point, GSM, Earth radii:", xf, yf, zf);
  fortio::print("geographic latitude, longitude, degrees:", 90.f - theta * deg, phi * deg);
}
