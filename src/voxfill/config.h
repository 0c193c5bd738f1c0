// A run's grid and classes: the checks of a configuration (check_config in
// engine.h) and the geometry and class axes it gives.
#pragma once

#include <cstddef>
#include <vector>

#include "voxfill/engine.h"

namespace voxfill {

struct run_state;

// Number of dipole-tilt classes (10 degrees each, -40 to +40).
inline constexpr int nb_tilt_classes = 9;

// Cube centred on the Earth, edges along the GSM axes; lengths in Earth radii.
struct geometry {
  int idimkp = 1;                 // number of Kp classes
  int ntilt = nb_tilt_classes;    // number of tilt classes
  int ndriver = 1;                // number of driver class combinations (1 without drivers)
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f, z1 = 0.0f, z2 = 0.0f;  // cube bounds
  float dx = 0.0f, dy = 0.0f, dz = 0.0f;                                  // cell edges
  int nx = 0, ny = 0, nz = 0;                                             // cells per axis

  std::size_t cells_per_class() const {
    return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  }
  std::size_t classes() const {
    return static_cast<std::size_t>(idimkp) * static_cast<std::size_t>(ntilt) * static_cast<std::size_t>(ndriver);
  }
  std::size_t total_cells() const { return cells_per_class() * classes(); }
  // Class of tilt class idta and Kp class kp4 (from 1) and driver class
  // combination d (from 0): Kp slowest, then tilt, then the drivers.
  std::size_t class_index(int idta, int kp4, int d = 0) const {
    return (static_cast<std::size_t>(kp4 - 1) * static_cast<std::size_t>(ntilt) + static_cast<std::size_t>(idta - 1)) *
               static_cast<std::size_t>(ndriver) +
           static_cast<std::size_t>(d);
  }
  // Offset of cell (igx, igy, igz) of class cls, indices from 1, in nvalb;
  // x varies fastest, then y, z, class.
  std::size_t cell_of_class(int igx, int igy, int igz, std::size_t cls) const {
    return ((cls * static_cast<std::size_t>(nz) + static_cast<std::size_t>(igz - 1)) * static_cast<std::size_t>(ny) +
            static_cast<std::size_t>(igy - 1)) * static_cast<std::size_t>(nx) +
           static_cast<std::size_t>(igx - 1);
  }
  // Offset of cell (igx, igy, igz, idta, kp4), all counted from 1, without
  // drivers (or in driver class combination 0).
  std::size_t cell(int igx, int igy, int igz, int idta, int kp4) const {
    return cell_of_class(igx, igy, igz, class_index(idta, kp4));
  }
};

// Geometry of the cube: with Kp classes 120 cells of 0.3 Earth radii per axis
// over +-18, otherwise 160 cells of 0.25 over +-20.
geometry make_geometry(bool kp_on);

// Geometry of a configuration: the grid builder's own (make_geometry of its
// Kp option) unless a cell size or half-width is given, with as many tilt
// and Kp classes as the configuration's edges make.
geometry make_geometry(const run_config& config);

// Stops the run ("***incoherence! aborted!!") when the cells of an axis do not
// span the cube exactly.
void check_coherence(const geometry& g);

// The class axes of a run (engine::class_axes).
std::vector<class_axis> class_axes(const run_state& st);

}  // namespace voxfill
