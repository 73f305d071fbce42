// Hard picture content through libqvavenc.so for every codec the component writes (MPEG-1,
// MPEG-2, H.264, MPEG-4 Part 2, VC-1 simple/main and advanced): flat black and white, the
// sample range's extremes (Y, Cb and Cr at 0 and 255), noise, a one-sample checkerboard, sharp
// strokes, a white flash in black, a cut at every picture, motion beyond the search range that
// enters at the picture's edge, and a slow pan of a fraction of a sample, on the smallest picture
// and on one off the macroblock grid; noise and cuts also at a rate far too low for them, where
// the rate controller cuts macroblocks to their DCs. ffmpeg decodes every stream strictly, with
// the picture count and size, to the reconstruction the encoder core reports for the same
// settings (exactly for H.264 and VC-1, within the inverse transform's mismatch for the others),
// and flat and extreme pictures come back as they went in; extreme patches at a rate that codes
// them with the smallest quantisers (still and moving fast, interlaced, intra only) come back
// within a few levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/vc1_containers.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/derive_settings.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"

namespace orx::venc::test {
namespace {

using orx::test::RawVideo;

// plane 0 luma, 1 Cb, 2 Cr; (x, y) in that plane's samples.
using ContentFormula = std::function<uint8_t(int frame, int plane, int x, int y)>;

uint8_t HashNoise(int frame, int plane, int x, int y) {
  uint32_t v = static_cast<uint32_t>(((frame * 3 + plane) * 4096 + y) * 4096 + x);
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  v ^= v >> 16;
  return static_cast<uint8_t>(v);
}

// Thin lines and blocks of 0 and 255 on a grey-free background, as text is.
uint8_t Strokes(int plane, int x, int y) {
  if (plane != 0) return 128;
  const bool stroke = x % 7 == 0 || (y % 11 == 0 && x % 23 < 15) || (x / 3 + y / 5) % 9 == 0;
  return stroke ? 255 : 0;
}

uint8_t SmoothAt(double x, double y, int plane) {
  const double v = 128 + 60 * std::sin(x * 0.21 + plane) + 50 * std::cos(y * 0.17 - x * 0.05);
  return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

struct ContentRow {
  const char* name;
  ContentFormula pixel;
  bool keepsItsSamples = false;  // flat or extreme: decoded as it went in
  bool finelyCoded = false;  // cheap at a high rate: decoded within a few levels of the input
};

const std::vector<ContentRow>& HardContents() {
  static const std::vector<ContentRow> rows = {
      {"black", [](int, int p, int, int) -> uint8_t { return p ? 128 : 0; }, true},
      {"white", [](int, int p, int, int) -> uint8_t { return p ? 128 : 255; }, true},
      // Quadrants of Y 0 / 255 under Cb and Cr at 0 / 255 in every combination.
      {"extremes",
       [](int, int p, int x, int y) -> uint8_t {
         const int s = p ? 1 : 2;
         const int q = (x * s / 16) % 2 + 2 * ((y * s / 16) % 2);
         if (p == 0) return (q & 1) ? 255 : 0;
         return (p == 1 ? (q & 2) : (q & 1)) ? 255 : 0;
       },
       true},
      {"flash", [](int f, int p, int, int) -> uint8_t { return p ? 128 : (f == 4 ? 255 : 0); }, true},
      {"noise", HashNoise},
      {"checkerboard", [](int, int, int x, int y) -> uint8_t { return ((x + y) & 1) ? 255 : 0; }},
      {"strokes", [](int, int p, int x, int y) { return Strokes(p, x, y); }},
      {"cut_every_picture",
       [](int f, int p, int x, int y) -> uint8_t {
         switch (f % 4) {
           case 0: return HashNoise(f, p, x, y);
           case 1: return p ? 255 : 0;
           case 2: return ((x + y) & 1) ? 255 : 0;
           default: return Strokes(p, x + f, y);
         }
       }},
      // 40 samples right and 28 down a picture: past the search, new content at the edges.
      {"fast_motion",
       [](int f, int p, int x, int y) {
         return static_cast<uint8_t>(Strokes(p, x + 40 * f, y + 28 * f) ^ HashNoise(0, p, (x + 40 * f) / 8, 0));
       }},
      {"slow_pan", [](int f, int p, int x, int y) { return SmoothAt(x + 0.3 * f, y + 0.1 * f, p); }},
  };
  return rows;
}

// A grey picture with a few 32x32 patches of one-sample checkerboard, noise, a black/white
// edge and alternate lines, under Cb and Cr at 0 and 255: cheap enough for the smallest
// quantisers at a high rate, where each patch makes the largest levels.
uint8_t ExtremePatches(int frame, int plane, int x, int y, int stepX, int stepY) {
  const int s = plane ? 2 : 1;
  static const int kCorners[][2] = {{16, 16}, {160, 96}, {288, 224}, {64, 192}, {240, 32}};
  for (int i = 0; i < 5; ++i) {
    const int x0 = (kCorners[i][0] + stepX * frame) % 320;
    const int y0 = (kCorners[i][1] + stepY * frame) % 256;
    const int lx = x * s - x0, ly = y * s - y0;
    if (lx < 0 || ly < 0 || lx >= 32 || ly >= 32) continue;
    if (plane != 0) return ((i & 1) != 0) == (plane == 1) ? 0 : 255;
    switch (i % 4) {
      case 0: return ((lx + ly) & 1) ? 255 : 0;
      case 1: return HashNoise(i, 0, lx, ly);
      case 2: return lx < 16 ? 0 : 255;
      default: return (ly & 1) ? 255 : 0;
    }
  }
  return 128;
}

const std::vector<ContentRow>& HighRateContents() {
  static const std::vector<ContentRow> rows = {
      {"patches", [](int f, int p, int x, int y) { return ExtremePatches(f, p, x, y, 0, 0); }, false, true},
      // 120 samples right and 72 down a picture: vectors at and past the search's reach.
      {"moving_patches", [](int f, int p, int x, int y) { return ExtremePatches(f, p, x, y, 120, 72); }, false, true},
      // Still luma under chroma that swings between 0 and 255 from picture to picture: the
      // luma of every inter macroblock is predicted exactly, its chroma not at all.
      {"chroma_swings",
       [](int f, int p, int x, int y) -> uint8_t {
         if (p == 0) return ExtremePatches(0, 0, x, y, 0, 0);
         return ((f + p + (x >> 3) + (y >> 3)) & 1) ? 255 : 0;
       },
       false, true},
  };
  return rows;
}

RawVideo DrawContent(int width, int height, int frames, const ContentFormula& pixel) {
  RawVideo video;
  video.width = width;
  video.height = height;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame;
    frame.reserve(video.FrameBytes());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) frame.push_back(pixel(f, 0, x, y));
    }
    for (int plane = 1; plane <= 2; ++plane) {
      for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) frame.push_back(pixel(f, plane, x, y));
      }
    }
    video.frames.push_back(std::move(frame));
  }
  return video;
}

