// The cells of a run: what one cell holds, and the sparse store of a
// run's cells.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "voxfill/config.h"
#include "voxfill/engine.h"
#include "voxfill/zeroed_memory.h"

namespace voxfill {

// Number of real values per cell line: Bx, By, Bz, |B|.
inline constexpr int nb_components = 4;

struct run_state;

// Reserves the grid store of the run's geometry (no cell yet; blocks come
// as records land).
void allocate_grids(run_state& st);

// One cell of the grids: its number of samples, the four sums (Bx, By, Bz,
// |B|; GSM, nT) and, for the spread, the sums of squared differences from the
// cell's first sample (the shift, exact in float32), all in double: a float32
// sum of a million samples is already wrong in the third digit, and squares
// about a sample of the cell do not cancel as plain sums of squares would.
// Only the grid files have a fixed layout.
struct alignas(32) grid_cell {
  double sums[nb_components];     // sum of the samples
  double squares[nb_components];  // sum of (sample - shift)^2
  float shift[nb_components];     // the cell's first sample
  std::int64_t n;                 // samples
};
static_assert(sizeof(grid_cell) == 96);

// Adds one sample (Bx, By, Bz, |B|; GSM, nT) to a cell.
inline void add_sample(grid_cell& cell, const float* b) {
  if (cell.n == 0) {
    for (int k = 0; k < nb_components; ++k) cell.shift[k] = b[k];
  }
  ++cell.n;
  for (int k = 0; k < nb_components; ++k) {
    const double x = b[k];
    cell.sums[k] += x;
    const double d = x - static_cast<double>(cell.shift[k]);
    cell.squares[k] += d * d;
  }
}

// Adds the samples of cell `other` to `cell`: exact up to double rounding
// (the squares of `other` are moved onto the shift of `cell`).
inline void merge_cell(grid_cell& cell, const grid_cell& other) {
  if (other.n == 0) return;
  if (cell.n == 0) {
    cell = other;
    return;
  }
  const double nb = static_cast<double>(other.n);
  for (int k = 0; k < nb_components; ++k) {
    const double delta = static_cast<double>(other.shift[k]) - static_cast<double>(cell.shift[k]);
    const double d_other = other.sums[k] - nb * static_cast<double>(other.shift[k]);
    cell.squares[k] += other.squares[k] + 2.0 * delta * d_other + nb * delta * delta;
    cell.sums[k] += other.sums[k];
  }
  cell.n += other.n;
}

// The cells of a run, sparse: blocks of 8 x 8 x 8 cells of one class,
// handed out when a record first lands in them, so that memory follows the
// cells touched, not the cube (an orbit crosses a block over several cells
// whichever way it runs). Blocks come one after the other from large
// zeroed mappings in huge pages (nothing to clear, few TLB misses when
// records land far apart); a block once handed out stays until the store
// goes. A cell is named by its class and its indices from 0, or by its
// offset in geometry::cell order. The index lives on the heap: views of it
// stay valid when the store is moved.
class grid_storage {
 public:
  static constexpr int block_shift = 3;  // 8 cells per axis
  static constexpr int block_edge = 1 << block_shift;
  static constexpr std::size_t block_cells = std::size_t{1} << (3 * block_shift);
  struct index;

  grid_storage() = default;
  // A store of the cells of geometry g, none reserved; ends the run with
  // "Error allocating <n> bytes" when even the top of the block index does
  // not fit.
  explicit grid_storage(const geometry& g);
  ~grid_storage();
  grid_storage(grid_storage&& other) noexcept { swap(other); }
  grid_storage& operator=(grid_storage&& other) noexcept {
    swap(other);
    return *this;
  }

  std::size_t size() const;  // cells
  index* cells_index() const { return index_.get(); }

  // Cell (ix, iy, iz), from 0, of class cls, its block reserved first when
  // it has none: the commit's access. A block that cannot be reserved ends
  // the run with "Error allocating <n> bytes".
  static grid_cell& at(index* x, std::size_t cls, int ix, int iy, int iz);
  grid_cell& at(std::size_t cls, int ix, int iy, int iz) { return at(index_.get(), cls, ix, iy, iz); }
  // The same by offset in geometry::cell order.
  static grid_cell& at(index* x, std::size_t c);
  grid_cell& at(std::size_t c) { return at(index_.get(), c); }
  // Cell c, or nullptr when no record reached its block.
  const grid_cell* find(std::size_t c) const;

