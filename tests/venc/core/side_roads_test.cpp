// The encoder's side roads, reached only through settings or request fields that an export
// never sets, driven on CVideoEncoder directly: horizontal halving, the vertical modes, the noise
// filter (through SetAuxParams), an overlay, the row road that reordering keeps (no-search
// records), packed 4:2:2 input, settings that ask for 4:2:2 coding and user quantiser matrices.
// Each gives a stream that ffmpeg decodes at the expected size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "media/media_codes.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/gop_plan.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {
namespace {

constexpr int kFrames = 11;  // ends on a B picture of an M 3 plan

struct SideRoad {
  const char* name;
  int codedWidth, codedHeight;  // the settings' picture size (the input is 720x576)
  void (*adjust)(EncoderSettings& s);
  uint32_t fourcc;
  int32_t aux[3];  // SetAuxParams after Open; aux[0] 0 leaves it
  bool overlay;
  // Also encoded under the sanitizers. The rows left to the release run take only input
  // conversions, downscales and noise filters that the preprocessor's own tests run there, and
  // the kept rows take the same roads through the rest of the encoder.
  bool sanitized = false;
};

// The input frame in a kind: planar 4:2:0 as it is, or packed 4:2:2 with each chroma row used
// for both of its rows.
std::vector<uint8_t> InputFrame(const std::vector<uint8_t>& i420, uint32_t fourcc, int w, int h) {
  if (fourcc != FOURCC_UYVY && fourcc != FOURCC_YUY2) return i420;
  std::vector<uint8_t> packed(static_cast<size_t>(2) * w * h);
  const uint8_t* cb = i420.data() + static_cast<size_t>(w) * h;
  const uint8_t* cr = cb + static_cast<size_t>(w / 2) * (h / 2);
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < w / 2; ++k) {
      uint8_t* q = packed.data() + static_cast<size_t>(y) * 2 * w + 4 * k;
      const uint8_t y0 = i420[static_cast<size_t>(y) * w + 2 * k], y1 = i420[static_cast<size_t>(y) * w + 2 * k + 1];
      const uint8_t u = cb[(y / 2) * (w / 2) + k], v = cr[(y / 2) * (w / 2) + k];
      const uint8_t order[2][4] = {{u, y0, v, y1}, {y0, u, y1, v}};
      std::memcpy(q, order[fourcc == FOURCC_UYVY ? 0 : 1], 4);
    }
  }
  return packed;
}

std::vector<uint8_t> EncodeDirect(const SideRoad& road, const SourceVideo& source, bool* reordering) {
  VideoMediaType input = PlanarFormat(QVA_MSUBTYPE_YUV420, 720, 576, 25000);
  VideoMediaType output = Mpeg2Format(road.codedWidth, road.codedHeight, 25000, 5000000);
  EncoderSettings s = ComponentSettings(ExportParams(15, 3, 5000000), input, output);
  road.adjust(s);
  CollectingBitStream out;
  s.bitStream = &out;
  IMPEGVideoEncoder* encoder = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&encoder, 0));
  if (encoder == nullptr) return {};
  EXPECT_TRUE(encoder->Configure(&s));
  EXPECT_TRUE(encoder->Open());
  // After the open, which clears the region word.
  if (road.aux[0] != 0) encoder->SetAuxParams(road.aux);
  *reordering = static_cast<CVideoEncoder*>(encoder)->Settings().reorderPictures != 0;
  // A 64x48 square of white on the luma plane, full weights, at (100, 200).
  std::vector<uint8_t> overlayLuma(64 * 48, 235), overlayChroma(64 * 24, 128), weights(64 * 48, 255);
  PictureOverlay overlay{64, 48, 64, 100, 200, overlayLuma.data(), overlayChroma.data(), weights.data(),
                         weights.data(), 255};
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> frame = InputFrame(source.Frame(i), road.fourcc, 720, 576);
    EncodeFrameRequest request{};
    request.data = frame.data();
    request.fourcc = road.fourcc;
    request.timeStamp = 40 * i;
    request.width = 720;
    request.height = 576;
    request.flags = ENCODE_TOP_FIELD_FIRST | (s.progressiveSequence != 0 ? ENCODE_PROGRESSIVE_FRAME : 0);
    request.overlay = road.overlay ? &overlay : nullptr;
    EXPECT_GE(encoder->EncodeFrame(&request), 1) << i;
  }
  encoder->Drain();
  encoder->Finish();
  encoder->Close();
  encoder->Release();
  return out.Collected();
}