struct CodecRow {
  const char* name;
  uint32_t subtype;
  bool exact;  // the decode equals the reconstruction sample for sample
};

const CodecRow kContentCodecs[] = {
    {"mpeg1", QVA_MSUBTYPE_MPV, false},  {"mpeg2", QVA_MSUBTYPE_MPV2, false},
    {"h264", QVA_MSUBTYPE_H264, true},   {"mpeg4", QVA_MSUBTYPE_MPV4, false},
    {"vc1", QVA_MSUBTYPE_WMV9, true},    {"vc1_advanced", QVA_MSUBTYPE_VC1, true},
};

// The reconstruction of every picture by display number, as the per-picture callback reports
// it (the callback has no context argument).
thread_local std::map<int, std::vector<uint8_t>>* t_contentReconstructions = nullptr;
thread_local int t_contentWidth = 0;
thread_local int t_contentHeight = 0;

void KeepContentReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_contentReconstructions == nullptr) return;
  (*t_contentReconstructions)[displayNumber] = PlanarReconstruction(*stats, t_contentWidth, t_contentHeight);
}

// The sequence the component codes for the setup, coded by the encoder core with the
// per-picture callback set (which changes no bit of the stream).
std::vector<uint8_t> CoreEncode(const HostEncode& setup, const RawVideo& video,
                                std::map<int, std::vector<uint8_t>>& reconstructions) {
  EncoderSettings settings{};
  RequestOptions options{};
  VideoMediaType output = setup.output;
  DeriveEncoderSettings(setup.params, setup.input, output, settings, options);
  settings.width = video.width;
  settings.height = video.height;
  settings.frameRateIndex = 6;  // 25 frames/s
  CollectingBitStream out;
  settings.bitStream = &out;
  settings.pictureCallback = KeepContentReconstruction;
  t_contentReconstructions = &reconstructions;
  t_contentWidth = video.width;
  t_contentHeight = video.height;
  IMPEGVideoEncoder* encoder = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&encoder, 0));
  if (encoder == nullptr) return {};
  EXPECT_TRUE(encoder->Configure(&settings));
  EXPECT_TRUE(encoder->Open());
  const uint32_t flags = (settings.progressiveSequence != 0 ? ENCODE_PROGRESSIVE_FRAME : 0) |
                         (options.options != 0 ? ENCODE_TOP_FIELD_FIRST : 0);
  for (size_t i = 0; i < video.frames.size(); ++i) {
    EncodeI420Picture(encoder, video.frames[i].data(), video.width, video.height, static_cast<int>(i), flags);
  }
  encoder->Finish();
  encoder->Close();
  encoder->Release();
  t_contentReconstructions = nullptr;
  return out.Collected();
}

