#include "voxfill/run.h"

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

grid_storage::grid_storage(std::size_t count)
    : count_(count), nblocks_((count + block_cells - 1) / block_cells) {
  // The directory is all a store costs before its first record: 8 bytes per
  // block of cells.
  if (nblocks_ > std::numeric_limits<std::size_t>::max() / sizeof(directory) / 2) {
    fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(count)) + " cells");
  }
  try {
    blocks_ = std::make_unique<directory[]>(std::max<std::size_t>(nblocks_, 1));
  } catch (const std::bad_alloc&) {
    fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(nblocks_ * sizeof(directory))) +
                     " bytes");
  }
}

grid_cell* grid_storage::reserve(directory* blocks, std::size_t k) {
  constexpr std::size_t bytes = block_cells * sizeof(grid_cell);
  void* p = std::aligned_alloc(alignof(grid_cell), bytes);
  if (!p) fortio::io_error("Error allocating " + std::to_string(static_cast<unsigned long>(bytes)) + " bytes");
  std::memset(p, 0, bytes);
  grid_cell* fresh = static_cast<grid_cell*>(p);
  grid_cell* expected = nullptr;
  // Another thread may reserve the same block at the same time: the first
  // one's block stays.
  if (blocks[k].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return fresh;
  }
  std::free(p);
  return expected;
}

grid_storage::~grid_storage() {
  for (std::size_t k = 0; k < nblocks_; ++k) std::free(blocks_[k].load(std::memory_order_relaxed));
}

void grid_storage::swap(grid_storage& other) noexcept {
  std::swap(count_, other.count_);
  std::swap(nblocks_, other.nblocks_);
  std::swap(blocks_, other.blocks_);
}

void allocate_grids(run_state& st) {
  st.grid = grid_storage(st.geo.total_cells());
  st.gridb.blocks = st.nvalb.blocks = st.grid.blocks_directory();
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
