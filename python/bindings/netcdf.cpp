// The program's netCDF writer for the Python package's Datasets: the file's
// layout (dimensions, chunks, coordinates, variables and their attributes)
// is the engine's, a class at a time from the host's arrays.
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "voxfill/engine.h"

namespace voxfill_py {

namespace {

using uint_array = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;

// A class axis from its dict (voxfill.Binner.class_axes): name, centres,
// bounds ((n, 2)), units, long_name, own_classes.
voxfill::class_axis axis_of(const py::dict& d) {
  // The dict is read by key for each field. Centres and bounds are forcecast to C-contiguous
  // doubles, so any numeric dtype is accepted.
  voxfill::class_axis a;
  a.name = d["name"].cast<std::string>();
  const auto centres = d["centres"].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
  const auto bounds = d["bounds"].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
  a.centres.assign(centres.data(), centres.data() + centres.size());
  // Bounds are flattened row by row, so an (n, 2) array arrives as lower0, upper0, lower1, upper1
  // and so on, 2n values.
  a.bounds.assign(bounds.data(), bounds.data() + bounds.size());
  a.units = d["units"].cast<std::string>();
  a.long_name = d["long_name"].cast<std::string>();
  a.own_classes = d["own_classes"].cast<bool>();
  return a;
}

// A global attribute from (name, kind, value): kind "text" with a str, or
// "int32", "int64", "float32", "float64" with a sequence of numbers.
// The numeric attribute types by their numpy names, both ways.
constexpr std::pair<const char*, voxfill::run_attribute::kind> numeric_kinds[] = {
    {"int32", voxfill::run_attribute::kind::int32},
    {"int64", voxfill::run_attribute::kind::int64},
    {"float32", voxfill::run_attribute::kind::float32},
    {"float64", voxfill::run_attribute::kind::float64}};

// This is a linear search of numeric_kinds. Text has no entry and falls back to "float64";
// attributes_dict computes that name for text too but takes its text branch instead.
const char* numpy_name(voxfill::run_attribute::kind k) {
  for (const auto& [name, kind] : numeric_kinds) {
    if (kind == k) return name;
  }
  return "float64";
}

// Every numeric kind keeps its values as doubles; the kind only tags the netCDF type the engine
// writes. For example ("scale", "float32", [1.5]) gives kind float32 with values {1.5}.
voxfill::run_attribute attribute_of(const py::tuple& t) {
  if (t.size() != 3) throw py::value_error("an attribute is (name, kind, value)");
  using kind = voxfill::run_attribute::kind;
  voxfill::run_attribute a;
  a.name = t[0].cast<std::string>();
  const auto type = t[1].cast<std::string>();
  if (type == "text") {
    a.type = kind::text;
    a.text = t[2].cast<std::string>();
    return a;
  }
  // The kind string must equal one of the four numpy names exactly. Any other string falls through
  // to the ValueError, which names both the attribute and the kind.
  for (const auto& [name, k] : numeric_kinds) {
    if (type == name) {
      a.type = k;
      a.values = t[2].cast<std::vector<double>>();
      return a;
    }
  }
  throw py::value_error("attribute " + a.name + ": no netCDF type '" + type + "'");
}

// Runs f as one library call; a file that cannot be written raises OSError.
template <class F>
void file_call(F&& f) {
  // f runs without the GIL. Only a library stop of the io_error kind becomes OSError carrying the
  // library's text; every other stop is rethrown unchanged.
  try {
    call_without_gil(std::forward<F>(f));
  } catch (const library_stop& e) {
    if (e.kind != fortio::end_kind::io_error) throw;
    PyErr_SetString(PyExc_OSError, e.text.c_str());
    throw py::error_already_set();
  }
}

// The order of use is: the constructor checks the layout and opens the file, write_class is called
// once per class index, and finish is called once. Once finish succeeds, writer_ is null and both
// methods raise ValueError.
class netcdf_writer {
 public:
  netcdf_writer(const std::string& path, const py::list& axes, std::array<int, 3> cells,
                std::array<double, 3> half_width, bool igrf_subtracted, bool spreads, int deflate_level,
                const py::list& attributes) {
    // The whole layout is built from the Python arguments and checked by netcdf_grids_problem
    // before the engine writer is made. A bad layout therefore raises ValueError before any file
    // is touched.
    voxfill::netcdf_grids g;
    for (const py::handle a : axes) g.axes.push_back(axis_of(a.cast<py::dict>()));
    for (int a = 0; a < 3; ++a) {
      g.cells[a] = cells[static_cast<std::size_t>(a)];
      g.half_width[a] = half_width[static_cast<std::size_t>(a)];
    }
    g.igrf_subtracted = igrf_subtracted;
    g.spreads = spreads;
    g.deflate_level = deflate_level;
    for (const py::handle t : attributes) g.attributes.push_back(attribute_of(t.cast<py::tuple>()));
    if (const std::string why = voxfill::netcdf_grids_problem(g); !why.empty()) throw py::value_error(why);
    // The first factor is widened to ssize_t so the product cannot overflow int. Cells (100, 100,
    // 50) give 500000, the length every cube array must have.
    cells_ = static_cast<py::ssize_t>(g.cells[0]) * g.cells[1] * g.cells[2];
    classes_ = 1;
    // The class count is the product of the axis sizes. Axes of 4 and 3 give 12 classes, numbered
    // 0 to 11; with no axes there is one class, index 0.
    for (const voxfill::class_axis& a : g.axes) classes_ *= a.size();
    spreads_ = spreads;
    // The lambda captures path and g by reference, which is valid because file_call runs it before
    // returning.
    file_call([&] { writer_ = std::make_unique<voxfill::netcdf_grid_writer>(path, g); });
  }

