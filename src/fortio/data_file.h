// Opening a data file (measurement file, Kp file) for reading: never for
// writing, and a name that names nothing is refused (nothing is created).
// Only regular files are accepted: a directory, a FIFO
// (which would wait for ever for a writer) or a device is refused like a file
// that cannot be opened. The descriptor is closed on exec.
#pragma once

#include <cstdio>
#include <string>

namespace fortio {

// The open file for reading, or null when it cannot be opened or is not a
// regular file; errno then says why (EISDIR for a directory, EINVAL for a
// FIFO or device).
std::FILE* open_data_file(const std::string& name);

}  // namespace fortio
