// The AVI writer's segment and index paths, run by the multiplexer core on small files with its
// limits lowered, and the faults it mends: a picture above 1 MB written whole, a full super index
// ending the file properly with a failure, and a start without memory failing with status 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "media/media_codes.h"
#include "mux/avi/avi_file_state.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/mux/avi_fixtures.h"
#include "tests/mux/mux_component_driver.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

// Runs the core into an AVI file under the given limits; answers the file's bytes.
std::vector<uint8_t> RunAviCore(const std::vector<EsSample>* video, const std::vector<EsSample>* audio,
                                const AviLimits& limits = {}, uint32_t rateNum = 25000, uint32_t rateDen = 1000) {
  AviLimits::SetForTest(&limits);
  CoreRun run;
  run.muxType = kMuxAvi;
  run.videoFormat.frameRateNum = rateNum;
  run.videoFormat.frameRateDen = rateDen;
  run.video = video;
  run.audio = audio;
  MemoryBitStream out;
  EXPECT_TRUE(RunCore(run, out));
  AviLimits::SetForTest(nullptr);
  EXPECT_EQ(out.segments.size(), 1u);
  return out.segments.front();
}

std::string SaveAvi(const std::vector<uint8_t>& bytes, const std::string& tag) {
  const std::string path = orx::test::MakeTempDir(tag) + "/out.avi";
  EXPECT_TRUE(WriteBytes(path, bytes));
  return path;
}

bool IsMediaChunk(const RiffItem& item) { return item.id == "00dc" || item.id == "01wb" || item.id == "00wb"; }

// The media chunks of each RIFF segment, in order.
std::vector<size_t> ChunksPerSegment(const std::vector<RiffItem>& items) {
  std::vector<size_t> counts;
  for (const RiffItem& item : items) {
    if (item.id.rfind("RIFF:", 0) == 0) counts.push_back(0);
    if (IsMediaChunk(item) && !counts.empty()) ++counts.back();
  }
  return counts;
}

const RiffItem* Find(const std::vector<RiffItem>& items, const std::string& id, size_t nth = 0) {
  for (const RiffItem& item : items)
    if (item.id == id && nth-- == 0) return &item;
  return nullptr;
}

TEST(AviCore, OddFramesEndWithA0xFFPad) {
  const EsFixture video = Mpeg2Video(352, 288, "25", 15);
  const std::vector<uint8_t> bytes = RunAviCore(&video.samples, nullptr);
  std::vector<RiffItem> items;
  ASSERT_TRUE(WalkRiff(bytes, items));
  size_t odd = 0;
  for (const RiffItem& item : items) {
    if (item.id != "00dc" || (item.size & 1) == 0) continue;
    ++odd;
    EXPECT_EQ(bytes[item.offset + 8 + item.size], 0xFF) << "frame at " << item.offset;
  }
  EXPECT_GT(odd, 0u) << "no odd-length frame in the fixture";
}

TEST(AviCore, TheEightThousandthChunkWritesAFullIndex) {
  const EsFixture mp2 = Mp2Audio(48000, 192, 1.0);
  std::vector<EsSample> frames(8001, mp2.samples.front());
  for (size_t i = 0; i < frames.size(); ++i) frames[i].timeMs = static_cast<int64_t>(i) * 24;
  const std::vector<uint8_t> bytes = RunAviCore(nullptr, &frames);
  std::vector<RiffItem> items;
  ASSERT_TRUE(WalkRiff(bytes, items));
  const RiffItem* eightThousandth = Find(items, "00wb", 7999);
  const RiffItem* first = Find(items, "ix00");
  const RiffItem* second = Find(items, "ix00", 1);
  ASSERT_TRUE(eightThousandth && first && second);
  EXPECT_EQ(first->offset, eightThousandth->offset + 8 + ((eightThousandth->size + 1) & ~1u))
      << "the index follows the 8000th chunk";
  EXPECT_EQ(LoadU32(bytes, first->offset + 12), 8000u);
  EXPECT_EQ(LoadU32(bytes, second->offset + 12), 1u);
  // Audio only: "00wb" chunks, avih's total frames and the stream length count the audio bytes.
  const uint32_t audioBytes = static_cast<uint32_t>(8001 * mp2.samples.front().bytes.size());
  EXPECT_EQ(LoadU32(bytes, Find(items, "avih")->offset + 8 + 16), audioBytes);
  EXPECT_EQ(LoadU32(bytes, Find(items, "strh")->offset + 8 + 32), audioBytes);
  EXPECT_EQ(LoadU32(bytes, Find(items, "dmlh")->offset + 8), audioBytes);
  EXPECT_EQ(orx::test::ProbeStream(SaveAvi(bytes, "avi-8000"), "a:0", true)["nb_read_frames"], "8001");
}

