/*
 * Batches IGRF subtraction over records while keeping commits in record order. igrf_queue::add
 * remembers each outcome at its batch slot, and flush subtracts the computed field and sets |B|.
 * serial_records holds silent evaluations until a batch fills, then commits them before any record
 * that is processed directly.
 */
#include "voxfill/igrf_queue.h"

#include <cmath>

namespace voxfill {

void igrf_queue::add(record_outcome& o, float x, float y, float z, const record_time& t) {
  // The field library's coefficients depend on the date alone.
  const std::int64_t date = (static_cast<std::int64_t>(t.iyear) * 100 + t.imon) * 100 + t.iday;
  // The slot index from batch_.add ties each outcome to hx[i], hy[i] and hz[i] in flush.
  pending_[batch_.add(x, y, z, date)] = &o;
}

void igrf_queue::flush() {
  const std::size_t n = batch_.size();
  if (n == 0) return;
  float hx[magfield::igrf_batch::capacity], hy[magfield::igrf_batch::capacity], hz[magfield::igrf_batch::capacity];
  batch_.compute(hx, hy, hz);
  for (std::size_t i = 0; i < n; ++i) {
    float* b = pending_[i]->b;
    const float bxg = b[0] - hx[i], byg = b[1] - hy[i], bzg = b[2] - hz[i];
    b[0] = bxg;
    b[1] = byg;
    b[2] = bzg;
    b[3] = std::sqrt(bxg * bxg + byg * byg + bzg * bzg);
  }
}

void serial_records::process(run_state& st, const record_time& t, float bx, float by, float bz, float px, float py,
                             float pz) {
  // Held records are committed first, so counters and messages keep record order.
  if (!st.sigrf || !evaluation_is_silent(st, t)) {
    flush(st);
    ++st.nbvec;
    process_record(st, t, bx, by, bz, px, py, pz);
    return;
  }
  // Flushes before outcomes_ or the batch would overflow.
  if (held_ == magfield::igrf_batch::capacity || queue_.full()) flush(st);
  evaluate_record(st, st.memo, t, bx, by, bz, px, py, pz, outcomes_[held_], &queue_);
  ++held_;
}

void serial_records::flush(run_state& st) {
  if (held_ == 0) return;
  queue_.flush();
  for (std::size_t i = 0; i < held_; ++i) {
    ++st.nbvec;
    commit_record(st, outcomes_[i]);
  }
  held_ = 0;
}

}  // namespace voxfill
