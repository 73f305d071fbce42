/*
 * Decides when a wait on the engine has lasted too long. Stopped measures from the latest of two
 * session activity times and since_, which the resets move forward; EncodedPicturesWatch can
 * supply its engineMoved argument. NoteEngineStalled records the failure.
 */
#include "plugin/export/engine_silence.h"

#include <algorithm>

#include "framework/qva_clock.h"
#include "platform/debug_output.h"
#include "plugin/export/tengine_calls.h"

namespace orx::plugin {
namespace {

constexpr int64_t kHeldOffMs = 1000;

}  // namespace

int64_t EngineSilence::NowMs() { return static_cast<int64_t>(QVAGetTime()); }

EngineSilence::EngineSilence(const EncSessionState& s, HostRenders hostRenders)
    : s_(s), hostRenders_(hostRenders), since_(NowMs()), lastLook_(since_) {}

bool EngineSilence::Stopped(int64_t lookMs, bool engineMoved) {
  const int64_t now = NowMs();
  // With lookMs 250, a gap of 1251 ms restarts the count and 1250 does not; lastLook_ must still
  // hold the previous look here.
  if (now - lastLook_ > lookMs + kHeldOffMs || engineMoved) since_ = now;
  if (hostRenders_ == kHostRendersPause && s_.framesAtHost.load() > 0 && !HostHeldFramesPastItsLimit(s_, now)) {
    since_ = now;
  }
  lastLook_ = now;
  // Including since_ keeps time from before the wait began from counting as silence.
  const int64_t last = std::max({s_.lastOutputMs.load(), s_.lastFrameMovedMs.load(), since_});
  return now - last >= static_cast<int64_t>(SinkEndWaitMs());
}

void EngineSilence::Heard() { since_ = NowMs(); }

bool EncodedPicturesWatch::Moved() {
  uint32_t pictures = 0;
  const auto read = Tengine().EncodedPictures;
  // A failed read leaves last_ alone, so the next good one is compared with the last count read.
  if (engine_ == nullptr || read == nullptr || read(engine_, &pictures) != QVA_SUCCESS) return false;
  const bool moved = !seen_ || pictures != last_;
  seen_ = true;
  last_ = pictures;
  return moved;
}

bool HostHeldFramesPastItsLimit(const EncSessionState& s, int64_t nowMs) {
  return s.framesAtHost.load() > 0 && nowMs - s.lastHostMovedMs.load() >= static_cast<int64_t>(HostFrameWaitMs());
}

void NoteEngineStalled(EncSessionState& s) {
  // exchange returns the old flag, so only the first caller notes the cause.
  if (!s.engineStalled.exchange(true)) {
    EncSession_NoteFailureCause(s, "ORXEncoder: the engine took no frame, gave none back and wrote "
                                   "nothing for too long; the video ends here and the export fails\n");
  }
}

}  // namespace orx::plugin
