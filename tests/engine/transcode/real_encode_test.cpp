// The transcode engine with the real qvavenc (and for program streams the real qvacmux and
// qvaaenc), fed by a driver as the export feeds it: 720 x 480 (CIF for the reopened streams) at
// 30000/1001, frames lent by reference. ffprobe and ffmpeg read back what reached the write
// callback. Under the sanitizers the clips are 30 frames long.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "media/media_codes.h"
#include "tests/engine/catalogue/loader_test_support.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/engine/transcode/real_encode.h"
#include "tests/engine/transcode/tengine_test_support.h"

namespace orx::test {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr uint32_t kFrames = kOrxSanitizedBuild ? 30 : 300;

uint32_t ThreadCount() {
  uint32_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

const RawVideo& TreeClip() {
  static RawVideo clip;
  if (clip.frames.empty()) {
    DecodeOptions options;
    options.xerror = false;
    options.inputArgs = {"-stream_loop", "-1"};
    options.outputArgs = {"-vf", "scale=720:480", "-frames:v", std::to_string(kFrames)};
    std::string log;
    EXPECT_TRUE(DecodeVideo(MediaPath("tree.avi"), clip, options, &log)) << log;
  }
  return clip;
}

const RawVideo& Testsrc2Clip() {
  static RawVideo clip;
  if (clip.frames.empty()) {
    std::string log;
    EXPECT_TRUE(GenerateLavfiVideo("testsrc2=size=720x480:rate=30000/1001", static_cast<int>(kFrames), clip, &log))
        << log;
  }
  return clip;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Splitting the stream over instances costs next to nothing in quality over the whole clip. (The
// short clips of the sanitizer builds are mostly start-up pictures of each instance.)
void ExpectSameQuality(double oneInstance, double fourInstances) {
  std::printf("average Y-PSNR: one instance %.2f dB, four instances %.2f dB\n", oneInstance, fourInstances);
  if (!kOrxSanitizedBuild) {
    EXPECT_NEAR(fourInstances, oneInstance, 0.5);
  }
}

// The buffers that reopen an ended video input.
struct Reopening {
  const char* name;
  uint32_t flags;
  bool record;  // carries the source format as its data
};
constexpr Reopening kReopenings[] = {
    {.name = "resume", .flags = QVA_BUFFLAG_RESUME | QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_EXTERNAL, .record = false},
    {.name = "batch start", .flags = QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_EXTERNAL,
     .record = false},
    {.name = "format change", .flags = QVA_FORMATRECORD_VIDEO, .record = true},
};

// The graphs a reopened stream runs through.
struct ReopenGraph {
  uint32_t instances;
  bool scaled;  // coded at half the size: the scaler is the engine's input, the encoder behind it
  bool direct;  // qvavenc itself is the graph's encoder (instances is not used)
  std::string Name() const {
    return (direct ? std::string("qvavenc as the graph's encoder") : std::to_string(instances) + " instance(s)") +
           (scaled ? ", scaled" : "");
  }
};

// A delivery that finds no room for this long waits behind an encoder that takes nothing more.
constexpr uint32_t kDeliveryMs = 20000;
constexpr std::chrono::milliseconds kStreamEndWait{30000};

// The engine's configuration for a CIF clip coded through `graph`, and the coded size.
QVATengineConfig ReopenConfig(const RawVideo& clip, const ReopenGraph& graph, int* width, int* height) {
  RealEncodeJob job;
  job.source = &clip;
  job.subtype = QVA_MSUBTYPE_YUV420;
  job.instances = graph.instances;
  job.direct = graph.direct;
  QVATengineConfig config = RealEncodeConfig(job);
  *width = graph.scaled ? clip.width / 2 : clip.width;
  *height = graph.scaled ? clip.height / 2 : clip.height;
  config.targetVideo.width = config.targetVideo.secondWidth = *width;
  config.targetVideo.height = config.targetVideo.secondHeight = *height;
  return config;
}

// Reopens the driver's ended video input with `reopening` (a record carries `format`).
QVAStatus DeliverReopening(EngineDriver& driver, const Reopening& reopening, VideoMediaType format) {
  ComponentBuffer reopen{};
  reopen.flags = reopening.flags;
  reopen.frameworkMark = 1;
  if (reopening.record) {
    reopen.data = reinterpret_cast<uint8_t*>(&format);
    reopen.capacity = reopen.length = sizeof format;
  }
  return QVATengine_DeliverVideo(driver.engine, &reopen, 0, nullptr, 10000);
}

// The reopened streams a table codes, decoded strictly (-xerror) when the table ends. A stream
// coded byte for byte as an earlier one (the graphs code the same first stream) is written and
// decoded once, and all the distinct streams share one start of ffmpeg; each stream's checks
// still run under its own row's name.
class ReopenedStreams {
 public:
  explicit ReopenedStreams(std::string folder) : folder_(std::move(folder)) {}

  // Keeps a stream for the decode: its row's name, the size and frame count it must decode to,
  // and the pictures it must match (none: not compared). False when it cannot be written.
  bool Add(std::string name, const std::vector<uint8_t>& bytes, int width, int height, uint32_t frames,
           std::optional<RawVideo> reference) {
    auto found = std::find(distinct_.begin(), distinct_.end(), bytes);
    if (found == distinct_.end()) {
      if (!WriteFile(PathOf(distinct_.size()), bytes)) return false;
      found = distinct_.insert(distinct_.end(), bytes);
    }
    rows_.push_back({std::move(name), static_cast<size_t>(found - distinct_.begin()), width, height, frames,
                     std::move(reference)});
    return true;
  }

  void DecodeAndCheck() {
    std::vector<VideoDecode> decodes;
    for (size_t i = 0; i < distinct_.size(); ++i) decodes.push_back({PathOf(i)});
    const std::vector<DecodedVideo> decoded = DecodeVideos(decodes);
    for (const Row& row : rows_) {
      SCOPED_TRACE(row.name);
      const DecodedVideo& result = decoded[row.stream];
      EXPECT_TRUE(result.ok) << result.log;
      EXPECT_EQ(result.video.frames.size(), row.frames);
      EXPECT_EQ(result.video.width, row.width);
      EXPECT_EQ(result.video.height, row.height);
      if (row.reference) {
        EXPECT_GE(ComparePsnr(*row.reference, result.video).lumaMinimum, 30.0);
      }
    }
  }

 private:
  struct Row {
    std::string name;
    size_t stream;
    int width;
    int height;
    uint32_t frames;
    std::optional<RawVideo> reference;
  };
  std::string PathOf(size_t stream) const { return folder_ + "/reopened" + std::to_string(stream) + ".m2v"; }

  std::string folder_;
  std::vector<std::vector<uint8_t>> distinct_;
  std::vector<Row> rows_;
};

class RealEncode : public LoaderTest {
 protected:
  // Encodes, checks what every encode must give, and answers the stream's average Y-PSNR.
  // Encodes; the stream ends, every lent frame comes back exactly once, and no thread and no
  // library stays behind, whether the encode succeeds or not.
  RealEncodeResult EncodeLeavingNothingBehind(const RealEncodeJob& job) {
    InstallRealComponents(folder_, job.programStream);
    const uint32_t threadsBefore = ThreadCount();
    const RealEncodeResult result = EncodeThroughEngine(job);
    EXPECT_TRUE(result.opened);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.releasesPerFrame, std::vector<uint32_t>(job.frames, 1));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    for (const char* name : {"libqvavenc.so", "qvacmux.so", "libqvaaenc.so"}) {
      EXPECT_FALSE(IsLibraryMapped(folder_ + "/" + name)) << name;
    }
    return result;
  }

  // The N 15, M 3 plan: every group of pictures holds one I picture and, but for the last, at
  // least the 13 pictures of a stream's first group (one instance once cut each batch into 13
  // and 2 pictures, two I pictures in a row).
  static void ExpectGroupsOfPicturesAsPlanned(const std::vector<uint8_t>& es) {
    std::vector<std::string> groups;
    for (size_t i = 0; i + 5 < es.size(); ++i) {
      if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
      if (es[i + 3] == 0xB8) groups.emplace_back();
      if (es[i + 3] == 0x00 && !groups.empty()) groups.back() += "?IPB"[(es[i + 5] >> 3) & 3];
    }
    ASSERT_FALSE(groups.empty());
    for (size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(std::count(groups[g].begin(), groups[g].end(), 'I'), 1) << g << ": " << groups[g];
      if (g + 1 < groups.size()) {
        EXPECT_GE(groups[g].size(), 13u) << g << ": " << groups[g];
      }
    }
  }

  // With direct, qvavenc itself is the graph's encoder (neither multi-instance flag) and
  // instances is not used.
  double EncodeAndCheck(const RawVideo& source, uint32_t subtype, uint32_t instances, bool programStream,
                        bool direct = false) {
    SCOPED_TRACE(direct ? std::string("qvavenc as the graph's encoder") : std::to_string(instances) + " instance(s)");
    RealEncodeJob job;
    job.source = &source;
    job.frames = kFrames;
    job.subtype = subtype;
    job.instances = instances;
    job.programStream = programStream;
    job.direct = direct;
    const RealEncodeResult result = EncodeLeavingNothingBehind(job);
    // The leaf of the graph (the multiplexer, MULTIVENC or qvavenc) reached its end state: the
    // graph wait returns instead of running out its time (26).
    EXPECT_EQ(result.waited, QVA_SUCCESS);
    const std::string path = folder_ + (programStream ? "/out.mpg" : "/out.m2v");
    EXPECT_TRUE(WriteFile(path, result.stream));

    std::map<std::string, std::string> video = ProbeStream(path, "v:0", true);
    EXPECT_EQ(video["codec_name"], "mpeg2video");
    EXPECT_EQ(video["nb_read_frames"], std::to_string(kFrames));
    EXPECT_EQ(video["width"], std::to_string(kWidth));
    EXPECT_EQ(video["height"], std::to_string(kHeight));
    EXPECT_EQ(video["r_frame_rate"], "30000/1001");
    if (programStream) {
      EXPECT_EQ(ProbeFormat(path)["format_name"], "mpeg");
      std::map<std::string, std::string> audio = ProbeStream(path, "a:0");
      EXPECT_EQ(audio["codec_name"], "mp2");
      const double frameSeconds = 1001.0 / 30000.0;
      EXPECT_NEAR(std::stod(audio["duration"].empty() ? "0" : audio["duration"]),
                  std::stod(video["duration"].empty() ? "-1" : video["duration"]), frameSeconds);
    }

    if (!programStream) ExpectGroupsOfPicturesAsPlanned(result.stream);

    RawVideo decoded;
    std::string log;
    EXPECT_TRUE(DecodeVideo(path, decoded, {}, &log)) << log;  // -xerror
    EXPECT_EQ(decoded.frames.size(), kFrames);
    const PsnrReport psnr = ComparePsnr(source, decoded);
    for (size_t i = 0; i < psnr.lumaPerFrame.size(); ++i) {
      EXPECT_GE(psnr.lumaPerFrame[i], 30.0) << "frame " << i;
    }
    EXPECT_GE(psnr.lumaAverage, 35.0);
    return psnr.lumaAverage;
  }
};

TEST_F(RealEncode, TreeClipAsBottomUpVuyaOnOneAndFourInstances) {
  const RawVideo& clip = TreeClip();
  ASSERT_EQ(clip.frames.size(), kFrames);
  const double one = EncodeAndCheck(clip, QVA_MSUBTYPE_YUV444I, 1, false);
  const double four = EncodeAndCheck(clip, QVA_MSUBTYPE_YUV444I, 4, false);
  ExpectSameQuality(one, four);
}

TEST_F(RealEncode, Testsrc2AsPlanarOnOneAndFourInstances) {
  const RawVideo& clip = Testsrc2Clip();
  ASSERT_EQ(clip.frames.size(), kFrames);
  const double one = EncodeAndCheck(clip, QVA_MSUBTYPE_YUV420, 1, false);
  const double four = EncodeAndCheck(clip, QVA_MSUBTYPE_YUV420, 4, false);
  ExpectSameQuality(one, four);
}

TEST_F(RealEncode, AnH264TargetWhoseEncoderRefusesTheSizeFailsTheEngineWait) {
  // The H.264 encoder refuses an odd frame width: each qvavenc instance fails its configuration
  // on its first picture and ends its stream. The engine's wait answers that error (a bad
  // argument, not success), every frame still comes back once, the stream still ends, and
  // nothing is written.
  RawVideo clip;
  clip.width = 353;
  clip.height = 240;
  for (int i = 0; i < 10; ++i) clip.frames.emplace_back(clip.FrameBytes(), static_cast<uint8_t>(16 + 20 * i));
  for (uint32_t instances : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(instances) + " instance(s)");
    RealEncodeJob job;
    job.source = &clip;
    job.frames = 10;
    job.subtype = QVA_MSUBTYPE_YUV420;
    job.instances = instances;
    job.codec = QVA_MSUBTYPE_H264;
    const RealEncodeResult result = EncodeLeavingNothingBehind(job);
    EXPECT_EQ(result.waited, QVA_ERR_BADARG);
    EXPECT_TRUE(result.stream.empty());
  }
}

// The engine's own qvavenc, without MULTIVENC, as a direct user of the engine configures it.
TEST_F(RealEncode, Testsrc2ThroughTheEncoderAsTheGraphLeaf) {
  const RawVideo& clip = Testsrc2Clip();
  ASSERT_EQ(clip.frames.size(), kFrames);
  EncodeAndCheck(clip, QVA_MSUBTYPE_YUV420, 1, false, true);
}

// An MPEG-4 Part 2 target ({0x40000, MPV4}): the elementary stream decodes strictly with every
// frame at its size and rate, near the source, and the engine's wait answers success.
TEST_F(RealEncode, Mpeg4TargetDecodesStrictly) {
  const RawVideo& clip = Testsrc2Clip();
  ASSERT_EQ(clip.frames.size(), kFrames);
  RealEncodeJob job;
  job.source = &clip;
  job.frames = kFrames;
  job.subtype = QVA_MSUBTYPE_YUV420;
  job.codec = QVA_MSUBTYPE_MPV4;
  const RealEncodeResult result = EncodeLeavingNothingBehind(job);
  EXPECT_EQ(result.waited, QVA_SUCCESS);
  const std::string path = folder_ + "/out.m4v";
  ASSERT_TRUE(WriteFile(path, result.stream));
  std::map<std::string, std::string> video = ProbeStream(path, "v:0");
  EXPECT_EQ(video["codec_name"], "mpeg4");
  EXPECT_EQ(video["width"], std::to_string(kWidth));
  EXPECT_EQ(video["height"], std::to_string(kHeight));
  EXPECT_EQ(video["r_frame_rate"], "30000/1001");
  RawVideo decoded;
  std::string log;
  DecodeOptions options;
  options.inputArgs = {"-f", "m4v"};
  EXPECT_TRUE(DecodeVideo(path, decoded, options, &log)) << log;  // -xerror
  EXPECT_EQ(decoded.frames.size(), kFrames);
  const PsnrReport psnr = ComparePsnr(clip, decoded);
  EXPECT_GE(psnr.lumaAverage, 32.0);
  std::printf("MPEG-4 through the engine: average Y-PSNR %.2f dB, %zu bytes\n", psnr.lumaAverage,
              result.stream.size());
}

// An interlaced VC-1 target ({0x40000, VC1}) on two instances: frames woven from two instants
// are coded as interlaced frame pictures in the advanced profile, one GOP an instance; the
// elementary stream decodes strictly, every frame interlaced and top field first, near the source.
TEST_F(RealEncode, InterlacedVc1TargetDecodesStrictly) {
  ORX_RELEASE_ONLY();  // the component's tests code interlaced VC-1 in the sanitized builds
  constexpr int kInterlacedFrames = 30;
  RawVideo clip;
  std::string log;
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=720x480:rate=60000/1001,tinterlace=interleave_top",
                                 kInterlacedFrames, clip, &log))
      << log;
  RealEncodeJob job;
  job.source = &clip;
  job.frames = kInterlacedFrames;
  job.subtype = QVA_MSUBTYPE_YUV420;
  job.instances = 2;
  job.codec = QVA_MSUBTYPE_VC1;
  job.interlaced = true;
  const RealEncodeResult result = EncodeLeavingNothingBehind(job);
  EXPECT_EQ(result.waited, QVA_SUCCESS);
  const std::string path = folder_ + "/out.vc1";
  ASSERT_TRUE(WriteFile(path, result.stream));
  RawVideo decoded;
  DecodeOptions options;
  options.inputArgs = {"-err_detect", "explode", "-f", "vc1"};
  EXPECT_TRUE(DecodeVideo(path, decoded, options, &log)) << log;  // -xerror
  EXPECT_EQ(decoded.frames.size(), static_cast<size_t>(kInterlacedFrames));
  EXPECT_EQ(decoded.width, kWidth);
  EXPECT_EQ(decoded.height, kHeight);
  const ProcessResult probe = RunProcess({RequireProgram("ffprobe"), "-v", "error", "-f", "vc1", "-show_entries",
                                          "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", path});
  EXPECT_EQ(probe.out.find("0"), std::string::npos) << "a frame not interlaced or bottom field first";
  const PsnrReport psnr = ComparePsnr(clip, decoded);
  EXPECT_GE(psnr.lumaAverage, 32.0);
  std::printf("interlaced VC-1 through the engine: average Y-PSNR %.2f dB, %zu bytes\n", psnr.lumaAverage,
              result.stream.size());
}

