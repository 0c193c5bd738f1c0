// Bindings of the coordinate and time library: the time set-up and its
// getters, the frame transformations (scalar and vectorised); and the same
// transformations through the field library's frames (IGRF-14 dipole).
#include <array>
#include <string>

#include "common.h"
#include "magfield/frames.h"
#include "vuraruro/calendar.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"

namespace voxfill_py {

namespace {

// The enum values index frame_names and the nb_frames-sized arrays of the route search. nb_frames
// is a count, not a frame.
enum frame : int { gei, geo, mag, sm, gsm, gse, gseq, j2000, nb_frames };
constexpr std::array<const char*, nb_frames> frame_names{"GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ", "J2000"};

// Matching is exact and case-sensitive, so "gsm" raises ValueError.
frame frame_of(const std::string& name) {
  for (int f = 0; f < nb_frames; ++f) {
    if (name == frame_names[f]) return static_cast<frame>(f);
  }
  throw py::value_error("unknown frame '" + name + "' (GEI, GEO, MAG, SM, GSM, GSE, GSEQ, J2000)");
}

struct named_transform {
  frame from, to;
  const char* name;
  vector_fn fn;
};

// Every routine of the library; a pair without its own routine goes through GEI.
constexpr named_transform transforms[] = {
    {gei, geo, "t_gei_to_geo", vuraruro::t_gei_to_geo},   {geo, gei, "t_geo_to_gei", vuraruro::t_geo_to_gei},
    {gei, gse, "t_gei_to_gse", vuraruro::t_gei_to_gse},   {gse, gei, "t_gse_to_gei", vuraruro::t_gse_to_gei},
    {geo, gse, "t_geo_to_gse", vuraruro::t_geo_to_gse},   {gse, geo, "t_gse_to_geo", vuraruro::t_gse_to_geo},
    {gei, gsm, "t_gei_to_gsm", vuraruro::t_gei_to_gsm},   {gsm, gei, "t_gsm_to_gei", vuraruro::t_gsm_to_gei},
    {geo, gsm, "t_geo_to_gsm", vuraruro::t_geo_to_gsm},   {gsm, geo, "t_gsm_to_geo", vuraruro::t_gsm_to_geo},
    {gei, sm, "t_gei_to_sm", vuraruro::t_gei_to_sm},      {sm, gei, "t_sm_to_gei", vuraruro::t_sm_to_gei},
    {geo, sm, "t_geo_to_sm", vuraruro::t_geo_to_sm},      {sm, geo, "t_sm_to_geo", vuraruro::t_sm_to_geo},
    {gei, mag, "t_gei_to_mag", vuraruro::t_gei_to_mag},   {mag, gei, "t_mag_to_gei", vuraruro::t_mag_to_gei},
    {geo, mag, "t_geo_to_mag", vuraruro::t_geo_to_mag},   {mag, geo, "t_mag_to_geo", vuraruro::t_mag_to_geo},
    {gei, gseq, "t_gei_to_gseq", vuraruro::t_gei_to_gseq}, {gseq, gei, "t_gseq_to_gei", vuraruro::t_gseq_to_gei},
    {geo, gseq, "t_geo_to_gseq", vuraruro::t_geo_to_gseq}, {gseq, geo, "t_gseq_to_geo", vuraruro::t_gseq_to_geo},
    {gse, gsm, "t_gse_to_gsm", vuraruro::t_gse_to_gsm},   {gsm, gse, "t_gsm_to_gse", vuraruro::t_gsm_to_gse},
    {gse, gseq, "t_gse_to_gseq", vuraruro::t_gse_to_gseq}, {gseq, gse, "t_gseq_to_gse", vuraruro::t_gseq_to_gse},
    {gsm, sm, "t_gsm_to_sm", vuraruro::t_gsm_to_sm},      {sm, gsm, "t_sm_to_gsm", vuraruro::t_sm_to_gsm},
    {mag, sm, "t_mag_to_sm", vuraruro::t_mag_to_sm},      {sm, mag, "t_sm_to_mag", vuraruro::t_sm_to_mag},
    {mag, gsm, "t_mag_to_gsm", vuraruro::t_mag_to_gsm},   {gsm, mag, "t_gsm_to_mag", vuraruro::t_gsm_to_mag},
    {gsm, gseq, "t_gsm_to_gseq", vuraruro::t_gsm_to_gseq}, {gseq, gsm, "t_gseq_to_gsm", vuraruro::t_gseq_to_gsm},
    {j2000, gei, "t_j2000_to_gei", vuraruro::t_j2000_to_gei}, {gei, j2000, "t_gei_to_j2000", vuraruro::t_gei_to_j2000},
};

// Linear scan of transforms. Returns nullptr when the ordered pair has no routine of its own, for
// example MAG to GSE.
vector_fn direct(frame from, frame to) {
  for (const auto& t : transforms) {
    if (t.from == from && t.to == to) return t.fn;
  }
  return nullptr;
}

// The routines that take a vector from `from` to `to`: one, or two through GEI.
struct route {
  vector_fn first = nullptr, second = nullptr;
  // An empty route (from == to) copies the input unchanged. The second routine runs in place, with
  // ox, oy, oz as both its input and its output.
  void apply(float x, float y, float z, float& ox, float& oy, float& oz) const {
    if (!first) {
      ox = x, oy = y, oz = z;
      return;
    }
    first(x, y, z, ox, oy, oz);
    if (second) second(ox, oy, oz, ox, oy, oz);
  }
};

// Every frame other than GEI has routines both to and from GEI, so the fallback always finds both
// halves. For example, MAG -> GSE becomes t_mag_to_gei, then t_gei_to_gse.
route route_of(frame from, frame to) {
  if (from == to) return {};
  if (vector_fn f = direct(from, to)) return {f, nullptr};
  return {direct(from, gei), direct(gei, to)};
}

// Pure function of the instant, which lets for_each_row skip it on runs of equal instants.
void set_frames(const utc& t) { vuraruro::cp_time_param(t[0], t[1], t[2], t[3], t[4], t[5]); }

float_array transform_rows(const std::string& from_name, const std::string& to_name, const int_array& times,
                           const float_array& vectors) {
  // The route is resolved once, before any array check, so an unknown frame name is reported
  // before a bad shape.
  const route r = route_of(frame_of(from_name), frame_of(to_name));
  const py::ssize_t n = check_vectors(vectors, "vectors");
  const time_rows tr = check_years(times, n);
  float_array out = new_floats(n, 3);
  const float* in = vectors.data();
  float* o = out.mutable_data();
  for_each_row(tr, n, set_frames, [&](py::ssize_t i) {
    r.apply(in[3 * i], in[3 * i + 1], in[3 * i + 2], o[3 * i], o[3 * i + 1], o[3 * i + 2]);
  });
  return out;
}

// --- The field library's frames: its IGRF-14 dipole, sun and sidereal time ---

// A routine of the field library that turns one triplet into the other:
// first to second for j > 0, second to first for j < 0.
using field_frame_fn = void (*)(float&, float&, float&, float&, float&, float&, int);

struct field_link {
  frame first, second;
  const char* name;
  field_frame_fn fn;
};

// Every frame rotation of the field library. GSE comes from GSW with the
// GSM wind, where GSW is GSM.
constexpr field_link field_links[] = {
    {gei, geo, "geigeo_08", magfield::geigeo_08}, {geo, mag, "geomag_08", magfield::geomag_08},
    {mag, sm, "magsm_08", magfield::magsm_08},     {sm, gsm, "smgsw_08", magfield::smgsw_08},
    {geo, gsm, "geogsw_08", magfield::geogsw_08},  {gsm, gse, "gswgse_08", magfield::gswgse_08},
};

// GSEQ and J2000 appear in no field_links entry, so the route search could not reach them.
constexpr bool has_field_frame(frame f) { return f != gseq && f != j2000; }

// The field library's routines from `from` to `to`: a shortest chain of
// links, each applied in place in the direction it is walked.
struct field_route {
  struct hop {
    field_frame_fn fn;
    int j;
  };
  // At most five hops link the six field frames, so nb_frames slots leave room for the shift that
  // prepends each hop.
  std::array<hop, nb_frames> hops{};
  int count = 0;
  // Works on the copies x, y, z in place, passing each hop's own direction j.
  void apply(float x, float y, float z, float& ox, float& oy, float& oz) const {
    for (int k = 0; k < count; ++k) hops[k].fn(x, y, z, x, y, z, hops[k].j);
    ox = x, oy = y, oz = z;
  }
};

// Search from `from` in table order, then walk back from `to`. For example, GEI -> SM reaches GEO
// by geigeo_08, then MAG by geomag_08, then SM by magsm_08 (MAG leaves the queue before GSM),
// giving three hops with j = 1. When from == to, no hop is added and apply copies.
field_route field_route_of(frame from, frame to) {
  // Breadth-first from `from`, links in table order; then back from `to`.
  std::array<int, nb_frames> via{};  // link index + 1 that reached the frame, 0 unreached
  std::array<frame, nb_frames> queue{};
  int head = 0, tail = 0;
  queue[tail++] = from;
  std::array<bool, nb_frames> seen{};
  seen[from] = true;
  while (head < tail) {
    const frame f = queue[head++];
    for (int l = 0; l < int(std::size(field_links)); ++l) {
      const field_link& k = field_links[l];
      // next equals f when the link does not touch f, and such a link is skipped.
      const frame next = k.first == f ? k.second : k.second == f ? k.first : f;
      if (next == f || seen[next]) continue;
      seen[next] = true;
      via[next] = l + 1;
      queue[tail++] = next;
    }
  }
  field_route r;
  // via[f] names the link that first reached f. The link is walked forward (j = 1) when f is its
  // second frame. Each hop is prepended, so hops end up ordered from `from` to `to`.
  for (frame f = to; f != from;) {
    const field_link& k = field_links[via[f] - 1];
    const bool forward = k.second == f;
    for (int i = r.count; i > 0; --i) r.hops[i] = r.hops[i - 1];
    r.hops[0] = {k.fn, forward ? 1 : -1};
    ++r.count;
    f = forward ? k.first : k.second;
  }
  return r;
}

// The GSM wind: GSW is GSM, and gswgse_08 turns GSM into GSE.
constexpr std::array<float, 3> gsm_wind{-400.0f, 0.0f, 0.0f};

float_array transform_igrf_rows(const std::string& from_name, const std::string& to_name, const int_array& times,
                                const float_array& vectors) {
  const frame from = frame_of(from_name), to = frame_of(to_name);
  // Checked before the search, since via stays 0 for an unreachable frame.
  if (!has_field_frame(from) || !has_field_frame(to)) {
    throw py::value_error("the field library's frames are GEI, GEO, MAG, SM, GSM and GSE, not " + from_name +
                          " -> " + to_name);
  }
  const field_route r = field_route_of(from, to);
  const py::ssize_t n = check_vectors(vectors, "vectors");
  const time_rows tr = check_years(times, n);
  float_array out = new_floats(n, 3);
  const float* in = vectors.data();
  float* o = out.mutable_data();
  // Each new instant sets the field library's epoch with the GSM wind, which makes its GSW frame
  // GSM.
  for_each_row(tr, n, [](const utc& t) { set_epoch(t, gsm_wind); }, [&](py::ssize_t i) {
    r.apply(in[3 * i], in[3 * i + 1], in[3 * i + 2], o[3 * i], o[3 * i + 1], o[3 * i + 2]);
  });
  return out;
}

// p holds both triplets in the routine's argument order. For j > 0 the input fills the first three
// and the result comes from the last three; any other j, zero included, uses the reverse layout.
void def_field_frame_routine(py::module_& m, const char* name, field_frame_fn fn, const char* first,
                             const char* second) {
  m.def(
      name,
      [fn](float a, float b, float c, int j) {
        float p[6] = {};
        float* in = j > 0 ? p : p + 3;
        in[0] = a, in[1] = b, in[2] = c;
        fn(p[0], p[1], p[2], p[3], p[4], p[5], j);
        const float* out = j > 0 ? p + 3 : p;
        return py::make_tuple(out[0], out[1], out[2]);
      },
      py::arg("x"), py::arg("y"), py::arg("z"), py::arg("j"),
      (std::string("One vector from ") + first + " to " + second + " (j > 0) or back (j < 0) in the field " +
       "library's frames, for the epoch of the last recalc_08.")
          .c_str());
}

// Tilt per row from the coordinate library, as opposed to psi_rows, which reads the field
// library's tilt.
float_array tilt_rows(const int_array& times) {
  const time_rows tr = check_years(times);
  float_array out = new_floats(tr.count);
  float* o = out.mutable_data();
  for_each_row(tr, tr.count, set_frames, [&](py::ssize_t i) { vuraruro::g_gsm_dipole_tilt_angle(o[i]); });
  return out;
}

// Both sun directions are filled in one pass, from one call per row.
py::tuple sun_rows(const int_array& times) {
  const time_rows tr = check_years(times);
  float_array gei_dir = new_floats(tr.count, 3), geo_dir = new_floats(tr.count, 3);
  float* a = gei_dir.mutable_data();
  float* b = geo_dir.mutable_data();
  for_each_row(tr, tr.count, set_frames, [&](py::ssize_t i) {
    vuraruro::g_gei_geo_sun_dir(a[3 * i], a[3 * i + 1], a[3 * i + 2], b[3 * i], b[3 * i + 1], b[3 * i + 2]);
  });
  return py::make_tuple(gei_dir, geo_dir);
}

}  // namespace

void init_frames(py::module_& m) {
  // The tuples list the same names as frame_names, and field_frames excludes GSEQ and J2000, as
  // has_field_frame does.
  m.attr("frames") = py::make_tuple("GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ", "J2000");
  m.attr("field_frames") = py::make_tuple("GEI", "GEO", "MAG", "SM", "GSM", "GSE");

  // --- Scalar entry points: the library's routines one call at a time ---
  m.def("cp_time_param",
        [](int iyear, int imonth, int iday, int ih, int im, int is) {
          call_with_gil([&] { vuraruro::cp_time_param(iyear, imonth, iday, ih, im, is); });
        },
        "Sets the coordinate library's frame state for a UT instant (year, month, day, hour, minute, second).");
  m.def("g_gsm_dipole_tilt_angle",
        [] {
          float d = 0.0f;
          vuraruro::g_gsm_dipole_tilt_angle(d);
          return d;
        },
        "Dipole tilt of the instant last set by cp_time_param, radians, > 0 when the north pole leans sunward.");
  m.def("g_gei_geo_sun_dir",
        [] {
          float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
          vuraruro::g_gei_geo_sun_dir(a, b, c, d, e, f);
          return py::make_tuple(a, b, c, d, e, f);
        },
        "Sun direction of the instant last set by cp_time_param: unit vector in GEI, then in GEO (6 floats).");
  m.def("cv_date_to_doty",
        [](int iyear, int imonth, int iday) {
          int idoy = 0;
          call_with_gil([&] { vuraruro::cv_date_to_doty(iyear, imonth, iday, idoy); });
          return idoy;
        },
        "Day of year (1 = 1 January) of a date.");
  // Each routine in the table is bound under its own library name, and its docstring is built from
  // the table's frame pair.
  for (const auto& t : transforms) {
    def_vector_routine(m, t.name, t.fn, {"x", "y", "z"},
                       std::string("One vector from ") + frame_names[t.from] + " to " + frame_names[t.to] +
                           " for the instant last set by cp_time_param (any unit; single precision).");
  }

  for (const auto& k : field_links) {
    // The field library's own name: GSW, which is GSM for the default wind of recalc_08.
    const auto own_name = [](frame f) { return f == gsm ? "GSW" : frame_names[f]; };
    def_field_frame_routine(m, k.name, k.fn, own_name(k.first), own_name(k.second));
  }

  // --- Vectorised: one call for N rows, each with its own instant ---
  m.def("transform_rows", &transform_rows, py::arg("frame_from"), py::arg("frame_to"), py::arg("times"),
        py::arg("vectors"),
        "(N, 3) float32 vectors from one frame to another; times (N, 6) or (1, 6) int32 UT fields. "
        "Pairs without their own routine go through GEI.");
  // Accepts only frames with field links; GSEQ or J2000 raises ValueError before any row is
  // computed.
  m.def("transform_igrf_rows", &transform_igrf_rows, py::arg("frame_from"), py::arg("frame_to"),
        py::arg("times"), py::arg("vectors"),
        "(N, 3) float32 vectors between the field library's frames (GEI, GEO, MAG, SM, GSM, GSE: its IGRF-14 "
        "dipole, sun and sidereal time; recalc_08 with the GSM wind per instant); times (N, 6) or (1, 6).");
  m.def("dipole_tilt_rows", &tilt_rows, py::arg("times"), "Dipole tilt, radians, for each (N, 6) time row.");
  // Returns a pair of (N, 3) arrays filled by sun_rows in the same pass.
  m.def("sun_direction_rows", &sun_rows, py::arg("times"),
        "Sun direction unit vectors for each time row: a tuple of (N, 3) arrays in GEI and in GEO.");
}

}  // namespace voxfill_py
