#include "voxfill/record_pipeline.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/file_stage.h"
#include "voxfill/igrf_queue.h"
#include "voxfill/record.h"
#include "voxfill/thread_start.h"

namespace voxfill {

namespace {

// The cores this process may run on (taskset, a batch system's cpuset), else
// the machine's.
int usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

int record_workers(const run_hooks& hooks) {
  if (hooks.workers > 0) return hooks.workers;
  return usable_cores();
}

namespace {

// Records ahead of the one being committed whose cells are fetched into the
// cache: enough to cover a memory latency, few enough to stay in the cache.
constexpr std::size_t prefetch_distance = 12;

// Lines of the first chunk of a file; each next chunk takes twice as many, up
// to a full chunk.
constexpr std::size_t first_chunk_lines = 256;

// Fewest rows of a host's chunk near the end of its call.
constexpr std::size_t min_tail_rows = 64;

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

  // Filled by the reading thread: lines, or rows first .. first + lines - 1
  // of a host's arrays when rows is set. The lines of several short files
  // share a chunk: segments holds the first line of each file's lines.
  const record_rows* rows = nullptr;
  std::size_t first = 0;
  std::vector<char> text;                 // lines, record_line_bytes each
  std::vector<std::uint8_t> length;       // kept length of each line
  std::vector<int> line_status;           // read_ok, or the line reader's error
  std::size_t lines = 0;
  std::vector<std::size_t> segments;
  int users = 0;                          // commit steps of its lines still to come

  // Filled by a worker.
  std::vector<line_outcome> out;
  std::string printed;                    // library output of the chunk's records
  // Lines that cannot be read, in order: each ends its file, whose next
  // lines are not evaluated.
  std::vector<std::size_t> bad_lines;
  bool ended = false;                     // out[evaluated - 1] met a fatal stop or read error
  std::size_t evaluated = 0;              // with ended: no outcome after out[evaluated - 1] holds
  captured_end end;
  bool done = false;                      // guarded by the pipeline's mutex
};

// A kept line into its slot in 32-byte moves, the last one overlapping the
// one before: a string move per line costs more than the copy itself.
inline void copy_line(char* to, const char* from, std::size_t n) {
  constexpr std::size_t step = 32;
  if (n < step) {
    std::memcpy(to, from, n);
    return;
  }
  std::size_t at = 0;
  for (; at + step <= n; at += step) std::memcpy(to + at, from + at, step);
  if (at < n) std::memcpy(to + n - step, from + n - step, step);
}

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
  if (const grid_cell* cell = st.grid.find(c)) __builtin_prefetch(cell, 1);
}

// Reserves the block of the cell a record will be binned into, when the
// record alone tells the cell (with Kp classes, the carry-over of an
// unmatched record is the commit's to know).
void prefault_cell(const run_state& st, const record_outcome& o) {
  if (st.kp_on && !o.kp_matched) return;
  const std::size_t c = predicted_cell(st, o);
  if (c != static_cast<std::size_t>(-1)) st.grid.prefault(c);
}

}  // namespace

struct record_pipeline::impl {
  impl(int workers, const run_hooks& hooks, shortage_report* report) {
    const std::size_t lines = std::max<std::size_t>(hooks.chunk_lines, 1);
    if (report == nullptr) report = &own_report;
    // Two chunks per evaluating thread keep every one busy while the
    // reading thread commits one and fills another.
    const std::size_t nchunks = 2 * static_cast<std::size_t>(workers) + 2;
    for (std::size_t i = 0; i < nchunks; ++i) chunks.push_back(std::make_unique<chunk>(lines));
    // The calling thread is one of them: it evaluates chunks while it waits
    // for a commit, so that there are no more busy threads than cores.
    threads = start_threads(workers - 1, [this](int, int) { work(); }, *report, hooks.thread_limit);
  }

