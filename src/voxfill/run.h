// Run driver of the grid builder: operator dialogue, geometry, grids, Kp
// table, file stage, totals, output stage, termination.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "voxfill/run_state.h"

namespace voxfill {

// Termination text of a complete run.
inline constexpr std::string_view normal_termination = "voxfill.exe  : NORMAL TERMINATION";

// First three characters of an answer line, blank-filled.
std::array<char, 3> answer_text(std::string_view line);

// An option is on when its answer starts with "Yes" or "yes", or is a lone
// "y" (blank-filled).
bool answer_is_yes(const std::array<char, 3>& text);

// Geometry of the cube: with Kp classes 120 cells of 0.3 Earth radii per axis
// over +-18, otherwise 160 cells of 0.25 over +-20.
geometry make_geometry(bool kp_on);

// Geometry of a configuration: the grid builder's own (make_geometry of its
// Kp option) unless a cell size or half-width is given, with as many tilt
// and Kp classes as the configuration's edges make.
geometry make_geometry(const run_config& config);

// The counters of a run as engine::totals gives them.
run_totals totals_of(const run_state& st);

// Cell `at` of a partial result, as the store holds it.
grid_cell cell_of_partial(const grid_partial& p, std::size_t at);

// The class axes of a run (engine::class_axes).
std::vector<class_axis> class_axes(const run_state& st);

// Stops the run ("***incoherence! aborted!!") when the cells of an axis do not
// span the cube exactly.
void check_coherence(const geometry& g);

// Reserves both grids of the geometry, zeroed; ends the run with
// "Error allocating <n> bytes" when the memory is not there.
void allocate_grids(run_state& st);

// The whole run of the operator dialogue, reading the answers and file names
// from `in`.
// Never returns: the run ends with its termination stop or an error.
[[noreturn]] void run(std::FILE* in);

}  // namespace voxfill
