// The AENC component on the roads a peer takes less often: a format change of another rate or
// layout inside an AAC or Layer II stream, a stream whose samples never filled a frame before
// the change, and the time stamps of frames sent after frames the output had no buffer for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_codes.h"
#include "media/media_params.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

constexpr uint32_t kStreamEndMarker = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS;

// The coded frames sent between format records: one list of frames per stream.
std::vector<std::vector<std::vector<uint8_t>>> CodedStreamsBetweenFormats(const std::vector<OutputSink::Delivery>& deliveries) {
  std::vector<std::vector<std::vector<uint8_t>>> streams;
  for (const auto& d : deliveries) {
    if (d.flags & QVA_BUFFLAG_FORMAT) {
      streams.emplace_back();
      continue;
    }
    if ((d.flags & kStreamEndMarker) == kStreamEndMarker || d.data.empty() || streams.empty()) continue;
    streams.back().push_back(d.data);
  }
  return streams;
}

std::vector<uint8_t> JoinedFrames(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> joined;
  for (const auto& f : frames) joined.insert(joined.end(), f.begin(), f.end());
  return joined;
}

// A format change of another rate or channel count inside a stream finishes the running stream
// (its carried samples coded, its tail sent) and codes the rest at the new format. Each part
// decodes on its own to its own rate, channels and length; AAC through ffmpeg and faad.
TEST(AencRoads, AFormatChangeOfAnotherRateOrLayoutSplitsTheStreamWhole) {
  ORX_RELEASE_ONLY();  // eighteen decoder runs
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Part {
    int rate;
    uint16_t channels;
    size_t frames;  // samples per channel
  };
  struct Case {
    const char* name;
    uint32_t subtype;
    Part parts[2];
  } cases[] = {
      {"AAC, 48 kHz stereo to 44.1 kHz mono", QVA_MSUBTYPE_AAC, {{48000, 2, 1024 * 5 + 300}, {44100, 1, 1024 * 3 + 10}}},
      {"AAC, 32 kHz mono to 48 kHz stereo", QVA_MSUBTYPE_AAC, {{32000, 1, 1024 * 4}, {48000, 2, 1024 * 2 + 700}}},
      {"AAC, samples of less than a frame before the change", QVA_MSUBTYPE_AAC, {{48000, 2, 500}, {44100, 2, 1024 * 3}}},
      {"Layer II, 44.1 kHz stereo to 32 kHz stereo", QVA_MSUBTYPE_MPA2, {{44100, 2, 1152 * 5 + 77}, {32000, 2, 1152 * 3 + 600}}},
      {"Layer II, samples of less than a frame before the change", QVA_MSUBTYPE_MPA2, {{48000, 1, 700}, {48000, 2, 1152 * 2}}},
      {"Layer III, samples of less than a frame before the change", QVA_MSUBTYPE_MPA3, {{48000, 2, 900}, {44100, 2, 1152 * 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool aac = c.subtype == QVA_MSUBTYPE_AAC;
    const size_t frameSamples = aac ? 1024 : 1152;
    const size_t delay = aac ? 1024 : c.subtype == QVA_MSUBTYPE_MPA3 ? 481 + 576 : 481;
    AudioSink sink;
    AencInstance aenc(library, sink);
    uint32_t adts = aac ? 1 : 0;
    ASSERT_EQ(aenc.Methods().QVAComp_SetParam(aenc.instance, QVA_PARAM_AUDIOENCODER_ADTS, &adts, 4), QVA_SUCCESS);
    ASSERT_EQ(aenc.Open(PcmType(c.parts[0].rate, c.parts[0].channels), CodedType(c.subtype, 128000)), QVA_SUCCESS);
    std::vector<Pcm> inputs;
    for (size_t i = 0; i < 2; ++i) {
      const Part& part = c.parts[i];
      if (i > 0) {
        ASSERT_EQ(aenc.PushFormat(PcmType(part.rate, part.channels)), QVA_SUCCESS);
      }
      Pcm pcm = NoisePcm(part.frames, part.channels, 21 + static_cast<unsigned>(i));
      pcm.rate = part.rate;
      ASSERT_EQ(aenc.Push(pcm.samples.data(), static_cast<uint32_t>(pcm.samples.size() * 2)), QVA_SUCCESS);
      inputs.push_back(pcm);
    }
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kStreamEndMarker));
    const auto streams = CodedStreamsBetweenFormats(sink.Deliveries());
    ASSERT_EQ(streams.size(), 2u);
    const std::string dir = MakeTempDir("aenc-roads");
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE("stream " + std::to_string(i));
      const Part& part = c.parts[i];
      EXPECT_EQ(streams[i].size(), ExpectedFrames(part.frames, frameSamples, delay));
      const std::string path = dir + "/part" + std::to_string(i) + (aac ? ".aac" : c.subtype == QVA_MSUBTYPE_MPA3 ? ".mp3" : ".mp2");
      Pcm decoded;
      if (aac) {
        const DecoderVerdict verdict = DecodeWithBoth(JoinedFrames(streams[i]), path);
        EXPECT_TRUE(verdict.ffmpegClean) << verdict.log;
        EXPECT_TRUE(verdict.faadClean) << verdict.log;
        decoded = verdict.decoded;
      } else {
        ASSERT_TRUE(WriteBytes(path, JoinedFrames(streams[i])));
        std::string log;
        EXPECT_TRUE(DecodeAudio(path, decoded, &log)) << log;
      }
      EXPECT_EQ(decoded.rate, part.rate);
      EXPECT_EQ(decoded.channels, part.channels);
      EXPECT_EQ(decoded.Frames(), streams[i].size() * frameSamples);
      // The samples come back where they went in, close to what went in.
      const int lag = AlignmentLag(inputs[i], decoded, 2000);
      EXPECT_EQ(lag, static_cast<int>(delay));
      if (part.frames > 600) {
        EXPECT_GE(SnrDb(inputs[i], decoded, lag, 100, part.frames - 100), 10.0);
      }
    }
  }
}