// The frame period of the main header is the nearest whole microsecond (33367 at 29.97 frames
// a second, not 33366), and the stream header keeps the exact rate, which ffprobe reads.
TEST(AviCore, MainHeaderFramePeriodIsRounded) {
  struct Case {
    const char* rate;
    uint32_t num, den;
    uint32_t micros;
  };
  for (const Case& c : {Case{"25", 25000, 1000, 40000}, Case{"30000/1001", 30000, 1001, 33367},
                        Case{"24000/1001", 24000, 1001, 41708}, Case{"60000/1001", 60000, 1001, 16683}}) {
    const EsFixture video = Mpeg2Video(352, 288, c.rate, 6);
    const std::vector<uint8_t> bytes = RunAviCore(&video.samples, nullptr, {}, c.num, c.den);
    std::vector<RiffItem> items;
    ASSERT_TRUE(WalkRiff(bytes, items)) << c.rate;
    EXPECT_EQ(LoadU32(bytes, Find(items, "avih")->offset + 8), c.micros) << c.rate;
    const uint64_t strh = Find(items, "strh")->offset + 8;
    EXPECT_EQ(uint64_t{LoadU32(bytes, strh + 20)} * c.num, uint64_t{LoadU32(bytes, strh + 24)} * c.den) << c.rate;
    const std::string path = SaveAvi(bytes, "avi-rate");
    auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(probe["nb_read_frames"], "6") << c.rate;
    const std::string expected = c.den == 1000 ? std::to_string(c.num / 1000) + "/1" : c.rate;
    EXPECT_EQ(probe["r_frame_rate"], expected) << c.rate;
  }
}

// AAC and AC-3 reach the writer only under their own wave format tag, with the format's block
// alignment (4 here, as for 16-bit stereo). The stream header counted their bytes at the sample
// rate: 1 s of AAC beside 25 pictures ended at 0.10 s in ffprobe's packet times, and AC-3 at
// 0.16 s. A reader times the chunks at the stream's bytes per second now: the last chunk ends
// where the decoded audio ends, and the header's length gives the same duration. That length
// counted each frame's whole blocks and dropped the odd bytes of every AAC frame: 0.4 % short,
// 50 ms of 12 s; it now counts the blocks of all the bytes written.
TEST(AviCore, AacAndAc3AreTimedAtTheirByteRate) {
  const EsFixture video = Mpeg2Video(352, 288, "25", 25);
  const AacStream aac = MakeAacStream(48000, 2, 128, 1.0);
  const AacStream longAac = MakeAacStream(48000, 2, 128, 12.0);
  const EsFixture ac3 = Ac3Audio(1.0);
  struct Case {
    const char* name;
    const char* codec;
    uint32_t audioClass;
    uint32_t formatTag;
    uint32_t bitrate;
    std::vector<uint8_t> config;  // the format's extra bytes
    const std::vector<EsSample>* audio;
    double frameSeconds;  // one coded frame
  };
  const Case cases[] = {
      // AAC-LC, 48 kHz, stereo.
      {"aac", "aac", kAudioClassAac, 0x00FF, 128000, {0x11, 0x90}, &aac.frames, 1024 / 48000.0},
      // Its frames are no multiple of the block alignment (4): twelve seconds show what a
      // header's length that drops each frame's odd bytes loses (0.4 %, 50 ms).
      {"aac for 12 s", "aac", kAudioClassAac, 0x00FF, 128000, {0x11, 0x90}, &longAac.frames, 1024 / 48000.0},
      {"ac3", "ac3", kAudioClassAc3, 0x2000, 192000, {}, &ac3.samples, 1536 / 48000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreRun run;
    run.muxType = kMuxAvi;
    run.audioClass = c.audioClass;
    run.videoFormat.frameRateNum = 25000;
    run.videoFormat.frameRateDen = 1000;
    run.audioFormat.formatTag = c.formatTag;
    run.audioFormat.bitrate = c.bitrate;
    run.audioFormat.extraSize = static_cast<uint32_t>(c.config.size());
    std::copy(c.config.begin(), c.config.end(), run.audioFormat.extra);
    run.video = &video.samples;
    run.audio = c.audio;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::vector<uint8_t>& bytes = out.segments.front();
    const std::string path = SaveAvi(bytes, std::string("avi-") + c.codec + "-" + std::to_string(c.audio->size()));
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["codec_name"], c.codec);
    EXPECT_EQ(DecodeErrors(path), "");
    orx::test::Pcm decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
    ASSERT_GT(decoded.rate, 0);
    const double seconds = static_cast<double>(decoded.Frames()) / decoded.rate;
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"), seconds, 0.05) << "the chunks are timed at another rate";
    std::vector<RiffItem> items;
    ASSERT_TRUE(WalkRiff(bytes, items));
    const uint64_t strh = Find(items, "strh", 1)->offset + 8;
    const double scale = LoadU32(bytes, strh + 20), rate = LoadU32(bytes, strh + 24);
    EXPECT_EQ(LoadU32(bytes, strh + 44), scale) << "the sample size is the scale";
    EXPECT_NEAR(LoadU32(bytes, strh + 32) * scale / rate, seconds, 0.05) << "the header's length in seconds";
    // The length counts the units of the bytes written, as a reader times the chunks: ffprobe
    // reads it as the stream's frame count, which lasts as long as the decoded audio within a
    // frame, and so do the chunks' times.
    uint64_t audioBytes = 0;
    for (const EsSample& frame : *c.audio) audioBytes += frame.bytes.size();
    EXPECT_EQ(LoadU32(bytes, strh + 32), audioBytes / static_cast<uint64_t>(scale)) << "the header's length in units";
    const std::string units = orx::test::ProbeStream(path, "a:0")["nb_frames"];
    ASSERT_FALSE(units.empty());
    EXPECT_NEAR(std::stod(units) * scale / rate, seconds, c.frameSeconds) << "ffprobe's length of the stream";
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"), seconds, c.frameSeconds) << "the chunks' times";
  }
}

