// The grid builder's engine from Python: records binned from arrays, merged,
// handed between processes as compact partial results, and read out as
// per-class means and counts. Only the engine's public header is used.
#include <pybind11/stl.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common.h"
#include "voxfill/engine.h"
#include "vuraruro/day_numbers.h"

namespace voxfill_py {

namespace {

void discard(void*, std::string_view) {}

// Year, month, day, hour, minute, second of a count of seconds since
// 1970-01-01T00:00:00 (the proleptic Gregorian calendar, as numpy's); false,
// f untouched, for a year beyond the libraries' 32-bit fields (datetime64[s]
// reaches years of 12 digits, which would wrap into the table's years).
bool civil_fields(std::int64_t seconds, std::int32_t* f) {
  std::int64_t days = seconds / 86400, sod = seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t y;
  int m, d;
  vuraruro::date_from_1970(days, y, m, d);
  if (y < std::numeric_limits<std::int32_t>::min() || y > std::numeric_limits<std::int32_t>::max()) return false;
  f[0] = static_cast<std::int32_t>(y);
  f[1] = static_cast<std::int32_t>(m);
  f[2] = static_cast<std::int32_t>(d);
  f[3] = static_cast<std::int32_t>(sod / 3600);
  f[4] = static_cast<std::int32_t>(sod / 60 % 60);
  f[5] = static_cast<std::int32_t>(sod % 60);
  return true;
}

// A driver axis of a Binner's options: {"name", "edges", "max_age_s",
// "fill" (None or a value), and "file" with "column", or "times_ms" (int64,
// ms since 1970 UT) with "values" and "source" (what they are)}.
voxfill::driver_series driver_of(const py::dict& d) {
  voxfill::driver_spec spec;
  spec.name = d["name"].cast<std::string>();
  spec.edges = d["edges"].cast<std::vector<double>>();
  const double max_age = d["max_age_s"].cast<double>();
  const std::optional<double> fill =
      d["fill"].is_none() ? std::nullopt : std::optional<double>(d["fill"].cast<double>());
  if (d.contains("file")) {
    spec.file = d["file"].cast<std::string>();
    spec.column = d["column"].cast<int>();
    return voxfill::driver_series::read(spec, max_age, fill);
  }
  // No file: what the host says the arrays are, as the file name of the
  // axis's description and attributes.
  spec.file = d["source"].cast<std::string>();
  spec.column = 1;
  return voxfill::driver_series(spec, d["times_ms"].cast<std::vector<std::int64_t>>(),
                                d["values"].cast<std::vector<double>>(), max_age, fill);
}

// A run configuration from a Binner's options, by name (see
// voxfill.binning.Binner): the grid and classes given, defaults for the rest.
voxfill::run_config config_of(const py::dict& o) {
  voxfill::run_config c;
  c.kp_classes = o["kp_classes"].cast<bool>();
  c.igrf = o["igrf"].cast<bool>();
  c.kp_file = o["kp_file"].cast<std::string>();
  c.quiet = true;
  c.workers = o["workers"].cast<int>();
  if (!o["cell_size"].is_none()) c.cell_size_re = o["cell_size"].cast<float>();
  if (!o["half_width"].is_none()) c.half_width_re = o["half_width"].cast<float>();
  if (!o["radial_range"].is_none()) {
    const auto range = o["radial_range"].cast<std::pair<float, float>>();
    c.radial_min_re = range.first;
    c.radial_max_re = range.second;
  }
  if (!o["tilt_edges"].is_none()) c.tilt_edges = o["tilt_edges"].cast<std::vector<float>>();
  if (!o["kp_edges"].is_none()) c.kp_edges = o["kp_edges"].cast<std::vector<float>>();
  for (const py::handle d : o["drivers"].cast<py::list>()) c.drivers.push_back(driver_of(d.cast<py::dict>()));
  return c;
}

// What makes a partial result from a pickle unfit to merge ("" when
// nothing): a pickle is bytes anyone can alter, and a bad cell would sit in
// the grids as a plausible mean. Lengths agree; each cell lies within the
// `cells` of the grids, once; counts are positive; sums, shifts and squares
// are finite, squares not negative.
std::string partial_problem(const voxfill::grid_partial& p, std::size_t cells) {
  const std::size_t n = p.cells.size();
  if (p.sums.size() != 4 * n || p.shifts.size() != 4 * n || p.squares.size() != 4 * n || p.counts.size() != n) {
    return "cells, sums, shifts, squares and counts differ in length";
  }
  std::vector<std::uint64_t> sorted(p.cells);
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty() && sorted.back() >= cells) {
    return "cell " + std::to_string(sorted.back()) + " beyond its grids of " + std::to_string(cells) + " cells";
  }
  if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
    return "cell " + std::to_string(*twice) + " given twice";
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string cell = "cell " + std::to_string(p.cells[i]);
    if (p.counts[i] <= 0) return cell + ": count " + std::to_string(p.counts[i]) + ", not positive";
    for (std::size_t k = 4 * i; k < 4 * i + 4; ++k) {
      if (!std::isfinite(p.sums[k]) || !std::isfinite(p.shifts[k]) || !std::isfinite(p.squares[k])) {
        return cell + ": a sum, shift or square that is not finite";
      }
      if (p.squares[k] < 0.0) return cell + ": a negative sum of squares";
    }
  }
  return "";
}

