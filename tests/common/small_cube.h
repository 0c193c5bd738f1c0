// Run states of the grid builder over a small cube, for tests that look at
// every cell or write grid files of a few kilobytes.
#pragma once

#include <cmath>
#include <cstring>
#include <cstddef>

#include "voxfill/config.h"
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

// A cube of nx x ny x nz cells of 1 Earth radius centred on the Earth,
// grids reserved and zero; different counts per axis make any mix-up of the
// axes visible.
inline voxfill::run_state box_state(int nx, int ny, int nz, bool kp_on, bool sigrf = false) {
  voxfill::run_state st;
  st.kp_on = kp_on;
  st.sigrf = sigrf;
  st.geo.idimkp = kp_on ? 5 : 1;
  st.geo.nx = nx;
  st.geo.ny = ny;
  st.geo.nz = nz;
  st.geo.x2 = 0.5f * static_cast<float>(nx);
  st.geo.y2 = 0.5f * static_cast<float>(ny);
  st.geo.z2 = 0.5f * static_cast<float>(nz);
  st.geo.x1 = -st.geo.x2;
  st.geo.y1 = -st.geo.y2;
  st.geo.z1 = -st.geo.z2;
  st.geo.dx = st.geo.dy = st.geo.dz = 1.0f;
  voxfill::allocate_grids(st);
  return st;
}

// One sample of field (bx, by, bz) in cell (i, j, k) of tilt class idta and
// Kp class kp4, binned as record processing bins it (sums and spread).
inline void add_sample(voxfill::run_state& st, int i, int j, int k, int idta, int kp4, float bx, float by,
                       float bz) {
  const std::size_t c = st.geo.cell(i, j, k, idta, kp4);
  const float b[voxfill::nb_components] = {bx, by, bz, std::sqrt(bx * bx + by * by + bz * bz)};
  voxfill::add_sample(st.grid.at(c), b);
  st.nbdta = 9;
  ++st.nbin;
}

// Whether two stores hold the same cells, byte for byte (a block never
// reserved holds zeros).
inline bool same_cells(const voxfill::grid_storage& a, const voxfill::grid_storage& b) {
  if (a.size() != b.size()) return false;
  const voxfill::grid_cell zero{};
  for (std::size_t c = 0; c < a.size(); ++c) {
    const voxfill::grid_cell* x = a.find(c);
    const voxfill::grid_cell* y = b.find(c);
    if (std::memcmp(x ? x : &zero, y ? y : &zero, sizeof zero) != 0) return false;
  }
  return true;
}

}  // namespace testutil
