// The 'H264' export of the real clip (our H.264 and our AAC in the MP4 file orx-export writes)
// played by headless Chromium, and what a browser's demuxer relies on, read from the file's
// boxes and by ffprobe: an ISO brand, one movie box, an avc1 entry whose avcC holds the
// stream's own SPS at a profile and level browsers play, sync samples exactly on the IDR
// pictures, and an AAC-LC mp4a entry. Then a table of short exports at the settings a user
// picks (the three containers, HD and SD sizes, sizes off the 16-pixel grid, the exporters'
// frame rates, audio rates and channels, one or seven encoder instances) played to their end.
// Release configuration only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/mux/browser/browser_playback.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::mux::test::Mp4Box;
using orx::mux::test::ReadU32;
using orx::test::RawVideo;
using orx::test::RunProcess;

constexpr double kFrameRate = 30000.0 / 1001.0;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The offset of the first occurrence of a four-character type inside a box, 0 when absent.
size_t FindType(const std::vector<uint8_t>& bytes, const Mp4Box& within, const char* type) {
  for (size_t at = within.payload; at + 4 <= within.offset + within.size; ++at) {
    if (std::equal(type, type + 4, bytes.begin() + at)) return at;
  }
  return 0;
}

// The parameter sets of an avcC record (first SPS, first PPS).
struct AvcC {
  int profile = 0, level = 0;
  std::vector<uint8_t> sps, pps;
};
AvcC ReadAvcC(const std::vector<uint8_t>& bytes, size_t typeAt) {
  AvcC c;
  size_t at = typeAt + 4;  // configurationVersion
  if (at + 8 > bytes.size()) return c;
  c.profile = bytes[at + 1];
  c.level = bytes[at + 3];
  const int spsCount = bytes[at + 5] & 31;
  at += 6;
  for (int i = 0; i < spsCount && at + 2 <= bytes.size(); ++i) {
    const size_t length = bytes[at] << 8 | bytes[at + 1];
    if (i == 0) c.sps.assign(bytes.begin() + at + 2, bytes.begin() + std::min(bytes.size(), at + 2 + length));
    at += 2 + length;
  }
  const int ppsCount = at < bytes.size() ? bytes[at++] : 0;
  for (int i = 0; i < ppsCount && at + 2 <= bytes.size(); ++i) {
    const size_t length = bytes[at] << 8 | bytes[at + 1];
    if (i == 0) c.pps.assign(bytes.begin() + at + 2, bytes.begin() + std::min(bytes.size(), at + 2 + length));
    at += 2 + length;
  }
  return c;
}

// The NAL units of the first video sample (four-byte lengths), found through the first chunk
// offset and the first sample size of the track.
std::vector<std::vector<uint8_t>> FirstSampleNalUnits(const std::vector<uint8_t>& bytes, const Mp4Box& stbl) {
  std::vector<std::vector<uint8_t>> units;
  const Mp4Box* stco = nullptr;
  const Mp4Box* stsz = nullptr;
  for (const Mp4Box& b : stbl.children) {
    if (b.type == "stco") stco = &b;
    if (b.type == "stsz") stsz = &b;
  }
  if (stco == nullptr || stsz == nullptr) return units;
  size_t at = ReadU32(bytes, stco->payload + 8);
  const size_t end = at + ReadU32(bytes, stsz->payload + 12);
  while (at + 4 <= end && end <= bytes.size()) {
    const size_t length = ReadU32(bytes, at);
    if (at + 4 + length > end) break;
    units.emplace_back(bytes.begin() + at + 4, bytes.begin() + at + 4 + length);
    at += 4 + length;
  }
  return units;
}

