/*
 * Writes one text grid file per tilt class and Kp class, each cell's component means and sample
 * count, and then a run summary. staged_grid_file lays a class out in blocks of whole x planes,
 * optionally formatted ahead by block_formatters threads while the calling thread writes the
 * blocks in order. stage_grids stages every file into an output_set after planning the space, and
 * write_grids has the set replace the old files before write_run_summary places the summary.
 * is_grid_file_name accepts the names grid_file_name produces.
 */
#include "voxfill/grid_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/engine.h"
#include "voxfill/output_files.h"
#include "voxfill/record.h"
#include "voxfill/record_pipeline.h"
#include "voxfill/thread_start.h"

namespace voxfill {


// With both switches on the name is "grid_B_Kp_mIGRF".
std::string grid_dir_name(bool kp_on, bool sigrf) {
  std::string dir = kp_on ? "grid_B_Kp" : "grid_B";
  if (sigrf) dir += "_mIGRF";
  return dir;
}

std::string tilt_tag(int idta) {
  // The class is converted through float and truncated toward zero: idta 3 gives -20 and idta 5
  // gives 0. The magnitude goes into three columns, then the first column is overwritten by 'm'
  // for negative or 'p' otherwise.
  const int kdta = static_cast<int>(static_cast<float>(idta - 5) * 10.0f);
  char buf[3];
  fortio::write_i(buf, kdta < 0 ? -kdta : kdta, 3, 2);
  buf[0] = kdta < 0 ? 'm' : 'p';
  return std::string(buf, 3);
}

std::string kp_tag(bool kp_on, int kp4) { return kp_on ? "Kp" + std::to_string(kp4) : "AKp"; }

// Each of nx, ny, nz takes exactly three digits, so is_grid_file_name can find the tilt tag at a
// fixed offset.
std::string grid_file_name(const std::string& dir, const geometry& g, int idta, int kp4, bool kp_on) {
  std::string name = dir + "/grid_Bxyz_";
  for (const int n : {g.nx, g.ny, g.nz}) fortio::put_i(name, n, 3, 3);
  return name + "_" + tilt_tag(idta) + "_" + kp_tag(kp_on, kp4) + ".dat";
}

// grid_file_bytes counts this line as header_line_bytes.
std::string header_line(const geometry& g) {
  std::string s;
  fortio::put_i(s, g.nx, 8);
  s += ' ';
  fortio::put_i(s, g.ny, 8);
  s += ' ';
  fortio::put_i(s, g.nz, 8);
  s += ' ';
  fortio::put_i(s, nb_components, 1);
  return s + '\n';
}

// staged_grid_file copies cell_line_bytes bytes from this line into every slot, so its length must
// be exactly cell_line_bytes, newline included.
std::string empty_cell_line() {
  std::string s;
  for (int c = 0; c < nb_components; ++c) fortio::put_e(s, empty_value, 13, 5);
  fortio::put_i(s, 0, 8);
  return s + '\n';
}

// Writes without a bound and returns the byte after the newline. The caller gives each cell a
// fixed slot, so the text must fill exactly cell_line_bytes or the following lines shift.
char* format_cell_line(char* p, const grid_cell& cell) {
  for (int c = 0; c < nb_components; ++c) p = fortio::write_e(p, cell_mean(cell, c), 13, 5);
  p = fortio::write_i(p, cell.n, 8);
  *p++ = '\n';
  return p;
}

namespace {

// Threads that format the blocks of a grid file ahead of the writing thread.
// Thread w formats blocks w, w + W, w + 2W, ... of the W threads, block b
// into buffer b mod 2W, once the block that last used the buffer is written.
class block_formatters {
 public:
  using buffer = std::unique_ptr<char[], free_deleter>;
  using block_fn = std::function<void(char*, std::size_t)>;

  // Two buffers per requested thread let a formatter work on its next block while the writer still
  // holds the previous one. ready_ and released_ start at none, so no block is reported ready
  // before it is formatted.
  block_formatters(const run_state& st, std::size_t workers, std::size_t nblocks,
                   const std::function<buffer()>& empty_block, block_fn format, block_fn empty_again)
      : nblocks_(nblocks), format_(std::move(format)), empty_again_(std::move(empty_again)) {
    const std::size_t nbuffers = 2 * workers;
    for (std::size_t i = 0; i < nbuffers; ++i) buffers_.push_back(empty_block());
    ready_.assign(nbuffers, none);
    released_.assign(nbuffers, none);
    // The stride is the number of threads the system gave: block b goes to
    // thread b mod started.
    threads_ = start_threads(
        static_cast<int>(workers),
        [this](int w, int started) { work(static_cast<std::size_t>(w), static_cast<std::size_t>(started)); },
        st.thread_shortage, st.hooks.thread_limit);
  }
  // Threads formatting; none when the system gave none.
  std::size_t size() const { return threads_.size(); }
  // Every block must have been taken by formatted and released by written first. Otherwise a
  // worker waiting to reuse a buffer never wakes and the join blocks.
  ~block_formatters() {
    for (std::thread& t : threads_) t.join();
  }
  block_formatters(const block_formatters&) = delete;
  block_formatters& operator=(const block_formatters&) = delete;

