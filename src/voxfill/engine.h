// The grid builder as a library: a run configuration, records fed in order
// (measurement files, or arrays of times, fields and positions), the run's
// totals, the finished grids in memory, and the writers of the grid files.
// The program's two front ends (the operator dialogue and the command line)
// and the Python module use this header only.
//
// One engine is one run. Its records are evaluated on every core the
// process may use and committed in their order, so that every count, sum
// and message is exactly that of a run on one thread. Calls from several
// threads on one engine take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxfill/drivers.h"

namespace voxfill {

struct run_hooks;
class library_message_filter;

// Earth radius used by the grid builder to turn positions from km into
// Earth radii, km.
inline constexpr float earth_radius_km = 6372.2f;
// The same radius as the unit of cell coordinates in the netCDF file and the
// Python Datasets, written so that UDUNITS-2 reads it: `udunits2 -H "6372.2 km"
// -W km` answers 6372.2 km, and "R_E" it does not know.
inline constexpr const char* earth_radius_unit = "6372.2 km";

// The Kp classes of a run with Kp classes, class 1 first: the Kp values each
// holds, in the Kp notation, and its name in the netCDF file's CF
// flag_meanings (letters, digits and underscores only: + and - become p and m).
struct kp_class_name {
  const char* notation;
  const char* flag_meaning;
};
inline constexpr kp_class_name kp_class_names[] = {{"0o to 1-", "kp_0o_to_1m"},
                                                  {"1o to 2o", "kp_1o_to_2o"},
                                                  {"2+ to 3+", "kp_2p_to_3p"},
                                                  {"4- to 5-", "kp_4m_to_5m"},
                                                  {"5o to 9o", "kp_5o_to_9o"}};
// flag_meanings of the one class (coordinate 0) of a run without Kp classes.
inline constexpr const char* all_kp_flag_meaning = "all_kp";
// The comment of the netCDF file and of the Python Datasets on what their
// values are.
inline constexpr const char* grid_comment =
    "Cells without samples are NaN in bx, by, bz and b_abs and in their sample standard deviations (bx_std, "
    "by_std, bz_std, b_abs_std, where present; NaN also below 2 samples), and 0 in n_samples. b_abs is the mean "
    "of the magnitudes, not the magnitude of the mean.";

// Cells per axis of a chunk of the netCDF file's data variables (one class,
// a cube of 16 x 16 x 16 cells, 16 KB of float32): small enough that the
// writer holds one chunk at a time rather than a class's cube (864 MB for
// 600^3 cells), and that a sparse run stores only the chunks its records
// reached.
inline constexpr int netcdf_chunk_cells = 16;

// Names of the netCDF file's data variables: the means of Bx, By, Bz and
// |B|, their sample standard deviations (the mean's name and this suffix),
// and the samples per cell (not "count": xarray's Dataset.count method
// would hide it).
inline constexpr const char* netcdf_mean_names[4] = {"bx", "by", "bz", "b_abs"};
inline constexpr const char* netcdf_std_suffix = "_std";
inline constexpr const char* netcdf_count_name = "n_samples";

// Deflate level of the netCDF file's data variables: level 1 compresses the
// mostly empty cubes nearly as well as the highest and several times faster.
inline constexpr int netcdf_deflate_level = 1;

// Radial range of the binned records, Earth radii of earth_radius_km.
inline constexpr float r_min = 1.1f;
inline constexpr float r_max = 25.0f;

// One line of a measurement file, layout (a24,1x,6E14.6,1x,a2): the time
// "YYYY-MM-DDThh:mm:ss.000Z" (columns 1-19 are read), Bx, By, Bz (nT) and X,
// Y, Z (km), all GSE, and a two-character spacecraft tag (not read).
inline constexpr std::size_t record_line_columns = 112;

// Reads one line of a measurement file exactly as the grid builder reads its
// records: time[0..5] year, month, day, hour, minute, second (UT); b_gse[0..2]
// the field, nT; pos_gse[0..2] the position, km. Returns 0, or the fortio
// read status (fortio/status.h) of the first failure: the grid builder
// reports such a line unreadable and reads no further in its file.
int read_record_line(std::string_view line, std::int32_t* time, float* b_gse, float* pos_gse);

// Whether the grid builder takes a record of these values (arguments as for
// read_record_line): 0, or the read status its line would give (a value
// that is not finite, an hour, minute or second beyond two digits, a date
// the time set-up refuses). Checks without formatting and reading back.
int record_row_status(const std::int32_t* time, const float* b_gse, const float* pos_gse);

// A text grid file: a header line "(i8,1x,i8,1x,i8,1x,i1)" (nx ny nz 4), then
// one line "(4E13.5,i8)" per cell, x slowest, z fastest: the four means and
// the count. Bytes of each line with its line feed:
inline constexpr std::size_t grid_header_line_bytes = 29;
inline constexpr std::size_t grid_cell_line_bytes = 61;
// What a cell without samples holds in place of each mean (its count is 0).
inline constexpr float grid_empty_value = 1.0e30f;
// The line of a cell without samples, with its line feed, as the grid
// builder writes it.
std::string grid_empty_cell_line();

// Most the two dipole tilts of a record may differ by with the IGRF
// subtracted, degrees (beyond: the record is rejected).
float tilt_check_tolerance_deg();

// Kp history file read with Kp classes unless another is named.
inline constexpr const char* default_kp_file = "Kp_2000-10-01_2025-08-31_D.dat";

// Why the Kp file `name` cannot serve a run with Kp classes, "" when it can:
// a measurement file given in its place (its first line reads as a record),
// and every error reading it would end the run with ("Kp file NAME: ...").
// Reads the whole file and prints nothing: for a front end that checks its
// inputs before the run starts.
std::string kp_file_problem(const std::string& name);

// Version of the program and of the files it writes.
std::string_view version();

// Last line and stop text of a complete run of the program.
inline constexpr std::string_view normal_termination = "voxfill.exe  : NORMAL TERMINATION";

// For the whole run of a program: SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGALRM write out what standard output's buffer holds (the log stays whole
// up to the signal) and remove the named temporaries of output files before
// they end the run with their usual status (unless the operator's shell
// ignores them; SIGALRM only where it still has its default action, as a
// host may use it as its timer). A host that does not call it still gets
// that handling while output files are written.
void handle_ending_signals();

// While it lives, this thread's log keeps each message the coordinate and
// field libraries print while setting up a record's instant once: from 2025
// on the coordinate library warns at every set-up, after 2030 the field
// library too, and a night's run would log hundreds of millions of such
// lines. Repeats are counted and reported by finish().
class library_message_log {
 public:
  library_message_log();  // installs itself as this thread's output sink
  ~library_message_log();
  library_message_log(const library_message_log&) = delete;
  library_message_log& operator=(const library_message_log&) = delete;
  // Writes what it holds, gives the thread's output back, then prints one
  // line per message that came again: how many more times, and the
  // message. Call it once the engine's records are committed (totals()).
  void finish();

