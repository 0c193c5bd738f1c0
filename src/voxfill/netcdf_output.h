// netCDF-4 output: the whole run in one self-describing file (CF-1.10), the
// means of every class and their sample standard deviations as float32 with
// NaN in empty cells, the counts, the run's options and totals.
#pragma once

#include <string>
#include <vector>

#include "voxfill/output_files.h"
#include "voxfill/run_state.h"

namespace voxfill {

// The global attributes of the netCDF file of a run as it stands
// (engine::run_attributes).
std::vector<run_attribute> netcdf_attributes(const run_state& st, const std::string& history,
                                             const std::string& source);

// Name of the run's netCDF file: grid_B[_Kp][_mIGRF].nc.
std::string netcdf_file_name(bool kp_on, bool sigrf);

// What the file says about how it was made.
struct netcdf_provenance {
  std::string history;  // command line and date
  std::string source;   // program and version
};

// Writes the run for `path` to a named temporary beside it (removed if an
// ending signal, see handle_ending_signals, ends the run), synced: placed,
// it replaces any file of that name whole. One dimension
// and coordinate per class axis (class_axes: kp, the Kp classes as CF
// flags, or their centres with bounds when edges were given; tilt with
// bounds; each driver), then x, y, z (cell centres in Earth radii of
// 6372.2 km, earth_radius_unit); variables bx, by, bz, b_abs (means,
// float32, nT, NaN where empty), bx_std, by_std, bz_std, b_abs_std (sample
// standard deviations, n - 1 in the denominator, float32, nT, NaN below 2
// samples) and n_samples (uint32) over (class axes..., x, y, z), in chunks
// of netcdf_chunk_cells cells per axis of one class, deflated with shuffle;
// only the chunks holding samples are written, and the writer holds one
// chunk's values at a time, never a class's cube. The run's configuration
// and totals as global attributes (run_attributes). A failure ends the run
// with an error naming the file.
staged_file staged_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov);

// The same file written and synced as a temporary added to `set`, to be put
// in place with the run's other files.
void stage_netcdf(const run_state& st, const std::string& path, const netcdf_provenance& prov, output_set& set);

// The output stage of a run: the leftovers of killed runs removed
// (remove_stale_run_files), then the text grid files (write_grids) and/or
// the netCDF file in out_dir (empty: the working directory), all written
// before any of them replaces a file of an earlier run, then put in place
// together (see output_set), and the grid directory's summary file last. A
// netCDF file alone that replaces the one a grid directory's summary names
// takes that line out of the summary.
// Removes the program's own temporaries and kept earlier files that runs
// which ended without cleaning up left in out_dir and its grid directories
// (remove_stale_temporaries), printing a line for each.
void remove_stale_run_files(const std::string& out_dir);

void write_run_outputs(const run_state& st, const std::string& out_dir, bool text, bool netcdf,
                       const netcdf_provenance& prov);

}  // namespace voxfill
