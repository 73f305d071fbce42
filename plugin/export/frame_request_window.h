#pragma once
// The frames of an export pass that are still out, from their request until the host's
// completion refuses them or the engine gives them back: a frame is requested only while
// every frame out lies fewer than `span` requests before it. The engine's reorder window holds
// as many frames as the host lends; where the engine gives a frame back before its turn (its
// scaler copies each frame and gives it back at once), later frames would otherwise run ahead
// of a late one without bound, and the window would let them go before it.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orx::plugin {

class FrameRequestWindow {
 public:
  static constexpr int kMaxFramesOut = 64;
  static constexpr int kStallMs = 5000;

  // Empties the window; span lies from 1 to kMaxFramesOut. A frame out for lostAfterMs counts
  // as lost (the host's limit for a render): only such a frame stops holding the window.
  void Reset(int span, uint32_t lostAfterMs);
  // Waits until a request at `time` keeps every frame out within the span, then counts it out.
  // It stops waiting when passIsOver answers true (the engine takes no more frames, so the
  // frames it holds may never come back) or once no frame has come back for kStallMs: the
  // request is then made as the frame slots allow, rather than never, and the next request
  // waits out a stall of its own. The frames that held it
  // and are lost then hold the window no more (they stay counted out until they come back): a
  // frame the host never completes costs that wait once, not once for every later request. A
  // frame that is only slow keeps holding it, so the frames after it do not run ahead of it.
  void Enter(int64_t time, const std::function<bool()>& passIsOver);
  // Whether a frame requested at `time` is out and has not come back from the host yet.
  bool Awaits(int64_t time) const;
  // Whether the engine holds the frame `handle` (it went to the engine and is not back yet).
  bool Holds(const void* handle) const;
  // The frame requested at `time` went to the engine as `handle`.
  void Attach(int64_t time, const void* handle);
  // The frame requested at `time` is back (refused, or not given to the engine).
  void Leave(int64_t time);
  // The engine gave the frame back.
  void LeaveHandle(const void* handle);

  int framesOut() const;

 private:
  struct Entry {
    int64_t time = 0;
    uint64_t position = 0;
    const void* handle = nullptr;
    bool out = false;
    bool passedOver = false;  // lost while it held the window; later requests no longer wait for it
    std::chrono::steady_clock::time_point requested{};
  };
  bool HasRoom() const;  // with the lock held
  bool HoldsTheWindow(const Entry& e) const;  // with the lock held
  void Remove(Entry& e);  // with the lock held

  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::array<Entry, kMaxFramesOut> entries_{};
  uint64_t nextPosition_ = 0;
  // When a frame last came back or a request last passed a stall.
  std::chrono::steady_clock::time_point stallSince_{};
  int span_ = kMaxFramesOut;
  std::chrono::milliseconds lostAfter_{0};
  int out_ = 0;
};

}  // namespace orx::plugin