void NoChange(EncoderSettings&) {}
// The macroblock encoders code 4:2:0 whatever chroma format the settings ask for; the stream
// must say so.
void AskedFor422(EncoderSettings& s) { s.chromaFormat = 2; }
// Weights that rise with the frequency, other than the default ones, for both kinds of block.
void UserMatrices(EncoderSettings& s) {
  static uint8_t intra[64], nonIntra[64];
  for (int i = 0; i < 64; ++i) {
    intra[i] = static_cast<uint8_t>(i == 0 ? 8 : 12 + (i / 8) + 2 * (i % 8));
    nonIntra[i] = static_cast<uint8_t>(14 + 3 * (i / 8) + (i % 8));
  }
  s.loadIntraMatrix = s.loadNonIntraMatrix = 1;
  s.userIntraMatrix = intra;
  s.userNonIntraMatrix = nonIntra;
}
void Halving(EncoderSettings& s) { s.horizontalHalving = 1; }
void OneField(EncoderSettings& s) { s.verticalMode = 1; }
void VerticalHalf(EncoderSettings& s) { s.verticalMode = 2; }
void HalvingBothWays(EncoderSettings& s) {
  s.horizontalHalving = 1;
  s.verticalMode = 2;
}
// The derivation asks for reordering; the checks keep it only with both records searching nothing.
void NoSearch(EncoderSettings& s) {
  s.reorderPictures = 1;
  s.searchParams[0].noSearch = s.searchParams[1].noSearch = 1;
}

// The stream at `path` decodes strictly, into `decoded`, at the size and frame count given.
// DecodeVideo's run is the strict decode: -xerror ends it with a failing status at the first
// decoding error, which fails the assertion with ffmpeg's text.
void ExpectDecodesAtSize(const std::string& path, int width, int height, int frames,
                         orx::test::RawVideo& decoded) {
  std::string log;
  ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, {}, &log)) << log;
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  EXPECT_EQ(decoded.frames.size(), static_cast<size_t>(frames));
}

// The luma PSNR of decoded pictures against the first `frames` of a source as ffmpeg's psnr
// filter sums it: the mean over the frames of each frame's squared error per sample, in dB
// (infinite when they match). The pictures are at hand from the decode that sized them, so no
// second decode runs for it.
double DecodedLumaPsnr(const orx::test::RawVideo& decoded, const SourceVideo& source, int frames) {
  const size_t luma = static_cast<size_t>(source.width) * source.height;
  if (decoded.width != source.width || decoded.height != source.height ||
      decoded.frames.size() < static_cast<size_t>(frames) || frames <= 0)
    return -1.0;
  double meanSquaredError = 0;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> expected = source.Frame(i);
    const std::vector<uint8_t>& got = decoded.frames[static_cast<size_t>(i)];
    uint64_t sum = 0;
    for (size_t at = 0; at < luma; ++at) {
      const int d = int(expected[at]) - int(got[at]);
      sum += static_cast<uint64_t>(d * d);
    }
    meanSquaredError += double(sum) / double(luma);
  }
  meanSquaredError /= frames;
  return meanSquaredError > 0 ? 10.0 * std::log10(255.0 * 255.0 / meanSquaredError) : INFINITY;
}

