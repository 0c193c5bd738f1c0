// The grid builder's engine from Python: records binned from arrays, merged,
// handed between processes as compact partial results, and read out as
// per-class means and counts. Only the engine's public header is used.
#include <pybind11/stl.h>

#include <cstring>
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
    call_without_gil([&] {
      std::vector<std::int32_t> fields(6 * static_cast<std::size_t>(n));
      for (py::ssize_t i = 0; i < n; ++i) civil_fields(sp[i], fields.data() + 6 * i);
      engine_->add_records(static_cast<std::size_t>(n), fields.data(), bp, pp);
    });
  }

  void merge(const binner& other) {
    if (&other == this) throw py::value_error("a Binner cannot merge itself");
    call_without_gil([&] { engine_->merge(*other.engine_); });
  }

  py::dict totals() const {
    const voxfill::run_totals t = engine_->totals();
    py::dict d;
    d["files"] = t.files;
    d["records_read"] = t.records_read;
    d["records_counted"] = t.records_counted;
    d["read_errors"] = t.read_errors;
    d["tilt_errors"] = t.tilt_errors;
    d["tilt_rejected"] = t.tilt_rejected;
    d["binned"] = t.binned;
    d["first_time"] = t.first_time;
    d["last_time"] = t.last_time;
    return d;
  }

  // (mean (kp, tilt, nx, ny, nz, 4) float32 with NaN where empty, count
  // (kp, tilt, nx, ny, nz) int32).
  py::tuple means() const {
    const voxfill::cube_shape s = engine_->shape();
    const py::ssize_t nk = s.kp_classes, nt = s.tilt_classes;
    py::array_t<float> mean({nk, nt, py::ssize_t{s.nx}, py::ssize_t{s.ny}, py::ssize_t{s.nz}, py::ssize_t{4}});
    py::array_t<std::int32_t> count({nk, nt, py::ssize_t{s.nx}, py::ssize_t{s.ny}, py::ssize_t{s.nz}});
    float* mp = mean.mutable_data();
    std::int32_t* cp = count.mutable_data();
    const std::size_t cells = s.cells_per_class();
    call_without_gil([&] {
      for (int k = 0; k < s.kp_classes; ++k) {
        for (int t = 0; t < s.tilt_classes; ++t) {
          const std::size_t cls = static_cast<std::size_t>(k) * static_cast<std::size_t>(nt) + static_cast<std::size_t>(t);
          engine_->class_means(t + 1, k + 1, mp + 4 * cells * cls, cp + cells * cls);
        }
      }
    });
    return py::make_tuple(mean, count);
  }

  // The partial result as plain arrays (for pickling).
  py::tuple get_state() const {
    const voxfill::grid_partial p = engine_->partial();
    const auto n = static_cast<py::ssize_t>(p.cells.size());
    py::array_t<std::uint64_t> cells(n);
    py::array_t<float> sums({n, py::ssize_t{4}});
    py::array_t<std::int32_t> counts(n);
    py::array_t<std::int64_t> counters(9);
    if (n > 0) {
      std::memcpy(cells.mutable_data(), p.cells.data(), p.cells.size() * sizeof(std::uint64_t));
      std::memcpy(sums.mutable_data(), p.sums.data(), p.sums.size() * sizeof(float));
      std::memcpy(counts.mutable_data(), p.counts.data(), p.counts.size() * sizeof(std::int32_t));
    }
    std::int64_t* c = counters.mutable_data();
    std::copy(p.counters, p.counters + 7, c);
    c[7] = p.first_time;
    c[8] = p.last_time;
    return py::make_tuple(p.kp_classes, p.igrf, cells, sums, counts, counters, p.tilt_step_reached);
  }

  void merge_state(const py::tuple& state) {
    voxfill::grid_partial p;
    p.kp_classes = state[0].cast<bool>();
    p.igrf = state[1].cast<bool>();
    const auto cells = state[2].cast<py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>>();
    const auto sums = state[3].cast<float_array>();
    const auto counts = state[4].cast<int_array>();
    const auto counters = state[5].cast<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>();
    if (counters.size() != 9 || sums.size() != 4 * cells.size() || counts.size() != cells.size()) {
      throw py::value_error("not the state of a Binner");
    }
    p.cells.assign(cells.data(), cells.data() + cells.size());
    p.sums.assign(sums.data(), sums.data() + sums.size());
    p.counts.assign(counts.data(), counts.data() + counts.size());
    std::copy(counters.data(), counters.data() + 7, p.counters);
    p.first_time = counters.data()[7];
    p.last_time = counters.data()[8];
    p.tilt_step_reached = state[6].cast<bool>();
    call_without_gil([&] { engine_->merge(p); });
  }

 private:
  std::unique_ptr<voxfill::engine> engine_;
};

}  // namespace

void init_binner(py::module_& m) {
  m.attr("__version__") = std::string(voxfill::version());
  m.attr("DEFAULT_KP_FILE") = voxfill::default_kp_file;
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