 private:
  std::unique_ptr<library_message_filter> filter_;
};

enum class output_format { text, netcdf, both };

struct run_config {
  bool kp_classes = false;  // one grid per Kp class (5) on a cube of 120 cells of 0.3 Earth radii
  bool igrf = false;        // subtract the IGRF-14 internal field, with the tilt-consistency check
  std::string kp_file = default_kp_file;  // Kp history file, read with kp_classes only
  std::string output_dir;   // where the grid directory or netCDF file goes; empty: the working directory
  output_format format = output_format::text;
  bool quiet = false;       // no per-file lines and no per-record progress lines
  int workers = 0;          // threads evaluating records; 0: one per core, 1: this thread only; max_workers() at most
  std::string history;      // how the run was started (netCDF history attribute)
  // Test seams (voxfill/run_hooks.h, a header of the build tree only),
  // copied when the engine is made; nullptr: none, as in every real run.
  const run_hooks* hooks = nullptr;

  // Grid and classes; zero or empty: the defaults above (160 cells of 0.25
  // Earth radii over +-20, or with Kp classes 120 of 0.3 over +-18; 1.1 to
  // 25 Earth radii; nine tilt classes of 10 degrees; five Kp classes).
  float cell_size_re = 0.0f;   // cell edge, Earth radii
  float half_width_re = 0.0f;  // the cube spans -half_width..+half_width on each axis, Earth radii
  float radial_min_re = r_min, radial_max_re = r_max;  // kept distances, Earth radii
  // Class edges, increasing: class i holds [edges[i], edges[i + 1]); a record
  // below the first or at or above the last is beyond the classes. Tilt in
  // degrees (beyond: counted as tilt beyond range); Kp in Kp units, thirds as
  // decimals (1- = 0.667, 1+ = 1.333; beyond: counted without Kp).
  std::vector<float> tilt_edges;
  std::vector<float> kp_edges;
  // Driver class axes, after kp and tilt, in this order: a record takes the
  // class of each series in force at its time, or is counted without driver
  // and not binned.
  std::vector<driver_series> drivers;
};

// Most threads a run may evaluate records on (run_config::workers) on this
// machine: 8 per core, with their buffers (1.7 MB each) within 1/16 of its
// memory; 1024 at most.
int max_workers();

// What is wrong with a configuration ("" when nothing): a cell count per
// axis that does not come out whole, edges not increasing, a radial range
// that is empty, ...
std::string check_config(const run_config& config);

// Whether the configuration is the grid builder's own (the text grid files
// can only hold those): default grid, radial range and classes.
bool default_layout(const run_config& config);

// Counters of a run, as the program reports them.
struct run_totals {
  int files = 0;                      // measurement files opened
  std::int64_t records_read = 0;      // records read and handed to processing (time and date valid)
  std::int64_t records_counted = 0;   // of these, within 1.1 to 25 Earth radii
  std::int64_t read_errors = 0;       // records that could not be read (each ends its file)
  std::int64_t tilt_errors = 0;       // records with a dipole tilt beyond +-45 degrees
  std::int64_t tilt_rejected = 0;     // records whose two dipole tilts differ by more than 1 degree (IGRF only)
  std::int64_t without_kp = 0;        // records dated outside the Kp table (Kp classes only), not binned
  std::int64_t without_driver = 0;    // records without a usable sample of a driver, not binned
  std::int64_t outside_cube = 0;      // records in the radial range but outside the cube, not binned
  std::int64_t binned = 0;            // records added to a cell of the cube
  // records_counted = tilt_errors + tilt_rejected + without_kp + without_driver + outside_cube + binned
  std::string first_time, last_time;  // earliest and latest record read, "YYYY-MM-DDThh:mm:ssZ"; empty if none
};

// Shape of the grids: cube centred on the Earth, edges along the GSM axes.
struct cube_shape {
  int kp_classes = 1;    // 5 with Kp classes (or their edges' count), else 1
  int tilt_classes = 9;  // dipole tilt -40 to +40 degrees by 10 (or the edges' count)
  int nx = 0, ny = 0, nz = 0;            // cells per axis
  float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;  // lower corner, GSM, Earth radii
  float dx = 0.0f, dy = 0.0f, dz = 0.0f;  // cell edges, Earth radii
  std::size_t cells_per_class() const {
    return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  }
};

// Cube of the grid builder's own grid (no cell size or half width given):
// with Kp classes 120 cells of 0.3 Earth radii per axis over +-18, else 160
// of 0.25 over +-20; cells per axis, lower corner and cell edges.
cube_shape default_cube(bool kp_classes);
// Centres of the grid builder's own dipole tilt classes, degrees (-40 to
// +40 by 10; each class spans 5 degrees either side).
std::vector<double> default_tilt_centres_deg();

// One class axis of a run, as its files and Datasets show it.
struct class_axis {
  std::string name;             // "kp", "tilt", or a driver's name
  std::vector<double> centres;  // class centres: the grid builder's own Kp classes 1..5 (0: all Kp), its tilt classes -40..40
  std::vector<double> bounds;   // the class's lower and upper edges, 2 per class
  std::string units;            // "degree" (tilt), "1" (Kp), or "" (a driver: its file's own units)
  std::string long_name;
  bool own_classes = true;      // the grid builder's own classes (no edges given)
  std::size_t size() const { return centres.size(); }
};

// The counters a partial result carries, by name: a new counter is a new
// member and a new row of run_counter_fields, never a shifted position.
// Each counts as run_totals's member of the same name.
struct run_counters {
  std::int64_t files = 0;
  std::int64_t records_read = 0;
  std::int64_t records_counted = 0;
  std::int64_t read_errors = 0;
  std::int64_t tilt_errors = 0;
  std::int64_t tilt_rejected = 0;
  std::int64_t binned = 0;
  std::int64_t without_kp = 0;
  std::int64_t outside_cube = 0;
  std::int64_t without_driver = 0;
};

// One counter's name (as a pickled state names it) and member.
struct run_counter_field {
  const char* name;
  std::int64_t run_counters::*member;
};

// Every counter, in the order a pickled state lists them.
inline constexpr run_counter_field run_counter_fields[] = {
    {"files", &run_counters::files},
    {"records_read", &run_counters::records_read},
    {"records_counted", &run_counters::records_counted},
    {"read_errors", &run_counters::read_errors},
    {"tilt_errors", &run_counters::tilt_errors},
    {"tilt_rejected", &run_counters::tilt_rejected},
    {"binned", &run_counters::binned},
    {"without_kp", &run_counters::without_kp},
    {"outside_cube", &run_counters::outside_cube},
    {"without_driver", &run_counters::without_driver},
};
static_assert(sizeof(run_counters) == std::size(run_counter_fields) * sizeof(std::int64_t),
              "a row of run_counter_fields for every counter");

// A run's binned cells and counters, compact: what one engine hands to
// another (another thread, process or machine) to be merged.
struct grid_partial {
  bool kp_classes = false, igrf = false;   // options of the run
  std::vector<std::uint64_t> cells;        // offsets of the cells with samples, in the engine's own order
  // Per cell, 4 values each (Bx, By, Bz, |B|; GSM, nT): the sums of the
  // samples, the cell's first sample (the shift), and the sums of the
  // squared differences from the shift.
  std::vector<double> sums;
  std::vector<float> shifts;
  std::vector<double> squares;
  std::vector<std::int64_t> counts;        // their sample counts
  run_counters counters;
  // The earliest and latest instant (YYYYMMDDhhmmss, first > last when
  // none) and whether a record reached the tilt-class step.
  std::int64_t first_time = 0, last_time = -1;
  bool tilt_step_reached = false;
};

// One global attribute of a run's netCDF file, as the file holds it and the
// Python Datasets repeat it: text, or numbers of one netCDF type (one value
// is a scalar, several an array: class edges).
struct run_attribute {
  enum class kind { text, int32, int64, float32, float64 };
  std::string name;
  kind type = kind::text;
  std::string text;            // kind::text
  std::vector<double> values;  // the numbers of the other kinds (counts far below 2^53)
};

class engine {
 public:
  // Fixes the geometry (printing it), reserves the grids and, with Kp
  // classes, loads the Kp table. A Kp file that cannot be read or grids that
  // cannot be reserved end the run (fortio's io_error, or the host's handler).
  explicit engine(const run_config& config);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  const run_config& config() const;
  cube_shape shape() const;

