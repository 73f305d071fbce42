// The WMA-style coder through the encoder core and the AENC component: the faults its design
// left (refusals below the bit-rate floor, the 64-bit block layout, streams on one instance,
// failed allocations, frames without an output buffer), the end of a stream, and two instances
// on two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "aenc/component/audio_encoder_setup.h"
#include "aenc/wma/wma_coder.h"
#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

constexpr uint32_t kEndMarker = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS;

TEST(WmaFaults, StreamsOnOneEncoderAreIdentical) {
  // Init starts every stream clean: previous PCM, stereo sums, band masks, activity, gains.
  for (int channels : {1, 2}) {
    aenc::AudioEncoderConfig config = WmaConfig(44100, channels, 128000);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    Pcm tone;
    ASSERT_TRUE(MakeTone(997, 44100, channels, 0.3, tone));
    const std::vector<uint8_t> first = EncodePcm(*e, tone, 0);  // ends inside the tone
    EXPECT_EQ(EncodePcm(*e, tone, 0), first) << channels;
    EXPECT_EQ(EncodePcm(*e, tone, 0), first) << channels;
  }
}

TEST(WmaFaults, FailedAllocationsFailTheFactory) {
  // Window, history, codec state, work area: each failing allocation fails the factory at once.
  for (int allowed = 0; allowed < 4; ++allowed) {
    aenc::AudioEncoderConfig config = WmaConfig(48000, 2, 128000);
    aenc::FailAlignedAllocationsAfter(allowed);
    aenc::CMPEGAudioEncoder* encoder = reinterpret_cast<aenc::CMPEGAudioEncoder*>(1);
    const bool built = aenc::NewMPEGAudioEncoder(&encoder, &config);
    aenc::FailAlignedAllocationsAfter(-1);
    EXPECT_FALSE(built) << allowed;
    EXPECT_EQ(encoder, nullptr);
  }
}

TEST(WmaFaults, NoOutputBufferWritesNothingAndTheStreamGoesOn) {
  aenc::AudioEncoderConfig config = WmaConfig(48000, 2, 128000);
  EncoderPtr e = MakeEncoder(config);
  ASSERT_TRUE(e);
  Pcm noise = NoisePcm(2048 * 4, 2, 5);
  MemoryBitstream out;
  e->Init(&out);
  out.Refuse(true);
  e->EncodeFrame(&noise.samples[0]);
  EXPECT_TRUE(out.frames.empty());
  out.Refuse(false);
  for (int f = 1; f < 4; ++f) e->EncodeFrame(&noise.samples[static_cast<size_t>(f) * 4096]);
  ASSERT_EQ(out.frames.size(), 3u);
  for (const auto& frame : out.frames) EXPECT_EQ(frame.size(), static_cast<size_t>(e->frameBytes));
}

// Block sizes in the codec-private record and in the frames agree at every bit rate, also where
// N x bit rate passes 2^31.
TEST(WmaFaults, BlockLayoutIs64Bit) {
  struct Case {
    int rate, channels, bitrate;
  };
  for (const Case c : {Case{44100, 2, 2000000}, Case{48000, 2, 1500000}, Case{44100, 2, 128000}, Case{22050, 1, 64000}}) {
    uint32_t samples = 0, bytes = 0;
    aenc::WmaBlockInfo(static_cast<uint32_t>(c.rate), static_cast<uint32_t>(c.bitrate), samples, bytes);
    aenc::AudioEncoderConfig config = WmaConfig(c.rate, c.channels, c.bitrate);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<int>(samples), e->frameSamples) << c.bitrate;
    EXPECT_EQ(static_cast<int>(bytes), e->frameBytes) << c.bitrate;
    const int64_t expected = ((int64_t{samples} * c.bitrate + c.rate / 2) / c.rate + 7) / 8;
    EXPECT_EQ(static_cast<int64_t>(bytes), expected) << c.bitrate;
    Pcm noise = NoisePcm(samples * 2, c.channels, 8);
    MemoryBitstream out;
    e->Init(&out);
    e->EncodeFrame(noise.samples.data());
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0].size(), bytes) << c.bitrate;
  }
}

// Configurations below the floor are refused with 40: at SetFormat when the input is known, and
// at the open otherwise.
TEST(WmaFaults, BelowTheFloorIsRefused) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint32_t bitrate;
  } cases[] = {{44100, 2, 32000}, {16000, 1, 128000}, {48000, 3, 192000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
    {
      AudioSink sink;
      AencInstance aenc(library, sink);
      AudioMediaType input = PcmType(c.rate, c.channels);
      ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 0, 0, &input), QVA_SUCCESS);
      AudioMediaType output = CodedType(QVA_MSUBTYPE_WMA, c.bitrate);
      const QVAStatus status = aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output);
      if (c.channels <= 2) {
        EXPECT_EQ(status, QVA_ERR_FORMAT);
      }
    }
    // The output first, while the input is unknown: the open refuses.
    AudioSink sink;
    AencInstance aenc(library, sink);
    AudioMediaType input = PcmType(c.rate, c.channels);
    AudioMediaType output = CodedType(QVA_MSUBTYPE_WMA, c.bitrate);
    ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 1, 0, &output), QVA_SUCCESS);
    ASSERT_EQ(aenc.Methods().QVAComp_SetFormat(aenc.instance, 0, 0, &input), QVA_SUCCESS);
    const Pcm pcm = NoisePcm(4096, c.channels, 3);
    ExpectStreamRefused(aenc, sink, input, pcm, static_cast<uint32_t>(pcm.samples.size() * 2));
  }
}

