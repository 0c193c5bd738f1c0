// IGRF subtraction in batches: evaluate_record with a queue, once flushed,
// gives the outcome it gives without one, bit for bit; the serial loop that
// holds commits for a batch prints, counts and bins as process_record does
// record by record. Oracle: the record by record path.
#include "voxfill/igrf_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/small_cube.h"
#include "fortio/fortio.h"
#include "voxfill/record.h"

namespace {

using voxfill::record_time;

struct held_back_record {
  record_time t;
  float b[3];  // GSE, nT
  float p[3];  // GSE, km
};

// A new second for each record: a polar orbit sampled every 4 s (one
// spacecraft, as read file by file), then random positions in the cube on
// random dates (lanes of mixed dates, degrees from 3 to 13), the years the
// libraries warn of among them.
std::vector<held_back_record> held_back_records() {
  std::vector<held_back_record> recs;
  constexpr float re = 6371.2f;
  for (int i = 0; i < 3000; ++i) {
    const int s = 4 * i;
    const float angle = static_cast<float>(i) * 0.004f;
    const float r = 1.2f + 10.f * (1.f - std::cos(angle));
    recs.push_back({{2004, 9, 1 + s / 86400, s / 3600 % 24, s / 60 % 60, s % 60},
                    {20.f * std::sin(angle), -5.f, 30.f * std::cos(angle)},
                    {r * re * std::cos(angle), 0.3f * r * re, r * re * std::sin(angle)}});
  }
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> pos(-24.f * re, 24.f * re), field(-300.f, 300.f);
  std::uniform_int_distribution<int> year(1960, 2035), month(1, 12), day(1, 28), sixty(0, 59), hour(0, 23);
  record_time t{2010, 1, 1, 0, 0, 0};
  for (int i = 0; i < 3000; ++i) {
    if (i % 3 == 0) t = {year(rng), month(rng), day(rng), hour(rng), sixty(rng), sixty(rng)};
    recs.push_back({t, {field(rng), field(rng), field(rng)}, {pos(rng), pos(rng), pos(rng)}});
  }
  return recs;
}

void append_text(void* context, std::string_view text) { static_cast<std::string*>(context)->append(text); }

// What this thread prints while alive goes into a string.
struct captured {
  captured() : previous(fortio::set_thread_output_sink({append_text, &text})) {}
  ~captured() { fortio::set_thread_output_sink(previous); }
  std::string text;
  fortio::output_sink previous;
};

TEST(IgrfQueue, AFlushedOutcomeIsTheRecordByRecordOneBitForBit) {
  const std::vector<held_back_record> recs = held_back_records();
  {
    voxfill::run_state st = testutil::small_cube_state(4, false, true);
    std::vector<voxfill::record_outcome> want(recs.size()), got(recs.size());
    const captured quiet;
    {
      voxfill::setup_memo memo;
      for (std::size_t i = 0; i < recs.size(); ++i) {
        const held_back_record& r = recs[i];
        voxfill::evaluate_record(st, memo, r.t, r.b[0], r.b[1], r.b[2], r.p[0], r.p[1], r.p[2], want[i]);
      }
    }
    voxfill::setup_memo memo;
    voxfill::forget_held_states(memo);
    voxfill::igrf_queue queue;
    std::size_t queued = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      if (queue.full()) queue.flush();
      const held_back_record& r = recs[i];
      voxfill::evaluate_record(st, memo, r.t, r.b[0], r.b[1], r.b[2], r.p[0], r.p[1], r.p[2], got[i], &queue);
      if (!queue.empty()) ++queued;
    }
    queue.flush();
    EXPECT_GT(queued, recs.size() / 2);
    int differ = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      if (std::memcmp(&want[i], &got[i], sizeof want[i]) != 0 && ++differ <= 3) {
        ADD_FAILURE() << "record " << i << " (" << recs[i].t.iyear << "): b " << got[i].b[0] << " " << got[i].b[3]
                      << " against " << want[i].b[0] << " " << want[i].b[3];
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

// The serial loop against process_record: the same lines in the same order
// (the first records' trace lines, then a warned year's set-up lines between
// them), the same counters and the same cells, bit for bit.
TEST(SerialRecords, HeldCommitsPrintCountAndBinAsRecordByRecord) {
  std::vector<held_back_record> recs = held_back_records();
  // A year both libraries warn of after three records of a quiet one: the
  // records before it are committed (and traced) before its warnings.
  recs.insert(recs.begin() + 3, held_back_record{{2031, 2, 3, 4, 5, 6}, {1.f, 2.f, 3.f}, {30000.f, 20000.f, 10000.f}});
  struct run {
    voxfill::run_state st = testutil::small_cube_state(4, false, true);
    std::string printed;
  } plain, held;
  plain.st.nf = held.st.nf = 1;
  {
    const captured out;
    for (const held_back_record& r : recs) {
      ++plain.st.nbvec;
      voxfill::process_record(plain.st, r.t, r.b[0], r.b[1], r.b[2], r.p[0], r.p[1], r.p[2]);
    }
    plain.printed = out.text;
  }
  {
    const captured out;
    voxfill::serial_records serial;
    for (const held_back_record& r : recs) serial.process(held.st, r.t, r.b[0], r.b[1], r.b[2], r.p[0], r.p[1], r.p[2]);
    serial.flush(held.st);
    held.printed = out.text;
  }
  EXPECT_NE(plain.printed.find("RECALC_08 WARNS"), std::string::npos);
  EXPECT_EQ(held.printed, plain.printed);
  EXPECT_EQ(held.st.nbvec, plain.st.nbvec);
  EXPECT_EQ(held.st.nt, plain.st.nt);
  EXPECT_EQ(held.st.nbin, plain.st.nbin);
  EXPECT_EQ(held.st.nout, plain.st.nout);
  EXPECT_EQ(held.st.nblorej, plain.st.nblorej);
  EXPECT_GT(plain.st.nbin, 1000);
  int cells_differ = 0;
  for (std::size_t c = 0; c < plain.st.geo.total_cells(); ++c) {
    if (held.st.nvalb[c] != plain.st.nvalb[c]) ++cells_differ;
    for (int k = 0; k < voxfill::nb_components; ++k) {
      const double a = held.st.gridb[4 * c + k], b = plain.st.gridb[4 * c + k];
      if (std::memcmp(&a, &b, sizeof a) != 0) ++cells_differ;
    }
  }
  EXPECT_EQ(cells_differ, 0);
}

}  // namespace