// After its end MULTIVENC has ended its qvavenc instances; a buffer that reopens the ended input
// (resume, batch start or a format record) starts the next stream, which is coded as the first was,
// with MULTIVENC as the engine's input and behind the scaler. Every frame after the reopening used
// to find no instance: it was given back unused, an error was reported, and the second stream never
// reached the write callback. Behind the scaler the encoder stayed paused after its end.
// The same holds for qvavenc as the graph's own encoder. Behind the scaler it gets each end twice
// (the scaler's and its framework's): it paused on the second too, which the reopening played
// ahead of the next stream, and the next stream's frames waited for ever behind it.
TEST_F(RealEncode, AVideoStreamReopenedAfterItsEndIsCoded) {
  constexpr uint32_t kPerStream = 12;
  RawVideo clip;
  std::string log;
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=352x288:rate=30000/1001", 2 * kPerStream, clip, &log)) << log;
  InstallRealComponents(folder_, false);
  std::filesystem::copy_file(std::filesystem::path(LibraryDir()) / "qvavscaler.so",
                             std::filesystem::path(folder_) / "qvavscaler.so",
                             std::filesystem::copy_options::overwrite_existing);
  const ReopenGraph graphs[] = {{.instances = 1, .scaled = false, .direct = false},
                                {.instances = 2, .scaled = false, .direct = false},
                                {.instances = 2, .scaled = true, .direct = false},
                                {.instances = 1, .scaled = false, .direct = true},
                                {.instances = 1, .scaled = true, .direct = true}};
  ReopenedStreams streams(folder_);
  for (const ReopenGraph& graph : graphs) {
    for (const Reopening& reopening : kReopenings) {
      SCOPED_TRACE(std::string(reopening.name) + ", " + graph.Name());
      int width = 0;
      int height = 0;
      const QVATengineConfig config = ReopenConfig(clip, graph, &width, &height);
      EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
      ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
      ASSERT_EQ(driver.Run(), QVA_SUCCESS);
      for (uint32_t stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const size_t first = driver.sink.PieceCount();
        if (stream == 1) {
          ASSERT_EQ(DeliverReopening(driver, reopening, config.sourceVideo), QVA_SUCCESS);
        }
        RawVideo part;
        part.width = clip.width;
        part.height = clip.height;
        for (uint32_t i = stream * kPerStream; i < (stream + 1) * kPerStream; ++i) {
          ASSERT_EQ(driver.DeliverFrame(clip.frames[i], i * 1001 / 30, reinterpret_cast<void*>(uintptr_t{i} + 1),
                                        kDeliveryMs),
                    QVA_SUCCESS)
              << "frame " << i;
          part.frames.push_back(clip.frames[i]);
        }
        ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
        bool ended = false;
        const std::vector<uint8_t> bytes = driver.sink.StreamFrom(first, kStreamEndWait, &ended);
        EXPECT_TRUE(ended);
        // Scaled, the pictures are the scaler's, which no reader here reproduces.
        ASSERT_TRUE(streams.Add(std::string(reopening.name) + ", " + graph.Name() + ", stream " + std::to_string(stream),
                                bytes, width, height, kPerStream,
                                graph.scaled ? std::nullopt : std::optional<RawVideo>(part)));
        // The stream is coded at the size of the last: MULTIVENC tells downstream its format once,
        // ahead of the first stream, and not again; qvavenc announces it with each format record
        // it takes.
        {
          std::lock_guard<std::mutex> lock(driver.sink.mutex);
          const auto records = std::count_if(driver.sink.pieces.begin() + static_cast<std::ptrdiff_t>(first),
                                             driver.sink.pieces.end(),
                                             [](const WrittenPiece& piece) { return piece.flags & QVA_BUFFLAG_FORMAT; });
          EXPECT_EQ(records, stream == 0 || (graph.direct && reopening.record) ? 1 : 0);
        }
      }
      driver.Finish();
      EXPECT_EQ(driver.waited, QVA_SUCCESS);
      EXPECT_EQ(driver.sink.releases.load(), 2 * kPerStream);
      EXPECT_FALSE(IsLibraryMapped(folder_ + "/libqvavenc.so"));
    }
  }
  streams.DecodeAndCheck();
}

