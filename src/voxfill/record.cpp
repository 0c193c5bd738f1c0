#include "voxfill/record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fortio/fortio.h"
#include "magfield/magfield.h"
#include "vuraruro/calendar.h"
#include "vuraruro/day_numbers.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"
#include "voxfill/fast_fields.h"
#include "voxfill/igrf_queue.h"
#include "voxfill/run_state.h"
#include "voxfill/zeroed_memory.h"

namespace voxfill {

namespace {

// Pi as the tilt conversions have always used it, for both libraries' tilts.
constexpr float pi_for_degrees = 3.14159f;

// A dipole tilt in degrees, from radians: the one conversion of both
// libraries' tilts, so that their comparison is of like with like.
float tilt_degrees(float radians) { return radians * 180.0f / pi_for_degrees; }
// Solar-wind velocity handed to the field library, GSE, km/s: along -X, so
// that its GSW frame is the GSM frame.
constexpr float vgsex = -400.0f, vgsey = 0.0f, vgsez = 0.0f;

// Years whose set-ups write no warning line, so that a repeated instant may
// reuse the state: the dipole table of the coordinate library ends in 2025,
// the field library's tables cover 1965-2030.
bool frame_setup_silent(int iyear) { return iyear > 1900 && iyear < 2025; }
bool field_setup_silent(int iyear) { return iyear >= 1965 && iyear <= 2030; }

// Every record the coordinate library's set-up writes, in the order a shared
// set-up keeps them: a record the set-up gains must be added here.
template <class F>
void for_each_frame_record(F&& f) {
  using namespace vuraruro;
  f(timp00), f(timp01), f(timp02), f(timp03), f(timp04), f(timp05), f(timp06), f(timp07);
  f(timp08), f(timp09), f(timp10), f(timp11), f(timp12), f(timp13), f(timp14), f(timp15), f(timp16);
}
static_assert(sizeof(vuraruro::timp00_rec) + sizeof(vuraruro::timp01_rec) + sizeof(vuraruro::timp02_rec) +
                  sizeof(vuraruro::timp03_rec) + sizeof(vuraruro::timp04_rec) + sizeof(vuraruro::timp05_rec) +
                  sizeof(vuraruro::timp06_rec) + sizeof(vuraruro::timp07_rec) + sizeof(vuraruro::timp08_rec) +
                  sizeof(vuraruro::timp09_rec) + sizeof(vuraruro::timp10_rec) + sizeof(vuraruro::timp11_rec) +
                  sizeof(vuraruro::timp12_rec) + sizeof(vuraruro::timp13_rec) + sizeof(vuraruro::timp14_rec) +
                  sizeof(vuraruro::timp15_rec) + sizeof(vuraruro::timp16_rec) ==
              setup_table::frame_words * sizeof(std::uint64_t));
static_assert(sizeof(magfield::magfld1_rec) == setup_table::field_words * sizeof(std::uint64_t));

// The records end to end, as bytes (some hold an odd number of floats).
void save_frame(std::uint64_t* words) {
  char* at = reinterpret_cast<char*>(words);
  for_each_frame_record([&](const auto& r) {
    std::memcpy(at, &r, sizeof r);
    at += sizeof r;
  });
}

void load_frame(const std::uint64_t* words) {
  const char* at = reinterpret_cast<const char*>(words);
  for_each_frame_record([&](auto& r) {
    std::memcpy(&r, at, sizeof r);
    at += sizeof r;
  });
}

void save_field(std::uint64_t* words) { std::memcpy(words, &magfield::magfld1, sizeof magfield::magfld1); }

// The tracer's scratch member is not part of the set-up: it stays this
// thread's.
void load_field(const std::uint64_t* words) {
  const float ds3 = magfield::magfld1.ds3;
  std::memcpy(&magfield::magfld1, words, sizeof magfield::magfld1);
  magfield::magfld1.ds3 = ds3;
}

// While alive, what this thread prints still goes where it went and is also
// copied into a string, so that a set-up's warnings can be kept with its
// state.
class printed_copy {
 public:
  printed_copy(bool on, std::string& text) : on_(on) {
    text.clear();
    if (!on_) return;
    tee_.copy = &text;
    tee_.next = fortio::set_thread_output_sink({write_both, &tee_});
  }
  ~printed_copy() {
    if (on_) fortio::set_thread_output_sink(tee_.next);
  }
  printed_copy(const printed_copy&) = delete;
  printed_copy& operator=(const printed_copy&) = delete;

