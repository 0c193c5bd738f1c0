#include "vuraruro/seasons.h"

#include <cmath>

#include "fortio/fortio.h"
#include "vuraruro/calendar.h"
#include "vuraruro/fixed_text.h"
#include "vuraruro/time_param.h"

namespace vuraruro {
namespace {

constexpr int samples_per_hour = 6;  // every 10 minutes
constexpr int text_len = 5;

// The sample a month's test kept last: day of the month (0: none) and time.
struct found {
  int day = 0, hour = 0, minute = 0;
};

// The years whose set-up prints nothing and cannot stop: the pole table
// covers them without a warning and the sun formulas hold.
constexpr int quiet_first_year = 1901, quiet_last_year = 2024;
bool quiet_year(int iyear) { return iyear >= quiet_first_year && iyear <= quiet_last_year; }

// Sine of the sun's declination (GEO Z of the sun direction) at an instant.
// In a quiet year it is worked out as the set-up works out timp02's ps3 (the
// sine of the declination from the sun formulas), without the frames that
// the scan never reads; other years run the full set-up for its warning or
// its stop.
float sun_z(int iyear, int imonth, int iday, int ih, int im) {
  if (quiet_year(iyear)) {
    int idoy = 0;
    cv_date_to_doty(iyear, imonth, iday, idoy);
    float gst, slong, sra, sdec, obliq;
    cp_gei_sun_dir(iyear, idoy, ih, im, 0, gst, slong, sra, sdec, obliq);
    return std::sin(sdec);
  }
  cp_time_param(iyear, imonth, iday, ih, im, 0);
  float sxgei, sygei, szgei, sxgeo, sygeo, szgeo;
  g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
  return szgeo;
}

// Runs test(szgeo) on every 10-minute sample of the month, in time order;
// the last sample for which it holds is kept.
template <class Test>
found scan_month(int iyear, int imonth, Test test) {
  int nbday = 0;
  cp_nbday_in_month(iyear, imonth, nbday);
  found f;
  for (int iday = 1; iday <= nbday; ++iday) {
    for (int ih = 0; ih < 24; ++ih) {
      for (int k = 0; k < samples_per_hour; ++k) {
        const int im = 10 * k;
        if (test(sun_z(iyear, imonth, iday, ih, im))) f = {iday, ih, im};
      }
    }
  }
  return f;
}

// Equinox test: the sun's angle from the celestial north pole, deg, grows
// past the largest seen while the declination is positive.
found scan_equinox(int iyear, int imonth) {
  float tetmax = 0.0f;
  return scan_month(iyear, imonth, [&](float szgeo) {
    const float teta = std::acos(szgeo) * 180.0f / 3.14159f;
    if (!(teta > tetmax && szgeo > 0.0f)) return false;
    tetmax = teta;
    return true;
  });
}

// "hh:mm" into the first 5 characters of text, blanks after them; "?" when
// the test never held.
void put_time(std::span<char> text, const found& f) {
  char buf[text_len] = {'?', ' ', ' ', ' ', ' '};
  if (f.day != 0) {
    char* p = fortio::write_i(buf, f.hour, 2, 2);
    *p++ = ':';
    fortio::write_i(p, f.minute, 2, 2);
  }
  detail::copy_fixed_text(std::string_view(buf, text_len), text);
}

}  // namespace

void cp_seasons(int iyear, int& id_sso, int& id_wso, int& id_seq, int& id_feq,
                std::span<char> ct_sso, std::span<char> ct_wso, std::span<char> ct_seq,
                std::span<char> ct_feq) {
  id_sso = id_wso = id_seq = id_feq = 0;
  put_time(ct_sso, {});
  put_time(ct_wso, {});
  put_time(ct_seq, {});
  put_time(ct_feq, {});

  const found seq = scan_equinox(iyear, 3);
  const found feq = scan_equinox(iyear, 9);
  float zmax = 0.0f;
  const found sso = scan_month(iyear, 6, [&](float szgeo) {
    if (!(szgeo > zmax)) return false;
    zmax = szgeo;
    return true;
  });
  float zmin = 1.0f;
  const found wso = scan_month(iyear, 12, [&](float szgeo) {
    if (!(szgeo < zmin)) return false;
    zmin = szgeo;
    return true;
  });

  id_seq = seq.day;
  id_feq = feq.day;
  id_sso = sso.day;
  id_wso = wso.day;
  put_time(ct_seq, seq);
  put_time(ct_feq, feq);
  put_time(ct_sso, sso);
  put_time(ct_wso, wso);
  // The frame state ends at the last sample, as if every sample had set it.
  if (quiet_year(iyear)) cp_time_param(iyear, 12, 31, 23, 50, 0);
}

}  // namespace vuraruro