  // Every argument is checked before the engine is called, so a rejected call writes nothing. When
  // the file has no spread variables, stds is never read and its pointers stay null.
  void write_class(std::size_t cls, const std::vector<float_array>& means, const py::object& stds,
                   const uint_array& counts) {
    if (!writer_) throw py::value_error("the netCDF file is finished");
    if (cls >= classes_) throw py::index_error("no class " + std::to_string(cls) + " of " + std::to_string(classes_));
    check_cube(counts.size(), "counts");
    if (means.size() != 4) throw py::value_error("means must be the 4 components' arrays");
    std::vector<float_array> spreads;
    if (spreads_) {
      if (stds.is_none()) throw py::value_error("stds must be given: the file has spread variables");
      spreads = stds.cast<std::vector<float_array>>();
      if (spreads.size() != 4) throw py::value_error("stds must be the 4 components' arrays");
    }
    // These raw pointers point into arrays held by means and spreads, which outlive the file_call
    // below; the engine reads them while the GIL is released.
    const float* m[4];
    const float* s[4] = {nullptr, nullptr, nullptr, nullptr};
    for (std::size_t k = 0; k < 4; ++k) {
      check_cube(means[k].size(), "means");
      m[k] = means[k].data();
      if (spreads_) {
        check_cube(spreads[k].size(), "stds");
        s[k] = spreads[k].data();
      }
    }
    const std::uint32_t* n = counts.data();
    file_call([&] { writer_->write_class(cls, m, s, n); });
  }

  // writer_ is reset only after the engine's finish succeeds. If finish raises, writer_ is kept,
  // so later calls still reach the engine.
  void finish() {
    if (!writer_) throw py::value_error("the netCDF file is finished");
    file_call([&] { writer_->finish(); });
    writer_.reset();
  }

 private:
  // Only element counts are compared, not shapes. A (50, 100, 100) array passes for a 100×100×50
  // cube; a wrong count raises, for example "means of 10 values, the cube has 500000 cells".
  void check_cube(py::ssize_t size, const char* what) const {
    if (size != cells_) {
      throw py::value_error(std::string(what) + " of " + std::to_string(size) + " values, the cube has " +
                            std::to_string(cells_) + " cells");
    }
  }