  // The operator dialogue's name loop: file names one per line from `names`
  // until it ends, each prompted for, checked, read and reported.
  void read_names(std::FILE* names);

  // Reads one measurement file: its per-file lines (unless quiet), its
  // records in order and its report. False, after "*** file cannot be
  // openned, ignored", when it cannot be opened (missing, unreadable, not a
  // regular file); nothing is ever created.
  bool read_file(const std::string& name);

  // Adds n records in order, row i being: times[6i .. 6i+5] year, month,
  // day, hour, minute, second (UT); b_gse[3i ..] the field, nT, GSE;
  // pos_gse[3i ..] the position, km, GSE. A row whose date the time set-up
  // would refuse, or with a value that is not finite, is counted as a read
  // error and skipped (a record file could not hold it).
  void add_records(std::size_t n, const std::int32_t* times, const float* b_gse, const float* pos_gse);

  // Adds another engine's grids and counters to this one's (same options):
  // counts exactly; each double sum is this sum plus the other's, so a
  // merged result equals one run over all records to double rounding (its
  // float32 means almost always bit for bit).
  void merge(const engine& other);
  void merge(const grid_partial& other);

  // This engine's cells with samples and counters.
  grid_partial partial() const;

  run_totals totals() const;

  // Prints the totals ("nb read files = " ... "nb errors Dip =").
  void print_totals() const;