struct SegmentCase {
  const char* name;
  AviLimits limits;
  size_t minimumSegments;
  size_t maximumSegments;
  size_t firstSegmentChunks;  // 0: any
  bool withVideo = true;      // false: the audio alone
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class AviSegments : public ::testing::TestWithParam<SegmentCase> {};

// Past the segment limit, or once the first segment's legacy index is full, an "AVIX" segment
// begins; the legacy index covers the first segment only, the OpenDML indexes all of them.
TEST_P(AviSegments, EveryFrameIndexed) {
  const SegmentCase& c = GetParam();
  const EsFixture video = Mpeg2Video(352, 288, "25", 25);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  const std::vector<uint8_t> bytes = RunAviCore(c.withVideo ? &video.samples : nullptr, &audio.samples, c.limits);
  std::vector<RiffItem> items;
  ASSERT_TRUE(WalkRiff(bytes, items));
  const std::vector<size_t> segments = ChunksPerSegment(items);
  EXPECT_GE(segments.size(), c.minimumSegments);
  EXPECT_LE(segments.size(), c.maximumSegments);
  EXPECT_EQ(CountRiff(items, "RIFF:AVI "), 1u);
  if (c.firstSegmentChunks) {
    EXPECT_EQ(segments.front(), c.firstSegmentChunks);
  }
  const RiffItem* idx1 = Find(items, "idx1");
  ASSERT_NE(idx1, nullptr);
  EXPECT_EQ(idx1->size / 16, segments.front()) << "the legacy index covers the first segment";
  // The main header counts the frames (without video, the audio's bytes) of the first segment,
  // those its legacy index lists; the OpenDML header counts them all.
  uint64_t firstSegmentUnits = 0;
  for (uint32_t e = 0; e < idx1->size / 16; ++e) {
    const uint64_t entry = idx1->offset + 8 + 16 * uint64_t{e};
    const std::string id(bytes.begin() + static_cast<long>(entry), bytes.begin() + static_cast<long>(entry + 4));
    if (id == "00dc") ++firstSegmentUnits;
    if (!c.withVideo) firstSegmentUnits += LoadU32(bytes, entry + 12);
  }
  const uint64_t allUnits = c.withVideo ? video.samples.size() : Concatenate(audio.samples).size();
  const RiffItem* avih = Find(items, "avih");
  const RiffItem* dmlh = Find(items, "dmlh");
  ASSERT_TRUE(avih != nullptr && dmlh != nullptr);
  EXPECT_EQ(LoadU32(bytes, avih->offset + 8 + 16), firstSegmentUnits) << "avih total frames";
  EXPECT_EQ(LoadU32(bytes, dmlh->offset + 8), allUnits) << "dmlh total frames";
  for (const RiffItem& item : items) {
    if (item.id.rfind("LIST:movi", 0) == 0) {
      EXPECT_LE(item.size, c.limits.segmentBytes + 16) << item.offset;
    }
  }

  // Each super index names its standard indexes by offset and whole size (header included);
  // their durations add up to the stream's length.
  size_t superIndexes = 0;
  for (const RiffItem& item : items) {
    if (item.id != "indx") continue;
    ++superIndexes;
    const uint32_t inUse = LoadU32(bytes, item.offset + 12);
    const std::string stream(bytes.begin() + static_cast<long>(item.offset + 16),
                             bytes.begin() + static_cast<long>(item.offset + 20));
    uint64_t duration = 0;
    for (uint32_t i = 0; i < inUse; ++i) {
      const uint64_t entry = item.offset + 32 + 16 * uint64_t{i};
      const uint64_t at = LoadU32(bytes, entry) | uint64_t{LoadU32(bytes, entry + 4)} << 32;
      ASSERT_LT(at + 8, bytes.size()) << stream << " entry " << i;
      const std::string id(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 4));
      EXPECT_TRUE(id == "ix00" || id == "ix01") << stream << " entry " << i << " names " << id;
      EXPECT_EQ(LoadU32(bytes, entry + 8), LoadU32(bytes, at + 4) + 8) << stream << " entry " << i;
      // A video chunk lasts one frame; an MPEG audio chunk lasts its bytes (the stream's scale is 1).
      if (stream == "00dc") {
        EXPECT_EQ(LoadU32(bytes, at + 12), LoadU32(bytes, entry + 12)) << "entry " << i;
      }
      duration += LoadU32(bytes, entry + 12);
    }
    EXPECT_EQ(duration, stream == "00dc" ? video.samples.size() : Concatenate(audio.samples).size()) << stream;
  }
  EXPECT_EQ(superIndexes, c.withVideo ? 2u : 1u);

