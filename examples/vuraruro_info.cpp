// The coordinate and time library's banner, then a short dialogue: a date, a
// time, a frame and a position read from standard input, and what the
// library says about them. Try it with
//   printf '2024,12,9\n17,30,0\ngsm\ns\n5,60,45\n' | ./example_vuraruro_info
#include <array>
#include <span>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/angle_helpers.h"
#include "vuraruro/console_readers.h"
#include "vuraruro/day_numbers.h"
#include "vuraruro/library_info.h"
#include "vuraruro/time_of_day.h"
#include "vuraruro/time_param.h"

int main() {
  using namespace vuraruro;
  print_orvex_info();

  int iyear = 0, imonth = 0, iday = 0;
  r_date(iyear, imonth, iday);
  int ih = 0, im = 0, is = 0;
  r_time(ih, im, is);

  int jd50 = 0, jd00 = 0, idow = 0, iweek = 0;
  cv_date_to_jul1950(iyear, imonth, iday, jd50);
  cv_date_to_jul2000(iyear, imonth, iday, jd00);
  cv_date_to_dotw(iyear, imonth, iday, idow);
  cv_date_to_weekn(iyear, imonth, iday, iweek);
  std::array<char, 9> day{}, month{};
  int nday = 0, nmonth = 0;
  cp_en_day_name(idow, day, nday);
  cp_en_month_name(imonth, month, nmonth);
  fortio::print(std::string_view(day.data(), static_cast<std::size_t>(nday)), iday,
                std::string_view(month.data(), static_cast<std::size_t>(nmonth)), iyear);
  fortio::print("day number from 1950:", jd50, " from 2000:", jd00, " week:", iweek);
  float houday = 0;
  cv_hms_to_dech(ih, im, is, houday);
  fortio::print("decimal hour:", houday);

  std::array<char, 3> csys{};
  r_coordinate_system(csys);
  float x = 0, y = 0, z = 0;
  std::array<char, 1> cs{};
  r_coordinate_values(x, y, z, cs);

  // The dipole tilt at that instant, and the angle of the position to the
  // Earth-Sun line (X axis of GSE, GSM and GSEQ).
  cp_time_param3(jd00, houday);
  float tilt = 0;
  g_gsm_dipole_tilt_angle(tilt);
  fortio::print("dipole tilt (deg):", tilt * 57.29578f);
  float angle = 0, ratio = 0;
  cp_angle_and_ratio(x, y, z, 1.0f, 0.0f, 0.0f, angle, ratio);
  fortio::print("angle to X (deg):", angle * 57.29578f, " distance (RE):", ratio);
  return 0;
}
