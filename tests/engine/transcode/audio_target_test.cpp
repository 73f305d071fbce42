// An audio-only target through the transcode engine with the real libqvaaenc.so: AAC written as
// an elementary file carries ADTS headers that decoders open, and an output format the audio
// encoder refuses fails the engine's set-up instead of leaving it on its default coding.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/catalogue/component_loader.h"
#include "engine/transcode/tengine.h"
#include "media/media_codes.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/engine/catalogue/loader_test_support.h"
#include "tests/engine/transcode/tengine_test_support.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

class AudioTarget : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    std::filesystem::copy_file(std::filesystem::path(LibraryDir()) / "libqvaaenc.so",
                               std::filesystem::path(folder_) / "libqvaaenc.so",
                               std::filesystem::copy_options::overwrite_existing);
    CompSetLibPath(folder_.c_str(), kLibPathNarrow);
  }

  static QVATengineConfig AudioOnly(uint32_t subtype) {
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, 720, 480, 720, 480);
    config.videoEnabled = 0;
    config.targetAudio.subtype = subtype;
    config.targetAudio.Bitrate = 128000;
    return config;
  }

  // The 48 kHz stereo tone into the engine's audio input, 1/30 s a buffer, each timed.
  static void DeliverTone(EngineDriver& driver, Pcm& tone) {
    const size_t block = 1600 * 2;
    for (size_t at = 0; at < tone.samples.size(); at += block) {
      const size_t count = std::min(block, tone.samples.size() - at);
      ComponentBuffer buffer{};
      buffer.flags = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_EXTERNAL;
      buffer.data = reinterpret_cast<uint8_t*>(&tone.samples[at]);
      buffer.timestamp = at / 2 * 1000 / 48000;
      buffer.capacity = buffer.length = static_cast<uint32_t>(count * 2);
      ASSERT_EQ(QVATengine_DeliverAudio(driver.engine, &buffer, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
    }
  }
};

TEST_F(AudioTarget, AacElementaryFileCarriesAdts) {
  EngineDriver driver(AudioOnly(QVA_MSUBTYPE_AAC), MakeTarget(QVA_MTYPE_AUDIO, QVA_MSUBTYPE_AAC));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  Pcm tone;
  ASSERT_TRUE(MakeTone(1000, 48000, 2, 1.0, tone));
  ASSERT_NO_FATAL_FAILURE(DeliverTone(driver, tone));
  driver.EndAudio();
  ASSERT_TRUE(driver.WaitForSinkEnd(30000));
  driver.Finish();
  const std::vector<uint8_t> stream = driver.sink.Stream();
  EXPECT_FALSE(AdtsFrameSizes(stream).empty()) << "the elementary file is not ADTS";
  DecoderVerdict v = DecodeWithBoth(stream, MakeTempDir("aac") + "/engine.aac");
  EXPECT_TRUE(v.ffmpegClean) << v.log;
  EXPECT_TRUE(v.faadClean) << v.log;
  const int lag = AlignmentLag(tone, v.decoded, 3000);
  EXPECT_GE(SnrDb(tone, v.decoded, lag, 2048, tone.Frames() - 2048), 30.0);
}

// After its end the audio encoder pauses; a buffer that reopens the ended input starts its next
// stream. The reopening marker and the PCM after it used to wait in the paused encoder's queue for
// a play that never came: the second stream never reached the write callback.
TEST_F(AudioTarget, AStreamReopenedAfterItsEndIsCoded) {
  Pcm tone;
  ASSERT_TRUE(MakeTone(1000, 48000, 2, 0.5, tone));
  struct Row {
    const char* name;
    uint32_t flags;
    bool record;  // carries the source format as its data
  };
  const Row rows[] = {
      {.name = "resume", .flags = QVA_BUFFLAG_RESUME | QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EXTERNAL, .record = false},
      {.name = "batch start", .flags = QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EXTERNAL,
       .record = false},
      {.name = "format change", .flags = QVA_FORMATRECORD_AUDIO, .record = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QVATengineConfig config = AudioOnly(QVA_MSUBTYPE_MPA2);
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2));
    ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<size_t> bytesPerStream;
    for (int stream = 0; stream < 2; ++stream) {
      const size_t first = driver.sink.PieceCount();
      if (stream == 1) {
        AudioMediaType format = config.sourceAudio;
        ComponentBuffer reopen{};
        reopen.flags = row.flags;
        reopen.frameworkMark = 1;
        if (row.record) {
          reopen.data = reinterpret_cast<uint8_t*>(&format);
          reopen.capacity = reopen.length = sizeof format;
        }
        ASSERT_EQ(QVATengine_DeliverAudio(driver.engine, &reopen, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
      }
      ASSERT_NO_FATAL_FAILURE(DeliverTone(driver, tone));
      ASSERT_EQ(driver.EndAudio(), QVA_SUCCESS);
      bool ended = false;
      bytesPerStream.push_back(driver.sink.StreamFrom(first, std::chrono::milliseconds(30000), &ended).size());
      EXPECT_TRUE(ended) << "stream " << stream << " never ended";
    }
    driver.Finish();
    // Both streams hold the half second of tone, about 128 kbit/s x 0.5 s each.
    ASSERT_EQ(bytesPerStream.size(), 2u);
    EXPECT_GE(bytesPerStream[0], 7000u);
    EXPECT_GE(bytesPerStream[1], bytesPerStream[0] * 9 / 10);
  }
}

// Before, the refusal was dropped and qvaaenc coded its default Layer II into the file.
TEST_F(AudioTarget, RefusedOutputFormatFailsTheRun) {
  // The engine routes MPEG-1 Layer I to the audio encoder, which has no Layer I coder and refuses
  // it. (A subtype the engine does not route at all, such as WMA Pro, fails at open instead.)
  EngineDriver driver(AudioOnly(QVA_MSUBTYPE_MPA1), MakeTarget(QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA1));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  EXPECT_EQ(driver.Run(), QVA_ERR_FORMAT);
}

}  // namespace
}  // namespace orx::test
