// Record processing: one measurement (time, GSE field and position) becomes a
// contribution to one cell of the grids, or is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fortio/status.h"
#include "voxfill/engine.h"
#include "voxfill/grid_storage.h"

namespace voxfill {

struct run_state;

// UT instant of a record, integers as decoded from its time columns.
struct record_time {
  int iyear = 0, imon = 0, iday = 0, ih = 0, im = 0, is = 0;
  friend bool operator==(const record_time&, const record_time&) = default;
};

// What the last record left in the two libraries' frame states. A record of
// the same instant reuses them instead of repeating the set-up: the set-ups
// are pure functions of the instant, so the state is bit-identical. Only
// instants whose set-up prints nothing are reused (a warning must repeat).
// Valid because nothing else sets those libraries during a run.
struct setup_memo {
  bool frame_valid = false;  // coordinate library set for frame_time
  record_time frame_time;
  bool field_valid = false;  // field library set for field_time
  record_time field_time;
  bool doy_valid = false;    // day of year of the date of doy_time
  record_time doy_time;
  int idoty = 0;
  // Date whose coefficients the field library holds (they follow the date
  // only): a shared field state of another date cannot be copied in alone.
  bool coeff_valid = false;
  int coeff_year = 0, coeff_doy = 0;
  // Seconds (from 1970) of the last record's instant: the next record is
  // guessed at the same step, and its shared set-ups fetched ahead.
  bool second_valid = false;
  std::int64_t second = 0;
  // Shared-table slot of the instant slot_time, worked out once for both
  // libraries' look-ups and keeps.
  record_time slot_time;
  std::size_t slot = 0;
  // Frame states this thread looked up in the shared table in the current
  // window, and found there; whether it keeps every state it sets up (else
  // a sample), as the last window's share of found states said.
  std::int64_t window_looked_up = 0, window_found = 0;
  bool keep_every_state = true;
  // While it keeps a sample only, it also looks up one instant in a sample
  // (these count its turns): lookups that find nothing cost a record more
  // than the set-up they would save.
  std::int64_t frame_turn = 0, field_turn = 0;
  // Library states this thread needed, and how many it copied from the
  // shared table instead of setting them up (the rest it set up itself or
  // still held); added to the table's totals and reset by flush_counts.
  std::int64_t frame_needed = 0, frame_shared = 0, frame_set = 0;
  std::int64_t field_needed = 0, field_shared = 0, field_set = 0;
};

// Totals of set-up reuse over a run (setup_memo's counters of every thread).
struct setup_counts {
  std::int64_t frame_needed = 0, frame_shared = 0, frame_set = 0;
  std::int64_t field_needed = 0, field_shared = 0, field_set = 0;
};

// The set-ups of recent instants, shared by every thread that evaluates
// records. Four spacecraft measure at the same whole seconds, usually in
// different files, and both libraries' set-ups depend on the whole second
// only: a thread that meets an instant another has set up copies the state
// records in (and repeats the lines that set-up printed) instead of
// repeating it. One slot per instant, the instant's second count modulo a
// prime number of slots, so that records at any whole-second cadence fill
// every slot before they reuse one; a later instant overwrites its slot.
// Readers never wait: a slot being written reads as absent.
class setup_table {
 public:
  // Library states kept per slot, 64-bit words: the coordinate library's 17
  // frame records; the field library's angles and matrices.
  static constexpr std::size_t frame_words = 55;
  static constexpr std::size_t field_words = 17;
  // Printed lines kept per slot (a set-up outside a library's years warns).
  static constexpr std::size_t text_bytes = 192;
  // Slots: a prime above a day of 4-second records, so that the files of
  // four spacecraft for one day share them.
  static constexpr std::size_t slots = 32771;

  // Reserves the slots (zeroed: pages come in only where instants land).
  setup_table();
  ~setup_table();
  setup_table(setup_table&&) noexcept;
  setup_table& operator=(setup_table&&) noexcept;

  // Copies the state kept for instant t of a library (0: coordinates, 1:
  // field) into words and its printed text into text; false when the slot
  // holds another instant or is being written.
  bool find(int library, std::size_t slot, const record_time& t, std::uint64_t* words, std::string& text) const;
  // Keeps a state; skipped when the slot is being written or the text does
  // not fit. Const: the table is a cache, the run's results do not change.
  void keep(int library, std::size_t slot, const record_time& t, const std::uint64_t* words,
            std::string_view text) const;
  // Slot of the instant `second` (seconds from 1970): the one argument of
  // find and keep for that instant.
  static std::size_t slot_of(std::int64_t second) {
    const std::int64_t n = static_cast<std::int64_t>(slots);
    return static_cast<std::size_t>(((second % n) + n) % n);
  }

  // Asks the memory system for the slots of the instant `second` (seconds
  // from 1970), of the coordinate library and, when `field` is true, of the
  // field library: the slots of a day's instants are far more than the
  // caches hold.
  void prefetch(std::int64_t second, bool field) const;

  // Adds a thread's counters to the totals and zeroes them.
  void flush_counts(setup_memo& memo) const;
  setup_counts counts() const;

 private:
  struct storage;
  std::unique_ptr<storage> storage_;
};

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
