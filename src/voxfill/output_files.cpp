#include "voxfill/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "fortio/fortio.h"
#include "voxfill/grid_output.h"

namespace voxfill {

namespace {

// Path of the named temporary being written, removed by the signal handler
// when SIGINT or SIGTERM ends the run in the middle of a file. Plain
// storage: the handler may only call async-signal-safe functions.
char signal_cleanup_path[4096];
volatile std::sig_atomic_t signal_cleanup_armed = 0;

extern "C" void remove_temporary_and_end(int sig) {
  if (signal_cleanup_armed) ::unlink(signal_cleanup_path);
  // The handler was installed with SA_RESETHAND: the signal, delivered
  // again on return, ends the process with its usual status.
  ::raise(sig);
}

constexpr int ended_by[2] = {SIGINT, SIGTERM};

}  // namespace

struct output_signals::saved {
  struct sigaction old[2] {};
  struct sigaction old_xfsz {};
};

output_signals::output_signals() : saved_(new saved) {
  struct sigaction sa {};
  sa.sa_handler = remove_temporary_and_end;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 2; ++i) {
    ::sigaction(ended_by[i], nullptr, &saved_->old[i]);
    if (saved_->old[i].sa_handler != SIG_IGN) ::sigaction(ended_by[i], &sa, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &saved_->old_xfsz);
}

output_signals::~output_signals() {
  for (int i = 0; i < 2; ++i) ::sigaction(ended_by[i], &saved_->old[i], nullptr);
  ::sigaction(SIGXFSZ, &saved_->old_xfsz, nullptr);
  delete saved_;
}

void arm_signal_cleanup(const std::string& tmp) {
  signal_cleanup_armed = 0;
  if (tmp.size() >= sizeof signal_cleanup_path) return;
  std::memcpy(signal_cleanup_path, tmp.c_str(), tmp.size() + 1);
  signal_cleanup_armed = 1;
}

void disarm_signal_cleanup() { signal_cleanup_armed = 0; }

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int sync_file(int fd) {
  if (::fsync(fd) != 0) return errno;
  ++detail::sync_calls;
  return 0;
}

// Makes the renames of the grid files durable.
void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fortio::io_error("cannot open grid directory " + dir + ": " + std::strerror(errno));
  // Some file systems cannot sync a directory (EINVAL): nothing more to do there.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    fortio::io_error("cannot sync grid directory " + dir + ": " + std::strerror(err));
  }
  ++detail::sync_calls;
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