// A statistic of one class after another, from a snapshot of a Binner's
// cells (its partial result): what a lazy Dataset reads, one variable of one
// class per call, whatever the Binner does after.
class class_cells {
 public:
  class_cells(voxfill::grid_partial p, voxfill::cube_shape s, std::size_t classes)
      : p_(std::move(p)), s_(s), classes_(classes) {}

  // Means ("mean") or sample standard deviations ("std") of component k,
  // float32 (nx, ny, nz), NaN where empty.
  py::array_t<float> values(std::size_t cls, const std::string& what, int k) const {
    if (what != "mean" && what != "std") throw py::value_error("what must be 'mean' or 'std', not '" + what + "'");
    check(cls);
    py::array_t<float> out(cube());
    float* o = out.mutable_data();
    const auto stat = what == "mean" ? voxfill::cell_statistic::mean : voxfill::cell_statistic::std;
    call_without_gil([&] { voxfill::partial_class_values(p_, s_, cls, stat, k, o); });
    return out;
  }
  // Samples per cell, uint32 (nx, ny, nz).
  py::array_t<std::uint32_t> counts(std::size_t cls) const {
    check(cls);
    py::array_t<std::uint32_t> out(cube());
    std::uint32_t* o = out.mutable_data();
    call_without_gil([&] { voxfill::partial_class_counts(p_, s_, cls, o); });
    return out;
  }

  // Pickling (a distributed scheduler computes the chunks on its workers):
  // the cells, the cube and the number of classes, as bytes and numbers.
  py::tuple state() const {
    const auto shape = py::make_tuple(s_.kp_classes, s_.tilt_classes, s_.nx, s_.ny, s_.nz, s_.x1, s_.y1, s_.z1,
                                      s_.dx, s_.dy, s_.dz);
    return py::make_tuple(bytes_of(p_.cells), bytes_of(p_.sums), bytes_of(p_.shifts), bytes_of(p_.squares),
                          bytes_of(p_.counts), shape, classes_);
  }
  static class_cells from_state(const py::tuple& t) {
    if (t.size() != 7) throw py::value_error("not the pickle of a Binner's snapshot");
    voxfill::grid_partial p;
    vector_of(t[0], p.cells);
    vector_of(t[1], p.sums);
    vector_of(t[2], p.shifts);
    vector_of(t[3], p.squares);
    vector_of(t[4], p.counts);
    const auto a = t[5].cast<py::tuple>();
    voxfill::cube_shape s;
    s.kp_classes = a[0].cast<int>();
    s.tilt_classes = a[1].cast<int>();
    s.nx = a[2].cast<int>();
    s.ny = a[3].cast<int>();
    s.nz = a[4].cast<int>();
    s.x1 = a[5].cast<float>();
    s.y1 = a[6].cast<float>();
    s.z1 = a[7].cast<float>();
    s.dx = a[8].cast<float>();
    s.dy = a[9].cast<float>();
    s.dz = a[10].cast<float>();
    const auto classes = t[6].cast<std::size_t>();
    if (const std::string why = partial_problem(p, s.cells_per_class() * classes); !why.empty()) {
      throw py::value_error("not the pickle of a Binner's snapshot: " + why);
    }
    // The class readers need the cells in order; a pickle may hold them in any.
    call_without_gil([&] { voxfill::sort_partial(p); });
    return class_cells(std::move(p), s, classes);
  }

