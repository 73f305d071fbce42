// Every rate the WMA-style coder takes, mono and stereo, from the lowest bit rate it accepts to
// the largest block it takes, codes the hard signals: a full-scale square wave, a sine clipped
// at full scale, silence, one channel silent beside a tone, and the two channels in opposite phase
// (nothing in mid, everything in side). ffmpeg's standard decoder reads every stream strictly,
// hands out every block but the first, and each stretch comes back at its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "aenc/component/audio_encoder_setup.h"
#include "aenc/wma/wma_coder.h"
#include "tests/aenc/hard_signals.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

constexpr int kStretchCount = 5;  // every hard stretch, the opposite-phase one too

// Blocks up to the largest the coder takes (65535 bytes).
class LargeBitstream : public aenc::IAudioBitstream {
 public:
  uint8_t* GetBuffer() override {
    buffer_.assign(65536, 0xA5);  // garbage the writer must clear
    return buffer_.data();
  }
  void Commit(uint32_t bytes) override { all.insert(all.end(), buffer_.begin(), buffer_.begin() + bytes); }
  std::vector<uint8_t> all;

 private:
  std::vector<uint8_t> buffer_;
};

// Encodes every whole block of pcm, then two blocks of silence.
std::vector<uint8_t> Encode(aenc::CMPEGAudioEncoder& encoder, const Pcm& pcm) {
  LargeBitstream out;
  encoder.Init(&out);
  const size_t perBlock = static_cast<size_t>(encoder.frameSamples * encoder.channels);
  std::vector<int16_t> padded = pcm.samples;
  padded.resize((padded.size() / perBlock + 2) * perBlock, 0);
  for (size_t at = 0; at < padded.size(); at += perBlock) encoder.EncodeFrame(&padded[at]);
  encoder.EndOfStream();
  return out.all;
}

struct Coding {
  int rate, channels, bitrate;
};

// From the lowest accepted bit rate (in steps of 1 kbit/s) upwards by about a third, and the
// largest bit rate the block size allows.
std::vector<Coding> AcceptedCodings() {
  std::vector<Coding> codings;
  for (int rate : {8000, 22050, 32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      int bitrate = 1000;
      while (bitrate < 4000000 && !aenc::IsWmaCodable(rate, channels, bitrate)) bitrate += 1000;
      if (bitrate >= 4000000) continue;  // a rate the coder refuses
      for (; aenc::IsWmaCodable(rate, channels, bitrate); bitrate = bitrate * 4 / 3)
        codings.push_back({rate, channels, bitrate});
      int largest = bitrate;
      while (!aenc::IsWmaCodable(rate, channels, largest)) largest -= 1000;
      codings.push_back({rate, channels, largest});
    }
  }
  return codings;
}

// Codings decoded by one ffmpeg run (see DecodeAudioFiles).
constexpr size_t kBatch = 32;

TEST(WmaSweep, EveryAcceptedCodingCodesTheHardSignals) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("wma_sweep");
  const std::vector<Coding> codings = AcceptedCodings();
  int coded = 0;
  for (size_t first = 0; first < codings.size(); first += kBatch) {
    struct Coded {
      Coding coding;
      size_t n, stretch, blocks;
      Pcm source;
    };
    std::vector<Coded> batch;
    std::vector<std::string> paths;
    for (size_t i = first; i < std::min(codings.size(), first + kBatch); ++i) {
      const Coding& c = codings[i];
      SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
      aenc::AudioEncoderConfig config = WmaConfig(c.rate, c.channels, c.bitrate);
      EncoderPtr encoder = MakeEncoder(config);
      ASSERT_TRUE(encoder);
      const size_t n = static_cast<size_t>(encoder->frameSamples);
      const size_t stretch = std::max<size_t>(static_cast<size_t>(c.rate) / 4, 8 * n);
      Pcm source = HardSignal(c.rate, c.channels, stretch, kStretchCount);
      const size_t blocks = source.Frames() / n + 2;
      const std::vector<uint8_t> stream = Encode(*encoder, source);
      ASSERT_EQ(stream.size(), blocks * static_cast<size_t>(aenc::WmaFrameLayout(c.rate, c.bitrate).bytes));
      paths.push_back(dir + "/stream" + std::to_string(i) + ".wav");
      ASSERT_TRUE(WriteBytes(paths.back(), WmaWavFile(stream, c.rate, c.channels, c.bitrate)));
      batch.push_back({c, n, stretch, blocks, std::move(source)});
    }
    const std::vector<AudioDecode> decodes = DecodeAudioFiles(paths);
    for (size_t i = 0; i < batch.size(); ++i) {
      const Coded& one = batch[i];
      const Coding& c = one.coding;
      SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
      ASSERT_TRUE(decodes[i].clean) << decodes[i].log.substr(0, 400);
      const Pcm& decoded = decodes[i].decoded;
      ASSERT_EQ(decoded.channels, c.channels);
      // The first block is not handed out: decoded frame j is input frame j + N.
      ASSERT_EQ(decoded.Frames(), (one.blocks - 1) * one.n);
      ++coded;
      const size_t margin = 2 * one.n;  // the blocks whose windows reach across the transition
      ExpectHardStretchLevels(one.source, decoded, one.stretch, kStretchCount, margin,
                              -static_cast<std::ptrdiff_t>(one.n));
    }
  }
  std::printf("%d codings\n", coded);
  EXPECT_GT(coded, 50);
}