 private:
  struct tee {
    fortio::output_sink next;
    std::string* copy = nullptr;
  };
  static void write_both(void* context, std::string_view text) {
    tee& t = *static_cast<tee*>(context);
    t.copy->append(text);
    const fortio::output_sink self = fortio::set_thread_output_sink(t.next);
    fortio::write_out(text);
    fortio::set_thread_output_sink(self);
  }
  bool on_;
  tee tee_;
};

// Seconds from 1970-01-01T00:00:00 of a valid instant.
std::int64_t second_count(const record_time& t) {
  return vuraruro::days_from_1970(t.iyear, t.imon, t.iday) * 86400 + t.ih * 3600 + t.im * 60 + t.is;
}

// Lines printed by the set-up being kept or replayed; one per thread, so
// that a set-up allocates nothing once it has grown.
thread_local std::string setup_text;

// Keeping a state costs memory traffic, for nothing when no other
// spacecraft meets the instant (one spacecraft alone never meets an instant
// twice). A thread decides, once per window of lookups, whether to keep
// every state it sets up or one in keep_sample: every state while at least
// one lookup in found_share_floor found its state, so that out-of-phase
// spacecraft that share an instant now and then still share it; the
// sample lets the sharing come back when a second spacecraft does. The
// window is more than a day of four spacecraft's 4-second records, so that
// it always holds files whose instants meet, and the first file of a day is
// kept whole for the others.
constexpr std::int64_t window_lookups = 4 * static_cast<std::int64_t>(setup_table::slots);
constexpr std::int64_t found_share_floor = 256;
constexpr std::int64_t keep_sample = 64;

// A thread that keeps a sample of its states looks up one instant in
// keep_sample too, each lookup then standing for keep_sample in the window,
// so that the window spans as many records in both modes.
bool look_up(const setup_memo& memo, std::int64_t& turn) {
  return memo.keep_every_state || turn++ % keep_sample == 0;
}

void count_lookup(setup_memo& memo, bool found) {
  const std::int64_t weight = memo.keep_every_state ? 1 : keep_sample;
  memo.window_looked_up += weight;
  if (found) memo.window_found += weight;
  if (memo.window_looked_up < window_lookups) return;
  memo.keep_every_state = memo.window_found * found_share_floor >= memo.window_looked_up;
  memo.window_looked_up = 0;
  memo.window_found = 0;
}

bool worth_keeping(const setup_memo& memo) {
  return memo.keep_every_state || memo.frame_set % keep_sample == 0;
}

void set_frame_state(const setup_table& table, setup_memo& memo, const record_time& t, bool field) {
  ++memo.frame_needed;
  if (memo.frame_valid && memo.frame_time == t) return;
  // Records come at a steady step: the next one's slots are fetched while
  // this one is evaluated.
  const bool looked_up = look_up(memo, memo.frame_turn);
  const std::int64_t second = second_count(t);
  memo.slot = setup_table::slot_of(second);
  memo.slot_time = t;
  if (memo.keep_every_state) {
    if (memo.second_valid && second != memo.second) table.prefetch(2 * second - memo.second, field);
    memo.second_valid = true;
    memo.second = second;
  } else {
    memo.second_valid = false;
  }
  // One look-up of the thread's text (an initialised thread_local: a guard
  // check too) rather than one per use.
  std::string& text = setup_text;
  std::uint64_t words[setup_table::frame_words];
  if (looked_up && table.find(0, memo.slot, t, words, text)) {
    load_frame(words);
    if (!text.empty()) fortio::write_out(text);
    ++memo.frame_shared;
    count_lookup(memo, true);
  } else {
    {
      const printed_copy copy(!frame_setup_silent(t.iyear), text);
      vuraruro::ctimpar(t.iyear, t.imon, t.iday, t.ih, t.im, t.is);
    }
    if (worth_keeping(memo)) {
      save_frame(words);
      table.keep(0, memo.slot, t, words, text);
    }
    ++memo.frame_set;
    if (looked_up) count_lookup(memo, false);
  }
  memo.frame_valid = frame_setup_silent(t.iyear);
  memo.frame_time = t;
}

void set_field_state(const setup_table& table, setup_memo& memo, const record_time& t) {
  ++memo.field_needed;
  if (memo.field_valid && memo.field_time == t) return;
  if (!memo.doy_valid || memo.doy_time.iyear != t.iyear || memo.doy_time.imon != t.imon ||
      memo.doy_time.iday != t.iday) {
    vuraruro::cdoyear(t.iyear, t.imon, t.iday, memo.idoty);
    memo.doy_valid = true;
    memo.doy_time = t;
  }
  std::string& text = setup_text;
  std::uint64_t words[setup_table::field_words];
  // A kept state pairs with the coefficients of its date, which this thread
  // must already hold.
  const bool same_date = memo.coeff_valid && memo.coeff_year == t.iyear && memo.coeff_doy == memo.idoty;
  // The frame's set-up, made first for every record, worked out the slot.
  if (!(memo.slot_time == t)) {
    memo.slot = setup_table::slot_of(second_count(t));
    memo.slot_time = t;
  }
  if (same_date && look_up(memo, memo.field_turn) && table.find(1, memo.slot, t, words, text)) {
    load_field(words);
    if (!text.empty()) fortio::write_out(text);
    ++memo.field_shared;
  } else {
    {
      const printed_copy copy(!field_setup_silent(t.iyear), text);
      if (same_date) {
        magfield::recalc_08_same_day(t.iyear, memo.idoty, t.ih, t.im, t.is, vgsex, vgsey, vgsez);
      } else {
        magfield::recalc_08(t.iyear, memo.idoty, t.ih, t.im, t.is, vgsex, vgsey, vgsez);
      }
    }
    memo.coeff_valid = true;
    memo.coeff_year = t.iyear;
    memo.coeff_doy = memo.idoty;
    if (worth_keeping(memo)) {
      save_field(words);
      table.keep(1, memo.slot, t, words, text);
    }
    ++memo.field_set;
  }
  memo.field_valid = field_setup_silent(t.iyear);
  memo.field_time = t;
}

// Slot layout: sequence word (even when stable, odd while written; 0 while
// never written), the instant (two words), the printed text's length, the
// library state, the printed text.
constexpr std::size_t header_words = 4;
constexpr std::size_t text_words = setup_table::text_bytes / sizeof(std::uint64_t);
constexpr std::size_t state_words(int library) {
  return library == 0 ? setup_table::frame_words : setup_table::field_words;
}
constexpr std::size_t slot_words(int library) { return header_words + state_words(library) + text_words; }

using word_ref = std::atomic_ref<std::uint64_t>;
constexpr std::size_t cache_line_bytes = 64;
constexpr std::size_t key_words = 2;


// The instant's six fields, 16 bits each (every field of an accepted time
// fits), in two words.
void instant_words(const record_time& t, std::uint64_t* key) {
  const auto bits = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v)); };
  key[0] = bits(t.iyear) | bits(t.imon) << 16 | bits(t.iday) << 32;
  key[1] = bits(t.ih) | bits(t.im) << 16 | bits(t.is) << 32;
}

}  // namespace

