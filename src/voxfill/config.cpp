/*
 * Turns a run configuration into the cube geometry and the class axes of its output, and refuses
 * configurations that cannot make one. check_config is meant to run first: it rejects a cell size
 * that does not divide the cube, a bad radial range, unordered edges and clashing or empty driver
 * axes. make_geometry(run_config) then asks make_layout for the cube and the Kp and tilt class
 * counts, and multiplies in the driver class counts. class_axes reads a run_state and lists the Kp
 * axis, then the tilt axis, then each driver axis in the order the drivers were given.
 */
#include "voxfill/config.h"

#include <cmath>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/run_state.h"

namespace voxfill {

// Declared ahead because make_geometry(const run_config&) below calls it before its definition.
geometry make_layout(const run_config& c);

namespace {

// Cube half-widths and cell edges, Earth radii.
constexpr float half_width_kp = 18.0f, cell_edge_kp = 0.3f;
// With the rounding in cells_on_axis these give 120 cells over 36 Earth radii and 160 over 40.
constexpr float half_width_all = 20.0f, cell_edge_all = 0.25f;
// Number of Kp classes with the Kp option.
constexpr int nb_kp_classes = 5;
// Largest tolerated gap between the cube and the span of its cells.
constexpr float coherence_tolerance = 1.0e-10f;

// Adding 0.5 before truncating rounds to the nearest count, so a float quotient just under a whole
// number, such as 159.99999, still gives 160.
int cells_on_axis(float lo, float hi, float d) { return static_cast<int>((hi - lo) / d + 0.5f); }

// Stops the run, after printing the span, n times d and their difference, when n cells of edge d
// miss the span by more than coherence_tolerance.
void check_axis(float lo, float hi, float d, int n, const char* span_label, const char* delta_label) {
  const float delta = static_cast<float>(n) * d;
  const float dif = (hi - lo) - delta;
  if (std::fabs(dif) > coherence_tolerance) {
    fortio::print(span_label, hi - lo);
    fortio::print(delta_label, delta);
    fortio::print("diff  =", dif);
    fortio::print("***incoherence! aborted!!");
    fortio::stop("***incoherence! aborted!!");
  }
}

// How far from whole a cell count per axis may be (relative), so that a
// decimal cell size such as 0.1 divides the cube it was meant to.
constexpr double whole_tolerance = 1.0e-4;

// An empty list means no edges were given and is accepted; otherwise every edge must be finite and
// strictly above the one before.
std::string check_edges(const std::vector<float>& edges, const char* what) {
  if (edges.empty()) return "";
  if (edges.size() < 2) return std::string(what) + " edges: at least two are needed (one class)";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!std::isfinite(edges[i])) return std::string(what) + " edges: not a number";
    if (i > 0 && !(edges[i] > edges[i - 1])) return std::string(what) + " edges: not increasing";
  }
  return "";
}

// A cell size or half-width of 0 means "not given" and falls back to the builder's own value for
// the Kp option, so either may be set alone.
float cell_size_of(const run_config& c) {
  return c.cell_size_re > 0.0f ? c.cell_size_re : (c.kp_classes ? 0.3f : 0.25f);
}
float half_width_of(const run_config& c) {
  return c.half_width_re > 0.0f ? c.half_width_re : (c.kp_classes ? 18.0f : 20.0f);
}

}  // namespace

