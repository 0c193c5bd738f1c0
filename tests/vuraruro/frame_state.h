// The library's whole frame state as one value, for exact comparisons of the
// state left by two set-ups.
#pragma once

#include <cstring>

#include "vuraruro/time_param.h"

namespace frame_state {

struct snapshot {
  vuraruro::timp00_rec r00;
  vuraruro::timp01_rec r01;
  vuraruro::timp02_rec r02;
  vuraruro::timp03_rec r03;
  vuraruro::timp04_rec r04;
  vuraruro::timp05_rec r05;
  vuraruro::timp06_rec r06;
  vuraruro::timp07_rec r07;
  vuraruro::timp08_rec r08;
  vuraruro::timp09_rec r09;
  vuraruro::timp10_rec r10;
  vuraruro::timp11_rec r11;
  vuraruro::timp12_rec r12;
  vuraruro::timp13_rec r13;
  vuraruro::timp14_rec r14;
  vuraruro::timp15_rec r15;
};

inline snapshot take() {
  using namespace vuraruro;
  return {timp00, timp01, timp02, timp03, timp04, timp05, timp06, timp07,
          timp08, timp09, timp10, timp11, timp12, timp13, timp14, timp15};
}

inline bool same_bits(const snapshot& a, const snapshot& b) {
  return std::memcmp(&a, &b, sizeof(snapshot)) == 0;
}

// Fills the records with another instant, so that a set-up which leaves a
// record untouched shows in the comparison that follows.
inline void scramble() { vuraruro::cp_time_param(1999, 1, 2, 3, 4, 5); }

// The state left by cp_time_param at an instant.
inline snapshot of_instant(int y, int mo, int d, int h, int mi, int s) {
  vuraruro::cp_time_param(y, mo, d, h, mi, s);
  return take();
}

}  // namespace frame_state
