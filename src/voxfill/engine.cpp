/*
 * Runs one grid-building job: it checks the configuration, fixes the geometry, reserves the grids,
 * optionally loads the Kp table, and builds a record pipeline. Records come in through read_names,
 * read_file or add_records. Every method that reads the grids or counters takes the mutex and
 * calls settle first, so that records read ahead by the pipeline are committed before anything is
 * read. merge folds in another run's partial cells and counters. Free functions read a single
 * record line or array row and check a Kp file before a run.
 */
#include "voxfill/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "fortio/fortio.h"
#include "kp/kp.h"
#include "voxfill/file_stage.h"
#include "voxfill/grid_output.h"
#include "voxfill/igrf_queue.h"
#include "voxfill/netcdf_output.h"
#include "voxfill/output_files.h"
#include "voxfill/progress.h"
#include "voxfill/record.h"
#include "voxfill/record_pipeline.h"
#include "voxfill/config.h"
#include "voxfill/run_state.h"

#ifndef VOXFILL_VERSION
// Used when the build defines no version; version() and the source text of write_outputs then
// carry it.
#define VOXFILL_VERSION "unknown"
#endif

namespace voxfill {

std::string_view version() { return VOXFILL_VERSION; }

// config and geo do not change after construction. st is the state that every record, counter and
// merge changes. When pipeline is null, records are processed serially on the calling thread.
struct engine::impl {
  // One call at a time: an engine is one run, and hosts (Python threads)
  // may share it.
  mutable std::mutex mutex;
  run_config config;
  run_state st;
  std::unique_ptr<record_pipeline> pipeline;
  progress_line progress;
};

// The steps run in order: the configuration is checked, then the geometry is fixed, the grids are
// sized from that geometry, the Kp table is loaded, and the pipeline, which takes the finished
// state, is built last.
engine::engine(const run_config& config) : impl_(std::make_unique<impl>()) {
  impl_->config = config;
  run_state& st = impl_->st;
  st.kp_on = config.kp_classes;
  st.sigrf = config.igrf;
  st.quiet = config.quiet;
  if (config.hooks) st.hooks = *config.hooks;

  // A non-empty reason ends the run before any geometry or grid exists.
  if (const std::string why = check_config(config); !why.empty()) fortio::io_error("bad configuration: " + why);
  st.geo = make_geometry(config);
  st.rmin = config.radial_min_re;
  st.rmax = config.radial_max_re;
  st.tilt_edges = config.tilt_edges;
  st.kp_edges = config.kp_edges;
  st.drivers = config.drivers;
  st.driver_strides.assign(st.drivers.size(), 1);
  // Builds row-major strides with the last driver fastest. For drivers of 3, 4 and 2 classes: i=2
  // gives strides[1]=1*2=2, and i=1 gives strides[0]=2*4=8, so the strides are {8,2,1}.
  for (std::size_t i = st.drivers.size(); i-- > 1;) {
    st.driver_strides[i - 1] = st.driver_strides[i] * st.drivers[i].classes();
  }
  if (!config.quiet) {
    fortio::print(std::string(65, '-'));
    fortio::print("nx,ny,nz=", st.geo.nx, st.geo.ny, st.geo.nz);
  }
  // The grid builder's own cubes span their width exactly; a chosen one was
  // checked to hold a whole number of cells.
  if (config.cell_size_re == 0.0f && config.half_width_re == 0.0f) check_coherence(st.geo);
  // Must follow make_geometry: the grids are sized from st.geo.
  allocate_grids(st);
  if (st.kp_on) {
    kp::read_kp_data(config.kp_file, st.datim, st.ikp, st.nrec);
    // The lookup index is built over the times and Kp values just loaded; the Kp file's name is
    // passed to it as well.
    st.kp_idx.build(st.datim, st.ikp, st.nrec, config.kp_file);
  }
  // With workers at 0, record_workers picks the count from the hooks.
  impl_->pipeline = make_record_pipeline(st, config.workers > 0 ? config.workers : record_workers(st.hooks));
}

engine::~engine() = default;

const run_config& engine::config() const { return impl_->config; }

// Reads no mutable state, so it takes no lock: the geometry stays fixed after construction.
cube_shape engine::shape() const {
  const geometry& g = impl_->st.geo;
  return {g.idimkp, g.ntilt, g.nx, g.ny, g.nz, g.x1, g.y1, g.z1, g.dx, g.dy, g.dz};
}

void engine::read_names(std::FILE* names) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  // Commits records still pending from earlier calls before the file stage adds more.
  settle();
  input_lines in(names);
  run_file_stage(impl_->st, in, impl_->pipeline.get(), impl_->progress);
  impl_->progress.clear();
}

void engine::settle() const {
  // Does nothing without a pipeline, where records are already committed. Callers hold the mutex.
  if (impl_->pipeline) impl_->pipeline->finish();
}