  // Block b, once formatted.
  const char* formatted(std::size_t b) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ready_[b % buffers_.size()] == b; });
    return buffers_[b % buffers_.size()].get();
  }
  // Block b is written: its buffer may take the next block.
  void written(std::size_t b) {
    {
      std::lock_guard lock(m_);
      released_[b % buffers_.size()] = b;
    }
    cv_.notify_all();
  }

 private:
  // Never a block index, so a fresh buffer satisfies neither wait.
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  void work(std::size_t w, std::size_t workers) {
    const std::size_t nbuffers = buffers_.size();
    // Blocks b and b - nbuffers share buffer i. Before reuse, the older block must be written and
    // its filled lines reset to empty, because format_ only writes the lines of cells with
    // samples.
    for (std::size_t b = w; b < nblocks_; b += workers) {
      const std::size_t i = b % nbuffers;
      char* const buf = buffers_[i].get();
      if (b >= nbuffers) {
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [&] { return released_[i] == b - nbuffers; });
        }
        empty_again_(buf, b - nbuffers);
      }
      format_(buf, b);
      {
        std::lock_guard lock(m_);
        ready_[i] = b;
      }
      cv_.notify_all();
    }
  }

  std::size_t nblocks_;
  block_fn format_, empty_again_;
  std::vector<buffer> buffers_;
  std::vector<std::size_t> ready_, released_;  // per buffer: block formatted into it, block written from it
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
};

}  // namespace

