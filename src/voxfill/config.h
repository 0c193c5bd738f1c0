// A run's grid and classes: the checks of a configuration (check_config in
// engine.h) and the geometry and class axes it gives.
#pragma once

#include <vector>

#include "voxfill/engine.h"
#include "voxfill/run_state.h"

namespace voxfill {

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