bool engine::read_file(const std::string& name) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  run_state& st = impl_->st;
  if (!st.quiet) {
    fortio::print(std::string(72, '-'));
    fortio::print("reading file: ", name);
  }
  // With IGRF, an excluded file is reported and skipped. It returns true, because the file itself
  // is not unreadable.
  if (st.sigrf && is_excluded_file(name)) {
    fortio::print(name, ": *** anomalie magfield on this file, ignored");
    return true;
  }
  // The workers go on with this file while the next one is opened; its
  // records are committed before anything reads the grids or counters.
  return open_and_read_ahead(st, name, impl_->pipeline.get(), impl_->progress);
}

// Wraps the three pointers as a one-row view and reads row 0. Only the status is kept; the decoded
// values are discarded.
int record_row_status(const std::int32_t* time, const float* b_gse, const float* pos_gse) {
  record_time t;
  float bx, by, bz, px, py, pz;
  return read_row({time, b_gse, pos_gse}, 0, t, bx, by, bz, px, py, pz);
}

std::string kp_file_problem(const std::string& name) {
  // A measurement file's first line is a record; a Kp file's is a header
  // line. The Kp reader alone would take a long measurement file, and
  // every record would go to one Kp class.
  if (std::FILE* f = fortio::open_data_file(name)) {
    input_lines lines(f);
    std::string line;
    long long number = 0;
    bool record = false;
    // Only the first non-blank line is tried. number counts blank lines too, so the message names
    // the line as it stands in the file.
    while (lines.next(line)) {
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      record_time t;
      float b[3], p[3];
      record = read_record(line, t, b[0], b[1], b[2], p[0], p[1], p[2]) == 0;
      break;
    }
    std::fclose(f);
    if (record) {
      return "Kp file " + name + ": a measurement file (line " + std::to_string(number) +
             " is a measurement record), not a Kp history";
    }
  }
  // Reached when the file does not open or its first line is no record. kp_file_error then gives
  // the Kp reader's own verdict.
  return kp::kp_file_error(name);
}

int read_record_line(std::string_view line, std::int32_t* time, float* b_gse, float* pos_gse) {
  record_time t;
  // The time array is filled even when status is non-zero, with whatever read_record left in t.
  const int status = read_record(line, t, b_gse[0], b_gse[1], b_gse[2], pos_gse[0], pos_gse[1], pos_gse[2]);
  time[0] = t.iyear;
  time[1] = t.imon;
  time[2] = t.iday;
  time[3] = t.ih;
  time[4] = t.im;
  time[5] = t.is;
  return status;
}

// Rows go either to the worker pipeline or, without one, through a serial holder on this thread.
void engine::add_records(std::size_t n, const std::int32_t* times, const float* b_gse, const float* pos_gse) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  run_state& st = impl_->st;
  const record_rows rows{times, b_gse, pos_gse};
  if (impl_->pipeline) {
    // A host's arrays have no terminal of their own to show progress on.
    progress_line silent(-1, 0, {});
    impl_->pipeline->add_rows(st, rows, n, silent);
    return;
  }
  // The host's own library states are given back as they were (it may
  // have set an instant for its own calls), and the run's memo sets up
  // every state again.
  const library_states own;
  forget_held_states(st.memo);
  record_time t;
  float bx, by, bz, px, py, pz;
  const auto held = std::make_unique<serial_records>();
  for (std::size_t i = 0; i < n; ++i) {
    // Held records are flushed before the read error is counted, so commits and counters stay in
    // record order.
    if (read_row(rows, i, t, bx, by, bz, px, py, pz) != 0) {
      held->flush(st);
      ++st.nerrr;
      continue;
    }
    held->process(st, t, bx, by, bz, px, py, pz);
  }
  // A final flush commits what the last rows left held.
  held->flush(st);
}

void engine::merge(const engine& other) {
  if (&other == this) fortio::io_error("an engine cannot merge itself");
  // other's partial is taken under other's lock and released before this engine locks, so one
  // thread never holds both engines' locks.
  merge(other.partial());
}

grid_partial engine::partial() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  const run_state& st = impl_->st;
  grid_partial p;
  p.kp_classes = st.kp_on;
  p.igrf = st.sigrf;
  const std::size_t per_class = st.geo.cells_per_class();
  for (std::size_t cls = 0; cls < st.geo.classes(); ++cls) {
    for_each_filled_cell_of_class(st, cls, [&](std::size_t c, const grid_cell& cell) {
      // The offset is global across classes. With 160^3 = 4,096,000 cells per class, cell 5 of
      // class 2 is 8,192,005.
      p.cells.push_back(cls * per_class + c);
      // sums, shifts and squares are parallel, with nb_components values per cell in cell order.
      p.sums.insert(p.sums.end(), cell.sums, cell.sums + nb_components);
      p.shifts.insert(p.shifts.end(), cell.shift, cell.shift + nb_components);
      p.squares.insert(p.squares.end(), cell.squares, cell.squares + nb_components);
      p.counts.push_back(cell.n);
    });
  }
  p.counters = {.files = st.nf,
                .records_read = st.nbvec,
                .records_counted = st.ntot,
                .read_errors = st.nerrr,
                .tilt_errors = st.nerrd,
                .tilt_rejected = st.nblorej,
                .binned = st.nbin,
                .without_kp = st.nokp,
                .outside_cube = st.nout,
                .without_driver = st.nodrv};
  p.first_time = st.first_time_key;
  p.last_time = st.last_time_key;
  // nbdta is non-zero once a record reached the tilt-class step.
  p.tilt_step_reached = st.nbdta != 0;
  return p;
}