// The strict decodes of the stream_tools helpers for the elementary streams a decode of several
// files can take together (-xerror): the same input options as DecodeStrict, DecodeStrictH264,
// DecodeStrictMpeg4 and DecodeStrictVc1 with an advanced-profile stream.
orx::test::DecodeOptions StrictDecodeOptions(const std::vector<std::string>& format) {
  orx::test::DecodeOptions options;
  options.inputArgs = {"-err_detect", "explode"};
  options.inputArgs.insert(options.inputArgs.end(), format.begin(), format.end());
  return options;
}

// A stream written into a file ffmpeg reads (VC-1 pictures of the WMV9 subtype into an RCV file
// or, beyond the main profile, after the codec-private headers), and how it is decoded strictly:
// with the options, in a run other files may share, or (an RCV file, whose reader ends with an
// error that -xerror would make fatal) alone through DecodeStrictVc1.
struct ContentFile {
  bool written = false;
  bool rcv = false;
  orx::test::DecodeOptions options;
};

ContentFile WriteContentStream(const CodecRow& codec, const HostResult& result, const std::vector<uint8_t>& header,
                               const RawVideo& video, const std::string& path) {
  ContentFile file;
  switch (codec.subtype) {
    case QVA_MSUBTYPE_MPV:
    case QVA_MSUBTYPE_MPV2:
      file.options = StrictDecodeOptions({"-idct", "simple", "-f", "mpegvideo"});
      file.written = WriteBytes(path, result.stream);
      return file;
    case QVA_MSUBTYPE_H264:
      file.options = StrictDecodeOptions({"-f", "h264"});
      file.written = WriteBytes(path, result.stream);
      return file;
    case QVA_MSUBTYPE_MPV4:
      file.options = StrictDecodeOptions({"-idct", "simple", "-f", "m4v"});
      file.written = WriteBytes(path, result.stream);
      return file;
    case QVA_MSUBTYPE_VC1:
      file.options = StrictDecodeOptions({"-flags", "+bitexact", "-f", "vc1"});
      file.written = WriteBytes(path, result.stream);
      return file;
    default:
      break;
  }
  const std::vector<std::vector<uint8_t>> pictures = PicturesByTimeStamp(result);
  if (header.size() > 4) {
    file.options = StrictDecodeOptions({"-flags", "+bitexact", "-f", "vc1"});
    file.written = WriteBytes(path, WrapAdvancedPictures(std::vector<uint8_t>(header.begin() + 1, header.end()), pictures));
    return file;
  }
  file.rcv = true;
  file.written = header.size() == 4 &&
                 WriteBytes(path, WrapRcv(header.data(), video.width, video.height, pictures,
                                          RcvKeyFrames(header.data(), pictures)));
  return file;
}

struct ContentEncode {
  const CodecRow& codec;
  const ContentRow& content;
  int width, height;
  double bitsPerSample;  // of the luma samples, per picture
  uint32_t gopLength = 15;
  uint32_t anchorDistance = 3;
  bool progressive = true;
};