 private:
  template <class T>
  static py::bytes bytes_of(const std::vector<T>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  template <class T>
  static void vector_of(const py::handle& b, std::vector<T>& v) {
    const std::string_view raw = b.cast<std::string_view>();
    if (raw.size() % sizeof(T) != 0) throw py::value_error("not the pickle of a Binner's snapshot");
    v.resize(raw.size() / sizeof(T));
    if (!raw.empty()) std::memcpy(v.data(), raw.data(), raw.size());
  }
  std::vector<py::ssize_t> cube() const { return {py::ssize_t{s_.nx}, py::ssize_t{s_.ny}, py::ssize_t{s_.nz}}; }
  void check(std::size_t cls) const {
    if (cls >= classes_) throw py::index_error("no class " + std::to_string(cls) + " of " + std::to_string(classes_));
  }
  voxfill::grid_partial p_;
  voxfill::cube_shape s_;
  std::size_t classes_;
};

// config_of, whose driver files are read here: a line a run cannot use
// is a bad value of the caller's, ValueError naming the file and line (the
// files were opened in Python first, for the OSError of one that cannot be).
voxfill::run_config checked_config(const py::dict& options) {
  try {
    return call_with_gil([&] { return config_of(options); });
  } catch (const library_stop& e) {
    if (e.kind != fortio::end_kind::io_error) throw;
    throw py::value_error(e.text);
  }
}

class binner {
 public:
  explicit binner(const py::dict& options) {
    voxfill::run_config c = checked_config(options);
    if (const std::string why = voxfill::check_config(c); !why.empty()) throw py::value_error(why);
    call_with_gil([&] {
      // The Kp table's "records read" line is no news to a Python user (the
      // table was checked in Python before).
      const fortio::output_sink previous = fortio::set_thread_output_sink({discard, nullptr});
      try {
        engine_ = std::make_unique<voxfill::engine>(c);
      } catch (...) {
        fortio::set_thread_output_sink(previous);
        throw;
      }
      fortio::set_thread_output_sink(previous);
    });
  }

  void add(const int_array& times, const float_array& b, const float_array& pos) {
    const py::ssize_t n = check_vectors(b, "b_gse");
    if (check_vectors(pos, "pos_gse") != n) {
      throw py::value_error("b_gse has " + std::to_string(n) + " rows, pos_gse " + std::to_string(pos.shape(0)));
    }
    if (times.ndim() != 2 || times.shape(1) != 6 || times.shape(0) != n) {
      throw py::value_error("times must be an (N, 6) array with one row per record");
    }
    const std::int32_t* t = times.data();
    const float* bp = b.data();
    const float* pp = pos.data();
    call_without_gil([&] { engine_->add_records(static_cast<std::size_t>(n), t, bp, pp); });
  }

  // Times as seconds since 1970-01-01T00:00:00 UT (datetime64[s]): turned
  // into fields here, without the GIL, rather than by numpy in several passes.
  void add_epoch(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& seconds,
                 const float_array& b, const float_array& pos) {
    const py::ssize_t n = check_vectors(b, "b_gse");
    if (check_vectors(pos, "pos_gse") != n) {
      throw py::value_error("b_gse has " + std::to_string(n) + " rows, pos_gse " + std::to_string(pos.shape(0)));
    }
    if (seconds.ndim() != 1 || seconds.shape(0) != n) {
      throw py::value_error("times must have one instant per record");
    }
    const std::int64_t* sp = seconds.data();
    const float* bp = b.data();
    const float* pp = pos.data();
    std::vector<std::int32_t> fields(6 * static_cast<std::size_t>(n));
    const py::ssize_t beyond = call_without_gil([&] {
      for (py::ssize_t i = 0; i < n; ++i) {
        if (!civil_fields(sp[i], fields.data() + 6 * i)) return i;
      }
      engine_->add_records(static_cast<std::size_t>(n), fields.data(), bp, pp);
      return py::ssize_t{-1};
    });
    if (beyond >= 0) {
      throw py::value_error("times row " + std::to_string(beyond) +
                            ": its year is beyond the libraries' 32-bit fields (nothing binned)");
    }
  }

