// The AENC component coding streams through libqvaaenc.so, loaded by name as the engine loads it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "engine/transcode/tengine.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/layer3_test_support.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/host_log_capture.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

constexpr uint32_t kEndMarker = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS;  // 0x210000

// Frames the core codes from the same samples: the reference for what the component sends.
std::vector<std::vector<uint8_t>> CoreFrames(const std::vector<int16_t>& samples, int channels, int bitrate) {
  aenc::AudioEncoderConfig config = Layer2Config(48000, channels, bitrate);
  EncoderPtr encoder = MakeEncoder(config);
  MemoryBitstream out;
  encoder->Init(&out);
  size_t frame = 1152 * static_cast<size_t>(channels);
  for (size_t at = 0; at + frame <= samples.size(); at += frame) encoder->EncodeFrame(&samples[at]);
  return out.frames;
}

TEST(AencComponent, InputIsCutIntoWholeFrames) {
  struct Case {
    const char* name;
    std::vector<uint32_t> pushes;  // bytes per buffer
    std::vector<size_t> framesAfter;
  } cases[] = {
      {"4608 bytes make one frame", {4608}, {1}},
      {"10000 bytes make two frames and carry 392 samples", {10000, 3824, 4608}, {2, 3, 4}},
      {"a short buffer is carried whole", {1000, 1000, 2608}, {0, 0, 1}},
      {"an odd length drops its last byte", {4609, 4609, 4608}, {1, 2, 3}},
  };
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  Pcm source = NoisePcm(1152 * 6, 2, 1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(source.samples.data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
    std::vector<int16_t> taken;  // the samples the component sees (odd last bytes dropped)
    size_t at = 0;
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      ASSERT_EQ(aenc.Push(bytes + at, c.pushes[i]), QVA_SUCCESS);
      for (size_t b = 0; b + 1 < c.pushes[i]; b += 2) {
        int16_t sample;
        std::memcpy(&sample, bytes + at + b, 2);
        taken.push_back(sample);
      }
      at += c.pushes[i];
      ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, c.framesAfter[i] + 1));  // + the format change
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // in which a frame too many would show
      EXPECT_EQ(sink.FrameCount(), c.framesAfter[i]) << "after buffer " << i;
    }
    std::vector<std::vector<uint8_t>> expected = CoreFrames(taken, 2, 128000);
    std::vector<uint8_t> joined;
    for (const auto& frame : expected) joined.insert(joined.end(), frame.begin(), frame.end());
    EXPECT_EQ(sink.Stream(), joined);
  }
}

TEST(AencComponent, OnlyTheFirstFrameOfABufferCarriesItsTimeStamp) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  AudioSink sink;
  AencInstance aenc(library, sink);
  ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
  Pcm pcm = NoisePcm(1152 * 3, 2, 2);
  ASSERT_EQ(aenc.Push(pcm.samples.data(), 4608 * 3, QVA_BUFFLAG_TIMESTAMP, 1234), QVA_SUCCESS);
  ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI | QVA_BUFFLAG_TIMESTAMP, nullptr, 0, 5678), QVA_SUCCESS);
  ASSERT_TRUE(sink.WaitFor(kEndMarker));
  std::vector<OutputSink::Delivery> frames, markers;
  for (const auto& b : sink.Deliveries()) {
    if ((b.flags & kEndMarker) == kEndMarker) markers.push_back(b);
    if (!(b.flags & (QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_EOS))) frames.push_back(b);
  }
  // Three frames, then the delay frame, which the end buffer's time stamp goes with.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].flags, QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP);
  EXPECT_EQ(frames[0].timestamp, 1234u);
  EXPECT_EQ(frames[1].flags, QVA_BUFFLAG_AUDIO);
  EXPECT_EQ(frames[2].flags, QVA_BUFFLAG_AUDIO);
  EXPECT_EQ(frames[3].flags, QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP);
  EXPECT_EQ(frames[3].timestamp, 5678u);
  // The component's end marker: empty, 0x210000 and the end buffer's time stamp.
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].flags, kEndMarker | QVA_BUFFLAG_TIMESTAMP);
  EXPECT_EQ(markers[0].timestamp, 5678u);
  EXPECT_TRUE(markers[0].data.empty());
}

// A frame's time stamp is the time of its first sample: a frame that begins with samples carried
// from earlier buffers is stamped earlier than the buffer that completes it, by the carried
// samples (it was stamped with that buffer's time, and a program stream's audio ran up to a
// frame late). 48 kHz stereo: 1152 sample frames are 24 ms.
TEST(AencComponent, AFrameIsStampedWithTheTimeOfItsFirstSample) {
  struct Case {
    const char* name;
    std::vector<uint32_t> pushes;  // sample frames per buffer, stamped with the time of their first
    bool endStamped;               // an end buffer stamped with the time after the last sample
    std::vector<uint64_t> stamps;  // of the coded frames that carry one, in order
    uint32_t inputRate = 48000;    // of the input format; 0 (unknown) is coded at 48 kHz
  } cases[] = {
      {"a frame begun in the buffer before", {1728, 1152}, false, {1000, 1024}},
      {"a buffer too short for a frame", {1000, 1152}, false, {1000}},
      {"the end's frame of carried samples", {1752}, true, {1000, 1024}},
      // The carried samples' time is reckoned at the rate coded: with none given it was not
      // reckoned at all, and the frame took the stamp of the buffer that completed it.
      {"an input of unknown rate, coded at 48 kHz", {1728, 1152}, false, {1000, 1024}, 0},
  };
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(c.inputRate, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
    uint64_t position = 0;  // sample frames pushed
    Pcm pcm = NoisePcm(8192, 2, 3);
    for (uint32_t frames : c.pushes) {
      uint64_t time = 1000 + (position * 1000 + 24000) / 48000;
      ASSERT_EQ(aenc.Push(&pcm.samples[position * 2], frames * 4, QVA_BUFFLAG_TIMESTAMP, time), QVA_SUCCESS);
      position += frames;
    }
    uint64_t endTime = 1000 + (position * 1000 + 24000) / 48000;
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI | (c.endStamped ? QVA_BUFFLAG_TIMESTAMP : 0u), nullptr, 0, endTime),
              QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker));
    std::vector<uint64_t> stamps;
    for (const auto& b : sink.Deliveries()) {
      bool frame = !(b.flags & (QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_EOS));
      if (frame && (b.flags & QVA_BUFFLAG_TIMESTAMP)) stamps.push_back(b.timestamp);
    }
    EXPECT_EQ(stamps, c.stamps);
  }
}

