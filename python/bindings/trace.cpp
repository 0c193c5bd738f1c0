// Bindings of the field library's tracer and magnetopause models.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common.h"
#include "magfield/magfield.h"
#include "magfield/magnetopause.h"
#include "magfield/trace.h"

namespace voxfill_py {

namespace {

// Only the exact lowercase names are accepted; the result is the internal field routine handed to
// the tracer.
magfield::internal_model internal_of(const std::string& model) {
  if (model == "igrf") return magfield::igrf_gsw_08;
  if (model == "dipole") return magfield::dip_08;
  throw py::value_error("model must be 'igrf' or 'dipole'");
}

// The scalar tracer settings are kept in the order trace_08 takes them. lmax is also the capacity
// of the xx, yy and zz buffers the trace fills.
struct trace_settings {
  float dir, dsmax, err, rlim, r0;
  int lmax;
};

// One trace with the internal model alone (no external field).
void trace_one(const trace_settings& s, magfield::internal_model model, float x, float y, float z, float& xf,
               float& yf, float& zf, std::span<float> xx, std::span<float> yy, std::span<float> zz, int& l) {
  // The ten zero parameters, together with zero_external_08 as the external model, make the trace
  // follow the internal field alone.
  static constexpr std::array<float, 10> no_parameters{};
  magfield::trace_08(x, y, z, s.dir, s.dsmax, s.err, s.rlim, s.r0, 0, magfield::parmod_span(no_parameters),
                     magfield::zero_external_08, model, xf, yf, zf, xx, yy, zz, l, s.lmax);
}

// Checks run in order: model name, starts as (N, 3), times against N, lmax, then the solar-wind
// velocity. The outputs are allocated only after all of them pass.
py::tuple trace_rows(const int_array& times, const float_array& starts, const std::string& model, float dir,
                     float dsmax, float err, float rlim, float r0, int lmax, const float_array& vsw) {
  const magfield::internal_model inname = internal_of(model);
  const py::ssize_t n = check_vectors(starts, "starts");
  const time_rows tr = check_years(times, n);
  if (lmax < 1) throw py::value_error("lmax must be at least 1");
  const std::array<float, 3> v = check_velocity(vsw);
  const trace_settings s{dir, dsmax, err, rlim, r0, lmax};
  float_array ends = new_floats(n, 3);
  // Points are allocated without filling; the loop below writes every one of its N·lmax·3 slots.
  float_array points({n, static_cast<py::ssize_t>(lmax), py::ssize_t{3}});
  int_array counts({n});
  const float* p = starts.data();
  float* e = ends.mutable_data();
  float* pts = points.mutable_data();
  std::int32_t* cnt = counts.mutable_data();
  // These scratch buffers are shared by all rows; each trace overwrites only its first l entries,
  // so stale points are never copied out.
  std::vector<float> xx(lmax), yy(lmax), zz(lmax);
  // For each row, the first callback sets the field library's epoch from the row's time and the
  // solar wind, and the second traces row i under that epoch.
  for_each_row(tr, n, [&](const utc& t) { set_epoch(t, v); }, [&](py::ssize_t i) {
    int l = 0;
    trace_one(s, inname, p[3 * i], p[3 * i + 1], p[3 * i + 2], e[3 * i], e[3 * i + 1], e[3 * i + 2], xx, yy, zz, l);
    cnt[i] = l;
    // The row offset is computed in size_t: with lmax = 1000, row 2 starts at element 6000.
    float* row = pts + static_cast<std::size_t>(i) * lmax * 3;
    for (int k = 0; k < lmax; ++k) {
      // Slots past the trace's count become NaN. With l = 3 and lmax = 5, slots 3 and 4 are NaN.
      const bool in = k < l;
      row[3 * k] = in ? xx[k] : std::numeric_limits<float>::quiet_NaN();
      row[3 * k + 1] = in ? yy[k] : std::numeric_limits<float>::quiet_NaN();
      row[3 * k + 2] = in ? zz[k] : std::numeric_limits<float>::quiet_NaN();
    }
  });
  return py::make_tuple(ends, points, counts);
}

using mgnp_fn = void (*)(float xn_pd, float vel, float bz, float x, float y, float z, float& xm, float& ym,
                         float& zm, float& dist, int& id);

// The T96 magnetopause takes no IMF Bz. This adapter drops that third argument so both models
// share mgnp_fn.
void t96_adapter(float xn_pd, float vel, float, float x, float y, float z, float& xm, float& ym, float& zm,
                 float& dist, int& id) {
  magfield::t96_mgnp_08(xn_pd, vel, x, y, z, xm, ym, zm, dist, id);
}

// Solar-wind rows: one value or one per point.
const float* per_row(const float_array& a, py::ssize_t n, const char* what, bool& each) {
  // Sizes are compared, not shapes, so a (5, 1) array passes for five points. With n = 5, sizes 1
  // and 5 are accepted and 3 raises. When n is 1, a one-value array counts as shared (each false),
  // which reads the same element either way.
  if (a.size() != 1 && a.size() != n) {
    throw py::value_error(std::string(what) + " must have one value or one per point");
  }
  each = a.size() != 1;
  return a.data();
}

py::tuple magnetopause_rows(const std::string& model, const float_array& positions, const float_array& xn_pd,
                            const float_array& vel, const float_array& bzimf) {
  // fn stays null unless the name is exactly "t96" or "shue".
  mgnp_fn fn = nullptr;
  if (model == "t96") fn = t96_adapter;
  if (model == "shue") fn = magfield::shuetal_mgnp_08;
  if (!fn) throw py::value_error("model must be 't96' or 'shue'");
  const py::ssize_t n = check_vectors(positions, "positions");
  bool each_p = false, each_v = false, each_b = false;
  const float* pd = per_row(xn_pd, n, "pressure or density", each_p);
  const float* ve = per_row(vel, n, "speed", each_v);
  const float* bz = per_row(bzimf, n, "IMF Bz", each_b);
  float_array boundary = new_floats(n, 3);
  float_array dist = new_floats(n);
  int_array id({n});
  const float* p = positions.data();
  float* b = boundary.mutable_data();
  float* d = dist.mutable_data();
  std::int32_t* inside = id.mutable_data();
  // The loop runs without the GIL and uses only raw pointers taken beforehand. A shared solar-wind
  // value is read at index 0 for every point.
  call_without_gil([&] {
    for (py::ssize_t i = 0; i < n; ++i) {
      int k = 0;
      fn(pd[each_p ? i : 0], ve[each_v ? i : 0], bz[each_b ? i : 0], p[3 * i], p[3 * i + 1], p[3 * i + 2],
         b[3 * i], b[3 * i + 1], b[3 * i + 2], d[i], k);
      inside[i] = k;
    }
  });
  return py::make_tuple(boundary, dist, id);
}

}  // namespace

void init_trace(py::module_& m) {
  m.def("trace_08",
        [](float xi, float yi, float zi, float dir, float dsmax, float err, float rlim, float r0,
           const std::string& model, int lmax) {
          // The model and lmax are checked before any buffer is made.
          const magfield::internal_model inname = internal_of(model);
          if (lmax < 1) throw py::value_error("lmax must be at least 1");
          std::vector<float> xx(lmax), yy(lmax), zz(lmax);
          float xf = 0, yf = 0, zf = 0;
          int l = 0;
          call_with_gil([&] {
            trace_one({dir, dsmax, err, rlim, r0, lmax}, inname, xi, yi, zi, xf, yf, zf, xx, yy, zz, l);
          });
          // The array is sized by the count the trace returned, so only l points come back, with
          // no NaN padding as in trace_rows; l = 0 gives an empty (0, 3) array.
          float_array pts = new_floats(l, 3);
          for (int k = 0; k < l; ++k) {
            pts.mutable_data()[3 * k] = xx[k], pts.mutable_data()[3 * k + 1] = yy[k],
                               pts.mutable_data()[3 * k + 2] = zz[k];
          }
          return py::make_tuple(py::make_tuple(xf, yf, zf), pts);
        },
        py::arg("xi"), py::arg("yi"), py::arg("zi"), py::arg("dir"), py::arg("dsmax"), py::arg("err"),
        py::arg("rlim"), py::arg("r0"), py::arg("model") = "igrf", py::arg("lmax") = 1000,
        "One field-line trace for the epoch of the last recalc_08 with the internal model ('igrf' or "
        "'dipole') and no external field: ((xf, yf, zf), points (l, 3)), GSW, Earth radii.");
  m.def("trace_rows", &trace_rows, py::arg("times"), py::arg("starts"), py::arg("model"), py::arg("dir"),
        py::arg("dsmax"), py::arg("err"), py::arg("rlim"), py::arg("r0"), py::arg("lmax"), py::arg("vsw"),
        "Traces from (N, 3) GSW starts: (ends (N, 3), points (N, lmax, 3) NaN past each count, counts (N,)).");
  m.def("t96_mgnp_08",
        [](float xn_pd, float vel, float x, float y, float z) {
          float a = 0, b = 0, c = 0, d = 0;
          int id = 0;
          // The routine fills the boundary point, the distance and the inside flag through
          // references; they are returned in that order.
          call_with_gil([&] { magfield::t96_mgnp_08(xn_pd, vel, x, y, z, a, b, c, d, id); });
          return py::make_tuple(a, b, c, d, id);
        },
        py::arg("xn_pd"), py::arg("vel"), py::arg("xgsw"), py::arg("ygsw"), py::arg("zgsw"),
        "T96 magnetopause: (xmgnp, ymgnp, zmgnp, dist, id), GSW Earth radii, id +1 inside / -1 outside.");
  m.def("shuetal_mgnp_08",
        [](float xn_pd, float vel, float bzimf, float x, float y, float z) {
          float a = 0, b = 0, c = 0, d = 0;
          int id = 0;
          call_with_gil([&] { magfield::shuetal_mgnp_08(xn_pd, vel, bzimf, x, y, z, a, b, c, d, id); });
          return py::make_tuple(a, b, c, d, id);
        },
        py::arg("xn_pd"), py::arg("vel"), py::arg("bzimf"), py::arg("xgsw"), py::arg("ygsw"), py::arg("zgsw"),
        "Shue et al. (1998) magnetopause: (xmgnp, ymgnp, zmgnp, dist, id), GSW Earth radii.");
  m.def("magnetopause_rows", &magnetopause_rows, py::arg("model"), py::arg("positions"), py::arg("xn_pd"),
        py::arg("vel"), py::arg("bzimf"),
        "Magnetopause ('t96' or 'shue') for (N, 3) GSW points: (boundary (N, 3), dist (N,), id (N,)).");
}

}  // namespace voxfill_py