  ~impl() {
    if (holding) {
      fortio::set_thread_output_sink(real_sink);
      fortio::set_thread_end_handler(real_end);
    }
    {
      std::lock_guard lock(m);
      quit = true;
      queue.clear();
    }
    work_cv.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void work() {
    // This thread's library state is its own; so are its set-up memo and
    // its IGRF batch.
    setup_memo memo;
    const auto igrf = std::make_unique<igrf_queue>();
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
      evaluate(*st, memo, *igrf, *c);
      {
        std::lock_guard lock(m);
        c->done = true;
        --busy;
      }
      done_cv.notify_all();
    }
  }

  static void evaluate(const run_state& st, setup_memo& memo, igrf_queue& queue, chunk& c) {
    // The IGRF of the chunk's records in batches: what a record prints or
    // stops with is its own, whenever its synthesis runs. A test seam that
    // plays a library's part keeps the record by record path.
    igrf_queue* const igrf = st.sigrf && !st.hooks.setup_hook ? &queue : nullptr;
    c.printed.clear();
    c.bad_lines.clear();
    c.ended = false;
    c.evaluated = c.lines;
    std::size_t next_file = 0;  // index in segments of the next file's first line
    for (std::size_t i = 0; i < c.lines; ++i) {
      line_outcome& o = c.out[i];
      o.text_begin = static_cast<std::uint32_t>(c.printed.size());
      o.status = c.rows ? fortio::read_ok : c.line_status[i];
      if (o.status == fortio::read_ok) {
        try {
          record_time t;
          float bx, by, bz, px, py, pz;
          o.status = c.rows ? read_row(*c.rows, c.first + i, t, bx, by, bz, px, py, pz)
                            : read_record(c.line(i), t, bx, by, bz, px, py, pz);
          if (o.status == 0) {
            if (igrf && igrf->full()) igrf->flush();
            evaluate_record(st, memo, t, bx, by, bz, px, py, pz, o.record, igrf);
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
      // A record that stops the run ends what the commit will look at; one
      // that cannot be read (a line, not a row) ends its file.
      if (c.ended) {
        c.evaluated = i + 1;
        break;
      }
      if (o.status != 0 && !c.rows) {
        c.bad_lines.push_back(i);
        while (next_file < c.segments.size() && c.segments[next_file] <= i) ++next_file;
        if (next_file == c.segments.size()) break;
        i = c.segments[next_file] - 1;
      }
    }
    if (igrf) igrf->flush();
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

  // Until chunk c is evaluated, this thread evaluates the chunks no worker
  // has taken yet, oldest first (c itself when it is still waiting).
  void wait_done(chunk* c) {
    std::unique_lock lock(m);
    while (!c->done) {
      if (queue.empty()) {
        done_cv.wait(lock);
        continue;
      }
      chunk* k = queue.front();
      queue.pop_front();
      ++busy;
      lock.unlock();
      evaluate_here(*k);
      lock.lock();
      k->done = true;
      --busy;
    }
  }

  // Evaluates a chunk on this thread as a worker would: its library output
  // and stops are the chunk's, and this thread's own library states, output
  // and ending are as they were afterwards.
  void evaluate_here(chunk& k) {
    const library_states own;
    forget_held_states(helper_memo);
    const fortio::output_sink sink = fortio::set_thread_output_sink({append_to_string, &k.printed});
    const fortio::end_handler end = fortio::set_thread_end_handler(throw_captured_end);
    evaluate(*state, helper_memo, *helper_igrf, k);
    fortio::set_thread_end_handler(end);
    fortio::set_thread_output_sink(sink);
  }

  // Before the run ends from this thread: no worker is left evaluating.
  void quiesce() {
    std::unique_lock lock(m);
    queue.clear();
    done_cv.wait(lock, [this] { return busy == 0; });
  }

  // Adds lines to a chunk, up to `capacity` in all; false once the file
  // has no line left or could not be read further.
  bool fill(fortio::line_reader& reader, chunk& c, std::size_t capacity) {
    while (c.lines < capacity) {
      std::string_view line;
      const int status = reader.next(line);
      if (status == fortio::read_end) return false;
      const std::size_t n = std::min(line.size(), record_line_bytes);
      // The slots a few lines ahead, fetched for writing: their last reader
      // may be a worker on another core.
      if (c.lines + 8 < capacity) {
        char* ahead = &c.text[(c.lines + 8) * record_line_bytes];
        __builtin_prefetch(ahead, 1);
        __builtin_prefetch(ahead + 64, 1);
      }
      copy_line(&c.text[c.lines * record_line_bytes], line.data(), n);
      c.length[c.lines] = static_cast<std::uint8_t>(n);
      c.line_status[c.lines] = status;
      ++c.lines;
      if (status != fortio::read_ok) return false;
    }
    return true;
  }

  // Commits the evaluated records of lines from .. to - 1 of a chunk (of
  // one file) in order; true when one of them ended the file.
  bool commit(run_state& st, chunk& c, std::size_t from, std::size_t to, progress_line& progress) {
    std::size_t last = c.ended ? std::min(to, c.evaluated) : to;
    for (const std::size_t bad : c.bad_lines) {
      if (bad >= from && bad < last) {
        last = bad + 1;
        break;
      }
    }
    progress.add_records(static_cast<std::int64_t>(last - from));
    for (std::size_t i = from; i < last; ++i) {
      if (i + prefetch_distance < last) prefetch_cell(st, c.out[i + prefetch_distance].record);
      const line_outcome& o = c.out[i];
      if (o.status != 0 && c.rows) {
        ++st.nerrr;
        continue;
      }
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
        // Nothing read after this record is committed; a host whose handler
        // throws finds the pipeline empty and ready for its next file.
        steps.clear();
        open = nullptr;
        spare.clear();
        for (auto& k : chunks) spare.push_back(k.get());
        perform_end(c.end);
      }
      commit_record(st, o.record);
    }
    return false;
  }

  // What the commit does, in file order: the lines printed on this thread
  // between two files, a file's start, its chunks, its end.
  struct step {
    enum kind_t { text, file_start, records, file_end } kind;
    chunk* c = nullptr;
    std::string printed;
    std::function<void()> action;
    std::uint64_t file = 0;  // the file_start's file number
    std::size_t from = 0, to = 0;  // the records' lines in the chunk
  };

  // Takes the step at the front of the queue in its turn; a chunk is waited
  // for and handed back to the spares.
  void commit_front() {
    step s = std::move(steps.front());
    steps.pop_front();
    switch (s.kind) {
      case step::text:
        fortio::write_out(s.printed);
        break;
      case step::file_start:
        committing_file = s.file;
        committing_ended = false;
        s.action();
        break;
      case step::records:
        if (s.c == open) close_open();
        wait_done(s.c);
        // After a bad record the rest of its file is not looked at.
        if (!committing_ended && commit(*state_rw, *s.c, s.from, s.to, *progress)) committing_ended = true;
        if (--s.c->users == 0) spare.push_back(s.c);
        break;
      case step::file_end:
        s.action();
        break;
    }
  }

  // This thread prints directly again: what it printed while the pipeline
  // held records comes out in its turn.
  void enter() {
    if (!holding) return;
    fortio::set_thread_output_sink(real_sink);
    fortio::set_thread_end_handler(real_end);
    holding = false;
    if (!held.empty()) {
      steps.push_back({step::text, nullptr, std::move(held), {}});
      held.clear();
    }
  }

  // Records are still to be committed: what this thread prints until the
  // pipeline is called again waits for them, and a stop met meanwhile first
  // commits them, as the serial run would have.
  void leave() {
    if (steps.empty()) return;
    holding = true;
    real_sink = fortio::set_thread_output_sink({hold_text, this});
    current = this;
    real_end = fortio::set_thread_end_handler(finish_then_end);
  }

  static void hold_text(void* context, std::string_view text) { static_cast<impl*>(context)->held.append(text); }

  static thread_local impl* current;
  static void finish_then_end(fortio::end_kind kind, std::string_view text) {
    impl* p = current;
    const std::string copy(text);
    p->finish();
    // Then the ending this thread had before: its own handler, else the
    // process's, else (on return) the default one.
    fortio::end_handler next = p->real_end;
    if (!next) {
      next = fortio::set_end_handler(nullptr);
      fortio::set_end_handler(next);
    }
    if (next) next(kind, copy);
  }

  // A call of the pipeline begins: this thread prints directly again, and
  // the workers evaluate for this run.
  void begin(run_state& st, progress_line& progress_of_run) {
    enter();
    {
      std::lock_guard lock(m);
      state = &st;
    }
    state_rw = &st;
    progress = &progress_of_run;
    if (spare.empty() && steps.empty() && !open) {
      for (auto& c : chunks) spare.push_back(c.get());
    }
  }

  void read_file(run_state& st, fortio::line_reader& reader, progress_line& progress_of_run,
                 std::function<void()> start, std::function<void()> end) {
    begin(st, progress_of_run);
    // Numbered so that the reading can tell when the commit met this file's
    // bad record.
    const std::uint64_t file = ++files_read;
    steps.push_back({step::file_start, nullptr, {}, std::move(start), file});
    bool reading = true;
    while (reading) {
      if (!open) {
        while (spare.empty()) commit_front();
        // A bad record of this file already committed: the rest is not read.
        if (committing_file == file && committing_ended) break;
        open = spare.back();
        spare.pop_back();
        open->rows = nullptr;
        open->lines = 0;
        open->segments.clear();
        open->users = 0;
        open_capacity = std::min(open->length.size(), limit);
        limit = std::min(2 * limit, open->length.size());
      }
      chunk* c = open;
      const std::size_t from = c->lines;
      c->segments.push_back(from);
      reading = fill(reader, *c, open_capacity);
      if (c->lines == from) {
        c->segments.pop_back();
        break;
      }
      ++c->users;
      steps.push_back({step::records, c, {}, {}, 0, from, c->lines});
      // A full chunk goes to the workers; one that a file ended before it
      // filled takes the next file's lines too, so that short files (hourly
      // ones) make chunks as long as long files do.
      if (c->lines == open_capacity) close_open();
    }
    if (open && open->lines == 0) close_open();
    steps.push_back({step::file_end, nullptr, {}, std::move(end)});
    leave();
  }

  // The chunk being filled goes to the workers (back to the spares when it
  // holds no line).
  void close_open() {
    chunk* c = open;
    if (!c) return;
    open = nullptr;
    if (c->lines == 0) {
      spare.push_back(c);
    } else {
      submit(c);
    }
  }

  void add_rows(run_state& st, const record_rows& rows_of_host, std::size_t n, progress_line& progress_of_run) {
    begin(st, progress_of_run);
    close_open();
    rows = rows_of_host;
    // Its own turn in the commit, after a file's bad record as after a
    // good one.
    steps.push_back({step::file_start, nullptr, {}, [] {}, ++files_read});
    for (std::size_t at = 0; at < n;) {
      while (spare.empty()) commit_front();
      chunk* c = spare.back();
      spare.pop_back();
      c->rows = &rows;
      c->first = at;
      // Near the end of the call the chunks shrink, so that every thread
      // has rows to evaluate until the last ones: the call waits for all.
      const std::size_t threads_evaluating = threads.size() + 1;
      const std::size_t share = std::max<std::size_t>((n - at) / (2 * threads_evaluating), min_tail_rows);
      c->lines = std::min({c->length.size(), limit, n - at, share});
      c->segments.clear();
      c->users = 1;
      limit = std::min(2 * limit, c->length.size());
      at += c->lines;
      submit(c);
      steps.push_back({step::records, c, {}, {}, 0, 0, c->lines});
    }
    // The host's arrays are valid during this call only: its records are
    // committed before it returns. The workers are warm for the next call:
    // its chunks start full.
    const std::size_t warm = limit;
    finish();
    limit = warm;
  }

  void finish() {
    enter();
    close_open();
    while (!steps.empty()) commit_front();
    limit = first_chunk_lines;
  }

  std::vector<std::unique_ptr<chunk>> chunks;
  shortage_report own_report;  // of a pipeline not told its run's
  std::vector<std::thread> threads;
  std::mutex m;
  std::condition_variable work_cv, done_cv;
  std::deque<chunk*> queue;
  const run_state* state = nullptr;
  int busy = 0;
  bool quit = false;

  // The calling thread's side.
  setup_memo helper_memo;             // of the chunks it evaluates
  std::unique_ptr<igrf_queue> helper_igrf = std::make_unique<igrf_queue>();
  std::vector<chunk*> spare;
  chunk* open = nullptr;              // being filled, not yet with the workers
  std::size_t open_capacity = 0;      // its lines when full
  std::deque<step> steps;
  record_rows rows;                   // the host's arrays of add_rows
  run_state* state_rw = nullptr;
  progress_line* progress = nullptr;
  std::uint64_t committing_file = 0;  // number of the file being committed
  bool committing_ended = false;      // which met a bad record
  std::uint64_t files_read = 0;
  // Lines of the next chunk. The first chunks after a pause are small and
  // grow: a run of a few hundred records (a sparse survey's file) is still
  // shared among the workers, and a long one soon gets full chunks. Files
  // read in a row go on growing: the workers are already busy.
  std::size_t limit = first_chunk_lines;
  bool holding = false;           // this thread's output waits in held
  std::string held;
  fortio::output_sink real_sink;
  fortio::end_handler real_end = nullptr;
};

thread_local record_pipeline::impl* record_pipeline::impl::current = nullptr;

int max_workers() {
  // Each evaluating thread holds two chunks of lines and outcomes (1.7 MB)
  // from its start, records or not, and evaluating is CPU work that threads
  // beyond a few per core only wait for, holding their chunks: 8 per core,
  // all chunks within 1/16 of the memory, and 1024 at most.
  constexpr int per_core = 8, memory_share = 16, most = 1024;
  const std::size_t lines = std::max<std::size_t>(no_hooks.chunk_lines, 1);
  const std::size_t per_worker =
      2 * lines * (record_line_bytes + sizeof(std::uint8_t) + sizeof(int) + sizeof(line_outcome));
  std::size_t bound = static_cast<std::size_t>(per_core) * static_cast<std::size_t>(usable_cores());
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_bytes = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_bytes > 0) {
    const std::size_t memory = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_bytes);
    bound = std::min(bound, memory / memory_share / per_worker);
  }
  return static_cast<int>(std::clamp<std::size_t>(bound, 1, most));
}

record_pipeline::record_pipeline(int workers, const run_hooks& hooks, shortage_report* report)
    : impl_(std::make_unique<impl>(std::max(workers, 2), hooks, report)) {}

std::unique_ptr<record_pipeline> make_record_pipeline(run_state& st, int workers) {
  if (workers <= 1) return nullptr;
  auto pipeline = std::make_unique<record_pipeline>(workers, st.hooks, &st.thread_shortage);
  if (pipeline->workers() == 0) return nullptr;
  return pipeline;
}

record_pipeline::~record_pipeline() = default;

void record_pipeline::read_file(run_state& st, fortio::line_reader& reader, progress_line& progress,
                                std::function<void()> start, std::function<void()> end) {
  impl_->read_file(st, reader, progress, std::move(start), std::move(end));
}

void record_pipeline::add_rows(run_state& st, const record_rows& rows, std::size_t n, progress_line& progress) {
  impl_->add_rows(st, rows, n, progress);
}

void record_pipeline::finish() { impl_->finish(); }

int record_pipeline::workers() const { return static_cast<int>(impl_->threads.size()); }

}  // namespace voxfill