  const std::string path = SaveAvi(bytes, "avi-segments");
  EXPECT_EQ(DecodeErrors(path), "");
  if (c.withVideo) {
    EXPECT_EQ(orx::test::ProbeStream(path, "v:0", true)["nb_read_frames"], std::to_string(video.samples.size()));
    EXPECT_TRUE(CopyStream(path, "0:v:0", "mpeg2video") == video.bytes);
  }
  EXPECT_EQ(orx::test::ProbeStream(path, "a:0", true)["nb_read_frames"], std::to_string(audio.samples.size()));
  EXPECT_TRUE(CopyStream(path, "0:a:0", "mp2") == Concatenate(audio.samples));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AviSegments,
    ::testing::Values(SegmentCase{"SegmentsOf100KB", {.segmentBytes = 100000}, 3, 20, 0},
                      SegmentCase{"LegacyIndexOfTen", {.legacyEntries = 10}, 2, 2, 10},
                      SegmentCase{"AudioAloneInSegmentsOf10KB", {.segmentBytes = 10000}, 2, 5, 0, false},
                      SegmentCase{"SegmentsOf100KBIndexesOf7", {.segmentBytes = 100000, .stdIndexEntries = 7}, 3, 20,
                                  0}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

// Segments of 1 MB and standard indexes of 50 entries over a 5 s file: ffprobe's frame counts over
// the whole file equal the input's, which it finds only through the OpenDML indexes.
TEST(AviCore, MegabyteSegmentsAndFiftyEntryIndexes) {
  ORX_RELEASE_ONLY();
  const EsFixture video =
      Mpeg2Video(720, 576, "25", 125, {"-b:v", "12M", "-maxrate", "12M", "-bufsize", "1835k"});
  const EsFixture audio = Mp3Audio(48000, 128, 5.0);
  const std::vector<uint8_t> bytes =
      RunAviCore(&video.samples, &audio.samples, {.segmentBytes = 1 << 20, .stdIndexEntries = 50});
  std::vector<RiffItem> items;
  ASSERT_TRUE(WalkRiff(bytes, items));
  EXPECT_GE(CountRiff(items, "RIFF:AVIX"), 3u);
  EXPECT_GE(CountRiff(items, "ix00"), 3u);
  EXPECT_GE(CountRiff(items, "ix01"), 4u);
  const std::string path = SaveAvi(bytes, "avi-1mb");
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(orx::test::ProbeStream(path, "v:0", true)["nb_read_frames"], std::to_string(video.samples.size()));
  EXPECT_EQ(orx::test::ProbeStream(path, "a:0", true)["nb_read_frames"], std::to_string(audio.samples.size()));
}

// Holds the bytes of the pieces that begin a chunk of the kinds asked for, at their file
// offsets, and only counts the rest: a file of gigabytes checked without keeping it.
class ChunkStartsBitStream final : public IMuxBitStream {
 public:
  explicit ChunkStartsBitStream(std::vector<std::string> kept) : kept_(std::move(kept)) {}
  uint8_t* GetBuffer(uint32_t size) override {
    if (buffer_.size() < std::max<size_t>(size, 65536)) buffer_.resize(std::max<size_t>(size, 65536));
    return buffer_.data();
  }
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override {
    const uint64_t at = desc->kind == kWriteSeekThenWrite ? desc->position : end_;
    end_ = std::max(end_, at + count);
    if (count >= 4) {
      const std::string id(reinterpret_cast<const char*>(desc->data), 4);
      if (std::find(kept_.begin(), kept_.end(), id) != kept_.end())
        pieces[at] = std::vector<uint8_t>(desc->data, desc->data + count);
    }
    return buffer_.data();
  }
  void Reset() override { buffer_.clear(); }

  std::map<uint64_t, std::vector<uint8_t>> pieces;
  uint64_t Size() const { return end_; }

 private:
  std::vector<std::string> kept_;
  std::vector<uint8_t> buffer_;
  uint64_t end_ = 0;
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t at) { return Le32(b, at) | uint64_t{Le32(b, at + 4)} << 32; }

// 72 pictures of 64 MB (4.5 GB): every standard-index entry, base plus offset, leads to its own
// chunk, and the super index's durations add up to the pictures. The entries' 32-bit offsets
// from a base that stayed at the start wrapped round past 4 GB: the 65th picture's entry led to
// the file's first bytes.
TEST(AviCore, StandardIndexesReachChunksPastFourGigabytes) {
  ORX_RELEASE_ONLY();
  const EsFixture source = Mpeg2Video(352, 288, "25", 1);
  ASSERT_FALSE(source.samples.empty());
  std::vector<uint8_t> picture = source.samples.front().bytes;
  picture.resize(64u << 20, 0);  // zero stuffing after the picture's slices
  constexpr uint32_t kPictures = 72;

  ChunkStartsBitStream out({"00dc", "ix00", "indx"});
  MuxVideoFormat videoFormat = VideoFormatAt25(352, 288);
  MuxConfig config;
  config.videoPresent = 1;
  config.muxType = kMuxAvi;
  config.bitStream = &out;
  config.videoFormat = &videoFormat;
  IMultiplexer* mux = NewMultiplexer();
  ASSERT_TRUE(mux->Open(&config));
  for (uint32_t i = 0; i <= kPictures; ++i) {
    MuxSampleDesc sample;
    if (i == kPictures) {
      sample.flags = kSampleEndOfStream;
    } else {
      sample.data = picture.data();
      sample.length = static_cast<uint32_t>(picture.size());
      sample.flags = kSampleTimeValid | kSamplePictureStart;
      sample.time = i * 0.04;
    }
    uint32_t taken = 0;
    for (int offer = 0; offer < 3 && taken < sample.length; ++offer) taken = mux->Write(kStreamVideo, &sample);
    if (i == kPictures) mux->Write(kStreamVideo, &sample);
  }
  EXPECT_EQ(mux->Failure(), 0u);
  mux->Release();
  ASSERT_GT(out.Size(), uint64_t{kPictures} << 26);

  uint32_t indexed = 0;
  uint64_t superDuration = 0;
  for (const auto& [at, bytes] : out.pieces) {
    const std::string id(bytes.begin(), bytes.begin() + 4);
    if (id == "indx") {
      const uint32_t used = Le32(bytes, 12);
      for (uint32_t e = 0; e < used; ++e) superDuration += Le32(bytes, 32 + 16 * e + 12);
    }
    if (id != "ix00") continue;
    const uint32_t count = Le32(bytes, 12);
    const uint64_t base = Le64(bytes, 20);
    for (uint32_t e = 0; e < count; ++e, ++indexed) {
      const uint64_t data = base + Le32(bytes, 32 + 8 * e);
      const auto chunk = out.pieces.find(data - 8);
      ASSERT_TRUE(chunk != out.pieces.end() && std::string(chunk->second.begin(), chunk->second.begin() + 4) == "00dc")
          << "entry " << indexed << " leads to offset " << data - 8 << ", no chunk there";
      EXPECT_EQ(Le32(chunk->second, 4), Le32(bytes, 32 + 8 * e + 4) & 0x7FFFFFFF) << "entry " << indexed;
    }
  }
  EXPECT_EQ(indexed, kPictures);
  EXPECT_EQ(superDuration, kPictures);
}

// Writes straight into a file, seeks and all, so that a file of a gigabyte is read back by
// ffprobe and ffmpeg without being held in memory.
class FileBitStream final : public IMuxBitStream {
 public:
  explicit FileBitStream(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
  ~FileBitStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Ok() const { return file_ != nullptr && ok_; }
  uint8_t* GetBuffer(uint32_t size) override {
    if (buffer_.size() < std::max<size_t>(size, 65536)) buffer_.resize(std::max<size_t>(size, 65536));
    return buffer_.data();
  }
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override {
    if (file_ == nullptr || count == 0) return buffer_.data();
    if (desc->kind == kWriteSeekThenWrite) ok_ = ok_ && fseeko(file_, static_cast<off_t>(desc->position), SEEK_SET) == 0;
    ok_ = ok_ && std::fwrite(desc->data, 1, count, file_) == count;
    return buffer_.data();
  }
  void Reset() override { buffer_.clear(); }

 private:
  std::FILE* file_;
  bool ok_ = true;
  std::vector<uint8_t> buffer_;
};

// The sizes of one stream's packets as ffprobe reads them, in file order.
std::vector<uint32_t> ProbePacketSizes(const std::string& path, const std::string& stream) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                             "packet=size", "-of", "csv=p=0", path});
  std::vector<uint32_t> sizes;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) sizes.push_back(static_cast<uint32_t>(std::stoul(line)));
  return sizes;
}

