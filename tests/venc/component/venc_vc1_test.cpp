// VC-1 pictures written by libqvavenc.so through the test host, as an export would write them.
// Output subtype WMV9: every delivery of one time stamp is one picture (simple and main profile
// pictures carry no start codes), wrapped in an RCV file with the output format's codec-private
// sequence header; beyond the main profile's limits its advanced-profile pictures are escaped
// units without start codes, put after the codec-private sequence header and entry point with
// a frame start code each. Output subtype VC1: the advanced profile with its headers in the
// stream, read as it comes. ffmpeg reads them back: a strict decode of every picture pushed, the size, and in
// release runs the bit rate and the quality against the source. Interlaced input is coded in the
// advanced profile with either subtype.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/derive_settings.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/common/picture.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/vc1_containers.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/ramp_encode_fixture.h"

namespace orx::venc::test {
namespace {

struct Vc1Row {
  const char* name;
  int width, height;
  uint32_t bitRate;
  int frames;
  const char* profile;  // ffprobe's profile
  uint32_t subtype = QVA_MSUBTYPE_WMV9;
  int m = 1;  // anchor distance
  int n = 15;  // GOP length
  bool releaseOnly = false;
  double minimumPsnr = 0;  // against the source (release runs)
  bool interlaced = false;  // an interlaced sequence of frames woven from two instants
  bool checkRate = false;  // the bit rate within 5 % of the target (release runs)
};

HostEncode Vc1Setup(const Vc1Row& row) {
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
  setup.output = Mpeg2Format(row.width, row.height, 25000, row.bitRate);
  setup.output.subtype = row.subtype;
  setup.params = ExportParams(static_cast<uint32_t>(row.n), static_cast<uint32_t>(row.m), row.bitRate,
                              row.interlaced ? 2 : 1);
  return setup;
}

// The row's lavfi clip: testsrc2, for an interlaced row at 50 fields a second woven into frames
// (the top field the earlier one).
SourceVideo Vc1Source(const Vc1Row& row) {
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  const std::string graph = row.interlaced ? "testsrc2=size=" + size + ":rate=50,tinterlace=interleave_top"
                                           : "testsrc2=size=" + size + ":rate=25";
  return LavfiSource(graph, row.width, row.height, row.frames);
}

// The fields of each line ffprobe writes in its compact form ("key=value|key=value").
std::vector<std::map<std::string, std::string>> ProbeEntries(const std::string& path, const std::string& entries) {
  const orx::test::ProcessResult probe =
      orx::test::RunProcess({orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", "vc1test", "-show_entries",
                             entries, "-of", "compact=p=0", path});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  std::vector<std::map<std::string, std::string>> lines;
  size_t start = 0;
  for (size_t end; (end = probe.out.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end == start) continue;
    std::map<std::string, std::string>& fields = lines.emplace_back();
    const std::string line = probe.out.substr(start, end - start);
    size_t from = 0;
    while (from <= line.size()) {
      size_t to = line.find('|', from);
      if (to == std::string::npos) to = line.size();
      const std::string field = line.substr(from, to - from);
      const size_t equals = field.find('=');
      if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
      from = to + 1;
    }
  }
  return lines;
}

// An RCV file's key-frame marks as ffprobe reads them: the packets marked key are exactly those
// that decode to I pictures (a decoder or player that starts or seeks at a mark needs nothing
// before it), matched by their place in the file.
void ExpectKeyMarksOnIPicturesOnly(const std::string& path, int frames) {
  std::map<std::string, bool> keyAt;  // packet position -> marked key
  for (const auto& packet : ProbeEntries(path, "packet=pos,flags")) {
    keyAt[packet.at("pos")] = packet.at("flags").find('K') != std::string::npos;
  }
  ASSERT_EQ(keyAt.size(), static_cast<size_t>(frames));
  int matched = 0, intra = 0;
  for (const auto& frame : ProbeEntries(path, "frame=pkt_pos,pict_type")) {
    const auto found = keyAt.find(frame.at("pkt_pos"));
    ASSERT_NE(found, keyAt.end()) << "a picture of no packet at " << frame.at("pkt_pos");
    const bool isIntra = frame.at("pict_type") == "I";
    EXPECT_EQ(found->second, isIntra) << "the packet at " << frame.at("pkt_pos") << " holds a "
                                      << frame.at("pict_type") << " picture";
    intra += isIntra ? 1 : 0;
    ++matched;
  }
  EXPECT_EQ(matched, frames);
  EXPECT_GT(intra, 0);
}

void RunVc1Row(const Vc1Row& row) {
  SCOPED_TRACE(row.name);
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const HostEncode setup = Vc1Setup(row);
  // Output subtype VC1 writes the advanced profile with its headers in the stream; WMV9 writes
  // the simple and main profiles, and the advanced profile (beyond the main profile's limits)
  // as escaped pictures without start codes, its headers in the codec-private bytes.
  const bool advanced = std::string(row.profile) == "Advanced";
  const bool inStreamHeaders = row.subtype == QVA_MSUBTYPE_VC1;
  const std::vector<uint8_t> header = OutputCodecPrivate(library, setup);
  if (!advanced) {
    ASSERT_EQ(header.size(), 4u);
  } else {
    ASSERT_GT(header.size(), 1u);
    EXPECT_EQ(header[0], 0);
  }
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  const SourceVideo source = LavfiSource("testsrc2=size=" + size + ":rate=25", row.width, row.height, row.frames);
  ASSERT_GE(source.frames, row.frames);
  const HostResult result = EncodeThroughHost(library, setup, row.frames, source.FrameBytes(),
                                              [&](int i, uint8_t* out) { source.Read(i, out); });
  ASSERT_TRUE(result.ended) << "no end marker came out";
  EXPECT_TRUE(result.errors.empty());

  // The advanced profile's headers go out as a delivery of their own: ffprobe counts its
  // pictures below.
  const std::vector<std::vector<uint8_t>> pictures = PicturesByTimeStamp(result);
  if (!inStreamHeaders) {
    ASSERT_EQ(pictures.size(), static_cast<size_t>(row.frames));
  }
  const std::string dir = orx::test::MakeTempDir("venc_vc1");
  const std::string path = dir + "/" + row.name + (advanced ? ".vc1" : ".rcv");
  {
    std::vector<uint8_t> file;
    if (advanced && !inStreamHeaders) {
      // The codec-private bytes after their zero byte, then every picture after a frame start
      // code; the pictures themselves hold no start code.
      for (const auto& p : pictures) {
        for (size_t i = 0; i + 2 < p.size(); ++i) {
          ASSERT_FALSE(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1);
        }
      }
      file = WrapAdvancedPictures(std::vector<uint8_t>(header.begin() + 1, header.end()), pictures);
    } else if (advanced) {
      // The stream as delivered: it starts with the sequence header and entry point, which
      // equal the codec-private bytes after their leading zero byte.
      file = result.stream;
      ASSERT_GT(header.size(), 1u);
      ASSERT_GE(file.size(), header.size() - 1);
      EXPECT_EQ(std::vector<uint8_t>(header.begin() + 1, header.end()),
                std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(header.size() - 1)));
    } else {
      file = WrapRcv(header.data(), row.width, row.height, pictures, RcvKeyFrames(header.data(), pictures));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  // The RCV reader answers a read past the last frame with an input/output error, which
  // -xerror would take for damage: ffmpeg stops at the frame count, so a damaged picture
  // still fails the decode.
  const orx::test::ProcessResult decode =
      orx::test::DecodeStrictly(path, {"-err_detect", "explode", "-f", advanced ? "vc1" : "vc1test"},
                                {"-frames:v", std::to_string(row.frames), "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
  const auto probe = orx::test::ProbeStream(path, "v:0", true);
  const auto field = [&](const char* key) { return probe.count(key) ? probe.at(key) : std::string(); };
  EXPECT_EQ(field("codec_name"), advanced ? "vc1" : "wmv3");
  EXPECT_EQ(field("profile"), row.profile);
  EXPECT_EQ(field("width"), std::to_string(row.width));
  EXPECT_EQ(field("height"), std::to_string(row.height));
  EXPECT_EQ(field("nb_read_frames"), std::to_string(row.frames));
  if (!advanced) ExpectKeyMarksOnIPicturesOnly(path, row.frames);

  if (kOrxSanitizedBuild) return;
  size_t bytes = 0;
  for (const auto& p : pictures) bytes += p.size();
  const double achieved = static_cast<double>(bytes) * 8.0 / (row.frames / 25.0);
  const double psnr = StreamLumaPsnr(path, source, row.frames);
  std::printf("%s: %.0f bit/s (%.3f of the target), Y-PSNR %.2f dB\n", row.name, achieved, achieved / row.bitRate,
              psnr);
  if (row.checkRate) {
    EXPECT_NEAR(achieved / row.bitRate, 1.0, 0.05) << achieved;
  }
  EXPECT_GE(psnr, row.minimumPsnr);
}

void PrintTo(const Vc1Row& row, std::ostream* out) { *out << row.name; }

class VencVc1 : public testing::TestWithParam<Vc1Row> {};

TEST_P(VencVc1, DecodesAsRcv) {
  const Vc1Row& row = GetParam();
  if (row.releaseOnly) ORX_RELEASE_ONLY();
  RunVc1Row(row);
}

const Vc1Row kRows[] = {
    // The simple profile holds at most 9000 macroblocks a second: 320x240 at 25 frames/s (CIF at
    // 25 frames/s is main profile).
    {.name = "qvga_384k_simple", .width = 320, .height = 240, .bitRate = 384000, .frames = 20,
     .profile = "Simple"},
    {.name = "cif_384k_main", .width = 352, .height = 288, .bitRate = 384000, .frames = 20, .profile = "Main"},
    // Intra-only sequences asked for with B pictures code with M 1 (the checks cap M at N): the
    // codec-private header says so, so the simple profile where M 1 allows it, and no B-picture
    // picture types in the main profile.
    {.name = "qvga_384k_intra_only_m3", .width = 320, .height = 240, .bitRate = 384000, .frames = 6,
     .profile = "Simple", .m = 3, .n = 1},
    {.name = "cif_1M_intra_only_m3", .width = 352, .height = 288, .bitRate = 1000000, .frames = 6,
     .profile = "Main", .m = 3, .n = 1},
    // The rate controller overshoots this small picture at 384 kbit/s to 1.07 of the rate in 60
    // frames: printed, not checked.
    {.name = "qvga_384k_simple_60", .width = 320, .height = 240, .bitRate = 384000, .frames = 60,
     .profile = "Simple", .releaseOnly = true, .minimumPsnr = 33},
    {.name = "pal_4M_main", .width = 720, .height = 576, .bitRate = 4000000, .frames = 60,
     .profile = "Main", .releaseOnly = true, .minimumPsnr = 36, .checkRate = true},
    // Rates printed, not checked: 20 pictures hold a second GOP's I picture in five pictures'
    // time (1.10 of the target; 1.03 at 30 pictures, 1.02 at 60; the main profile alike), and
    // with B pictures the shared rate controller overshoots this source in either profile (1.09
    // at 60 pictures).
    {.name = "cif_1M_advanced", .width = 352, .height = 288, .bitRate = 1000000, .frames = 20,
     .profile = "Advanced", .subtype = QVA_MSUBTYPE_VC1},
    {.name = "cif_1M_advanced_ibbp", .width = 352, .height = 288, .bitRate = 1000000, .frames = 20,
     .profile = "Advanced", .subtype = QVA_MSUBTYPE_VC1, .m = 3},
    // Beyond the main profile's 20 Mbit/s the WMV9 subtype is the advanced profile without
    // headers in the stream.
    {.name = "cif_24M_advanced_without_stream_headers", .width = 352, .height = 288, .bitRate = 24000000,
     .frames = 12, .profile = "Advanced", .releaseOnly = true},
    {.name = "pal_4M_advanced", .width = 720, .height = 576, .bitRate = 4000000, .frames = 60,
     .profile = "Advanced", .subtype = QVA_MSUBTYPE_VC1, .releaseOnly = true, .minimumPsnr = 36,
     .checkRate = true},
};

// ---- the delivered pictures against the encoder's own reconstruction ----

// The reconstruction of every picture by display number, as the per-picture callback shows it
// (planar 4:2:0 at the display size). The callback has no context argument.
struct Reconstructions {
  int width = 0;
  int height = 0;
  std::map<int, std::vector<uint8_t>> pictures;
};
Reconstructions* g_reconstructions = nullptr;

void KeepReconstruction(int, int displayNumber, PictureStatistics* stats) {
  Reconstructions& r = *g_reconstructions;
  r.pictures[displayNumber] = PlanarReconstruction(*stats, r.width, r.height);
}

// The sequence the component codes for the setup, coded by the encoder core with the
// per-picture callback set (which changes no bit of the stream): the settings derived as the
// component derives them, the formats' size and rate, the frames as the component hands them.
std::vector<uint8_t> EncodeWithReconstructions(const HostEncode& setup, const SourceVideo& source, int frames,
                                               Reconstructions& reconstructions) {
  EncoderSettings settings{};
  RequestOptions options{};
  VideoMediaType output = setup.output;
  DeriveEncoderSettings(setup.params, setup.input, output, settings, options);
  settings.width = static_cast<int32_t>(setup.input.secondWidth);
  settings.height = static_cast<int32_t>(setup.input.secondHeight);
  settings.frameRateIndex = 6;  // 25 frames/s
  CollectingBitStream out;
  settings.bitStream = &out;
  settings.pictureCallback = KeepReconstruction;
  reconstructions.width = settings.width;
  reconstructions.height = settings.height;
  g_reconstructions = &reconstructions;
  IMPEGVideoEncoder* encoder = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&encoder, 0));
  if (encoder == nullptr) return {};
  EXPECT_TRUE(encoder->Configure(&settings));
  EXPECT_TRUE(encoder->Open());
  std::vector<uint8_t> frame(source.FrameBytes());
  for (int i = 0; i < frames; ++i) {
    source.Read(i, frame.data());
    // The field flags the component gives every frame.
    const uint32_t flags = (settings.progressiveSequence != 0 ? ENCODE_PROGRESSIVE_FRAME : 0) |
                           (options.options != 0 ? ENCODE_TOP_FIELD_FIRST : 0);
    EncodeI420Picture(encoder, frame.data(), settings.width, settings.height, i, flags);
  }
  encoder->Finish();
  encoder->Close();
  encoder->Release();
  g_reconstructions = nullptr;
  return out.Collected();
}

struct ReconstructionRow {
  const char* name;
  int width, height;
  uint32_t bitRate;
  uint32_t subtype;
  int m;
  int frames;
  bool releaseOnly = false;
  bool interlaced = false;
};

void PrintTo(const ReconstructionRow& row, std::ostream* out) { *out << row.name; }

class VencVc1Reconstruction : public testing::TestWithParam<ReconstructionRow> {};

// The pictures the component delivers are those of the encoder core (byte for byte), and ffmpeg
// decodes them, wrapped as an export's container would carry them, to the core's
// reconstruction of every picture, B pictures included.
TEST_P(VencVc1Reconstruction, DeliveredPicturesDecodeToTheReconstruction) {
  const ReconstructionRow& row = GetParam();
  if (row.releaseOnly) ORX_RELEASE_ONLY();
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  Vc1Row host{.name = row.name, .width = row.width, .height = row.height, .bitRate = row.bitRate,
              .frames = row.frames, .profile = "", .subtype = row.subtype, .m = row.m, .interlaced = row.interlaced};
  const HostEncode setup = Vc1Setup(host);
  const SourceVideo source = Vc1Source(host);
  ASSERT_GE(source.frames, row.frames);
  const HostResult result = EncodeThroughHost(library, setup, row.frames, source.FrameBytes(),
                                              [&](int i, uint8_t* out) { source.Read(i, out); });
  ASSERT_TRUE(result.ended);
  Reconstructions reconstructions;
  const std::vector<uint8_t> core = EncodeWithReconstructions(setup, source, row.frames, reconstructions);
  ASSERT_EQ(core, result.stream) << "the component's stream is not the core's";
  ASSERT_EQ(reconstructions.pictures.size(), static_cast<size_t>(row.frames));

  const std::vector<uint8_t> header = OutputCodecPrivate(library, setup);
  const bool inStreamHeaders = row.subtype == QVA_MSUBTYPE_VC1;
  const bool advanced = inStreamHeaders || header.size() > 4;
  std::vector<uint8_t> file;
  if (inStreamHeaders) {
    file = result.stream;
  } else {
    const std::vector<std::vector<uint8_t>> pictures = PicturesByTimeStamp(result);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(row.frames));
    if (advanced) {
      file = WrapAdvancedPictures(std::vector<uint8_t>(header.begin() + 1, header.end()), pictures);
    } else {
      ASSERT_EQ(header.size(), 4u);
      file = WrapRcv(header.data(), row.width, row.height, pictures, RcvKeyFrames(header.data(), pictures));
    }
  }
  const std::string path =
      orx::test::MakeTempDir("venc_vc1_recon") + "/" + row.name + (advanced ? ".vc1" : ".rcv");
  ASSERT_TRUE(WriteBytes(path, file));
  orx::test::RawVideo decoded;
  std::string log;
  ASSERT_TRUE(DecodeStrictVc1(path, advanced, decoded, &log)) << log;
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(row.frames));
  if (!advanced) ExpectKeyMarksOnIPicturesOnly(path, row.frames);
  // An interlaced sequence of an odd count of macroblock rows is shown in whole macroblock
  // pairs, one of a height of 2 mod 4 in whole chroma line pairs: the picture is the top of what
  // the decoder shows.
  if (row.interlaced) {
    const bool oddRows = ((row.height + 15) / 16) % 2 != 0;
    ASSERT_EQ(decoded.height, oddRows ? (row.height + 31) & ~31 : (row.height + 3) & ~3);
    orx::test::CropToHeight(decoded, row.height);
  }
  ASSERT_EQ(decoded.width, row.width);
  ASSERT_EQ(decoded.height, row.height);
  for (int i = 0; i < row.frames; ++i) {
    EXPECT_TRUE(decoded.frames[static_cast<size_t>(i)] == reconstructions.pictures[i]) << "picture " << i;
  }
  if (!row.interlaced) return;
  // Interlaced input is the advanced profile with either subtype; ffprobe shows every frame
  // interlaced, top field first and one frame period long (no repeat counts read from the
  // field flags).
  EXPECT_TRUE(advanced);
  const orx::test::ProcessResult probe = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", "vc1", "-show_entries",
       "frame=pkt_duration_time,interlaced_frame,top_field_first,repeat_pict", "-of", "csv=p=0", path});
  int frames = 0;
  size_t start = 0;
  for (size_t end; (end = probe.out.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end == start) continue;
    EXPECT_EQ(probe.out.substr(start, end - start), "0.040000,1,1,0") << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(frames, row.frames);
}