int decode_time(std::string_view datiso, record_time& t) {
  // Layout (i4,5(1x,i2)). Every field all digits, as the files write it: the
  // fields' values straight away, as the general reads give them.
  constexpr int digit_at[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  if (datiso.size() >= 19) {
    int d[14];
    bool all_digits = true;
    for (int i = 0; i < 14; ++i) {
      d[i] = datiso[digit_at[i]] - '0';
      all_digits = all_digits && d[i] >= 0 && d[i] <= 9;
    }
    if (all_digits) {
      t.iyear = ((d[0] * 10 + d[1]) * 10 + d[2]) * 10 + d[3];
      t.imon = d[4] * 10 + d[5];
      t.iday = d[6] * 10 + d[7];
      t.ih = d[8] * 10 + d[9];
      t.im = d[10] * 10 + d[11];
      t.is = d[12] * 10 + d[13];
      return 0;
    }
  }
  int* const fields[] = {&t.iyear, &t.imon, &t.iday, &t.ih, &t.im, &t.is};
  constexpr int cols[] = {1, 6, 9, 12, 15, 18};
  constexpr int widths[] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    const int st = fast_read_i(datiso, cols[i], widths[i], *fields[i]);
    if (st != fortio::read_ok) return st;
  }
  return 0;
}

int check_date(const record_time& t) {
  // The set-up stops below 1900 (calendar) and outside 1901-2099 (sun
  // position); month and day are checked by the calendar. The calendar has
  // no lower bound on the day, but a day below 1 names no date (its Kp
  // lookup would read "YYYY-MM-**"): such a record is refused too.
  if (t.iyear < 1901 || t.iyear > 2099) return status_year;
  if (t.imon < 1 || t.imon > 12) return status_month;
  // Year and month are valid here, so the calendar cannot stop. Records
  // come month after month: the last month's length is kept per thread.
  thread_local struct {
    int year = 0, month = 0, length = 0;
  } last;
  if (t.iyear != last.year || t.imon != last.month) {
    vuraruro::cp_nbday_in_month(t.iyear, t.imon, last.length);
    last.year = t.iyear;
    last.month = t.imon;
  }
  if (t.iday < 1 || t.iday > last.length) return status_day;
  return 0;
}