// A file of 1.2 GB with the writer's own limits: past 0x3F000000 bytes the "AVIX" segment
// begins. ffprobe reads every picture and audio frame, of its own size and in its order, through
// the OpenDML indexes; the segments lie back to back to the file's end; the main header counts
// the pictures of the first segment, which its legacy index lists, the OpenDML header all.
TEST(AviCore, GigabyteFileOpensAnAvixSegment) {
  ORX_RELEASE_ONLY();
  const EsFixture source = Mpeg2Video(352, 288, "25", 12);
  ASSERT_EQ(source.samples.size(), 12u);
  constexpr uint32_t kPictures = 280;
  constexpr size_t kPictureBytes = 4u << 20;
  const EsFixture audio = Mp2Audio(48000, 192, kPictures / 25.0);
  // Each picture stuffed with zeros after its slices to 4 MB and a few bytes more than the one
  // before, so that sizes tell the pictures apart.
  std::vector<EsSample> pictures;
  for (uint32_t i = 0; i < kPictures; ++i) {
    const EsSample& from = source.samples[i % source.samples.size()];
    EsSample picture = from;
    picture.timeMs = from.timeMs + 480 * static_cast<int64_t>(i / source.samples.size());
    picture.bytes.resize(kPictureBytes + 2 * i, 0);
    pictures.push_back(std::move(picture));
  }
  const std::string path = orx::test::MakeTempDir("avi-gigabyte") + "/out.avi";
  {
    FileBitStream out(path);
    MuxVideoFormat videoFormat = VideoFormatAt25(352, 288);
    MuxAudioFormat audioFormat;
    MuxConfig config;
    config.videoPresent = 1;
    config.audioPresent = 1;
    config.muxType = kMuxAvi;
    config.bitStream = &out;
    config.videoFormat = &videoFormat;
    config.audioFormat = &audioFormat;
    IMultiplexer* mux = NewMultiplexer();
    ASSERT_TRUE(mux->Open(&config));
    EXPECT_TRUE(FeedMultiplexer(*mux, &pictures, &audio.samples));
    EXPECT_EQ(mux->Failure(), 0u);
    mux->Close();
    mux->Release();
    ASSERT_TRUE(out.Ok());
  }

  // The segments: "AVI " then "AVIX", back to back to the end of the file.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  auto read = [&](uint64_t at, size_t n) {
    std::vector<uint8_t> bytes(n);
    EXPECT_EQ(fseeko(file, static_cast<off_t>(at), SEEK_SET), 0);
    EXPECT_EQ(std::fread(bytes.data(), 1, n, file), n) << "at " << at;
    return bytes;
  };
  fseeko(file, 0, SEEK_END);
  const uint64_t fileSize = static_cast<uint64_t>(ftello(file));
  std::vector<std::string> segments;
  uint64_t at = 0;
  while (at + 12 <= fileSize) {
    const std::vector<uint8_t> head = read(at, 12);
    segments.emplace_back(head.begin() + 8, head.end());
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF") << at;
    at += 8 + uint64_t{LoadU32(head, 4)};
  }
  EXPECT_EQ(at, fileSize) << "the segments end at the file's end";
  EXPECT_EQ(segments, (std::vector<std::string>{"AVI ", "AVIX"}));

  // The headers of the first segment: its legacy index follows its "movi" list.
  const std::vector<uint8_t> header = read(0, 64 * 1024);
  uint64_t moviAt = 0;
  for (size_t i = 12; i + 12 <= header.size();) {
    const std::string id(header.begin() + static_cast<long>(i), header.begin() + static_cast<long>(i + 4));
    const std::string type(header.begin() + static_cast<long>(i + 8), header.begin() + static_cast<long>(i + 12));
    if (id == "LIST" && type == "movi") {
      moviAt = i;
      break;
    }
    i += 8 + ((LoadU32(header, i + 4) + 1) & ~1u);
  }
  ASSERT_NE(moviAt, 0u);
  const uint64_t idx1At = moviAt + 8 + LoadU32(header, moviAt + 4);
  const std::vector<uint8_t> idx1Head = read(idx1At, 8);
  ASSERT_EQ(std::string(idx1Head.begin(), idx1Head.begin() + 4), "idx1");
  const std::vector<uint8_t> idx1 = read(idx1At + 8, LoadU32(idx1Head, 4));
  uint32_t firstSegmentPictures = 0;
  for (size_t e = 0; e + 16 <= idx1.size(); e += 16)
    firstSegmentPictures += std::string(idx1.begin() + static_cast<long>(e), idx1.begin() + static_cast<long>(e + 4)) == "00dc";
  EXPECT_GT(firstSegmentPictures, 200u);
  EXPECT_LT(firstSegmentPictures, kPictures);
  const auto avih = std::search(header.begin(), header.end(), std::begin("avih"), std::end("avih") - 1);
  const auto dmlh = std::search(header.begin(), header.end(), std::begin("dmlh"), std::end("dmlh") - 1);
  ASSERT_TRUE(avih != header.end() && dmlh != header.end());
  EXPECT_EQ(LoadU32(header, static_cast<uint64_t>(avih - header.begin()) + 8 + 16), firstSegmentPictures);
  EXPECT_EQ(LoadU32(header, static_cast<uint64_t>(dmlh - header.begin()) + 8), kPictures);
  std::fclose(file);

  std::vector<uint32_t> pictureSizes;
  for (const EsSample& picture : pictures) pictureSizes.push_back(static_cast<uint32_t>(picture.bytes.size()));
  EXPECT_TRUE(ProbePacketSizes(path, "v:0") == pictureSizes) << "the pictures come back changed";
  EXPECT_TRUE(CopyStream(path, "0:a:0", "mp2") == Concatenate(audio.samples)) << "the audio comes back changed";
  std::remove(path.c_str());
}

