// State of one grid-builder run: options, grid geometry, the two grids, the Kp
// table and the counters. The run driver owns it from start to end and hands it
// by reference to the file stage, record processing and the output stage.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kp/kp.h"
#include "voxfill/engine.h"
#include "voxfill/run_hooks.h"
#include "voxfill/thread_start.h"

namespace voxfill {

// Number of dipole-tilt classes (10 degrees each, -40 to +40).
inline constexpr int nb_tilt_classes = 9;
// Number of real values per cell line: Bx, By, Bz, |B|.
inline constexpr int nb_components = 4;

// Cube centred on the Earth, edges along the GSM axes; lengths in Earth radii.
struct geometry {
  int idimkp = 1;                 // number of Kp classes
  int ntilt = nb_tilt_classes;    // number of tilt classes
  int ndriver = 1;                // number of driver class combinations (1 without drivers)
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f, z1 = 0.0f, z2 = 0.0f;  // cube bounds
  float dx = 0.0f, dy = 0.0f, dz = 0.0f;                                  // cell edges
  int nx = 0, ny = 0, nz = 0;                                             // cells per axis

  std::size_t cells_per_class() const {
    return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  }
  std::size_t classes() const {
    return static_cast<std::size_t>(idimkp) * static_cast<std::size_t>(ntilt) * static_cast<std::size_t>(ndriver);
  }
  std::size_t total_cells() const { return cells_per_class() * classes(); }
  // Class of tilt class idta and Kp class kp4 (from 1) and driver class
  // combination d (from 0): Kp slowest, then tilt, then the drivers.
  std::size_t class_index(int idta, int kp4, int d = 0) const {
    return (static_cast<std::size_t>(kp4 - 1) * static_cast<std::size_t>(ntilt) + static_cast<std::size_t>(idta - 1)) *
               static_cast<std::size_t>(ndriver) +
           static_cast<std::size_t>(d);
  }
  // Offset of cell (igx, igy, igz) of class cls, indices from 1, in nvalb;
  // x varies fastest, then y, z, class.
  std::size_t cell_of_class(int igx, int igy, int igz, std::size_t cls) const {
    return ((cls * static_cast<std::size_t>(nz) + static_cast<std::size_t>(igz - 1)) * static_cast<std::size_t>(ny) +
            static_cast<std::size_t>(igy - 1)) * static_cast<std::size_t>(nx) +
           static_cast<std::size_t>(igx - 1);
  }
  // Offset of cell (igx, igy, igz, idta, kp4), all counted from 1, without
  // drivers (or in driver class combination 0).
  std::size_t cell(int igx, int igy, int igz, int idta, int kp4) const {
    return cell_of_class(igx, igy, igz, class_index(idta, kp4));
  }
};

// UT instant of a record, integers as decoded from its time columns.
struct record_time {
  int iyear = 0, imon = 0, iday = 0, ih = 0, im = 0, is = 0;
  friend bool operator==(const record_time&, const record_time&) = default;
};

// What the last record left in the two libraries' frame states. A record of
// the same instant reuses them instead of repeating the set-up: the set-ups
// are pure functions of the instant, so the state is bit-identical. Only
// instants whose set-up prints nothing are reused (a warning must repeat).
// Valid because nothing else sets those libraries during a run.
struct setup_memo {
  bool frame_valid = false;  // coordinate library set for frame_time
  record_time frame_time;
  bool field_valid = false;  // field library set for field_time
  record_time field_time;
  bool doy_valid = false;    // day of year of the date of doy_time
  record_time doy_time;
  int idoty = 0;
  // Date whose coefficients the field library holds (they follow the date
  // only): a shared field state of another date cannot be copied in alone.
  bool coeff_valid = false;
  int coeff_year = 0, coeff_doy = 0;
  // Seconds (from 1970) of the last record's instant: the next record is
  // guessed at the same step, and its shared set-ups fetched ahead.
  bool second_valid = false;
  std::int64_t second = 0;
  // Frame states this thread looked up in the shared table in the current
  // window, and found there; whether it keeps every state it sets up (else
  // a sample), as the last window's share of found states said.
  std::int64_t window_looked_up = 0, window_found = 0;
  bool keep_every_state = true;
  // While it keeps a sample only, it also looks up one instant in a sample
  // (these count its turns): lookups that find nothing cost a record more
  // than the set-up they would save.
  std::int64_t frame_turn = 0, field_turn = 0;
  // Library states this thread needed, and how many it copied from the
  // shared table instead of setting them up (the rest it set up itself or
  // still held); added to the table's totals and reset by flush_counts.
  std::int64_t frame_needed = 0, frame_shared = 0, frame_set = 0;
  std::int64_t field_needed = 0, field_shared = 0, field_set = 0;
};

// Totals of set-up reuse over a run (setup_memo's counters of every thread).
struct setup_counts {
  std::int64_t frame_needed = 0, frame_shared = 0, frame_set = 0;
  std::int64_t field_needed = 0, field_shared = 0, field_set = 0;
};

// The set-ups of recent instants, shared by every thread that evaluates
// records. Four spacecraft measure at the same whole seconds, usually in
// different files, and both libraries' set-ups depend on the whole second
// only: a thread that meets an instant another has set up copies the state
// records in (and repeats the lines that set-up printed) instead of
// repeating it. One slot per instant, the instant's second count modulo a
// prime number of slots, so that records at any whole-second cadence fill
// every slot before they reuse one; a later instant overwrites its slot.
// Readers never wait: a slot being written reads as absent.
class setup_table {
 public:
  // Library states kept per slot, 64-bit words: the coordinate library's 17
  // frame records; the field library's angles and matrices.
  static constexpr std::size_t frame_words = 55;
  static constexpr std::size_t field_words = 17;
  // Printed lines kept per slot (a set-up outside a library's years warns).
  static constexpr std::size_t text_bytes = 192;
  // Slots: a prime above a day of 4-second records, so that the files of
  // four spacecraft for one day share them.
  static constexpr std::size_t slots = 32771;

