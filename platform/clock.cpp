/*
 * Wraps the POSIX sleep and monotonic clock calls, splitting millisecond counts into a timespec's
 * seconds and nanoseconds.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace orx::platform {

void SleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept time back into left, so an interrupted sleep resumes with the
  // remainder.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kPerformanceFrequency + now.tv_nsec / 100;
}

timespec MonotonicDeadline(uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // One carry is enough, both parts being under a second: 900 ms plus 200 ms becomes one more
  // second and 100000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace orx::platform