  void merge(binner& other) {
    if (&other == this) throw py::value_error("a Binner cannot merge itself");
    if (const std::string why = layout_difference(other.layout(), layout()); !why.empty()) {
      throw py::value_error("cannot merge a Binner with " + why);
    }
    call_without_gil([&] { engine_->merge(*other.engine_); });
  }

  // What fixes the meaning of a cell offset and of the means: the options,
  // the grid as built, the radial range and each class axis's bounds, by
  // name (Python values, so that a pickled state carries it).
  py::dict layout() const {
    const voxfill::run_config& c = engine_->config();
    const voxfill::cube_shape s = engine_->shape();
    py::dict d;
    d["kp_classes"] = c.kp_classes;
    d["igrf"] = c.igrf;
    d["cell_size"] = s.dx;
    d["half_width"] = -s.x1;
    d["radial_range"] = py::make_tuple(c.radial_min_re, c.radial_max_re);
    const std::vector<voxfill::class_axis> axes = engine_->class_axes();
    py::list names;
    for (const voxfill::class_axis& a : axes) names.append(a.name);
    d["class_axes"] = py::tuple(names);
    for (const voxfill::class_axis& a : axes) d[py::str(a.name + "_bounds")] = py::tuple(py::cast(a.bounds));
    return d;
  }

  // "" when two layouts agree, else the first difference: "kp_classes=True
  // into one with kp_classes=False".
  static std::string layout_difference(const py::dict& theirs, const py::dict& mine) {
    for (const auto& [key, value] : mine) {
      const py::object other = theirs.contains(key) ? py::reinterpret_borrow<py::object>(theirs[key]) : py::none();
      if (!other.equal(value)) {
        const std::string k = py::str(key);
        return k + "=" + std::string(py::repr(other)) + " into one with " + k + "=" + std::string(py::repr(value));
      }
    }
    return "";
  }

  py::dict totals() {
    const voxfill::run_totals t = call_without_gil([&] { return engine_->totals(); });
    py::dict d;
    d["files"] = t.files;
    d["records_read"] = t.records_read;
    d["records_counted"] = t.records_counted;
    d["read_errors"] = t.read_errors;
    d["tilt_errors"] = t.tilt_errors;
    d["tilt_rejected"] = t.tilt_rejected;
    d["without_kp"] = t.without_kp;
    d["outside_cube"] = t.outside_cube;
    d["without_driver"] = t.without_driver;
    d["binned"] = t.binned;
    d["first_time"] = t.first_time;
    d["last_time"] = t.last_time;
    return d;
  }

  // (mean (classes..., nx, ny, nz, 4) float32 with NaN where empty, count
  // (classes..., nx, ny, nz) int32, std (classes..., nx, ny, nz, 4) float32
  // with NaN below 2 samples); classes... the sizes of the class axes.
  py::tuple means() {
    const voxfill::cube_shape s = engine_->shape();
    std::vector<py::ssize_t> cube;
    std::size_t classes = 1;
    for (const voxfill::class_axis& a : engine_->class_axes()) {
      cube.push_back(static_cast<py::ssize_t>(a.size()));
      classes *= a.size();
    }
    cube.insert(cube.end(), {py::ssize_t{s.nx}, py::ssize_t{s.ny}, py::ssize_t{s.nz}});
    std::vector<py::ssize_t> vectors(cube);
    vectors.push_back(4);
    py::array_t<float> mean(vectors), std(vectors);
    py::array_t<std::int32_t> count(cube);
    float* mp = mean.mutable_data();
    float* sp = std.mutable_data();
    std::int32_t* cp = count.mutable_data();
    const std::size_t cells = s.cells_per_class();
    call_without_gil([&] {
      for (std::size_t cls = 0; cls < classes; ++cls) {
        engine_->class_stats(cls, mp + 4 * cells * cls, cp + cells * cls, sp + 4 * cells * cls);
      }
    });
    return py::make_tuple(mean, count, std);
  }