std::string iso_time_of_key(std::int64_t key) {
  const auto part = [key](std::int64_t scale) { return static_cast<int>(key / scale % 100); };
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(key / 10000000000),
                part(100000000), part(1000000), part(10000), part(100), part(1));
  return buf;
}

int read_row(const record_rows& rows, std::size_t i, record_time& t, float& bx, float& by, float& bz, float& px,
             float& py, float& pz) {
  const std::int32_t* tt = rows.times + 6 * i;
  t = record_time{tt[0], tt[1], tt[2], tt[3], tt[4], tt[5]};
  const float* b = rows.b + 3 * i;
  const float* p = rows.p + 3 * i;
  bx = b[0], by = b[1], bz = b[2], px = p[0], py = p[1], pz = p[2];
  for (const float v : {bx, by, bz, px, py, pz}) {
    if (!std::isfinite(v)) return fortio::read_bad_real;
  }
  for (const int v : {t.ih, t.im, t.is}) {
    if (v < 0 || v > 99) return fortio::read_bad_integer;
  }
  return check_date(t);
}

int tilt_class(float diptan) {
  int kdta;
  if (diptan > 0.0f) {
    kdta = static_cast<int>((diptan + 5.0f) / 10.0f);
  } else {
    kdta = -static_cast<int>((5.0f - diptan) / 10.0f);
  }
  return kdta + 5;
}

int edge_class(const std::vector<float>& edges, float v) {
  return static_cast<int>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
}

float kp_value(int code) {
  // Thirds as the decimals users write them (1- = 0.667, 1+ = 1.333), so
  // that an edge written so holds its notation; "no match yet" is Kp 0.
  const float thirds = static_cast<float>(code > 0 ? code - 1 : 0);
  return std::round(thirds / 3.0f * 1000.0f) / 1000.0f;
}