// The end of a stream: the carried samples are coded and one more block completes the MDCT
// overlap, so the 10 ms click ending the input comes out of the standard decoder.
TEST(WmaComponent, EndOfStreamCodesTheLastSamples) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Case {
    const char* name;
    size_t frames;
    bool endCarriesPcm;
  } cases[] = {
      {"a tail that is not a multiple of 2048", 2048 * 8 + 500, false},
      {"an end on a block boundary", 2048 * 8, false},
      {"an end buffer that carries PCM", 2048 * 8 + 1700, true},
  };
  const std::string dir = MakeTempDir("wma_end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcm pcm = NoisePcm(c.frames, 2, 4, 300);
    for (size_t i = c.frames - 480; i < c.frames; ++i) {
      for (int ch = 0; ch < 2; ++ch)
        pcm.samples[i * 2 + ch] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 3000 * i / 48000.0));
    }
    StreamRequest request;
    request.subtype = QVA_MSUBTYPE_WMA;
    request.bitrate = 192000;
    request.endCarriesLastChunk = c.endCarriesPcm;
    request.chunkBytes = 20000;
    const std::vector<uint8_t> stream = EncodeThroughComponent(library, pcm, request);
    const aenc::WmaBlockLayout layout = aenc::WmaFrameLayout(48000, 192000);
    EXPECT_EQ(stream.size(), ExpectedFrames(c.frames, 2048, 2048) * layout.bytes);
    WmaVerdict v = DecodeWmaBlocks(stream, 48000, 2, 192000, dir, "end");
    ASSERT_TRUE(v.clean) << v.log;
    int lag = 0;
    AlignedSnrDb(pcm, v.decoded, &lag);
    EXPECT_EQ(lag, -2048);
    // decoded[j] is input[j + 2048]: the click's samples, 480 before the end.
    Pcm shifted = v.decoded;
    shifted.samples.insert(shifted.samples.begin(), 2048 * 2, int16_t{0});
    EXPECT_GE(SnrDb(pcm, shifted, 0, c.frames - 480, c.frames), 15.0) << "the click is missing";
  }
}

// Blocks larger than the output pin's 4096-byte buffers (here 1 Mbit/s at 48 kHz, 5334 bytes):
// each was reported lost and its buffer went out empty. The pin's own buffers now hold a block,
// so pulled output carries every block and decodes to the input.
TEST(WmaComponent, BlocksBeyond4096BytesReachThePulledOutput) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  constexpr uint32_t kBitrate = 1000000;
  const aenc::WmaBlockLayout layout = aenc::WmaFrameLayout(48000, kBitrate);
  ASSERT_GT(layout.bytes, 4096);
  AudioSink unused;
  AencInstance aenc(library, unused);
  const AudioMediaType input = PcmType(48000, 2);
  ASSERT_EQ(aenc.SetFormats(input, CodedType(QVA_MSUBTYPE_WMA, kBitrate)), QVA_SUCCESS);
  ASSERT_EQ(aenc.Methods().QVAComp_Start(aenc.instance), QVA_SUCCESS);  // no sink: output is pulled
  ASSERT_EQ(aenc.Play(), QVA_SUCCESS);
  ASSERT_EQ(aenc.PushFormat(input), QVA_SUCCESS);
  Pcm tone;
  ASSERT_TRUE(MakeTone(997, 48000, 2, 0.5, tone));
  ASSERT_EQ(aenc.Push(tone.samples.data(), static_cast<uint32_t>(tone.samples.size() * 2)), QVA_SUCCESS);
  ASSERT_EQ(aenc.PushEnd(), QVA_SUCCESS);
  std::vector<uint8_t> stream;
  size_t blocks = 0;
  for (bool ended = false; !ended;) {
    ComponentBuffer* buffer = nullptr;
    ASSERT_EQ(aenc.Methods().QVAComp_PullOutput(aenc.instance, 0, &buffer, 20000), QVA_SUCCESS);
    ended = buffer->flags & QVA_BUFFLAG_EOS;
    if (!(buffer->flags & QVA_BUFFLAG_FORMAT) && !ended) {
      EXPECT_EQ(buffer->length, static_cast<uint32_t>(layout.bytes));
      stream.insert(stream.end(), buffer->data, buffer->data + buffer->length);
      ++blocks;
    }
    aenc.Methods().QVAComp_ReleaseBuffer(aenc.instance, 0, buffer);
  }
  EXPECT_EQ(aenc.ErrorStatus(), 0);
  EXPECT_EQ(blocks, ExpectedFrames(tone.Frames(), 2048, 2048));
  WmaVerdict v = DecodeWmaBlocks(stream, 48000, 2, static_cast<int>(kBitrate), MakeTempDir("wma_big"), "big");
  ASSERT_TRUE(v.clean) << v.log;
  EXPECT_GE(AlignedSnrDb(tone, v.decoded), 40.0);
}

// Two WMA-style components on two worker threads code the same samples into the same bytes.
TEST(AencThreads, TwoWmaComponentsMatchOneAtATime) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  Pcm pcm = NoisePcm(2048 * 8, 2, 7);
  StreamRequest request;
  request.subtype = QVA_MSUBTYPE_WMA;
  ExpectSameBytesOnTwoThreads([&] { return EncodeThroughComponent(library, pcm, request); });
}

}  // namespace
}  // namespace orx::test
