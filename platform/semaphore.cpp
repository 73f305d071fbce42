#include "platform/semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

namespace orx::platform {

class Semaphore {
 public:
  Semaphore(uint32_t count, uint32_t maximum, const char* label)
      : count_(count), maximum_(maximum), label_(label != nullptr ? label : "") {}

  bool Release(uint32_t count) {
    {
      std::lock_guard lock(mutex_);
      if (count > maximum_ - count_) return false;
      count_ += count;
    }
    if (count == 1) {
      raised_.notify_one();
    } else {
      raised_.notify_all();
    }
    return true;
  }

  WaitResult Wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto available = [this] { return count_ > 0; };
    if (timeoutMs == kWaitForever) {
      raised_.wait(lock, available);
    } else if (!raised_.wait_for(lock, std::chrono::milliseconds(timeoutMs), available)) {
      return WaitResult::kTimedOut;
    }
    --count_;
    return WaitResult::kSignalled;
  }

  const std::string& Label() const { return label_; }

 private:
  std::mutex mutex_;
  std::condition_variable raised_;
  uint32_t count_;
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