  // Reserves the block of cell c unless it has one: called by the threads
  // that evaluate records, so that the thread committing them in order
  // does not wait for the reservation. Changes no value, so it may run
  // beside the commit.
  void prefault(std::size_t c) const { at(index_.get(), c); }

  // Calls f(c, cell) for every cell of class cls whose block was reserved,
  // c its offset in the class (x fastest), block by block.
  template <class F>
  void for_each_reserved_cell(std::size_t cls, F&& f) const;

 private:
  void swap(grid_storage& other) noexcept;
  std::unique_ptr<index> index_;
};

// The block index, in two levels so that a cube of billions of cells costs
// little before its first record: a page of 16 x 16 x 16 block pointers (a
// region of 128^3 cells of one class) is made when a record first reaches
// one of its blocks. Then the mappings the blocks come from.
struct grid_storage::index {
  static constexpr int page_shift = 4;  // 16 blocks per axis
  static constexpr std::size_t page_blocks = std::size_t{1} << (3 * page_shift);
  using slot_t = std::atomic<grid_cell*>;

  explicit index(const geometry& g);
  ~index();
  int nx = 0, ny = 0, nz = 0;         // cells per axis
  std::size_t classes = 0;
  int npx = 0, npy = 0, npz = 0;      // pages per axis
  std::size_t npages = 0;
  std::unique_ptr<std::atomic<slot_t*>[]> pages;  // each: page_blocks slots, or nullptr
  // Held while a page or a block is made (once each: rare).
  std::mutex mutex;

  std::size_t page_of(std::size_t cls, int ix, int iy, int iz) const {
    const int s = block_shift + page_shift;
    return ((cls * static_cast<std::size_t>(npz) + static_cast<std::size_t>(iz >> s)) * static_cast<std::size_t>(npy) +
            static_cast<std::size_t>(iy >> s)) * static_cast<std::size_t>(npx) +
           static_cast<std::size_t>(ix >> s);
  }
  static std::size_t slot_of(int ix, int iy, int iz) {
    const int m = (1 << page_shift) - 1;
    return static_cast<std::size_t>((((iz >> block_shift) & m) << (2 * page_shift)) |
                                    (((iy >> block_shift) & m) << page_shift) | ((ix >> block_shift) & m));
  }
  static std::size_t cell_of(int ix, int iy, int iz) {
    const int m = block_edge - 1;
    return static_cast<std::size_t>(((iz & m) << (2 * block_shift)) | ((iy & m) << block_shift) | (ix & m));
  }
  // Block of page p, slot k, or nullptr when never reserved.
  grid_cell* find_block(std::size_t p, std::size_t k) const {
    const slot_t* page = pages[p].load(std::memory_order_acquire);
    return page ? page[k].load(std::memory_order_acquire) : nullptr;
  }
  // The slot of block k of page p, the page made when it has none; called
  // with the mutex held.
  slot_t& slot(std::size_t p, std::size_t k);
  // A zeroed block of cells, from the current mapping or a new one; called
  // with the mutex held.
  grid_cell* new_block();

