/*
 * Keeps a process-wide table that maps channel numbers to FILE pointers owned by the caller,
 * guarded by one mutex, and sends each printed line either to standard output through put_line
 * (channel 6) or to the attached file. attach_channel adds an entry or replaces one,
 * detach_channel removes an entry and then flushes its file, and put_channel_line looks the file
 * up under the lock. Every refusal and every failed write ends in io_error with a message that
 * names the channel.
 */
#include "fortio/channel.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fortio/fortio.h"

namespace fortio {
namespace {

struct attached {
  int unit;
  std::FILE* file;
};

// A handful of channels at most: a linear search beats any map here.
std::mutex table_mutex;
std::vector<attached> table;

// The caller must hold table_mutex. attach_channel keeps at most one entry per unit, so the first
// match is the only one.
std::FILE* find_locked(int unit) {
  for (const attached& a : table)
    if (a.unit == unit) return a.file;
  return nullptr;
}

[[noreturn]] void channel_error(int unit, std::string_view what) {
  std::string message = "fortio: output channel ";
  message += std::to_string(unit);
  message += what;
  io_error(message);
}

}  // namespace

void attach_channel(int unit, std::FILE* file) {
  if (unit == standard_output_channel)
    channel_error(unit, " is standard output and cannot be attached to a file");
  if (file == nullptr) channel_error(unit, ": cannot attach a null file");
  const std::lock_guard<std::mutex> lock(table_mutex);
  for (attached& a : table) {
    if (a.unit == unit) {
      a.file = file;
      return;
    }
  }
  table.push_back({unit, file});
}

void detach_channel(int unit) {
  // The file is taken out of the table under the lock and flushed after the lock is released, so a
  // slow flush or the io_error it may raise never holds table_mutex.
  std::FILE* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(table_mutex);
    const auto it = std::find_if(table.begin(), table.end(),
                                 [unit](const attached& a) { return a.unit == unit; });
    if (it == table.end()) return;
    file = it->file;
    table.erase(it);
  }
  if (std::fflush(file) != 0) channel_error(unit, ": cannot flush its file on detaching");
}

bool channel_is_open(int unit) {
  if (unit == standard_output_channel) return true;
  const std::lock_guard<std::mutex> lock(table_mutex);
  return find_locked(unit) != nullptr;
}

void put_channel_line(int unit, std::string_view text) {
  if (unit == standard_output_channel) {
    put_line(text);
    return;
  }
  // The lock covers only the lookup; the write runs without it.
  std::FILE* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(table_mutex);
    file = find_locked(unit);
  }
  if (file == nullptr) channel_error(unit, " is not attached to a file: the line cannot be written");
  // A short fwrite counts as a failure, just like a failed fputc of the line feed.
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                  std::fputc('\n', file) != EOF;
  if (!ok) channel_error(unit, ": write failed");
}

}  // namespace fortio