// Keeps the file's first 64 KB (its header lists, patches and super indexes) and counts the
// rest: a file of gigabytes whose headers are checked without keeping it.
class HeadBitStream final : public IMuxBitStream {
 public:
  static constexpr uint64_t kHead = 65536;
  uint8_t* GetBuffer(uint32_t size) override {
    if (buffer_.size() < std::max<size_t>(size, 65536)) buffer_.resize(std::max<size_t>(size, 65536));
    return buffer_.data();
  }
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override {
    const uint64_t at = desc->kind == kWriteSeekThenWrite ? desc->position : end_;
    end_ = std::max(end_, at + count);
    for (uint64_t i = at; i < std::min(at + count, kHead); ++i) head[i] = desc->data[i - at];
    return buffer_.data();
  }
  void Reset() override { buffer_.clear(); }

  std::vector<uint8_t> head = std::vector<uint8_t>(kHead, 0);

 private:
  std::vector<uint8_t> buffer_;
  uint64_t end_ = 0;
};

// 25 hours of 48 kHz mono PCM in chunks of 8192 bytes, as the component hands them over: 4.32
// billion sample frames, more than a 32-bit length holds. The stream header's length and the
// OpenDML header's total wrapped round to 25 million (the stream said 8 min 41 s); they now stop
// at the largest length they hold. The main header counts the first segment alone, and the
// super index's durations add up to every frame.
TEST(AviFaults, LengthsBeyondThirtyTwoBitsStopAtTheirLargest) {
  ORX_RELEASE_ONLY();
  constexpr uint64_t kFrames = 25ull * 3600 * 48000;
  constexpr uint32_t kPiece = 8192;
  std::vector<uint8_t> piece(kPiece, 0x11);
  MuxAudioFormat audioFormat;
  audioFormat.channels = 1;
  audioFormat.sampleRate = 48000;
  HeadBitStream out;
  MuxConfig config;
  config.audioPresent = 1;
  config.muxType = kMuxAvi;
  config.bitStream = &out;
  config.audioClass = kAudioClassLpcm;
  config.audioFormat = &audioFormat;
  IMultiplexer* mux = NewMultiplexer();
  ASSERT_TRUE(mux->Open(&config));
  const uint64_t pieces = kFrames * 2 / kPiece;
  for (uint64_t i = 0; i <= pieces; ++i) {
    MuxSampleDesc sample;
    if (i == pieces) {
      sample.flags = kSampleEndOfStream;
    } else {
      sample.data = piece.data();
      sample.length = kPiece;
      sample.flags = kSampleTimeValid;
      sample.time = static_cast<double>(i) * (kPiece / 2) / 48000.0;
    }
    for (int offer = 0; offer < 3 && mux->Write(kStreamAudio, &sample) < sample.length; ++offer) {
    }
  }
  EXPECT_EQ(mux->Failure(), 0u);
  mux->Release();

  const std::vector<uint8_t>& head = out.head;
  auto find = [&head](const char* id, size_t from = 0) {
    const auto it = std::search(head.begin() + static_cast<long>(from), head.end(), id, id + 4);
    return it == head.end() ? head.size() : static_cast<size_t>(it - head.begin());
  };
  const size_t strh = find("strh"), dmlh = find("dmlh"), indx = find("indx");
  ASSERT_LT(indx, head.size());
  EXPECT_EQ(Le32(head, strh + 8 + 32), 0xFFFFFFFFu) << "the stream header's length";
  EXPECT_EQ(Le32(head, dmlh + 8), 0xFFFFFFFFu) << "the OpenDML header's total";
  uint64_t indexed = 0;
  for (uint32_t e = 0; e < Le32(head, indx + 12); ++e) indexed += Le32(head, indx + 32 + 16 * e + 12);
  EXPECT_EQ(indexed, pieces * kPiece / 2);
}