// Every codec stamps the frame that a stamped buffer begins (the frame its carried samples, or
// else its first sample, open) with that frame's time, whenever the frame leaves. Layer III frames leave only once
// the main data after them fills them, one or more buffers later: each took the stamp of the
// buffer that completed it, a frame or more late (every stamp of one-frame buffers 24 ms late at
// 48 kHz), which a program stream writes as the audio's PTS.
TEST(AencComponent, EveryCodecStampsAFrameWithTheTimeOfItsFirstSample) {
  struct Case {
    const char* name;
    uint32_t subtype;
    uint32_t bitrate;
    uint32_t frameSamples;
    std::vector<uint32_t> pushes;  // sample frames per buffer (whole milliseconds at 48 kHz)
  } cases[] = {
      {"Layer II, buffers of a frame", QVA_MSUBTYPE_MPA2, 128000, 1152, {1152, 1152, 1152, 1152}},
      {"Layer III, buffers of a frame", QVA_MSUBTYPE_MPA3, 128000, 1152, {1152, 1152, 1152, 1152, 1152, 1152}},
      {"Layer III at 32 kbit/s, frames waiting several buffers", QVA_MSUBTYPE_MPA3, 32000, 1152,
       {1152, 1152, 1152, 1152, 1152, 1152, 1152, 1152}},
      {"Layer III, buffers of 250 ms", QVA_MSUBTYPE_MPA3, 128000, 1152, {12000, 12000, 12000}},
      {"Layer III, buffers shorter than a frame", QVA_MSUBTYPE_MPA3, 128000, 1152,
       {480, 480, 480, 480, 480, 480, 480, 480, 480, 480}},
      {"AAC, buffers of 32 ms", QVA_MSUBTYPE_AAC, 128000, 1024, {1536, 1536, 1536, 1536}},
  };
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(c.subtype, c.bitrate)), QVA_SUCCESS);
    uint64_t total = 0;
    for (uint32_t frames : c.pushes) total += frames;
    Pcm pcm = NoisePcm(static_cast<size_t>(total), 2, 5);
    // The frame each buffer begins: the one its carried samples, or its own first sample, open.
    std::map<size_t, uint64_t> expected;
    uint64_t position = 0;
    for (uint32_t frames : c.pushes) {
      const uint64_t time = 1000 + position * 1000 / 48000;
      ASSERT_EQ(aenc.Push(&pcm.samples[position * 2], frames * 4, QVA_BUFFLAG_TIMESTAMP, time), QVA_SUCCESS);
      const size_t frame = position / c.frameSamples;
      expected[frame] = 1000 + (frame * c.frameSamples * 1000 + 24000) / 48000;
      position += frames;
    }
    ASSERT_EQ(aenc.PushEnd(), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker));
    std::map<size_t, uint64_t> stamped;  // coded frame index -> its stamp
    size_t index = 0;
    for (const auto& b : sink.Deliveries()) {
      if (b.flags & (QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_EOS)) continue;
      if (b.flags & QVA_BUFFLAG_TIMESTAMP) stamped[index] = b.timestamp;
      ++index;
    }
    EXPECT_EQ(stamped, expected);
  }
}

TEST(AencComponent, CodingsAndRatesOfTheStream) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    const char* name;
    int rate;
    uint32_t subtype;
    int id;  // header ID bit
  } cases[] = {
      {"0x10 as Layer II", 48000, 0x10, 1},
      {"22050 Hz as MPEG-2 Layer II", 22050, QVA_MSUBTYPE_MPA2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcm tone;
    ASSERT_TRUE(MakeTone(2.5 * c.rate / 64, c.rate, 2, 0.5, tone));
    StreamRequest request;
    request.rate = c.rate;
    request.subtype = c.subtype;
    request.bitrate = 96000;
    std::vector<uint8_t> stream = EncodeThroughComponent(library, tone, request);
    ASSERT_GT(stream.size(), 4u);
    EXPECT_EQ(stream[1] >> 3 & 1, c.id);
    EXPECT_EQ(stream[1] >> 1 & 3, 2);  // layer bits 10: Layer II
    std::string path = MakeTempDir("aenc") + "/out.mp2";
    ASSERT_TRUE(WriteBytes(path, stream));
    Pcm decoded;
    std::string log;
    ASSERT_TRUE(DecodeAudio(path, decoded, &log)) << log;
    EXPECT_EQ(decoded.rate, c.rate);
    EXPECT_EQ(decoded.Frames(), ExpectedFrames(tone.Frames()) * 1152);
  }
}

// Without a format-change buffer the encoder is opened from the formats set on the pins: the
// input format, not the output one, describes the samples.
TEST(AencComponent, StreamWithoutFormatChangeIsCodedFromTheInputFormat) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  AudioSink sink;
  AencInstance aenc(library, sink);
  ASSERT_EQ(aenc.SetFormats(PcmType(44100, 1), CodedType(QVA_MSUBTYPE_MPA2, 96000)), QVA_SUCCESS);
  ASSERT_EQ(aenc.Start(), QVA_SUCCESS);
  Pcm tone;
  ASSERT_TRUE(MakeTone(1722.65625, 44100, 1, 0.5, tone));
  ASSERT_EQ(aenc.Push(tone.samples.data(), static_cast<uint32_t>(tone.samples.size() * 2)), QVA_SUCCESS);
  ASSERT_EQ(aenc.PushEnd(), QVA_SUCCESS);
  ASSERT_TRUE(sink.WaitFor(kEndMarker));
  std::string path = MakeTempDir("aenc") + "/noformat.mp2";
  ASSERT_TRUE(WriteBytes(path, sink.Stream()));
  Pcm decoded;
  std::string log;
  ASSERT_TRUE(DecodeAudio(path, decoded, &log)) << log;
  EXPECT_EQ(decoded.rate, 44100);
  EXPECT_EQ(decoded.channels, 1);
  EXPECT_GE(SnrDb(tone, decoded, AlignmentLag(tone, decoded, 1500), 2048, tone.Frames() - 2048), 40.0);
}

