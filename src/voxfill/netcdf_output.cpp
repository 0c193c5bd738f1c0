#include "voxfill/netcdf_output.h"

#include <fcntl.h>
#include <hdf5.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/grid_output.h"
#include "voxfill/output_files.h"
#include "voxfill/record.h"
#include "voxfill/config.h"

namespace voxfill {

namespace {

static_assert(std::size(netcdf_mean_names) == nb_components);
static_assert(std::size(kp_class_names) == 5);

// Keeps HDF5 from shutting itself down at exit. A file whose writing failed
// (a full disk, a file-size limit) cannot be closed: the netCDF library
// gives up on it, the HDF5 library keeps it among its open files, and its
// exit-time shutdown crashes closing it (SIGSEGV in H5F__close_cb, with
// netCDF 4.9.0 and HDF5 1.10.8), after the run has said why it ends and
// instead of its status 2. The process ends anyway; the system frees what
// the library holds, and the failed file is a temporary that goes with the
// run. This works only before the library's first use, hence before the
// first file is created; files are always closed before a run that went
// well ends, so its shutdown has nothing left to do.
void abandon_hdf5_at_exit() {
  static const bool done = [] {
    ::H5dont_atexit();
    return true;
  }();
  (void)done;
}

// The file being written: created by name by the netCDF library as a
// staged temporary.
class nc_file {
 public:
  explicit nc_file(const std::string& path, const run_hooks& hooks = no_hooks)
      : staged_(path, "netCDF file", staged_file::by_name{}, hooks) {
    abandon_hdf5_at_exit();
    check(nc_create(staged_.temporary().c_str(), NC_NETCDF4 | NC_CLOBBER, &id_), "create");
    open_ = true;
  }
  ~nc_file() {
    if (open_) nc_close(id_);
  }
  nc_file(const nc_file&) = delete;
  nc_file& operator=(const nc_file&) = delete;

  int id() const { return id_; }

  void check(int status, const char* what) {
    if (status != NC_NOERR) fail(what, nc_strerror(status));
  }

  int dim(const char* name, std::size_t n) {
    int d;
    check(nc_def_dim(id_, name, n, &d), "define dimension");
    return d;
  }
  int var(const char* name, nc_type type, std::initializer_list<int> dims) {
    int v;
    const std::vector<int> d(dims);
    check(nc_def_var(id_, name, type, static_cast<int>(d.size()), d.data(), &v), "define variable");
    return v;
  }
  // A variable of one value per cell of every class, chunked as given,
  // deflated with shuffle, with a small chunk cache (chunk_cache_bytes).
  int cube_var(const std::string& name, nc_type type, const std::vector<int>& dims,
               const std::vector<std::size_t>& chunk, int deflate_level, std::size_t cache_bytes) {
    int v;
    check(nc_def_var(id_, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &v), "define variable");
    check(nc_def_var_chunking(id_, v, NC_CHUNKED, chunk.data()), "define chunks");
    check(nc_def_var_deflate(id_, v, 1, deflate_level > 0 ? 1 : 0, deflate_level), "define compression");
    check(nc_set_var_chunk_cache(id_, v, cache_bytes, 61, 1.0f), "define chunk cache");
    return v;
  }
  void text(int var, const char* name, const std::string& value) {
    check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), "write attribute");
  }
  void ints(int var, const char* name, const std::vector<int>& values) {
    check(nc_put_att_int(id_, var, name, NC_INT, values.size(), values.data()), "write attribute");
  }

  // Closes the file and syncs its data to disk: a complete file, ready to
  // be put in place.
  staged_file finish() {
    open_ = false;
    check(nc_close(id_), "close");
    staged_.finish();
    return std::move(staged_);
  }

 private:
  [[noreturn]] void fail(const char* what, const char* why) {
    if (open_) nc_close(id_);
    open_ = false;
    staged_.fail(what, why);
  }

  staged_file staged_;
  int id_ = -1;
  bool open_ = false;
};

// Cell centres and bounds of an axis of n cells over [-a, a]: the same
// double-precision arithmetic as the Python reader's, so both give the same
// coordinates.
void axis_values(double a, int n, std::vector<double>& centres, std::vector<double>& bounds) {
  const double d = 2.0 * a / n;
  centres.resize(static_cast<std::size_t>(n));
  bounds.resize(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    centres[static_cast<std::size_t>(i)] = -a + (i + 0.5) * d;
    bounds[2 * static_cast<std::size_t>(i)] = -a + i * d;
    bounds[2 * static_cast<std::size_t>(i) + 1] = -a + (i + 1) * d;
  }
}

}  // namespace

std::string netcdf_file_name(bool kp_on, bool sigrf) { return grid_dir_name(kp_on, sigrf) + ".nc"; }

