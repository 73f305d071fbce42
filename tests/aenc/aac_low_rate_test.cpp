// AAC at its lowest bit rates: the floor below which a setting is refused (in the configuration
// check, at the output pin and at the open), the lowest rate taken at each sampling rate,
// decoded by ffmpeg and faad and compared with the tone that went in, and the frames at that rate
// kept to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "aenc/component/audio_encoder_setup.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/support/host_log_capture.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

// Before, every one of these was taken, and the refused ones coded silence (8 kbit/s at 64 to
// 96 kHz) or a tone a few dB low in noise (48 kHz stereo with ADTS headers), in frames larger than
// the bit rate pays for.
TEST(AacLowRates, SettingsBelowTheFloorAreRefused) {
  struct Row {
    uint32_t rate;
    int channels;
    uint32_t bitrate;
    bool adts;
    uint32_t status;
  } rows[] = {
      {.rate = 48000, .channels = 1, .bitrate = 8000, .adts = true, .status = 0},
      {.rate = 48000, .channels = 2, .bitrate = 8000, .adts = false, .status = 0},
      {.rate = 48000, .channels = 2, .bitrate = 8000, .adts = true, .status = 40},
      {.rate = 8000, .channels = 2, .bitrate = 8000, .adts = true, .status = 0},
      {.rate = 88200, .channels = 1, .bitrate = 8000, .adts = false, .status = 0},
      {.rate = 88200, .channels = 1, .bitrate = 8000, .adts = true, .status = 40},
      {.rate = 64000, .channels = 2, .bitrate = 8000, .adts = false, .status = 40},
      {.rate = 96000, .channels = 1, .bitrate = 8000, .adts = false, .status = 40},
      {.rate = 96000, .channels = 2, .bitrate = 8000, .adts = false, .status = 40},
      {.rate = 96000, .channels = 1, .bitrate = 16000, .adts = true, .status = 0},
      {.rate = 96000, .channels = 2, .bitrate = 16000, .adts = true, .status = 40},
      {.rate = 96000, .channels = 2, .bitrate = 128000, .adts = true, .status = 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels, " << r.bitrate << " bit/s"
                                    << (r.adts ? ", ADTS" : ""));
    aenc::AudioEncoderConfig config = AacConfig(static_cast<int>(r.rate), r.channels, static_cast<int>(r.bitrate), r.adts);
    EXPECT_EQ(aenc::CheckCodableConfig(config), r.status);
  }
  // The lowest rate is the edge: one bit per second less is refused.
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 64000u, 88200u, 96000u}) {
    for (int channels : {1, 2}) {
      for (bool adts : {false, true}) {
        const uint32_t lowest = aenc::AacLowestBitrate(rate, channels, adts);
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, lowest " << lowest);
        EXPECT_TRUE(aenc::IsAacCodable(rate, channels, lowest, adts));
        EXPECT_FALSE(aenc::IsAacCodable(rate, channels, lowest - 1, adts));
      }
    }
  }
}

// The component refuses such a setting with 40 where it learns of it: at the output format when
// the input format is known, else at the open, which names the lowest bit rate it takes.
TEST(AacLowRates, TheComponentRefusesThemAtTheOutputFormatAndAtTheOpen) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  {
    AudioSink sink;
    AencInstance aenc(library, sink);
    AudioMediaType input = PcmType(96000, 2);
    ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 0, 0, &input), QVA_SUCCESS);
    AudioMediaType output = CodedType(QVA_MSUBTYPE_AAC, 8000);
    EXPECT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output), QVA_ERR_FORMAT);
    output.Bitrate = 24000;
    EXPECT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output), QVA_SUCCESS);
  }
  // ADTS headers raise the floor: 48 kHz stereo at 8 kbit/s opens raw, not with them.
  for (uint32_t adts : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "ADTS " << adts);
    HostLogCapture log;
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Methods().QVAComp_SetParam(aenc.instance, QVA_PARAM_AUDIOENCODER_ADTS, &adts, sizeof adts),
              QVA_SUCCESS);
    AudioMediaType input = PcmType(48000, 2);
    ASSERT_EQ(aenc.SetFormats(PcmType(0, 0), CodedType(QVA_MSUBTYPE_AAC, 8000)), QVA_SUCCESS);
    ASSERT_EQ(aenc.Start(), QVA_SUCCESS);
    aenc.PushFormat(input);
    Pcm pcm = NoisePcm(4096, 2, 3);
    aenc.Push(pcm.samples.data(), static_cast<uint32_t>(pcm.samples.size() * 2));
    if (adts == 0) {
      EXPECT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, 2));
      EXPECT_EQ(aenc.ErrorStatus(), 0);
    } else {
      EXPECT_TRUE(aenc.WaitForError());
      EXPECT_EQ(aenc.ErrorStatus(), QVA_ERR_FORMAT);
      EXPECT_EQ(sink.FrameCount(), 0u);
      const std::string lowest = std::to_string(aenc::AacLowestBitrate(48000, 2, true));
      EXPECT_NE(log.Text().find("from " + lowest + " bit/s with ADTS headers"), std::string::npos) << log.Text();
    }
  }
}

