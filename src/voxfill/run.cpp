#include "voxfill/run.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/file_stage.h"
#include "voxfill/grid_output.h"
#include "voxfill/record.h"

namespace voxfill {

namespace {

// Cube half-widths and cell edges, Earth radii.
constexpr float half_width_kp = 18.0f, cell_edge_kp = 0.3f;
constexpr float half_width_all = 20.0f, cell_edge_all = 0.25f;
// Number of Kp classes with the Kp option.
constexpr int nb_kp_classes = 5;
// Largest tolerated gap between the cube and the span of its cells.
constexpr float coherence_tolerance = 1.0e-10f;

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

run_totals totals_of(const run_state& st) {
  run_totals t;
  t.files = st.nf;
  t.records_read = st.nbvec;
  t.records_counted = st.ntot;
  t.read_errors = st.nerrr;
  t.tilt_errors = st.nerrd;
  t.tilt_rejected = st.nblorej;
  t.without_kp = st.nokp;
  t.without_driver = st.nodrv;
  t.outside_cube = st.nout;
  t.binned = st.nbin;
  if (st.first_time_key <= st.last_time_key) {
    t.first_time = iso_time_of_key(st.first_time_key);
    t.last_time = iso_time_of_key(st.last_time_key);
  }
  return t;
}

grid_cell cell_of_partial(const grid_partial& p, std::size_t at) {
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

void allocate_grids(run_state& st) {
  st.grid = grid_storage(st.geo);
  st.gridb.cells = st.nvalb.cells = st.grid.cells_index();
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