TEST(SideRoads, EachDecodesAtItsSize) {
  const SourceVideo source = TreeSource(720, 576, kFrames);
  const SideRoad roads[] = {
      {"halving", 360, 576, Halving, FOURCC_I420, {0, 0, 0}, false},
      {"vertical mode 1", 720, 288, OneField, FOURCC_I420, {0, 0, 0}, false},
      {"vertical mode 2", 720, 288, VerticalHalf, FOURCC_I420, {0, 0, 0}, false},
      {"halving and vertical mode 2", 360, 288, HalvingBothWays, FOURCC_I420, {0, 0, 0}, false, true},
      {"noise filter 1", 720, 576, NoChange, FOURCC_I420, {1, 40, -1}, false},
      {"noise filter 2", 720, 576, NoChange, FOURCC_I420, {2, 40, -1}, false},
      {"noise filter 2 on the right half", 720, 576, NoChange, FOURCC_I420, {2, 80, 2}, false, true},
      {"overlay", 720, 576, NoChange, FOURCC_I420, {0, 0, 0}, true, true},
      {"row road", 720, 576, NoSearch, FOURCC_I420, {0, 0, 0}, false, true},
      {"UYVY", 720, 576, NoChange, FOURCC_UYVY, {0, 0, 0}, false, true},
      {"YUY2", 720, 576, NoChange, FOURCC_YUY2, {0, 0, 0}, false},
      {"4:2:2 asked for", 720, 576, AskedFor422, FOURCC_I420, {0, 0, 0}, false, true},
      {"user matrices", 720, 576, UserMatrices, FOURCC_I420, {0, 0, 0}, false, true},
  };
  for (const SideRoad& road : roads) {
    if (kOrxSanitizedBuild && !road.sanitized) continue;
    SCOPED_TRACE(road.name);
    bool reordering = false;
    const std::vector<uint8_t> stream = EncodeDirect(road, source, &reordering);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(reordering, road.adjust == NoSearch);
    const std::string path = WriteStreamFile(stream, "venc_side_roads", "road.m2v");
    orx::test::RawVideo decoded;
    ExpectDecodesAtSize(path, road.codedWidth, road.codedHeight, kFrames, decoded);
    if (HasFatalFailure()) return;
    if (road.codedWidth == 720 && road.codedHeight == 576 && !road.overlay && !decoded.frames.empty()) {
      // Full-size roads keep the picture: close to the source.
      orx::test::RawVideo original;
      original.width = 720;
      original.height = 576;
      for (int i = 0; i < kFrames; ++i) original.frames.push_back(source.Frame(i));
      const double psnr = orx::test::ComparePsnr(original, decoded).lumaAverage;
      EXPECT_GT(psnr, 30.0) << psnr;
    }
    if (road.overlay && !decoded.frames.empty()) {
      // The overlay's middle is white in every picture.
      for (const auto& f : decoded.frames) EXPECT_NEAR(f[(200 + 24) * 720 + 100 + 32], 235, 4);
    }
  }
}

// What ffprobe reads of each decoded frame, in display order: whether its top field comes first
// and whether its first field is shown again.
struct FrameFields {
  int topFieldFirst = -1;
  int repeatPict = -1;
  bool operator==(const FrameFields&) const = default;
};

std::vector<FrameFields> ProbeFrameFields(const std::string& path) {
  const orx::test::ProcessResult run =
      orx::test::RunProcess({orx::test::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                             "frame=top_field_first,repeat_pict", "-of", "compact", path});
  std::vector<FrameFields> frames;
  std::istringstream lines(run.out);
  std::string line;
  auto valueOf = [&](const std::string& key) {
    const size_t at = line.find(key + "=");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 1));
  };
  while (std::getline(lines, line)) {
    if (line.rfind("frame|", 0) == 0) frames.push_back({valueOf("top_field_first"), valueOf("repeat_pict")});
  }
  return frames;
}