int kp_class_of(const run_state& st, int kp) {
  if (st.kp_edges.empty()) return kp_class(kp);
  const int k = edge_class(st.kp_edges, kp_value(kp));
  return k >= 1 && k < static_cast<int>(st.kp_edges.size()) ? k : 0;
}

int kp_class(int kp) {
  const int kp4 = kp / 4 + 1;
  return kp4 > 5 ? 5 : kp4;
}

int cell_index(float p, float lo, float d) { return static_cast<int>(std::floor((p - lo) / d)) + 1; }

bool tilts_agree(float diptan, float tdiptan) { return !(std::fabs(diptan - tdiptan) > tilt_tolerance_deg); }

void gdiptil(float& ps) { ps = magfield::magfld1.psi; }

namespace {

// Zeroed words in huge pages where the system has them: the slots of a day
// of instants are tens of megabytes that every worker reads and writes at
// random, and in small pages each would be faulted in twice (read, then
// written), the second time flushing the other cores' TLBs.
class zeroed_words {
 public:
  explicit zeroed_words(std::size_t count)
      : memory_(count * sizeof(std::uint64_t), count * sizeof(std::uint64_t) + huge_page_bytes) {}
  std::uint64_t* get() const { return reinterpret_cast<std::uint64_t*>(memory_.get()); }

 private:
  huge_page_memory memory_;
};

}  // namespace

struct setup_table::storage {
  zeroed_words slots[2] = {zeroed_words(setup_table::slots * slot_words(0)),
                           zeroed_words(setup_table::slots * slot_words(1))};
  std::atomic<std::int64_t> totals[6] = {};
};

setup_table::setup_table() : storage_(std::make_unique<storage>()) {}
setup_table::~setup_table() = default;
setup_table::setup_table(setup_table&&) noexcept = default;
setup_table& setup_table::operator=(setup_table&&) noexcept = default;

namespace {
std::uint64_t* slot_at(std::uint64_t* slots, int library, std::size_t slot) {
  return slots + slot * slot_words(library);
}

// A library's state words, copied word by word (the slot may be written
// meanwhile); a count known when compiled lets the copy unroll.
template <std::size_t n>
void load_words(std::uint64_t* from, std::uint64_t* to) {
  for (std::size_t i = 0; i < n; ++i) to[i] = word_ref(from[i]).load(std::memory_order_relaxed);
}
template <std::size_t n>
void store_words(const std::uint64_t* from, std::uint64_t* to) {
  for (std::size_t i = 0; i < n; ++i) word_ref(to[i]).store(from[i], std::memory_order_relaxed);
}
}  // namespace

