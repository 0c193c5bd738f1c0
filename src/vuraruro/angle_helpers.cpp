#include "vuraruro/angle_helpers.h"

#include <cmath>

#include "fortio/fortio.h"

namespace vuraruro {
namespace {

constexpr float full_turn = 360.0f;  // degrees
constexpr float half_turn = 180.0f;
constexpr double cosine_nudge = 1e-13;  // moves the cosine off +-1 before acos
constexpr float pi_f = 3.14159265f;

// Shorter way from one angle to another, degrees.
float short_step(float from, float to) {
  float diff = to - from;
  if (std::fabs(diff) > half_turn) diff += diff < 0.0f ? full_turn : -full_turn;
  return diff;
}

}  // namespace

float rmodulo(float a, float p) {
  if (p == 0.0f) return a;
  // The quotient stays a float: a whole number, without the overflow of an
  // integer conversion for large quotients.
  float ifloor = std::trunc(a / p);
  if (a * p <= 0.0f) ifloor -= 1.0f;
  return a - ifloor * p;
}

int imodulo(int ia, int ip) {
  if (ip == 0) return ia;
  // 64-bit: INT_MIN / -1 and the product of the signs cannot overflow.
  long long ifloor = static_cast<long long>(ia) / ip;
  if (ia == 0 || (ia < 0) != (ip < 0)) ifloor -= 1;
  return static_cast<int>(ia - ifloor * ip);
}

void cp_euler_interp(float a1, float b1, float c1, float a2, float b2, float c2, float ti,
                     float dt, float& ai, float& bi, float& ci) {
  if (dt == 0.0f) {
    // No interval: the start angles, as ti = 0 would give them.
    const float a = rmodulo(a1, full_turn), b = rmodulo(b1, full_turn),
                c = rmodulo(c1, full_turn);
    ai = a;
    bi = b;
    ci = c;
    return;
  }
  const float diff_a = rmodulo(a2 - a1, full_turn);
  const float diff_b = short_step(b1, b2);
  const float diff_c = short_step(c1, c2);
  const float a = rmodulo(a1 + diff_a * ti / dt, full_turn);
  const float b = rmodulo(b1 + diff_b * ti / dt, full_turn);
  const float c = rmodulo(c1 + diff_c * ti / dt, full_turn);
  ai = a;
  bi = b;
  ci = c;
}

namespace detail {
float angle_of_cosine(double cot) {
  if (cot >= 1.0) {
    fortio::print(" *** Vuraruro/cp_angle_and_ratio: cos > 1 !!!");
    fortio::print("                       angle set to 0.");
    return 0.0f;
  }
  if (cot < -1.0) {
    fortio::print(" *** Vuraruro/cp_angle_and_ratio: cos < -1 !!!");
    fortio::print("                       angle set to pi.");
    return pi_f;
  }
  return static_cast<float>(std::acos(cot));
}
}  // namespace detail

void cp_angle_and_ratio(float ux, float uy, float uz, float vx, float vy, float vz,
                        float& angle, float& ratio) {
  const double dux = ux, duy = uy, duz = uz, dvx = vx, dvy = vy, dvz = vz;
  const double ru = std::sqrt(dux * dux + duy * duy + duz * duz);
  const double rv = std::sqrt(dvx * dvx + dvy * dvy + dvz * dvz);
  if (ru == 0.0 || rv == 0.0) {
    fortio::print(" *** Vuraruro/cp_angle_and_ratio: zero-length vector, angle and ratio set to 0.");
    angle = 0.0f;
    ratio = 0.0f;
    return;
  }
  double cot = (dux * dvx + duy * dvy + duz * dvz) / (ru * rv);
  cot += cot >= 0.0 ? -cosine_nudge : cosine_nudge;
  const float r = static_cast<float>(ru / rv);
  angle = detail::angle_of_cosine(cot);
  ratio = r;
}

void cangrat(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
             float& ratio) {
  cp_angle_and_ratio(ux, uy, uz, vx, vy, vz, angle, ratio);
}

}  // namespace vuraruro
