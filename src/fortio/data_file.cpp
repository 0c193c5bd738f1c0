#include "fortio/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fortio {

std::FILE* open_data_file(const std::string& name) {
  // Non-blocking, so that opening a FIFO cannot wait for its other end
  // before fstat refuses it; cleared again for the reads. Read-only and
  // never created: a mistyped name must not leave an empty file behind, nor
  // pass for a file read.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat sb {};
  int err = 0;
  if (::fstat(fd, &sb) != 0) {
    err = errno;
  } else if (S_ISDIR(sb.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(sb.st_mode)) {
    err = EINVAL;
  } else if (::fcntl(fd, F_SETFL, 0) != 0) {
    err = errno;
  }
  std::FILE* f = err == 0 ? ::fdopen(fd, "r") : nullptr;
  if (!f) {
    if (err == 0) err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

}  // namespace fortio
