#include "voxfill/grid_storage.h"

#include <sys/mman.h>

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

void* allocate_zeroed(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (!p) fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(count * size)) + " bytes");
  return p;
}

namespace {
// Size and alignment of a transparent huge page (x86-64, arm64).
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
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
  for (const mapping& m : mappings_) ::munmap(m.at, m.bytes);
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
    // The kernel hands out zeroed pages where cells are written first: the
    // mapping needs no clearing, and its pages come in as records land.
    void* p = ::mmap(nullptr, mapping_bytes + huge_page_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(bytes)) + " bytes");
    }
    mappings_.push_back({p, mapping_bytes + huge_page_bytes});
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    next_ = reinterpret_cast<char*>((start + huge_page_bytes - 1) & ~std::uintptr_t{huge_page_bytes - 1});
    end_ = next_ + mapping_bytes;
    // Without transparent huge pages the blocks work the same, in small pages.
    ::madvise(next_, mapping_bytes, MADV_HUGEPAGE);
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