// A stream reopened and ended with no frame between still ends: the caller sees its end, and the
// stream reopened after it is coded whole. Behind the scaler qvavenc gets each end twice, so it
// must tell the end of the empty stream from the second end of the stream before it. MULTIVENC
// (one or two instances, behind the scaler or not) sent no end for a stream reopened by a resume or
// batch start marker: its end word still held the end of the stream before, and no instance coded
// anything that could carry one.
TEST_F(RealEncode, AVideoStreamReopenedAndEndedWithNoFrameStillEnds) {
  constexpr uint32_t kPerStream = 6;
  RawVideo clip;
  std::string log;
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=352x288:rate=30000/1001", 2 * kPerStream, clip, &log)) << log;
  InstallRealComponents(folder_, false);
  std::filesystem::copy_file(std::filesystem::path(LibraryDir()) / "qvavscaler.so",
                             std::filesystem::path(folder_) / "qvavscaler.so",
                             std::filesystem::copy_options::overwrite_existing);
  const ReopenGraph graphs[] = {{.instances = 1, .scaled = false, .direct = false},
                                {.instances = 2, .scaled = false, .direct = false},
                                {.instances = 1, .scaled = true, .direct = false},
                                {.instances = 2, .scaled = true, .direct = false},
                                {.instances = 1, .scaled = false, .direct = true},
                                {.instances = 1, .scaled = true, .direct = true}};
  // Frames of the first and last stream; the stream between them has none.
  const uint32_t framesOf[] = {kPerStream, 0, kPerStream};
  ReopenedStreams streams(folder_);
  for (const ReopenGraph& graph : graphs) {
    for (const Reopening& reopening : kReopenings) {
      SCOPED_TRACE(std::string(reopening.name) + ", " + graph.Name());
      int width = 0;
      int height = 0;
      const QVATengineConfig config = ReopenConfig(clip, graph, &width, &height);
      EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
      ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
      ASSERT_EQ(driver.Run(), QVA_SUCCESS);
      uint32_t next = 0;
      for (uint32_t stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const size_t first = driver.sink.PieceCount();
        const uint32_t endsBefore = driver.sink.endOfStream.load();
        if (stream != 0) {
          ASSERT_EQ(DeliverReopening(driver, reopening, config.sourceVideo), QVA_SUCCESS);
        }
        for (uint32_t k = 0; k < framesOf[stream]; ++k, ++next) {
          ASSERT_EQ(driver.DeliverFrame(clip.frames[next], next * 1001 / 30,
                                        reinterpret_cast<void*>(uintptr_t{next} + 1), kDeliveryMs),
                    QVA_SUCCESS)
              << "frame " << next;
        }
        ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
        EXPECT_TRUE(driver.sink.WaitUntil([&] { return driver.sink.endOfStream.load() > endsBefore; },
                                          kStreamEndWait))
            << "the stream's end did not reach the write callback";
        if (framesOf[stream] == 0) continue;
        bool ended = false;
        const std::vector<uint8_t> bytes = driver.sink.StreamFrom(first, kStreamEndWait, &ended);
        EXPECT_TRUE(ended);
        ASSERT_TRUE(streams.Add(std::string(reopening.name) + ", " + graph.Name() + ", stream " + std::to_string(stream),
                                bytes, width, height, kPerStream, std::nullopt));
      }
      driver.Finish();
      EXPECT_EQ(driver.waited, QVA_SUCCESS);
      EXPECT_EQ(driver.sink.releases.load(), 2 * kPerStream);
      EXPECT_FALSE(IsLibraryMapped(folder_ + "/libqvavenc.so"));
    }
  }
  streams.DecodeAndCheck();
}

