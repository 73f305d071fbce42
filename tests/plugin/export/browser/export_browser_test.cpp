// The 'H264' export of the real clip (our H.264 and our AAC in the MP4 file orx-export writes)
// played by headless Chromium, and what a browser's demuxer relies on, read from the file's
// boxes and by ffprobe: an ISO brand, one movie box, an avc1 entry whose avcC holds the
// stream's own SPS at a profile and level browsers play, sync samples exactly on the IDR
// pictures, and an AAC-LC mp4a entry. Release configuration only.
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

}  // namespace
}  // namespace orx::plugin::test