// A picture above the old 1 MB sample buffer is written whole.
TEST(AviFaults, PictureAboveOneMegabyteWrittenWhole) {
  EsFixture video;
  video.path = MakeEsFile("mpeg2-noise-1920x1088-2.m2v",
                          {"-f", "lavfi", "-i", "testsrc2=size=1920x1088:rate=25,noise=alls=100:allf=t", "-frames:v",
                           "2", "-c:v", "mpeg2video", "-g", "1", "-q:v", "1", "-qmin", "1", "-f", "mpeg2video"});
  video.bytes = ReadBytes(video.path);
  video.samples = SplitMpegVideo(video.bytes, 25.0);
  ASSERT_EQ(video.samples.size(), 2u);
  ASSERT_GT(video.samples.front().bytes.size(), 2u << 20);
  const std::string path = SaveAvi(RunAviCore(&video.samples, nullptr), "avi-large");
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_TRUE(CopyStream(path, "0:v:0", "mpeg2video") == video.bytes) << "the picture comes back cut";
}

ComponentRun Mpeg2Mp2Run(const EsFixture& video, const EsFixture& audio) {
  ComponentRun run;
  run.outputType = QVA_MTYPE_AVI;
  run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV2, 352, 288, 25000, 5000000));
  run.video.samples = &video.samples;
  run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
  run.audio.samples = &audio.samples;
  return run;
}

