#pragma once
// The host's Sequence Audio suite (version 1): audio renderers that hand out the source audio
// (a WAV file, read as it is asked for and resampled to the renderer's rate, or a tone) as
// planar 32-bit floats, in blocks of at most a quarter second, from the export's start on. A
// WAV of more channels than the renderer's is folded into them: averaged for mono, mixed down
// by speaker for stereo.
#include <cstdint>

#include "platform/host_sdk/suites.h"
#include <string>

#include "support/wav_reader.h"

namespace orx::host {

struct AudioSettings {
  support::WavReader* wav = nullptr;  // else the tone
  double toneHz = 1000.0;
  int64_t ticksPerSecond = 1;
  // The sequence's last tick (negative: no end). A WAV at another rate than a renderer's is
  // converted only up to a second past it: the rest of a longer WAV is never heard.
  int64_t endTime = -1;
};

struct AudioStatistics {
  int renderersMade = 0;
  int renderersReleased = 0;
  int64_t framesRendered = 0;
  int refusedBlocks = 0;  // requests larger than the maximum block
  std::string readError;  // why the WAV could not be read, or ""
};

void SetAudioSettings(const AudioSettings& settings);
AudioStatistics CurrentAudioStatistics();
const host_sdk::SequenceAudioSuite* SequenceAudioSuiteTable();

}  // namespace orx::host