namespace {

// What a run's global attributes say, gathered from its state (the writer)
// or from an engine (the Python Datasets), so that both say it alike.
struct run_description {
  bool kp_on = false, sigrf = false;
  float half_width_re = 0.0f, cell_edge_re = 0.0f;
  int cells_per_axis = 0;
  float radial_min_re = r_min, radial_max_re = r_max;
  std::vector<float> tilt_edges, kp_edges;  // empty: the grid builder's own classes
  std::vector<const driver_series*> drivers;
  run_totals totals;
};

// What a run of these options over this cube says of itself (its totals
// aside).
run_description describe(bool kp_on, bool sigrf, const geometry& g, float radial_min_re, float radial_max_re,
                         const std::vector<float>& tilt_edges, const std::vector<float>& kp_edges,
                         const std::vector<driver_series>& drivers) {
  run_description d;
  d.kp_on = kp_on;
  d.sigrf = sigrf;
  d.half_width_re = g.x2;
  d.cell_edge_re = g.dx;
  d.cells_per_axis = g.nx;
  d.radial_min_re = radial_min_re;
  d.radial_max_re = radial_max_re;
  d.tilt_edges = tilt_edges;
  d.kp_edges = kp_edges;
  for (const driver_series& s : drivers) d.drivers.push_back(&s);
  return d;
}

run_description describe(const run_state& st) {
  run_description d = describe(st.kp_on, st.sigrf, st.geo, st.rmin, st.rmax, st.tilt_edges, st.kp_edges, st.drivers);
  d.totals = totals_of(st);
  return d;
}

std::vector<run_attribute> attributes_of(const run_description& d, const std::string& history,
                                         const std::string& source, bool with_totals = true) {
  using kind = run_attribute::kind;
  std::vector<run_attribute> a;
  const auto text = [&](const char* name, std::string value) { a.push_back({name, kind::text, std::move(value), {}}); };
  const auto number = [&](std::string name, kind type, std::vector<double> values) {
    a.push_back({std::move(name), type, {}, std::move(values)});
  };
  const auto edges = [](const std::vector<float>& e) { return std::vector<double>(e.begin(), e.end()); };
  text("Conventions", "CF-1.10");
  std::vector<std::string> by{"dipole tilt class"};
  if (d.kp_on) by.push_back("Kp class");
  for (const driver_series* s : d.drivers) by.push_back(s->spec().name + " class");
  std::string classes = by.front();
  for (std::size_t i = 1; i < by.size(); ++i) classes += (i + 1 < by.size() ? ", " : " and ") + by[i];
  text("title", "Mean magnetic field around the Earth (GSM) by " + classes +
                    (d.sigrf ? ", IGRF-14 internal field subtracted" : ""));
  text("history", history);
  text("source", source);
  text("comment", grid_comment);
  text("frame", "GSM");
  text("kp_classes", d.kp_on ? "yes" : "no");
  text("igrf_subtracted", d.sigrf ? "yes" : "no");
  if (d.sigrf) {
    text("igrf_model", "IGRF-14");
    number("tilt_check_tolerance_degree", kind::float32, {tilt_tolerance_deg});
  }
  number("earth_radius_km", kind::float32, {earth_radius_km});
  number("radial_range_min_re", kind::float32, {d.radial_min_re});
  number("radial_range_max_re", kind::float32, {d.radial_max_re});
  number("cube_half_width_re", kind::float32, {d.half_width_re});
  number("cell_edge_re", kind::float32, {d.cell_edge_re});
  number("cells_per_axis", kind::int64, {static_cast<double>(d.cells_per_axis)});
  // Edges as the run used them (float32), for the axes that were given
  // some; the grid builder's own classes are told by their coordinates.
  if (!d.tilt_edges.empty()) number("tilt_edges_degree", kind::float32, edges(d.tilt_edges));
  if (!d.kp_edges.empty()) number("kp_edges", kind::float32, edges(d.kp_edges));
  // Each driver: its edges as given (double), where its values come from,
  // and what made a sample usable.
  for (const driver_series* s : d.drivers) {
    const driver_spec& spec = s->spec();
    number(spec.name + "_edges", kind::float64, spec.edges);
    a.push_back({spec.name + "_file", kind::text, spec.file, {}});
    number(spec.name + "_column", kind::int32, {static_cast<double>(spec.column)});
    number(spec.name + "_max_age_s", kind::float64, {s->max_age_s()});
    if (s->fill()) number(spec.name + "_fill_value", kind::float64, {*s->fill()});
  }
  if (!with_totals) return a;
  const run_totals& t = d.totals;
  if (!t.first_time.empty()) {
    text("first_record_time", t.first_time);
    text("last_record_time", t.last_time);
  }
  // records_in_radial_range is the sum of the counts after
  // records_unreadable (records_without_driver only in a run with drivers).
  const std::pair<const char*, std::int64_t> counts[] = {
      {"files_read", t.files},
      {"records_read", t.records_read},
      {"records_in_radial_range", t.records_counted},
      {"records_unreadable", t.read_errors},
      {"records_tilt_beyond_45_degrees", t.tilt_errors},
      {"records_rejected_by_tilt_check", t.tilt_rejected},
      {"records_without_kp", t.without_kp},
      {"records_without_driver", t.without_driver},
      {"records_outside_cube", t.outside_cube},
      {"records_binned", t.binned}};
  for (const auto& [name, value] : counts) {
    if (d.drivers.empty() && std::string_view(name) == "records_without_driver") continue;
    number(name, kind::int64, {static_cast<double>(value)});
  }
  return a;
}

void put_attribute(nc_file& f, const run_attribute& a) {
  using kind = run_attribute::kind;
  const std::size_t n = a.values.size();
  switch (a.type) {
    case kind::text:
      f.text(NC_GLOBAL, a.name.c_str(), a.text);
      return;
    case kind::int32: {
      const std::vector<int> v(a.values.begin(), a.values.end());
      f.check(nc_put_att_int(f.id(), NC_GLOBAL, a.name.c_str(), NC_INT, n, v.data()), "write attribute");
      return;
    }
    case kind::int64: {
      const std::vector<long long> v(a.values.begin(), a.values.end());
      f.check(nc_put_att_longlong(f.id(), NC_GLOBAL, a.name.c_str(), NC_INT64, n, v.data()), "write attribute");
      return;
    }
    case kind::float32: {
      const std::vector<float> v(a.values.begin(), a.values.end());
      f.check(nc_put_att_float(f.id(), NC_GLOBAL, a.name.c_str(), NC_FLOAT, n, v.data()), "write attribute");
      return;
    }
    case kind::float64:
      f.check(nc_put_att_double(f.id(), NC_GLOBAL, a.name.c_str(), NC_DOUBLE, n, a.values.data()), "write attribute");
      return;
  }
}

// A class axis as a coordinate variable: the grid builder's own Kp classes
// as CF flags (class numbers, no bounds), its own tilt classes as whole
// degrees with whole bounds, any other axis as double centres and bounds.
struct class_coordinate {
  const class_axis* axis = nullptr;
  int var = -1, bounds_var = -1;  // bounds_var -1: none
  bool whole = false;             // NC_INT values
};

class_coordinate define_class_coordinate(nc_file& f, const class_axis& axis, int dim, int d_nv, bool kp_on) {
  class_coordinate c{&axis, -1, -1, axis.own_classes};
  c.var = f.var(axis.name.c_str(), c.whole ? NC_INT : NC_DOUBLE, {dim});
  if (axis.own_classes && axis.name == "kp") {
    std::vector<int> values(axis.centres.begin(), axis.centres.end());
    std::string flag_meanings = all_kp_flag_meaning, notations = "0: all Kp values";
    if (kp_on) {
      flag_meanings.clear();
      notations.clear();
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (k) flag_meanings += ' ', notations += "; ";
        flag_meanings += kp_class_names[k].flag_meaning;
        notations += std::to_string(values[k]) + ": " + kp_class_names[k].notation;
      }
    }
    f.text(c.var, "long_name", axis.long_name);
    f.ints(c.var, "flag_values", values);
    f.text(c.var, "flag_meanings", flag_meanings);
    f.text(c.var, "notations", notations);
    return c;
  }
  const std::string bounds = axis.name + "_bnds";
  if (!axis.units.empty()) f.text(c.var, "units", axis.units);
  f.text(c.var, "long_name", axis.long_name);
  f.text(c.var, "bounds", bounds);
  c.bounds_var = f.var(bounds.c_str(), c.whole ? NC_INT : NC_DOUBLE, {dim, d_nv});
  if (!axis.units.empty()) f.text(c.bounds_var, "units", axis.units);
  return c;
}