TEST(AencComponent, UncodableRateStopsTheWorkerAtTheFormatChange) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  AudioSink sink;
  AencInstance aenc(library, sink);
  AudioMediaType input = PcmType(11025, 2);
  ASSERT_EQ(aenc.SetFormats(input, CodedType(QVA_MSUBTYPE_MPA2, 64000)), QVA_SUCCESS);
  const Pcm pcm = NoisePcm(1152 * 2, 2, 3);
  ExpectStreamRefused(aenc, sink, input, pcm, 4608);
}

// Every coder takes one or two channels and refuses more at the open with 40, sending no frame:
// Layer II and III read three or six interleaved channels as stereo pairs before, so 6-channel
// input came out three times as long, its tone gone.
TEST(AencComponent, MoreThanTwoChannelsAreRefused) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (uint32_t subtype : {QVA_MSUBTYPE_MPA2, QVA_MSUBTYPE_MPA3, QVA_MSUBTYPE_AAC, QVA_MSUBTYPE_WMA}) {
    for (uint16_t channels : {3, 6}) {
      SCOPED_TRACE(testing::Message() << "subtype 0x" << std::hex << subtype << std::dec << ", " << channels
                                      << " channels");
      AudioSink sink;
      AencInstance aenc(library, sink);
      AudioMediaType input = PcmType(48000, channels);
      ASSERT_EQ(aenc.SetFormats(input, CodedType(subtype, 192000)), QVA_SUCCESS);
      const Pcm pcm = NoisePcm(1152 * 2, channels, 3);
      ExpectStreamRefused(aenc, sink, input, pcm, static_cast<uint32_t>(pcm.samples.size() * 2));
    }
  }
}

// Layer III codes 32, 44.1 and 48 kHz only (its frames carry MPEG-1 side information): 22.05 kHz
// is refused with 40 at the output format, and at the open when the input brings the rate; Layer
// II still takes it.
TEST(AencComponent, Layer3RefusesTheLowerRates) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  {
    AudioSink sink;
    AencInstance aenc(library, sink);
    AudioMediaType output = CodedType(QVA_MSUBTYPE_MPA3, 96000);
    output.SamplRate = 22050;
    EXPECT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output), QVA_ERR_FORMAT);
    output.SamplRate = 44100;
    EXPECT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output), QVA_SUCCESS);
  }
  {
    AudioSink sink;
    AencInstance aenc(library, sink);
    // The output first (no rate known yet), then the input's rate.
    AudioMediaType output = CodedType(QVA_MSUBTYPE_MPA3, 96000);
    ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output), QVA_SUCCESS);
    AudioMediaType input = PcmType(22050, 2);
    ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 0, 0, &input), QVA_SUCCESS);
    const Pcm pcm = NoisePcm(1152 * 2, 2, 3);
    ExpectStreamRefused(aenc, sink, input, pcm, 4608);
  }
  {
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(22050, 2), CodedType(QVA_MSUBTYPE_MPA2, 96000)), QVA_SUCCESS);
    Pcm pcm = NoisePcm(1152 * 2, 2, 3);
    ASSERT_EQ(aenc.Push(pcm.samples.data(), 9216), QVA_SUCCESS);
    EXPECT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, 2));
  }
}

// MPEG-1 Layer II allows 32 to 80 kbit/s (but 64) for one channel only and 224 to 384 kbit/s for
// two only: those pairs were written when asked for. They are refused with 40 at the output
// format when the input is known, else at the open, with no frame; the allowed neighbours open
// and decode.
TEST(AencComponent, Layer2RefusesTheBitRatesItsChannelsDoNotAllow) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint32_t bitrate;
    bool allowed;
  } cases[] = {
      {.rate = 48000, .channels = 2, .bitrate = 56000, .allowed = false},
      {.rate = 44100, .channels = 2, .bitrate = 80000, .allowed = false},
      {.rate = 48000, .channels = 2, .bitrate = 64000, .allowed = true},
      {.rate = 32000, .channels = 1, .bitrate = 224000, .allowed = false},
      {.rate = 48000, .channels = 1, .bitrate = 192000, .allowed = true},
      {.rate = 24000, .channels = 1, .bitrate = 160000, .allowed = true},  // the lower rates allow every pair
  };
  const std::string dir = MakeTempDir("layer2_pairs");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.bitrate << " bit/s");
    const AudioMediaType input = PcmType(c.rate, c.channels);
    const AudioMediaType output = CodedType(QVA_MSUBTYPE_MPA2, c.bitrate);
    {
      AudioSink sink;
      AencInstance aenc(library, sink);
      EXPECT_EQ(aenc.SetFormats(input, output), c.allowed ? QVA_SUCCESS : QVA_ERR_FORMAT);
    }
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.SetFormats(PcmType(0, 0), output), QVA_SUCCESS);
    ASSERT_EQ(aenc.Start(), QVA_SUCCESS);
    aenc.PushFormat(input);
    Pcm tone;
    ASSERT_TRUE(MakeTone(1000, static_cast<int>(c.rate), c.channels, 0.3, tone));
    aenc.Push(tone.samples.data(), static_cast<uint32_t>(tone.samples.size() * 2));
    if (!c.allowed) {
      EXPECT_TRUE(aenc.WaitForError());
      EXPECT_EQ(aenc.ErrorStatus(), QVA_ERR_FORMAT);
      EXPECT_EQ(sink.FrameCount(), 0u);
      continue;
    }
    ASSERT_EQ(aenc.PushEnd(), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker));
    const std::string path = dir + "/pair.mp2";
    ASSERT_TRUE(WriteBytes(path, sink.Stream()));
    Pcm decoded;
    std::string log;
    ASSERT_TRUE(DecodeAudio(path, decoded, &log)) << log;
    EXPECT_GE(SnrDb(tone, decoded, AlignmentLag(tone, decoded, 1500), 2048, tone.Frames() - 2048), 20.0);
  }
}

