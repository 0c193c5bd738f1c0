#include "vuraruro/sunrise.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/calendar.h"
#include "vuraruro/day_numbers.h"
#include "vuraruro/fixed_text.h"
#include "vuraruro/local_frames.h"
#include "vuraruro/spherical.h"
#include "vuraruro/time_of_day.h"
#include "vuraruro/time_param.h"

namespace vuraruro {

constinit thread_local sunvdh_rec sunvdh{};

namespace {

constexpr float deg_per_rad = 57.295776f;
// A meridian crossing counts only with the sun above -1 deg (sine of 1 deg).
constexpr float crossing_floor = 0.017452408f;
// Vertical components closer to zero than this count as on the horizon.
constexpr float on_horizon = 1e-6f;
constexpr int ms_per_day = 86400000;
constexpr int step_ms = 10000;
// The scan covers the day and the first 30 s of the next one.
constexpr int next_day_span_ms = 30000;
// An event beyond that span is looked for at most this far further.
constexpr int extension_ms = 3600000;
constexpr int not_found = -1;
constexpr float no_angle = 999.0f;
constexpr int text_len = 8;

// Horizon corrections of the sun's height, deg: icor 1, and icor 2 and more
// (50', the almanacs' rise and set: refraction 34' and semi-diameter 16').
constexpr float short_correction = 0.61f;
constexpr float standard_rise = 0.8333333f;

struct correction {
  float detect;     // lowered horizon for rise, set and crossings, deg
  float table;      // added to the table elevation, deg
  bool refraction;  // table and transit elevations get R(h) instead
};

correction correction_of(int icor) {
  if (icor <= 0) return {0.0f, 0.0f, false};
  if (icor == 1) return {short_correction, short_correction, false};
  if (icor == 3) return {standard_rise, standard_rise, true};
  return {standard_rise, standard_rise, false};
}

// Atmospheric refraction, deg, at an apparent elevation h, deg. The formula
// diverges at h = -4.4 deg and means nothing below the horizon, so below
// -1 deg the sun keeps its geometric height.
constexpr float refraction_floor = -1.0f;
float refraction(float h) {
  if (h < refraction_floor) return 0.0f;
  return 1.0f / std::tan((h + 7.31f / (h + 4.4f)) / deg_per_rad) / 60.0f;
}

// One UT date of the scan.
struct date {
  int y, m, d;
};

date day_after(const date& dt, int days) {
  int jd = 0;
  cv_date_to_jul2000(dt.y, dt.m, dt.d, jd);
  date r{};
  cv_jul2000_to_date(jd + days, r.y, r.m, r.d);
  return r;
}

// Sun seen from the station at one instant.
struct sun_view {
  float sv;         // vertical component, horizon lowered by the correction
  float sd;         // east component, geometric
  float elevation;  // geometric, deg
  float phi;        // angle of the horizontal direction from east toward north, rad
};

// The years whose set-up prints nothing and cannot stop: the pole table
// covers them without a warning and the sun formulas hold.
constexpr int quiet_first_year = 1901, quiet_last_year = 2024;

// Sun direction in GEO at an instant of a quiet year, bit for bit what the
// set-up stores in timp02 (ps1, ps2, ps3), without building the frames that a
// sunrise scan never reads.
void sun_geo(int iyear, int imonth, int iday, int ih, int im, int is, float& sxgeo, float& sygeo,
             float& szgeo) {
  int idoy = 0;
  cv_date_to_doty(iyear, imonth, iday, idoy);
  float gst, slong, sra, sdec, obliq;
  cp_gei_sun_dir(iyear, idoy, ih, im, is, gst, slong, sra, sdec, obliq);
  const float sra_s = std::sin(sra), sra_c = std::cos(sra);
  const float sdec_s = std::sin(sdec), sdec_c = std::cos(sdec);
  const float gs1 = sra_c * sdec_c, gs2 = sra_s * sdec_c, gs3 = sdec_s;
  const float sgst = std::sin(gst), cgst = std::cos(gst);
  sxgeo = cgst * gs1 + sgst * gs2;
  sygeo = cgst * gs2 - sgst * gs1;
  szgeo = gs3;
}

// Sun positions seen from one station with one horizon correction. In a
// quiet year the full set-up is run only for the last instant asked, when the
// scan is over (finish), so that the frame state ends as if every sample had
// set it.
class station_sun {
 public:
  station_sun(float rlat, float rlon, float detect_deg)
      : rlat_(rlat), rlon_(rlon), lower_(detect_deg / deg_per_rad), lowered_(detect_deg > 0.0f) {}