// The AudioSpecificConfig's object type in the esds found after `esdsAt` (0 when unread).
int AacObjectType(const std::vector<uint8_t>& bytes, size_t esdsAt) {
  size_t at = esdsAt + 8;  // type, version and flags
  auto descriptor = [&](uint8_t tag) -> bool {
    if (at >= bytes.size() || bytes[at] != tag) return false;
    ++at;
    while (at < bytes.size() && (bytes[at] & 0x80) != 0) ++at;  // the size's continuation bytes
    ++at;
    return true;
  };
  if (!descriptor(0x03)) return 0;
  const uint8_t flags = bytes[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) at += 1 + bytes[at];
  if (flags & 0x20) at += 2;
  if (!descriptor(0x04)) return 0;
  at += 13;
  if (!descriptor(0x05) || at >= bytes.size()) return 0;
  return bytes[at] >> 3;
}

// The packet positions ffprobe reads as key (the sync sample table) and those whose decoded
// picture is a key frame (the IDR pictures themselves).
std::set<std::string> KeyPositions(const std::string& path, bool decoded) {
  const std::vector<std::string> args =
      decoded ? std::vector<std::string>{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "frame=key_frame,pkt_pos", "-of", "csv=p=0", path}
              : std::vector<std::string>{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pos,flags", "-of", "csv=p=0", path};
  orx::test::ProcessResult r = RunProcess(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> keys;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string first = line.substr(0, comma), second = line.substr(comma + 1);
    if (decoded && first == "1") keys.insert(second);
    if (!decoded && second.find('K') != std::string::npos) keys.insert(first);
  }
  return keys;
}

// The export both tests read, made once for the program.
struct Exported {
  std::string dir, y4m, mp4;
  int frames = 0;
  std::string failure;  // empty when the export ran
};

Exported MakeExport() {
  Exported e;
  e.dir = orx::test::MakeTempDir("export_browser");
  std::ofstream(e.dir + "/cpuid") << GatePassingProcessorTableText();
  std::ofstream(e.dir + "/registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
                                        "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  // The real clip at 720x480, 29.97 frames per second, with the tone.
  RawVideo clip;
  std::string log;
  if (!orx::test::DecodeVideo(orx::test::MediaPath("tree.avi"), clip, {false, {}, {"-vf", "scale=720:480"}}, &log)) {
    e.failure = "cannot decode tree.avi: " + log;
    return e;
  }
  clip.frames.resize(std::min<size_t>(clip.frames.size(), 120));
  e.frames = static_cast<int>(clip.frames.size());
  e.y4m = e.dir + "/tree.y4m";
  if (!orx::test::WriteY4mFile(e.y4m, clip, 30000, 1001)) {
    e.failure = "cannot write " + e.y4m;
    return e;
  }
  orx::test::ProcessOptions options;
  options.setEnv["ORX_REGISTRY"] = e.dir + "/registry";
  options.setEnv["ORX_CPUID_TABLE"] = e.dir + "/cpuid";
  e.mp4 = e.dir + "/tree.mp4";
  orx::test::ProcessResult r = RunProcess({orx::test::ProgramDir() + "/orx-export", "export", "--type", "H264",
                                           "--no-progress", "--input", e.y4m, "--tone", "--output", e.mp4},
                                          options);
  if (r.exitCode != 0) e.failure = "the export failed: " + r.err;
  return e;
}

class ExportBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ORX_RELEASE_ONLY();
    static const Exported exported = MakeExport();
    ASSERT_EQ(exported.failure, "");
    dir_ = exported.dir;
    y4m_ = exported.y4m;
    mp4_ = exported.mp4;
    frames_ = exported.frames;
  }

  std::string dir_, y4m_, mp4_;
  int frames_ = 0;
};

