#include "voxfill/grid_storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "fortio/fortio.h"
#include "voxfill/run_state.h"

namespace voxfill {


namespace {
// Bytes of each mapping blocks come from: 32 huge pages, so that a run of
// a few touched blocks maps little and a run that touches every block
// maps rarely.
constexpr std::size_t mapping_bytes = 32 * huge_page_bytes;
}  // namespace

grid_storage::index::index(const geometry& g)
    : nx(g.nx), ny(g.ny), nz(g.nz), classes(g.classes()) {
  const int region = 1 << (block_shift + page_shift);
  npx = (nx + region - 1) / region;
  npy = (ny + region - 1) / region;
  npz = (nz + region - 1) / region;
  npages = classes * static_cast<std::size_t>(npx) * static_cast<std::size_t>(npy) * static_cast<std::size_t>(npz);
  pages = std::make_unique<std::atomic<slot_t*>[]>(std::max<std::size_t>(npages, 1));
}

grid_storage::index::~index() {
  for (std::size_t i = 0; i < npages; ++i) delete[] pages[i].load(std::memory_order_relaxed);
}

grid_storage::index::slot_t& grid_storage::index::slot(std::size_t p, std::size_t k) {
  std::atomic<slot_t*>& top = pages[p];
  slot_t* page = top.load(std::memory_order_acquire);
  if (!page) {
    page = new (std::nothrow) slot_t[page_blocks]();
    if (!page) {
      fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(page_blocks * sizeof(slot_t))) +
                       " bytes");
    }
    top.store(page, std::memory_order_release);
  }
  return page[k];
}

grid_cell* grid_storage::index::new_block() {
  constexpr std::size_t bytes = block_cells * sizeof(grid_cell);
  static_assert(bytes <= mapping_bytes && huge_page_bytes % alignof(grid_cell) == 0);
  if (next_ == nullptr || static_cast<std::size_t>(end_ - next_) < bytes) {
    // Zeroed pages where cells are written first: the mapping needs no
    // clearing, and its pages come in as records land.
    mappings_.emplace_back(mapping_bytes, bytes);
    next_ = mappings_.back().get();
    end_ = next_ + mapping_bytes;
  }
  grid_cell* b = reinterpret_cast<grid_cell*>(next_);
  next_ += bytes;
  return b;
}

grid_storage::grid_storage(const geometry& g) {
  // The top of the index is all a store costs before its first record: 8
  // bytes per region of 128^3 cells of a class.
  const std::size_t region = std::size_t{1} << (block_shift + index::page_shift);
  const auto pages_on = [region](int n) { return (static_cast<std::size_t>(n) + region - 1) / region; };
  const long double npages = static_cast<long double>(g.classes()) * pages_on(g.nx) * pages_on(g.ny) * pages_on(g.nz);
  const auto bytes = [npages] { return std::to_string(static_cast<unsigned long long>(npages * sizeof(void*))); };
  if (npages * sizeof(void*) > static_cast<long double>(std::numeric_limits<std::size_t>::max() / 4)) {
    fortio::io_error("Error allocating " + bytes() + " bytes");
  }
  try {
    index_ = std::make_unique<index>(g);
  } catch (const std::bad_alloc&) {
    fortio::io_error("Error allocating " + bytes() + " bytes");
  }
}

grid_storage::~grid_storage() = default;

void grid_storage::swap(grid_storage& other) noexcept {
  std::swap(index_, other.index_);
}

void allocate_grids(run_state& st) {
  st.grid = grid_storage(st.geo);
  st.gridb.cells = st.nvalb.cells = st.grid.cells_index();
}

}  // namespace voxfill
