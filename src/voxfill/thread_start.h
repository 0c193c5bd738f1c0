// Starting the threads of a parallel stage when the system may refuse some
// of them (a process or thread limit of a batch system, a tight address
// space): the run goes on with those it got, down to none.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace voxfill {

// Whether a run has said that the system refused it threads: it says so
// once, whichever of its stages met the refusal first. Copies take the
// value (a run's state is moved as a whole).
struct shortage_report {
  std::atomic<bool> said{false};
  shortage_report() = default;
  shortage_report(const shortage_report& other) : said(other.said.load()) {}
  shortage_report& operator=(const shortage_report& other) {
    said = other.said.load();
    return *this;
  }
};

// Starts up to `wanted` threads; thread i runs body(i, started) once every
// one has been asked for, `started` being how many the system gave. When it
// gives fewer, says so on standard output unless `report` already says it
// was said. `thread_limit` plays the system refusing every thread beyond
// that many (-1: none; run_hooks::thread_limit). The caller joins the
// threads; with none started it does their work itself.
std::vector<std::thread> start_threads(int wanted, const std::function<void(int index, int started)>& body,
                                       shortage_report& report, int thread_limit = -1);

}  // namespace voxfill