void put_class_coordinate(nc_file& f, const class_coordinate& c) {
  const auto put = [&](int var, const std::vector<double>& v) {
    if (c.whole) {
      const std::vector<int> whole(v.begin(), v.end());
      f.check(nc_put_var_int(f.id(), var, whole.data()), "write");
    } else {
      f.check(nc_put_var_double(f.id(), var, v.data()), "write");
    }
  };
  put(c.var, c.axis->centres);
  if (c.bounds_var >= 0) put(c.bounds_var, c.axis->bounds);
}

// What the file's definitions depend on, from a run or from a host's grids.
struct file_layout {
  std::vector<class_axis> axes;  // slowest first
  int cells[3] = {0, 0, 0};      // cells per axis, x, y, z
  double half_width[3] = {0.0, 0.0, 0.0};  // Earth radii
  bool kp_on = false;            // the grid builder's own Kp classes 1..5 (their flag meanings)
  bool sigrf = false;            // means of B - B_IGRF
  bool spreads = true;           // the *_std variables
  int deflate_level = netcdf_deflate_level;
  std::size_t classes() const {
    std::size_t n = 1;
    for (const class_axis& a : axes) n *= a.size();
    return n;
  }
};

file_layout layout_of(const run_state& st) {
  const geometry& g = st.geo;
  file_layout l;
  l.axes = class_axes(st);
  l.cells[0] = g.nx, l.cells[1] = g.ny, l.cells[2] = g.nz;
  l.half_width[0] = static_cast<double>(g.x2);
  l.half_width[1] = static_cast<double>(g.y2);
  l.half_width[2] = static_cast<double>(g.z2);
  l.kp_on = st.kp_on;
  l.sigrf = st.sigrf;
  return l;
}