// The bit rate as a container states it (whole bytes per second) decides the tables and the
// floor, with exactly 1.16 bits per sample below 1.16, as the decoder reckons.
TEST(WmaSweep, StatedBitRateDecidesTablesAndFloor) {
  struct Row {
    int rate, channels, bitrate, tableSet;
    bool codable;
  };
  const Row rows[] = {
      {44100, 2, 39688, 1, true},  {44100, 2, 39695, 1, true},  {44100, 2, 39696, 2, true},
      {48000, 2, 43200, 1, true},  {48000, 2, 43207, 1, true},  {48000, 2, 43208, 2, true},
      {44100, 2, 63951, 2, true},  {44100, 2, 63952, 3, true},  {48000, 1, 55687, 2, true},
      {48000, 1, 55688, 3, true},  {32000, 1, 37127, 2, false}, {32000, 1, 37128, 3, true},
      {32000, 2, 46400, 3, true},  {22050, 2, 128000, 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz " << row.channels << " ch " << row.bitrate);
    EXPECT_EQ(aenc::WmaTableSet(row.rate, row.channels, row.bitrate), row.tableSet);
    EXPECT_EQ(aenc::IsWmaCodable(row.rate, row.channels, row.bitrate), row.codable);
  }
}

// Around every bit rate where the coefficient tables change (weighted bits per sample 0.72 and
// 1.16 at 32, 44.1 and 48 kHz) and every floor, bit by bit: the decoder learns the bit rate from
// the container in whole bytes per second, and reads every block with the tables the coder
// chose. Bit rates a few bits above a threshold (39691 bit/s at 44.1 kHz stereo, stated as
// 39688) were coded with the tables above it and decoded as garbage, and 37120 bit/s mono at
// 32 kHz, exactly 1.16 bits per sample, was taken though the decoder reckons it below 1.16.
TEST(WmaSweep, TablesAgreeWithTheDecoderAtEveryThreshold) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("wma_tables");
  // Weighted bits per sample: the table thresholds and the floors (0.61 at 44.1 and 48 kHz,
  // 1.16 at 22.05 and 32 kHz, 0.75 bits per sample at 8 kHz, 1.2 weighted in stereo).
  std::vector<Coding> codings;
  for (double threshold : {0.72, 1.16, 0.61, 0.75, 1.2}) {
    for (int rate : {8000, 22050, 32000, 44100, 48000}) {
      for (int channels : {1, 2}) {
        const double perSample = channels == 2 ? threshold / 1.6 : threshold;
        const int centre = static_cast<int>(std::lround(perSample * rate * channels));
        for (int bitrate = centre - 9; bitrate <= centre + 9; ++bitrate) {
          if (aenc::IsWmaCodable(rate, channels, bitrate)) codings.push_back({rate, channels, bitrate});
        }
      }
    }
  }
  int coded = 0;
  for (size_t first = 0; first < codings.size(); first += kBatch) {
    std::vector<std::string> paths;
    const size_t end = std::min(codings.size(), first + kBatch);
    for (size_t i = first; i < end; ++i) {
      const Coding& c = codings[i];
      SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
      aenc::AudioEncoderConfig config = WmaConfig(c.rate, c.channels, c.bitrate);
      EncoderPtr encoder = MakeEncoder(config);
      ASSERT_TRUE(encoder);
      const Pcm source = HardSignal(c.rate, c.channels, 2 * static_cast<size_t>(encoder->frameSamples), kStretchCount);
      paths.push_back(dir + "/t" + std::to_string(i) + ".wav");
      ASSERT_TRUE(WriteBytes(paths.back(), WmaWavFile(Encode(*encoder, source), c.rate, c.channels, c.bitrate)));
    }
    const std::vector<AudioDecode> decodes = DecodeAudioFiles(paths);
    for (size_t i = first; i < end; ++i) {
      const Coding& c = codings[i];
      SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
      EXPECT_TRUE(decodes[i - first].clean) << decodes[i - first].log.substr(0, 200);
      ++coded;
    }
  }
  EXPECT_GT(coded, 150);
}

}  // namespace
}  // namespace orx::test