  // Reserves the slots (zeroed: pages come in only where instants land).
  setup_table();
  ~setup_table();
  setup_table(setup_table&&) noexcept;
  setup_table& operator=(setup_table&&) noexcept;

  // Copies the state kept for instant t of a library (0: coordinates, 1:
  // field) into words and its printed text into text; false when the slot
  // holds another instant or is being written.
  bool find(int library, const record_time& t, std::uint64_t* words, std::string& text) const;
  // Keeps a state; skipped when the slot is being written or the text does
  // not fit. Const: the table is a cache, the run's results do not change.
  void keep(int library, const record_time& t, const std::uint64_t* words, std::string_view text) const;

  // Asks the memory system for the slots of the instant `second` (seconds
  // from 1970), of the coordinate library and, when `field` is true, of the
  // field library: the slots of a day's instants are far more than the
  // caches hold.
  void prefetch(std::int64_t second, bool field) const;

  // Adds a thread's counters to the totals and zeroes them.
  void flush_counts(setup_memo& memo) const;
  setup_counts counts() const;

 private:
  struct storage;
  std::unique_ptr<storage> storage_;
};

// Reserves `count` elements of `size` bytes, zeroed; ends the run with
// "Error allocating <n> bytes" (non-zero status) when the memory is not there.
void* allocate_zeroed(std::size_t count, std::size_t size);

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};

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
  struct mapping {
    void* at;
    std::size_t bytes;
  };
  std::vector<mapping> mappings_;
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

struct run_state {
  // Options: Kp classes, IGRF subtraction.
  bool kp_on = false;
  bool sigrf = false;
  // No per-file lines and no per-record progress lines (command line -q,
  // and hosts that feed arrays).
  bool quiet = false;

  geometry geo;

  // The cells in the order of geometry::cell; gridb (4 sums per cell) and
  // nvalb (samples per cell) are views of them.
  grid_storage grid;
  gridb_view gridb;
  nvalb_view nvalb;

  // Radial range of the kept records, Earth radii.
  float rmin = r_min, rmax = r_max;
  // Class edges: tilt in degrees, Kp in Kp units (thirds as 0.333, 0.667);
  // class i holds [edges[i], edges[i + 1]). Empty: the nine tilt classes of
  // tilt_class and the five Kp classes of kp_class.
  std::vector<float> tilt_edges;
  std::vector<float> kp_edges;
  // Driver class axes; a record's driver class combination is the sum of
  // each series' class times its stride (the last axis fastest).
  std::vector<driver_series> drivers;
  std::vector<int> driver_strides;

  // Kp table (filled only with the Kp option) and its lookup index.
  std::vector<kp::datim_text> datim;
  std::vector<int> ikp;
  int nrec = 0;
  kp::kp_index kp_idx;

  // Counters. The run-wide record counts are 64-bit: a long campaign passes
  // 2^31 records.
  int nf = 0;                 // measurement files opened
  std::int64_t nt = 0;        // records counted in the current file
  std::int64_t ntot = 0;      // records counted in the run
  std::int64_t nerrr = 0;     // records that could not be read
  std::int64_t nerrd = 0;     // records with a tilt class outside 1..9
  std::int64_t nblorej = 0;   // records rejected by the tilt-consistency check
  // Records handed to record processing so far in the run (read without error,
  // time and date accepted); shown after nblorej on the rejection line so the
  // operator sees the rejected share.
  std::int64_t nbvec = 0;
  std::int64_t nbin = 0;  // records added to a cell
  // Records in the radial range that find no cell: dated outside the Kp
  // table (Kp classes only), outside the cube, or without a driver sample.
  // With nerrd, nblorej and nbin every counted record is in exactly one of
  // them.
  std::int64_t nokp = 0;
  std::int64_t nout = 0;
  std::int64_t nodrv = 0;  // records without a usable sample of a driver
  // Earliest and latest instant of the records handed to processing
  // (time_key); first > last while there was none.
  std::int64_t first_time_key = INT64_MAX;
  std::int64_t last_time_key = -1;

  setup_memo memo;
  setup_table setups;

  int kp = 0;     // Kp code of the last record that found a table entry
  int nbdta = 0;  // 9 once a record reached the tilt-class step, else 0

  // Test seams (none in a real run) and whether the run said it got fewer
  // threads than it asked for.
  run_hooks hooks;
  mutable shortage_report thread_shortage;
};

// The counters of a run as engine::totals gives them.
run_totals totals_of(const run_state& st);

// Cell `at` of a partial result, as the store holds it.
grid_cell cell_of_partial(const grid_partial& p, std::size_t at);

}  // namespace voxfill