// The file's variables, once defined.
struct file_variables {
  std::vector<class_coordinate> class_coordinates;
  int axis[3] = {-1, -1, -1}, axis_bounds[3] = {-1, -1, -1};  // x, y, z and their bounds
  int mean[nb_components] = {-1, -1, -1, -1};
  int std[nb_components] = {-1, -1, -1, -1};  // -1: no spreads
  int count = -1;
};

constexpr const char* axis_names[3] = {"x", "y", "z"};
constexpr const char* axis_upper[3] = {"X", "Y", "Z"};

// The data of one class in chunks: its filled cells grouped by the chunk
// that holds them, each chunk's values set in one buffer of a chunk, written,
// and the buffer put back to the fill values.
class chunk_writer {
 public:
  static constexpr int shift = 4;
  static_assert(netcdf_chunk_cells == 1 << shift);
  static constexpr std::size_t cells = std::size_t{1} << (3 * shift);
  static constexpr std::size_t mask = netcdf_chunk_cells - 1;

  chunk_writer(nc_file& f, const file_layout& l, const file_variables& v) : f_(f), lead_(l.axes.size()) {
    for (int a = 0; a < 3; ++a) n_[a] = static_cast<std::size_t>(l.cells[a]);
    for (int k = 0; k < nb_components; ++k) {
      vars_[k] = v.mean[k];
      vars_[nb_components + k] = v.std[k];
    }
    for (auto& b : values_) b.assign(cells, fill);
    count_.assign(cells, 0u);
    count_var_ = v.count;
    chunks_y_ = (n_[1] + netcdf_chunk_cells - 1) >> shift;
    chunks_z_ = (n_[2] + netcdf_chunk_cells - 1) >> shift;
    start_.resize(lead_ + 3);
    count_of_.resize(lead_ + 3);
  }

  // Writes class cls of a run, at class_index (one index per class axis) in
  // the file. A key is the chunk's number in file order times the cells of
  // a chunk plus the cell's place in it (x slowest, z fastest): sorting the
  // keys groups the cells by chunk.
  void write_class(const run_state& st, std::size_t cls, const std::vector<std::size_t>& class_index) {
    keyed_.clear();
    for_each_filled_cell_of_class(st, cls, [&](std::size_t c, const grid_cell& cell) {
      const std::size_t ix = c % n_[0], iy = c / n_[0] % n_[1], iz = c / (n_[0] * n_[1]);
      const std::size_t chunk = ((ix >> shift) * chunks_y_ + (iy >> shift)) * chunks_z_ + (iz >> shift);
      const std::size_t within = (((ix & mask) << shift | (iy & mask)) << shift) | (iz & mask);
      keyed_.push_back({chunk << (3 * shift) | within, &cell});
    });
    std::sort(keyed_.begin(), keyed_.end(), [](const keyed& a, const keyed& b) { return a.key < b.key; });
    set_class(class_index);
    for (std::size_t first = 0; first < keyed_.size();) {
      const std::size_t chunk = keyed_[first].key >> (3 * shift);
      set_chunk(chunk / chunks_z_ / chunks_y_, chunk / chunks_z_ % chunks_y_, chunk % chunks_z_);
      // The chunk's cells, packed as the hyperslab of its extent.
      std::size_t last = first;
      for (; last < keyed_.size() && keyed_[last].key >> (3 * shift) == chunk; ++last) {
        const std::size_t w = keyed_[last].key & (cells - 1);
        const std::size_t lx = w >> (2 * shift), ly = (w >> shift) & mask, lz = w & mask;
        const std::size_t i = (lx * extent_[1] + ly) * extent_[2] + lz;
        const grid_cell& cell = *keyed_[last].cell;
        count_[i] = static_cast<std::uint32_t>(cell.n);
        for (int k = 0; k < nb_components; ++k) {
          values_[k][i] = cell_mean(cell, k);
          values_[nb_components + k][i] = cell_std(cell, k);
        }
      }
      put_chunk();
      first = last;
    }
  }