  sun_view at(const date& dt, int millsec) {
    int ih = 0, im = 0, is = 0, ims = 0;
    cv_msotd_to_hmsms(millsec, ih, im, is, ims);
    float sxgeo, sygeo, szgeo;
    if (dt.y >= quiet_first_year && dt.y <= quiet_last_year) {
      sun_geo(dt.y, dt.m, dt.d, ih, im, is, sxgeo, sygeo, szgeo);
      last_ = {dt.y, dt.m, dt.d, ih, im, is};
      state_behind_ = true;
    } else {
      // Outside the quiet years every set-up writes its warning or stops.
      cp_time_param(dt.y, dt.m, dt.d, ih, im, is);
      float sxgei, sygei, szgei;
      g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
      state_behind_ = false;
    }
    float sv, sd, sh;
    t_geo_to_vdh(sxgeo, sygeo, szgeo, rlat_, rlon_, sv, sd, sh);
    float r, tetnc, phi;
    t_car_to_sph(sd, sh, sv, r, tetnc, phi);
    sun_view v{sv, sd, 90.0f - deg_per_rad * tetnc, phi};
    // Only the height is lowered. The east component keeps its geometric
    // sign: rebuilt from the lowered zenith angle it would turn over while
    // the sun is within the correction of the zenith, two false meridian
    // crossings on the days a tropical station has the sun overhead.
    float lowered_sd, lowered_sh;
    if (lowered_) t_sph_to_car(r, tetnc - lower_, phi, lowered_sd, lowered_sh, v.sv);
    return v;
  }

  // Leaves the frame state at the last instant asked.
  void finish() {
    if (state_behind_) cp_time_param(last_.y, last_.m, last_.d, last_.ih, last_.im, last_.is);
    state_behind_ = false;
  }

 private:
  struct instant {
    int y, m, d, ih, im, is;
  };
  float rlat_, rlon_;
  float lower_;  // rad
  bool lowered_;
  instant last_{};
  bool state_behind_ = false;
};

float azimuth(float phi) { return 90.0f - deg_per_rad * phi; }

// What the scan has seen so far.
struct scan_state {
  float svp = 0.0f, sdp = 0.0f;  // previous sample
  int milris = not_found, milset = not_found, milmin = not_found;
  int imer = 0;                  // meridian crossings seen
  int mimer[2] = {not_found, not_found};
  float vemer[2] = {-2.0f, -2.0f};
  bool always_above = true;      // no sample below the corrected horizon

  void start(const sun_view& v) {
    svp = v.sv;
    sdp = v.sd;
    always_above = v.sv >= 0.0f;
  }

  void crossing(int millsec, const sun_view& v) {
    if (!(v.sv > -crossing_floor && sdp * v.sd < 0.0f)) return;
    ++imer;
    if (imer <= 2) {
      mimer[imer - 1] = millsec;
      vemer[imer - 1] = v.sv;
      return;
    }
    fortio::print("**Vuraruro more than 2 meridian crossing!");
    fortio::print("           last is taken into account");
    // The message promises the last crossing: keep the latest two, so that
    // the transit is chosen between the newest crossing and the one before.
    mimer[0] = mimer[1];
    vemer[0] = vemer[1];
    mimer[1] = millsec;
    vemer[1] = v.sv;
  }

  // Rise (+1), set (-1) or nothing (0) between the previous sample and this
  // one; sv on the horizon is set to exactly zero.
  int event(float& sv) const {
    if (std::fabs(sv) < on_horizon) {
      sv = 0.0f;
      return svp < 0.0f ? 1 : -1;
    }
    if (std::fabs(svp) < on_horizon || sv * svp < 0.0f) return sv > 0.0f ? 1 : -1;
    return 0;
  }

