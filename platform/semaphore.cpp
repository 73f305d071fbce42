#include "platform/semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "platform/clock.h"

namespace orx::platform {

// The count is one word that Release raises and Wait lowers with atomic steps; a waiter that
// finds it 0 sleeps on the word itself. Neither side takes a lock: a thread just woken for a
// count, which may wait for its processor behind other work, holds nothing that the next
// Release would have to wait for. A Release makes a system call only when a waiter sleeps:
// the count is raised before the sleepers are read and a sleeper is counted before it reads
// the count (both sequentially consistent), so either the releaser sees the sleeper and wakes
// it, or the sleeper sees the count; the kernel's own check of the word closes the gap between
// that read and the sleep.
class Semaphore {
 public:
  Semaphore(uint32_t count, uint32_t maximum, const char* label)
      : count_(count), maximum_(maximum), label_(label != nullptr ? label : "") {}

  bool Release(uint32_t count) {
    uint32_t now = count_.load(std::memory_order_relaxed);
    do {
      if (count > maximum_ - now) return false;
    } while (!count_.compare_exchange_weak(now, now + count, std::memory_order_seq_cst, std::memory_order_relaxed));
    if (sleepers_.load(std::memory_order_seq_cst) != 0) Futex(FUTEX_WAKE_PRIVATE, count, nullptr);
    return true;
  }

  WaitResult Wait(uint32_t timeoutMs) {
    if (TryTake()) return WaitResult::kSignalled;
    if (timeoutMs == 0) return WaitResult::kTimedOut;
    const timespec deadline = timeoutMs != kWaitForever ? MonotonicDeadline(timeoutMs) : timespec{};
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    WaitResult result = WaitResult::kSignalled;
    while (!TryTake()) {
      // Sleeps only while the count is still 0; a wake, a signal or a changed count returns.
      const long slept = Futex(FUTEX_WAIT_BITSET_PRIVATE, 0, timeoutMs == kWaitForever ? nullptr : &deadline);
      if (slept != 0 && errno == ETIMEDOUT) {
        if (!TryTake()) result = WaitResult::kTimedOut;
        break;
      }
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return result;
  }

  const std::string& Label() const { return label_; }

 private:
  // One count taken when there is one.
  bool TryTake() {
    uint32_t now = count_.load(std::memory_order_acquire);
    while (now != 0) {
      if (count_.compare_exchange_weak(now, now - 1, std::memory_order_seq_cst, std::memory_order_acquire)) {
        return true;
      }
    }
    return false;
  }

  // FUTEX_WAKE wakes up to value sleepers; FUTEX_WAIT_BITSET sleeps while the word equals
  // value, until the absolute monotonic deadline when one is given.
  long Futex(int operation, uint32_t value, const timespec* deadline) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), operation, value, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
  }

  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  // The count has a cache line of its own: waiters read it while others raise it.
  alignas(64) std::atomic<uint32_t> count_;
  alignas(64) std::atomic<uint32_t> sleepers_{0};
  const uint32_t maximum_;
  const std::string label_;
};

Semaphore* CreateSemaphore(uint32_t initialCount, uint32_t maximumCount, const char* label) {
  if (maximumCount < 1 || initialCount > maximumCount) return nullptr;
  return new (std::nothrow) Semaphore(initialCount, maximumCount, label);
}

void DestroySemaphore(Semaphore* semaphore) { delete semaphore; }

bool ReleaseSemaphore(Semaphore* semaphore, uint32_t count) {
  return semaphore != nullptr && semaphore->Release(count);
}

WaitResult WaitSemaphore(Semaphore* semaphore, uint32_t timeoutMs) {
  if (semaphore == nullptr) return WaitResult::kTimedOut;
  return semaphore->Wait(timeoutMs);
}

const char* SemaphoreLabel(const Semaphore* semaphore) {
  return semaphore != nullptr ? semaphore->Label().c_str() : "";
}

}  // namespace orx::platform
