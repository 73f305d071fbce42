#include "host/sequence_audio.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_resampler.h"
#include <mutex>

namespace orx::host {
namespace {

using namespace host_sdk;

struct AudioRenderer {
  int channels = 2;
  double sampleRate = 48000.0;
  int64_t position = 0;  // sample frames handed out
  // The source clip at the renderer's rate (the clip itself when the rates agree).
  std::shared_ptr<const support::AudioClip> clip;
  // A stereo renderer of a clip of more than two channels: the weight of each clip channel in
  // the left output, then in the right (see StereoDownmix).
  std::vector<float> downmix;
};

std::mutex g_mutex;
AudioSettings g_settings;
AudioStatistics g_stats;
std::map<uint32_t, AudioRenderer> g_renderers;
uint32_t g_lastId = 0;
std::map<int, std::shared_ptr<const support::AudioClip>> g_resampled;  // by rate

// The speakers a clip's channels feed when its file names none: the usual layout for the
// count (3: front left, right and centre; 4: quad; 5: 5.0; 6: 5.1; 7: 6.1; 8: 7.1).
uint32_t DefaultChannelMask(int channels) {
  constexpr uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels >= 0 && channels <= 8 ? kMasks[channels] : 0;
}

// The weights that fold a clip of more than two channels into stereo, so that no channel's
// sound is lost: a left speaker feeds the left output, a right one the right, a centre one
// (front, back or top centre, or a position the mask does not name) both at -3 dB; the
// low-frequency channel is left out, as a stereo downmix does. Each output's weights are
// scaled to sum to 1, so that channels at full scale together cannot clip.
std::vector<float> StereoDownmix(const support::AudioClip& clip) {
  constexpr uint32_t kLeft = 0x1 | 0x10 | 0x40 | 0x200 | 0x1000 | 0x8000;
  constexpr uint32_t kRight = 0x2 | 0x20 | 0x80 | 0x400 | 0x4000 | 0x20000;
  constexpr uint32_t kLowFrequency = 0x8;
  constexpr float kCentre = 0.70710678f;
  const int channels = clip.channels;
  uint32_t mask = clip.channelMask != 0 ? clip.channelMask : DefaultChannelMask(channels);
  std::vector<float> weights(2 * static_cast<size_t>(channels), 0.0f);
  for (int i = 0; i < channels; ++i) {
    // The i-th channel takes the mask's i-th set bit; channels beyond the mask are centred.
    uint32_t speaker = mask & (~mask + 1);
    mask &= mask - 1;
    float left = kCentre;
    float right = kCentre;
    if ((speaker & kLeft) != 0) {
      left = 1.0f;
      right = 0.0f;
    } else if ((speaker & kRight) != 0) {
      left = 0.0f;
      right = 1.0f;
    } else if ((speaker & kLowFrequency) != 0) {
      left = 0.0f;
      right = 0.0f;
    }
    weights[static_cast<size_t>(i)] = left;
    weights[static_cast<size_t>(channels + i)] = right;
  }
  for (int side = 0; side < 2; ++side) {
    float* row = weights.data() + static_cast<size_t>(side) * channels;
    float sum = 0.0f;
    for (int i = 0; i < channels; ++i) sum += row[i];
    // A clip of nothing but low-frequency channels is heard on both sides.
    for (int i = 0; i < channels; ++i) row[i] = sum > 0.0f ? row[i] / sum : 1.0f / channels;
  }
  return weights;
}

// Sample frame n of channel c at the renderer's rate.
float SourceSample(const AudioRenderer& r, int64_t n, int c) {
  const support::AudioClip* clip = r.clip.get();
  if (clip == nullptr) return support::ToneSample(g_settings.toneHz, r.sampleRate, n);
  if (!r.downmix.empty()) {
    const float* row = r.downmix.data() + static_cast<size_t>(c) * clip->channels;
    float sum = 0.0f;
    for (int i = 0; i < clip->channels; ++i) sum += row[i] * clip->At(n, i);
    return sum;
  }
  // A mono renderer hears the average of the clip's channels; extra channels repeat the last.
  if (r.channels == 1 && clip->channels > 1) {
    float sum = 0.0f;
    for (int i = 0; i < clip->channels; ++i) sum += clip->At(n, i);
    return sum / static_cast<float>(clip->channels);
  }
  return clip->At(n, c);
}

int32_t MakeAudioRenderer(uint32_t /*exporterId*/, int64_t startTime, int32_t channelType,
                          int32_t sampleType, float sampleRate, uint32_t* rendererId) {
  if (rendererId == nullptr || sampleType != kAudioSampleTypeFloat32 || !(sampleRate > 0.0f) ||
      sampleRate > 768000.0f || (channelType != 1 && channelType != 2)) {
    return kSuiteErrorBadArgument;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  AudioRenderer r;
  if (g_settings.clip != nullptr) {
    // The clip is converted to the renderer's rate once (and kept for another renderer at it).
    const support::AudioClip& clip = *g_settings.clip;
    int rate = static_cast<int>(std::lround(sampleRate));
    if (clip.sampleRate == rate) {
      r.clip = std::shared_ptr<const support::AudioClip>(std::shared_ptr<void>(), &clip);
    } else {
      auto& cached = g_resampled[rate];
      if (cached == nullptr) {
        auto converted = std::make_shared<support::AudioClip>();
        std::string error;
        // Only the part the sequence can reach is converted, with a second to spare for the
        // resampler's filter and a block read past the end: a WAV far longer than the export
        // (or at a very low rate) would otherwise take the time and memory of its whole length.
        int64_t inputFrames = -1;
        if (g_settings.endTime >= 0) {
          double seconds = static_cast<double>(g_settings.endTime + 1) /
                           static_cast<double>(g_settings.ticksPerSecond);
          inputFrames = static_cast<int64_t>(std::ceil((seconds + 1.0) * clip.sampleRate));
        }
        if (!ResampleClip(clip, rate, *converted, error, inputFrames)) {
          return kSuiteErrorBadArgument;
        }
        cached = std::move(converted);
      }
      r.clip = cached;
    }
  }
  if (g_settings.clip != nullptr && channelType == 2 && g_settings.clip->channels > 2) {
    r.downmix = StereoDownmix(*g_settings.clip);
  }
  r.channels = channelType;
  r.sampleRate = sampleRate;
  r.position = static_cast<int64_t>(static_cast<double>(startTime) * sampleRate /
                                    static_cast<double>(g_settings.ticksPerSecond));
  *rendererId = ++g_lastId;
  g_renderers[*rendererId] = r;
  ++g_stats.renderersMade;
  return 0;
}

int32_t ReleaseAudioRenderer(uint32_t /*exporterId*/, uint32_t rendererId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_renderers.erase(rendererId) == 0) return kSuiteErrorNotFound;
  ++g_stats.renderersReleased;
  return 0;
}

int32_t MaxBlock(const AudioRenderer& r) { return static_cast<int32_t>(r.sampleRate / 4.0); }

int32_t GetMaxBlockSize(uint32_t rendererId, int64_t ticks, int32_t* sampleFrames) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_renderers.find(rendererId);
  if (it == g_renderers.end() || sampleFrames == nullptr) return kSuiteErrorBadArgument;
  double frames = static_cast<double>(ticks) * it->second.sampleRate /
                  static_cast<double>(g_settings.ticksPerSecond);
  // Never more than a quarter second, whatever is asked for.
  *sampleFrames = static_cast<int32_t>(std::fmin(std::fmax(frames, 0.0), MaxBlock(it->second)));
  return 0;
}

int32_t GetAudio(uint32_t rendererId, uint32_t sampleFrames, float** channels,
                 int32_t /*reserved*/) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_renderers.find(rendererId);
  if (it == g_renderers.end() || channels == nullptr) return kSuiteErrorBadArgument;
  AudioRenderer& r = it->second;
  if (sampleFrames > static_cast<uint32_t>(MaxBlock(r))) {
    ++g_stats.refusedBlocks;
    return kSuiteErrorBadArgument;
  }
  for (int c = 0; c < r.channels; ++c) {
    if (channels[c] == nullptr) return kSuiteErrorBadArgument;
  }
  for (uint32_t i = 0; i < sampleFrames; ++i) {
    for (int c = 0; c < r.channels; ++c) channels[c][i] = SourceSample(r, r.position + i, c);
  }
  r.position += sampleFrames;
  g_stats.framesRendered += sampleFrames;
  return 0;
}

const SequenceAudioSuite kSuite{&MakeAudioRenderer, &ReleaseAudioRenderer, &GetMaxBlockSize,
                                &GetAudio};

}  // namespace

void SetAudioSettings(const AudioSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
  g_stats = AudioStatistics{};
  g_resampled.clear();
}

AudioStatistics CurrentAudioStatistics() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_stats;
}

const SequenceAudioSuite* SequenceAudioSuiteTable() { return &kSuite; }

}  // namespace orx::host
