// The other sample entries of the MP4 and QuickTime writer, written by the multiplexer core from
// ffmpeg-made streams and read back by ffprobe and ffmpeg: MPEG-4 Part 2 ("mp4v" with its
// decoder configuration) in the MP4 form, MPEG-2 video ("mpeg"), MP3 (".mp3"), Layer II ("ms"
// with its wave format tag) and big-endian 16-bit PCM ("twos"). ffprobe does not read the "wmv " entry of our own VC-1 simple/main
// stream: there the file's box bytes are checked.
#include <gtest/gtest.h>

#include "mux/core/mux_interfaces.h"
#include "tests/mux/es_fixtures.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/own_encoder_fixtures.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

enum class SideVideo { kNone, kMpeg4, kMpeg2, kWmv9 };
enum class SideAudio { kNone, kMp3, kMp2, kPcm };

struct SideCase {
  const char* name;
  uint32_t muxType;
  SideVideo video;
  SideAudio audio;
  const char* videoCodec;
  const char* audioCodec;
  const char* entry;  // the sample entry's format
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

class Mp4SideRoads : public ::testing::TestWithParam<SideCase> {};

TEST_P(Mp4SideRoads, FfmpegReadsTheEntry) {
  const SideCase& c = GetParam();
  EsFixture video;
  EsFixture audio;
  CoreRun run;
  run.muxType = c.muxType;
  run.videoFormat = VideoFormatAt25(720, 480);
  if (c.video == SideVideo::kMpeg4) {
    video.path = MakeEsFile("mpeg4-480p-25.m4v", {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25", "-frames:v",
                                                  "25", "-c:v", "mpeg4", "-bf", "0", "-g", "12", "-b:v", "3M",
                                                  "-f", "m4v"});
    video.samples = SplitVideoByProbe(video.path, 25.0);
  } else if (c.video == SideVideo::kMpeg2) {
    video = Mpeg2Video(720, 480, "25", 25);
  } else if (c.video == SideVideo::kWmv9) {
    video = OurWmv9Video(720, 480, 20, 3000000);
    run.codecHint = kHintWmv9;
    ASSERT_EQ(video.codecPrivate.size(), 4u);
    run.videoFormat.privateSize = 4;
    std::copy(video.codecPrivate.begin(), video.codecPrivate.end(), run.videoFormat.privateData);
  }
  if (c.audio == SideAudio::kMp3) {
    audio.path = MakeEsFile("mp3-48k-128.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac",
                                                "2", "-t", "1", "-c:a", "libmp3lame", "-b:a", "128k",
                                                "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"});
    audio.samples = SplitAudioByProbe(audio.path, 1152.0 / 48000);
    run.audioClass = kAudioClassMpeg;
  } else if (c.audio == SideAudio::kMp2) {
    audio.path = MakeEsFile("mp2-48k-192.mp2", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac",
                                                "2", "-t", "1", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
    audio.samples = SplitAudioByProbe(audio.path, 1152.0 / 48000);
    run.audioClass = kAudioClassMpeg;
  } else if (c.audio == SideAudio::kPcm) {
    audio = PcmAudioBigEndian(1.0);
    run.audioClass = kAudioClassLpcm;
  }
  if (c.video != SideVideo::kNone) run.video = &video.samples;
  if (c.audio != SideAudio::kNone) run.audio = &audio.samples;
  const std::vector<uint8_t> bytes = RunMp4Core(run);
  ASSERT_FALSE(bytes.empty());
  const std::string path = orx::test::MakeTempDir("mp4-side") + "/out.mov";
  ASSERT_TRUE(WriteBytes(path, bytes));

  const Mp4BoxTree tree = ReadMp4Boxes(bytes);
  if (c.video == SideVideo::kWmv9) {
    // The 86-byte entry: 720x480 at 4:3, so 72 dpi x (720 x 3) / (480 x 4) = 81 dpi across.
    const Mp4Box* entry = tree.Find("moov/trak[0]/mdia/minf/stbl/stsd");
    ASSERT_NE(entry, nullptr);
    const std::vector<uint8_t> expected = Hex("00000056 'wmv ' " + Zeros(6) + " 0001 " + Zeros(16) +
                                              " 02D0 01E0 00510000 00480000 00000000 0001 " + Zeros(32) + " 0018 FFFF");
    ASSERT_GE(entry->offset + entry->size, entry->payload + 8 + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(entry->payload + 8),
                                   bytes.begin() + static_cast<long>(entry->payload + 8 + expected.size())),
              expected);
    EXPECT_EQ(ReadU32(bytes, entry->payload + 4), 1u);  // one entry
    // Every picture is one sample (the encoder delivers a picture in several buffers), and the
    // I pictures, every 15th, are the sync samples.
    const Mp4Box* sizes = tree.Find("moov/trak[0]/mdia/minf/stbl/stsz");
    ASSERT_NE(sizes, nullptr);
    ASSERT_EQ(ReadU32(bytes, sizes->payload + 8), 20u);
    size_t stored = 0;
    for (size_t i = 0; i < 20; ++i) stored += ReadU32(bytes, sizes->payload + 12 + 4 * i);
    EXPECT_EQ(stored, Concatenate(video.samples).size());  // nothing lost
    const Mp4Box* sync = tree.Find("moov/trak[0]/mdia/minf/stbl/stss");
    ASSERT_NE(sync, nullptr);
    ASSERT_EQ(ReadU32(bytes, sync->payload + 4), 2u);
    EXPECT_EQ(ReadU32(bytes, sync->payload + 8), 1u);
    EXPECT_EQ(ReadU32(bytes, sync->payload + 12), 16u);
  } else if (c.video != SideVideo::kNone) {
    EXPECT_EQ(DecodeErrors(path), "");
    auto stream = orx::test::ProbeStream(path, "v:0");
    EXPECT_EQ(stream["codec_name"], c.videoCodec);
    EXPECT_EQ(stream["width"], "720");
    EXPECT_EQ(ProbePackets(path, "v:0").size(), video.samples.size());
  } else {
    EXPECT_EQ(DecodeErrors(path), "");
  }
  if (c.audio != SideAudio::kNone) {
    auto stream = orx::test::ProbeStream(path, "a:0");
    EXPECT_EQ(stream["codec_name"], c.audioCodec);
    EXPECT_EQ(stream["sample_rate"], "48000");
    EXPECT_EQ(stream["channels"], "2");
    const char* copyFormat = c.audio == SideAudio::kMp3 ? "mp3" : c.audio == SideAudio::kMp2 ? "mp2" : "s16be";
    const std::vector<uint8_t> copied = CopyStream(path, "0:a", copyFormat);
    EXPECT_TRUE(copied == Concatenate(audio.samples)) << copied.size() << " bytes of " << audio.bytes.size();
  }
  if (c.audio == SideAudio::kPcm) {
    // A PCM track lasts its sample frames (4 bytes each), in the media header and in the
    // sample durations alike; ffprobe takes the shorter of the two, so the boxes are read.
    const std::string track = c.video != SideVideo::kNone ? "moov/trak[1]" : "moov/trak[0]";
    const uint64_t frames = Concatenate(audio.samples).size() / 4;
    const Mp4Box* mdhd = tree.Find(track + "/mdia/mdhd");
    ASSERT_NE(mdhd, nullptr);
    ASSERT_EQ(bytes[mdhd->payload], 0);  // version 0: 32-bit times
    EXPECT_EQ(ReadU32(bytes, mdhd->payload + 12), 48000u);
    EXPECT_EQ(ReadU32(bytes, mdhd->payload + 16), frames);
    const Mp4Box* stts = tree.Find(track + "/mdia/minf/stbl/stts");
    ASSERT_NE(stts, nullptr);
    uint64_t summed = 0;
    for (uint32_t i = 0; i < ReadU32(bytes, stts->payload + 4); ++i)
      summed += uint64_t{ReadU32(bytes, stts->payload + 8 + 8 * i)} * ReadU32(bytes, stts->payload + 12 + 8 * i);
    EXPECT_EQ(summed, frames);
  }
  // The first track's sample entry: the video one where there is video.
  const Mp4Box* box = tree.Find("moov/trak[0]/mdia/minf/stbl/stsd");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(box->payload + 12),
                        bytes.begin() + static_cast<long>(box->payload + 16)),
            c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mp4SideRoads,
    ::testing::Values(SideCase{"Mpeg4InMp4", kMuxMp4, SideVideo::kMpeg4, SideAudio::kNone, "mpeg4", "", "mp4v"},
                      SideCase{"Mpeg2WithMp3", kMuxQuickTime, SideVideo::kMpeg2, SideAudio::kMp3, "mpeg2video",
                               "mp3", "mpeg"},
                      // The entry once named no codec ("ms" and tag 0): ffprobe found none to play.
                      SideCase{"Mpeg4WithMp2", kMuxMp4, SideVideo::kMpeg4, SideAudio::kMp2, "mpeg4", "mp2", "mp4v"},
                      SideCase{"PcmOnly", kMuxQuickTime, SideVideo::kNone, SideAudio::kPcm, "", "pcm_s16be", "twos"},
                      SideCase{"OurWmv9InMp4", kMuxMp4, SideVideo::kWmv9, SideAudio::kNone, "", "", "wmv "}),
    [](const ::testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

// Our WMV9 with B pictures (main profile, M 3) in MP4: the sync sample table lists the first
// picture and as many as ffmpeg decodes I pictures. The B pictures were listed too, and a player
// seeking to one of them showed it broken.
TEST(Mp4OurWmv9, BPicturesAreNoSyncSamples) {
  EsFixture video = OurWmv9Video(352, 288, 30, 2000000, 3);
  ASSERT_EQ(video.codecPrivate.size(), 4u);
  CoreRun run;
  run.muxType = kMuxMp4;
  run.codecHint = kHintWmv9;
  run.videoFormat = VideoFormatAt25(352, 288);
  run.videoFormat.privateSize = 4;
  std::copy(video.codecPrivate.begin(), video.codecPrivate.end(), run.videoFormat.privateData);
  run.video = &video.samples;
  const std::vector<uint8_t> bytes = RunMp4Core(run);
  ASSERT_FALSE(bytes.empty());
  const std::map<char, int> decoded = DecodedWmv9PictureTypes(video, 352, 288);
  ASSERT_GT(decoded.count('B'), 0u) << "ffmpeg decoded no B picture";
  const Mp4BoxTree tree = ReadMp4Boxes(bytes);
  const Mp4Box* sizes = tree.Find("moov/trak[0]/mdia/minf/stbl/stsz");
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(ReadU32(bytes, sizes->payload + 8), 30u);
  const Mp4Box* sync = tree.Find("moov/trak[0]/mdia/minf/stbl/stss");
  ASSERT_NE(sync, nullptr);
  const uint32_t listed = ReadU32(bytes, sync->payload + 4);
  EXPECT_EQ(static_cast<int>(listed), decoded.at('I'));
  ASSERT_GT(listed, 0u);
  EXPECT_EQ(ReadU32(bytes, sync->payload + 8), 1u);
}

}  // namespace
}  // namespace orx::mux::test
