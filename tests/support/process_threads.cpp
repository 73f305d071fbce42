/*
 * Counts the process's threads and waits for that count to settle before giving it as a baseline.
 */
#include "tests/support/process_threads.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace orx::test {

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

int BaselineThreadCount() {
  std::thread([] {}).join();
  int count = ThreadCount();
  int agreeing = 1;
  for (int i = 0; i < 400 && agreeing < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = ThreadCount();
    // A changed count starts a new run: reads of 5, 4, 4, 4 settle on 4.
    agreeing = now == count ? agreeing + 1 : 1;
    count = now;
  }
  return count;
}

}  // namespace orx::test
