// The host's source audio: a WAV read as the exporter asks for it, from a file or through a
// pipe, and converted to the renderer's rate on the way, hands out what the file read whole and
// converted in one piece gives (sample for sample); a tone at the rates a user's WAV may have
// comes out at 48 kHz as the ideal 48 kHz tone; many channels fold into stereo by speaker.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <soxr.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_services.h"
#include "host/sequence_audio.h"
#include "host/wav_stream.h"
#include "support/audio_clip.h"
#include "support/wav_reader.h"
#include "tests/support/test_paths.h"

namespace orx::host {
namespace {

void Put16(std::string& out, uint32_t v) { out.append({static_cast<char>(v), static_cast<char>(v >> 8)}); }
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A WAV of 32-bit float samples (extensible, naming the speakers, when mask is not 0).
std::string WavBytes(int rate, int channels, uint32_t mask, const std::vector<float>& samples) {
  std::string fmt;
  Put16(fmt, mask != 0 ? 0xFFFE : 3);
  Put16(fmt, static_cast<uint32_t>(channels));
  Put32(fmt, static_cast<uint32_t>(rate));
  Put32(fmt, static_cast<uint32_t>(rate * channels * 4));
  Put16(fmt, static_cast<uint32_t>(channels * 4));
  Put16(fmt, 32);
  if (mask != 0) {
    Put16(fmt, 22);
    Put16(fmt, 32);
    Put32(fmt, mask);
    Put16(fmt, 3);  // the sub-format: float
    fmt.append(14, '\0');
  }
  std::string data(samples.size() * 4, '\0');
  std::memcpy(data.data(), samples.data(), data.size());
  std::string out = "RIFF";
  Put32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  out += "WAVEfmt ";
  Put32(out, static_cast<uint32_t>(fmt.size()));
  out += fmt + "data";
  Put32(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

std::string WriteWav(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A tone with a little noise on each channel (a different tone per channel).
std::vector<float> Signal(int rate, int channels, double seconds) {
  std::vector<float> samples;
  uint32_t noise = 12345;
  for (int64_t n = 0; n < static_cast<int64_t>(rate * seconds); ++n) {
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      samples.push_back(support::ToneSample(440.0 * (c + 1), rate, n) +
                        static_cast<float>(noise >> 8) / 16777216.0f * 0.1f - 0.05f);
    }
  }
  return samples;
}

// The whole clip converted in one piece, its first inputFrames frames only (negative: all).
support::AudioClip ConvertedWhole(const support::AudioClip& clip, int rate, int64_t inputFrames) {
  if (clip.sampleRate == rate) return clip;
  support::AudioClip out = clip;
  out.sampleRate = rate;
  const int64_t in = inputFrames >= 0 ? std::min(inputFrames, clip.frames()) : clip.frames();
  const auto outFrames =
      static_cast<size_t>(std::ceil(static_cast<double>(in) * rate / static_cast<double>(clip.sampleRate)));
  out.samples.assign(outFrames * clip.channels, 0.0f);
  if (in == 0) return out;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t done = 0;
  EXPECT_EQ(soxr_oneshot(clip.sampleRate, rate, static_cast<unsigned>(clip.channels), clip.samples.data(),
                         static_cast<size_t>(in), nullptr, out.samples.data(), outFrames, &done, &io,
                         &quality, nullptr),
            nullptr);
  out.samples.resize(done * clip.channels);
  return out;
}

// The bytes of a WAV handed through a pipe by a thread of their own, as `--audio -` reads them.
class PipedWav {
 public:
  explicit PipedWav(std::string bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readFd_ = fds[0];
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      // A reader that stops early closes the pipe: the write fails instead of a signal.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  ~PipedWav() {
    if (readFd_ >= 0) ::close(readFd_);
    writer_.join();
  }
  std::string path() const { return "/dev/fd/" + std::to_string(readFd_); }
  // The reader opened its own descriptor of the pipe: this one is closed, so that the writer
  // is not kept waiting once the reader is gone.
  void CloseOwn() {
    ::close(readFd_);
    readFd_ = -1;
  }

 private:
  int readFd_ = -1;
  std::thread writer_;
};

// Renderer output, from a file and through a pipe, against the whole file converted in one
// piece: equal in every sample, including the silence past a sequence's reach. A pipe keeps no
// more than a second of the file's bytes once the renderer has read past them (it kept every
// byte it read, so a long piped recording took its whole length in memory).
TEST(HostResample, TheRenderedWavIsTheWholeFileConvertedInOnePiece) {
  struct Row {
    const char* name;
    int rate;
    int channels;
    int rendererChannels;
    double fileSeconds;
    double sequenceSeconds;  // the conversion reaches a second past it
    double startSeconds;
    uint32_t block;          // frames asked for at a time
  } rows[] = {
      {.name = "48 kHz stereo, read straight", .rate = 48000, .channels = 2, .rendererChannels = 2,
       .fileSeconds = 2.0, .sequenceSeconds = 1.0, .startSeconds = 0.0, .block = 12000},
      {.name = "44.1 kHz stereo, converted", .rate = 44100, .channels = 2, .rendererChannels = 2,
       .fileSeconds = 1.5, .sequenceSeconds = 2.0, .startSeconds = 0.0, .block = 4801},
      {.name = "8 kHz mono into a stereo renderer", .rate = 8000, .channels = 1, .rendererChannels = 2,
       .fileSeconds = 2.0, .sequenceSeconds = 2.0, .startSeconds = 0.0, .block = 12000},
      {.name = "96 kHz, the file far longer than the sequence", .rate = 96000, .channels = 2,
       .rendererChannels = 2, .fileSeconds = 5.0, .sequenceSeconds = 0.5, .startSeconds = 0.0, .block = 9999},
      {.name = "32 kHz mono, rendered from 1.3 s on", .rate = 32000, .channels = 1, .rendererChannels = 1,
       .fileSeconds = 3.0, .sequenceSeconds = 3.0, .startSeconds = 1.3, .block = 12000},
      {.name = "8 kHz, rendered from past the sequence's reach", .rate = 8000, .channels = 2,
       .rendererChannels = 2, .fileSeconds = 12.0, .sequenceSeconds = 1.0, .startSeconds = 10.0, .block = 12000},
  };
  const std::string dir = orx::test::MakeTempDir("host_wav");
  for (const Row& row : rows) {
    const std::string bytes = WavBytes(row.rate, row.channels, 0, Signal(row.rate, row.channels, row.fileSeconds));
    const std::string file = WriteWav(dir + "/source.wav", bytes);
    support::AudioClip clip;
    std::string error;
    ASSERT_TRUE(support::ReadWavFile(file, clip, error)) << error;
    const int64_t endTime = static_cast<int64_t>(row.sequenceSeconds * kTicksPerSecond) - 1;
    const auto inputFrames = static_cast<int64_t>(
        std::ceil((static_cast<double>(endTime + 1) / kTicksPerSecond + 1.0) * row.rate));
    const support::AudioClip expected = ConvertedWhole(clip, 48000, inputFrames);
    for (bool piped : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (piped ? ", piped" : ", from the file"));
      PipedWav pipe(bytes);
      support::WavReader wav;
      ASSERT_TRUE(wav.Open(piped ? pipe.path() : file, error)) << error;
      pipe.CloseOwn();
      AudioSettings settings;
      settings.wav = &wav;
      settings.ticksPerSecond = kTicksPerSecond;
      settings.endTime = endTime;
      SetAudioSettings(settings);
      const host_sdk::SequenceAudioSuite* suite = SequenceAudioSuiteTable();
      uint32_t id = 0;
      const auto startTime = static_cast<int64_t>(row.startSeconds * kTicksPerSecond);
      ASSERT_EQ(suite->MakeAudioRenderer(1, startTime, row.rendererChannels, host_sdk::kAudioSampleTypeFloat32,
                                         48000.0f, &id),
                0);
      std::vector<float> left(row.block), right(row.block);
      float* channels[2] = {left.data(), right.data()};
      int64_t at = static_cast<int64_t>(row.startSeconds * 48000);
      // On to a second past the file's end.
      const auto end = static_cast<int64_t>((row.fileSeconds + 1.0) * 48000);
      for (; at < end; at += row.block) {
        ASSERT_EQ(suite->GetAudio(id, row.block, channels, 0), 0);
        ASSERT_LE(wav.KeptBytes(), static_cast<size_t>(row.rate * row.channels * 4)) << "after frame " << at;
        for (int c = 0; c < row.rendererChannels; ++c) {
          for (uint32_t i = 0; i < row.block; ++i) {
            ASSERT_EQ(channels[c][i], expected.At(at + i, c)) << "frame " << at + i << " channel " << c;
          }
        }
      }
      EXPECT_EQ(suite->ReleaseAudioRenderer(1, id), 0);
      SetAudioSettings(AudioSettings{});
    }
  }
}

TEST(HostResample, AToneAtAnyRateBecomesTheIdealFortyEightKilohertzTone) {
  const std::string dir = orx::test::MakeTempDir("host_wav");
  for (int rate : {8000, 22050, 32000, 44100, 96000}) {
    SCOPED_TRACE(rate);
    std::vector<float> samples;
    for (int64_t n = 0; n < rate; ++n) samples.insert(samples.end(), 2, support::ToneSample(1000.0, rate, n));
    const std::string path = WriteWav(dir + "/tone.wav", WavBytes(rate, 2, 0, samples));
    support::WavReader wav;
    std::string error;
    ASSERT_TRUE(wav.Open(path, error)) << error;
    WavStream stream(wav, 48000, -1);
    ASSERT_TRUE(stream.Start(0, error)) << error;
    std::vector<float> out(2 * 48000);
    ASSERT_TRUE(stream.Read(48000, out.data(), error)) << error;
    // The filter's edges are left out.
    double signal = 0.0, noise = 0.0;
    for (int64_t n = 4800; n < 48000 - 4800; ++n) {
      double ideal = support::ToneSample(1000.0, 48000.0, n);
      for (int c = 0; c < 2; ++c) {
        double d = out[static_cast<size_t>(2 * n + c)] - ideal;
        signal += ideal * ideal;
        noise += d * d;
      }
    }
    EXPECT_GE(10.0 * std::log10(signal / noise), 60.0);
  }
}

// A stereo renderer of a WAV of more than two channels folds every channel in by its speaker
// (from the file's mask, else the usual layout for the count): a WAV whose frame k sounds on
// channel k alone hands out each channel's left and right weights.
TEST(HostResample, AStereoRendererMixesEveryChannelOfALargerClipDown) {
  constexpr float c = 0.70710678f;
  struct Row {
    const char* name;
    int channels;
    uint32_t mask;
    std::vector<float> left, right;  // before each side is scaled to sum to 1
  } rows[] = {
      {"5.1 by count", 6, 0, {1, 0, c, 0, 1, 0}, {0, 1, c, 0, 0, 1}},
      {"quad by count", 4, 0, {1, 0, 1, 0}, {0, 1, 0, 1}},
      {"3.1 by mask", 4, 0xF, {1, 0, c, 0}, {0, 1, c, 0}},
      {"a channel past the mask is centred", 3, 0x3, {1, 0, c}, {0, 1, c}},
      {"7.1 by count", 8, 0, {1, 0, c, 0, 1, 0, 1, 0}, {0, 1, c, 0, 0, 1, 0, 1}},
  };
  const std::string dir = orx::test::MakeTempDir("host_wav");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> samples(static_cast<size_t>(row.channels * row.channels), 0.0f);
    for (int k = 0; k < row.channels; ++k) samples[static_cast<size_t>(k * row.channels + k)] = 1.0f;
    const std::string path = WriteWav(dir + "/channels.wav", WavBytes(48000, row.channels, row.mask, samples));
    support::WavReader wav;
    std::string error;
    ASSERT_TRUE(wav.Open(path, error)) << error;
    AudioSettings settings;
    settings.wav = &wav;
    settings.ticksPerSecond = kTicksPerSecond;
    SetAudioSettings(settings);
    const host_sdk::SequenceAudioSuite* suite = SequenceAudioSuiteTable();
    uint32_t id = 0;
    ASSERT_EQ(suite->MakeAudioRenderer(1, 0, 2, host_sdk::kAudioSampleTypeFloat32, 48000.0f, &id), 0);
    std::vector<float> left(8), right(8);
    float* channels[2] = {left.data(), right.data()};
    ASSERT_EQ(suite->GetAudio(id, static_cast<uint32_t>(row.channels), channels, 0), 0);
    float sumLeft = 0, sumRight = 0;
    for (int k = 0; k < row.channels; ++k) sumLeft += row.left[k], sumRight += row.right[k];
    for (int k = 0; k < row.channels; ++k) {
      EXPECT_NEAR(left[k], row.left[k] / sumLeft, 1e-6) << "channel " << k;
      EXPECT_NEAR(right[k], row.right[k] / sumRight, 1e-6) << "channel " << k;
    }
    EXPECT_EQ(suite->ReleaseAudioRenderer(1, id), 0);
    SetAudioSettings(AudioSettings{});
  }
}

}  // namespace
}  // namespace orx::host
