#pragma once
// The host's Sequence Render suite (version 3): video renderers that render frames of the
// source asynchronously on a pool of render threads and hand each finished frame to the
// plug-in's completion callback, in one of three orders:
//   in order         completions in the order of the requests;
//   shuffled         finished frames are held until a window of them is ready (or the pool
//                    runs dry) and completed in a random order;
//   early final      as in order, but the final frame is rendered and completed inside the
//                    queue call, before the call returns.
// With shuffled completion one frame may be made late on purpose (lateFrame): its render waits
// until every other frame requested has been completed, as on a loaded machine where one render
// thread is held off its processor while the others go on.
// The host counts the frames it has outstanding (requests accepted and frames not yet
// disposed of) and records a fault when more than 30 are.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/frame_source.h"
#include "platform/host_sdk/suites.h"

namespace orx::host {

enum class CompletionOrder { kInOrder, kShuffled, kEarlyFinal };

struct RenderSettings {
  const FrameSource* source = nullptr;
  int threads = 2;
  CompletionOrder order = CompletionOrder::kInOrder;
  int shuffleWindow = 8;
  uint32_t seed = 1;
  // With shuffled completion, the index of a frame rendered only once every other frame the
  // plug-in may hold (30, or all the rest of the sequence) has been requested and completed,
  // and the plug-in has given a frame back or had half a second to; -1: none.
  int64_t lateFrame = -1;
  // From a frame index on, render this format whatever the plug-in prefers (sorted by index).
  std::vector<std::pair<int64_t, uint32_t>> forcedFormats;
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t ticksPerFrame = 1;
  // Lines each source picture moves before it is handed over, so that its first field lands on
  // the export's first field (FieldOrderShift); 0 leaves it as it is.
  int fieldShift = 0;
  // Whether the source is interlaced: a picture resized to the export's size keeps each line
  // within its field, and a packed frame's lines take their own field's colour.
  bool fieldsApart = false;
};

struct RenderStatistics {
  int64_t requests = 0;  // accepted render requests
  int64_t completions = 0;
  int64_t highestFrame = -1;  // highest frame index requested
  int maxOutstanding = 0;
  bool overLimit = false;         // more than 30 frames were outstanding
  std::vector<uint32_t> formats;  // the formats rendered, in order of first use
};

inline constexpr int kMaxOutstandingFrames = 30;

void SetRenderSettings(const RenderSettings& settings);
const host_sdk::SequenceRenderSuite* SequenceRenderSuiteTable();
RenderStatistics CurrentRenderStatistics();
// The two counts a progress report reads, without copying the list of formats (once a frame).
struct RenderProgress {
  int64_t completions = 0;
  int64_t highestFrame = -1;
};
RenderProgress CurrentRenderProgress();
// Renderers not yet released (their threads still run).
int LiveVideoRenderers();

}  // namespace orx::host
