// Starting the threads of a parallel stage when the system may refuse some
// of them (a process or thread limit of a batch system, a tight address
// space): the run goes on with those it got, down to none.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace voxfill {

// Starts up to `wanted` threads; thread i runs body(i, started) once every
// one has been asked for, `started` being how many the system gave. When it
// gives fewer, says so on standard output, once per run. The caller joins
// the threads; with none started it does their work itself.
std::vector<std::thread> start_threads(int wanted, const std::function<void(int index, int started)>& body);

namespace detail {
// Test seam: the system refuses every thread beyond this many (-1: none).
extern int thread_limit;
// Test seam: forget that the shortage was reported.
void reset_thread_shortage_report();
}  // namespace detail

}  // namespace voxfill
