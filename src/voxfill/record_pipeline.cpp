#include "voxfill/record_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/file_stage.h"
#include "voxfill/record.h"

namespace voxfill {

namespace detail {
int forced_workers = 0;
std::size_t chunk_lines = 4096;
}  // namespace detail

int record_workers() {
  if (detail::forced_workers > 0) return detail::forced_workers;
  // The cores this process may run on (taskset, a batch system's cpuset),
  // else the machine's.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

namespace {

// Records ahead of the one being committed whose cells are fetched into the
// cache: enough to cover a memory latency, few enough to stay in the cache.
constexpr std::size_t prefetch_distance = 12;

// Lines of the first chunk of a file; each next chunk takes twice as many, up
// to a full chunk.
constexpr std::size_t first_chunk_lines = 256;

// A fatal stop or read error met by a library on a worker, carried to the
// commit.
struct captured_end {
  fortio::end_kind kind;
  std::string text;
};

[[noreturn]] void throw_captured_end(fortio::end_kind kind, std::string_view text) {
  throw captured_end{kind, std::string(text)};
}

// Outcome of one line of a chunk.
struct line_outcome {
  int status = 0;  // 0, or why the record could not be read (it ends its file)
  std::uint32_t text_begin = 0, text_end = 0;  // its library output in the chunk's text
  record_outcome record;
};

struct chunk {
  explicit chunk(std::size_t lines)
      : text(lines * record_line_bytes), length(lines), line_status(lines), out(lines) {}

  std::string_view line(std::size_t i) const { return {&text[i * record_line_bytes], length[i]}; }

  // Filled by the reading thread.
  std::vector<char> text;                 // lines, record_line_bytes each
  std::vector<std::uint8_t> length;       // kept length of each line
  std::vector<int> line_status;           // read_ok, or the line reader's error
  std::size_t lines = 0;

  // Filled by a worker.
  std::vector<line_outcome> out;
  std::string printed;                    // library output of the chunk's records
  std::size_t evaluated = 0;              // outcomes out[0 .. evaluated - 1] hold
  bool ended = false;                     // out[evaluated - 1] met a fatal stop or read error
  captured_end end;
  bool done = false;                      // guarded by the pipeline's mutex
};

void append_to_string(void* context, std::string_view text) { static_cast<std::string*>(context)->append(text); }

// The commit of a record's fatal stop: the same ending as on the thread that
// met it.
[[noreturn]] void perform_end(const captured_end& e) {
  if (e.kind == fortio::end_kind::io_error) fortio::io_error(e.text);
  fortio::stop(e.text);
}

void prefetch_cell(const run_state& st, const record_outcome& o) {
  const std::size_t c = predicted_cell(st, o);
  if (c == static_cast<std::size_t>(-1)) return;
  __builtin_prefetch(st.grid.data() + c, 1);
}

// Faults in the page of the cell a record will be binned into, when the
// record alone tells the cell (with Kp classes, the carry-over of an
// unmatched record is the commit's to know).
void prefault_cell(const run_state& st, const record_outcome& o) {
  if (st.kp_on && !o.kp_matched) return;
  const std::size_t c = predicted_cell(st, o);
  if (c != static_cast<std::size_t>(-1)) st.grid.prefault(c);
}

}  // namespace

struct record_pipeline::impl {
  explicit impl(int workers) {
    const std::size_t lines = std::max<std::size_t>(detail::chunk_lines, 1);
    // Two chunks per worker keep every worker busy while the reading thread
    // commits one and fills another.
    const std::size_t nchunks = 2 * static_cast<std::size_t>(workers) + 2;
    for (std::size_t i = 0; i < nchunks; ++i) chunks.push_back(std::make_unique<chunk>(lines));
    for (int i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
  }

  ~impl() {
    {
      std::lock_guard lock(m);
      quit = true;
      queue.clear();
    }
    work_cv.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void work() {
    // This thread's library state is its own; so is its set-up memo.
    setup_memo memo;
    fortio::set_thread_end_handler(throw_captured_end);
    for (;;) {
      chunk* c;
      const run_state* st;
      {
        std::unique_lock lock(m);
        work_cv.wait(lock, [this] { return quit || !queue.empty(); });
        if (quit) return;
        c = queue.front();
        queue.pop_front();
        st = state;
        ++busy;
      }
      fortio::set_thread_output_sink({append_to_string, &c->printed});
      evaluate(*st, memo, *c);
      {
        std::lock_guard lock(m);
        c->done = true;
        --busy;
      }
      done_cv.notify_all();
    }
  }

  static void evaluate(const run_state& st, setup_memo& memo, chunk& c) {
    c.printed.clear();
    c.ended = false;
    c.evaluated = c.lines;
    for (std::size_t i = 0; i < c.lines; ++i) {
      line_outcome& o = c.out[i];
      o.text_begin = static_cast<std::uint32_t>(c.printed.size());
      o.status = c.line_status[i];
      if (o.status == fortio::read_ok) {
        try {
          record_time t;
          float bx, by, bz, px, py, pz;
          o.status = read_record(c.line(i), t, bx, by, bz, px, py, pz);
          if (o.status == 0) {
            evaluate_record(st, memo, t, bx, by, bz, px, py, pz, o.record);
            prefault_cell(st, o.record);
          }
        } catch (captured_end& e) {
          // The library state may be half set: nothing of it is reused.
          st.setups.flush_counts(memo);
          memo = setup_memo{};
          c.ended = true;
          c.end = std::move(e);
        }
      }
      o.text_end = static_cast<std::uint32_t>(c.printed.size());
      // A record that cannot be read or that stops the run ends what the
      // commit will look at.
      if (o.status != 0 || c.ended) {
        c.evaluated = i + 1;
        break;
      }
    }
    st.setups.flush_counts(memo);
  }

  void submit(chunk* c) {
    {
      std::lock_guard lock(m);
      c->done = false;
      queue.push_back(c);
    }
    work_cv.notify_one();
  }

  void wait_done(chunk* c) {
    std::unique_lock lock(m);
    done_cv.wait(lock, [c] { return c->done; });
  }

  // Before the run ends from this thread: no worker is left evaluating.
  void quiesce() {
    std::unique_lock lock(m);
    queue.clear();
    done_cv.wait(lock, [this] { return busy == 0; });
  }

  // Copies up to a chunk of lines; false once the file has no line left
  // or could not be read further.
  bool fill(fortio::line_reader& reader, chunk& c, std::size_t limit) {
    c.lines = 0;
    const std::size_t capacity = std::min(c.length.size(), limit);
    while (c.lines < capacity) {
      std::string_view line;
      const int status = reader.next(line);
      if (status == fortio::read_end) return false;
      const std::size_t n = std::min(line.size(), record_line_bytes);
      std::memcpy(&c.text[c.lines * record_line_bytes], line.data(), n);
      c.length[c.lines] = static_cast<std::uint8_t>(n);
      c.line_status[c.lines] = status;
      ++c.lines;
      if (status != fortio::read_ok) return false;
    }
    return true;
  }

  // Commits the evaluated records of a chunk in order; true when one of them
  // ended the file.
  bool commit(run_state& st, chunk& c, progress_line& progress) {
    progress.add_records(static_cast<std::int64_t>(c.evaluated));
    for (std::size_t i = 0; i < c.evaluated; ++i) {
      if (i + prefetch_distance < c.evaluated) prefetch_cell(st, c.out[i + prefetch_distance].record);
      const line_outcome& o = c.out[i];
      if (o.status != 0) {
        report_unreadable_record(st, o.status);
        return true;
      }
      ++st.nbvec;
      if (o.text_end > o.text_begin) {
        fortio::write_out(std::string_view(c.printed).substr(o.text_begin, o.text_end - o.text_begin));
      }
      if (c.ended && i + 1 == c.evaluated) {
        progress.clear();
        quiesce();
        perform_end(c.end);
      }
      commit_record(st, o.record);
    }
    return false;
  }

  void read_file(run_state& st, fortio::line_reader& reader, progress_line& progress) {
    {
      std::lock_guard lock(m);
      state = &st;
    }
    std::vector<chunk*> spare;
    for (auto& c : chunks) spare.push_back(c.get());
    std::deque<chunk*> in_flight;
    bool reading = true;
    // The first chunks of a file are small and grow: a file shorter than one
    // full chunk (a sparse survey keeps a few hundred records a file) is
    // still shared among the workers, and a long one soon gets full chunks.
    std::size_t limit = first_chunk_lines;
    const auto fill_and_submit = [&] {
      chunk* c = spare.back();
      reading = fill(reader, *c, limit);
      limit = std::min(2 * limit, c->length.size());
      if (c->lines == 0) return;
      spare.pop_back();
      submit(c);
      in_flight.push_back(c);
    };
    while (reading && !spare.empty()) fill_and_submit();
    while (!in_flight.empty()) {
      chunk* c = in_flight.front();
      in_flight.pop_front();
      wait_done(c);
      const bool file_ended = commit(st, *c, progress);
      spare.push_back(c);
      if (file_ended) {
        // The rest of the file is not read: drop what was read ahead.
        reading = false;
        for (chunk* d : in_flight) {
          wait_done(d);
          spare.push_back(d);
        }
        in_flight.clear();
      }
      if (reading) fill_and_submit();
    }
  }

  std::vector<std::unique_ptr<chunk>> chunks;
  std::vector<std::thread> threads;
  std::mutex m;
  std::condition_variable work_cv, done_cv;
  std::deque<chunk*> queue;
  const run_state* state = nullptr;
  int busy = 0;
  bool quit = false;
};

record_pipeline::record_pipeline(int workers) : impl_(std::make_unique<impl>(std::max(workers, 1))) {}

record_pipeline::~record_pipeline() = default;

void record_pipeline::read_file(run_state& st, fortio::line_reader& reader, progress_line& progress) {
  impl_->read_file(st, reader, progress);
}

}  // namespace voxfill
