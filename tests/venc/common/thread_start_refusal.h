#pragma once
// A thread-start hook that refuses the n-th platform thread start from now and lets the others
// start as usual. Set up on one thread; the starts it counts come from that thread.
#include "platform/thread.h"

namespace orx::venc::test {

class ThreadStartRefusal {
 public:
  explicit ThreadStartRefusal(int nth) {
    StartsLeft() = nth;
    previous_ = platform::SetThreadStartHook(Start);
  }
  ~ThreadStartRefusal() { platform::SetThreadStartHook(previous_); }
  ThreadStartRefusal(const ThreadStartRefusal&) = delete;
  ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;

 private:
  static int& StartsLeft() {
    static int left = 0;
    return left;
  }
  static platform::NativeThread* Start(platform::ThreadProc proc, void* argument, size_t stackSize) {
    if (--StartsLeft() == 0) return nullptr;
    const platform::ThreadStartFn hook = platform::SetThreadStartHook(nullptr);
    platform::NativeThread* thread = platform::StartNativeThread(proc, argument, stackSize);
    platform::SetThreadStartHook(hook);
    return thread;
  }
  platform::ThreadStartFn previous_;
};

}  // namespace orx::venc::test
