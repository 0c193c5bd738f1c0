#include "voxfill/netcdf_output.h"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/grid_output.h"
#include "voxfill/output_files.h"
#include "voxfill/record.h"

namespace voxfill {

namespace {

constexpr const char* component_names[nb_components] = {"bx", "by", "bz", "b_abs"};
static_assert(std::size(kp_class_names) == 5);
// Deflate level: level 1 compresses the mostly empty cubes nearly as well as
// the highest and several times faster.
constexpr int deflate_level = 1;

// The file being written: created by name by the netCDF library as a
// staged temporary.
class nc_file {
 public:
  explicit nc_file(const std::string& path) : staged_(path, "netCDF file", staged_file::by_name{}) {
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
  // A variable of one value per cell of every class, stored as one chunk per
  // class's cube (the read users make), deflated with shuffle.
  int cube_var(const std::string& name, nc_type type, const int (&dims)[5], const std::size_t (&chunk)[5]) {
    const int v = var(name.c_str(), type, {dims[0], dims[1], dims[2], dims[3], dims[4]});
    check(nc_def_var_chunking(id_, v, NC_CHUNKED, chunk), "define chunks");
    check(nc_def_var_deflate(id_, v, 1, 1, deflate_level), "define compression");
    return v;
  }
  void text(int var, const char* name, const std::string& value) {
    check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), "write attribute");
  }
  void int64(int var, const char* name, long long value) {
    check(nc_put_att_longlong(id_, var, name, NC_INT64, 1, &value), "write attribute");
  }
  void ints(int var, const char* name, const std::vector<int>& values) {
    check(nc_put_att_int(id_, var, name, NC_INT, values.size(), values.data()), "write attribute");
  }
  void real(int var, const char* name, float value) {
    check(nc_put_att_float(id_, var, name, NC_FLOAT, 1, &value), "write attribute");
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

staged_file staged_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov) {
  const geometry& g = st.geo;
  const std::size_t nkp = static_cast<std::size_t>(g.idimkp), ntilt = nb_tilt_classes;
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny),
                    nz = static_cast<std::size_t>(g.nz);
  nc_file f(path);
  const int id = f.id();

  const int d_kp = f.dim("kp", nkp), d_tilt = f.dim("tilt", ntilt), d_x = f.dim("x", nx), d_y = f.dim("y", ny),
            d_z = f.dim("z", nz), d_nv = f.dim("nv", 2);

  // Coordinates. The Kp classes as CF flags, with the Kp notation beside.
  const int v_kp = f.var("kp", NC_INT, {d_kp});
  std::vector<int> kp_values(nkp);
  std::string flag_meanings = all_kp_flag_meaning, notations = "0: all Kp values";
  if (st.kp_on) {
    flag_meanings.clear();
    notations.clear();
    for (std::size_t k = 0; k < nkp; ++k) {
      kp_values[k] = static_cast<int>(k) + 1;
      if (k) flag_meanings += ' ', notations += "; ";
      flag_meanings += kp_class_names[k].flag_meaning;
      notations += std::to_string(k + 1) + ": " + kp_class_names[k].notation;
    }
  }
  f.text(v_kp, "long_name", st.kp_on ? "Kp class" : "Kp class (0: all Kp values)");
  f.ints(v_kp, "flag_values", kp_values);
  f.text(v_kp, "flag_meanings", flag_meanings);
  f.text(v_kp, "notations", notations);
  const int v_tilt = f.var("tilt", NC_INT, {d_tilt});
  f.text(v_tilt, "units", "degree");
  f.text(v_tilt, "long_name", "dipole tilt class centre");
  f.text(v_tilt, "bounds", "tilt_bnds");
  const int v_tilt_b = f.var("tilt_bnds", NC_INT, {d_tilt, d_nv});
  f.text(v_tilt_b, "units", "degree");
  const char* axis_names[3] = {"x", "y", "z"};
  const char* axis_upper[3] = {"X", "Y", "Z"};
  const int axis_dims[3] = {d_x, d_y, d_z};
  int v_axis[3], v_axis_b[3];
  for (int a = 0; a < 3; ++a) {
    v_axis[a] = f.var(axis_names[a], NC_DOUBLE, {axis_dims[a]});
    f.text(v_axis[a], "units", earth_radius_unit);
    f.text(v_axis[a], "long_name",
           std::string(axis_upper[a]) + " GSM of the cell centre (Earth radii of " + earth_radius_unit + ")");
    f.text(v_axis[a], "axis", axis_upper[a]);
    f.text(v_axis[a], "bounds", std::string(axis_names[a]) + "_bnds");
    v_axis_b[a] = f.var((std::string(axis_names[a]) + "_bnds").c_str(), NC_DOUBLE, {axis_dims[a], d_nv});
    f.text(v_axis_b[a], "units", earth_radius_unit);
  }

