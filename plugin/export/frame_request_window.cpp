#include "plugin/export/frame_request_window.h"

#include <algorithm>
#include <chrono>

namespace orx::plugin {

void FrameRequestWindow::Reset(int span, uint32_t lostAfterMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.fill(Entry{});
  nextPosition_ = 0;
  span_ = std::clamp(span, 1, kMaxFramesOut);
  lostAfter_ = std::chrono::milliseconds(lostAfterMs);
  out_ = 0;
  stallSince_ = std::chrono::steady_clock::now();
  left_.notify_all();
}

bool FrameRequestWindow::HoldsTheWindow(const Entry& e) const {
  return e.out && !e.passedOver && nextPosition_ - e.position >= static_cast<uint64_t>(span_);
}

bool FrameRequestWindow::HasRoom() const {
  if (out_ >= kMaxFramesOut) return false;
  for (const Entry& e : entries_) {
    if (HoldsTheWindow(e)) return false;
  }
  return true;
}

void FrameRequestWindow::Remove(Entry& e) {
  e = Entry{};
  --out_;
  stallSince_ = std::chrono::steady_clock::now();
  left_.notify_all();
}

void FrameRequestWindow::Enter(int64_t time, const std::function<bool()>& passIsOver) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPoll = std::chrono::milliseconds(20);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!left_.wait_for(lock, kPoll, [this] { return HasRoom(); })) {
    if (Clock::now() - stallSince_ >= std::chrono::milliseconds(kStallMs)) {
      // The stall clock restarts whenever any frame comes back, so a frame that never does
      // would otherwise make every later request wait it out again. A frame still within the
      // host's limit may yet come: it keeps its place, or the frames after it would run ahead
      // of it further than the engine can put back in order.
      const Clock::time_point now = Clock::now();
      for (Entry& e : entries_) {
        if (HoldsTheWindow(e) && now - e.requested >= lostAfter_) e.passedOver = true;
      }
      // One request passes a stall: the next one waits out a stall of its own. Were the clock
      // restarted only when this request's frame comes back, every request made before then
      // (a render outlasts a poll on a loaded machine) would pass too, and the frames after a
      // slow one would run ahead of it further than the span.
      stallSince_ = now;
      break;
    }
    lock.unlock();
    const bool over = passIsOver();
    lock.lock();
    if (over) break;
  }
  if (out_ >= kMaxFramesOut) return;  // not counted: the slots keep the host's frames bounded
  for (Entry& e : entries_) {
    if (!e.out) {
      e = Entry{time, nextPosition_++, nullptr, true, false, Clock::now()};
      ++out_;
      return;
    }
  }
}

bool FrameRequestWindow::Awaits(int64_t time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.out && e.time == time && e.handle == nullptr) return true;
  }
  return false;
}

bool FrameRequestWindow::Holds(const void* handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.out && e.handle == handle) return true;
  }
  return false;
}

void FrameRequestWindow::Attach(int64_t time, const void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : entries_) {
    if (e.out && e.time == time && e.handle == nullptr) {
      e.handle = handle;
      return;
    }
  }
}

void FrameRequestWindow::Leave(int64_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : entries_) {
    if (e.out && e.time == time) {
      Remove(e);
      return;
    }
  }
}

void FrameRequestWindow::LeaveHandle(const void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : entries_) {
    if (e.out && e.handle == handle) {
      Remove(e);
      return;
    }
  }
}

int FrameRequestWindow::framesOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

}  // namespace orx::plugin