  // Means (Bx, By, Bz, |B|; GSM, nT; the double sum / count rounded to
  // float32, as the grid files hold them; NaN in empty cells) and counts of
  // one tilt class (1..9) and Kp class (1..kp_classes), in file order: x
  // slowest, z fastest; means [nx][ny][nz][4], count [nx][ny][nz]. When
  // stds is given, the sample standard deviations of the same components
  // (nT, n - 1 in the denominator; NaN below 2 samples), [nx][ny][nz][4].
  void class_means(int idta, int kp4, float* means, std::int32_t* count, float* stds = nullptr) const;

  // The class axes, slowest first: kp, tilt, then each driver. Class index
  // cls of class_stats runs over all their combinations, the last axis
  // fastest.
  std::vector<class_axis> class_axes() const;

  // class_means of class index cls (0 .. product of the axes' sizes - 1).
  void class_stats(std::size_t cls, float* means, std::int32_t* count, float* stds = nullptr) const;

  // The global attributes of the run's netCDF file as it stands: options,
  // grid, class edges, totals; history and source as given.
  std::vector<run_attribute> run_attributes(const std::string& history, const std::string& source) const;

  // Writes the grids in the configured formats: text grid files in
  // grid_B[_Kp][_mIGRF]/ and/or grid_B[_Kp][_mIGRF].nc in the output
  // directory. A file that cannot be written ends the run with an error
  // naming it.
  void write_outputs() const;