  // Writes a class given as arrays in file order (netcdf_grid_writer), its
  // chunks in file order, those without samples skipped.
  void write_class(const float* const means[nb_components], const float* const stds[nb_components],
                   const std::uint32_t* counts, const std::vector<std::size_t>& class_index) {
    set_class(class_index);
    const std::size_t chunks_x = (n_[0] + netcdf_chunk_cells - 1) >> shift;
    for (std::size_t cx = 0; cx < chunks_x; ++cx) {
      for (std::size_t cy = 0; cy < chunks_y_; ++cy) {
        for (std::size_t cz = 0; cz < chunks_z_; ++cz) {
          set_chunk(cx, cy, cz);
          bool filled = false;
          for (std::size_t lx = 0; lx < extent_[0]; ++lx) {
            for (std::size_t ly = 0; ly < extent_[1]; ++ly) {
              const std::size_t x = start_[lead_] + lx, y = start_[lead_ + 1] + ly;
              const std::size_t row = (x * n_[1] + y) * n_[2] + start_[lead_ + 2];
              for (std::size_t lz = 0; lz < extent_[2]; ++lz) {
                const std::size_t c = row + lz;
                if (counts[c] == 0) continue;
                const std::size_t i = (lx * extent_[1] + ly) * extent_[2] + lz;
                filled = true;
                count_[i] = counts[c];
                for (int k = 0; k < nb_components; ++k) {
                  values_[k][i] = means[k][c];
                  if (stds) values_[nb_components + k][i] = stds[k][c];
                }
              }
            }
          }
          if (filled) put_chunk();
        }
      }
    }
  }

  static constexpr float fill = std::numeric_limits<float>::quiet_NaN();

 private:
  static constexpr int nb_values = 2 * nb_components;
  struct keyed {
    std::size_t key;
    const grid_cell* cell;
  };

  void set_class(const std::vector<std::size_t>& class_index) {
    for (std::size_t a = 0; a < lead_; ++a) {
      start_[a] = class_index[a];
      count_of_[a] = 1;
    }
  }
  // The hyperslab of chunk (cx, cy, cz) of the class set.
  void set_chunk(std::size_t cx, std::size_t cy, std::size_t cz) {
    const std::size_t origin[3] = {cx << shift, cy << shift, cz << shift};
    for (std::size_t a = 0; a < 3; ++a) {
      extent_[a] = std::min<std::size_t>(netcdf_chunk_cells, n_[a] - origin[a]);
      start_[lead_ + a] = origin[a];
      count_of_[lead_ + a] = extent_[a];
    }
  }
  // Writes the buffers to the hyperslab set and puts them back to the fill
  // values.
  void put_chunk() {
    for (int b = 0; b < nb_values; ++b) {
      if (vars_[b] < 0) continue;
      f_.check(nc_put_vara_float(f_.id(), vars_[b], start_.data(), count_of_.data(), values_[b].data()), "write");
    }
    f_.check(nc_put_vara_uint(f_.id(), count_var_, start_.data(), count_of_.data(), count_.data()), "write");
    const auto used = static_cast<std::ptrdiff_t>(extent_[0] * extent_[1] * extent_[2]);
    for (auto& b : values_) std::fill(b.begin(), b.begin() + used, fill);
    std::fill(count_.begin(), count_.begin() + used, 0u);
  }

  nc_file& f_;
  std::size_t lead_;
  std::size_t n_[3] = {0, 0, 0};
  int vars_[nb_values];  // means of component k at k, their spreads at nb_components + k; -1: none
  int count_var_ = -1;
  std::size_t chunks_y_ = 0, chunks_z_ = 0;
  std::vector<std::size_t> start_, count_of_;  // the hyperslab: class index, then the chunk's cells
  std::size_t extent_[3] = {0, 0, 0};
  std::vector<float> values_[nb_values];
  std::vector<std::uint32_t> count_;
  std::vector<keyed> keyed_;
};

// Chunk cache of a data variable, bytes: a few chunks. Each chunk is
// written once, whole, so a larger cache would only hold finished chunks
// (netCDF's default is 64 MB a variable: 576 MB for the nine).
constexpr std::size_t chunk_cache_bytes = 8 * chunk_writer::cells * sizeof(float);

// Dimensions: one per class axis, then x, y, z and nv (the two bounds).
std::vector<int> define_dimensions(nc_file& f, const file_layout& l) {
  std::vector<int> dims;
  for (const class_axis& axis : l.axes) dims.push_back(f.dim(axis.name.c_str(), axis.size()));
  for (int a = 0; a < 3; ++a) dims.push_back(f.dim(axis_names[a], static_cast<std::size_t>(l.cells[a])));
  dims.push_back(f.dim("nv", 2));
  return dims;
}

