#include "voxfill/record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fortio/fortio.h"
#include "magfield/magfield.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"
#include "voxfill/fast_fields.h"

namespace voxfill {

namespace {

// Pi as the tilt conversions have always used it, for both libraries' tilts.
constexpr float pi_for_degrees = 3.14159f;

// A dipole tilt in degrees, from radians: the one conversion of both
// libraries' tilts, so that their comparison is of like with like.
float tilt_degrees(float radians) { return radians * 180.0f / pi_for_degrees; }
// Solar-wind velocity handed to the field library, GSE, km/s: along -X, so
// that its GSW frame is the GSM frame.
constexpr float vgsex = -400.0f, vgsey = 0.0f, vgsez = 0.0f;

// Years whose set-ups write no warning line, so that a repeated instant may
// reuse the state: the dipole table of the coordinate library ends in 2025,
// the field library's tables cover 1965-2030.
bool frame_setup_silent(int iyear) { return iyear > 1900 && iyear < 2025; }
bool field_setup_silent(int iyear) { return iyear >= 1965 && iyear <= 2030; }

void set_frame_state(setup_memo& memo, const record_time& t) {
  if (memo.frame_valid && memo.frame_time == t) return;
  vuraruro::ctimpar(t.iyear, t.imon, t.iday, t.ih, t.im, t.is);
  memo.frame_valid = frame_setup_silent(t.iyear);
  memo.frame_time = t;
}

void set_field_state(setup_memo& memo, const record_time& t) {
  if (memo.field_valid && memo.field_time == t) return;
  if (!memo.doy_valid || memo.doy_time.iyear != t.iyear || memo.doy_time.imon != t.imon ||
      memo.doy_time.iday != t.iday) {
    vuraruro::cdoyear(t.iyear, t.imon, t.iday, memo.idoty);
    memo.doy_valid = true;
    memo.doy_time = t;
  }
  magfield::recalc_08(t.iyear, memo.idoty, t.ih, t.im, t.is, vgsex, vgsey, vgsez);
  memo.field_valid = field_setup_silent(t.iyear);
  memo.field_time = t;
}

}  // namespace

int decode_time(std::string_view datiso, record_time& t) {
  // Layout (i4,5(1x,i2)).
  int* const fields[] = {&t.iyear, &t.imon, &t.iday, &t.ih, &t.im, &t.is};
  constexpr int cols[] = {1, 6, 9, 12, 15, 18};
  constexpr int widths[] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    const int st = fast_read_i(datiso, cols[i], widths[i], *fields[i]);
    if (st != fortio::read_ok) return st;
  }
  return 0;
}

int check_date(const record_time& t) {
  // The set-up stops below 1900 (calendar) and outside 1901-2099 (sun
  // position); month and day are checked by the calendar. The calendar has
  // no lower bound on the day, but a day below 1 names no date (its Kp
  // lookup would read "YYYY-MM-**"): such a record is refused too.
  if (t.iyear < 1901 || t.iyear > 2099) return status_year;
  if (t.imon < 1 || t.imon > 12) return status_month;
  // Year and month are valid here, so the calendar cannot stop.
  int length = 0;
  vuraruro::cp_nbday_in_month(t.iyear, t.imon, length);
  if (t.iday < 1 || t.iday > length) return status_day;
  return 0;
}

std::string iso_time_of_key(std::int64_t key) {
  const auto part = [key](std::int64_t scale) { return static_cast<int>(key / scale % 100); };
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(key / 10000000000),
                part(100000000), part(1000000), part(10000), part(100), part(1));
  return buf;
}

int tilt_class(float diptan) {
  int kdta;
  if (diptan > 0.0f) {
    kdta = static_cast<int>((diptan + 5.0f) / 10.0f);
  } else {
    kdta = -static_cast<int>((5.0f - diptan) / 10.0f);
  }
  return kdta + 5;
}

int kp_class(int kp) {
  const int kp4 = kp / 4 + 1;
  return kp4 > 5 ? 5 : kp4;
}

int cell_index(float p, float lo, float d) { return static_cast<int>(std::floor((p - lo) / d)) + 1; }

bool tilts_agree(float diptan, float tdiptan) { return !(std::fabs(diptan - tdiptan) > tilt_tolerance_deg); }

void gdiptil(float& ps) { ps = magfield::magfld1.psi; }

namespace detail {
void (*setup_hook)(const record_time& t, bool field_library) = nullptr;
}  // namespace detail