// The input is 16-bit PCM: a format of 8, 24 or 32 bits a sample was taken and its bytes read as
// 16-bit samples (noise out). It is refused with 40 at the input format and at the format change,
// which says why and sends no frame; 16 bits and an unsaid size (0) are taken.
TEST(AencComponent, InputOfAnotherSampleSizeIsRefused) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (uint16_t bits : {8, 24, 32, 16, 0}) {
    SCOPED_TRACE(testing::Message() << bits << " bits a sample");
    const bool taken = bits == 16 || bits == 0;
    AudioMediaType input = PcmType(48000, 2);
    input.BitsPerSample = bits;
    {
      AudioSink sink;
      AencInstance aenc(library, sink);
      EXPECT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 0, 0, &input), taken ? QVA_SUCCESS : QVA_ERR_FORMAT);
    }
    HostLogCapture log;
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.SetFormats(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 192000)), QVA_SUCCESS);
    ASSERT_EQ(aenc.Start(), QVA_SUCCESS);
    aenc.PushFormat(input);
    Pcm pcm = NoisePcm(1152 * 2, 2, 3);
    aenc.Push(pcm.samples.data(), 9216);
    if (taken) {
      EXPECT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, 2));
      EXPECT_EQ(aenc.ErrorStatus(), 0);
    } else {
      EXPECT_TRUE(aenc.WaitForError());
      EXPECT_EQ(aenc.ErrorStatus(), QVA_ERR_FORMAT);
      EXPECT_EQ(sink.FrameCount(), 0u);
      EXPECT_NE(log.Text().find("cannot read " + std::to_string(bits) + "-bit samples"), std::string::npos)
          << log.Text();
    }
  }
}

// What a one-second 1 kHz tone at 44.1 kHz stereo, coded to `output`, leaves behind: the tone,
// the format the encoder sent ahead of its stream, the one it answers when asked, and every
// delivery.
struct ToneFormats {
  Pcm tone;
  AudioMediaType sent{};
  AudioMediaType asked{};
  std::vector<OutputSink::Delivery> buffers;
};

void CodeToneAndReadFormats(AencLibrary& library, AudioSink& sink, const AudioMediaType& output,
                            ToneFormats& formats) {
  AencInstance aenc(library, sink);
  ASSERT_EQ(aenc.Open(PcmType(44100, 2), output), QVA_SUCCESS);
  ASSERT_TRUE(MakeTone(1000, 44100, 2, 0.5, formats.tone));
  const std::vector<int16_t>& samples = formats.tone.samples;
  ASSERT_EQ(aenc.Push(samples.data(), static_cast<uint32_t>(samples.size() * 2)), QVA_SUCCESS);
  ASSERT_EQ(aenc.PushEnd(), QVA_SUCCESS);
  ASSERT_TRUE(sink.WaitFor(kEndMarker));
  formats.buffers = sink.Deliveries();
  ASSERT_FALSE(formats.buffers.empty());
  ASSERT_GE(formats.buffers[0].data.size(), sizeof(AudioMediaType));
  std::memcpy(&formats.sent, formats.buffers[0].data.data(), sizeof formats.sent);
  formats.asked.size = sizeof formats.asked;
  ASSERT_EQ(aenc.Methods().QVAComp_GetFormat(aenc.instance, 1, 0, &formats.asked), QVA_SUCCESS);
}

// The format sent downstream (and answered by GetFormat) carries the rate the stream is coded at
// in secondBitrate, which a multiplexer writes into the file: the frame headers' rate for MPEG
// audio, the configured one for AAC (at most its frames' ceiling) and the WMA style (128 kbit/s
// when none is given), whose codec-private block sizes are those of the coded blocks. AAC and the WMA style sent 0 before,
// so a multiplexer kept its default of 128 kbit/s: a 48 kbit/s WMA-style stream in ASF was
// declared at 128 kbit/s and the standard decoder failed on it ("overflow in spectral RLE").
TEST(AencComponent, ReportedFormatCarriesTheCodingRate) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    const char* name;
    uint32_t subtype;
    uint32_t asked;
    uint32_t coded;
  } cases[] = {
      {"Layer II", QVA_MSUBTYPE_MPA2, 192000, 192000},
      {"Layer II between table rates", QVA_MSUBTYPE_MPA2, 100000, 96000},
      {"AAC", QVA_MSUBTYPE_AAC, 192000, 192000},
      {"AAC above its ceiling of 6144 bits a channel a frame", QVA_MSUBTYPE_AAC, 640000, 529200},
      {"WMA style", QVA_MSUBTYPE_WMA, 48000, 48000},
      {"WMA style without a rate", QVA_MSUBTYPE_WMA, 0, 128000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSink sink;
    ToneFormats formats;
    CodeToneAndReadFormats(library, sink, CodedType(c.subtype, c.asked), formats);
    if (HasFatalFailure()) return;
    const AudioMediaType& sent = formats.sent;
    const std::vector<OutputSink::Delivery>& buffers = formats.buffers;
    for (const AudioMediaType& t : {sent, formats.asked}) {
      EXPECT_EQ(t.subtype, c.subtype);
      EXPECT_EQ(t.SamplRate, 44100u);
      EXPECT_EQ(t.Channels, 2u);
      EXPECT_EQ(t.Bitrate, c.asked);
      EXPECT_EQ(t.secondBitrate, c.coded);
      EXPECT_EQ(t.codecPrivateLength, c.subtype == QVA_MSUBTYPE_WMA ? 10u : 0u);
    }
    if (c.subtype != QVA_MSUBTYPE_WMA) continue;
    // The blocks have the size the record names, and decode read with the reported rate.
    uint32_t blockBytes;
    std::memcpy(&blockBytes, sent.codecPrivate + 6, sizeof blockBytes);
    for (const OutputSink::Delivery& b : buffers) {
      if (!(b.flags & (QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_EOS)) && !b.data.empty()) {
        EXPECT_EQ(b.data.size(), blockBytes);
      }
    }
    WmaVerdict v = DecodeWmaBlocks(sink.Stream(), 44100, 2, static_cast<int>(sent.secondBitrate),
                                   MakeTempDir("aenc"), "reported");
    EXPECT_TRUE(v.clean) << v.log;
  }
}