// The field flags of each request reach the stream: an interlaced sequence coded top or bottom
// field first, and film at 29.97 frames/s in the 3:2 cadence (a repeated first field on every
// second frame, the field order turning with each repeat). ffmpeg decodes every stream strictly,
// ffprobe reads each frame's flags back, and the pictures stay close to the source.
TEST(SideRoads, FieldOrderAndRepeatedFieldsReadBack) {
  ORX_RELEASE_ONLY();  // a table of encodes
  constexpr int kFrames = 12;
  constexpr uint32_t kCadence[4] = {ENCODE_TOP_FIELD_FIRST | ENCODE_REPEAT_FIRST_FIELD, 0, ENCODE_REPEAT_FIRST_FIELD,
                                    ENCODE_TOP_FIELD_FIRST};
  struct Row {
    const char* name;
    int height;
    uint32_t frameRate;
    std::string graph;
    bool filmCadence;  // else every frame interlaced, top first as the graph's fields are
    bool topFirst;
  };
  const Row rows[] = {
      {.name = "top field first", .height = 576, .frameRate = 25000,
       .graph = "testsrc2=size=720x576:rate=50,tinterlace=mode=interleave_top", .filmCadence = false, .topFirst = true},
      {.name = "bottom field first", .height = 576, .frameRate = 25000,
       .graph = "testsrc2=size=720x576:rate=50,tinterlace=mode=interleave_bottom", .filmCadence = false,
       .topFirst = false},
      {.name = "3:2 cadence", .height = 480, .frameRate = 29970, .graph = "testsrc2=size=720x480:rate=24000/1001",
       .filmCadence = true, .topFirst = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SourceVideo source = LavfiSource(row.graph, 720, row.height, kFrames);
    ASSERT_GE(source.frames, kFrames);
    const VideoMediaType input = PlanarFormat(QVA_MSUBTYPE_YUV420, 720, row.height, row.frameRate);
    EncoderSettings s =
        ComponentSettings(ExportParams(15, 3, 6000000), input, Mpeg2Format(720, row.height, row.frameRate, 6000000));
    ASSERT_EQ(s.progressiveSequence, 0);
    CollectingBitStream out;
    s.bitStream = &out;
    IMPEGVideoEncoder* encoder = nullptr;
    ASSERT_TRUE(NewMPEGVideoEncoder(&encoder, 0));
    ASSERT_TRUE(encoder->Configure(&s));
    ASSERT_TRUE(encoder->Open());
    std::vector<FrameFields> expected;
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<uint8_t> frame = source.Frame(i);
      EncodeFrameRequest request{};
      request.data = frame.data();
      request.fourcc = FOURCC_I420;
      request.width = 720;
      request.height = row.height;
      if (row.filmCadence) {
        request.flags = ENCODE_PROGRESSIVE_FRAME | kCadence[i % 4];
        request.timeStamp = (1001 * i + 12) / 24;
      } else {
        request.flags = row.topFirst ? ENCODE_TOP_FIELD_FIRST : 0;
        request.timeStamp = 40 * i;
      }
      expected.push_back({(request.flags & ENCODE_TOP_FIELD_FIRST) != 0 ? 1 : 0,
                          (request.flags & ENCODE_REPEAT_FIRST_FIELD) != 0 ? 1 : 0});
      EXPECT_GE(encoder->EncodeFrame(&request), 1) << i;
    }
    encoder->Drain();
    encoder->Finish();
    encoder->Close();
    encoder->Release();
    const std::string path = WriteStreamFile(out.Collected(), "venc_side_roads", "fields.m2v");
    orx::test::RawVideo decoded;
    ExpectDecodesAtSize(path, 720, row.height, kFrames, decoded);
    EXPECT_EQ(ProbeFrameFields(path), expected);
    const double psnr = DecodedLumaPsnr(decoded, source, kFrames);
    EXPECT_GT(psnr, 35.0) << psnr;
  }
}

// Whether each decoded frame, in display order, is interlaced and has its top field first.
std::vector<std::pair<int, int>> ProbeInterlacedFlags(const std::string& path) {
  const orx::test::ProcessResult run =
      orx::test::RunProcess({orx::test::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                             "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", path});
  std::vector<std::pair<int, int>> frames;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    int interlaced = -1, topFirst = -1;
    if (std::sscanf(line.c_str(), "%d,%d", &interlaced, &topFirst) == 2) frames.push_back({interlaced, topFirst});
  }
  return frames;
}

thread_local std::map<int, std::vector<uint8_t>>* t_fieldReconstructions = nullptr;
thread_local int t_fieldWidth = 0;
thread_local int t_fieldHeight = 0;

void KeepFieldReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_fieldReconstructions != nullptr) {
    (*t_fieldReconstructions)[displayNumber] = PlanarReconstruction(*stats, t_fieldWidth, t_fieldHeight);
  }
}

