// Output stage: one text file per tilt class and Kp class, with the mean field
// of every cell of the cube.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "voxfill/engine.h"
#include "voxfill/output_files.h"
#include "voxfill/run_state.h"

namespace voxfill {

// The file layout engine.h gives hosts, under the writer's short names:
// characters of a cell line "(4E13.5,i8)" and of the header line
// "(i8,1x,i8,1x,i8,1x,i1)", each with its line feed; the value written for
// every component of a cell without samples.
inline constexpr std::size_t cell_line_bytes = grid_cell_line_bytes;
inline constexpr std::size_t header_line_bytes = grid_header_line_bytes;
inline constexpr float empty_value = grid_empty_value;

// Directory of the run's grid files: grid_B or grid_B_Kp, with _mIGRF when
// the IGRF field was subtracted.
std::string grid_dir_name(bool kp_on, bool sigrf);

// Tilt tag of tilt class 1..9: m40 ... m10, p00, p10 ... p40.
std::string tilt_tag(int idta);

// Kp tag: AKp without Kp classes, else Kp1 .. Kp5.
std::string kp_tag(bool kp_on, int kp4);

// Grid file name relative to the working directory, e.g.
// grid_B/grid_Bxyz_160160160_m40_AKp.dat.
std::string grid_file_name(const std::string& dir, const geometry& g, int idta, int kp4, bool kp_on);

// The header line of a grid file, with its line feed.
std::string header_line(const geometry& g);

// The line of a cell without samples, with its line feed.
std::string empty_cell_line();

// Mean of component k of a cell with n > 0 samples, as every writer gives
// it: the double quotient of the sum by n, rounded once to float32.
inline float cell_mean(const grid_cell& cell, int k) {
  return static_cast<float>(cell.sums[k] / static_cast<double>(cell.n));
}

// Sample standard deviation (n - 1 in the denominator) of component k of a
// cell, nT, rounded once to float32; NaN below 2 samples.
inline float cell_std(const grid_cell& cell, int k) {
  if (cell.n < 2) return std::numeric_limits<float>::quiet_NaN();
  const double n = static_cast<double>(cell.n);
  const double d = cell.sums[k] - n * static_cast<double>(cell.shift[k]);  // sum of (sample - shift)
  const double ss = cell.squares[k] - d * d / n;
  return static_cast<float>(std::sqrt(std::max(ss, 0.0) / (n - 1.0)));
}

// Calls f(c, cell) for every cell with samples of class cls (see
// geometry::class_index), c its offset in the class (x fastest), block by
// block; only the blocks that records reached are looked at.
template <class F>
void for_each_filled_cell_of_class(const run_state& st, std::size_t cls, F&& f) {
  st.grid.for_each_reserved_cell(cls, [&](std::size_t c, const grid_cell& cell) {
    if (cell.n != 0) f(c, cell);
  });
}

// The same for tilt class idta and Kp class kp4.
template <class F>
void for_each_filled_cell(const run_state& st, int idta, int kp4, F&& f) {
  for_each_filled_cell_of_class(st, st.geo.class_index(idta, kp4), f);
}

// Offset in file order (x slowest, z fastest) of the cell at offset c of a
// class (x fastest).
inline std::size_t file_order(const geometry& g, std::size_t c) {
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny),
                    nz = static_cast<std::size_t>(g.nz);
  return ((c % nx) * ny + c / nx % ny) * nz + c / (nx * ny);
}

// Formats the line of a cell with samples into p, which must hold
// cell_line_bytes characters; returns the end.
char* format_cell_line(char* p, const grid_cell& cell);

// Writes the grid of one tilt class and Kp class for `path`, its blocks
// formatted on one thread per core (record_workers) and written in order,
// to a temporary file of the same directory (unnamed where the file system
// allows it and `unnamed` asks for it) that is synced to disk: placed, it
// replaces any file of that name whole. A failed write, sync or close ends
// the run with an error naming the file; an ending signal during the
// writing removes the temporary before ending the run (within
// output_signals); a file-size limit is reported as a failed write.
staged_file staged_grid_file(const run_state& st, int idta, int kp4, const std::string& path, bool unnamed);

// Bytes of a grid file of geometry g.
std::uintmax_t grid_file_bytes(const geometry& g);

// Name of the summary file of a grid directory. It is written last, once
// every grid file of the run is in place, and removed before the first of
// them replaces a file of an earlier run: where it is, the directory holds
// one whole run, the one it describes.
inline constexpr const char* run_summary_name = "run_complete.txt";

// Path of the summary file of the grid directory of a run.
std::string run_summary_path(const std::string& out_dir, bool kp_on, bool sigrf);

// The first part of the output stage: messages, directory, and every grid
// file, in the order tilt class (outer), Kp class (inner), written to a
// synced temporary and added to `set` (set.plan decides, from the free
// space, whether they replace the old files together or one by one, and says
// so). Writes nothing when no record reached the tilt-class step. Returns
// the grid directory, or "" when nothing was written.
std::string stage_grids(const run_state& st, const std::string& out_dir, output_set& set);

// What a summary file says beyond the run's options and totals.
struct run_summary_extra {
  std::string history;      // how the run was started ("": not said)
  std::string netcdf_file;  // name of the run's netCDF file beside the directory, put in place with the grids ("": none)
};

// Writes the summary file of grid directory `dir` (see run_summary_name):
// time, program, options, totals and number of grid files, "key = value"
// lines, each value as summary_value gives it; then syncs the directory.
void write_run_summary(const run_state& st, const std::string& dir, const run_summary_extra& extra);

// A value as the summary file holds it: on one line, whatever it quotes (a
// file name with a line feed must not make lines of its own). A backslash
// becomes \\, a line feed \n, a carriage return \r and any other control
// character but the tab \xHH; every other byte stays as it is.
std::string summary_value(std::string_view value);

// Puts `text` in place as the summary file of grid directory `dir`, written
// whole under a temporary first; then syncs the directory.
void place_run_summary(const std::string& dir, const std::string& text, const run_hooks& hooks = no_hooks);

// Whether `name` is the name of a grid file (grid_file_name without its
// directory).
bool is_grid_file_name(std::string_view name);

// The whole stage: stage_grids, then every file in place in one step and
// the directory synced (so that the new names survive a power cut), then
// the summary file. The grid directory goes into out_dir (empty: the working
// directory, and the printed names are relative to it).
void write_grids(const run_state& st, const std::string& out_dir = "");

}  // namespace voxfill
