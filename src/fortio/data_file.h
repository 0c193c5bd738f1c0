// Opening a data file (measurement file, Kp file) the way the system always
// has: read-write when allowed, else read-only, and a name that names nothing
// creates an empty file. Only regular files are accepted: a directory, a FIFO
// (which would wait for ever for a writer) or a device is refused like a file
// that cannot be opened. The descriptor is closed on exec.
#pragma once

#include <cstdio>
#include <string>

namespace fortio {

// The open file for reading, or null when it cannot be opened or is not a
// regular file.
std::FILE* open_data_file(const std::string& name);

}  // namespace fortio
