// Bindings of the geomagnetic field library: epoch set-up, internal field
// (IGRF in GSW and GEO, centred dipole), scalar and vectorised.
#include <array>

#include "common.h"
#include "magfield/magfield.h"
#include "vuraruro/calendar.h"

namespace voxfill_py {

namespace {

// Shared body of igrf_gsw_rows and dipole_gsw_rows. The positions are checked first, so their row
// count N sets how many time rows check_years accepts (N, or 1 for a shared instant). The routine
// fn then fills one (N, 3) output row by row, and recalc_08 runs again only when a row's instant
// differs from the previous row's.
float_array gsw_field_rows(vector_fn fn, const int_array& times, const float_array& positions,
                           const float_array& vsw) {
  const py::ssize_t n = check_vectors(positions, "positions");
  const time_rows tr = check_years(times, n);
  const std::array<float, 3> v = check_velocity(vsw);
  float_array out = new_floats(n, 3);
  const float* p = positions.data();
  float* b = out.mutable_data();
  // Raw pointers are taken while the GIL is still held, because the body runs with it released and
  // must not touch Python objects. Row i reads and writes the three floats at offset 3*i, so row 2
  // uses elements 6, 7 and 8.
  for_each_row(tr, n, [&](const utc& t) { set_epoch(t, v); }, [&](py::ssize_t i) {
    fn(p[3 * i], p[3 * i + 1], p[3 * i + 2], b[3 * i], b[3 * i + 1], b[3 * i + 2]);
  });
  return out;
}

// Same pattern as gsw_field_rows, but the rows are spherical (r, theta, phi) and the wind is
// fixed, so the caller passes no vsw.
float_array igrf_geo_rows(const int_array& times, const float_array& spherical) {
  const py::ssize_t n = check_vectors(spherical, "positions (r, theta, phi)");
  const time_rows tr = check_years(times, n);
  constexpr std::array<float, 3> v{-400.0f, 0.0f, 0.0f};  // GEO components do not depend on it
  float_array out = new_floats(n, 3);
  const float* p = spherical.data();
  float* b = out.mutable_data();
  for_each_row(tr, n, [&](const utc& t) { set_epoch(t, v); }, [&](py::ssize_t i) {
    magfield::igrf_geo_08(p[3 * i], p[3 * i + 1], p[3 * i + 2], b[3 * i], b[3 * i + 1], b[3 * i + 2]);
  });
  return out;
}

// The time rows themselves give N here, because there are no positions. A (1, 6) input therefore
// yields a single tilt.
float_array psi_rows(const int_array& times, const float_array& vsw) {
  const time_rows tr = check_years(times);
  const std::array<float, 3> v = check_velocity(vsw);
  float_array out = new_floats(tr.count);
  float* o = out.mutable_data();
  // Each row copies the psi left by the latest recalc_08, so rows that share an instant skip the
  // set-up and read the same tilt.
  for_each_row(tr, tr.count, [&](const utc& t) { set_epoch(t, v); },
               [&](py::ssize_t i) { o[i] = magfield::magfld1.psi; });
  return out;
}

}  // namespace

// Only the element count is checked, so any shape holding three values passes, for example (3,) or
// (1, 3). forcecast has already converted the values to float32.
std::array<float, 3> check_velocity(const float_array& vsw) {
  if (vsw.size() != 3) throw py::value_error("the solar-wind velocity must have 3 components (GSE)");
  return {vsw.data()[0], vsw.data()[1], vsw.data()[2]};
}

// recalc_08 takes a day of year rather than a month and day, so the date is converted first. For
// example, 2000-03-01 becomes 31 + 29 + 1 = 61, since 2000 is a leap year.
void set_epoch(const utc& t, const std::array<float, 3>& vsw) {
  int idoy = 0;
  vuraruro::cv_date_to_doty(t[0], t[1], t[2], idoy);
  magfield::recalc_08(t[0], idoy, t[3], t[4], t[5], vsw[0], vsw[1], vsw[2]);
}

void init_field(py::module_& m) {
  // --- Scalar entry points ---
  m.def("recalc_08",
        [](int iyear, int iday, int ihour, int min, int isec, float vgsex, float vgsey, float vgsez) {
          // Even the scalar set-up goes through library_call, so a library stop becomes
          // LibraryStop and printed lines become warnings.
          call_with_gil([&] { magfield::recalc_08(iyear, iday, ihour, min, isec, vgsex, vgsey, vgsez); });
        },
        py::arg("iyear"), py::arg("iday"), py::arg("ihour"), py::arg("min"), py::arg("isec"),
        py::arg("vgsex") = -400.0f, py::arg("vgsey") = 0.0f, py::arg("vgsez") = 0.0f,
        "Sets the field library's epoch: year, day of year, UT hour, minute, second, solar-wind velocity (GSE; "
        "(-400, 0, 0) makes GSW the GSM frame).");
  // Reads the shared epoch state with no library_call. It returns whatever the last recalc_08
  // left, whether that came from this scalar entry or from any vectorised call here, since those
  // also run set_epoch.
  m.def("psi", [] { return magfield::magfld1.psi; },
        "Dipole tilt of the field library's epoch (magfld1.psi), radians.");
  def_vector_routine(m, "igrf_gsw_08", magfield::igrf_gsw_08, {"xgsw", "ygsw", "zgsw"},
                     "IGRF field (nT, GSW) at a point (GSW, Earth radii) for the epoch of the last recalc_08.");
  def_vector_routine(m, "igrf_geo_08", magfield::igrf_geo_08, {"r", "theta", "phi"},
                     "IGRF field (br, btheta, bphi; nT) at geocentric distance r (Earth radii), colatitude theta "
                     "and east longitude phi (radians) for the epoch of the last recalc_08.");
  def_vector_routine(m, "dip_08", magfield::dip_08, {"xgsw", "ygsw", "zgsw"},
                     "Centred-dipole field (nT, GSW) at a point (GSW, Earth radii) for the epoch of the last "
                     "recalc_08.");

  // --- Vectorised ---
  m.def("igrf_gsw_rows",
        [](const int_array& t, const float_array& p, const float_array& v) {
          // igrf_gsw_rows and dipole_gsw_rows differ only in the routine passed per row.
          return gsw_field_rows(magfield::igrf_gsw_08, t, p, v);
        },
        py::arg("times"), py::arg("positions"), py::arg("vsw"),
        "IGRF field (N, 3) nT GSW at (N, 3) GSW positions in Earth radii; times (N, 6) or (1, 6).");
  m.def("dipole_gsw_rows",
        [](const int_array& t, const float_array& p, const float_array& v) {
          return gsw_field_rows(magfield::dip_08, t, p, v);
        },
        py::arg("times"), py::arg("positions"), py::arg("vsw"),
        "Centred-dipole field (N, 3) nT GSW at (N, 3) GSW positions in Earth radii.");
  m.def("igrf_geo_rows", &igrf_geo_rows, py::arg("times"), py::arg("positions"),
        "IGRF field (br, btheta, bphi) nT at (N, 3) rows of (r Earth radii, colatitude rad, east longitude rad).");
  m.def("psi_rows", &psi_rows, py::arg("times"), py::arg("vsw"),
        "Dipole tilt of the field library (magfld1.psi), radians, for each time row.");
}

}  // namespace voxfill_py
