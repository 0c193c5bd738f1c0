// Writes the grid files of a small geometry through the grid builder's own
// output stage, for the Python grid reader's tests: 4 x 3 x 2 cells of one
// Earth radius (x from -2, y from -1.5, z from -1), with or without Kp classes,
// in the directory named for IGRF subtraction or not (the sums stay the same).
//   py_small_grid DIR kp_on(0|1) [igrf(0|1), default 0]
// Samples (cells counted from 1, tilt class, Kp class):
//   (2,3,1) tilt 5 Kp 1: one sample (3, 4, 0) nT
//   (4,1,2) tilt 1 Kp last: two samples (10, 0, 0) and (-10, 0, 0)
//   (1,2,2) tilt 9 Kp 1: three samples summing to (1, -2, 1e-3) with |B| sum 7
#include <filesystem>
#include <string>

#include "voxfill/grid_output.h"
#include "voxfill/config.h"
#include "voxfill/run_state.h"

namespace {

void add(voxfill::run_state& st, int i, int j, int k, int idta, int kp4, float bx, float by, float bz, float b,
         int n) {
  const std::size_t c = st.geo.cell(i, j, k, idta, kp4);
  const std::size_t s = c * voxfill::nb_components;
  st.gridb[s] += bx, st.gridb[s + 1] += by, st.gridb[s + 2] += bz, st.gridb[s + 3] += b;
  st.nvalb[c] += n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  std::filesystem::current_path(argv[1]);
  voxfill::run_state st;
  st.kp_on = std::string(argv[2]) == "1";
  st.sigrf = argc == 4 && std::string(argv[3]) == "1";
  voxfill::geometry& g = st.geo;
  g.idimkp = st.kp_on ? 5 : 1;
  g.x1 = -2.0f, g.x2 = 2.0f, g.y1 = -1.5f, g.y2 = 1.5f, g.z1 = -1.0f, g.z2 = 1.0f;
  g.dx = g.dy = g.dz = 1.0f;
  g.nx = 4, g.ny = 3, g.nz = 2;
  voxfill::allocate_grids(st);
  add(st, 2, 3, 1, 5, 1, 3.0f, 4.0f, 0.0f, 5.0f, 1);
  add(st, 4, 1, 2, 1, g.idimkp, 0.0f, 0.0f, 0.0f, 20.0f, 2);
  add(st, 1, 2, 2, 9, 1, 1.0f, -2.0f, 1e-3f, 7.0f, 3);
  st.nbdta = 9;
  voxfill::write_grids(st);
  return 0;
}
