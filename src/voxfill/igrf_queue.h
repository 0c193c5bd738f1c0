// Records whose IGRF subtraction waits for a batch: the field library's
// synthesis runs on many records at once (magfield/igrf_batch.h), with the
// same floats as record by record.
#pragma once

#include <cstddef>

#include "magfield/igrf_batch.h"
#include "voxfill/record.h"
#include "voxfill/run_state.h"

namespace voxfill {

class igrf_queue {
 public:
  // True when flush must come before the next add.
  bool full() const { return batch_.full(); }
  bool empty() const { return batch_.size() == 0; }

  // Queues an outcome whose b[0..2] hold the record's field (GSM, nT) before
  // the subtraction, with the field library's state of the record's instant
  // (t) as the thread holds it now.
  void add(record_outcome& o, float x, float y, float z,  // position, GSM, the field library's Earth radii
           const record_time& t);

  // Subtracts the IGRF from every queued outcome and sets its |B|: the
  // outcomes are then what evaluate_record gives without a queue.
  void flush();

 private:
  magfield::igrf_batch batch_;
  record_outcome* pending_[magfield::igrf_batch::capacity];
};

// The serial record loop with its IGRF in batches: the commits of records
// whose evaluation prints nothing and cannot stop wait until their batch is
// computed, so that counters, messages and sums come out as from
// process_record record by record.
class serial_records {
 public:
  // As ++st.nbvec then process_record, or the same held for a batch.
  void process(run_state& st, const record_time& t, float bx, float by, float bz, float px, float py, float pz);
  // Commits every held record, in order. Due before anything else of the
  // run is printed or counted (a file's end, a bad record).
  void flush(run_state& st);

 private:
  igrf_queue queue_;
  std::size_t held_ = 0;
  record_outcome outcomes_[magfield::igrf_batch::capacity];
};

}  // namespace voxfill