// Coordinates: the class axes, then x, y, z (cell centres, Earth radii of
// earth_radius_unit) with their bounds.
// The texts of netcdf_variable_texts.
std::vector<netcdf_variable_text> variable_texts(bool sigrf) {
  std::vector<netcdf_variable_text> t;
  for (int a = 0; a < 3; ++a) {
    const std::string name = axis_names[a];
    t.push_back({name,
                 {{"units", earth_radius_unit},
                  {"long_name",
                   std::string(axis_upper[a]) + " GSM of the cell centre (Earth radii of " + earth_radius_unit + ")"},
                  {"axis", axis_upper[a]},
                  {"bounds", name + "_bnds"}}});
    t.push_back({name + "_bnds", {{"units", earth_radius_unit}}});
  }
  const char* what = sigrf ? "B minus IGRF" : "B";
  for (int k = 0; k < nb_components; ++k) {
    const std::string of = k < 3 ? std::string(axis_upper[k]) + " component of " + what + ", GSM"
                                 : (sigrf ? "|B - B_IGRF|" : "|B|");
    t.push_back({netcdf_mean_names[k], {{"units", "nT"}, {"long_name", (k < 3 ? "mean " : "mean of ") + of}}});
    t.push_back({std::string(netcdf_mean_names[k]) + netcdf_std_suffix,
                 {{"units", "nT"}, {"long_name", "sample standard deviation of " + of + " (n - 1 in the denominator)"}}});
  }
  t.push_back({netcdf_count_name, {{"units", "1"}, {"long_name", "number of samples in the cell"}}});
  return t;
}

// Attribute `att` of variable `var` among the texts.
const std::string& text_of(const std::vector<netcdf_variable_text>& texts, const std::string& var, const char* att) {
  for (const netcdf_variable_text& t : texts) {
    if (t.variable != var) continue;
    for (const auto& [name, value] : t.attributes) {
      if (name == att) return value;
    }
  }
  static const std::string none;
  return none;
}

void define_coordinates(nc_file& f, const file_layout& l, const std::vector<int>& dims, file_variables& v) {
  const std::size_t lead = l.axes.size();
  const int d_nv = dims.back();
  for (std::size_t a = 0; a < lead; ++a) {
    v.class_coordinates.push_back(define_class_coordinate(f, l.axes[a], dims[a], d_nv, l.kp_on));
  }
  const std::vector<netcdf_variable_text> texts = variable_texts(l.sigrf);
  for (int a = 0; a < 3; ++a) {
    const int dim = dims[lead + static_cast<std::size_t>(a)];
    const std::string name = axis_names[a], bounds = name + "_bnds";
    v.axis[a] = f.var(axis_names[a], NC_DOUBLE, {dim});
    for (const char* att : {"units", "long_name", "axis", "bounds"}) f.text(v.axis[a], att, text_of(texts, name, att));
    v.axis_bounds[a] = f.var(bounds.c_str(), NC_DOUBLE, {dim, d_nv});
    f.text(v.axis_bounds[a], "units", text_of(texts, bounds, "units"));
  }
}

// Data: the means, their spreads, the samples; over the class axes, then
// the cube, in chunks of netcdf_chunk_cells cells per axis of one class.
void define_data(nc_file& f, const file_layout& l, const std::vector<int>& dims, file_variables& v) {
  const std::size_t lead = l.axes.size();
  const std::vector<int> cube(dims.begin(), dims.end() - 1);
  std::vector<std::size_t> chunk(lead, 1);
  for (const int n : l.cells) chunk.push_back(std::min<std::size_t>(static_cast<std::size_t>(n), netcdf_chunk_cells));
  const float fill = chunk_writer::fill;
  const std::vector<netcdf_variable_text> texts = variable_texts(l.sigrf);
  for (int k = 0; k < nb_components; ++k) {
    const std::string mean = netcdf_mean_names[k], spread = mean + netcdf_std_suffix;
    v.mean[k] = f.cube_var(mean, NC_FLOAT, cube, chunk, l.deflate_level, chunk_cache_bytes);
    if (l.spreads) v.std[k] = f.cube_var(spread, NC_FLOAT, cube, chunk, l.deflate_level, chunk_cache_bytes);
    for (const auto& [var, name] : {std::pair{v.mean[k], &mean}, std::pair{v.std[k], &spread}}) {
      if (var < 0) continue;
      f.check(nc_def_var_fill(f.id(), var, NC_FILL, &fill), "define fill value");
      f.text(var, "units", text_of(texts, *name, "units"));
    }
    f.text(v.mean[k], "long_name", text_of(texts, mean, "long_name"));
    if (l.spreads) f.text(v.std[k], "long_name", text_of(texts, spread, "long_name"));
  }
  v.count = f.cube_var(netcdf_count_name, NC_UINT, cube, chunk, l.deflate_level, chunk_cache_bytes);
  // The storage's fill value is 0, so that the chunks without samples need
  // not be written (most of a cube is empty), but n_samples carries no
  // _FillValue attribute: readers would mask its zeros as missing. The
  // attribute is dropped once the fill value is set; the tests read an
  // unwritten class back as zeros into a buffer of other values.
  const std::uint32_t zero_count = 0;
  f.check(nc_def_var_fill(f.id(), v.count, NC_FILL, &zero_count), "define fill value");
  f.check(nc_del_att(f.id(), v.count, "_FillValue"), "define fill value");
  f.text(v.count, "units", text_of(texts, netcdf_count_name, "units"));
  f.text(v.count, "long_name", text_of(texts, netcdf_count_name, "long_name"));
}