// A row coded through the component and by the core, its stream written for ffmpeg.
struct ContentCoded {
  std::string tag;
  RawVideo video;
  std::map<int, std::vector<uint8_t>> reconstructions;
  std::string path;
  ContentFile file;
  bool ready = false;  // coded as the core codes it and written
};

void CodeContent(VencLibrary& library, const ContentEncode& row, ContentCoded& coded) {
  constexpr int kFrames = 12;
  coded.tag = std::string(row.codec.name) + "_" + row.content.name + "_" + std::to_string(row.width) + "x" +
              std::to_string(row.height) + "_" + std::to_string(std::lround(row.bitsPerSample * 100)) + "_n" +
              std::to_string(row.gopLength) + "m" + std::to_string(row.anchorDistance) + (row.progressive ? "p" : "i");
  SCOPED_TRACE(coded.tag);
  coded.video = DrawContent(row.width, row.height, kFrames, row.content.pixel);
  const RawVideo& video = coded.video;
  const uint32_t rate =
      std::max<uint32_t>(64000, static_cast<uint32_t>(row.width * row.height * 25 * row.bitsPerSample));
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
  setup.output = Mpeg2Format(row.width, row.height, 25000, rate);
  setup.output.subtype = row.codec.subtype;
  setup.params = ExportParams(row.gopLength, row.anchorDistance, rate, row.progressive ? 1 : 2);
  const std::vector<uint8_t> header = OutputCodecPrivate(library, setup);
  const HostResult result = EncodeThroughHost(library, setup, video.frames);
  ASSERT_TRUE(result.ended) << "no end marker came out";
  EXPECT_TRUE(result.errors.empty());

  ASSERT_EQ(CoreEncode(setup, video, coded.reconstructions), result.stream) << "the component's stream is not the core's";
  ASSERT_EQ(coded.reconstructions.size(), video.frames.size());

  static const std::string dir = orx::test::MakeTempDir("venc_content");
  coded.path = dir + "/" + coded.tag;
  coded.file = WriteContentStream(row.codec, result, header, video, coded.path);
  ASSERT_TRUE(coded.file.written) << coded.path;
  coded.ready = true;
}

// ffmpeg's strict decode of the row against the reconstruction and, for flat and extreme
// content, against the input.
void JudgeContent(const ContentEncode& row, const ContentCoded& coded, bool decodedOk, const RawVideo& decoded,
                  const std::string& log) {
  SCOPED_TRACE(coded.tag);
  const RawVideo& video = coded.video;
  ASSERT_TRUE(decodedOk) << log;
  ASSERT_EQ(decoded.width, row.width);
  ASSERT_EQ(decoded.height, row.height);
  ASSERT_EQ(decoded.frames.size(), video.frames.size());
  const size_t luma = static_cast<size_t>(row.width) * row.height;
  for (size_t f = 0; f < video.frames.size(); ++f) {
    const std::vector<uint8_t>& picture = decoded.frames[f];
    const std::vector<uint8_t>& reconstruction = coded.reconstructions.at(static_cast<int>(f));
    if (row.codec.exact) {
      EXPECT_TRUE(picture == reconstruction) << "picture " << f << " is not the reconstruction";
    } else {
      // The decoder's inverse transform may differ from the encoder's by the mismatch the
      // standards allow, which P pictures carry along.
      EXPECT_GE(orx::test::PlanePsnr(picture.data(), reconstruction.data(), picture.size()), 45.0) << "picture " << f;
    }
    if (row.content.finelyCoded) {
      // The smallest quantisers leave every sample within a few levels (the worst measured is
      // 11); a level that wrapped round or was clipped short of what the block needs is far more.
      int worst = 0;
      for (size_t i = 0; i < picture.size(); ++i) worst = std::max(worst, std::abs(picture[i] - video.frames[f][i]));
      EXPECT_LE(worst, 24) << "picture " << f;
      EXPECT_GE(orx::test::PlanePsnr(picture.data(), video.frames[f].data(), picture.size()), 50.0) << "picture " << f;
    }
    if (row.content.keepsItsSamples) {
      // Quantisation leaves a flat area a few levels off (a flash coded as a P picture comes
      // back up to 31 off); a sample that wrapped round or was clipped is far more.
      int worst = 0;
      for (size_t i = 0; i < picture.size(); ++i) worst = std::max(worst, std::abs(picture[i] - video.frames[f][i]));
      EXPECT_LE(worst, 40) << "picture " << f;
      EXPECT_GE(orx::test::PlanePsnr(picture.data(), video.frames[f].data(), luma), 40.0) << "luma of picture " << f;
      EXPECT_GE(orx::test::PlanePsnr(picture.data() + luma, video.frames[f].data() + luma, picture.size() - luma), 40.0)
          << "chroma of picture " << f;
    }
  }
}