double RmsOf(const Pcm& pcm, size_t first, size_t last, int lag) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = first; i < last; ++i) {
    for (int c = 0; c < pcm.channels; ++c) {
      const size_t at = (i + static_cast<size_t>(lag)) * static_cast<size_t>(pcm.channels) + static_cast<size_t>(c);
      if (at >= pcm.samples.size()) continue;
      sum += static_cast<double>(pcm.samples[at]) * pcm.samples[at];
      ++count;
    }
  }
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

// The lowest bit rate taken at the lowest, a middle and the highest sampling rate, mono and
// stereo, with ADTS headers: both decoders read the stream, the tone comes back at its level and
// clean, and the stream keeps to its bit rate.
TEST(AacLowRates, TheLowestRateTakenCodesTheTone) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("aac-low");
  for (int rate : {8000, 48000, 96000}) {
    for (int channels : {1, 2}) {
      const uint32_t bitrate = aenc::AacLowestBitrate(static_cast<uint32_t>(rate), channels, true);
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, " << bitrate << " bit/s");
      aenc::AudioEncoderConfig config = AacConfig(rate, channels, static_cast<int>(bitrate), true);
      ASSERT_EQ(aenc::CheckCodableConfig(config), 0u);
      EncoderPtr e = MakeEncoder(config);
      ASSERT_TRUE(e);
      Pcm tone;
      ASSERT_TRUE(MakeTone(rate == 8000 ? 440 : 1000, rate, channels, 2.0, tone));
      const std::vector<uint8_t> stream = EncodePcm(*e, tone);
      const double seconds = static_cast<double>(AdtsFrameSizes(stream).size() * 1024) / rate;
      EXPECT_LE(stream.size() * 8.0, bitrate * seconds + 8.0 * 768 * channels);
      DecoderVerdict v = DecodeWithBoth(stream, dir + "/low-" + std::to_string(rate) + "-" +
                                                     std::to_string(channels) + ".aac");
      ASSERT_TRUE(v.ffmpegClean) << v.log;
      EXPECT_TRUE(v.faadClean) << v.log;
      const int lag = AlignmentLag(tone, v.decoded, 4096);
      const size_t first = tone.Frames() / 4, last = tone.Frames() * 3 / 4;
      const double levelDb = 20 * std::log10(RmsOf(v.decoded, first, last, lag) / RmsOf(tone, first, last, 0));
      EXPECT_NEAR(levelDb, 0.0, 1.5);
      EXPECT_GE(SnrDb(tone, v.decoded, lag, first, last), 10.0);
    }
  }
}

// A loud tone at the lowest rate taken: no frame spends bits the bit rate has not paid for, so
// the bytes written never run ahead of the bytes paid (an empty reservoir is the most a frame
// may spend beyond its share). Before, each channel was given at least 64 bits beyond the
// frame's fixed fields, 8 more than these rates pay, and the frames ran a byte ahead now and then
// without ever catching up: some 220 bytes ahead after 300 frames.
TEST(AacLowRates, FramesKeepToTheBitRateAtTheLowestRates) {
  struct Row {
    int rate;
    int channels;
    bool adts;
  } rows[] = {
      {.rate = 11025, .channels = 1, .adts = false}, {.rate = 11025, .channels = 2, .adts = true},
      {.rate = 48000, .channels = 1, .adts = false}, {.rate = 48000, .channels = 2, .adts = false},
      {.rate = 48000, .channels = 2, .adts = true},  {.rate = 96000, .channels = 1, .adts = true},
  };
  constexpr int kFrames = 300;
  for (const Row& r : rows) {
    const uint32_t bitrate = aenc::AacLowestBitrate(static_cast<uint32_t>(r.rate), r.channels, r.adts);
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels, " << bitrate << " bit/s"
                                    << (r.adts ? ", ADTS" : ""));
    aenc::AudioEncoderConfig config = AacConfig(r.rate, r.channels, static_cast<int>(bitrate), r.adts);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    MemoryBitstream out;
    e->Init(&out);
    std::vector<int16_t> frame(static_cast<size_t>(1024 * r.channels));
    int64_t written = 0;
    int64_t worstAhead = INT64_MIN;
    for (int f = 0; f < kFrames; ++f) {
      for (size_t n = 0; n < 1024; ++n) {
        const double t = static_cast<double>(f * 1024 + static_cast<int>(n));
        const auto v = static_cast<int16_t>(std::lround(32000 * std::sin(2 * M_PI * 0.03 * t)));
        for (int c = 0; c < r.channels; ++c) frame[n * static_cast<size_t>(r.channels) + static_cast<size_t>(c)] = v;
      }
      e->EncodeFrame(frame.data());
      ASSERT_EQ(out.frames.size(), static_cast<size_t>(f + 1));
      written += static_cast<int64_t>(out.frames.back().size());
      // Paid so far: the bit rate over the samples coded, in whole bytes.
      const int64_t paid = int64_t{bitrate} * 1024 * (f + 1) / r.rate / 8;
      worstAhead = std::max(worstAhead, written - paid);
    }
    EXPECT_LE(worstAhead, 1) << "bytes written ahead of the bit rate";
  }
}

}  // namespace
}  // namespace orx::test
