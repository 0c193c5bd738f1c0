// Sets both geophysical libraries for one instant and prints the two dipole
// tilts and the IGRF field at 3 Earth radii; exits 1 when they disagree.
#include <cmath>
#include <cstdio>

#include "magfield/magfield.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"

int main() {
  vuraruro::cp_time_param(2004, 9, 1, 12, 0, 0);
  float tilt = 0.0f;
  vuraruro::g_gsm_dipole_tilt_angle(tilt);
  int doy = 0;
  vuraruro::cv_date_to_doty(2004, 9, 1, doy);
  magfield::recalc_08(2004, doy, 12, 0, 0, -400.0f, 0.0f, 0.0f);
  float bx = 0.0f, by = 0.0f, bz = 0.0f;
  magfield::igrf_gsw_08(3.0f, 0.0f, 0.0f, bx, by, bz);
  std::printf("tilt %.6f %.6f field %.3f %.3f %.3f\n", tilt, magfield::magfld1.psi, bx, by, bz);
  // The two libraries compute the tilt independently; they agree to well
  // under a degree, and the equatorial field at 3 Earth radii is near
  // 30000 nT / 27.
  const bool ok = std::fabs(tilt - magfield::magfld1.psi) < 0.0175f && bz > 500.0f && bz < 1500.0f;
  return ok ? 0 : 1;
}