// Interlaced sequences whose fields end inside a macroblock row (a field of 135, 60, 17 or 122
// lines), coded top or bottom field first as the component derives them for each codec: every
// picture decodes strictly, interlaced with the asked field first, to the encoder's
// reconstruction (byte for byte where the decoder's inverse transform is the encoder's, else
// within 50 dB) and close to the source. VC-1 shows its coded height (whole macroblock pairs,
// or whole chroma line pairs), so its decode is cropped to the picture first. H.264 at 244
// lines stays interlaced; heights off its four-line step are coded progressive and have rows
// of their own elsewhere.
TEST(SideRoads, InterlacedHeightsOffTheFieldGridKeepEitherFieldOrder) {
  constexpr int kFrames = 10;
  struct Row {
    const char* name;
    uint32_t subtype;
    int width, height;
    int decodedHeight;  // what the decoder shows
    bool exact;  // the decoder's inverse transform is the encoder's
  };
  const Row rows[] = {
      {"MPEG-2 352x270", QVA_MSUBTYPE_MPV2, 352, 270, 270, false},
      {"MPEG-2 32x34", QVA_MSUBTYPE_MPV2, 32, 34, 34, false},
      {"H.264 176x120", QVA_MSUBTYPE_H264, 176, 120, 120, true},
      {"H.264 352x244", QVA_MSUBTYPE_H264, 352, 244, 244, true},
      {"VC-1 352x270", QVA_MSUBTYPE_VC1, 352, 270, 288, true},
      {"VC-1 176x120", QVA_MSUBTYPE_VC1, 176, 120, 120, true},
      {"MPEG-4 Part 2 352x270", QVA_MSUBTYPE_MPV4, 352, 270, 270, false},
      {"MPEG-4 Part 2 32x34", QVA_MSUBTYPE_MPV4, 32, 34, 34, false},
  };
  // Each row and field order is coded first; the strict decodes of all the streams then share
  // one start of ffmpeg, and each stream is checked against its own decode.
  struct Coded {
    const Row* row;
    bool topFirst;
    std::string label;
    SourceVideo source;
    std::string path;
    std::map<int, std::vector<uint8_t>> reconstructions;
  };
  std::vector<Coded> coded;
  const auto code = [&](const Row& row, bool topFirst) {
    Coded c{&row, topFirst, std::string(row.name) + (topFirst ? " top field first" : " bottom field first"), {}, {}, {}};
    SCOPED_TRACE(c.label);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    c.source = LavfiSource("testsrc2=size=" + size + ":rate=50,tinterlace=mode=" +
                               (topFirst ? "interleave_top" : "interleave_bottom"),
                           row.width, row.height, kFrames);
    ASSERT_GE(c.source.frames, kFrames);
    const uint32_t bitRate = row.width * row.height > 10000 ? 4000000 : 1000000;
    VideoMediaType output = Mpeg2Format(row.width, row.height, 25000, bitRate);
    output.subtype = row.subtype;
    EncoderSettings s = ComponentSettings(ExportParams(15, 3, bitRate, 2),
                                          PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000), output);
    ASSERT_EQ(s.progressiveSequence, 0);
    CollectingBitStream out;
    s.bitStream = &out;
    s.pictureCallback = &KeepFieldReconstruction;
    t_fieldReconstructions = &c.reconstructions;
    t_fieldWidth = row.width;
    t_fieldHeight = row.height;
    IMPEGVideoEncoder* encoder = nullptr;
    ASSERT_TRUE(NewMPEGVideoEncoder(&encoder, 0));
    ASSERT_TRUE(encoder->Configure(&s));
    ASSERT_TRUE(encoder->Open());
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<uint8_t> frame = c.source.Frame(i);
      EXPECT_EQ(EncodeI420Picture(encoder, frame.data(), row.width, row.height, i,
                                  topFirst ? ENCODE_TOP_FIELD_FIRST : 0),
                1)
          << i;
    }
    FinishAndRelease(encoder);
    t_fieldReconstructions = nullptr;

    const char* extension = row.subtype == QVA_MSUBTYPE_H264   ? ".264"
                            : row.subtype == QVA_MSUBTYPE_VC1  ? ".vc1"
                            : row.subtype == QVA_MSUBTYPE_MPV4 ? ".m4v"
                                                               : ".m2v";
    c.path = WriteStreamFile(out.Collected(), "venc_field_grid", size + extension);
    coded.push_back(std::move(c));
  };
  for (const Row& row : rows) {
    // Sanitized builds code the small pictures, which reach every picture edge in a few
    // macroblocks.
    if (kOrxSanitizedBuild && row.width * row.height > 176 * 120) continue;
    for (const bool topFirst : {true, false}) code(row, topFirst);
  }

  std::vector<orx::test::VideoDecode> decodes;
  for (const Coded& c : coded) {
    const uint32_t subtype = c.row->subtype;
    decodes.push_back({c.path, StrictElementaryDecode(subtype == QVA_MSUBTYPE_H264   ? "h264"
                                                      : subtype == QVA_MSUBTYPE_VC1  ? "vc1"
                                                      : subtype == QVA_MSUBTYPE_MPV4 ? "m4v"
                                                                                     : "mpegvideo")});
  }
  std::vector<orx::test::DecodedVideo> decodedAll = orx::test::DecodeVideos(decodes);
  const auto check = [&](const Coded& c, orx::test::DecodedVideo& strict) {
    SCOPED_TRACE(c.label);
    const Row& row = *c.row;
    orx::test::RawVideo& decoded = strict.video;
    ASSERT_TRUE(strict.ok) << strict.log;
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(decoded.width, row.width);
    EXPECT_EQ(decoded.height, row.decodedHeight);
    CropToHeight(decoded, row.height);
    const std::vector<std::pair<int, int>> interlacedFirstField(kFrames, {1, c.topFirst ? 1 : 0});
    EXPECT_EQ(ProbeInterlacedFlags(c.path), interlacedFirstField);
    ASSERT_EQ(c.reconstructions.size(), static_cast<size_t>(kFrames));
    const size_t lumaBytes = static_cast<size_t>(row.width) * row.height;
    for (int d = 0; d < kFrames; ++d) {
      const std::vector<uint8_t>& picture = decoded.frames[static_cast<size_t>(d)];
      const auto kept = c.reconstructions.find(d);
      ASSERT_NE(kept, c.reconstructions.end()) << "picture " << d;
      const std::vector<uint8_t>& reconstruction = kept->second;
      ASSERT_EQ(picture.size(), reconstruction.size());
      if (row.exact) {
        EXPECT_TRUE(picture == reconstruction) << "picture " << d;
      } else {
        EXPECT_GE(orx::test::PlanePsnr(picture.data(), reconstruction.data(), picture.size()), 50.0)
            << "picture " << d;
      }
      EXPECT_GE(orx::test::PlanePsnr(picture.data(), c.source.Frame(d).data(), lumaBytes), 33.0) << "picture " << d;
    }
  };
  for (size_t i = 0; i < coded.size(); ++i) check(coded[i], decodedAll[i]);
}

