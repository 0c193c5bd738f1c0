/*
 * Starts a stage's threads one at a time and stops at the first one the system refuses, or that
 * the test limit pretends to refuse. Every started thread waits at a shared gate until the loop
 * has ended. That way each body learns how many threads it shares the work with.
 */
#include "voxfill/thread_start.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "fortio/fortio.h"

namespace voxfill {

namespace {

// Every thread waits here until the last one has been asked for, so that
// each knows how many share the work.
struct start_gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
};

}  // namespace

std::vector<std::thread> start_threads(int wanted, const std::function<void(int index, int started)>& body,
                                       shortage_report& report, int thread_limit) {
  // The threads capture this shared pointer by value, so the gate outlives this call while any
  // thread is still waiting on it.
  auto gate = std::make_shared<start_gate>();
  std::vector<std::thread> threads;
  std::string refusal;
  for (int i = 0; i < wanted; ++i) {
    try {
      if (thread_limit >= 0 && i >= thread_limit) {
        // This throws the same exception type that a refused std::thread constructor throws, so
        // the test limit and a real refusal take one path.
        throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
      }
      threads.emplace_back([gate, body, i] {
        int started;
        {
          std::unique_lock lock(gate->m);
          gate->cv.wait(lock, [&] { return gate->open; });
          started = gate->started;
        }
        body(i, started);
      });
    } catch (const std::system_error& e) {
      refusal = e.code().message();
      break;
    }
  }
  {
    std::lock_guard lock(gate->m);
    // The count is set under the lock before the gate opens, so every woken thread reads the final
    // number. For example, wanted 8 with thread_limit 3 starts three threads, and each calls
    // body(i, 3).
    gate->started = static_cast<int>(threads.size());
    gate->open = true;
  }
  gate->cv.notify_all();
  // The first stage of the run to meet a refusal sets the flag and prints; later stages find it
  // already true and print nothing.
  if (!refusal.empty() && !report.said.exchange(true)) {
    fortio::print("*** the system refused a thread (" + refusal + "): going on with", static_cast<int>(threads.size()),
                  "of", wanted, "threads");
  }
  return threads;
}

}  // namespace voxfill