  void sample(int millsec, sun_view v) {
    crossing(millsec, v);
    if (v.sv >= 0.0f && svp >= 0.0f && v.sv < svp) milmin = millsec;
    const int e = event(v.sv);
    if (e > 0) milris = millsec;
    if (e < 0) milset = millsec;
    if (v.sv < 0.0f) always_above = false;
    sdp = v.sd;
    svp = v.sv;
  }
};

// "hh:mm:ss" (hour with a leading zero) or " h:mm:ss" into the first 8
// characters of text, blanks after them.
void put_clock(std::span<char> text, int millsec, bool zero_hour) {
  int ih = 0, im = 0, is = 0, ims = 0;
  cv_msotd_to_hmsms(millsec, ih, im, is, ims);
  char buf[text_len];
  char* p = zero_hour ? fortio::write_i(buf, ih, 2, 2) : fortio::write_i(buf, ih, 2);
  *p++ = ':';
  p = fortio::write_i(p, im, 2, 2);
  *p++ = ':';
  fortio::write_i(p, is, 2, 2);
  detail::copy_fixed_text(std::string_view(buf, text_len), text);
}

void check_length(std::span<char> text, std::string_view name) {
  if (text.size() >= std::size_t(text_len)) return;
  const std::string head = "cp_sunrise_sunset: " + std::string(name) + " must be char*8";
  fortio::print("*** Vuraruro/" + head);
  fortio::print("    len=", text.size());
  fortio::stop(head + " variable");
}

}  // namespace

void cp_sunrise_sunset(int iyear, int imon, int iday, float rlat, float rlon,
                       std::span<char> tmer, std::span<char> tris, std::span<char> tset,
                       std::span<char> durd, float& elemer, float& azimer, float& eleris,
                       float& aziris, float& eleset, float& aziset, int icor) {
  check_length(tmer, "tmer");
  check_length(tris, "tris");
  check_length(tset, "tset");
  check_length(durd, "durd");

  const correction cor = correction_of(icor);
  station_sun sun(rlat, rlon, cor.detect);
  const date given{iyear, imon, iday};

  scan_state scan;
  scan.start(sun.at(day_after(given, -1), ms_per_day - 30000));

  const auto table_elevation = [&](float elevation) {
    return cor.refraction ? elevation + refraction(elevation + cor.table) : elevation + cor.table;
  };

  for (int imin = 0; imin < 1440; ++imin) {
    for (int is = 0; is < 60; is += 10) {
      const int millsec = (60 * imin + is) * 1000;
      const sun_view v = sun.at(given, millsec);
      if (is == 0) {
        sunvdh.suntim[imin] = float(imin);
        sunvdh.sunele[imin] = table_elevation(v.elevation);
        sunvdh.sunazi[imin] = azimuth(v.phi);
      }
      scan.sample(millsec, v);
    }
  }
  const date next = day_after(given, 1);
  for (int is = 0; is <= next_day_span_ms / 1000; is += 10) {
    const int millsec = is * 1000;
    const sun_view v = sun.at(next, millsec);
    if (is == 0) {
      sunvdh.suntim[1440] = 1440.0f;
      sunvdh.sunele[1440] = table_elevation(v.elevation);
      sunvdh.sunazi[1440] = azimuth(v.phi);
    }
    scan.sample(millsec, v);
  }

  // Exactly one event missing while the sun did go down: it drifted past the
  // end of the span. Follow the next day until it comes, for up to an hour.
  bool rise_next_day = false, set_next_day = false;
  if ((scan.milris == not_found) != (scan.milset == not_found) && !scan.always_above) {
    const bool want_rise = scan.milris == not_found;
    for (int millsec = next_day_span_ms + step_ms; millsec <= next_day_span_ms + extension_ms;
         millsec += step_ms) {
      sun_view v = sun.at(next, millsec);
      const int e = scan.event(v.sv);
      scan.svp = v.sv;
      if (e != 0 && (e > 0) == want_rise) {
        (want_rise ? scan.milris : scan.milset) = millsec;
        (want_rise ? rise_next_day : set_next_day) = true;
        break;
      }
    }
  }

  detail::copy_fixed_text("night", tmer);
  detail::copy_fixed_text("no SR", tris);
  detail::copy_fixed_text("no SS", tset);
  detail::copy_fixed_text("00:00:00", durd);
  elemer = azimer = eleris = aziris = eleset = aziset = no_angle;

  int milmer = not_found;
  if (scan.imer > 0) milmer = scan.vemer[0] > scan.vemer[1] ? scan.mimer[0] : scan.mimer[1];

  bool polar_day = false;
  if (milmer >= 0) {
    put_clock(tmer, milmer, true);
    const sun_view v = sun.at(given, milmer);
    elemer = cor.refraction ? v.elevation + refraction(v.elevation) : v.elevation;
    azimer = azimuth(v.phi);
    polar_day = (scan.milris == not_found || scan.milset == not_found) && scan.always_above &&
                elemer > 0.0f && elemer < 180.0f;
    if (polar_day) detail::copy_fixed_text("24:00:00", durd);
  }
  int milris = scan.milris, milset = scan.milset;
  if (milris >= 0 && milset >= 0) {
    int length = milset - milris;
    if (length < 0) length += ms_per_day;
    put_clock(durd, length, false);
  } else if (!polar_day && (milris >= 0) != (milset >= 0)) {
    // One event only, even an hour past the day (near the polar circles):
    // the sun shines from the rise to the end of the day, or from its start
    // to the set. "00:00:00" would call a day of 23 h of sun a polar night.
    put_clock(durd, milris >= 0 ? ms_per_day - milris : milset, false);
  }
  if (scan.milmin >= 0 && polar_day) {
    milris = milset = scan.milmin;
    rise_next_day = set_next_day = false;
  }
  if (milris >= 0) {
    put_clock(tris, milris, true);
    const sun_view v = sun.at(rise_next_day ? next : given, milris);
    eleris = v.elevation;
    aziris = azimuth(v.phi);
  }
  if (milset >= 0) {
    put_clock(tset, milset, true);
    const sun_view v = sun.at(set_next_day ? next : given, milset);
    eleset = v.elevation;
    aziset = azimuth(v.phi);
  }
  sun.finish();
}

void csunset(int iyear, int imon, int iday, float rlat, float rlon, std::span<char> tmer,
             std::span<char> tris, std::span<char> tset, std::span<char> durd, float& elemer,
             float& azimer, float& eleris, float& aziris, float& eleset, float& aziset,
             int icor) {
  cp_sunrise_sunset(iyear, imon, iday, rlat, rlon, tmer, tris, tset, durd, elemer, azimer,
                    eleris, aziris, eleset, aziset, icor);
}

}  // namespace vuraruro