void engine::merge(const grid_partial& o) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  run_state& st = impl_->st;
  // Only runs with the same Kp and IGRF options may combine.
  if (st.kp_on != o.kp_classes || st.sigrf != o.igrf) {
    fortio::io_error("cannot merge the grids of runs with different options");
  }
  const std::size_t cells = st.geo.total_cells();
  const std::size_t n = o.cells.size();
  // The arrays must hold nb_components values per listed cell.
  if (o.sums.size() != nb_components * n || o.shifts.size() != nb_components * n ||
      o.squares.size() != nb_components * n || o.counts.size() != n) {
    fortio::io_error("cannot merge grids: cells, sums, shifts, squares and counts differ in length");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = o.cells[i];
    if (c >= cells) fortio::io_error("cannot merge grids: a cell beyond the cube");
    // Cells without samples are refused, as partial never lists them.
    if (o.counts[i] <= 0) fortio::io_error("cannot merge grids: a cell without samples");
    merge_cell(st.grid.at(c), cell_of_partial(o, i));
  }
  // files is 64-bit in the partial and narrowed to the int counter here.
  st.nf += static_cast<int>(o.counters.files);
  st.nbvec += o.counters.records_read;
  st.ntot += o.counters.records_counted;
  st.nerrr += o.counters.read_errors;
  st.nerrd += o.counters.tilt_errors;
  st.nblorej += o.counters.tilt_rejected;
  st.nbin += o.counters.binned;
  st.nokp += o.counters.without_kp;
  st.nout += o.counters.outside_cube;
  st.nodrv += o.counters.without_driver;
  // Any partial that reached the tilt step marks this run as having reached it.
  if (o.tilt_step_reached) st.nbdta = nb_tilt_classes;
  st.first_time_key = std::min(st.first_time_key, o.first_time);
  st.last_time_key = std::max(st.last_time_key, o.last_time);
}

run_totals engine::totals() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  return totals_of(impl_->st);
}

void engine::print_totals() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  const run_state& st = impl_->st;
  fortio::print("nb read files = ", st.nf);
  fortio::print("nb all records=", st.ntot);
  fortio::print("nb errors Read=", st.nerrr);
  fortio::print("nb errors Dip =", st.nerrd);
  if (st.nokp != 0) fortio::print("nb without Kp =", st.nokp);
  if (st.nodrv != 0) fortio::print("nb without driver =", st.nodrv);
}

void engine::class_means(int idta, int kp4, float* means, std::int32_t* count, float* stds) const {
  // Maps a tilt class and a Kp class to the flat class index used by class_stats.
  class_stats(impl_->st.geo.class_index(idta, kp4), means, count, stds);
}

void engine::class_stats(std::size_t cls, float* means, std::int32_t* count, float* stds) const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  const run_state& st = impl_->st;
  if (cls >= st.geo.classes()) fortio::io_error("no class " + std::to_string(cls) + " in this run");
  const std::size_t cells = st.geo.cells_per_class();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every cell starts as NaN with a count of 0. Only filled cells are then overwritten, so empty
  // cells keep NaN and 0.
  std::fill(means, means + nb_components * cells, nan);
  if (stds) std::fill(stds, stds + nb_components * cells, nan);
  std::fill(count, count + cells, 0);
  for_each_filled_cell_of_class(st, cls, [&](std::size_t c, const grid_cell& cell) {
    // file_order turns the store's cell offset into the x-slowest, z-fastest position that callers
    // expect.
    const std::size_t i = file_order(st.geo, c);
    count[i] = static_cast<std::int32_t>(cell.n);
    for (int k = 0; k < nb_components; ++k) {
      // The components of cell i are adjacent. With 4 components, cell 10's component 2 is at 42.
      const std::size_t at = nb_components * i + static_cast<std::size_t>(k);
      means[at] = cell_mean(cell, k);
      if (stds) stds[at] = cell_std(cell, k);
    }
  });
}

std::vector<run_attribute> engine::run_attributes(const std::string& history, const std::string& source) const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  return netcdf_attributes(impl_->st, history, source);
}

// Class axes come from fixed configuration, so no lock or settle is needed.
std::vector<class_axis> engine::class_axes() const { return voxfill::class_axes(impl_->st); }

void engine::write_outputs() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  settle();
  const run_config& c = impl_->config;
  // Text grid files can hold only the default grid and classes; other layouts need netCDF.
  if (c.format != output_format::netcdf && !default_layout(c)) {
    fortio::io_error("the text grid files hold only the default grid and classes: write netCDF");
  }
  // Text output is on unless the format is netcdf, and netCDF output is on unless it is text, so
  // both turns on both writers.
  write_run_outputs(impl_->st, c.output_dir, c.format != output_format::netcdf, c.format != output_format::text,
                    {c.history, "voxfill " + std::string(version())});
}

}  // namespace voxfill