TEST_F(ExportBrowser, TheFileHoldsWhatABrowserDemuxerReliesOn) {
  const std::vector<uint8_t> bytes = ReadBytes(mp4_);
  const orx::mux::test::Mp4BoxTree tree = orx::mux::test::ReadMp4Boxes(bytes);
  ASSERT_EQ(tree.Path(0), "ftyp");
  const Mp4Box& ftyp = tree.top[0];
  bool isoBrand = false;
  for (size_t at = ftyp.payload + 8; at + 4 <= ftyp.offset + ftyp.size; at += 4) {
    const std::string brand(bytes.begin() + at, bytes.begin() + at + 4);
    isoBrand = isoBrand || brand == "mp42" || brand == "isom";
  }
  EXPECT_TRUE(isoBrand);
  EXPECT_EQ(std::count_if(tree.top.begin(), tree.top.end(), [](const Mp4Box& b) { return b.type == "moov"; }), 1);

  const Mp4Box* videoStbl = nullptr;
  const Mp4Box* audioStbl = nullptr;
  for (int t = 0; t < 2; ++t) {
    const std::string trak = "moov/trak[" + std::to_string(t) + "]";
    const Mp4Box* stbl = tree.Find(trak + "/mdia/minf/stbl");
    const Mp4Box* stsd = tree.Find(trak + "/mdia/minf/stbl/stsd");
    ASSERT_NE(stbl, nullptr) << trak;
    ASSERT_NE(stsd, nullptr) << trak;
    if (FindType(bytes, *stsd, "avc1") != 0) videoStbl = stbl;
    if (FindType(bytes, *stsd, "mp4a") != 0) audioStbl = stbl;
  }
  ASSERT_NE(videoStbl, nullptr) << "no avc1 sample entry";
  ASSERT_NE(audioStbl, nullptr) << "no mp4a sample entry";

  const Mp4Box& videoStsd = videoStbl->children.front();
  const size_t avcCAt = FindType(bytes, videoStsd, "avcC");
  ASSERT_NE(avcCAt, 0u) << "no avcC record";
  const AvcC avcC = ReadAvcC(bytes, avcCAt);
  EXPECT_TRUE(avcC.profile == 66 || avcC.profile == 77 || avcC.profile == 100) << avcC.profile;
  EXPECT_LE(avcC.level, 42);
  ASSERT_FALSE(avcC.sps.empty());
  std::vector<uint8_t> inBandSps;
  for (const std::vector<uint8_t>& nal : FirstSampleNalUnits(bytes, *videoStbl)) {
    if (!nal.empty() && (nal[0] & 31) == 7 && inBandSps.empty()) inBandSps = nal;
  }
  // The parameter sets live in the avcC (an avc1 entry); a copy in the first sample must agree.
  if (!inBandSps.empty()) {
    EXPECT_EQ(avcC.sps, inBandSps) << "the avcC's SPS is not the stream's in-band SPS";
  }
  std::map<std::string, std::string> v = orx::test::ProbeStream(mp4_, "v:0");
  EXPECT_EQ(v["pix_fmt"], "yuv420p");  // 4:2:0, 8 bits
  EXPECT_EQ(KeyPositions(mp4_, false), KeyPositions(mp4_, true)) << "sync samples are not the IDR pictures";

  const Mp4Box& audioStsd = audioStbl->children.front();
  const size_t esdsAt = FindType(bytes, audioStsd, "esds");
  ASSERT_NE(esdsAt, 0u) << "no esds in the mp4a entry";
  EXPECT_EQ(AacObjectType(bytes, esdsAt), 2) << "not AAC-LC";
}

TEST_F(ExportBrowser, ChromiumPlaysTheExport) {
  const std::string chromium = orx::test::RequireProgram("chromium");
  ASSERT_FALSE(chromium.empty()) << "chromium is missing: install it (packages.txt lists it)";
  const orx::test::BrowserPlayback played = orx::test::PlayInBrowser(dir_, "tree.mp4", chromium);
  // The browser reports the natural size: the coded 720x480 stretched by the pixel aspect
  // (wider pixels widen it, narrower ones make it taller), as ffprobe reads that aspect.
  std::map<std::string, std::string> v = orx::test::ProbeStream(mp4_, "v:0");
  int sarNum = 1, sarDen = 1;
  ASSERT_EQ(std::sscanf(v["sample_aspect_ratio"].c_str(), "%d:%d", &sarNum, &sarDen), 2) << v["sample_aspect_ratio"];
  const bool wider = sarNum > sarDen;
  EXPECT_EQ(played.width, wider ? static_cast<int>(std::lround(720.0 * sarNum / sarDen)) : 720);
  EXPECT_EQ(played.height, wider ? 480 : static_cast<int>(std::lround(480.0 * sarDen / sarNum)));
  orx::test::ExpectDrawnPictureOfTheSource(played, {"-i", y4m_}, kFrameRate, frames_);
}