bool setup_table::find(int library, std::size_t slot, const record_time& t, std::uint64_t* words,
                       std::string& text) const {
  std::uint64_t* s = slot_at(storage_->slots[library].get(), library, slot);
  const std::uint64_t seq = word_ref(s[0]).load(std::memory_order_acquire);
  if (seq == 0 || (seq & 1) != 0) return false;
  std::uint64_t key[key_words];
  instant_words(t, key);
  for (std::size_t i = 0; i < key_words; ++i) {
    if (word_ref(s[1 + i]).load(std::memory_order_relaxed) != key[i]) return false;
  }
  // A torn read may see any length: it is bounded here and the read
  // discarded below.
  const std::size_t length = std::min<std::size_t>(word_ref(s[3]).load(std::memory_order_relaxed), text_bytes);
  const std::size_t n = state_words(library);
  if (library == 0) {
    load_words<setup_table::frame_words>(s + header_words, words);
  } else {
    load_words<setup_table::field_words>(s + header_words, words);
  }
  std::uint64_t printed[text_words];
  const std::size_t printed_words = (length + sizeof *printed - 1) / sizeof *printed;
  for (std::size_t i = 0; i < printed_words; ++i) {
    printed[i] = word_ref(s[header_words + n + i]).load(std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  if (word_ref(s[0]).load(std::memory_order_relaxed) != seq) return false;
  if (length == 0) {
    text.clear();
  } else {
    text.assign(reinterpret_cast<const char*>(printed), length);
  }
  return true;
}

void setup_table::keep(int library, std::size_t slot, const record_time& t, const std::uint64_t* words,
                       std::string_view text) const {
  if (text.size() > text_bytes) return;
  std::uint64_t* s = slot_at(storage_->slots[library].get(), library, slot);
  word_ref seq(s[0]);
  std::uint64_t old = seq.load(std::memory_order_relaxed);
  if ((old & 1) != 0 || !seq.compare_exchange_strong(old, old + 1, std::memory_order_relaxed)) return;
  std::atomic_thread_fence(std::memory_order_release);
  std::uint64_t key[key_words];
  instant_words(t, key);
  for (std::size_t i = 0; i < key_words; ++i) word_ref(s[1 + i]).store(key[i], std::memory_order_relaxed);
  word_ref(s[3]).store(static_cast<std::uint64_t>(text.size()), std::memory_order_relaxed);
  const std::size_t n = state_words(library);
  if (library == 0) {
    store_words<setup_table::frame_words>(words, s + header_words);
  } else {
    store_words<setup_table::field_words>(words, s + header_words);
  }
  std::uint64_t printed[text_words];
  const std::size_t printed_words = (text.size() + sizeof *printed - 1) / sizeof *printed;
  if (printed_words > 0) {
    printed[printed_words - 1] = 0;
    std::memcpy(printed, text.data(), text.size());
  }
  for (std::size_t i = 0; i < printed_words; ++i) {
    word_ref(s[header_words + n + i]).store(printed[i], std::memory_order_relaxed);
  }
  seq.store(old + 2, std::memory_order_release);
}

void setup_table::prefetch(std::int64_t second, bool field) const {
  for (int library = 0; library < (field ? 2 : 1); ++library) {
    const char* s = reinterpret_cast<const char*>(slot_at(storage_->slots[library].get(), library, slot_of(second)));
    const std::size_t bytes = (header_words + state_words(library)) * sizeof(std::uint64_t);
    for (std::size_t at = 0; at < bytes; at += cache_line_bytes) __builtin_prefetch(s + at);
    __builtin_prefetch(s + bytes - 1);
  }
}

void setup_table::flush_counts(setup_memo& memo) const {
  std::int64_t* const counts[6] = {&memo.frame_needed, &memo.frame_shared, &memo.frame_set,
                                   &memo.field_needed, &memo.field_shared, &memo.field_set};
  for (int i = 0; i < 6; ++i) {
    storage_->totals[i].fetch_add(*counts[i], std::memory_order_relaxed);
    *counts[i] = 0;
  }
}

setup_counts setup_table::counts() const {
  const auto& v = storage_->totals;
  return {v[0].load(), v[1].load(), v[2].load(), v[3].load(), v[4].load(), v[5].load()};
}

bool evaluation_is_silent(const run_state& st, const record_time& t) {
  return frame_setup_silent(t.iyear) && field_setup_silent(t.iyear) && !st.hooks.setup_hook;
}

void evaluate_record(const run_state& st, setup_memo& memo, const record_time& t, float bx, float by, float bz,
                     float px, float py, float pz, record_outcome& o, igrf_queue* igrf) {
  o = record_outcome{};
  o.time_key = time_key(t);
  // Frame state for the record's instant, then GSE to GSM.
  set_frame_state(st.setups, memo, t, st.sigrf);
  if (st.hooks.setup_hook) st.hooks.setup_hook(t, false);
  float pxg, pyg, pzg, bxg, byg, bzg;
  vuraruro::t_gse_to_gsm(px, py, pz, pxg, pyg, pzg);
  vuraruro::t_gse_to_gsm(bx, by, bz, bxg, byg, bzg);
  float diptan;
  vuraruro::g_gsm_dipole_tilt_angle(diptan);
  diptan = tilt_degrees(diptan);
  o.diptan = diptan;

  // The cells and the radial range are in the grid builder's Earth radii;
  // the IGRF is evaluated at the same point in its own.
  const float pos_km[3] = {pxg, pyg, pzg};
  pxg = pxg / earth_radius_km;
  pyg = pyg / earth_radius_km;
  pzg = pzg / earth_radius_km;
  const float r = std::sqrt(pxg * pxg + pyg * pyg + pzg * pzg);
  if (r > st.rmax || r < st.rmin) return;
  o.in_range = true;

  if (st.sigrf) {
    set_field_state(st.setups, memo, t);
    if (st.hooks.setup_hook) st.hooks.setup_hook(t, true);
    float tdiptan;
    gdiptil(tdiptan);
    tdiptan = tilt_degrees(tdiptan);
    o.tdiptan = tdiptan;
    if (!tilts_agree(diptan, tdiptan)) {
      o.tilt_rejected = true;
      return;
    }
    if (!igrf) {
      float hxgsw, hygsw, hzgsw;
      magfield::igrf_gsw_08(pos_km[0] / magfield::earth_radius_km, pos_km[1] / magfield::earth_radius_km,
                            pos_km[2] / magfield::earth_radius_km, hxgsw, hygsw, hzgsw);
      bxg -= hxgsw;
      byg -= hygsw;
      bzg -= hzgsw;
    }
  }

  if (st.kp_on) {
    // Beyond the table's dates the carried-over Kp of an earlier record
    // would class the record by another day's activity.
    o.kp_outside = !st.kp_idx.covers(t.iyear, t.imon, t.iday);
    if (o.kp_outside) return;
    o.kp_matched = st.kp_idx.find(t.iyear, t.imon, t.iday, t.ih, o.kp_code);
  }
  if (!st.drivers.empty()) {
    const std::int64_t second = second_count(t);
    for (std::size_t i = 0; i < st.drivers.size(); ++i) {
      const int c = st.drivers[i].class_at(second);
      if (c < 0) {
        o.driver_class = -1;
        return;
      }
      o.driver_class += c * st.driver_strides[i];
    }
  }

  o.idta = st.tilt_edges.empty() ? tilt_class(diptan) : edge_class(st.tilt_edges, diptan);
  if (o.idta < 1 || o.idta > st.geo.ntilt) return;

  const geometry& g = st.geo;
  o.igx = cell_index(pxg, g.x1, g.dx);
  o.igy = cell_index(pyg, g.y1, g.dy);
  o.igz = cell_index(pzg, g.z1, g.dz);
  o.b[0] = bxg;
  o.b[1] = byg;
  o.b[2] = bzg;
  if (igrf && st.sigrf) {
    // Only a record that gets this far uses its field: the synthesis waits
    // for the queue's batch.
    igrf->add(o, pos_km[0] / magfield::earth_radius_km, pos_km[1] / magfield::earth_radius_km,
              pos_km[2] / magfield::earth_radius_km, t);
    return;
  }
  o.b[3] = std::sqrt(bxg * bxg + byg * byg + bzg * bzg);
}

namespace {
// Said once per run, at the first record dated outside the Kp table.
void report_kp_table_cover(const run_state& st, std::int64_t key) {
  const auto date = [](std::int64_t k) { return iso_time_of_key(k).substr(0, 10); };
  constexpr std::int64_t day = 1000000;  // time_key of 00:00:00 of a date yyyymmdd: yyyymmdd * day
  fortio::print("*** no Kp for " + date(key) + ": the Kp table covers " + date(st.kp_idx.first_date() * day) +
                " to " + date(st.kp_idx.last_date() * day) +
                "; records dated outside it are counted without Kp and not binned");
}

bool in_cube(const geometry& g, const record_outcome& o) {
  return o.igx >= 1 && o.igx <= g.nx && o.igy >= 1 && o.igy <= g.ny && o.igz >= 1 && o.igz <= g.nz;
}
}  // namespace

std::size_t predicted_cell(const run_state& st, const record_outcome& o) {
  if (!o.in_range || o.tilt_rejected || o.kp_outside || o.driver_class < 0 || o.idta < 1 || o.idta > st.geo.ntilt || !in_cube(st.geo, o)) {
    return static_cast<std::size_t>(-1);
  }
  const int kp4 = st.kp_on ? kp_class_of(st, o.kp_matched ? o.kp_code : st.kp) : 1;
  if (kp4 < 1) return static_cast<std::size_t>(-1);
  return st.geo.cell_of_class(o.igx, o.igy, o.igz, st.geo.class_index(o.idta, kp4, o.driver_class));
}

void commit_record(run_state& st, const record_outcome& o) {
  st.first_time_key = std::min(st.first_time_key, o.time_key);
  st.last_time_key = std::max(st.last_time_key, o.time_key);
  if (!o.in_range) return;
  ++st.nt;
  ++st.ntot;

  if (o.tilt_rejected) {
    ++st.nblorej;
    fortio::print("*** dipta, Tdiptan,diff=", o.diptan, o.tdiptan, o.diptan - o.tdiptan);
    fortio::print("*** block rejected :", st.nblorej, " /", st.nbvec);
    return;
  }

  int kp4 = 1;
  if (st.kp_on) {
    if (o.kp_outside) {
      if (st.nokp == 0) report_kp_table_cover(st, o.time_key);
      ++st.nokp;
      return;
    }
    if (o.kp_matched) st.kp = o.kp_code;
    kp4 = kp_class_of(st, st.kp);
    if (kp4 < 1) {
      ++st.nokp;
      return;
    }
  }

  if (o.driver_class < 0) {
    ++st.nodrv;
    return;
  }

  const int idta = o.idta;
  st.nbdta = nb_tilt_classes;
  if (idta < 1 || idta > st.geo.ntilt) {
    fortio::print("**** idta=", idta, "  anormal!!!");
    ++st.nerrd;
    return;
  }

  if (st.nt <= 5 && st.nf <= 4 && !st.quiet) {
    fortio::print("record #", st.nt, " igx,igy,igz=", o.igx, o.igy, o.igz, "  idta,Kp,kp4=", idta, st.kp, kp4);
  }

  if (!in_cube(st.geo, o)) {
    ++st.nout;
    return;
  }

  add_sample(st.grid.at(st.geo.class_index(idta, kp4, o.driver_class), o.igx - 1, o.igy - 1, o.igz - 1), o.b);
  ++st.nbin;
  if (st.nt == 7 && !st.quiet) fortio::print("Reading file...");
}

setup_counts setup_statistics(run_state& st) {
  st.setups.flush_counts(st.memo);
  return st.setups.counts();
}

void process_record(run_state& st, const record_time& t, float bx, float by, float bz, float px, float py,
                    float pz) {
  record_outcome o;
  evaluate_record(st, st.memo, t, bx, by, bz, px, py, pz, o);
  commit_record(st, o);
}

struct library_states::records {
  std::uint64_t frame[setup_table::frame_words];
  magfield::magfld1_rec field;
  magfield::magfld2_rec coefficients;
};

library_states::library_states() : saved_(std::make_unique<records>()) {
  save_frame(saved_->frame);
  saved_->field = magfield::magfld1;
  saved_->coefficients = magfield::magfld2;
}

library_states::~library_states() {
  load_frame(saved_->frame);
  magfield::magfld1 = saved_->field;
  magfield::magfld2 = saved_->coefficients;
}

void forget_held_states(setup_memo& memo) {
  memo.frame_valid = false;
  memo.field_valid = false;
  memo.coeff_valid = false;
}

}  // namespace voxfill