  // Data: the means, their spread, the samples.
  const int cube[5] = {d_kp, d_tilt, d_x, d_y, d_z};
  const std::size_t chunk[5] = {1, 1, nx, ny, nz};
  const float fill = std::numeric_limits<float>::quiet_NaN();
  int v_b[nb_components], v_std[nb_components];
  const char* what = st.sigrf ? "B minus IGRF" : "B";
  for (int k = 0; k < nb_components; ++k) {
    const std::string of = k < 3 ? std::string(axis_upper[k]) + " component of " + what + ", GSM"
                                 : (st.sigrf ? "|B - B_IGRF|" : "|B|");
    v_b[k] = f.cube_var(component_names[k], NC_FLOAT, cube, chunk);
    v_std[k] = f.cube_var(std::string(component_names[k]) + "_std", NC_FLOAT, cube, chunk);
    for (const int v : {v_b[k], v_std[k]}) {
      f.check(nc_def_var_fill(id, v, NC_FILL, &fill), "define fill value");
      f.text(v, "units", "nT");
    }
    f.text(v_b[k], "long_name", (k < 3 ? "mean " : "mean of ") + of);
    f.text(v_std[k], "long_name", "sample standard deviation of " + of + " (n - 1 in the denominator)");
  }
  const int v_count = f.cube_var("n_samples", NC_UINT, cube, chunk);
  // The storage's fill value is 0, so that the cube of a class without
  // samples need not be written (compressing 45 cubes of zeros was most of
  // the writing time of a Kp run), but n_samples carries no _FillValue
  // attribute: readers would mask its zeros as missing. The attribute is
  // dropped once the fill value is set; the tests read an unwritten class
  // back as zeros into a buffer of other values.
  const std::uint32_t zero_count = 0;
  f.check(nc_def_var_fill(id, v_count, NC_FILL, &zero_count), "define fill value");
  f.check(nc_del_att(id, v_count, "_FillValue"), "define fill value");
  f.text(v_count, "units", "1");
  f.text(v_count, "long_name", "number of samples in the cell");

  // What the file holds and how it was made.
  f.text(NC_GLOBAL, "Conventions", "CF-1.10");
  f.text(NC_GLOBAL, "title",
         std::string("Mean magnetic field around the Earth (GSM) by dipole tilt class") +
             (st.kp_on ? " and Kp class" : "") + (st.sigrf ? ", IGRF-14 internal field subtracted" : ""));
  f.text(NC_GLOBAL, "history", prov.history);
  f.text(NC_GLOBAL, "source", prov.source);
  f.text(NC_GLOBAL, "comment", grid_comment);
  f.text(NC_GLOBAL, "frame", "GSM");
  f.text(NC_GLOBAL, "kp_classes", st.kp_on ? "yes" : "no");
  f.text(NC_GLOBAL, "igrf_subtracted", st.sigrf ? "yes" : "no");
  if (st.sigrf) {
    f.text(NC_GLOBAL, "igrf_model", "IGRF-14");
    f.real(NC_GLOBAL, "tilt_check_tolerance_degree", tilt_tolerance_deg);
  }
  f.real(NC_GLOBAL, "earth_radius_km", earth_radius_km);
  f.real(NC_GLOBAL, "radial_range_min_re", r_min);
  f.real(NC_GLOBAL, "radial_range_max_re", r_max);
  f.real(NC_GLOBAL, "cube_half_width_re", g.x2);
  f.real(NC_GLOBAL, "cell_edge_re", g.dx);
  f.int64(NC_GLOBAL, "cells_per_axis", g.nx);
  if (st.first_time_key <= st.last_time_key) {
    f.text(NC_GLOBAL, "first_record_time", iso_time_of_key(st.first_time_key));
    f.text(NC_GLOBAL, "last_record_time", iso_time_of_key(st.last_time_key));
  }
  // records_in_radial_range is the sum of the five after records_unreadable.
  f.int64(NC_GLOBAL, "files_read", st.nf);
  f.int64(NC_GLOBAL, "records_read", st.nbvec);
  f.int64(NC_GLOBAL, "records_in_radial_range", st.ntot);
  f.int64(NC_GLOBAL, "records_unreadable", st.nerrr);
  f.int64(NC_GLOBAL, "records_tilt_beyond_45_degrees", st.nerrd);
  f.int64(NC_GLOBAL, "records_rejected_by_tilt_check", st.nblorej);
  f.int64(NC_GLOBAL, "records_without_kp", st.nokp);
  f.int64(NC_GLOBAL, "records_outside_cube", st.nout);
  f.int64(NC_GLOBAL, "records_binned", st.nbin);
  f.check(nc_enddef(id), "define");