staged_file staged_grid_file(const run_state& st, int idta, int kp4, const std::string& path, bool unnamed) {
  const geometry& g = st.geo;
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny),
                    nz = static_cast<std::size_t>(g.nz);
  // Offsets c below are relative to cell (1,1,1) of this class. Their order, x fastest and then y
  // and z, is what line_in_block decodes.
  const std::size_t base = g.cell(1, 1, 1, idta, kp4);

  // The file runs x outermost and z innermost while the grids keep x
  // fastest. The text goes out in blocks of whole x planes; most cells are
  // empty, so a block starts as all empty lines and only the lines of cells
  // with samples are written into it (and put back after it went out).
  const std::size_t plane_lines = ny * nz;
  const std::size_t plane_bytes = plane_lines * cell_line_bytes;
  // Whole planes per block, at least one even when a plane exceeds block_bytes, and at most nx.
  // For example, block_bytes 1000000 and plane_bytes 100000 give 10 planes, and nx 40 gives 4
  // blocks.
  const std::size_t planes = std::clamp<std::size_t>(st.hooks.block_bytes / std::max<std::size_t>(plane_bytes, 1), 1, nx);
  const std::size_t nblocks = (nx + planes - 1) / planes;

  // The cells with samples, found in one pass in memory order over the
  // chunks that records were binned into, then grouped by block:
  // filled[first[b] .. first[b + 1] - 1] are the cells of block b, as offsets
  // in the class.
  std::vector<std::uint32_t> found;
  for_each_filled_cell(st, idta, kp4, [&](std::size_t c, const grid_cell&) { found.push_back(static_cast<std::uint32_t>(c)); });
  std::vector<std::size_t> first(nblocks + 1, 0);
  // Counting sort by block: c % nx is the x index, and dividing by planes gives its block. With nx
  // 40 and 10 planes, c 123 has x index 3 and falls in block 0. The prefix sum turns the counts
  // into starting positions.
  for (const std::uint32_t c : found) ++first[c % nx / planes + 1];
  for (std::size_t b = 0; b < nblocks; ++b) first[b + 1] += first[b];
  std::vector<std::uint32_t> filled(found.size());
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    // Cells are placed in the order found, so each block keeps memory order.
    for (const std::uint32_t c : found) filled[next[c % nx / planes]++] = c;
  }

  const std::string empty = empty_cell_line();
  const auto empty_block = [&] {
    // Each buffer is sized for a full block, so the shorter last block fits too.
    std::unique_ptr<char[], free_deleter> buf(static_cast<char*>(allocate_zeroed(plane_bytes * planes, 1)));
    for (std::size_t l = 0; l < plane_lines * planes; ++l) {
      std::memcpy(buf.get() + l * cell_line_bytes, empty.data(), cell_line_bytes);
    }
    return buf;
  };
  // Line of cell c of the class within block b.
  const auto line_in_block = [&](std::size_t c, std::size_t b) {
    // Offset c = ix + nx*(iy + ny*iz). The file runs x, then y, then z innermost. With nx = ny =
    // nz = 4 and 2 planes per block, c 57 gives ix 1, iy 2, iz 3: line (1*4 + 2)*4 + 3 = 27 of
    // block 0.
    const std::size_t ix = c % nx, rest = c / nx;
    return ((ix - b * planes) * ny + rest % ny) * nz + rest / ny;
  };
  const auto format_block = [&](char* buf, std::size_t b) {
    for (std::size_t f = first[b]; f < first[b + 1]; ++f) {
      const std::size_t c = filled[f];
      format_cell_line(buf + line_in_block(c, b) * cell_line_bytes, *st.grid.find(base + c));
    }
  };
  const auto empty_again = [&](char* buf, std::size_t b) {
    for (std::size_t f = first[b]; f < first[b + 1]; ++f) {
      std::memcpy(buf + line_in_block(filled[f], b) * cell_line_bytes, empty.data(), cell_line_bytes);
    }
  };
  // Only the last block can be short. With nx 40 and 15 planes, the blocks hold 15, 15 and 10
  // planes.
  const auto block_size = [&](std::size_t b) { return plane_bytes * std::min(planes, nx - b * planes); };

  staged_file out(path, "grid file", unnamed, st.hooks);
  const std::string header = header_line(g);
  out.write(header.data(), header.size());
  // There are never more threads than blocks. With one block or one worker, the serial loop below
  // is used.
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(record_workers(st.hooks)), nblocks);
  std::unique_ptr<block_formatters> formatters;
  // Workers format the blocks ahead while this thread writes them in order.
  if (workers > 1) formatters = std::make_unique<block_formatters>(st, workers, nblocks, empty_block, format_block, empty_again);
  // A formatter object with no started thread falls back to the serial loop. It is reset first, so
  // its buffers are freed before the single serial buffer is allocated.
  if (formatters && formatters->size() > 0) {
    for (std::size_t b = 0; b < nblocks; ++b) {
      out.write(formatters->formatted(b), block_size(b));
      formatters->written(b);
    }
  } else {
    formatters.reset();
    const auto buf = empty_block();
    for (std::size_t b = 0; b < nblocks; ++b) {
      format_block(buf.get(), b);
      out.write(buf.get(), block_size(b));
      empty_again(buf.get(), b);
    }
  }

  fortio::print(path);
  fortio::print("grid dimension      b :", g.nx, g.ny, g.nz);
  out.finish();
  return out;
}

// Every cell of a class has a line whether or not it has samples, so the size depends only on the
// geometry.
std::uintmax_t grid_file_bytes(const geometry& g) {
  return header_line_bytes + static_cast<std::uintmax_t>(g.cells_per_class()) * cell_line_bytes;
}

std::string stage_grids(const run_state& st, const std::string& out_dir, output_set& set) {
  const std::string dir = path_in(out_dir, grid_dir_name(st.kp_on, st.sigrf));
  fortio::put_line("");
  fortio::print("grid creation, wait...");
  // With nbdta 0 nothing is created, and write_grids stops on the empty result.
  if (st.nbdta == 0) return "";
  make_grid_dir(dir);
  const std::size_t files = static_cast<std::size_t>(nb_tilt_classes) * static_cast<std::size_t>(st.geo.idimkp);
  const std::uintmax_t bytes = files * grid_file_bytes(st.geo);
  std::uintmax_t free_bytes = 0;
  // A failed space plan is reported but not fatal. The files are still staged one by one.
  if (!set.plan(dir, bytes, files, &free_bytes)) {
    fortio::print("*** only", free_bytes, "bytes free in " + dir + " for", bytes,
                  "bytes of new grid files: each one replaces its old one as soon as it is written");
  }
  const bool unnamed = st.hooks.unnamed_temporaries && set.unnamed();
  const std::string dashes(21, '-');
  for (int idta = 1; idta <= nb_tilt_classes; ++idta) {
    for (int kp4 = 1; kp4 <= st.geo.idimkp; ++kp4) {
      fortio::print(dashes);
      fortio::print("idta,cdta,kp4=", idta, tilt_tag(idta), kp4);
      set.add(staged_grid_file(st, idta, kp4, grid_file_name(dir, st.geo, idta, kp4, st.kp_on), unnamed), dir);
    }
  }
  return dir;
}

