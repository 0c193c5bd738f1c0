/*
 * Hands out zeroed memory in two ways: calloc, which ends the run when it fails, or an anonymous
 * mapping one huge page longer than asked. The mapping's start is rounded up to a huge-page
 * boundary, and huge pages are advised over the part in use. The class owns the mapping and unmaps
 * it once.
 */
#include "voxfill/zeroed_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "fortio/fortio.h"

namespace voxfill {

void* allocate_zeroed(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (!p) fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(count * size)) + " bytes");
  return p;
}

huge_page_memory::huge_page_memory(std::size_t bytes, std::size_t reported_bytes) : mapped_(bytes + huge_page_bytes) {
  // No swap is reserved for it: most of a sparse table is never touched.
  mapping_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(reported_bytes)) + " bytes");
  }
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapping_);
  // This rounds up to the next 2 MiB boundary. A mapping at 3 MiB is used from 4 MiB on, and the
  // extra huge page mapped covers the skipped part, so `bytes` still fit.
  start_ = reinterpret_cast<char*>((at + huge_page_bytes - 1) & ~std::uintptr_t{huge_page_bytes - 1});
  ::madvise(start_, bytes, MADV_HUGEPAGE);
}

huge_page_memory::~huge_page_memory() {
  // A moved-from object holds nullptr here and unmaps nothing.
  if (mapping_) ::munmap(mapping_, mapped_);
}

huge_page_memory::huge_page_memory(huge_page_memory&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      start_(std::exchange(other.start_, nullptr)) {}

huge_page_memory& huge_page_memory::operator=(huge_page_memory&& other) noexcept {
  // Swapping hands this object's old mapping to `other`, whose destructor then unmaps it.
  std::swap(mapping_, other.mapping_);
  std::swap(mapped_, other.mapped_);
  std::swap(start_, other.start_);
  return *this;
}

}  // namespace voxfill
