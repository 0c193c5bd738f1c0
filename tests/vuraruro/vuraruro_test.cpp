// The umbrella header alone gives the library: one call of each family that
// computes quickly, with a value it must give (the console readers, the
// sunrise and season scans and the minimum-variance report are reached by
// the same include).
#include "vuraruro/vuraruro.h"

#include <gtest/gtest.h>

#include <array>
#include <numbers>

namespace vuraruro {
namespace {

TEST(Umbrella, EveryFamilyIsReachable) {
  int ileap = -1, jd00 = 0, milday = 0;
  cp_leap_year(2000, ileap);                 // calendar
  cv_date_to_jul2000(2001, 1, 1, jd00);      // day numbers
  cv_dhms_to_msotd(1, 0, 0, 5, milday);      // time of day
  EXPECT_EQ(ileap, 1);
  EXPECT_EQ(jd00, 366);
  EXPECT_EQ(milday, 3'600'005);

  cp_time_param(2005, 6, 21, 17, 0, 0);      // set-up, then a frame rotation
  float x, y, z;
  t_gse_to_gsm(1.0f, 0.0f, 0.0f, x, y, z);
  EXPECT_EQ(x, 1.0f);                         // GSE and GSM share their X axis
  float r, teta, phi;
  t_car_to_sph(0.0f, 0.0f, 2.0f, r, teta, phi);  // spherical
  EXPECT_EQ(r, 2.0f);
  float v, d, h;
  t_xyz_to_vdh(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, v, d, h);  // local frames
  EXPECT_EQ(v, 1.0f);

  EXPECT_EQ(imodulo(-1, 7), 6);              // angle helpers
  float vernum = 0;
  std::array<char, 14> verdat;
  g_orvex_version_number(vernum, verdat);    // library information
  EXPECT_EQ(vernum, 3.3f);

  const mat33 identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  float det = 0;
  mat_cp_determin(identity, det);            // matrices
  EXPECT_EQ(det, 1.0f);
  mat33 diagonal{1, 0, 0, 0, 3, 0, 0, 0, 2};
  vec3 lambda;
  mat33 eigvec;
  mat_diagonalise(diagonal, lambda, eigvec);  // eigenvectors, largest first
  EXPECT_EQ(lambda, (vec3{3, 2, 1}));
}

}  // namespace
}  // namespace vuraruro