std::string run_summary_path(const std::string& out_dir, bool kp_on, bool sigrf) {
  return path_in(path_in(out_dir, grid_dir_name(kp_on, sigrf)), run_summary_name);
}

// Keeps each summary value on its line. Backslash is doubled, CR and LF become \r and \n, and
// other control bytes except tab, plus DEL, become \x and two hex digits, e.g. byte 0x1b as \x1b.
// Bytes of 0x80 and above pass unchanged.
std::string summary_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

void write_run_summary(const run_state& st, const std::string& dir, const run_summary_extra& extra) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // If the UTC conversion fails, the "written" value stays empty.
  if (::gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string text = "# The grid files of this directory are those of this run, all of them whole:\n"
                     "# this file is written last, and removed before another run replaces them.\n";
  const auto line = [&](const std::string& key, const std::string& value) {
    text += key + " = " + summary_value(value) + "\n";
  };
  line("written", stamp);
  line("source", "voxfill " + std::string(version()));
  if (!extra.history.empty()) line("history", extra.history);
  line("kp_classes", st.kp_on ? "yes" : "no");
  line("igrf_subtracted", st.sigrf ? "yes" : "no");
  line("files_read", std::to_string(st.nf));
  line("records_read", std::to_string(st.nbvec));
  line("records_in_radial_range", std::to_string(st.ntot));
  line("records_unreadable", std::to_string(st.nerrr));
  line("records_tilt_beyond_45_degrees", std::to_string(st.nerrd));
  line("records_rejected_by_tilt_check", std::to_string(st.nblorej));
  line("records_without_kp", std::to_string(st.nokp));
  line("records_outside_cube", std::to_string(st.nout));
  line("records_binned", std::to_string(st.nbin));
  // The time range is written only when the first key is not after the last.
  if (st.first_time_key <= st.last_time_key) {
    line("first_record_time", iso_time_of_key(st.first_time_key));
    line("last_record_time", iso_time_of_key(st.last_time_key));
  }
  const std::size_t files = static_cast<std::size_t>(nb_tilt_classes) * static_cast<std::size_t>(st.geo.idimkp);
  line("grid_files", std::to_string(files));
  line("grid_file_bytes", std::to_string(grid_file_bytes(st.geo)));
  if (!extra.netcdf_file.empty()) line("netcdf_file", extra.netcdf_file);

  place_run_summary(dir, text, st.hooks);
}

void place_run_summary(const std::string& dir, const std::string& text, const run_hooks& hooks) {
  output_signals signals;
  // The summary is staged like a grid file. It is written, finished, then placed, and the
  // directory is synced last so the placement itself is recorded.
  staged_file out(path_in(dir, run_summary_name), "summary file", hooks.unnamed_temporaries, hooks);
  out.write(text.data(), text.size());
  out.finish();
  out.place();
  sync_directory(dir, hooks);
}

bool is_grid_file_name(std::string_view name) {
  // grid_Bxyz_<nx ny nz, 3 digits each>_<tilt tag>_<Kp tag>.dat
  const auto digits = [&](std::size_t at, std::size_t n) {
    if (name.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  constexpr std::string_view head = "grid_Bxyz_";
  if (!name.starts_with(head) || !digits(head.size(), 9)) return false;
  std::string_view rest = name.substr(head.size() + 9);
  // rest[2..3] are checked through name at head.size() + 11, the same two tilt digits.
  if (rest.size() < 5 || rest[0] != '_' || (rest[1] != 'm' && rest[1] != 'p') || !digits(head.size() + 11, 2) ||
      rest[4] != '_')
    return false;
  rest = rest.substr(5);
  if (rest.starts_with("AKp")) {
    rest = rest.substr(3);
  } else if (rest.size() >= 3 && rest.starts_with("Kp") && rest[2] >= '1' && rest[2] <= '9') {
    rest = rest.substr(3);
  } else {
    return false;
  }
  return rest == ".dat";
}

void write_grids(const run_state& st, const std::string& out_dir) {
  // The set is given the summary's path, and replace_all runs only after every file of the run is
  // staged. The summary is written after the grids are in place.
  output_set set(run_summary_path(out_dir, st.kp_on, st.sigrf), st.hooks);
  const std::string dir = stage_grids(st, out_dir, set);
  if (dir.empty()) return;
  set.replace_all();
  write_run_summary(st, dir, {});
}

}  // namespace voxfill