// A stream whose super index is full ends the file there, whole and indexed, and the component
// reports the failure instead of writing on without an index.
TEST(AviFaults, FullSuperIndexEndsTheFileWithAFailure) {
  const EsFixture video = Mpeg2Video(352, 288, "25", 25);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  // Standard indexes of 5 entries, 3 of them per stream: 15 chunks per stream.
  orx::test::ScopedEnv limits("ORX_TEST_AVI_LIMITS", "1056964608,5,524288,3");
  MuxLibrary library;
  MuxSink sink;
  ComponentResult result;
  RunComponent(library, Mpeg2Mp2Run(video, audio), sink, result);
  ASSERT_EQ(result.setupStatus, 0);
  EXPECT_EQ(result.errorStatus, QVA_ERR_UNSUPPORTED);
  const std::vector<uint8_t> bytes = sink.Bytes();
  std::vector<RiffItem> items;
  ASSERT_TRUE(WalkRiff(bytes, items));
  const std::string path = SaveAvi(bytes, "avi-super");
  EXPECT_EQ(DecodeErrors(path), "");
  // One stream's super index filled; every chunk written is indexed.
  const size_t audioChunks = CountRiff(items, "01wb");
  const size_t videoChunks = CountRiff(items, "00dc");
  EXPECT_EQ(std::max(audioChunks, videoChunks), 15u);
  EXPECT_EQ(orx::test::ProbeStream(path, "a:0", true)["nb_read_frames"], std::to_string(audioChunks));
  EXPECT_EQ(orx::test::ProbeStream(path, "v:0", true)["nb_read_frames"], std::to_string(videoChunks));
  EXPECT_EQ(LoadU32(bytes, Find(items, "strh", 1)->offset + 8 + 32), audioChunks * audio.samples.front().bytes.size());
}

// The index arrays cannot be had: the start fails with status 4, not a file without an index.
TEST(AviFaults, NoMemoryForTheIndexFailsTheStart) {
  const EsFixture video = Mpeg2Video(352, 288, "25", 25);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  orx::test::ScopedEnv noBlocks("ORX_TEST_MUX_INDEX_BLOCKS", "0");
  MuxLibrary library;
  MuxSink sink;
  ComponentResult result;
  RunComponent(library, Mpeg2Mp2Run(video, audio), sink, result);
  ASSERT_EQ(result.setupStatus, 0);
  EXPECT_EQ(result.errorStatus, QVA_ERR_NOMEMORY);
  EXPECT_TRUE(sink.Bytes().empty()) << "nothing is written";
}

}  // namespace
}  // namespace orx::mux::test
