// Four spacecraft crossing a synthetic current sheet: the curlometer's
// current density beside the sheet's own, then the shape criteria of the
// formation.
//
// The sheet is a Harris sheet, Bx = B0 tanh(z / L), with a guide field By
// and a small normal field Bz; its current runs along +y,
// J_y = (B0 / L) / cosh^2(z / L) / mu0. The formation, an irregular
// tetrahedron of about 400 km, moves along z through the sheet; where the
// sheet bends the field over a scale close to the formation's size the
// linear estimate departs from the sheet's current by some percent.
#include <array>
#include <cmath>
#include <string>

#include "fortio/fortio.h"
#include "tetra/tetra.h"

namespace {

constexpr float b0 = 20.f;            // lobe field, nT
constexpr float half_thickness = 1000.f;  // L, km
constexpr float guide = 3.f;          // By, nT
constexpr float normal_field = 1.f;   // Bz, nT
constexpr float mu0 = 1.2566371f;     // nT/km over this gives uA/m2

std::array<float, 3> sheet_field(float, float, float z) {
  return {b0 * std::tanh(z / half_thickness), guide, normal_field};
}

// The sheet's current density at height z, nA/m2 (along y).
float sheet_current(float z) {
  const float c = std::cosh(z / half_thickness);
  return 1000.f * (b0 / half_thickness) / (c * c) / mu0;
}

}  // namespace

int main() {
  // Spacecraft offsets from the formation centre, km (x, y, z of 1..4).
  const std::array<float, 12> offsets = {0.f,    0.f,   -150.f, 380.f, 40.f,   90.f,
                                         -170.f, 330.f, 110.f,  -160.f, -300.f, 60.f};
  // The formation sits 15 Earth radii down the tail.
  const float x0 = -95000.f, y0 = 4000.f;

  std::string line;
  fortio::put_line("   z centre    Jx curlo    Jy curlo    Jz curlo    Jy sheet   div B      angle J,B");
  fortio::put_line("     km         nA/m2       nA/m2       nA/m2       nA/m2     nT/m         deg");
  for (int step = -6; step <= 6; ++step) {
    const float zc = 500.f * step;
    std::array<float, 12> pos, mag;
    for (int k = 0; k < 4; ++k) {
      pos[3 * k] = x0 + offsets[3 * k];
      pos[3 * k + 1] = y0 + offsets[3 * k + 1];
      pos[3 * k + 2] = zc + offsets[3 * k + 2];
      const auto b = sheet_field(pos[3 * k], pos[3 * k + 1], pos[3 * k + 2]);
      mag[3 * k] = b[0], mag[3 * k + 1] = b[1], mag[3 * k + 2] = b[2];
    }
    float vjx, vjy, vjz, curl, div, ajb, elong, plana;
    tetra::cocurldiv(pos, mag, vjx, vjy, vjz, curl, div, ajb, elong, plana);
    float gx, gy, gz;
    tetra::cbaryclus(pos, gx, gy, gz);
    line.clear();
    fortio::put_f(line, gz, 11, 1);
    fortio::put_f(line, vjx, 12, 3);
    fortio::put_f(line, vjy, 12, 3);
    fortio::put_f(line, vjz, 12, 3);
    fortio::put_f(line, sheet_current(gz), 12, 3);
    fortio::put_1pe(line, div, 12, 3);
    fortio::put_f(line, ajb, 10, 2);
    fortio::put_line(line);
    if (step == 6) fortio::print("elongation", elong, "planarity", plana);
  }

  // Shape criteria of the formation (they do not depend on where it is).
  std::array<float, 12> pos;
  for (int k = 0; k < 12; ++k) pos[k] = offsets[k];
  tetra::cgeompara(pos);
  std::array<double, tetra::criteria_count> values;
  std::array<std::array<char, 46>, tetra::criteria_count> labels;
  tetra::cgeomcrit<46>(pos, values, labels, tetra::criteria_count);
  fortio::print("Quality criteria of the formation (1 for a regular tetrahedron, 24-25: 0)");
  for (int k = 0; k < tetra::criteria_count; ++k) {
    line.clear();
    fortio::put_i(line, k + 1, 4);
    line += "  ";
    line.append(labels[k].begin(), labels[k].end());
    fortio::put_f(line, values[k], 10, 4);
    fortio::put_line(line);
  }
  return 0;
}
