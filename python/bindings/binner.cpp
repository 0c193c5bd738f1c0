// The grid builder's engine from Python: records binned from arrays, merged,
// handed between processes as compact partial results, and read out as
// per-class means and counts. Only the engine's public header is used.
#include <pybind11/stl.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "voxfill/engine.h"

namespace voxfill_py {

namespace {

void discard(void*, std::string_view) {}

// Year, month, day, hour, minute, second of a count of seconds since
// 1970-01-01T00:00:00 (the proleptic Gregorian calendar, as numpy's).
void civil_fields(std::int64_t seconds, std::int32_t* f) {
  std::int64_t days = seconds / 86400, sod = seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  // Days to a civil date: eras of 400 years from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  f[0] = static_cast<std::int32_t>(y);
  f[1] = static_cast<std::int32_t>(m);
  f[2] = static_cast<std::int32_t>(d);
  f[3] = static_cast<std::int32_t>(sod / 3600);
  f[4] = static_cast<std::int32_t>(sod / 60 % 60);
  f[5] = static_cast<std::int32_t>(sod % 60);
}

class binner {
 public:
  binner(bool kp_classes, bool igrf, const std::string& kp_file, int workers) {
    voxfill::run_config c;
    c.kp_classes = kp_classes;
    c.igrf = igrf;
    c.kp_file = kp_file;
    c.quiet = true;
    c.workers = workers;
    call_with_gil([&] {
      // The Kp table's "records read" line is no news to a Python user; a
      // stop (a missing Kp file) still raises LibraryStop.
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
    call_without_gil([&] {
      for (py::ssize_t i = 0; i < n; ++i) civil_fields(sp[i], fields.data() + 6 * i);
      engine_->add_records(static_cast<std::size_t>(n), fields.data(), bp, pp);
    });
  }

  void merge(binner& other) {
    if (&other == this) throw py::value_error("a Binner cannot merge itself");
    call_without_gil([&] { engine_->merge(*other.engine_); });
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

  // (mean (kp, tilt, nx, ny, nz, 4) float32 with NaN where empty, count
  // (kp, tilt, nx, ny, nz) int32, std (kp, tilt, nx, ny, nz, 4) float32
  // with NaN below 2 samples).
  py::tuple means() {
    const voxfill::cube_shape s = engine_->shape();
    const py::ssize_t nk = s.kp_classes, nt = s.tilt_classes;
    const std::vector<py::ssize_t> cube{nk, nt, py::ssize_t{s.nx}, py::ssize_t{s.ny}, py::ssize_t{s.nz}};
    std::vector<py::ssize_t> vectors(cube);
    vectors.push_back(4);
    py::array_t<float> mean(vectors), std(vectors);
    py::array_t<std::int32_t> count(cube);
    float* mp = mean.mutable_data();
    float* sp = std.mutable_data();
    std::int32_t* cp = count.mutable_data();
    const std::size_t cells = s.cells_per_class();
    call_without_gil([&] {
      for (int k = 0; k < s.kp_classes; ++k) {
        for (int t = 0; t < s.tilt_classes; ++t) {
          const std::size_t cls = static_cast<std::size_t>(k) * static_cast<std::size_t>(nt) + static_cast<std::size_t>(t);
          engine_->class_means(t + 1, k + 1, mp + 4 * cells * cls, cp + cells * cls, sp + 4 * cells * cls);
        }
      }
    });
    return py::make_tuple(mean, count, std);
  }

  // The partial result as named plain arrays (for pickling), with a version
  // so that a changed layout is refused rather than misread.
  py::dict get_state() {
    const voxfill::grid_partial p = call_without_gil([&] { return engine_->partial(); });
    const auto n = static_cast<py::ssize_t>(p.cells.size());
    py::dict d;
    d["version"] = state_version;
    d["kp_classes"] = p.kp_classes;
    d["igrf"] = p.igrf;
    d["cells"] = to_array(p.cells, {n});
    d["sums"] = to_array(p.sums, {n, py::ssize_t{4}});
    d["shifts"] = to_array(p.shifts, {n, py::ssize_t{4}});
    d["squares"] = to_array(p.squares, {n, py::ssize_t{4}});
    d["counts"] = to_array(p.counts, {n});
    py::dict counters;
    for (int i = 0; i < voxfill::grid_partial::counter_count; ++i) counters[counter_names[i]] = p.counters[i];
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
    voxfill::grid_partial p;
    p.kp_classes = state["kp_classes"].cast<bool>();
    p.igrf = state["igrf"].cast<bool>();
    from_array<std::uint64_t>(state["cells"], p.cells);
    from_array<double>(state["sums"], p.sums);
    from_array<float>(state["shifts"], p.shifts);
    from_array<double>(state["squares"], p.squares);
    from_array<std::int64_t>(state["counts"], p.counts);
    const py::dict counters = state["counters"].cast<py::dict>();
    for (int i = 0; i < voxfill::grid_partial::counter_count; ++i) {
      p.counters[i] = counters[counter_names[i]].cast<std::int64_t>();
    }
    p.first_time = state["first_time"].cast<std::int64_t>();
    p.last_time = state["last_time"].cast<std::int64_t>();
    p.tilt_step_reached = state["tilt_step_reached"].cast<bool>();
    const std::size_t n = p.cells.size();
    if (p.sums.size() != 4 * n || p.shifts.size() != 4 * n || p.squares.size() != 4 * n || p.counts.size() != n) {
      throw py::value_error("not the state of a Binner: cells, sums, shifts, squares and counts differ in length");
    }
    call_without_gil([&] { engine_->merge(p); });
  }

 private:
  static constexpr int state_version = 2;
  static constexpr const char* counter_names[] = {
      "files",       "records_read",  "records_counted", "read_errors", "tilt_errors",
      "tilt_rejected", "binned", "without_kp", "outside_cube", "without_driver"};
  static_assert(std::size(counter_names) == voxfill::grid_partial::counter_count, "a name for every counter");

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

void init_binner(py::module_& m) {
  m.attr("__version__") = std::string(voxfill::version());
  m.attr("DEFAULT_KP_FILE") = voxfill::default_kp_file;
  m.attr("RADIAL_RANGE_RE") = py::make_tuple(voxfill::r_min, voxfill::r_max);
  py::class_<binner>(m, "_Binner")
      .def(py::init<bool, bool, const std::string&, int>(), py::arg("kp_classes"), py::arg("igrf"),
           py::arg("kp_file"), py::arg("workers"))
      .def("add", &binner::add, py::arg("times"), py::arg("b_gse"), py::arg("pos_gse"))
      .def("add_epoch", &binner::add_epoch, py::arg("seconds"), py::arg("b_gse"), py::arg("pos_gse"))
      .def("merge", &binner::merge, py::arg("other"))
      .def("totals", &binner::totals)
      .def("means", &binner::means)
      .def("get_state", &binner::get_state)
      .def("merge_state", &binner::merge_state, py::arg("state"));
}

}  // namespace voxfill_py