// The whole definition, global attributes last, and the coordinates'
// values: a file ready for its classes.
file_variables define_file(nc_file& f, const file_layout& l, const std::vector<run_attribute>& attributes) {
  file_variables v;
  const std::vector<int> dims = define_dimensions(f, l);
  define_coordinates(f, l, dims, v);
  define_data(f, l, dims, v);
  for (const run_attribute& a : attributes) put_attribute(f, a);
  f.check(nc_enddef(f.id()), "define");
  for (const class_coordinate& c : v.class_coordinates) put_class_coordinate(f, c);
  for (int a = 0; a < 3; ++a) {
    std::vector<double> centres, bounds;
    axis_values(l.half_width[a], l.cells[a], centres, bounds);
    f.check(nc_put_var_double(f.id(), v.axis[a], centres.data()), "write");
    f.check(nc_put_var_double(f.id(), v.axis_bounds[a], bounds.data()), "write");
  }
  return v;
}

// Index of class cls on each class axis (the last fastest).
void class_index_of(const file_layout& l, std::size_t cls, std::vector<std::size_t>& at) {
  at.resize(l.axes.size());
  for (std::size_t a = l.axes.size(); a-- > 0;) {
    at[a] = cls % l.axes[a].size();
    cls /= l.axes[a].size();
  }
}

}  // namespace

staged_file staged_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov) {
  const file_layout layout = layout_of(st);
  nc_file f(path, st.hooks);
  const file_variables vars = define_file(f, layout, netcdf_attributes(st, prov.history, prov.source));
  // One class at a time, its chunks with samples only: the others read as
  // NaN means and spreads and 0 counts.
  chunk_writer writer(f, layout, vars);
  std::vector<std::size_t> at;
  for (std::size_t cls = 0; cls < st.geo.classes(); ++cls) {
    class_index_of(layout, cls, at);
    writer.write_class(st, cls, at);
  }
  return f.finish();
}


std::vector<netcdf_variable_text> netcdf_variable_texts(bool igrf_subtracted) { return variable_texts(igrf_subtracted); }

std::string netcdf_grids_problem(const netcdf_grids& grids) {
  for (int a = 0; a < 3; ++a) {
    if (grids.cells[a] < 1) return std::string("no cells along ") + axis_names[a];
    if (!(grids.half_width[a] > 0.0) || !std::isfinite(grids.half_width[a])) {
      return std::string("the half width along ") + axis_names[a] + " is not a positive number";
    }
  }
  if (grids.deflate_level < 0 || grids.deflate_level > 9) return "deflate level beyond 0 to 9";
  for (const class_axis& axis : grids.axes) {
    if (axis.name.empty()) return "a class axis without a name";
    if (axis.size() == 0) return "class axis " + axis.name + " has no classes";
    if (axis.bounds.size() != 2 * axis.size()) return "class axis " + axis.name + ": not 2 bounds per class";
    if (axis.own_classes && axis.name == "kp") {
      const std::vector<double> all{0.0}, own{1.0, 2.0, 3.0, 4.0, 5.0};
      if (axis.centres != all && axis.centres != own) {
        return "the grid builder's own Kp classes are 0 (all Kp) or 1 to 5";
      }
    }
  }
  return "";
}

struct netcdf_grid_writer::impl {
  impl(const std::string& p, const netcdf_grids& g) : path(p), file(p) {
    layout.axes = g.axes;
    for (int a = 0; a < 3; ++a) {
      layout.cells[a] = g.cells[a];
      layout.half_width[a] = g.half_width[a];
    }
    for (const class_axis& axis : g.axes) {
      if (axis.own_classes && axis.name == "kp") layout.kp_on = axis.size() > 1;
    }
    layout.sigrf = g.igrf_subtracted;
    layout.spreads = g.spreads;
    layout.deflate_level = g.deflate_level;
    vars = define_file(file, layout, g.attributes);
    writer = std::make_unique<chunk_writer>(file, layout, vars);
  }
  std::string path;
  nc_file file;
  file_layout layout;
  file_variables vars;
  std::unique_ptr<chunk_writer> writer;
  std::vector<std::size_t> at;
};

netcdf_grid_writer::netcdf_grid_writer(const std::string& path, const netcdf_grids& grids)
    : impl_(std::make_unique<impl>(path, grids)) {}

netcdf_grid_writer::~netcdf_grid_writer() = default;