void evaluate_record(const run_state& st, setup_memo& memo, const record_time& t, float bx, float by, float bz,
                     float px, float py, float pz, record_outcome& o) {
  o = record_outcome{};
  o.time_key = time_key(t);
  // Frame state for the record's instant, then GSE to GSM.
  set_frame_state(memo, t);
  if (detail::setup_hook) detail::setup_hook(t, false);
  float pxg, pyg, pzg, bxg, byg, bzg;
  vuraruro::t_gse_to_gsm(px, py, pz, pxg, pyg, pzg);
  vuraruro::t_gse_to_gsm(bx, by, bz, bxg, byg, bzg);
  float diptan;
  vuraruro::g_gsm_dipole_tilt_angle(diptan);
  diptan = tilt_degrees(diptan);
  o.diptan = diptan;

  pxg = pxg / earth_radius_km;
  pyg = pyg / earth_radius_km;
  pzg = pzg / earth_radius_km;
  const float r = std::sqrt(pxg * pxg + pyg * pyg + pzg * pzg);
  if (r > r_max || r < r_min) return;
  o.in_range = true;

  if (st.sigrf) {
    set_field_state(memo, t);
    if (detail::setup_hook) detail::setup_hook(t, true);
    float tdiptan;
    gdiptil(tdiptan);
    tdiptan = tilt_degrees(tdiptan);
    o.tdiptan = tdiptan;
    if (!tilts_agree(diptan, tdiptan)) {
      o.tilt_rejected = true;
      return;
    }
    float hxgsw, hygsw, hzgsw;
    magfield::igrf_gsw_08(pxg, pyg, pzg, hxgsw, hygsw, hzgsw);
    bxg -= hxgsw;
    byg -= hygsw;
    bzg -= hzgsw;
  }

  if (st.kp_on) o.kp_matched = st.kp_idx.find(t.iyear, t.imon, t.iday, t.ih, o.kp_code);

  o.idta = tilt_class(diptan);
  if (o.idta < 1 || o.idta > nb_tilt_classes) return;

  const geometry& g = st.geo;
  o.igx = cell_index(pxg, g.x1, g.dx);
  o.igy = cell_index(pyg, g.y1, g.dy);
  o.igz = cell_index(pzg, g.z1, g.dz);
  o.b[0] = bxg;
  o.b[1] = byg;
  o.b[2] = bzg;
  o.b[3] = std::sqrt(bxg * bxg + byg * byg + bzg * bzg);
}

namespace {
bool in_cube(const geometry& g, const record_outcome& o) {
  return o.igx >= 1 && o.igx <= g.nx && o.igy >= 1 && o.igy <= g.ny && o.igz >= 1 && o.igz <= g.nz;
}
}  // namespace

std::size_t predicted_cell(const run_state& st, const record_outcome& o) {
  if (!o.in_range || o.tilt_rejected || o.idta < 1 || o.idta > nb_tilt_classes || !in_cube(st.geo, o)) {
    return static_cast<std::size_t>(-1);
  }
  const int kp4 = st.kp_on ? kp_class(o.kp_matched ? o.kp_code : st.kp) : 1;
  return st.geo.cell(o.igx, o.igy, o.igz, o.idta, kp4);
}

void commit_record(run_state& st, const record_outcome& o) {
  st.first_time_key = std::min(st.first_time_key, o.time_key);
  st.last_time_key = std::max(st.last_time_key, o.time_key);
  if (!o.in_range) return;
  ++st.nt;
  ++st.ntot;

  if (o.tilt_rejected) {
    ++st.nblorej;
    fortio::print("*** dipta, Tdiptan,diff=", o.diptan, o.tdiptan, o.diptan - o.tdiptan);
    fortio::print("*** block rejected :", st.nblorej, " /", st.nbvec);
    return;
  }

  int kp4 = 1;
  if (st.kp_on) {
    if (o.kp_matched) st.kp = o.kp_code;
    kp4 = kp_class(st.kp);
  }

  const int idta = o.idta;
  st.nbdta = nb_tilt_classes;
  if (idta < 1 || idta > nb_tilt_classes) {
    fortio::print("**** idta=", idta, "  anormal!!!");
    ++st.nerrd;
    return;
  }

  if (st.nt <= 5 && st.nf <= 4 && !st.quiet) {
    fortio::print("record #", st.nt, " igx,igy,igz=", o.igx, o.igy, o.igz, "  idta,Kp,kp4=", idta, st.kp, kp4);
  }

  if (!in_cube(st.geo, o)) return;

  const std::size_t c = st.geo.cell(o.igx, o.igy, o.igz, idta, kp4);
  grid_cell& cell = st.grid.data()[c];
  ++cell.n;
  ++st.nbin;
  st.mark_binned(c);
  if (st.nt == 7 && !st.quiet) fortio::print("Reading file...");
  float* sums = cell.sums;
  sums[0] += o.b[0];
  sums[1] += o.b[1];
  sums[2] += o.b[2];
  sums[3] += o.b[3];
}

void process_record(run_state& st, const record_time& t, float bx, float by, float bz, float px, float py,
                    float pz) {
  record_outcome o;
  evaluate_record(st, st.memo, t, bx, by, bz, px, py, pz, o);
  commit_record(st, o);
}

}  // namespace voxfill