  // Coordinate values.
  f.check(nc_put_var_int(id, v_kp, kp_values.data()), "write");
  std::vector<int> tilt_values(ntilt), tilt_bounds(2 * ntilt);
  for (std::size_t t = 0; t < ntilt; ++t) {
    tilt_values[t] = (static_cast<int>(t) - 4) * 10;
    tilt_bounds[2 * t] = tilt_values[t] - 5;
    tilt_bounds[2 * t + 1] = tilt_values[t] + 5;
  }
  f.check(nc_put_var_int(id, v_tilt, tilt_values.data()), "write");
  f.check(nc_put_var_int(id, v_tilt_b, tilt_bounds.data()), "write");
  const float half_widths[3] = {g.x2, g.y2, g.z2};
  const int counts[3] = {g.nx, g.ny, g.nz};
  for (int a = 0; a < 3; ++a) {
    std::vector<double> centres, bounds;
    axis_values(static_cast<double>(half_widths[a]), counts[a], centres, bounds);
    f.check(nc_put_var_double(id, v_axis[a], centres.data()), "write");
    f.check(nc_put_var_double(id, v_axis_b[a], bounds.data()), "write");
  }

  // One class at a time, in file order (x slowest); a class without samples
  // is not written (its means and spreads read as NaN, its counts as 0). The
  // buffers start empty and only the cells with samples are set, then put
  // back after the write: most of the cube is empty. Buffer k holds the
  // means of component k, buffer nb_components + k their spreads.
  const std::size_t cells = g.cells_per_class();
  constexpr int nb_values = 2 * nb_components;
  std::vector<float> values(nb_values * cells, fill);
  const auto value = [&](int b, std::size_t i) -> float& { return values[static_cast<std::size_t>(b) * cells + i]; };
  std::vector<std::uint32_t> count(cells, 0u);
  std::vector<std::size_t> filled;
  for (std::size_t kp = 0; kp < nkp; ++kp) {
    for (std::size_t t = 0; t < ntilt; ++t) {
      const int idta = static_cast<int>(t) + 1, kp4 = static_cast<int>(kp) + 1;
      filled.clear();
      for_each_filled_cell(st, idta, kp4, [&](std::size_t c, const grid_cell& cell) {
        const std::size_t i = file_order(g, c);
        count[i] = static_cast<std::uint32_t>(cell.n);
        for (int k = 0; k < nb_components; ++k) {
          value(k, i) = cell_mean(cell, k);
          value(nb_components + k, i) = cell_std(cell, k);
        }
        filled.push_back(i);
      });
      if (filled.empty()) continue;
      const std::size_t start[5] = {kp, t, 0, 0, 0};
      for (int b = 0; b < nb_values; ++b) {
        const int v = b < nb_components ? v_b[b] : v_std[b - nb_components];
        f.check(nc_put_vara_float(id, v, start, chunk, &value(b, 0)), "write");
      }
      f.check(nc_put_vara_uint(id, v_count, start, chunk, count.data()), "write");
      for (const std::size_t i : filled) {
        count[i] = 0;
        for (int b = 0; b < nb_values; ++b) value(b, i) = fill;
      }
    }
  }
  return f.finish();
}

}  // namespace

void stage_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov, output_set& set) {
  set.add(staged_netcdf(st, path, prov), directory_of(path));
}

void write_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov) {
  output_signals signals;
  staged_netcdf(st, path, prov).place();
  sync_directory(directory_of(path));
}

void write_run_outputs(const run_state& st, const std::string& out_dir, bool text, bool netcdf,
                       const netcdf_provenance& prov) {
  // Every file of the run is written before any replaces a file of an
  // earlier run; then all of them in one step, and the summary last.
  output_set set(text ? run_summary_path(out_dir, st.kp_on, st.sigrf) : "");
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
  }
}

}  // namespace voxfill
