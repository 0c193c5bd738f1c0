// Statistics of one class from a partial result, for hosts that read a
// run's classes one variable at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/grid_output.h"

namespace voxfill {

namespace {

geometry geometry_of(const cube_shape& s) {
  geometry g;
  g.nx = s.nx;
  g.ny = s.ny;
  g.nz = s.nz;
  return g;
}

// Calls f(i, cell) for every cell of class cls in p, i its offset in file
// order.
template <class F>
void for_each_cell_of_class(const grid_partial& p, const cube_shape& s, std::size_t cls, F&& f) {
  const geometry g = geometry_of(s);
  const std::size_t cells = g.cells_per_class();
  const auto first = std::lower_bound(p.cells.begin(), p.cells.end(), cls * cells);
  const auto last = std::lower_bound(first, p.cells.end(), (cls + 1) * cells);
  for (auto it = first; it != last; ++it) {
    const std::size_t at = static_cast<std::size_t>(it - p.cells.begin());
    grid_cell cell{};
    cell.n = p.counts[at];
    for (int k = 0; k < nb_components; ++k) {
      const std::size_t j = nb_components * at + static_cast<std::size_t>(k);
      cell.sums[k] = p.sums[j];
      cell.shift[k] = p.shifts[j];
      cell.squares[k] = p.squares[j];
    }
    f(file_order(g, *it - cls * cells), cell);
  }
}

void check_partial(const grid_partial& p) {
  const std::size_t n = p.cells.size();
  if (p.sums.size() != nb_components * n || p.shifts.size() != nb_components * n ||
      p.squares.size() != nb_components * n || p.counts.size() != n || !std::is_sorted(p.cells.begin(), p.cells.end())) {
    fortio::io_error("not a partial result of an engine: cells unsorted or arrays of other lengths");
  }
}

}  // namespace

void partial_class_values(const grid_partial& p, const cube_shape& s, std::size_t cls, cell_statistic what, int k,
                          float* out) {
  check_partial(p);
  if (k < 0 || k >= nb_components) fortio::io_error("no component " + std::to_string(k) + " of a cell");
  std::fill(out, out + s.cells_per_class(), std::numeric_limits<float>::quiet_NaN());
  for_each_cell_of_class(p, s, cls, [&](std::size_t i, const grid_cell& cell) {
    out[i] = what == cell_statistic::mean ? cell_mean(cell, k) : cell_std(cell, k);
  });
}

void partial_class_counts(const grid_partial& p, const cube_shape& s, std::size_t cls, std::uint32_t* out) {
  check_partial(p);
  std::fill(out, out + s.cells_per_class(), 0u);
  for_each_cell_of_class(p, s, cls, [&](std::size_t i, const grid_cell& cell) {
    out[i] = static_cast<std::uint32_t>(cell.n);
  });
}

}  // namespace voxfill