// The crop offsets, halving and the vertical modes take the picture from the right place: each
// geometry's stream, decoded by ffmpeg, is close to what ffmpeg's own crop, field and area
// scaling make of the same source (above 50 dB; the other field's picture gives 34). MPEG-2 on
// both preprocessing roads, H.264 and MPEG-4 Part 2.
TEST(SideRoads, GeometriesMatchFfmpegFilters) {
  ORX_RELEASE_ONLY();  // a table of encodes
  constexpr int kGeometryFrames = 8;
  struct Row {
    const char* name;
    int inputWidth, inputHeight;
    int width, height;
    int cropX = 0, cropY = 0;
    int halving = 0, verticalMode = 0;
    std::string reference;  // the ffmpeg filters that make the expected picture from the input
  };
  const Row rows[] = {
      {.name = "crop", .inputWidth = 736, .inputHeight = 592, .width = 720, .height = 576, .cropX = 16, .cropY = 8,
       .reference = "crop=720:576:16:8"},
      {.name = "halving", .inputWidth = 720, .inputHeight = 576, .width = 360, .height = 576, .halving = 1,
       .reference = "scale=360:576:flags=area"},
      {.name = "one field", .inputWidth = 720, .inputHeight = 576, .width = 720, .height = 288, .verticalMode = 1,
       .reference = "field=top"},
      {.name = "one field cropped", .inputWidth = 736, .inputHeight = 608, .width = 720, .height = 288, .cropX = 16,
       .cropY = 32, .verticalMode = 1, .reference = "crop=720:576:16:32,field=top"},
      {.name = "vertical 2:1", .inputWidth = 720, .inputHeight = 576, .width = 720, .height = 288,
       .verticalMode = 2, .reference = "scale=720:288:flags=area"},
      {.name = "both halved and cropped", .inputWidth = 736, .inputHeight = 592, .width = 352, .height = 288,
       .cropX = 32, .cropY = 16, .halving = 1, .verticalMode = 2, .reference = "crop=704:576:32:16,scale=352:288:flags=area"},
  };
  enum class Road { kMpeg2, kMpeg2Rows, kH264, kMpeg4 };
  for (const Road road : {Road::kMpeg2, Road::kMpeg2Rows, Road::kH264, Road::kMpeg4}) {
    const int codec = road == Road::kH264 ? CODEC_H264 : road == Road::kMpeg4 ? CODEC_MPEG4 : CODEC_MPEG2;
    for (const Row& row : rows) {
      const char* roadName[] = {"MPEG-2 ", "MPEG-2 row road ", "H.264 ", "MPEG-4 Part 2 "};
      SCOPED_TRACE(std::string(roadName[static_cast<int>(road)]) + row.name);
      const std::string graph = "testsrc2=size=" + std::to_string(row.inputWidth) + "x" +
                                std::to_string(row.inputHeight) + ":rate=25";
      const SourceVideo input = LavfiSource(graph, row.inputWidth, row.inputHeight, kGeometryFrames);
      const SourceVideo expected = LavfiSource(graph + "," + row.reference, row.width, row.height, kGeometryFrames);
      ASSERT_GE(input.frames, kGeometryFrames);
      EncoderSettings s = codec == CODEC_H264 ? H264Settings(row.width, row.height, 6, 0, 8000000)
                                              : Mpeg2Settings(row.width, row.height, 6, 8000000);
      // The row road is the one reordering keeps, with both search records searching nothing.
      s.reorderPictures = road == Road::kMpeg2Rows ? 1 : 0;
      if (codec == CODEC_MPEG4) s.streamType = STREAM_TYPE_UNSPECIFIED;
      s.searchParams[0].noSearch = s.searchParams[1].noSearch = road == Road::kMpeg2Rows ? 1 : 0;
      s.cropX = row.cropX;
      s.cropY = row.cropY;
      s.horizontalHalving = row.halving;
      s.verticalMode = row.verticalMode;
      CollectingBitStream out;
      s.bitStream = &out;
      IMPEGVideoEncoder* encoder = nullptr;
      ASSERT_TRUE(NewMPEGVideoEncoder(&encoder, 0));
      ASSERT_TRUE(encoder->Configure(&s));
      ASSERT_TRUE(encoder->Open());
      EXPECT_EQ(static_cast<CVideoEncoder*>(encoder)->Settings().reorderPictures != 0, road == Road::kMpeg2Rows);
      for (int i = 0; i < kGeometryFrames; ++i) {
        const std::vector<uint8_t> frame = input.Frame(i);
        EncodeFrameRequest request{};
        request.data = frame.data();
        request.fourcc = FOURCC_I420;
        request.timeStamp = 40 * i;
        request.width = row.inputWidth;
        request.height = row.inputHeight;
        request.flags = ENCODE_TOP_FIELD_FIRST | ENCODE_PROGRESSIVE_FRAME;
        EXPECT_GE(encoder->EncodeFrame(&request), 1) << i;
      }
      FinishAndRelease(encoder);
      const std::string path =
          WriteStreamFile(out.Collected(), "venc_side_roads", codec == CODEC_H264    ? "geometry.264"
                                                              : codec == CODEC_MPEG4 ? "geometry.m4v"
                                                                                     : "geometry.m2v");
      orx::test::RawVideo decoded;
      ExpectDecodesAtSize(path, row.width, row.height, kGeometryFrames, decoded);
      if (HasFatalFailure()) return;
      const double psnr = DecodedLumaPsnr(decoded, expected, kGeometryFrames);
      EXPECT_GT(psnr, 45.0) << psnr;
    }
  }
}

}  // namespace
}  // namespace orx::venc::test