// An output format that asks for another rate or channel count than the input's: the encoder
// converts neither, so the stream has the input's, and the format it reports says so. It
// reported the rate and channels asked for before (48000 Hz mono over a 44100 Hz stereo stream),
// which a multiplexer writes into the file.
TEST(AencComponent, ReportedFormatHasTheRateAndChannelsCoded) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (uint32_t subtype : {QVA_MSUBTYPE_MPA2, QVA_MSUBTYPE_AAC, QVA_MSUBTYPE_WMA}) {
    SCOPED_TRACE(testing::Message() << "subtype 0x" << std::hex << subtype);
    AudioSink sink;
    AudioMediaType output = CodedType(subtype, 128000);
    output.SamplRate = 48000;
    output.Channels = 1;
    ToneFormats formats;
    CodeToneAndReadFormats(library, sink, output, formats);
    if (HasFatalFailure()) return;
    const AudioMediaType& sent = formats.sent;
    const Pcm& tone = formats.tone;
    for (const AudioMediaType& t : {sent, formats.asked}) {
      EXPECT_EQ(t.SamplRate, 44100u);
      EXPECT_EQ(t.Channels, 2u);
    }
    // The WMA style's blocks carry neither: read as the format says, they give the tone back.
    if (subtype == QVA_MSUBTYPE_WMA) {
      WmaVerdict v = DecodeWmaBlocks(sink.Stream(), static_cast<int>(sent.SamplRate), sent.Channels,
                                     static_cast<int>(sent.secondBitrate), MakeTempDir("aenc"), "asked");
      ASSERT_TRUE(v.clean) << v.log;
      EXPECT_GE(AlignedSnrDb(tone, v.decoded), 20.0);
    }
  }
}

// End of input: every sample reaches the decoder, a 10 ms click at the very end included, the
// component pauses, and the same instance then codes the next streams from a clean start. For
// each codec: its frame, and the delay of its decoded output (which is also the silence the
// flush must code after the last samples): Layer II's filter banks, Layer III's filter banks and
// granule of transform overlap, AAC's frame of transform overlap, named kCodecDelaySamples,
// kLayer3CodecDelaySamples and kAacCodecDelaySamples in the component. Layer III streams are
// decoded by mpg123 as well, whose output must hold the click at the same place.
TEST(AencComponent, EndOfStreamCodesTheLastSamples) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Codec {
    const char* name;
    uint32_t subtype;
    size_t frame;
    int delay;
    uint32_t adts;
  };
  const Codec layer2{"Layer II", QVA_MSUBTYPE_MPA2, 1152, 481, 0};
  const Codec aac{"AAC", QVA_MSUBTYPE_AAC, 1024, 1024, 1};
  const Codec layer3{"Layer III", QVA_MSUBTYPE_MPA3, 1152, 1057, 0};
  struct Case {
    const char* name;
    const Codec& codec;
    size_t frames;  // samples per channel
    bool endCarriesPcm;
    uint32_t endFlags;
  } cases[] = {
      {"a tail that is not a multiple of 1152", layer2, 1152 * 12 + 500, false, QVA_BUFFLAG_EOI},
      {"a tail whose padding is shorter than the delay", layer2, 1152 * 12 + 1000, false, QVA_BUFFLAG_EOI},
      // The padding of the last frame as long as the delay: the last sample is the decoder's last,
      // and no frame of silence follows.
      {"a tail whose padding is the delay", layer2, 1152 * 12 + 1152 - 481, false, QVA_BUFFLAG_EOI},
      {"an end buffer that carries PCM", layer2, 1152 * 12 + 700, true, QVA_BUFFLAG_EOI},
      {"an end of stream without end of input", layer2, 1152 * 12 + 300, false, QVA_BUFFLAG_EOS},
      {"a tail that is not a multiple of 1024", aac, 1024 * 12 + 500, false, QVA_BUFFLAG_EOI},
      {"an end on a frame boundary", aac, 1024 * 12, false, QVA_BUFFLAG_EOI},
      {"an end buffer that carries PCM", aac, 1024 * 12 + 700, true, QVA_BUFFLAG_EOI},
      {"an end of stream without end of input", aac, 1024 * 12 + 300, false, QVA_BUFFLAG_EOS},
      {"a tail that is not a multiple of 1152", layer3, 1152 * 12 + 500, false, QVA_BUFFLAG_EOI},
      {"an end buffer that carries PCM", layer3, 1152 * 12 + 700, true, QVA_BUFFLAG_EOI},
      {"an end of stream without end of input", layer3, 1152 * 12 + 300, false, QVA_BUFFLAG_EOS},
      {"every frame still queued at the end", layer3, 1152 * 2 + 100, false, QVA_BUFFLAG_EOI},
      {"a tail whose padding is the delay", layer3, 1152 * 12 + 1152 - 1057, false, QVA_BUFFLAG_EOI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec.name << ": " << c.name);
    Pcm pcm = NoisePcm(c.frames, 2, 4, 300);
    // The click: 10 ms of a loud 3 kHz burst ending on the last sample.
    for (size_t i = c.frames - 480; i < c.frames; ++i) {
      for (int ch = 0; ch < 2; ++ch)
        pcm.samples[i * 2 + ch] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 3000 * i / 48000.0));
    }
    AudioSink sink;
    AencInstance aenc(library, sink);
    uint32_t adts = c.codec.adts;  // an elementary file the decoders can open
    ASSERT_EQ(aenc.Methods().QVAComp_SetParam(aenc.instance, QVA_PARAM_AUDIOENCODER_ADTS, &adts, 4), QVA_SUCCESS);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(c.codec.subtype, 192000)), QVA_SUCCESS);
    // The streams after the first start as a caller starts them after an end: with CMD_PLAY,
    // and with a format change (of the same coding).
    std::vector<std::vector<uint8_t>> streams;
    for (int stream = 0; stream < 3; ++stream) {
      sink.Clear();
      if (stream == 1) {
        ASSERT_EQ(aenc.Play(), QVA_SUCCESS);
      } else if (stream == 2) {
        ASSERT_EQ(aenc.PushFormat(PcmType(48000, 2)), QVA_SUCCESS);
      }
      uint32_t total = static_cast<uint32_t>(pcm.samples.size() * 2);
      uint32_t head = c.endCarriesPcm ? total - 3000 : total;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.samples.data());
      for (uint32_t at = 0; at < head; at += 20000) ASSERT_EQ(aenc.Push(bytes + at, std::min(20000u, head - at)), QVA_SUCCESS);
      ASSERT_EQ(aenc.PushEnd(c.endFlags, bytes + head, total - head), QVA_SUCCESS);
      size_t expected = ExpectedFrames(c.frames, c.codec.frame, static_cast<size_t>(c.codec.delay));
      if (c.endFlags & QVA_BUFFLAG_EOI) {
        ASSERT_TRUE(sink.WaitFor(kEndMarker));
      } else {
        ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, expected));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // in which an end marker would show
        for (const auto& b : sink.Deliveries())
          EXPECT_NE(b.flags & kEndMarker, kEndMarker) << "the component's end marker without 0x4000";
      }
      // The ended stream leaves the component paused (after its last frame): the engine's wait
      // for the end of a graph whose leaf it is (the audio side file's pass) returns at once
      // instead of timing out.
      uint32_t state = aenc.WaitForState(QVA_STATE_PAUSED);
      EXPECT_EQ(state, QVA_STATE_PAUSED);
      EXPECT_NE(state & kTengineWaitMask, 0u);
      EXPECT_EQ(sink.FrameCount(), expected) << "stream " << stream;
      streams.push_back(sink.Stream());
    }
    EXPECT_EQ(streams[0], streams[1]) << "the stream after CMD_PLAY does not start clean";
    EXPECT_EQ(streams[0], streams[2]) << "the stream after a format change does not start clean";

    const bool layer3Stream = c.codec.subtype == QVA_MSUBTYPE_MPA3;
    std::string path = MakeTempDir("aenc") + (c.codec.adts ? "/end.aac" : layer3Stream ? "/end.mp3" : "/end.mp2");
    ASSERT_TRUE(WriteBytes(path, streams[0]));
    std::vector<std::pair<const char*, Pcm>> decodings(1, {"ffmpeg", Pcm{}});
    std::string log;
    ASSERT_TRUE(DecodeAudio(path, decodings[0].second, &log)) << log;
    if (layer3Stream) {
      decodings.push_back({"mpg123", Pcm{}});
      ASSERT_TRUE(DecodeWithMpg123(path, decodings[1].second, &log)) << log;
      EXPECT_EQ(log, "");
    }
    for (const auto& [decoder, decoded] : decodings) {
      SCOPED_TRACE(decoder);
      int lag = AlignmentLag(pcm, decoded, 2000);
      EXPECT_EQ(lag, c.codec.delay);
      double clickSnr = SnrDb(pcm, decoded, lag, c.frames - 480, c.frames);
      EXPECT_GE(clickSnr, 15.0) << "the click at the end is missing from the decoded output";
    }
  }
}