// Every row coded first, then decoded: the strict decodes that can share a start of ffmpeg share
// it (each answers as its own decode would), the RCV files theirs (each answers as
// DecodeStrictVc1 would).
void CheckContentEncodes(VencLibrary& library, const std::vector<ContentEncode>& rows) {
  std::vector<ContentCoded> coded(rows.size());
  std::vector<orx::test::VideoDecode> shared;
  std::vector<std::string> rcv;
  for (size_t i = 0; i < rows.size(); ++i) {
    CodeContent(library, rows[i], coded[i]);
    if (coded[i].ready && !coded[i].file.rcv) shared.push_back({coded[i].path, coded[i].file.options});
    if (coded[i].ready && coded[i].file.rcv) rcv.push_back(coded[i].path);
  }
  const std::vector<orx::test::DecodedVideo> decodes = orx::test::DecodeVideos(shared);
  const std::vector<RcvDecode> rcvDecodes = DecodeStrictRcvFiles(rcv);
  size_t next = 0, nextRcv = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!coded[i].ready) continue;
    if (!coded[i].file.rcv) {
      const orx::test::DecodedVideo& decode = decodes.at(next++);
      JudgeContent(rows[i], coded[i], decode.ok, decode.video, decode.log);
      continue;
    }
    const RcvDecode& decode = rcvDecodes.at(nextRcv++);
    JudgeContent(rows[i], coded[i], decode.ok, decode.video, decode.log);
  }
}

// Every content on the smallest picture and on one off the macroblock grid, at a rate that
// codes them (0.6 bits a luma sample, 64 kbit/s at least), for every codec.
TEST(VencContent, HardPicturesDecodeToTheReconstruction) {
  ORX_RELEASE_ONLY();  // a table of 120 encodes, each also coded by the core and decoded
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  std::vector<ContentEncode> rows;
  for (const auto& [width, height] : {std::pair{16, 16}, std::pair{50, 38}}) {
    for (const ContentRow& content : HardContents()) {
      for (const CodecRow& codec : kContentCodecs) rows.push_back({codec, content, width, height, 0.6});
    }
  }
  CheckContentEncodes(library, rows);
}

// Noise and cuts at a tenth of a bit a luma sample: the rate controller cuts macroblocks to
// their DCs (AC-predicted edges included), and the decode still equals the reconstruction.
TEST(VencContent, StarvedPicturesDecodeToTheReconstruction) {
  ORX_RELEASE_ONLY();  // a table of CIF encodes
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  std::vector<ContentEncode> rows;
  for (const ContentRow& content : HardContents()) {
    const std::string name = content.name;
    if (name != "noise" && name != "cut_every_picture") continue;
    for (const CodecRow& codec : kContentCodecs) rows.push_back({codec, content, 352, 288, 0.1});
  }
  CheckContentEncodes(library, rows);
}

// Patches of one-sample checkerboard, noise, edges and alternate lines of 0 and 255, under Cb
// and Cr at 0 and 255, on grey, at 8 bits a luma sample: the smallest quantisers code them, so
// each makes the largest levels and DC differentials its codec writes (through the escapes),
// still and moving 120 samples a picture, progressive with B pictures and interlaced (where the
// codec codes it), also intra only; and still patches under chroma that swings between 0 and
// 255 at every picture, where an H.264 inter macroblock whose luma residual was decimated away
// dropped its chroma residual too, and an MPEG-4 Part 2 B-VOP between two anchors of the same
// chroma showed the forward reference's where the later P-VOP left a macroblock not coded. Every codec decodes them to the reconstruction and within a
// few levels of the input.
TEST(VencContent, FinelyCodedExtremesDecodeCloseToTheInput) {
  ORX_RELEASE_ONLY();  // a table of CIF encodes, each also coded by the core and decoded
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const ContentRow& still = HighRateContents()[0];
  const ContentRow& moving = HighRateContents()[1];
  const ContentRow& swings = HighRateContents()[2];
  std::vector<ContentEncode> rows;
  for (const CodecRow& codec : kContentCodecs) {
    rows.push_back({codec, still, 352, 288, 8.0, 15, 3, true});
    rows.push_back({codec, moving, 352, 288, 8.0, 15, 3, false});
    rows.push_back({codec, moving, 352, 288, 8.0, 1, 1, true});
    rows.push_back({codec, swings, 352, 288, 8.0, 15, 3, true});
  }
  CheckContentEncodes(library, rows);
}