  // The class axes, slowest first: dicts of name, centres (float64),
  // bounds ((n, 2) float64), units, long_name and own_classes (the grid
  // builder's own classes: no edges given).
  py::list class_axes() const {
    py::list out;
    for (const voxfill::class_axis& a : engine_->class_axes()) {
      py::dict d;
      d["name"] = a.name;
      d["centres"] = py::array_t<double>(static_cast<py::ssize_t>(a.size()), a.centres.data());
      d["bounds"] = py::array_t<double>({static_cast<py::ssize_t>(a.size()), py::ssize_t{2}}, a.bounds.data());
      d["units"] = a.units;
      d["long_name"] = a.long_name;
      d["own_classes"] = a.own_classes;
      out.append(d);
    }
    return out;
  }

  // The cube: cells per axis, lower corner and cell edges, GSM, Earth radii.
  py::dict shape() const {
    const voxfill::cube_shape s = engine_->shape();
    py::dict d;
    d["nx"] = s.nx, d["ny"] = s.ny, d["nz"] = s.nz;
    d["x1"] = s.x1, d["y1"] = s.y1, d["z1"] = s.z1;
    d["dx"] = s.dx, d["dy"] = s.dy, d["dz"] = s.dz;
    return d;
  }

  // Class cls (index over the class axes, the last fastest): (mean (nx, ny,
  // nz, 4) float32, count (nx, ny, nz) int32, std (nx, ny, nz, 4) float32).
  py::tuple class_stats(std::size_t cls) {
    const voxfill::cube_shape s = engine_->shape();
    const std::vector<py::ssize_t> cube{py::ssize_t{s.nx}, py::ssize_t{s.ny}, py::ssize_t{s.nz}};
    const std::vector<py::ssize_t> vectors{py::ssize_t{s.nx}, py::ssize_t{s.ny}, py::ssize_t{s.nz}, 4};
    py::array_t<float> mean(vectors), std(vectors);
    py::array_t<std::int32_t> count(cube);
    float* mp = mean.mutable_data();
    float* sp = std.mutable_data();
    std::int32_t* cp = count.mutable_data();
    call_without_gil([&] { engine_->class_stats(cls, mp, cp, sp); });
    return py::make_tuple(mean, count, std);
  }

  // A snapshot of the cells, read a class and a variable at a time.
  class_cells snapshot() const {
    std::size_t classes = 1;
    for (const voxfill::class_axis& a : engine_->class_axes()) classes *= a.size();
    return call_without_gil([&] {
      voxfill::grid_partial p = engine_->partial();
      voxfill::sort_partial(p);
      return class_cells(std::move(p), engine_->shape(), classes);
    });
  }

  // The global attributes of the run's netCDF file, typed as xarray reads
  // them: str, numpy int32, int64, float32 or float64 scalars, and arrays
  // of several values.
  py::dict attributes(const std::string& history, const std::string& source) const {
    return attributes_dict(call_without_gil([&] { return engine_->run_attributes(history, source); }));
  }

  // The partial result as named plain arrays (for pickling), with a version
  // so that a changed layout is refused rather than misread.
  py::dict get_state() {
    const voxfill::grid_partial p = call_without_gil([&] { return engine_->partial(); });
    const auto n = static_cast<py::ssize_t>(p.cells.size());
    py::dict d;
    d["version"] = state_version;
    d["layout"] = layout();
    d["kp_classes"] = p.kp_classes;
    d["igrf"] = p.igrf;
    d["cells"] = to_array(p.cells, {n});
    d["sums"] = to_array(p.sums, {n, py::ssize_t{4}});
    d["shifts"] = to_array(p.shifts, {n, py::ssize_t{4}});
    d["squares"] = to_array(p.squares, {n, py::ssize_t{4}});
    d["counts"] = to_array(p.counts, {n});
    py::dict counters;
    for (const auto& [name, member] : voxfill::run_counter_fields) counters[name] = p.counters.*member;
    d["counters"] = counters;
    d["first_time"] = p.first_time;
    d["last_time"] = p.last_time;
    d["tilt_step_reached"] = p.tilt_step_reached;
    return d;
  }

