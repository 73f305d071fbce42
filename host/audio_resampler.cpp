/*
 * Converts the leading part of a clip to another sample rate in one call to the soxr library. The
 * result is sized from the ratio of the rates, filled as interleaved floats, then cut to what the
 * library really produced.
 */
#include "host/audio_resampler.h"

#include <soxr.h>

#include <cmath>

namespace orx::host {

bool ResampleClip(const support::AudioClip& clip, int rate, support::AudioClip& out,
                  std::string& error, int64_t inputFrames) {
  // Emptied before clip is read, so out must not be the same object as clip.
  out = support::AudioClip{};
  out.sampleRate = rate;
  out.channels = clip.channels;
  out.channelMask = clip.channelMask;
  if (clip.channels <= 0 || clip.sampleRate <= 0 || rate <= 0) {
    error = "cannot resample audio of " + std::to_string(clip.channels) + " channels from " +
            std::to_string(clip.sampleRate) + " to " + std::to_string(rate) + " Hz";
    return false;
  }
  const int64_t available = clip.frames();
  const size_t inFrames = static_cast<size_t>(
      inputFrames >= 0 && inputFrames < available ? inputFrames : available);
  // Rounded up so that a fractional last frame has room: 1000 frames from 44100 to 48000 Hz give
  // 1088.4, so 1089.
  const size_t outFrames = static_cast<size_t>(
      std::ceil(static_cast<double>(inFrames) * rate / static_cast<double>(clip.sampleRate)));
  out.samples.assign(outFrames * static_cast<size_t>(clip.channels), 0.0f);
  if (inFrames == 0) return true;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t done = 0;
  soxr_error_t failure = soxr_oneshot(static_cast<double>(clip.sampleRate),
                                      static_cast<double>(rate), static_cast<unsigned>(clip.channels),
                                      clip.samples.data(), inFrames, nullptr, out.samples.data(),
                                      outFrames, &done, &io, &quality, nullptr);
  if (failure != nullptr) {
    error = std::string("the audio resampler failed: ") + failure;
    return false;
  }
  // The library may produce fewer frames than estimated; without the cut, the zeros from assign
  // would remain as trailing silence.
  out.samples.resize(done * static_cast<size_t>(clip.channels));
  return true;
}

}  // namespace orx::host