 private:
  // Commits the records read ahead, so that the grids and counters hold them.
  void settle() const;

  struct impl;
  std::unique_ptr<impl> impl_;
};

// The global attributes of the netCDF file of a run of this configuration
// whose totals are unknown (grids read back from text grid files): those of
// engine::run_attributes up to the totals, which the caller adds as it
// knows them.
std::vector<run_attribute> config_attributes(const run_config& config, const std::string& history,
                                             const std::string& source);

// Puts the cells of a partial result in increasing order (engine::partial
// gives them in the order of its store).
void sort_partial(grid_partial& p);

// One statistic of one class from a partial result (engine::partial, after
// sort_partial) of an engine of shape s, one value per cell in
// file order (x slowest, z fastest), as engine::class_stats gives it: the
// means (mean) or the sample standard deviations (std) of component k (0..3:
// Bx, By, Bz, |B|; GSM, nT), NaN where empty or below 2 samples; and the
// counts, 0 where empty. Hosts that read a class one variable at a time
// (the lazy Python Datasets) hold one class's values of one variable, not
// four components and their spreads, and a snapshot that later records do
// not change.
enum class cell_statistic { mean, std };
void partial_class_values(const grid_partial& p, const cube_shape& s, std::size_t cls, cell_statistic what, int k,
                          float* out);
void partial_class_counts(const grid_partial& p, const cube_shape& s, std::size_t cls, std::uint32_t* out);

// A run's grids held by a host rather than by an engine (the Python
// package's Datasets: a Binner's, or read from a netCDF file or text grid
// files), to be written in the layout of the program's netCDF file.
struct netcdf_grids {
  std::vector<class_axis> axes;  // the class axes, slowest first, as engine::class_axes gives them
  int cells[3] = {0, 0, 0};      // cells per axis, x, y, z
  double half_width[3] = {0.0, 0.0, 0.0};  // each axis spans -half_width..+half_width, Earth radii
  bool igrf_subtracted = false;  // means of B - B_IGRF (the variables' long names say so)
  bool spreads = true;           // the *_std variables (text grid files hold none)
  int deflate_level = netcdf_deflate_level;  // 0 (none) to 9
  std::vector<run_attribute> attributes;  // the global attributes, in order
};

// The text attributes of the netCDF file's cube coordinates and data
// variables, as the writer puts them and the Python Datasets repeat them: x,
// y, z and their bounds, then bx, bx_std, ..., b_abs_std, n_samples; each
// variable's attributes in the file's order (a data variable's _FillValue,
// set before them, is not among them). igrf_subtracted: means of B - B_IGRF.
struct netcdf_variable_text {
  std::string variable;
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value
};
std::vector<netcdf_variable_text> netcdf_variable_texts(bool igrf_subtracted);

// What is wrong with grids to be written ("" when nothing): no cells, an
// axis without classes or with bounds not 2 per class, the grid builder's
// own Kp axis with other classes than 0 or 1..5, a deflate level beyond 0..9.
std::string netcdf_grids_problem(const netcdf_grids& grids);

// The program's netCDF file of a host's grids, a class at a time. The file
// is written to a named temporary beside `path` and renamed over it by
// finish(); a writer destroyed before removes it. A file that cannot be
// written ends the call with fortio's io_error naming it (or the host's
// handler).
class netcdf_grid_writer {
 public:
  // Defines the file: dimensions, coordinates with their values, variables,
  // global attributes. The grids must pass netcdf_grids_problem.
  netcdf_grid_writer(const std::string& path, const netcdf_grids& grids);
  ~netcdf_grid_writer();
  netcdf_grid_writer(const netcdf_grid_writer&) = delete;
  netcdf_grid_writer& operator=(const netcdf_grid_writer&) = delete;

  // Class cls (an index over the class axes, the last fastest), its values
  // in file order (x slowest, z fastest): means[k] of component k (Bx, By,
  // Bz, |B|; GSM, nT), stds[k] their sample standard deviations (read only
  // with spreads), counts the samples per cell. Only the cells with samples
  // are read and only the chunks holding some are written, as the program
  // writes its own.
  void write_class(std::size_t cls, const float* const means[4], const float* const stds[4],
                   const std::uint32_t* counts);

  // Closes and syncs the file and renames it over `path`.
  void finish();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace voxfill