// The RCV files' shared decode answers for each file as its own strict decode does: two clean
// files give the pictures each gives alone; a file with a damaged picture (which ffmpeg decodes
// on, reporting it, and exits with 0) or with a record its header does not count fails with its
// own text, and the clean file beside it still gives its pictures.
TEST(VencContent, SharedRcvDecodesAnswerForEachFile) {
  ORX_RELEASE_ONLY();  // the shared decodes serve the release-only tables above
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const CodecRow& vc1 = kContentCodecs[4];
  ASSERT_EQ(vc1.subtype, QVA_MSUBTYPE_WMV9);
  const ContentRow& extremes = HardContents()[2];
  const ContentEncode rows[] = {{vc1, extremes, 16, 16, 0.6}, {vc1, extremes, 50, 38, 0.6}};
  ContentCoded coded[2];
  RawVideo alone[2];
  for (size_t i = 0; i < 2; ++i) {
    CodeContent(library, rows[i], coded[i]);
    ASSERT_TRUE(coded[i].ready && coded[i].file.rcv);
    std::string log;
    ASSERT_TRUE(DecodeStrictVc1(coded[i].path, false, alone[i], &log)) << log;
  }
  const std::vector<RcvDecode> clean = DecodeStrictRcvFiles({coded[0].path, coded[1].path});
  ASSERT_EQ(clean.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(clean[i].ok) << clean[i].log;
    EXPECT_EQ(clean[i].video.width, alone[i].width);
    EXPECT_TRUE(clean[i].video.frames == alone[i].frames) << "file " << i;
  }

  std::string bytes;
  ASSERT_TRUE(orx::test::ReadFileBytes(coded[1].path, bytes));
  // The first record (after the 36 header bytes) holds the I picture: its size, its time stamp,
  // then the picture, zeroed past its first bytes: ffmpeg reports the picture overrunning its
  // bits and goes on.
  constexpr size_t kFirstPicture = 36 + 8;
  const size_t pictureBytes = static_cast<uint8_t>(bytes[36]) | static_cast<size_t>(static_cast<uint8_t>(bytes[37])) << 8;
  ASSERT_GT(pictureBytes, 16u);
  std::string damagedPicture = bytes;
  for (size_t i = kFirstPicture + 4; i < kFirstPicture + pictureBytes; ++i) damagedPicture[i] = 0;
  // Each damage with what its own decode's text says of it.
  struct Damage {
    const char* name;
    std::string bytes;
    const char* said;
  };
  const Damage damages[] = {{"damaged_picture", damagedPicture, "Bits overconsumption"},
                            {"short_last_record", bytes.substr(0, bytes.size() - 1), "frame records"}};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string path = coded[1].path + "_" + damage.name;
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(damage.bytes.begin(), damage.bytes.end())));
    RawVideo own;
    std::string ownLog;
    ASSERT_FALSE(DecodeStrictVc1(path, false, own, &ownLog));
    ASSERT_NE(ownLog.find(damage.said), std::string::npos) << ownLog;
    const std::vector<RcvDecode> decoded = DecodeStrictRcvFiles({coded[0].path, path});
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_TRUE(decoded[0].ok) << decoded[0].log;
    EXPECT_TRUE(decoded[0].video.frames == alone[0].frames);
    EXPECT_FALSE(decoded[1].ok);
    EXPECT_NE(decoded[1].log.find(path), std::string::npos) << decoded[1].log;
    EXPECT_NE(decoded[1].log.find(damage.said), std::string::npos) << decoded[1].log;
  }
}

}  // namespace
}  // namespace orx::venc::test