// What the page reported once the element ended: its duration, natural size, the frames the
// player decoded and the audio bytes it decoded; `error` holds why it did not end.
struct PlayedToEnd {
  double duration = 0;
  int width = 0, height = 0, frames = 0;
  long audioBytes = 0;
  std::string error;
};

PlayedToEnd PlayToEnd(const std::string& dir, const std::string& file, const std::string& chromium) {
  PlayedToEnd played;
  const std::string script = orx::test::SourceDir() + "/tests/mux/browser/play_to_end.py";
  orx::test::ProcessResult run = RunProcess({"python3", script, dir, file, chromium, "90"});
  std::istringstream report(run.out);
  for (std::string key; report >> key;) {
    if (key == "duration") {
      report >> played.duration;
    } else if (key == "size") {
      report >> played.width >> played.height;
    } else if (key == "frames") {
      report >> played.frames;
    } else if (key == "audioBytes") {
      report >> played.audioBytes;
    } else if (key == "error") {
      std::getline(report, played.error);
    }
  }
  if (run.exitCode != 0 && played.error.empty()) played.error = "(no report) " + run.err;
  return played;
}

// One export of a moving pattern with a tone, as a user sets it up.
struct BrowserExportRow {
  const char* name;
  const char* typeOption;  // "--type" or "--unregistered-type"
  const char* type;        // "H264" or "F4V_"
  int container;           // ORXMultiplexerContainer: 2 MP4, 3 QuickTime, 6 F4V
  const char* pattern;     // WxH@RATE
  double frameRate;
  int frames;
  int audioRate, channels;
  const char* processors;  // ORX_PROCESSOR_COUNT: the encoder instances
  std::vector<std::string> edits;
  int displayWidth, displayHeight;  // the natural size a player shows
};

// ctest lists a case by its name rather than by the row's bytes.
void PrintTo(const BrowserExportRow& row, std::ostream* out) { *out << row.name; }

const BrowserExportRow kBrowserExports[] = {
    // HD at film rate, seven instances for three pictures; 1080 lines are coded as 1088.
    {"hd_film", "--type", "H264", 2, "1920x1080@23.976", 24000.0 / 1001, 3, 48000, 2, "7", {}, 1920, 1080},
    // HDV's 1440 columns, shown 16:9 at the default aspect.
    {"hdv", "--type", "H264", 2, "1440x1080@25", 25, 2, 44100, 1, "1", {}, 1920, 1080},
    // Off the 16-pixel grid both ways, square pixels, at 59.94; two GOPs on two instances.
    {"wide_sd_square", "--type", "H264", 3, "854x480@59.94", 60000.0 / 1001, 14, 32000, 2, "7",
     {"--set", "ORXVideoAspect=1/1"}, 854, 480},
    // PAL 16:9 at 50 frames per second, mono.
    {"pal_wide", "--type", "H264", 3, "720x576@50", 50, 3, 48000, 1, "7", {"--set", "ORXVideoAspect=16/9"}, 1047, 576},
    // One picture in the F4V form at its lowest audio rate.
    {"f4v_single", "--unregistered-type", "F4V_", 6, "720x480@29.97", 30000.0 / 1001, 1, 11025, 1, "7", {}, 720, 528},
    // The F4V form in HD at 22.05 kHz stereo, one instance for a whole GOP.
    {"f4v_hd", "--unregistered-type", "F4V_", 6, "1280x720@25", 25, 13, 22050, 2, "1", {}, 1280, 720},
};

