#include "voxfill/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fortio/fortio.h"
#include "voxfill/grid_output.h"

namespace voxfill {

namespace {

// Paths of the named temporaries of the run, removed by the signal handler
// when an ending signal (ended_by) ends the run in the middle of the output. Plain
// storage: the handler may only call async-signal-safe functions. Slots are
// taken and given back by the output thread only, a path written before its
// flag is set (lock-free atomics: the handler may run on another thread);
// 45 grid files, the netCDF file and the summary fit.
constexpr int cleanup_slots = 64;
char cleanup_path[cleanup_slots][4096];
std::atomic<int> cleanup_armed[cleanup_slots] = {};

extern "C" void remove_temporaries_and_end(int sig) {
  for (int i = 0; i < cleanup_slots; ++i)
    if (cleanup_armed[i].load(std::memory_order_acquire)) ::unlink(cleanup_path[i]);
  fortio::write_pending_standard_output_from_signal();
  // The signal, delivered again once the handler returns, ends the process
  // with its usual status.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// The signals that end a run with its temporaries removed: the operator's
// (INT, QUIT), a closed terminal or session (HUP), a job system or shutdown
// (TERM), and a timer armed around the program (ALRM, as `timeout -s ALRM`
// sends). A host process that handles SIGALRM itself keeps its handler: it
// uses the signal as a timer, not as an end.
struct ending_signal {
  int sig;
  bool only_over_default;  // installed only where the signal still has its default action
};
constexpr ending_signal ended_by[] = {
    {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGALRM, true}};
constexpr std::size_t nb_ended_by = sizeof ended_by / sizeof ended_by[0];

// Installs the ending handler for those signals unless they are ignored;
// `old` receives the previous handling when given.
void install_ending_handler(struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = remove_temporaries_and_end;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < nb_ended_by; ++i) {
    struct sigaction previous {};
    ::sigaction(ended_by[i].sig, nullptr, &previous);
    if (old) old[i] = previous;
    const bool taken = ended_by[i].only_over_default ? previous.sa_handler == SIG_DFL : previous.sa_handler != SIG_IGN;
    if (taken) ::sigaction(ended_by[i].sig, &sa, nullptr);
  }
}

// Signals that end a process by default and come from outside it: held back
// during the replacement step.
constexpr int held_back[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr std::size_t nb_held_back = sizeof held_back / sizeof held_back[0];
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void defer_signal(int sig) {
  int none = 0;
  deferred_signal.compare_exchange_strong(none, sig);
}

// The replacement step: this thread blocks every catchable signal, and the
// ones that would end the process are only noted if another thread (a record
// worker waiting for work) receives them; the first of them is raised again
// when the step is over.
class held_signals {
 public:
  held_signals() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_mask_);
    deferred_signal.store(0);
    struct sigaction sa {};
    sa.sa_handler = defer_signal;
    sigfillset(&sa.sa_mask);
    for (std::size_t i = 0; i < nb_held_back; ++i) {
      ::sigaction(held_back[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) ::sigaction(held_back[i], &sa, nullptr);
    }
  }
  ~held_signals() {
    for (std::size_t i = 0; i < nb_held_back; ++i) ::sigaction(held_back[i], &old_[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    if (const int sig = deferred_signal.exchange(0)) ::raise(sig);
  }
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  sigset_t old_mask_;
  struct sigaction old_[nb_held_back];
};

// Descriptors left for everything else while the unnamed temporaries of a
// run stay open (standard streams, the netCDF library, directories).
constexpr std::size_t spare_descriptors = 64;

}  // namespace

void handle_ending_signals() { install_ending_handler(nullptr); }

struct output_signals::saved {
  struct sigaction old[nb_ended_by] {};
  struct sigaction old_xfsz {};
};

output_signals::output_signals() : saved_(new saved) {
  install_ending_handler(saved_->old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &saved_->old_xfsz);
}

output_signals::~output_signals() {
  for (std::size_t i = 0; i < nb_ended_by; ++i) ::sigaction(ended_by[i].sig, &saved_->old[i], nullptr);
  ::sigaction(SIGXFSZ, &saved_->old_xfsz, nullptr);
  delete saved_;
}

namespace {
// A run that ends on an error (fortio's io_error or stop: exit) removes the
// named temporaries of the files it had written so far too.
extern "C" void remove_temporaries_at_exit() {
  for (int i = 0; i < cleanup_slots; ++i) {
    if (cleanup_armed[i].exchange(0)) ::unlink(cleanup_path[i]);
  }
}
}  // namespace

int arm_signal_cleanup(const std::string& tmp) {
  static const bool at_exit = std::atexit(remove_temporaries_at_exit) == 0;
  (void)at_exit;
  if (tmp.size() >= sizeof cleanup_path[0]) return -1;
  for (int i = 0; i < cleanup_slots; ++i) {
    if (cleanup_armed[i].load(std::memory_order_relaxed)) continue;
    std::memcpy(cleanup_path[i], tmp.c_str(), tmp.size() + 1);
    cleanup_armed[i].store(1, std::memory_order_release);
    return i;
  }
  return -1;
}

void disarm_signal_cleanup(int slot) {
  if (slot >= 0) cleanup_armed[slot].store(0, std::memory_order_release);
}

staged_file::staged_file(const std::string& path, const std::string& kind, bool unnamed, const run_hooks& hooks)
    : path_(path), kind_(kind), tmp_(path + ".tmp" + std::to_string(::getpid())), hooks_(&hooks) {
  if (unnamed) {
    fd_ = ::open(directory_of(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd_ >= 0;
  }
  if (!unnamed_) {
    slot_ = arm_signal_cleanup(tmp_);
    named_ = true;
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("create", std::strerror(errno));
  }
}

staged_file::staged_file(const std::string& path, const std::string& kind, by_name, const run_hooks& hooks)
    : path_(path), kind_(kind), tmp_(path + ".tmp" + std::to_string(::getpid())), hooks_(&hooks) {
  slot_ = arm_signal_cleanup(tmp_);
  named_ = true;
}

staged_file::staged_file(staged_file&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(std::move(other.kind_)),
      tmp_(std::move(other.tmp_)),
      hooks_(other.hooks_),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      unnamed_(std::exchange(other.unnamed_, false)),
      named_(std::exchange(other.named_, false)) {}

staged_file::~staged_file() { discard(); }

void staged_file::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (named_) ::unlink(tmp_.c_str());
  named_ = false;
  disarm_signal_cleanup(slot_);
  slot_ = -1;
}

void staged_file::fail(const char* what, const std::string& why) {
  discard();
  fortio::io_error("cannot " + std::string(what) + " " + kind_ + " " + path_ + ": " + why);
}

void staged_file::write(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd_, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      fail("write", std::strerror(errno));
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
}

void staged_file::finish() {
  if (fd_ < 0) {
    // Written by name by its caller.
    fd_ = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("sync", std::strerror(errno));
  }
  if (const int err = sync_file(fd_, *hooks_)) fail("sync", std::strerror(err));
  if (!unnamed_) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("close", std::strerror(errno));
  }
}

int staged_file::try_name() {
  if (!unnamed_) return 0;
  slot_ = arm_signal_cleanup(tmp_);
  ::unlink(tmp_.c_str());
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp_.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(fd_, "", AT_FDCWD, tmp_.c_str(), AT_EMPTY_PATH) != 0)
    return errno;
  named_ = true;
  unnamed_ = false;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) != 0 ? errno : 0;
}

int staged_file::try_place() {
  if (const int err = try_name()) return err;
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) return errno;
  named_ = false;
  disarm_signal_cleanup(slot_);
  slot_ = -1;
  return 0;
}

void staged_file::place() {
  if (const int err = try_place()) fail_placing(err);
}

void staged_file::fail_placing(int err, const std::string& outcome) {
  fail(unnamed_ ? "name" : "replace", std::strerror(err) + outcome);
}

namespace {

// How a failed replacement left the run's files, for its error message:
// those placed before it are new, the others (the failing one's too) still
// the earlier run's.
std::string which_run(const std::vector<std::string>& placed) {
  if (placed.empty()) return "; no file replaced";
  std::string text = "; these files are of this run, the others of the earlier one: " + placed.front();
  for (std::size_t i = 1; i < placed.size(); ++i) text += ", " + placed[i];
  return text;
}

}  // namespace

output_set::output_set(const std::string& summary, const run_hooks& hooks) : summary_(summary), hooks_(&hooks) {}

output_set::~output_set() = default;

bool output_set::plan(const std::string& dir, std::uintmax_t bytes, std::size_t files, std::uintmax_t* free_bytes_out) {
  rlimit limit{};
  unnamed_ = ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
             files + files_.size() + spare_descriptors <= limit.rlim_cur;
  std::uintmax_t free_bytes = 0;
  if (hooks_->free_space >= 0) {
    free_bytes = static_cast<std::uintmax_t>(hooks_->free_space);
  } else {
    struct statvfs fs {};
    // Where the free space cannot be known the writes will tell.
    if (::statvfs(dir.c_str(), &fs) != 0) return !each_at_once_;
    free_bytes = static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize;
  }
  if (free_bytes_out) *free_bytes_out = free_bytes;
  if (free_bytes < bytes) each_at_once_ = true;
  return !each_at_once_;
}

void output_set::remove_summary() {
  if (summary_removed_ || summary_.empty()) return;
  if (::unlink(summary_.c_str()) != 0 && errno != ENOENT) {
    fortio::io_error("cannot remove " + summary_ + ": " + std::strerror(errno));
  }
  summary_removed_ = true;
}


void output_set::add(staged_file&& file, const std::string& dir) {
  if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
  if (each_at_once_) {
    remove_summary();
    if (const int err = file.try_place()) file.fail_placing(err, which_run(placed_));
    placed_.push_back(file.path());
  } else {
    files_.push_back(std::move(file));
  }
}

void output_set::replace_all() {
  // Nothing new (no record reached the grids): the directory stays as it is,
  // summary included.
  if (files_.empty() && dirs_.empty()) return;
  {
    const held_signals held;
    // Every target is checked before anything changes: a name taken by a
    // directory would otherwise fail its rename after others were made.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      struct stat sb;
      if (::lstat(files_[i].path().c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        staged_file failing = std::move(files_[i]);
        files_.clear();
        failing.fail("replace", std::string(std::strerror(EISDIR)) + "; no file replaced");
      }
    }
    // A failure ends the run without any temporary left (and, as the
    // summary went first, without one saying the directory is whole), and
    // names the files already replaced. Each unnamed file gets its name
    // just before its rename; kill -9 in the step can leave that one and
    // the netCDF file's (named from the start), which the next run removes
    // (remove_stale_temporaries).
    if (!summary_.empty() && ::unlink(summary_.c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      files_.clear();
      fortio::io_error("cannot remove " + summary_ + ": " + std::strerror(err));
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (const int err = files_[i].try_place()) {
        std::vector<std::string> placed;
        for (std::size_t j = 0; j < i; ++j) placed.push_back(files_[j].path());
        staged_file failing = std::move(files_[i]);
        files_.clear();
        failing.fail_placing(err, which_run(placed));
      }
      if (hooks_->after_placing) hooks_->after_placing(i + 1);
    }
  }
  files_.clear();
  for (const std::string& dir : dirs_) sync_directory(dir, *hooks_);
}

namespace {

// The process id of a temporary's suffix ("tmp1234"), or 0 when the
// suffix is not one that this program gives.
pid_t leftover_pid(std::string_view suffix) {
  if (!suffix.starts_with("tmp")) return 0;
  const std::string_view digits = suffix.substr(3);
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
  long long pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = 10 * pid + (c - '0');
  }
  return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

std::vector<std::string> remove_stale_temporaries(const std::string& dir, bool (*own)(std::string_view name)) {
  std::vector<std::string> removed;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return removed;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !own(name.substr(0, dot))) continue;
    const pid_t pid = leftover_pid(name.substr(dot + 1));
    if (pid <= 0 || pid == self) continue;
    // A process that exists, whatever it runs now, may be the run: kept.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat sb;
    if (::fstatat(::dirfd(d), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode)) continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) removed.push_back(path_in(dir, std::string(name)));
  }
  ::closedir(d);
  return removed;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int sync_file(int fd, const run_hooks& hooks) {
  if (::fsync(fd) != 0) return errno;
  if (hooks.sync_calls) ++*hooks.sync_calls;
  return 0;
}

// Makes the renames of the grid files durable.
void sync_directory(const std::string& dir, const run_hooks& hooks) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fortio::io_error("cannot open grid directory " + dir + ": " + std::strerror(errno));
  // Some file systems cannot sync a directory (EINVAL): nothing more to do there.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    fortio::io_error("cannot sync grid directory " + dir + ": " + std::strerror(err));
  }
  if (hooks.sync_calls) ++*hooks.sync_calls;
  ::close(fd);
}

void make_grid_dir(const std::string& dir) {
  struct stat sb;
  if (::stat(dir.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return;
    fortio::io_error("cannot create grid directory " + dir + ": a file of that name is in the way");
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    fortio::io_error("cannot create grid directory " + dir + ": " + std::strerror(errno));
  }
}

}  // namespace voxfill
