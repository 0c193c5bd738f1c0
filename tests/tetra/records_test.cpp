// The shared records: zero at the start of every thread, and one thread's
// analysis does not reach another's records.
#include "tetra/records.h"

#include <gtest/gtest.h>

#include <thread>

#include "tetra/tetra.h"
#include "tetra_testing.h"

namespace tetra {
namespace {

using namespace tetra_testing;

// Walks the float members of each of the fifteen shared records and folds every comparison into
// one flag, so a single nonzero value in any record makes the result false.
bool all_zero() {
  bool zero = true;
  auto check = [&](const auto& rec) {
    for (float m : members(rec)) zero = zero && m == 0.f;
  };
  check(distan), check(surfac), check(normal), check(angles), check(volume), check(sphere);
  check(imat1), check(satel), check(base), check(field), check(estim), check(densit);
  check(vdensi), check(determ), check(divdeb);
  return zero;
}

// This thread runs the full chain (curl and divergence, geometry, barycentric base and estimate)
// so its vdensi and distan records hold nonzero results before the second thread starts.
TEST(Records, EachThreadStartsAtZeroAndKeepsItsOwn) {
  const pos12 s = right_angled();
  const pos12 b{0, 0, 0, 0, 10, 0, -10, 0, 0, 0, 0, 0};
  float vjx, vjy, vjz, curl, div, ajb, elong, plana;
  cocurldiv(s, b, vjx, vjy, vjz, curl, div, ajb, elong, plana);
  cgeompara(s);
  inipobary(s);
  inimabary(b);
  float q;
  calbabary(q);
  estibbary();
  const float mine = vdensi.gjz134;
  ASSERT_NE(mine, 0.f);
  bool other_started_at_zero = false;
  float other_current = -1.f;
  // The second thread first checks that it sees zeroed records, then runs cocurldiv on a formation
  // twice the size, so it writes into records from different input.
  std::thread other([&] {
    other_started_at_zero = all_zero();
    pos12 bigger = s;
    for (float& v : bigger) v *= 2.f;
    cocurldiv(bigger, b, vjx, vjy, vjz, curl, div, ajb, elong, plana);
    other_current = vdensi.gjz134;
  });
  other.join();
  EXPECT_TRUE(other_started_at_zero);
  EXPECT_NE(other_current, 0.f);
  // The value taken before the thread ran must come back unchanged, and d12 must still be the
  // right-angled formation's edge of 10 rather than the doubled formation's edge.
  EXPECT_EQ(vdensi.gjz134, mine);
  EXPECT_FLOAT_EQ(distan.d12, 10.f);
}

}  // namespace
}  // namespace tetra
