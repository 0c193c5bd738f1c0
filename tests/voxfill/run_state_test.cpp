// The grid reservation: zero, cells on 32-byte boundaries, the views of the
// grids over the cells, and the prefault that brings in one cell's page and
// no other.
#include "voxfill/run_state.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Whether the small page holding p is in memory.
bool resident(const void* p) {
  const std::uintptr_t page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(p) & ~(page_size - 1);
  unsigned char in_core = 0;
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(page), page_size, &in_core), 0);
  return (in_core & 1) != 0;
}

TEST(GridStorage, ViewsAddressTheCellsSumsAndCounts) {
  voxfill::run_state st;
  st.grid = voxfill::grid_storage(100);
  st.gridb.cells = st.nvalb.cells = st.grid.data();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(st.grid.data()) % 32, 0u);
  st.gridb[4 * 7 + 2] = 1.5f;
  st.nvalb[7] = 3;
  EXPECT_EQ(st.grid.data()[7].sums[2], 1.5f);
  EXPECT_EQ(st.grid.data()[7].n, 3);
  // The four sums of a cell lie side by side, as callers taking &gridb[4 c] expect.
  EXPECT_EQ(&st.gridb[4 * 7 + 3], &st.gridb[4 * 7] + 3);
}

TEST(GridStorage, PrefaultBringsInTheCellsPageAndNoOther) {
  // 320 MB of cells; the three cells looked at are 160 MB apart.
  constexpr std::size_t cells = 10'000'000, middle = cells / 2;
  const voxfill::grid_storage g(cells);
  const voxfill::grid_cell* c = g.data();
  ASSERT_FALSE(resident(&c[middle]));
  g.prefault(middle);
  EXPECT_TRUE(resident(&c[middle]));
  EXPECT_FALSE(resident(&c[0]));
  EXPECT_FALSE(resident(&c[cells - 1]));
  g.prefault(middle);  // asked once per page: nothing changes
  EXPECT_EQ(c[middle].n, 0);
  for (const float s : c[middle].sums) EXPECT_EQ(s, 0.0f);
}

}  // namespace
