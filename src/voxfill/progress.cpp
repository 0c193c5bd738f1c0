#include "voxfill/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace voxfill {

namespace {
// Carriage return, then the terminal's erase-to-end-of-line.
constexpr std::string_view erase_line = "\r\033[K";
}  // namespace

std::string progress_text(int files_done, std::int64_t records, double records_per_second, std::string_view file,
                          std::size_t width) {
  // Appended piece by piece: "text" + std::string makes GCC 12 warn of a
  // memcpy overlap that cannot happen (-Wrestrict).
  std::string s = " ";
  s += std::to_string(files_done);
  s += " files done, ";
  s += std::to_string(records);
  s += " records read, ";
  s += std::to_string(static_cast<std::int64_t>(std::llround(records_per_second)));
  s += " records/s";
  if (!file.empty()) {
    s += ", reading ";
    s += file;
  }
  if (s.size() > width) s.resize(width);
  return s;
}

progress_line::progress_line() {
  // With standard output on a terminal too, the run's own lines show its
  // progress and would tear a rewritten line apart.
  if (::isatty(STDERR_FILENO) != 1 || ::isatty(STDOUT_FILENO) == 1) return;
  fd_ = STDERR_FILENO;
  struct winsize ws {};
  // One column short of the width: a line that fills it would wrap on some terminals.
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width_ = ws.ws_col - 1u;
  start_ = last_ = std::chrono::steady_clock::now();
}

progress_line::progress_line(int fd, std::size_t width, std::chrono::milliseconds interval)
    : fd_(fd), width_(width), interval_(interval) {
  start_ = std::chrono::steady_clock::now();
  last_ = start_ - interval_;
}

void progress_line::start_file(std::string_view name) {
  file_ = name;
  if (fd_ >= 0) maybe_show();
}

void progress_line::end_file() {
  ++files_done_;
  file_.clear();
}

void progress_line::maybe_show() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < interval_) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0.0 ? static_cast<double>(records_) / seconds : 0.0;
  write_all(std::string(erase_line) + progress_text(files_done_, records_, rate, file_, width_));
  visible_ = true;
}

void progress_line::clear() {
  if (!visible_) return;
  write_all(erase_line);
  visible_ = false;
}

void progress_line::write_all(std::string_view text) {
  // A terminal that cannot be written to costs the operator the line, not the run.
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace voxfill
