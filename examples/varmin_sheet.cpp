// Minimum-variance analysis of a synthetic current-sheet crossing.
//
// The field rotates by 180 degrees in the sheet plane (L, M) while keeping a
// small normal component, as in a magnetopause crossing, plus Gaussian noise
// on every component. The sheet's normal N is chosen in GSE; the direction of
// least variance of the series should find it.
//
//   example_varmin_sheet            report and result on standard output
//   example_varmin_sheet report.txt the full report into report.txt through
//                                   output channel 10, the result on screen
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fortio/channel.h"
#include "fortio/fortio.h"
#include "vuraruro/varmin.h"

namespace {

constexpr int samples = 2000;
constexpr float field_nT = 40.0f;        // field strength in the sheet plane, nT
constexpr float normal_field_nT = 2.0f;  // field along the normal, nT
constexpr float noise_nT = 0.5f;         // standard deviation of the noise, nT
constexpr int report_channel = 10;

using vec = std::array<float, 3>;

vec unit(vec v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / len, v[1] / len, v[2] / len};
}

vec cross(const vec& a, const vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

int main(int argc, char** argv) {
  // The sheet's frame in GSE: N its normal, L and M in its plane.
  const vec n = unit({0.8f, 0.3f, 0.52f});
  const vec l = unit(cross({0.0f, 0.0f, 1.0f}, n));
  const vec m = cross(n, l);

  std::mt19937 gen(2026);
  std::normal_distribution<float> noise(0.0f, noise_nT);
  std::vector<float> bx(samples), by(samples), bz(samples);
  for (int k = 0; k < samples; ++k) {
    // Rotation angle across the sheet: 0 before, pi after, steepest inside.
    const float s = (float(k) - 0.5f * samples) / (0.1f * samples);
    const float angle = 0.5f * std::numbers::pi_v<float> * (1.0f + std::tanh(s));
    const float b_l = field_nT * std::cos(angle);
    const float b_m = field_nT * std::sin(angle);
    const std::size_t i = std::size_t(k);
    bx[i] = b_l * l[0] + b_m * m[0] + normal_field_nT * n[0] + noise(gen);
    by[i] = b_l * l[1] + b_m * m[1] + normal_field_nT * n[1] + noise(gen);
    bz[i] = b_l * l[2] + b_m * m[2] + normal_field_nT * n[2] + noise(gen);
  }

  std::FILE* report = nullptr;
  int channel = fortio::standard_output_channel;
  if (argc > 1) {
    report = std::fopen(argv[1], "w");
    if (report == nullptr) fortio::io_error(std::string("cannot create ") + argv[1]);
    fortio::attach_channel(report_channel, report);
    channel = report_channel;
  }

  vuraruro::mat33 covar, eigvec;
  vuraruro::vec3 lambda;
  vuraruro::mat_cp_varmin(channel, bx, by, bz, samples, 0, covar, lambda, eigvec);

  if (report != nullptr) {
    fortio::detach_channel(report_channel);
    if (std::fclose(report) != 0) fortio::io_error(std::string("cannot write ") + argv[1]);
  }

  // V3, the direction of least variance, is the estimated normal (z >= 0 by
  // convention, as the true normal here).
  const vec found = {vuraruro::mel(eigvec, 1, 3), vuraruro::mel(eigvec, 2, 3), vuraruro::mel(eigvec, 3, 3)};
  const float cosine = std::fabs(found[0] * n[0] + found[1] * n[1] + found[2] * n[2]);
  const float error_deg = std::acos(std::fmin(cosine, 1.0f)) * 180.0f / std::numbers::pi_v<float>;
  const auto put_vector = [](std::string line, const vec& v) {
    for (const float c : v) fortio::put_f(line, c, 10, 4);
    fortio::put_line(line);
  };
  fortio::put_line("");
  put_vector(" sheet normal, GSE:    ", n);
  put_vector(" least-variance axis:  ", found);
  fortio::print("angle between them, degrees:", error_deg);
  fortio::print("intermediate / least variance:", lambda[1] / lambda[2]);
  return 0;
}
