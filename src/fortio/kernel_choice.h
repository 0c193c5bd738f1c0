// The choice of a vector kernel at run time, shared by the libraries that
// have several: the widest the processor runs, unless an environment
// variable names a narrower one (a user comparing, a test pinning one).
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace fortio {

// The kernel to run among `widest_first` (the scalar one last): the one the
// environment variable `variable` names when `has` says the processor runs
// it, else the first the processor runs. An unknown or unsupported name
// counts for nothing, so that a script written on one machine runs on
// another. `name_of` and `has` take a kernel; the scalar kernel is always
// run.
template <typename Kernel, typename NameOf, typename Has>
Kernel choose_kernel(const char* variable, std::initializer_list<Kernel> widest_first, NameOf name_of, Has has) {
  if (const char* name = std::getenv(variable)) {
    for (const Kernel k : widest_first) {
      if (std::strcmp(name, name_of(k)) == 0 && has(k)) return k;
    }
  }
  for (const Kernel k : widest_first) {
    if (has(k)) return k;
  }
  return *(widest_first.end() - 1);
}

}  // namespace fortio