const ReconstructionRow kReconstructionRows[] = {
    {.name = "qvga_simple", .width = 320, .height = 240, .bitRate = 384000, .subtype = QVA_MSUBTYPE_WMV9, .m = 1,
     .frames = 16},
    {.name = "cif_main_ibbp", .width = 352, .height = 288, .bitRate = 1000000, .subtype = QVA_MSUBTYPE_WMV9,
     .m = 3, .frames = 16},
    {.name = "cif_advanced_ibbp", .width = 352, .height = 288, .bitRate = 1000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 3, .frames = 16, .releaseOnly = true},
    {.name = "pal_main", .width = 720, .height = 576, .bitRate = 4000000, .subtype = QVA_MSUBTYPE_WMV9, .m = 1,
     .frames = 60, .releaseOnly = true},
    // Interlaced input: frame pictures with frame and field macroblocks, with the headers in the
    // stream (VC1) or in the codec-private bytes (WMV9).
    {.name = "pal_interlaced_advanced", .width = 720, .height = 576, .bitRate = 4000000,
     .subtype = QVA_MSUBTYPE_VC1, .m = 1, .frames = 30, .interlaced = true},
    {.name = "pal_interlaced_advanced_without_stream_headers", .width = 720, .height = 576, .bitRate = 4000000,
     .subtype = QVA_MSUBTYPE_WMV9, .m = 1, .frames = 30, .releaseOnly = true, .interlaced = true},
    // Interlaced heights of 2 mod 4 (each chroma field ends on a line of its own) with an odd
    // count of macroblock rows (482, 578, 290: shown in whole macroblock pairs) or an even one
    // (474, 286), and 284 (0 mod 4) beside them.
    {.name = "interlaced_720x482", .width = 720, .height = 482, .bitRate = 4000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 3, .frames = 10, .interlaced = true},
    {.name = "interlaced_720x482_without_stream_headers", .width = 720, .height = 482, .bitRate = 4000000,
     .subtype = QVA_MSUBTYPE_WMV9, .m = 3, .frames = 30, .releaseOnly = true, .interlaced = true},
    {.name = "interlaced_720x578", .width = 720, .height = 578, .bitRate = 4000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 1, .frames = 10, .interlaced = true},
    {.name = "interlaced_720x578_ibbp", .width = 720, .height = 578, .bitRate = 2000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 3, .frames = 30, .releaseOnly = true, .interlaced = true},
    {.name = "interlaced_720x474", .width = 720, .height = 474, .bitRate = 4000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 3, .frames = 10, .interlaced = true},
    // Heights of 2 mod 4 with an even count of macroblock rows are shown in whole chroma line
    // pairs (474 as 476). Stated as 474, an odd count of chroma lines (237), ffmpeg predicted
    // the top field's last chroma line at the bottom edge from the line above it, and its
    // pictures drifted from the reconstruction from the twentieth on.
    {.name = "interlaced_720x474_ibbp", .width = 720, .height = 474, .bitRate = 4000000,
     .subtype = QVA_MSUBTYPE_VC1, .m = 3, .frames = 30, .releaseOnly = true, .interlaced = true},
    {.name = "interlaced_720x478_ibbp_without_stream_headers", .width = 720, .height = 478, .bitRate = 3000000,
     .subtype = QVA_MSUBTYPE_WMV9, .m = 3, .frames = 30, .releaseOnly = true, .interlaced = true},
    {.name = "interlaced_350x286_ibbp", .width = 350, .height = 286, .bitRate = 1000000,
     .subtype = QVA_MSUBTYPE_VC1, .m = 3, .frames = 30, .releaseOnly = true, .interlaced = true},
    {.name = "interlaced_352x290", .width = 352, .height = 290, .bitRate = 1000000, .subtype = QVA_MSUBTYPE_WMV9,
     .m = 3, .frames = 10, .interlaced = true},
    {.name = "interlaced_352x286", .width = 352, .height = 286, .bitRate = 1000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 1, .frames = 10, .interlaced = true},
    {.name = "interlaced_352x284", .width = 352, .height = 284, .bitRate = 1000000, .subtype = QVA_MSUBTYPE_VC1,
     .m = 3, .frames = 10, .interlaced = true},
};

INSTANTIATE_TEST_SUITE_P(Vc1, VencVc1Reconstruction, testing::ValuesIn(kReconstructionRows),
                         [](const testing::TestParamInfo<ReconstructionRow>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Vc1, VencVc1, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Vc1Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
