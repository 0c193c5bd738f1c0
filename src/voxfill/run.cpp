#include "voxfill/run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/file_stage.h"
#include "voxfill/grid_output.h"

namespace voxfill {

namespace {

// Cube half-widths and cell edges, Earth radii.
constexpr float half_width_kp = 18.0f, cell_edge_kp = 0.3f;
constexpr float half_width_all = 20.0f, cell_edge_all = 0.25f;
// Number of Kp classes with the Kp option.
constexpr int nb_kp_classes = 5;
// Size of a transparent huge page of x86-64 and arm64 (4 KiB base pages).
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
// Largest tolerated gap between the cube and the span of its cells.
constexpr float coherence_tolerance = 1.0e-10f;

// Whether the kernel backs a region asked for huge pages with them.
bool transparent_huge_pages_on() {
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (!f) return false;
  char mode[128] = {};
  const bool read = std::fgets(mode, sizeof mode, f) != nullptr;
  std::fclose(f);
  return read && (std::strstr(mode, "[always]") || std::strstr(mode, "[madvise]"));
}

int cells_on_axis(float lo, float hi, float d) { return static_cast<int>((hi - lo) / d + 0.5f); }

void check_axis(float lo, float hi, float d, int n, const char* span_label, const char* delta_label) {
  const float delta = static_cast<float>(n) * d;
  const float dif = (hi - lo) - delta;
  if (std::fabs(dif) > coherence_tolerance) {
    fortio::print(span_label, hi - lo);
    fortio::print(delta_label, delta);
    fortio::print("diff  =", dif);
    fortio::print("***incoherence! aborted!!");
    fortio::stop("***incoherence! aborted!!");
  }
}

// Asks one question and reads its answer; the dialogue cannot go on without it.
std::array<char, 3> ask(input_lines& in, const char* question) {
  fortio::print(question);
  std::string line;
  if (!in.next(line)) fortio::io_error("end of input: no answer to the question \"" + std::string(question) + "\"");
  const std::array<char, 3> text = answer_text(line);
  fortio::print(std::string_view(text.data(), text.size()));
  return text;
}

}  // namespace

void* allocate_zeroed(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (!p) fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(count * size)) + " bytes");
  return p;
}

std::array<char, 3> answer_text(std::string_view line) {
  std::array<char, 3> text{' ', ' ', ' '};
  for (std::size_t i = 0; i < text.size() && i < line.size(); ++i) text[i] = line[i];
  return text;
}

bool answer_is_yes(const std::array<char, 3>& text) {
  // "yes" and a lone "y" are what an operator types when meaning Yes; other
  // spellings stay No, and the dialogue says which option it took.
  const bool yes = (text[0] == 'Y' || text[0] == 'y') && text[1] == 'e' && text[2] == 's';
  return yes || (text[0] == 'y' && text[1] == ' ' && text[2] == ' ');
}

geometry make_geometry(bool kp_on) {
  geometry g;
  g.idimkp = kp_on ? nb_kp_classes : 1;
  const float a = kp_on ? half_width_kp : half_width_all;
  const float dd = kp_on ? cell_edge_kp : cell_edge_all;
  g.x1 = g.y1 = g.z1 = -a;
  g.x2 = g.y2 = g.z2 = a;
  g.dx = g.dy = g.dz = dd;
  g.nx = cells_on_axis(g.x1, g.x2, g.dx);
  g.ny = cells_on_axis(g.y1, g.y2, g.dy);
  g.nz = cells_on_axis(g.z1, g.z2, g.dz);
  return g;
}

void check_coherence(const geometry& g) {
  check_axis(g.x1, g.x2, g.dx, g.nx, "x2-x1 =", "deltax=");
  check_axis(g.y1, g.y2, g.dy, g.ny, "y2-y1 =", "deltay=");
  check_axis(g.z1, g.z2, g.dz, g.nz, "z2-z1 =", "deltaz=");
}

grid_storage::grid_storage(std::size_t count) {
  const std::size_t bytes = count * sizeof(grid_cell);
  // Grids of a run are hundreds of megabytes and records land anywhere in
  // them: in huge pages a record costs no page fault or TLB miss of its own.
  // The reservation starts on a huge-page boundary so that every page of it
  // can be one; nothing is written to it here (the kernel hands out zeroed
  // pages where records land).
  const std::size_t map_bytes = bytes + huge_page_bytes;
  void* p = ::mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(bytes)) + " bytes");
  }
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + huge_page_bytes - 1) & ~std::uintptr_t{huge_page_bytes - 1};
  // Without transparent huge pages the grids work the same, in small pages.
  const bool huge = bytes > 0 && ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE) == 0 &&
                    transparent_huge_pages_on();
  mapping_ = p;
  mapping_bytes_ = map_bytes;
  cells_ = reinterpret_cast<grid_cell*>(aligned);
  cell_bytes_ = bytes;
  page_bytes_ = huge ? huge_page_bytes : static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (bytes + page_bytes_ - 1) / page_bytes_;
  prefaulted_ = std::make_unique<std::atomic<std::uint8_t>[]>(pages);
}

void grid_storage::prefault(std::size_t c) const {
  const std::size_t offset = c * sizeof(grid_cell);
  const std::size_t page = offset / page_bytes_;
  if (prefaulted_[page].load(std::memory_order_relaxed) != 0) return;
  prefaulted_[page].store(1, std::memory_order_relaxed);
  // A kernel without it (before Linux 5.14) refuses: the commit faults the
  // page in as it always has.
  const std::size_t start = page * page_bytes_;
  ::madvise(reinterpret_cast<char*>(cells_) + start, std::min(page_bytes_, cell_bytes_ - start), MADV_POPULATE_WRITE);
}

grid_storage::~grid_storage() {
  if (mapping_) ::munmap(mapping_, mapping_bytes_);
}

void grid_storage::swap(grid_storage& other) noexcept {
  std::swap(cells_, other.cells_);
  std::swap(mapping_, other.mapping_);
  std::swap(mapping_bytes_, other.mapping_bytes_);
  std::swap(page_bytes_, other.page_bytes_);
  std::swap(cell_bytes_, other.cell_bytes_);
  std::swap(prefaulted_, other.prefaulted_);
}

void allocate_grids(run_state& st) {
  const std::size_t cells = st.geo.total_cells();
  st.grid = grid_storage(cells);
  st.gridb.cells = st.grid.data();
  st.nvalb.cells = st.grid.data();
  st.binned_chunks.assign((cells >> run_state::chunk_shift) + 1, 0);
}

void run(std::FILE* in) {
  input_lines input(in);

  const std::array<char, 3> kp_on_text = ask(input, "Kp_on ?(Yes or No) if yes, one grid by Kp, need memory");
  run_config config;
  config.kp_classes = answer_is_yes(kp_on_text);
  fortio::print(config.kp_classes ? "option taken: one grid per Kp class" : "option taken: no Kp classes");
  const std::array<char, 3> sigrf_text = ask(input, "IGRF substraction ? (Yes or No)");
  config.igrf = answer_is_yes(sigrf_text);
  fortio::print(config.igrf ? "option taken: IGRF subtracted" : "option taken: IGRF not subtracted");

  engine e(config);
  e.read_names(in);
  e.print_totals();
  e.write_outputs();

  fortio::print(std::string(72, '-'));
  fortio::print(normal_termination);
  fortio::stop(normal_termination);
}

}  // namespace voxfill
