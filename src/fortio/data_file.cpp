#include "fortio/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fortio {

std::FILE* open_data_file(const std::string& name) {
  // Non-blocking, so that opening a FIFO cannot wait for its other end
  // before fstat refuses it; cleared again for the reads.
  constexpr int flags = O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | flags, 0666);
  if (fd < 0) fd = ::open(name.c_str(), O_RDONLY | flags);
  if (fd < 0) return nullptr;
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

}  // namespace fortio
