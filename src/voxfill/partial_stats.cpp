// Statistics of one class from a partial result, for hosts that read a
// run's classes one variable at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/grid_output.h"
#include "voxfill/config.h"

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
  // Only the cube's three sizes are set; every other field of the geometry keeps its default.
  const geometry g = geometry_of(s);
  const std::size_t cells = g.cells_per_class();
  // Cell numbers are global: class cls owns the range [cls*cells, (cls+1)*cells). With 1000 cells
  // per class and cls 2, the two binary searches bound the entries from 2000 up to, but not
  // including, 3000. This only works on sorted cells, which check_partial requires.
  const auto first = std::lower_bound(p.cells.begin(), p.cells.end(), cls * cells);
  const auto last = std::lower_bound(first, p.cells.end(), (cls + 1) * cells);
  for (auto it = first; it != last; ++it) {
    const std::size_t at = static_cast<std::size_t>(it - p.cells.begin());
    // Subtracting cls*cells gives the cell's number within its class, which file_order turns into
    // the output offset. `at` is the entry's position, used to read its sums, shifts, squares and
    // count from the parallel arrays.
    f(file_order(g, *it - cls * cells), cell_of_partial(p, at));
  }
}

// Each cell carries nb_components sums, shifts and squares but only one count.
void check_lengths(const grid_partial& p) {
  const std::size_t n = p.cells.size();
  if (p.sums.size() != nb_components * n || p.shifts.size() != nb_components * n ||
      p.squares.size() != nb_components * n || p.counts.size() != n) {
    fortio::io_error("not a partial result of an engine: cells, sums, shifts, squares and counts differ in length");
  }
}

void check_partial(const grid_partial& p) {
  check_lengths(p);
  // A sort is required because for_each_cell_of_class finds a class's cells by binary search.
  if (!std::is_sorted(p.cells.begin(), p.cells.end())) fortio::io_error("a partial result not sorted (sort_partial)");
}

}  // namespace

void sort_partial(grid_partial& p) {
  check_lengths(p);
  const std::size_t n = p.cells.size();
  // An index permutation is sorted and then all five arrays are gathered through it, so every cell
  // keeps its own statistics. std::sort is not stable, so entries with the same cell number keep
  // no fixed order.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p.cells[a] < p.cells[b]; });
  grid_partial sorted;
  sorted.cells.reserve(n);
  sorted.counts.reserve(n);
  for (const std::size_t i : order) {
    sorted.cells.push_back(p.cells[i]);
    sorted.counts.push_back(p.counts[i]);
    // Cell i's components begin at nb_components*i in the sums, shifts and squares arrays.
    const std::size_t at = nb_components * i;
    sorted.sums.insert(sorted.sums.end(), p.sums.begin() + static_cast<std::ptrdiff_t>(at),
                       p.sums.begin() + static_cast<std::ptrdiff_t>(at + nb_components));
    sorted.shifts.insert(sorted.shifts.end(), p.shifts.begin() + static_cast<std::ptrdiff_t>(at),
                         p.shifts.begin() + static_cast<std::ptrdiff_t>(at + nb_components));
    sorted.squares.insert(sorted.squares.end(), p.squares.begin() + static_cast<std::ptrdiff_t>(at),
                          p.squares.begin() + static_cast<std::ptrdiff_t>(at + nb_components));
  }
  p.cells = std::move(sorted.cells);
  p.counts = std::move(sorted.counts);
  p.sums = std::move(sorted.sums);
  p.shifts = std::move(sorted.shifts);
  p.squares = std::move(sorted.squares);
}

void partial_class_values(const grid_partial& p, const cube_shape& s, std::size_t cls, cell_statistic what, int k,
                          float* out) {
  check_partial(p);
  // `out` must hold s.cells_per_class() floats.
  if (k < 0 || k >= nb_components) fortio::io_error("no component " + std::to_string(k) + " of a cell");
  // Cells absent from the partial result stay NaN.
  std::fill(out, out + s.cells_per_class(), std::numeric_limits<float>::quiet_NaN());
  for_each_cell_of_class(p, s, cls, [&](std::size_t i, const grid_cell& cell) {
    out[i] = what == cell_statistic::mean ? cell_mean(cell, k) : cell_std(cell, k);
  });
}

void partial_class_counts(const grid_partial& p, const cube_shape& s, std::size_t cls, std::uint32_t* out) {
  check_partial(p);
  // Absent cells count 0; a present cell's n is narrowed to 32 bits.
  std::fill(out, out + s.cells_per_class(), 0u);
  for_each_cell_of_class(p, s, cls, [&](std::size_t i, const grid_cell& cell) {
    out[i] = static_cast<std::uint32_t>(cell.n);
  });
}

}  // namespace voxfill