  // Null after a successful finish; the guard in both public methods tests this.
  std::unique_ptr<voxfill::netcdf_grid_writer> writer_;
  py::ssize_t cells_ = 0;
  std::size_t classes_ = 1;
  // Set by the constructor; it decides whether write_class demands stds.
  bool spreads_ = true;
};

}  // namespace

// This reverses attribute_of. Text becomes str, a single value becomes a numpy scalar of its kind
// (for example numpy.float32(1.5)), and other lengths, including zero, become a numpy array of
// that dtype.
py::dict attributes_dict(const std::vector<voxfill::run_attribute>& list) {
  const py::module_ numpy = py::module_::import("numpy");
  py::dict d;
  for (const voxfill::run_attribute& a : list) {
    using kind = voxfill::run_attribute::kind;
    const char* type = numpy_name(a.type);
    if (a.type == kind::text) {
      d[py::str(a.name)] = a.text;
    } else if (a.values.size() == 1) {
      d[py::str(a.name)] = numpy.attr(type)(a.values[0]);
    } else {
      d[py::str(a.name)] = numpy.attr("array")(py::cast(a.values), type);
    }
  }
  return d;
}

void init_netcdf(py::module_& m) {
  m.def(
      "netcdf_variable_attributes",
      [](bool igrf_subtracted) {
        py::dict d;
        // The result is keyed by variable name. If a name appears twice, the later attribute dict
        // replaces the earlier one.
        for (const voxfill::netcdf_variable_text& v : voxfill::netcdf_variable_texts(igrf_subtracted)) {
          py::dict attributes;
          for (const auto& [name, value] : v.attributes) attributes[py::str(name)] = value;
          d[py::str(v.variable)] = attributes;
        }
        return d;
      },
      py::arg("igrf_subtracted"),
      "{variable: {attribute: text}} of the netCDF file's cube coordinates (x, y, z and their bounds) and data "
      "variables, as the program's writer puts them (means of B - B_IGRF with igrf_subtracted).");
  m.def(
      "config_attributes",
      [](bool kp_classes, bool igrf, const std::string& history, const std::string& source) {
        // Only kp_classes and igrf are set; every other run_config field keeps its default.
        voxfill::run_config c;
        c.kp_classes = kp_classes;
        c.igrf = igrf;
        return attributes_dict(voxfill::config_attributes(c, history, source));
      },
      py::arg("kp_classes"), py::arg("igrf"), py::arg("history"), py::arg("source"),
      "The global attributes of the netCDF file of a run of the grid builder's own grid and classes with these "
      "options, up to its totals (which are not known here).");
  // The engine's deflate level is exposed so callers can pass it on as the writer's deflate_level.
  m.attr("NETCDF_DEFLATE_LEVEL") = voxfill::netcdf_deflate_level;
  py::class_<netcdf_writer>(m, "_NetcdfWriter",
                            "The program's netCDF file of a host's grids, a class at a time (engine.h: "
                            "netcdf_grid_writer); written to a temporary beside the path, renamed by finish(), "
                            "removed when the writer goes before. A file that cannot be written raises OSError.")
      .def(py::init<const std::string&, const py::list&, std::array<int, 3>, std::array<double, 3>, bool, bool, int,
                    const py::list&>(),
           py::arg("path"), py::arg("axes"), py::arg("cells"), py::arg("half_width"), py::arg("igrf_subtracted"),
           py::arg("spreads"), py::arg("deflate_level"), py::arg("attributes"))
      .def("write_class", &netcdf_writer::write_class, py::arg("cls"), py::arg("means"), py::arg("stds"),
           py::arg("counts"))
      .def("finish", &netcdf_writer::finish);
}

}  // namespace voxfill_py