void netcdf_grid_writer::write_class(std::size_t cls, const float* const means[4], const float* const stds[4],
                                     const std::uint32_t* counts) {
  class_index_of(impl_->layout, cls, impl_->at);
  impl_->writer->write_class(means, impl_->layout.spreads ? stds : nullptr, counts, impl_->at);
}

void netcdf_grid_writer::finish() {
  impl_->file.finish().place();
  sync_directory(directory_of(impl_->path));
}

std::vector<run_attribute> netcdf_attributes(const run_state& st, const std::string& history,
                                             const std::string& source) {
  return attributes_of(describe(st), history, source);
}

std::vector<run_attribute> config_attributes(const run_config& config, const std::string& history,
                                             const std::string& source) {
  const run_description d = describe(config.kp_classes, config.igrf, make_geometry(config), config.radial_min_re,
                                     config.radial_max_re, config.tilt_edges, config.kp_edges, config.drivers);
  return attributes_of(d, history, source, false);
}


std::string grid_empty_cell_line() { return empty_cell_line(); }

cube_shape default_cube(bool kp_classes) {
  const geometry g = make_geometry(kp_classes);
  cube_shape s;
  s.kp_classes = g.idimkp;
  s.tilt_classes = g.ntilt;
  s.nx = g.nx, s.ny = g.ny, s.nz = g.nz;
  s.x1 = g.x1, s.y1 = g.y1, s.z1 = g.z1;
  s.dx = g.dx, s.dy = g.dy, s.dz = g.dz;
  return s;
}

float tilt_check_tolerance_deg() { return tilt_tolerance_deg; }

void stage_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov, output_set& set) {
  set.add(staged_netcdf(st, path, prov), directory_of(path));
}

namespace {

bool is_netcdf_file_name(std::string_view name) {
  for (const bool kp_on : {false, true}) {
    for (const bool sigrf : {false, true}) {
      if (name == netcdf_file_name(kp_on, sigrf)) return true;
    }
  }
  return false;
}

bool is_grid_dir_file_name(std::string_view name) { return name == run_summary_name || is_grid_file_name(name); }

// The summary of the grid directory `summary` without its line naming the
// netCDF file `nc_name`, into *rest; false when it has no such line (or
// cannot be read: then there is nothing it vouches for either).
bool summary_naming(const std::string& summary, const std::string& nc_name, std::string* rest) {
  std::FILE* f = std::fopen(summary.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  const std::string line = "netcdf_file = " + summary_value(nc_name) + "\n";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, next - at, line) == 0) {
      *rest = text.substr(0, at) + text.substr(next);
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

void remove_stale_run_files(const std::string& out_dir) {
  std::vector<std::string> removed = remove_stale_temporaries(out_dir, is_netcdf_file_name);
  for (const bool kp_on : {false, true}) {
    for (const bool sigrf : {false, true}) {
      const std::vector<std::string> in_grids =
          remove_stale_temporaries(path_in(out_dir, grid_dir_name(kp_on, sigrf)), is_grid_dir_file_name);
      removed.insert(removed.end(), in_grids.begin(), in_grids.end());
    }
  }
  for (const std::string& path : removed) fortio::print("removed " + path + ", left by a run that did not end");
}

void write_run_outputs(const run_state& st, const std::string& out_dir, bool text, bool netcdf,
                       const netcdf_provenance& prov) {
  // Leftovers of killed runs go first: their space counts as free.
  remove_stale_run_files(out_dir);
  // A netCDF file alone replaces the one that a run of both formats put
  // beside its grid directory: the directory's summary names it and must
  // stop doing so, in the same step (it goes before the file is replaced,
  // and comes back without that line once it is). The grid files it
  // vouches for are untouched.
  const std::string summary = run_summary_path(out_dir, st.kp_on, st.sigrf);
  std::string grids_alone;
  const bool unname_netcdf =
      !text && netcdf && summary_naming(summary, netcdf_file_name(st.kp_on, st.sigrf), &grids_alone);
  // Every file of the run is written before any replaces a file of an
  // earlier run; then all of them in one step, and the summary last.
  output_set set(text || unname_netcdf ? summary : "", st.hooks);
  std::string grid_dir;
  if (text) {
    grid_dir = stage_grids(st, out_dir, set);
  } else {
    fortio::put_line("");
    fortio::print("grid creation, wait...");
  }
  if (netcdf) {
    const std::string path = path_in(out_dir, netcdf_file_name(st.kp_on, st.sigrf));
    stage_netcdf(st, path, prov, set);
    fortio::print(path);
    fortio::print("netCDF file written, grid dimension      b :", st.geo.nx, st.geo.ny, st.geo.nz);
  }
  set.replace_all();
  if (!grid_dir.empty()) {
    write_run_summary(st, grid_dir, {prov.history, netcdf ? netcdf_file_name(st.kp_on, st.sigrf) : ""});
  } else if (unname_netcdf) {
    place_run_summary(directory_of(summary), grids_alone, st.hooks);
  }
}

}  // namespace voxfill