class ExportBrowserTable : public ::testing::TestWithParam<BrowserExportRow> {};

TEST_P(ExportBrowserTable, ChromiumPlaysTheExportToItsEnd) {
  ORX_RELEASE_ONLY();
  const std::string chromium = orx::test::RequireProgram("chromium");
  ASSERT_FALSE(chromium.empty()) << "chromium is missing: install it (packages.txt lists it)";
  const BrowserExportRow& row = GetParam();
  const std::string dir = orx::test::MakeTempDir("export_browser_table");
  orx::test::ProcessOptions options = AllExportersProcessOptions(dir);
  options.setEnv["ORX_PROCESSOR_COUNT"] = row.processors;
  const std::string file =
      std::string(row.name) + (row.container == 2 ? ".mp4" : row.container == 3 ? ".mov" : ".f4v");
  std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", row.typeOption, row.type,
                                   "--no-progress", "--pattern", row.pattern, "--frames", std::to_string(row.frames),
                                   "--tone", "--output", dir + "/" + file,
                                   "--set", "ORXMultiplexerContainer=" + std::to_string(row.container),
                                   "--set", "ADBEAudioRatePerSecond=" + std::to_string(row.audioRate),
                                   "--set", "ADBEAudioNumChannels=" + std::to_string(row.channels)};
  args.insert(args.end(), row.edits.begin(), row.edits.end());
  orx::test::ProcessResult exported = RunProcess(args, options);
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string path = dir + "/" + file;

  // ffprobe's view: every picture decodes, at the rate and size set, and the audio as set.
  orx::test::ProcessResult strict = orx::test::DecodeStrictly(path);
  EXPECT_EQ(strict.exitCode, 0) << strict.err;
  std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
  std::map<std::string, std::string> a = orx::test::ProbeStream(path, "a:0");
  std::map<std::string, std::string> format = orx::test::ProbeFormat(path);
  EXPECT_EQ(v["nb_read_frames"], std::to_string(row.frames));
  EXPECT_NEAR(std::atof(v["duration"].c_str()), row.frames / row.frameRate, 0.5 / row.frameRate);
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], std::to_string(row.audioRate));
  EXPECT_EQ(a["channels"], std::to_string(row.channels));
  int sarNum = 1, sarDen = 1;
  ASSERT_EQ(std::sscanf(v["sample_aspect_ratio"].c_str(), "%d:%d", &sarNum, &sarDen), 2) << v["sample_aspect_ratio"];
  const int width = std::atoi(v["width"].c_str()), height = std::atoi(v["height"].c_str());
  const bool wider = sarNum > sarDen;
  EXPECT_EQ(wider ? static_cast<int>(std::lround(1.0 * width * sarNum / sarDen)) : width, row.displayWidth);
  EXPECT_EQ(wider ? height : static_cast<int>(std::lround(1.0 * height * sarDen / sarNum)), row.displayHeight);

  // The browser's: played to the end, as long as the file, at the natural size, every picture
  // decoded and the audio heard.
  const PlayedToEnd played = PlayToEnd(dir, file, chromium);
  ASSERT_EQ(played.error, "");
  EXPECT_NEAR(played.duration, std::atof(format["duration"].c_str()), 1.0 / row.frameRate);
  EXPECT_EQ(played.width, row.displayWidth);
  EXPECT_EQ(played.height, row.displayHeight);
  EXPECT_EQ(played.frames, row.frames);
  EXPECT_GT(played.audioBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, ExportBrowserTable, ::testing::ValuesIn(kBrowserExports),
                         [](const ::testing::TestParamInfo<BrowserExportRow>& info) { return info.param.name; });

}  // namespace
}  // namespace orx::plugin::test