// A frame that found no output buffer is lost with its time stamp; the frames after it, once
// buffers come again, carry their own times (the stamp of the lost frame is dropped, not moved
// onto the next frame).
TEST(AencRoads, FramesAfterLostFramesCarryTheirOwnTimes) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (uint32_t subtype : {QVA_MSUBTYPE_MPA2, QVA_MSUBTYPE_AAC, QVA_MSUBTYPE_WMA}) {
    SCOPED_TRACE(testing::Message() << "subtype 0x" << std::hex << subtype);
    const size_t frame = subtype == QVA_MSUBTYPE_MPA2 ? 1152 : subtype == QVA_MSUBTYPE_AAC ? 1024 : 2048;
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(subtype, 128000)), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_FORMAT));
    const Pcm pcm = NoisePcm(frame * 6, 2, 9);
    const uint32_t frameBytes = static_cast<uint32_t>(frame * 4);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.samples.data());
    auto timeOf = [frame](int index) { return static_cast<uint64_t>(1000 + index * frame * 1000 / 48000); };
    ASSERT_EQ(aenc.Push(bytes, frameBytes, QVA_BUFFLAG_TIMESTAMP, timeOf(0)), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP, 1));
    // Frame 1 finds no buffer; the refusal lifts once the worker has reported it, before
    // frame 2 is handed over.
    sink.RefuseGets(QVA_ERR_NOBUFFERS);
    ASSERT_EQ(aenc.Push(bytes + frameBytes, frameBytes, QVA_BUFFLAG_TIMESTAMP, timeOf(1)), QVA_SUCCESS);
    ASSERT_TRUE(aenc.WaitForError());
    sink.RefuseGets(QVA_SUCCESS);
    for (int i = 2; i <= 3; ++i)
      ASSERT_EQ(aenc.Push(bytes + i * frameBytes, frameBytes, i == 2 ? QVA_BUFFLAG_TIMESTAMP : 0u, timeOf(i)), QVA_SUCCESS);
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kStreamEndMarker));
    std::vector<std::pair<bool, uint64_t>> stamps;
    for (const auto& d : sink.Deliveries()) {
      if (d.data.empty() || (d.flags & QVA_BUFFLAG_FORMAT)) continue;
      stamps.push_back({(d.flags & QVA_BUFFLAG_TIMESTAMP) != 0, d.timestamp});
    }
    ASSERT_GE(stamps.size(), 3u);
    EXPECT_EQ(stamps[0], std::make_pair(true, timeOf(0)));
    EXPECT_EQ(stamps[1], std::make_pair(true, timeOf(2))) << "the first frame after the loss";
    EXPECT_FALSE(stamps[2].first) << "frame 3 came without a time";
  }
}

}  // namespace
}  // namespace orx::test
