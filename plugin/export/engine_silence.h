#pragma once
// Watches a wait on the engine for the engine's silence: it took no frame, gave none back and
// wrote nothing for the silence limit (the finish gives up on the output's end after the same).
// Such an engine has stopped: a frame waiting for it, or for a slot it held, held the export
// without end, and the host's cancel was never heard. An engine may be waiting for a frame the
// host still renders (a heavy effect can take longer than the limit for one frame): unless a
// wait asks otherwise, no silence is counted while the host holds a frame asked for, and it
// counts again once the host holds none, or once it has held frames for the host's limit
// without completing any (a request the host lost).
#include <cstdint>

#include "plugin/export/enc_session.h"

namespace orx::plugin {

class EngineSilence {
 public:
  // Whether the time the host holds a frame asked for stops the count (kHostRendersPause) or
  // counts as silence too (kHostRendersCount).
  enum HostRenders { kHostRendersPause, kHostRendersCount };
  explicit EngineSilence(const EncSessionState& s, HostRenders hostRenders = kHostRendersPause);

  // True once the engine has been silent for the limit. Called at least every lookMs while
  // waiting; a look later than due by more than 1 s means the whole process was held (Ctrl-Z),
  // the engine too, so its silence counts again from then. engineMoved: the caller saw the
  // engine work since its last look in a way the state does not show (its encoder coded
  // pictures): its silence counts again from this look.
  bool Stopped(int64_t lookMs, bool engineMoved = false);
  // The engine took something the state does not show (a part of an audio block): its silence
  // counts again from now.
  void Heard();

  static int64_t NowMs();

 private:
  const EncSessionState& s_;
  const HostRenders hostRenders_;
  int64_t since_;
  int64_t lastLook_;
};

// The pictures the engine's video encoder coded, looked at again at each look of a wait: its
// instances code their last batches while nothing is written, taken or given back.
class EncodedPicturesWatch {
 public:
  explicit EncodedPicturesWatch(QVAHandle engine) : engine_(engine) {}
  // Whether the count differs from the one the last look saw (the first look sees it move).
  bool Moved();

 private:
  QVAHandle engine_;
  bool seen_ = false;
  uint32_t last_ = 0;
};

// Whether the host holds frames asked for and has completed none, nor been asked for one, for
// its limit (HostFrameWaitMs): requests it lost.
bool HostHeldFramesPastItsLimit(const EncSessionState& s, int64_t nowMs);

// Marks the pass failed: the engine stopped (once traced). Nothing more is given to it.
void NoteEngineStalled(EncSessionState& s);

}  // namespace orx::plugin
