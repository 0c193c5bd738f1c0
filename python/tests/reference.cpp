// Calls the libraries straight from C++ for the Python tests to compare with.
// One request per input line, one answer line of hexadecimal floats (exact):
//   frame <routine> Y M D h m s x y z   after cp_time_param
//   fieldframe <routine> j Y M D h m s x y z
//                                       after recalc_08 (GSM wind): the field
//                                       library's frame routine, x y z the
//                                       triplet it reads for that j
//   tilt Y M D h m s                    g_gsm_dipole_tilt_angle
//   sun Y M D h m s                     g_gei_geo_sun_dir
//   igrf Y M D h m s x y z              recalc_08 (GSM wind) + igrf_gsw_08
//   igrfgeo Y M D h m s r theta phi     recalc_08 + igrf_geo_08
// Reals are read with strtof (decimal or hexadecimal).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "fortio/fortio.h"
#include "magfield/frames.h"
#include "magfield/magfield.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"

namespace {

using transform_fn = void (*)(float, float, float, float&, float&, float&);

transform_fn routine(const std::string& name) {
  if (name == "t_gse_to_gsm") return vuraruro::t_gse_to_gsm;
  if (name == "t_gsm_to_gse") return vuraruro::t_gsm_to_gse;
  if (name == "t_gei_to_geo") return vuraruro::t_gei_to_geo;
  if (name == "t_geo_to_mag") return vuraruro::t_geo_to_mag;
  if (name == "t_gsm_to_sm") return vuraruro::t_gsm_to_sm;
  if (name == "t_gse_to_gei") return vuraruro::t_gse_to_gei;
  if (name == "t_gei_to_sm") return vuraruro::t_gei_to_sm;
  if (name == "t_gseq_to_gsm") return vuraruro::t_gseq_to_gsm;
  if (name == "t_j2000_to_gei") return vuraruro::t_j2000_to_gei;
  if (name == "t_gei_to_j2000") return vuraruro::t_gei_to_j2000;
  std::fprintf(stderr, "unknown routine %s\n", name.c_str());
  std::exit(2);
}

using field_frame_fn = void (*)(float&, float&, float&, float&, float&, float&, int);

field_frame_fn field_routine(const std::string& name) {
  if (name == "geigeo_08") return magfield::geigeo_08;
  if (name == "geomag_08") return magfield::geomag_08;
  if (name == "magsm_08") return magfield::magsm_08;
  if (name == "smgsw_08") return magfield::smgsw_08;
  if (name == "geogsw_08") return magfield::geogsw_08;
  if (name == "gswgse_08") return magfield::gswgse_08;
  std::fprintf(stderr, "unknown routine %s\n", name.c_str());
  std::exit(2);
}

void set_field_epoch(int y, int mo, int d, int h, int mi, int s) {
  int doy = 0;
  vuraruro::cv_date_to_doty(y, mo, d, doy);
  magfield::recalc_08(y, doy, h, mi, s, -400.0f, 0.0f, 0.0f);
}

float real(std::istringstream& in) {
  std::string s;
  in >> s;
  return std::strtof(s.c_str(), nullptr);
}

void put(float v) { std::printf(" %a", static_cast<double>(v)); }

// The libraries' warnings go to standard error, away from the answers.
void to_stderr(void*, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

int main() {
  fortio::set_thread_output_sink({&to_stderr, nullptr});
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what, name;
    int j = 0;
    in >> what;
    if (what == "frame") in >> name;
    if (what == "fieldframe") in >> name >> j;
    int y, mo, d, h, mi, s;
    in >> y >> mo >> d >> h >> mi >> s;
    if (what == "frame") {
      vuraruro::cp_time_param(y, mo, d, h, mi, s);
      const float x = real(in), yy = real(in), z = real(in);
      float a, b, c;
      routine(name)(x, yy, z, a, b, c);
      put(a), put(b), put(c);
    } else if (what == "fieldframe") {
      set_field_epoch(y, mo, d, h, mi, s);
      float t[6] = {};
      float* read = j > 0 ? t : t + 3;
      read[0] = real(in), read[1] = real(in), read[2] = real(in);
      field_routine(name)(t[0], t[1], t[2], t[3], t[4], t[5], j);
      const float* written = j > 0 ? t + 3 : t;
      put(written[0]), put(written[1]), put(written[2]);
    } else if (what == "tilt") {
      vuraruro::cp_time_param(y, mo, d, h, mi, s);
      float t;
      vuraruro::g_gsm_dipole_tilt_angle(t);
      put(t);
    } else if (what == "sun") {
      vuraruro::cp_time_param(y, mo, d, h, mi, s);
      float v[6];
      vuraruro::g_gei_geo_sun_dir(v[0], v[1], v[2], v[3], v[4], v[5]);
      for (const float c : v) put(c);
    } else if (what == "igrf" || what == "igrfgeo") {
      set_field_epoch(y, mo, d, h, mi, s);
      const float p = real(in), q = real(in), r = real(in);
      float a, b, c;
      if (what == "igrf") {
        magfield::igrf_gsw_08(p, q, r, a, b, c);
      } else {
        magfield::igrf_geo_08(p, q, r, a, b, c);
      }
      put(a), put(b), put(c);
    } else {
      std::fprintf(stderr, "unknown request %s\n", what.c_str());
      return 2;
    }
    std::printf("\n");
  }
  return 0;
}
