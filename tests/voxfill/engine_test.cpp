// The engine as hosts use it: several threads sharing one engine, and the
// totals it reports for records the Kp table says nothing about.
#include "voxfill/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// n records of 2004-09-01 (or of `year`), 4 s apart, along an orbit of 9.4
// Earth radii: row i of times (6 fields), b (nT) and pos (km), GSE.
struct rows {
  std::vector<std::int32_t> times;
  std::vector<float> b, pos;
  explicit rows(int n, int year = 2004) {
    for (int i = 0; i < n; ++i) {
      const int s = 4 * i;
      times.insert(times.end(), {year, 9, 1, s / 3600 % 24, s / 60 % 60, s % 60});
      const float a = 0.001f * static_cast<float>(i);
      b.insert(b.end(), {10.0f + std::sin(a), -5.0f, 3.0f * std::cos(a)});
      pos.insert(pos.end(), {60000.0f * std::cos(a), 60000.0f * std::sin(a), 2000.0f});
    }
  }
  std::size_t size() const { return b.size() / 3; }
};

voxfill::run_config quiet_config(int workers) {
  voxfill::run_config c;
  c.quiet = true;
  c.workers = workers;
  return c;
}

std::vector<std::int32_t> all_counts(const voxfill::engine& e) {
  const voxfill::cube_shape s = e.shape();
  const std::size_t cells = s.cells_per_class();
  std::vector<std::int32_t> counts(cells * static_cast<std::size_t>(s.tilt_classes * s.kp_classes));
  std::vector<float> means(4 * cells);
  for (int k = 1; k <= s.kp_classes; ++k) {
    for (int t = 1; t <= s.tilt_classes; ++t) {
      e.class_means(t, k, means.data(), counts.data() + cells * static_cast<std::size_t>((k - 1) * 9 + t - 1));
    }
  }
  return counts;
}

TEST(Engine, ThreadsSharingAnEngineTakeTurns) {
  // Two threads adding, a third reading totals and partials and merging:
  // every record is counted once and the cells are those of one thread's
  // run. Unguarded, the adds lost records or freed a chunk twice.
  const rows r(20000);
  const rows few(10);
  constexpr int rounds = 4;
  voxfill::engine shared(quiet_config(2));
  std::atomic<bool> go{false};
  const auto adder = [&] {
    while (!go.load()) {
    }
    for (int i = 0; i < rounds; ++i) shared.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
  };
  const auto reader = [&] {
    while (!go.load()) {
    }
    for (int i = 0; i < rounds; ++i) {
      voxfill::engine other(quiet_config(1));
      other.add_records(few.size(), few.times.data(), few.b.data(), few.pos.data());
      shared.merge(other);
      EXPECT_GE(shared.totals().records_read, 0);
      EXPECT_GE(shared.partial().counts.size(), 0u);
    }
  };
  std::thread a(adder), b(adder), c(reader);
  go = true;
  a.join(), b.join(), c.join();

  voxfill::engine serial(quiet_config(1));
  for (int i = 0; i < 2 * rounds; ++i) serial.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
  for (int i = 0; i < rounds; ++i) serial.add_records(few.size(), few.times.data(), few.b.data(), few.pos.data());
  const voxfill::run_totals got = shared.totals(), want = serial.totals();
  EXPECT_EQ(got.records_read, want.records_read);
  EXPECT_EQ(got.records_read, static_cast<std::int64_t>((2 * r.size() + few.size()) * rounds));
  EXPECT_EQ(got.binned, want.binned);
  EXPECT_TRUE(all_counts(shared) == all_counts(serial));
}

TEST(Engine, RecordsWithoutKpAddATotalsLineOnlyWhenThereAreAny) {
  for (const int year : {2004, 2026}) {
    voxfill::run_config c = quiet_config(1);
    c.kp_classes = true;
    c.kp_file = std::string(VOXFILL_DATA_DIR) + "/" + voxfill::default_kp_file;
    testing::internal::CaptureStdout();
    voxfill::engine e(c);
    const rows r(3, year);
    e.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
    e.print_totals();
    const std::string out = testing::internal::GetCapturedStdout();
    const voxfill::run_totals t = e.totals();
    EXPECT_EQ(t.records_counted, 3);
    if (year == 2026) {
      EXPECT_EQ(t.without_kp, 3);
      EXPECT_EQ(t.binned, 0);
      EXPECT_NE(out.find("\n nb errors Dip = 0\n nb without Kp = 3\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(t.without_kp, 0);
      EXPECT_EQ(t.binned, 3);
      EXPECT_EQ(out.find("without Kp"), std::string::npos) << out;
    }
  }
}

}  // namespace