  void merge_state(const py::object& state) {
    if (!py::isinstance<py::dict>(state) || !state.cast<py::dict>().contains("version") ||
        state["version"].cast<int>() != state_version) {
      throw py::value_error("not the state of a Binner of this version of voxfill (state version " +
                            std::to_string(state_version) + ")");
    }
    if (const std::string why = layout_difference(state["layout"].cast<py::dict>(), layout()); !why.empty()) {
      throw py::value_error("cannot merge the state of a Binner with " + why);
    }
    voxfill::grid_partial p;
    p.kp_classes = state["kp_classes"].cast<bool>();
    p.igrf = state["igrf"].cast<bool>();
    from_array<std::uint64_t>(state["cells"], p.cells);
    from_array<double>(state["sums"], p.sums);
    from_array<float>(state["shifts"], p.shifts);
    from_array<double>(state["squares"], p.squares);
    from_array<std::int64_t>(state["counts"], p.counts);
    const py::dict counters = state["counters"].cast<py::dict>();
    for (const auto& [name, member] : voxfill::run_counter_fields) {
      p.counters.*member = counters[name].cast<std::int64_t>();
    }
    p.first_time = state["first_time"].cast<std::int64_t>();
    p.last_time = state["last_time"].cast<std::int64_t>();
    p.tilt_step_reached = state["tilt_step_reached"].cast<bool>();
    std::string why = partial_problem(p, cells());
    if (why.empty()) why = counters_problem(p);
    if (!why.empty()) {
      throw py::value_error("not the state of a Binner: " + why);
    }
    call_without_gil([&] { engine_->merge(p); });
  }

 private:
  // Cells of all the grids: a cell offset of a partial result lies below.
  std::size_t cells() const {
    std::size_t classes = 1;
    for (const voxfill::class_axis& a : engine_->class_axes()) classes *= a.size();
    return engine_->shape().cells_per_class() * classes;
  }

  // What makes a state's counters disagree with each other or with its cells
  // ("" when nothing): none negative, the binned records are the cells'
  // samples, and every record counted (in the radial range) is in exactly
  // one of the outcomes, as a run counts them; the records counted are
  // among those read.
  static std::string counters_problem(const voxfill::grid_partial& p) {
    for (const auto& [name, member] : voxfill::run_counter_fields) {
      if (p.counters.*member < 0) return std::string(name) + " " + std::to_string(p.counters.*member) + " < 0";
    }
    const voxfill::run_counters& c = p.counters;
    std::int64_t samples = 0;
    for (const std::int64_t c : p.counts) {
      if (c > std::numeric_limits<std::int64_t>::max() - samples) return "its cells hold more than 2^63 samples";
      samples += c;  // each positive (partial_problem)
    }
    if (samples != c.binned) {
      return "its cells hold " + std::to_string(samples) + " samples, its counters " + std::to_string(c.binned) +
             " binned records";
    }
    std::int64_t outcomes = 0;
    for (const std::int64_t n : {c.tilt_errors, c.tilt_rejected, c.binned, c.without_kp, c.outside_cube,
                                 c.without_driver}) {
      if (n > std::numeric_limits<std::int64_t>::max() - outcomes) return "counters beyond 2^63";
      outcomes += n;
    }
    if (outcomes != c.records_counted) {
      return "records_counted " + std::to_string(c.records_counted) + " but " + std::to_string(outcomes) +
             " in its outcomes (tilt_errors, tilt_rejected, binned, without_kp, outside_cube, without_driver)";
    }
    if (c.records_counted > c.records_read) return "more records counted than read";
    return "";
  }

  static constexpr int state_version = 3;

  template <class T>
  static py::array_t<T> to_array(const std::vector<T>& v, std::vector<py::ssize_t> shape) {
    py::array_t<T> a(shape);
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
  }
  template <class T>
  static void from_array(const py::object& o, std::vector<T>& v) {
    const auto a = o.cast<py::array_t<T, py::array::c_style | py::array::forcecast>>();
    v.assign(a.data(), a.data() + a.size());
  }

