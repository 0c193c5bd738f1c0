// Record processing: one measurement (time, GSE field and position) becomes a
// contribution to one cell of the grids, or is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fortio/status.h"
#include "voxfill/engine.h"
#include "voxfill/run_state.h"

namespace voxfill {

// Largest accepted difference between the two libraries' dipole tilts, degrees.
inline constexpr float tilt_tolerance_deg = 1.0f;

// Read statuses of a record whose time or date cannot be used (fortio's
// shared enumeration, under the names the record reader has always used).
inline constexpr fortio::read_status status_year = fortio::read_bad_year;    // year outside 1901-2099
inline constexpr fortio::read_status status_month = fortio::read_bad_month;  // month outside 1-12
inline constexpr fortio::read_status status_day = fortio::read_bad_day;      // day beyond its month

// Decodes the time columns of a record, layout (i4,5(1x,i2)): year in 1-4,
// month 6-7, day 9-10, hour 12-13, minute 15-16, second 18-19. Returns 0 or
// the fortio read status of the first field that does not hold an integer.
int decode_time(std::string_view datiso, record_time& t);

// Returns 0 when the coordinate library's time set-up accepts the date
// without stopping, else the status of the first refused item (year, month,
// day). Hour, minute and second are not checked: no two-column value of them
// can make the set-up stop.
int check_date(const record_time& t);

// An instant as one number that orders like the instants of valid records:
// YYYYMMDDhhmmss in decimal.
inline std::int64_t time_key(const record_time& t) {
  return ((((static_cast<std::int64_t>(t.iyear) * 100 + t.imon) * 100 + t.iday) * 100 + t.ih) * 100 + t.im) * 100 +
         t.is;
}

// The instant of a time_key as "YYYY-MM-DDThh:mm:ssZ".
std::string iso_time_of_key(std::int64_t key);

// Tilt class 1..9 of a dipole tilt in degrees; a value outside 1..9 means the
// tilt is beyond +-45 degrees.
int tilt_class(float diptan);

// Kp class 1..5 of a Kp code (0 to 28).
int kp_class(int kp);

// Class 1..edges.size() - 1 of value v among increasing edges (class i
// holds [edges[i - 1], edges[i])): 0 below the first edge, edges.size() at
// or above the last.
int edge_class(const std::vector<float>& edges, float v);

// Kp value of a Kp code, thirds rounded to three decimals (code 4, "1o": 1;
// code 3, "1-": 0.667); code 0 (no entry matched yet) is 0.
float kp_value(int code);

// Kp class of a Kp code in the run's classes: kp_class, or with Kp edges
// the edge class, 0 when the value lies beyond the edges.
int kp_class_of(const run_state& st, int kp);

// Cell index, counted from 1, of coordinate p on an axis starting at lo with
// cells of edge d; single precision as the binning has always done it.
int cell_index(float p, float lo, float d);

// True when the two libraries' dipole tilts (degrees) differ by at most the
// tolerance.
bool tilts_agree(float diptan, float tdiptan);

// Dipole tilt of the geomagnetic field library's current state, radians.
void gdiptil(float& ps);

// What a record decides by itself, before anything is counted, printed or
// binned: everything of record processing but the counters, the Kp carry-over
// from earlier records, the messages and the grids. Workers evaluate records
// in any order; the commit applies the outcomes in file order.
struct record_outcome {
  bool in_range = false;       // within 1.1 to 25 Earth radii: the record is counted
  bool tilt_rejected = false;  // the two libraries' tilts disagree (IGRF option only)
  bool kp_outside = false;     // the record's date lies outside the Kp table (Kp classes only)
  bool kp_matched = false;     // the Kp table holds an entry of the record's date and hour
  int kp_code = 0;             // that entry's Kp code
  int driver_class = 0;        // driver class combination; -1 when a driver has no usable sample
  int idta = 0;                // tilt class; outside 1..9 for a tilt beyond +-45 degrees
  int igx = 0, igy = 0, igz = 0;  // cell indices from 1; may lie outside the cube
  std::int64_t time_key = 0;   // the record's instant as time_key() gives it
  float diptan = 0.0f;         // coordinate library's dipole tilt, degrees
  float tdiptan = 0.0f;        // field library's dipole tilt, degrees (IGRF option only)
  float b[nb_components] = {};  // Bx, By, Bz (GSM, nT, after the optional IGRF subtraction) and |B|
};

class igrf_queue;

// Evaluates one record whose time passed check_date with this thread's
// library state and set-up memo. Reads only the options, the geometry and the
// Kp index of st. Library warnings go to this thread's output sink.
// Field in nT, position in km, both GSE. With a queue (not full), a record
// that needs the IGRF subtraction leaves it to the queue's flush: until
// then o.b holds the field before it (and no |B|).
void evaluate_record(const run_state& st, setup_memo& memo, const record_time& t, float bx, float by, float bz,
                     float px, float py, float pz, record_outcome& o, igrf_queue* igrf = nullptr);

// True when evaluating a record of this instant can neither print nor stop
// (no library warns of its year, and the run's hooks set no set-up seam):
// its evaluation may run ahead of the commits of the records before it.
bool evaluation_is_silent(const run_state& st, const record_time& t);

// Applies an evaluated record to the run, as the record's turn in file order:
// counters, Kp carry-over, messages, and the cell's count and sums.
void commit_record(run_state& st, const record_outcome& o);

// Offset in the grids of the cell an outcome will be binned into, for a hint
// to the memory system ahead of the commit (the Kp class of a record without
// a table entry is guessed from the current carry-over); npos when it lies
// outside the cube or the tilt classes.
std::size_t predicted_cell(const run_state& st, const record_outcome& o);

// The two libraries' state records of the calling thread, as they stand:
// a thread that evaluates records for a while between its own calls of the
// libraries gives them back as they were. A memo that thread evaluates with
// must then forget the states it held (forget_held_states).
struct library_states {
  library_states();   // saves them
  ~library_states();  // restores them
  library_states(const library_states&) = delete;
  library_states& operator=(const library_states&) = delete;

 private:
  struct records;
  std::unique_ptr<records> saved_;
};

// Makes a memo set up every library state again before it uses one, keeping
// its counters and its keep policy.
void forget_held_states(setup_memo& memo);

// Set-up reuse over the run so far: this thread's counts and those every
// worker has handed in.
setup_counts setup_statistics(run_state& st);

// Records held in arrays by a host (the Python module): row i is times[6i
// .. 6i+5] year, month, day, hour, minute, second (UT), b[3i ..] the field
// (nT, GSE), p[3i ..] the position (km, GSE).
struct record_rows {
  const std::int32_t* times = nullptr;
  const float* b = nullptr;
  const float* p = nullptr;
};

// Takes row i as a record: 0, or the read status of what a record file
// could not hold (a value that is not finite: read_bad_real; an hour,
// minute or second beyond two digits: read_bad_integer; a date the time
// set-up refuses: its check_date status).
int read_row(const record_rows& rows, std::size_t i, record_time& t, float& bx, float& by, float& bz, float& px,
             float& py, float& pz);

// Processes one record whose time passed check_date: frame set-up, GSE to GSM,
// radial range, optional IGRF subtraction with the tilt check, Kp and tilt
// classes, cell, binning; with the run's messages and counters.
// Field in nT, position in km, both GSE.
void process_record(run_state& st, const record_time& t, float bx, float by, float bz, float px, float py,
                    float pz);

}  // namespace voxfill