// An end that follows no sample codes nothing: the stream is empty, and the end marker comes
// alone. The tail rule coded a frame of silence for it (its padding, none, is shorter than every
// codec's delay), so an audio input that ended before its first sample still sent a frame, and a
// multiplexer wrote an audio track of 24 ms of silence. Also the second end of a stream whose
// first end already coded its tail.
TEST(AencComponent, AnEndWithoutSamplesCodesNothing) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  const Pcm pcm = NoisePcm(1152 * 3, 2, 4, 300);
  const uint32_t bytes = static_cast<uint32_t>(pcm.samples.size() * 2);
  for (uint32_t subtype : {QVA_MSUBTYPE_MPA2, QVA_MSUBTYPE_MPA3, QVA_MSUBTYPE_AAC, QVA_MSUBTYPE_WMA}) {
    SCOPED_TRACE(testing::Message() << "subtype 0x" << std::hex << subtype);
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(subtype, 128000)), QVA_SUCCESS);
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker));
    EXPECT_EQ(sink.FrameCount(), 0u) << "an empty stream";
    // A stream with samples, then an end after its end; each stream starts once the last one
    // has paused the component.
    ASSERT_EQ(aenc.WaitForState(QVA_STATE_PAUSED), QVA_STATE_PAUSED);
    ASSERT_EQ(aenc.Play(), QVA_SUCCESS);
    ASSERT_EQ(aenc.Push(pcm.samples.data(), bytes), QVA_SUCCESS);
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker, 2));
    const size_t frames = sink.FrameCount();
    EXPECT_GT(frames, 0u);
    ASSERT_EQ(aenc.WaitForState(QVA_STATE_PAUSED), QVA_STATE_PAUSED);
    ASSERT_EQ(aenc.Play(), QVA_SUCCESS);
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker, 3));
    EXPECT_EQ(sink.FrameCount(), frames) << "an end after the end";
  }
}

// A format record of another coding in the middle of a stream (no end before it): the running
// stream is finished (its carried samples coded, its last frames sent) and the new one starts
// from the new format. Each stream decodes on its own to its samples' length. A Layer III stream
// whose frames all still wait for their main data has begun as well: its frames were dropped
// with the encoder (a stream of one frame lost it and its tail).
TEST(AencComponent, AFormatChangeInsideAStreamFinishesItAndStartsTheNext) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Part {
    uint16_t channels;
    size_t frames;  // samples per channel
  };
  struct Case {
    const char* name;
    uint32_t subtype;
    Part parts[2];
  } cases[] = {
      {"Layer II", QVA_MSUBTYPE_MPA2, {{2, 1152 * 6 + 500}, {1, 1152 * 4 + 200}}},
      {"Layer III", QVA_MSUBTYPE_MPA3, {{2, 1152 * 6 + 500}, {1, 1152 * 4 + 200}}},
      {"Layer III, one frame with none sent yet", QVA_MSUBTYPE_MPA3, {{2, 1152}, {1, 1152 * 4 + 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool layer3 = c.subtype == QVA_MSUBTYPE_MPA3;
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(c.subtype, 192000)), QVA_SUCCESS);
    for (size_t i = 0; i < 2; ++i) {
      if (i > 0) {
        ASSERT_EQ(aenc.PushFormat(PcmType(48000, c.parts[i].channels)), QVA_SUCCESS);
      }
      Pcm pcm = NoisePcm(c.parts[i].frames, c.parts[i].channels, 7 + static_cast<unsigned>(i));
      ASSERT_EQ(aenc.Push(pcm.samples.data(), static_cast<uint32_t>(pcm.samples.size() * 2)), QVA_SUCCESS);
    }
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(kEndMarker));
    // The deliveries cut at each format record.
    std::vector<std::vector<uint8_t>> streams;
    std::vector<size_t> frames;
    for (const auto& d : sink.Deliveries()) {
      if (d.flags & QVA_BUFFLAG_FORMAT) {
        streams.emplace_back();
        frames.push_back(0);
        continue;
      }
      if ((d.flags & kEndMarker) == kEndMarker || d.data.empty()) continue;
      ASSERT_FALSE(streams.empty()) << "a frame before the first format record";
      streams.back().insert(streams.back().end(), d.data.begin(), d.data.end());
      ++frames.back();
    }
    ASSERT_EQ(streams.size(), 2u);
    const std::string dir = MakeTempDir("aenc-reformat");
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE("stream " + std::to_string(i));
      EXPECT_EQ(frames[i], ExpectedFrames(c.parts[i].frames, 1152, layer3 ? 481 + 576 : 481));
      const std::string path = dir + "/part" + std::to_string(i) + (layer3 ? ".mp3" : ".mp2");
      ASSERT_TRUE(WriteBytes(path, streams[i]));
      Pcm decoded;
      std::string log;
      ASSERT_TRUE(DecodeAudio(path, decoded, &log)) << log;
      EXPECT_EQ(decoded.channels, c.parts[i].channels);
      EXPECT_EQ(decoded.samples.size() / c.parts[i].channels, frames[i] * 1152);
    }
  }
}