std::string check_config(const run_config& c) {
  if (c.cell_size_re < 0.0f || !std::isfinite(c.cell_size_re)) return "cell size: not a positive number";
  if (c.half_width_re < 0.0f || !std::isfinite(c.half_width_re)) return "half-width: not a positive number";
  // Example: half-width 20 and cell size 0.1 give about 400 cells; the float rounding of 0.1 is
  // well inside the tolerance of 1e-4 times 400, that is 0.04.
  const double cells = 2.0 * static_cast<double>(half_width_of(c)) / static_cast<double>(cell_size_of(c));
  if (std::fabs(cells - std::round(cells)) > whole_tolerance * cells || std::round(cells) < 1.0) {
    return "cell size " + std::to_string(cell_size_of(c)) + " does not divide the cube of half-width " +
           std::to_string(half_width_of(c)) + " Earth radii into a whole number of cells";
  }
  if (std::round(cells) > 100000.0) return "more than 100000 cells per axis";
  // The comparisons are negated so that a NaN bound fails them and is refused.
  if (!(c.radial_min_re >= 0.0f) || !(c.radial_max_re > c.radial_min_re) || !std::isfinite(c.radial_max_re)) {
    return "radial range: MIN must be at least 0 and below MAX";
  }
  if (std::string e = check_edges(c.tilt_edges, "tilt"); !e.empty()) return e;
  if (std::string e = check_edges(c.kp_edges, "Kp"); !e.empty()) return e;
  if (!c.kp_edges.empty() && !c.kp_classes) return "Kp edges given without Kp classes";
  double classes = 1.0;
  for (std::size_t i = 0; i < c.drivers.size(); ++i) {
    const driver_spec& d = c.drivers[i].spec();
    if (c.drivers[i].classes() < 1) return "driver " + d.name + ": no class";
    // These names are already used by the Kp, tilt, cube and nv axes, so a driver may not take
    // them.
    for (const char* taken : {"kp", "tilt", "x", "y", "z", "nv"}) {
      if (d.name == taken) return "driver name " + d.name + " is taken by another axis";
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (c.drivers[j].spec().name == d.name) return "driver name " + d.name + " given twice";
    }
    classes *= c.drivers[i].classes();
  }
  // The product is kept in a double so that many driver axes cannot overflow it before this check.
  if (classes > 1.0e6) return "more than a million driver class combinations";
  if (c.workers < 0 || c.workers > max_workers()) {
    return "workers: " + std::to_string(c.workers) + " (0: one per core; this machine takes 1 to " +
           std::to_string(max_workers()) + ": 8 per core, their buffers within 1/16 of the memory)";
  }
  return "";
}

// True only when nothing in the configuration moves away from the builder's own cube, radial range
// and class axes.
bool default_layout(const run_config& c) {
  return c.cell_size_re == 0.0f && c.half_width_re == 0.0f && c.radial_min_re == r_min && c.radial_max_re == r_max &&
         c.tilt_edges.empty() && c.kp_edges.empty() && c.drivers.empty();
}

geometry make_geometry(bool kp_on) {
  geometry g;
  g.idimkp = kp_on ? nb_kp_classes : 1;
  const float a = kp_on ? half_width_kp : half_width_all;
  const float dd = kp_on ? cell_edge_kp : cell_edge_all;
  g.x1 = g.y1 = g.z1 = -a;
  g.x2 = g.y2 = g.z2 = a;
  g.dx = g.dy = g.dz = dd;
  g.nx = cells_on_axis(g.x1, g.x2, g.dx);
  g.ny = cells_on_axis(g.y1, g.y2, g.dy);
  g.nz = cells_on_axis(g.z1, g.z2, g.dz);
  return g;
}

void check_coherence(const geometry& g) {
  check_axis(g.x1, g.x2, g.dx, g.nx, "x2-x1 =", "deltax=");
  check_axis(g.y1, g.y2, g.dy, g.ny, "y2-y1 =", "deltay=");
  check_axis(g.z1, g.z2, g.dz, g.nz, "z2-z1 =", "deltaz=");
}

geometry make_geometry(const run_config& c) {
  int ndriver = 1;
  for (const driver_series& d : c.drivers) ndriver *= d.classes();
  geometry g = make_layout(c);
  g.ndriver = ndriver;
  return g;
}

