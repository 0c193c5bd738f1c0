// State of one grid-builder run: options, grid geometry, the grids, the Kp
// table and the counters. The engine owns it from start to end and hands it
// by reference to the file stage, record processing and the output stage.
#pragma once

#include <cstdint>
#include <vector>

#include "kp/kp.h"
#include "voxfill/config.h"
#include "voxfill/engine.h"
#include "voxfill/grid_storage.h"
#include "voxfill/record.h"
#include "voxfill/run_hooks.h"
#include "voxfill/thread_start.h"

namespace voxfill {

struct run_state {
  // Options: Kp classes, IGRF subtraction.
  bool kp_on = false;
  bool sigrf = false;
  // No per-file lines and no per-record progress lines (command line -q,
  // and hosts that feed arrays).
  bool quiet = false;

  geometry geo;

  // The cells in the order of geometry::cell; gridb (4 sums per cell) and
  // nvalb (samples per cell) are views of them.
  grid_storage grid;
  gridb_view gridb;
  nvalb_view nvalb;

  // Radial range of the kept records, Earth radii.
  float rmin = r_min, rmax = r_max;
  // Class edges: tilt in degrees, Kp in Kp units (thirds as 0.333, 0.667);
  // class i holds [edges[i], edges[i + 1]). Empty: the nine tilt classes of
  // tilt_class and the five Kp classes of kp_class.
  std::vector<float> tilt_edges;
  std::vector<float> kp_edges;
  // Driver class axes; a record's driver class combination is the sum of
  // each series' class times its stride (the last axis fastest).
  std::vector<driver_series> drivers;
  std::vector<int> driver_strides;

  // Kp table (filled only with the Kp option) and its lookup index.
  std::vector<kp::datim_text> datim;
  std::vector<int> ikp;
  int nrec = 0;
  kp::kp_index kp_idx;

  // Counters. The run-wide record counts are 64-bit: a long campaign passes
  // 2^31 records.
  int nf = 0;                 // measurement files opened
  std::int64_t nt = 0;        // records counted in the current file
  std::int64_t ntot = 0;      // records counted in the run
  std::int64_t nerrr = 0;     // records that could not be read
  std::int64_t nerrd = 0;     // records with a tilt class outside 1..9
  std::int64_t nblorej = 0;   // records rejected by the tilt-consistency check
  // Records handed to record processing so far in the run (read without error,
  // time and date accepted); shown after nblorej on the rejection line so the
  // operator sees the rejected share.
  std::int64_t nbvec = 0;
  std::int64_t nbin = 0;  // records added to a cell
  // Records in the radial range that find no cell: dated outside the Kp
  // table (Kp classes only), outside the cube, or without a driver sample.
  // With nerrd, nblorej and nbin every counted record is in exactly one of
  // them.
  std::int64_t nokp = 0;
  std::int64_t nout = 0;
  std::int64_t nodrv = 0;  // records without a usable sample of a driver
  // Earliest and latest instant of the records handed to processing
  // (time_key); first > last while there was none.
  std::int64_t first_time_key = INT64_MAX;
  std::int64_t last_time_key = -1;

  setup_memo memo;
  setup_table setups;

  int kp = 0;     // Kp code of the last record that found a table entry
  int nbdta = 0;  // 9 once a record reached the tilt-class step, else 0

  // Test seams (none in a real run) and whether the run said it got fewer
  // threads than it asked for.
  run_hooks hooks;
  mutable shortage_report thread_shortage;
};

// The counters of a run as engine::totals gives them.
inline run_totals totals_of(const run_state& st) {
  run_totals t;
  t.files = st.nf;
  t.records_read = st.nbvec;
  t.records_counted = st.ntot;
  t.read_errors = st.nerrr;
  t.tilt_errors = st.nerrd;
  t.tilt_rejected = st.nblorej;
  t.without_kp = st.nokp;
  t.without_driver = st.nodrv;
  t.outside_cube = st.nout;
  t.binned = st.nbin;
  if (st.first_time_key <= st.last_time_key) {
    t.first_time = iso_time_of_key(st.first_time_key);
    t.last_time = iso_time_of_key(st.last_time_key);
  }
  return t;
}

}  // namespace voxfill