TEST(AencComponent, EncoderParameterIsKeptWithoutChangingTheFrames) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  AudioSink sink;
  AencInstance aenc(library, sink);
  uint32_t params[9] = {36, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(aenc.Methods().QVAComp_SetParam(aenc.instance, 0x40005, params, 35), QVA_ERR_TOOSMALL);
  uint32_t read[9] = {};
  EXPECT_EQ(aenc.Methods().QVAComp_GetParam(aenc.instance, 0x40005, read, 35), QVA_ERR_TOOSMALL);
  EXPECT_EQ(aenc.Methods().QVAComp_GetParam(aenc.instance, 0x40005, read, 36), QVA_SUCCESS);
  EXPECT_EQ(read[0], 36u);
  EXPECT_EQ(read[1], 0u);
  ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
  Pcm pcm = NoisePcm(1152 * 2, 2, 5);
  ASSERT_EQ(aenc.Push(pcm.samples.data(), 4608), QVA_SUCCESS);
  ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, 2));
  EXPECT_EQ(aenc.Methods().QVAComp_SetParam(aenc.instance, 0x40005, params, 36), QVA_SUCCESS);
  ASSERT_EQ(aenc.Push(pcm.samples.data() + 2304, 4608), QVA_SUCCESS);
  ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // in which a frame too many would show
  EXPECT_EQ(sink.FrameCount(), 2u);  // still one frame per 2304 samples
  EXPECT_EQ(aenc.Methods().QVAComp_GetParam(aenc.instance, 0x40005, read, 36), QVA_SUCCESS);
  EXPECT_EQ(0, std::memcmp(read, params, 36));
}

// The encoder parameter set between a new input format and its format change: a buffer between
// them took the parameter while the open encoder had coded nothing. The encoder then kept its
// coding, but its configuration was rewritten from the new format, so the format change found
// nothing to change and the old encoder coded the new input (mono samples as a stereo stream of
// half the length, 44.1 kHz samples under 48 kHz headers).
TEST(AencComponent, EncoderParameterBeforeAFormatChangeKeepsTheNewFormat) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
  } cases[] = {
      {.name = "stereo to mono", .rate = 48000, .channels = 1},
      {.name = "48 kHz to 44.1 kHz", .rate = 44100, .channels = 2},
  };
  const std::string dir = MakeTempDir("aenc-param-format");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
    AudioMediaType input = PcmType(c.rate, c.channels);
    ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 0, 0, &input), QVA_SUCCESS);
    uint32_t params[9] = {36, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(aenc.Methods().QVAComp_SetParam(aenc.instance, 0x40005, params, sizeof params), QVA_SUCCESS);
    const int16_t none = 0;
    ASSERT_EQ(aenc.Push(&none, 0), QVA_SUCCESS);  // an empty buffer: the worker takes the parameter
    ASSERT_EQ(aenc.PushFormat(input), QVA_SUCCESS);
    const Pcm pcm = NoisePcm(1152 * 10, c.channels, 7);
    ASSERT_EQ(aenc.Push(pcm.samples.data(), static_cast<uint32_t>(pcm.samples.size() * 2)), QVA_SUCCESS);
    ASSERT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS));
    const std::string path = dir + "/" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".mp2";
    ASSERT_TRUE(WriteBytes(path, sink.Stream()));
    Pcm decoded;
    std::string log;
    ASSERT_TRUE(DecodeAudio(path, decoded, &log)) << log;
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.rate, static_cast<int>(c.rate));
    EXPECT_EQ(decoded.Frames(), ExpectedFrames(pcm.Frames()) * 1152);
  }
}

// A coded frame with no output buffer to take it is reported lost and fails the component with
// the sink's answer; nothing reaches the sink.
TEST(AencComponent, FrameWithoutAnOutputBufferIsReportedLost) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    const char* name;
    uint32_t subtype;
    size_t frames;        // samples per channel of noise made
    uint32_t pushBytes;   // of them pushed: at least one whole frame
  } cases[] = {
      {.name = "Layer II", .subtype = QVA_MSUBTYPE_MPA2, .frames = 1152 * 2, .pushBytes = 4608},
      {.name = "AAC", .subtype = QVA_MSUBTYPE_AAC, .frames = 2048, .pushBytes = 8192},
      // Layer III outputs a frame once its main data is complete: three frames bring one out.
      {.name = "Layer III", .subtype = QVA_MSUBTYPE_MPA3, .frames = 1152 * 3, .pushBytes = 13824},
      {.name = "WMA style", .subtype = QVA_MSUBTYPE_WMA, .frames = 2048, .pushBytes = 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostLogCapture log;
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(c.subtype, 128000)), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_FORMAT));
    sink.RefuseGets(QVA_ERR_NOBUFFERS);
    Pcm pcm = NoisePcm(c.frames, 2, 6);
    ASSERT_EQ(aenc.Push(pcm.samples.data(), c.pushBytes), QVA_SUCCESS);
    EXPECT_TRUE(aenc.WaitForError());
    EXPECT_EQ(aenc.ErrorStatus(), QVA_ERR_NOBUFFERS);
    EXPECT_NE(log.Text().find("coded frame lost"), std::string::npos) << log.Text();
    EXPECT_EQ(sink.FrameCount(), 0u);
  }
}

// Two components on two worker threads code the same samples into the same bytes as one.
TEST(AencThreads, TwoComponentsMatchOneAtATime) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  Pcm pcm = NoisePcm(1152 * 10, 2, 7);
  ExpectSameBytesOnTwoThreads([&] { return EncodeThroughComponent(library, pcm, StreamRequest{}); });
}