  // Its calls take turns (the engine's lock): Python threads may share a
  // Binner.
  std::unique_ptr<voxfill::engine> engine_;
};

}  // namespace

// Lets freed memory stay in this process's heap for the next task (glibc):
// Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, which also
// maps every block over 128 KB afresh, so each task's file buffers and
// set-up table were new zeroed pages, and page faults doubled a task's
// time. False where the C library offers no such setting.
static bool keep_freed_memory() {
#if defined(__GLIBC__)
  constexpr int keep = 256 << 20;
  return mallopt(M_MMAP_THRESHOLD, keep) == 1 && mallopt(M_TRIM_THRESHOLD, 2 * keep) == 1;
#else
  return false;
#endif
}

void init_binner(py::module_& m) {
  m.attr("__version__") = std::string(voxfill::version());
  m.attr("DEFAULT_KP_FILE") = voxfill::default_kp_file;
  m.attr("RADIAL_RANGE_RE") = py::make_tuple(voxfill::r_min, voxfill::r_max);
  m.attr("NETCDF_CHUNK_CELLS") = voxfill::netcdf_chunk_cells;
  m.attr("DEFAULT_DRIVER_MAX_AGE_S") = voxfill::default_driver_max_age_s;
  m.def("kp_file_problem", &voxfill::kp_file_problem, py::arg("path"),
        "Why the Kp file cannot serve a Binner with Kp classes (a measurement file, a short header, a bad entry, no "
        "Kp value), or '' when it can.");
  m.def("max_workers", &voxfill::max_workers,
        "Most threads a Binner may evaluate records on, on this machine: 8 per core, their buffers within 1/16 of "
        "its memory.");
  py::class_<class_cells>(m, "_ClassCells")
      .def("values", &class_cells::values, py::arg("cls"), py::arg("what"), py::arg("component"))
      .def("counts", &class_cells::counts, py::arg("cls"))
      .def(py::pickle([](const class_cells& c) { return c.state(); },
                      [](const py::tuple& t) { return class_cells::from_state(t); }));
  py::class_<binner>(m, "_Binner")
      .def(py::init<const py::dict&>(), py::arg("options"))
      .def("add", &binner::add, py::arg("times"), py::arg("b_gse"), py::arg("pos_gse"))
      .def("add_epoch", &binner::add_epoch, py::arg("seconds"), py::arg("b_gse"), py::arg("pos_gse"))
      .def("merge", &binner::merge, py::arg("other"))
      .def("totals", &binner::totals)
      .def("means", &binner::means)
      .def("layout", &binner::layout)
      .def("class_axes", &binner::class_axes)
      .def("shape", &binner::shape)
      .def("class_stats", &binner::class_stats, py::arg("cls"))
      .def("snapshot", &binner::snapshot)
      .def("attributes", &binner::attributes, py::arg("history"), py::arg("source"))
      .def("get_state", &binner::get_state)
      .def("merge_state", &binner::merge_state, py::arg("state"));
  m.def(
      "civil_fields_rows",
      [](const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& seconds) {
        const py::ssize_t n = seconds.size();
        py::array_t<std::int32_t> fields({n, py::ssize_t{6}});
        const std::int64_t* sp = seconds.data();
        std::int32_t* fp = fields.mutable_data();
        const py::ssize_t beyond = call_without_gil([&] {
          for (py::ssize_t i = 0; i < n; ++i) {
            if (!civil_fields(sp[i], fp + 6 * i)) return i;
          }
          return py::ssize_t{-1};
        });
        return py::make_tuple(fields, beyond);
      },
      py::arg("seconds"),
      "(fields, beyond): the (N, 6) int32 year, month, day, hour, minute, second (UT, proleptic Gregorian) of N "
      "counts of seconds since 1970-01-01T00:00:00, as a Binner turns its datetime64 times into fields; beyond "
      "the first row whose year exceeds 32 bits (its fields and those after are not set), or -1.");
  m.def("_keep_freed_memory", &keep_freed_memory,
        "Keeps freed blocks of up to 256 MB in this process's heap (glibc); False elsewhere.");
}

}  // namespace voxfill_py