// A stream reopened by a format record at another frame size is coded at that size, and
// MULTIVENC tells downstream so, as it did for the first stream: a format record with the stream's
// size comes ahead of each stream's first picture. The second stream's record used to be dropped,
// so a multiplexer kept the first size and sequence header. The two streams joined decode
// strictly, each picture at its stream's size.
TEST_F(RealEncode, AVideoStreamReopenedAtAnotherSizeSendsItsFormatDownstream) {
  constexpr uint32_t kPerStream = 12;
  struct Size {
    int width;
    int height;
  };
  const Size sizes[] = {{352, 288}, {176, 144}};
  RawVideo clips[2];
  std::string log;
  for (int s = 0; s < 2; ++s) {
    const std::string source = "testsrc2=size=" + std::to_string(sizes[s].width) + "x" +
                               std::to_string(sizes[s].height) + ":rate=30000/1001";
    ASSERT_TRUE(GenerateLavfiVideo(source, kPerStream, clips[s], &log)) << log;
  }
  InstallRealComponents(folder_, false);
  for (uint32_t instances : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(instances) + " instance(s)");
    RealEncodeJob job;
    job.source = &clips[0];
    job.subtype = QVA_MSUBTYPE_YUV420;
    job.instances = instances;
    EngineDriver driver(RealEncodeConfig(job), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<uint8_t> joined;
    for (uint32_t stream = 0; stream < 2; ++stream) {
      SCOPED_TRACE("stream " + std::to_string(stream));
      const size_t first = driver.sink.PieceCount();
      if (stream == 1) {
        VideoMediaType format = RealEncodeConfig(job).sourceVideo;
        format.width = format.secondWidth = sizes[1].width;
        format.height = format.secondHeight = sizes[1].height;
        ComponentBuffer reopen{};
        reopen.flags = QVA_FORMATRECORD_VIDEO;
        reopen.frameworkMark = 1;
        reopen.data = reinterpret_cast<uint8_t*>(&format);
        reopen.capacity = reopen.length = sizeof format;
        ASSERT_EQ(QVATengine_DeliverVideo(driver.engine, &reopen, 0, nullptr, 10000), QVA_SUCCESS);
      }
      for (uint32_t i = 0; i < kPerStream; ++i) {
        const uint32_t frame = stream * kPerStream + i;
        ASSERT_EQ(driver.DeliverFrame(clips[stream].frames[i], frame * 1001 / 30,
                                      reinterpret_cast<void*>(uintptr_t{frame} + 1)),
                  QVA_SUCCESS);
      }
      ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
      bool ended = false;
      const std::vector<uint8_t> bytes = driver.sink.StreamFrom(first, std::chrono::milliseconds(30000), &ended);
      EXPECT_TRUE(ended);
      joined.insert(joined.end(), bytes.begin(), bytes.end());
      const std::string path = folder_ + "/stream" + std::to_string(stream) + ".m2v";
      ASSERT_TRUE(WriteFile(path, bytes));
      RawVideo decoded;
      EXPECT_TRUE(DecodeVideo(path, decoded, {}, &log)) << log;  // -xerror
      EXPECT_EQ(decoded.frames.size(), kPerStream);
      EXPECT_EQ(decoded.width, sizes[stream].width);
      EXPECT_EQ(decoded.height, sizes[stream].height);
      EXPECT_GE(ComparePsnr(clips[stream], decoded).lumaMinimum, 30.0);
      // The stream's format record, ahead of its first picture.
      std::optional<VideoMediaType> announced;
      {
        std::lock_guard<std::mutex> lock(driver.sink.mutex);
        for (size_t i = first; i < driver.sink.pieces.size(); ++i) {
          const WrittenPiece& piece = driver.sink.pieces[i];
          if (piece.flags & QVA_BUFFLAG_FORMAT) {
            if (piece.data.size() >= sizeof(VideoMediaType)) {
              announced.emplace();
              std::memcpy(&*announced, piece.data.data(), sizeof(VideoMediaType));
            }
          } else if (!piece.data.empty()) {
            break;
          }
        }
      }
      ASSERT_TRUE(announced.has_value()) << "no format record ahead of the stream's first picture";
      EXPECT_EQ(announced->width, static_cast<uint32_t>(sizes[stream].width));
      EXPECT_EQ(announced->height, static_cast<uint32_t>(sizes[stream].height));
    }
    driver.Finish();
    EXPECT_EQ(driver.waited, QVA_SUCCESS);
    EXPECT_EQ(driver.sink.releases.load(), 2 * kPerStream);

    const std::string path = folder_ + "/joined.m2v";
    ASSERT_TRUE(WriteFile(path, joined));
    const ProcessResult decoded = DecodeStrictly(path);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    // Each picture's size, in order. ffmpeg's MPEG-2 decoder drops the last reference picture of
    // a sequence that a sequence of another size follows (it outputs it only at the file's end),
    // so the first stream shows 11 or 12 pictures here; each stream alone decoded 12 above.
    const ProcessResult probe = RunProcess({RequireProgram("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                            "-show_entries", "frame=width,height", "-of", "csv=p=0", path});
    std::vector<std::string> pictureSizes;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const size_t second = line.find(',', line.find(',') + 1);
      pictureSizes.push_back(line.substr(0, second));
    }
    const std::string firstSize = std::to_string(sizes[0].width) + "," + std::to_string(sizes[0].height);
    const std::string secondSize = std::to_string(sizes[1].width) + "," + std::to_string(sizes[1].height);
    const auto firstEnd = std::find_if(pictureSizes.begin(), pictureSizes.end(),
                                       [&](const std::string& size) { return size != firstSize; });
    EXPECT_GE(firstEnd - pictureSizes.begin(), static_cast<std::ptrdiff_t>(kPerStream) - 1) << probe.out;
    EXPECT_EQ(std::vector<std::string>(firstEnd, pictureSizes.end()), std::vector<std::string>(kPerStream, secondSize))
        << probe.out;
  }
}

TEST_F(RealEncode, ProgramStreamWithMpegAudio) {
  const RawVideo& clip = Testsrc2Clip();
  ASSERT_EQ(clip.frames.size(), kFrames);
  EncodeAndCheck(clip, QVA_MSUBTYPE_YUV420, 2, true);
}

}  // namespace
}  // namespace orx::test
