#include "host/sequence_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/wav_stream.h"
#include "support/audio_clip.h"

namespace orx::host {
namespace {

using namespace host_sdk;

struct AudioRenderer {
  int channels = 2;
  double sampleRate = 48000.0;
  int64_t position = 0;  // sample frames handed out
  // The source WAV at the renderer's rate, read as the renderer goes; none for the tone.
  std::unique_ptr<WavStream> wav;
  int wavChannels = 0;
  std::vector<float> block;  // the WAV's frames of the block being handed out, interleaved
  // A stereo renderer of a WAV of more than two channels: the weight of each WAV channel in
  // the left output, then in the right (see StereoDownmix).
  std::vector<float> downmix;
};

std::mutex g_mutex;
AudioSettings g_settings;
AudioStatistics g_stats;
std::map<uint32_t, AudioRenderer> g_renderers;
uint32_t g_lastId = 0;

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
std::vector<float> StereoDownmix(const support::WavReader& wav) {
  constexpr uint32_t kLeft = 0x1 | 0x10 | 0x40 | 0x200 | 0x1000 | 0x8000;
  constexpr uint32_t kRight = 0x2 | 0x20 | 0x80 | 0x400 | 0x4000 | 0x20000;
  constexpr uint32_t kLowFrequency = 0x8;
  constexpr float kCentre = 0.70710678f;
  const int channels = wav.channels();
  uint32_t mask = wav.channelMask() != 0 ? wav.channelMask() : DefaultChannelMask(channels);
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

// Channel c of frame i of the renderer's block: the WAV's frame (in r.block) folded into the
// renderer's channels, or the tone's sample.
float BlockSample(const AudioRenderer& r, int64_t i, int c) {
  if (r.wav == nullptr) return support::ToneSample(g_settings.toneHz, r.sampleRate, r.position + i);
  const int channels = r.wavChannels;
  const float* frame = r.block.data() + static_cast<size_t>(i) * channels;
  if (!r.downmix.empty()) {
    const float* row = r.downmix.data() + static_cast<size_t>(c) * channels;
    float sum = 0.0f;
    for (int k = 0; k < channels; ++k) sum += row[k] * frame[k];
    return sum;
  }
  // A mono renderer hears the average of the WAV's channels; extra channels repeat the last.
  if (r.channels == 1 && channels > 1) {
    float sum = 0.0f;
    for (int k = 0; k < channels; ++k) sum += frame[k];
    return sum / static_cast<float>(channels);
  }
  return frame[std::min(c, channels - 1)];
}

// A piped WAV keeps the frames it has read so that they can be asked again; every renderer reads
// forward, so those before the earliest frame a renderer still needs are let go. Kept whole, a
// long piped recording would hold all its samples in memory (two hours of 48 kHz stereo: 1.4 GB).
void LetGoOfPassedFrames() {
  if (g_settings.wav == nullptr || !g_settings.wav->streamed()) return;
  int64_t earliest = INT64_MAX;
  for (const auto& [id, r] : g_renderers) {
    if (r.wav != nullptr) earliest = std::min(earliest, r.wav->NextFileFrame());
  }
  if (earliest != INT64_MAX) g_settings.wav->LetGoBefore(earliest);
}

int32_t MakeAudioRenderer(uint32_t /*exporterId*/, int64_t startTime, int32_t channelType,
                          int32_t sampleType, float sampleRate, uint32_t* rendererId) {
  if (rendererId == nullptr || sampleType != kAudioSampleTypeFloat32 || !(sampleRate > 0.0f) ||
      sampleRate > 768000.0f || (channelType != 1 && channelType != 2)) {
    return kSuiteErrorBadArgument;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  AudioRenderer r;
  r.position = static_cast<int64_t>(static_cast<double>(startTime) * sampleRate /
                                    static_cast<double>(g_settings.ticksPerSecond));
  if (g_settings.wav != nullptr) {
    support::WavReader& wav = *g_settings.wav;
    // A conversion to another rate reads only the part of the file the sequence can reach,
    // with a second to spare for the resampler's filter and a block read past the end: a WAV
    // far longer than the export (or at a very low rate) would otherwise take the time of its
    // whole length.
    int64_t inputFrames = -1;
    if (g_settings.endTime >= 0) {
      double seconds = static_cast<double>(g_settings.endTime + 1) /
                       static_cast<double>(g_settings.ticksPerSecond);
      inputFrames = static_cast<int64_t>(std::ceil((seconds + 1.0) * wav.sampleRate()));
    }
    r.wav = std::make_unique<WavStream>(wav, static_cast<int>(std::lround(sampleRate)), inputFrames);
    std::string error;
    if (!r.wav->Start(r.position, error)) {
      // The file could not be read up to the start (or the conversion not set up): that is
      // the export's reason, as for a block's read.
      if (g_stats.readError.empty()) g_stats.readError = error;
      return kSuiteErrorBadArgument;
    }
    r.wavChannels = wav.channels();
    if (channelType == 2 && wav.channels() > 2) r.downmix = StereoDownmix(wav);
  }
  r.channels = channelType;
  r.sampleRate = sampleRate;
  *rendererId = ++g_lastId;
  g_renderers[*rendererId] = std::move(r);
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
  if (r.wav != nullptr) {
    r.block.resize(static_cast<size_t>(sampleFrames) * r.wavChannels);
    std::string error;
    if (!r.wav->Read(sampleFrames, r.block.data(), error)) {
      // The file could not be read: the export is failed rather than given silence.
      if (g_stats.readError.empty()) g_stats.readError = error;
      return kSuiteErrorBadArgument;
    }
    LetGoOfPassedFrames();
  }
  for (uint32_t i = 0; i < sampleFrames; ++i) {
    for (int c = 0; c < r.channels; ++c) channels[c][i] = BlockSample(r, i, c);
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
}

AudioStatistics CurrentAudioStatistics() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_stats;
}

const SequenceAudioSuite* SequenceAudioSuiteTable() { return &kSuite; }

}  // namespace orx::host