geometry make_layout(const run_config& c) {
  // With neither cell size nor half-width given, the builder's own cube is kept, and only the Kp
  // and tilt class counts follow any edges given.
  if (c.cell_size_re == 0.0f && c.half_width_re == 0.0f) {
    geometry g = make_geometry(c.kp_classes);
    if (!c.tilt_edges.empty()) g.ntilt = static_cast<int>(c.tilt_edges.size()) - 1;
    if (!c.kp_edges.empty()) g.idimkp = static_cast<int>(c.kp_edges.size()) - 1;
    return g;
  }
  geometry g;
  // Without Kp classes there is one Kp class whatever the edges; check_config refuses Kp edges in
  // that case.
  g.idimkp = c.kp_classes ? (c.kp_edges.empty() ? 5 : static_cast<int>(c.kp_edges.size()) - 1) : 1;
  g.ntilt = c.tilt_edges.empty() ? nb_tilt_classes : static_cast<int>(c.tilt_edges.size()) - 1;
  const float a = half_width_of(c), d = cell_size_of(c);
  g.x1 = g.y1 = g.z1 = -a;
  g.x2 = g.y2 = g.z2 = a;
  g.dx = g.dy = g.dz = d;
  // Example: half-width 20 and cell size 0.1 give lround(400.0) = 400 cells per axis; check_config
  // has already required this to be close to a whole number.
  g.nx = g.ny = g.nz = static_cast<int>(std::lround(2.0 * static_cast<double>(a) / static_cast<double>(d)));
  return g;
}

namespace {

// n edges give n - 1 classes: edges {-10, 0, 10} give centres {-5, 5} and bounds {-10, 0, 0, 10},
// one pair per class.
class_axis edge_axis(std::string name, const std::vector<float>& edges, std::string units, std::string long_name) {
  class_axis a{std::move(name), {}, {}, std::move(units), std::move(long_name), false};
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const double lo = edges[i], hi = edges[i + 1];
    a.centres.push_back(0.5 * (lo + hi));
    a.bounds.insert(a.bounds.end(), {lo, hi});
  }
  return a;
}

// The grid builder's own tilt classes: 10 degrees wide, centred on -40 ... 40.
class_axis own_tilt_axis() {
  class_axis tilt{"tilt", {}, {}, "degree", "dipole tilt class centre", true};
  for (int t = 0; t < nb_tilt_classes; ++t) {
    // t = 0 gives a centre of -40 and bounds -45 to -35; t = 8 gives 40.
    const double centre = (t - 4) * 10.0;
    tilt.centres.push_back(centre);
    tilt.bounds.insert(tilt.bounds.end(), {centre - 5.0, centre + 5.0});
  }
  return tilt;
}

}  // namespace

std::vector<double> default_tilt_centres_deg() { return own_tilt_axis().centres; }

std::vector<class_axis> class_axes(const run_state& st) {
  std::vector<class_axis> axes;
  if (st.kp_edges.empty()) {
    // Without Kp edges each class is labelled by its number 1, 2, ... with both bounds equal to
    // it; with Kp off the one class is labelled 0.
    class_axis kp{"kp", {}, {}, "1", st.kp_on ? "Kp class" : "Kp class (0: all Kp values)", true};
    for (int k = 1; k <= st.geo.idimkp; ++k) {
      kp.centres.push_back(st.kp_on ? k : 0);
      kp.bounds.insert(kp.bounds.end(), {static_cast<double>(st.kp_on ? k : 0), static_cast<double>(st.kp_on ? k : 0)});
    }
    axes.push_back(std::move(kp));
  } else {
    axes.push_back(edge_axis("kp", st.kp_edges, "1", "Kp class centre (Kp units)"));
  }
  if (st.tilt_edges.empty()) {
    axes.push_back(own_tilt_axis());
  } else {
    axes.push_back(edge_axis("tilt", st.tilt_edges, "degree", "dipole tilt class centre"));
  }
  for (const driver_series& d : st.drivers) {
    const driver_spec& s = d.spec();
    // edge_axis takes float edges, so the double edges are narrowed here and the bounds and
    // centres are written again just below from the doubles.
    const std::vector<float> edges(s.edges.begin(), s.edges.end());
    class_axis a = edge_axis(s.name, edges, "",
                             s.name + " class centre (column " + std::to_string(s.column) + " of " + s.file + ")");
    // The driver's own edges, not their float32 roundings.
    for (std::size_t i = 0; i + 1 < s.edges.size(); ++i) {
      a.bounds[2 * i] = s.edges[i];
      a.bounds[2 * i + 1] = s.edges[i + 1];
      a.centres[i] = 0.5 * (s.edges[i] + s.edges[i + 1]);
    }
    axes.push_back(std::move(a));
  }
  return axes;
}

}  // namespace voxfill