// Codes 40 streams of one Layer II frame each, each behind its own format record (mono and stereo
// in turn when asked, else stereo), while `beside` runs on another thread until the end marker is
// out or the wait for it gives up. Answers whether the end came.
constexpr int kBesideStreams = 40;
bool CodeStreamsBeside(AencInstance& aenc, AudioSink& sink, bool alternateChannels,
                       const std::function<void(const std::atomic<bool>& done)>& beside) {
  std::atomic<bool> streamsDone{false};
  std::thread other([&] { beside(streamsDone); });
  const Pcm stereo = NoisePcm(1152, 2, 3), mono = NoisePcm(1152, 1, 4);
  for (int i = 0; i < kBesideStreams; ++i) {
    const Pcm& pcm = !alternateChannels || i % 2 ? stereo : mono;
    EXPECT_EQ(aenc.PushFormat(PcmType(48000, static_cast<uint16_t>(pcm.channels))), QVA_SUCCESS);
    EXPECT_EQ(aenc.Push(pcm.samples.data(), static_cast<uint32_t>(pcm.samples.size() * 2)), QVA_SUCCESS);
  }
  EXPECT_EQ(aenc.PushEnd(QVA_BUFFLAG_EOI), QVA_SUCCESS);
  const bool ended = sink.WaitFor(kEndMarker);
  streamsDone = true;
  other.join();
  return ended;
}

// The output format asked for on another thread while format changes in the stream finish the
// encoder and build the next on the worker. The answer read the encoder object, which the worker
// may be releasing at that moment (ThreadSanitizer: a data race on the encoder and its fields;
// AddressSanitizer, when the timing hits: a read of freed memory). Every answer is the coded rate
// of the streams, 96 kbit/s for the 100 kbit/s asked (mono and stereo alike).
TEST(AencThreads, TheOutputFormatIsReadWhileFormatChangesRebuildTheEncoder) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  AudioSink sink;
  AencInstance aenc(library, sink);
  ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 100000)), QVA_SUCCESS);
  ComponentInstance* instance = aenc.instance;
  std::atomic<int> answers{0}, wrongAnswers{0};
  ASSERT_TRUE(CodeStreamsBeside(aenc, sink, true, [&](const std::atomic<bool>& done) {
    while (!done.load()) {
      AudioMediaType type{};
      type.size = sizeof type;
      const QVAStatus status = instance->methods.QVAComp_GetFormat(instance, 1, 0, &type);
      if (status != QVA_SUCCESS || type.subtype != QVA_MSUBTYPE_MPA2 || type.secondBitrate != 96000) ++wrongAnswers;
      ++answers;
    }
  }));
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(wrongAnswers.load(), 0) << "of " << answers.load() << " answers";
  // Every stream was coded: a format record and two frames each (the frame and its tail).
  size_t records = sink.Count([](const OutputSink::Delivery& d) { return (d.flags & QVA_BUFFLAG_FORMAT) != 0; });
  EXPECT_EQ(records, static_cast<size_t>(kBesideStreams) + 1);
  EXPECT_EQ(sink.FrameCount(), static_cast<size_t>(kBesideStreams) * 2);
}

// Settings written on another thread while the worker codes streams and rebuilds its encoder at
// each format change in the stream. The values set are the stream's own, or sizes the worker
// fits to a frame, so no call is refused and every stream is coded whole.
// - The pin formats and the coding words: the worker read the formats, the format-set word, the
//   ADTS word and the reconfigure word while the caller's thread wrote them (ThreadSanitizer:
//   data races).
// - Buffer sizes and counts: at each format change the worker rewrites the input size and grows
//   the output size to a whole frame. Both sides read and wrote these words and set the output
//   pin up from them without a common lock (ThreadSanitizer: data races in OpenAudioEncoder
//   against AEnc_SetParam). The sizes set alternate below and above a frame.
TEST(AencThreads, SettingsSetWhileTheWorkerCodesAreReadWhole) {
  struct Case {
    const char* what;
    bool alternateChannels;
    // One round of settings on the instance; answers how many of its calls were refused.
    int (*setRound)(ComponentInstance* instance, uint32_t round);
  };
  const Case cases[] = {
      {"pin formats and coding words", false,
       [](ComponentInstance* instance, uint32_t) {
         int refusals = 0;
         uint32_t adts = 0;
         AudioMediaType input = PcmType(48000, 2), coded = CodedType(QVA_MSUBTYPE_MPA2, 128000);
         if (instance->methods.QVAComp_SetFormat(instance, 0, 0, &input) != QVA_SUCCESS) ++refusals;
         if (instance->methods.QVAComp_SetFormat(instance, 1, 0, &coded) != QVA_SUCCESS) ++refusals;
         if (instance->methods.QVAComp_SetParam(instance, QVA_PARAM_AUDIOENCODER_ADTS, &adts, sizeof adts) !=
             QVA_SUCCESS)
           ++refusals;
         uint32_t params[9] = {36};
         if (instance->methods.QVAComp_SetParam(instance, 0x40005, params, sizeof params) != QVA_SUCCESS) ++refusals;
         return refusals;
       }},
      {"buffer sizes and counts", true,
       [](ComponentInstance* instance, uint32_t round) {
         int refusals = 0;
         for (uint32_t pin = 0; pin < 2; ++pin) {
           PinBufferConfig config{};
           config.pinIndex = pin;
           config.bufferSize = round % 2 ? 256 : 8192;  // a Layer II frame at 128 kbit/s is 384 bytes
           config.bufferCount = round % 2 ? 16 : 32;
           if (instance->methods.QVAComp_SetParam(instance, QVA_PARAM_BUFFERS, &config, sizeof config) != QVA_SUCCESS)
             ++refusals;
         }
         return refusals;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AencLibrary library;
    ASSERT_TRUE(library.Loaded());
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
    ComponentInstance* instance = aenc.instance;
    std::atomic<int> refusals{0};
    ASSERT_TRUE(CodeStreamsBeside(aenc, sink, c.alternateChannels, [&](const std::atomic<bool>& done) {
      for (uint32_t round = 0; !done.load(); ++round) refusals += c.setRound(instance, round);
    }));
    EXPECT_EQ(refusals.load(), 0);
    EXPECT_EQ(sink.FrameCount(), static_cast<size_t>(kBesideStreams) * 2);
  }
}

}  // namespace
}  // namespace orx::test
