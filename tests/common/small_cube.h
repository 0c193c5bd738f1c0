// Run states of the grid builder over a small cube, for tests that look at
// every cell or write grid files of a few kilobytes.
#pragma once

#include "voxfill/run.h"
#include "voxfill/run_state.h"

namespace testutil {

// Cube of +-20 Earth radii (the whole radial range of the kept records) with
// `cells` cells per axis, grids reserved and zero; 5 Kp classes with kp_on.
inline voxfill::run_state small_cube_state(int cells, bool kp_on, bool sigrf) {
  voxfill::run_state st;
  st.kp_on = kp_on;
  st.sigrf = sigrf;
  st.geo.idimkp = kp_on ? 5 : 1;
  st.geo.x1 = st.geo.y1 = st.geo.z1 = -20.0f;
  st.geo.x2 = st.geo.y2 = st.geo.z2 = 20.0f;
  st.geo.dx = st.geo.dy = st.geo.dz = 40.0f / static_cast<float>(cells);
  st.geo.nx = st.geo.ny = st.geo.nz = cells;
  voxfill::allocate_grids(st);
  return st;
}

}  // namespace testutil