 private:
  std::vector<huge_page_memory> mappings_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

inline std::size_t grid_storage::size() const {
  return index_ ? static_cast<std::size_t>(index_->nx) * static_cast<std::size_t>(index_->ny) *
                      static_cast<std::size_t>(index_->nz) * index_->classes
                : 0;
}

inline grid_cell& grid_storage::at(index* x, std::size_t cls, int ix, int iy, int iz) {
  const std::size_t p = x->page_of(cls, ix, iy, iz), k = index::slot_of(ix, iy, iz);
  grid_cell* b = x->find_block(p, k);
  if (!b) {
    std::lock_guard<std::mutex> hold(x->mutex);
    index::slot_t& slot = x->slot(p, k);
    b = slot.load(std::memory_order_acquire);
    if (!b) {
      b = x->new_block();
      slot.store(b, std::memory_order_release);
    }
  }
  return b[index::cell_of(ix, iy, iz)];
}

inline grid_cell& grid_storage::at(index* x, std::size_t c) {
  const std::size_t nx = static_cast<std::size_t>(x->nx), ny = static_cast<std::size_t>(x->ny),
                    nz = static_cast<std::size_t>(x->nz);
  return at(x, c / (nx * ny * nz), static_cast<int>(c % nx), static_cast<int>(c / nx % ny),
            static_cast<int>(c / (nx * ny) % nz));
}

inline const grid_cell* grid_storage::find(std::size_t c) const {
  const index& x = *index_;
  const std::size_t nx = static_cast<std::size_t>(x.nx), ny = static_cast<std::size_t>(x.ny),
                    nz = static_cast<std::size_t>(x.nz);
  const int ix = static_cast<int>(c % nx), iy = static_cast<int>(c / nx % ny), iz = static_cast<int>(c / (nx * ny) % nz);
  const grid_cell* b = x.find_block(x.page_of(c / (nx * ny * nz), ix, iy, iz), index::slot_of(ix, iy, iz));
  return b ? b + index::cell_of(ix, iy, iz) : nullptr;
}

template <class F>
void grid_storage::for_each_reserved_cell(std::size_t cls, F&& f) const {
  const index& x = *index_;
  const int ps = block_shift + index::page_shift, pe = 1 << index::page_shift;
  for (int pz = 0; pz < x.npz; ++pz) {
    for (int py = 0; py < x.npy; ++py) {
      for (int px = 0; px < x.npx; ++px) {
        const std::size_t p = x.page_of(cls, px << ps, py << ps, pz << ps);
        const index::slot_t* page = x.pages[p].load(std::memory_order_acquire);
        if (!page) continue;
        for (std::size_t k = 0; k < index::page_blocks; ++k) {
          const grid_cell* b = page[k].load(std::memory_order_acquire);
          if (!b) continue;
          const int bx = ((px * pe) + static_cast<int>(k & (pe - 1))) << block_shift;
          const int by = ((py * pe) + static_cast<int>((k >> index::page_shift) & (pe - 1))) << block_shift;
          const int bz = ((pz * pe) + static_cast<int>(k >> (2 * index::page_shift))) << block_shift;
          for (std::size_t i = 0; i < block_cells; ++i) {
            const int ix = bx + static_cast<int>(i & (block_edge - 1));
            const int iy = by + static_cast<int>((i >> block_shift) & (block_edge - 1));
            const int iz = bz + static_cast<int>(i >> (2 * block_shift));
            if (ix >= x.nx || iy >= x.ny || iz >= x.nz) continue;
            f((static_cast<std::size_t>(iz) * static_cast<std::size_t>(x.ny) + static_cast<std::size_t>(iy)) *
                      static_cast<std::size_t>(x.nx) +
                  static_cast<std::size_t>(ix),
              b[i]);
          }
        }
      }
    }
  }
}

// The grids as arrays of their own indices, over the cells: gridb[4 c + k]
// is sum k of cell c (the four sums of a cell are contiguous), nvalb[c] its
// count. Both reserve the cell's block.
struct gridb_view {
  grid_storage::index* cells = nullptr;
  double& operator[](std::size_t i) const {
    return grid_storage::at(cells, i / nb_components).sums[i % nb_components];
  }
};
struct nvalb_view {
  grid_storage::index* cells = nullptr;
  std::int64_t& operator[](std::size_t c) const { return grid_storage::at(cells, c).n; }
};

// Cell `at` of a partial result, as the store holds it.
inline grid_cell cell_of_partial(const grid_partial& p, std::size_t at) {
  grid_cell cell{};
  cell.n = p.counts[at];
  for (int k = 0; k < nb_components; ++k) {
    const std::size_t j = nb_components * at + static_cast<std::size_t>(k);
    cell.sums[k] = p.sums[j];
    cell.shift[k] = p.shifts[j];
    cell.squares[k] = p.squares[j];
  }
  return cell;
}

}  // namespace voxfill
