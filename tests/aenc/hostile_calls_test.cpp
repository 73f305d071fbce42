// The audio encoder's method table under hostile arguments and call orders: libqvaaenc.so
// loaded by file name as the engine loads it, every row on a new instance.
#include <gtest/gtest.h>
#include <malloc.h>

#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/support/call_sequence_replay.h"
#include "tests/support/component_call_table.h"

namespace orx::test {
namespace {

// The call fuzz target's recorded sequences (call_sequence_replay.h) run without a fault.
TEST(AencHostileCalls, RecordedCallSequencesRunClean) {
  ReplayCallSequences(SequenceTarget::kAudioEncoder, "aenc_calls");
}

TEST(AencHostileCalls, EveryMethodAnswersItsDefinedError) {
  ComponentLibrary library{"libqvaaenc.so"};
  std::vector<HostileCall> rows = CommonHostileCalls({sizeof(AudioMediaType), sizeof(AudioMediaType)});
  struct Pcm {
    uint32_t rate;
    uint16_t channels, bits;
    QVAStatus expected;
  };
  // Channel counts, rates and sample sizes the encoder cannot read are refused; a field of 0
  // leaves the value in force.
  for (const Pcm& pcm : {Pcm{48000, 65535, 16, QVA_ERR_FORMAT}, Pcm{0xFFFFFFFF, 2, 16, QVA_ERR_FORMAT},
                         Pcm{48000, 2, 65535, QVA_ERR_FORMAT}, Pcm{48000, 2, 0, QVA_SUCCESS},
                         Pcm{0, 0, 16, QVA_SUCCESS}, Pcm{48000, 2, 16, QVA_SUCCESS}}) {
    AudioMediaType type{};
    type.size = sizeof type;
    type.MType = QVA_MTYPE_AUDIO;
    type.subtype = QVA_MSUBTYPE_PCM;
    type.SamplRate = pcm.rate;
    type.Channels = pcm.channels;
    type.BitsPerSample = pcm.bits;
    rows.push_back(FormatPushRow("a PCM format record of " + std::to_string(pcm.rate) + " Hz, " +
                                     std::to_string(pcm.channels) + " channels, " + std::to_string(pcm.bits) + " bits",
                                 type, QVA_FORMATRECORD_AUDIO, pcm.expected));
  }
  RunHostileCalls(library, rows);
}

// A peer that lends records smaller than a coded frame: each goes back empty and the loss is
// reported (29). The record is the peer's again once handed back, and the peer may free it then
// (AudioSink does): nothing of it is read afterwards. (Its capacity was read for the report after
// it went back: AddressSanitizer's heap-use-after-free, found by a random call sequence.)
TEST(AencHostileCalls, OutputRecordsSmallerThanAFrameGoBackEmptyAndAreReported) {
  AencLibrary library;
  AudioSink sink(16);
  AencInstance aenc(library, sink);
  ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000)), QVA_SUCCESS);
  const std::vector<uint8_t> pcm(4 * 1152 * 4, 0x10);
  ASSERT_EQ(aenc.Push(pcm.data(), static_cast<uint32_t>(pcm.size())), QVA_SUCCESS);
  ASSERT_TRUE(aenc.WaitForError());
  EXPECT_EQ(aenc.ErrorStatus(), QVA_ERR_TOOSMALL);
  EXPECT_EQ(sink.FrameCount(), 0u);
}

// An instance released without QVAComp_End (a host that gives up on a stream) frees its encoder
// with the rest: the release freed the private area around it, and each such instance left its
// encoder behind (some 100 KB for Layer III, 150 KB for the WMA style). The heap in use after
// rounds of open, code and release stays where the first round left it.
TEST(AencHostileCalls, AReleaseWithoutEndFreesTheEncoder) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  const Pcm pcm = NoisePcm(1152 * 6, 2, 11);
  auto round = [&](uint32_t subtype) {
    AudioSink sink;
    AencInstance aenc(library, sink);
    ASSERT_EQ(aenc.Open(PcmType(48000, 2), CodedType(subtype, 128000)), QVA_SUCCESS);
    ASSERT_EQ(aenc.Push(pcm.samples.data(), static_cast<uint32_t>(pcm.samples.size() * 2)), QVA_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO, 2));
    ASSERT_EQ(library.release(aenc.instance), QVA_SUCCESS);
    aenc.instance = nullptr;  // released without its end
  };
  for (uint32_t subtype : {QVA_MSUBTYPE_MPA3, QVA_MSUBTYPE_WMA}) {
    SCOPED_TRACE(subtype == QVA_MSUBTYPE_MPA3 ? "Layer III" : "WMA style");
    round(subtype);
    const size_t settled = ::mallinfo2().uordblks;
    for (int i = 0; i < 16; ++i) round(subtype);
    EXPECT_LT(::mallinfo2().uordblks, settled + 1024 * 1024) << "bytes still in use after 16 released instances";
  }
}

}  // namespace
}  // namespace orx::test
