// Zeroed memory for the grid builder's large tables: from the C heap, or in
// transparent huge pages.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace voxfill {

// Reserves `count` elements of `size` bytes, zeroed; ends the run with
// "Error allocating <n> bytes" (non-zero status) when the memory is not there.
void* allocate_zeroed(std::size_t count, std::size_t size);

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};

// Size and alignment of a transparent huge page (x86-64, arm64), bytes.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// `bytes` bytes of zeroed memory starting on a huge-page boundary, in
// transparent huge pages where the system has them (without, the memory
// works the same in small pages). The kernel hands its pages out as they
// are first touched: nothing is cleared, and untouched memory costs
// nothing. Tables that many threads read and write at random take far
// fewer TLB misses and page faults this way.
class huge_page_memory {
 public:
  huge_page_memory() = default;
  // Maps the memory; ends the run with "Error allocating <reported_bytes>
  // bytes" when the system refuses it (reported_bytes: what the caller
  // needed it for, as its users are told).
  huge_page_memory(std::size_t bytes, std::size_t reported_bytes);
  ~huge_page_memory();
  huge_page_memory(huge_page_memory&& other) noexcept;
  huge_page_memory& operator=(huge_page_memory&& other) noexcept;
  huge_page_memory(const huge_page_memory&) = delete;
  huge_page_memory& operator=(const huge_page_memory&) = delete;

  char* get() const { return start_; }

 private:
  void* mapping_ = nullptr;  // the whole mapping, one huge page longer than asked for its alignment
  std::size_t mapped_ = 0;   // its bytes
  char* start_ = nullptr;
};

}  // namespace voxfill
