// What the stream headers of an export state about the stream, read back from the bytes by a
// small reader of our own and held against the published limits: the MPEG-4 Part 2
// profile_and_level_indication and the VC-1 advanced-profile LEVEL hold the frame size and
// macroblock rate the stream codes (whole macroblocks at sizes off the 16-sample grid), MPEG-2
// at 1080 lines up to 30 frames/s and at 720 lines is stated at Main profile High level, and the GOP time
// codes of a 29.97 frames/s MPEG-2 export longer than ten minutes count its pictures as
// drop-frame codes. ffprobe's reading of the profile, level and rate is the second opinion.
// Release only: HD encodes and a long export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/h264_parameter_sets.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {
// Its own namespace: the test program's files are compiled together, whose helpers share names.
namespace stated_levels {

using orx::test::ProcessResult;

// The byte after the first start code 00 00 01 `code`, or npos.
size_t AfterStartCode(const std::string& bytes, uint8_t code) {
  const size_t at = bytes.find(std::string("\0\0\1", 3) + static_cast<char>(code));
  return at == std::string::npos ? at : at + 4;
}

struct Export {
  const char* name;
  const char* codec;    // ORXVideoCodec: 0 MPEG-2, 1 MPEG-4 Part 2, 5 VC-1
  const char* pattern;  // WIDTHxHEIGHT@RATE
  const char* kbits;    // ORXAverageBitrate
  int frames = 6;
};

class ExportStatedLevels : public orx::test::ExportFolderTest {
 protected:
  ExportStatedLevels() : ExportFolderTest("export_stated_levels") {}

  ProcessResult Run(const Export& e, const std::string& output, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--type", "MPG2",
                                     "--unlisted", "--no-progress", "--pattern", e.pattern, "--frames",
                                     std::to_string(e.frames), "--set", std::string("ORXVideoCodec=") + e.codec,
                                     "--set", "ORXMultiplexerContainer=0", "--set",
                                     std::string("ORXAverageBitrate=") + e.kbits, "--output", output};
    args.insert(args.end(), extra.begin(), extra.end());
    return orx::test::RunProcess(args, options_);
  }

  std::string Bytes(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(orx::test::ReadFileBytes(path, bytes)) << path;
    return bytes;
  }

  std::map<std::string, std::string> ProbedStream(const std::string& path, const std::vector<std::string>& format) {
    std::vector<std::string> args = format;
    args.insert(args.end(), {"-select_streams", "v:0", "-show_streams"});
    std::string messages;
    for (const orx::test::ProbeSection& s : orx::test::ProbeSections(path, args, &messages)) {
      if (s.name == "STREAM") return s.values;
    }
    ADD_FAILURE() << path << ": " << messages;
    return {};
  }
};

struct Size {
  int64_t width = 0, height = 0;
  double rate = 0;
  int64_t Macroblocks() const { return ((width + 15) / 16) * ((height + 15) / 16); }
};

// "WxH@R" as numbers, with the rates the exporter codes (29.97 is 30000/1001).
Size PatternSize(const std::string& pattern) {
  Size s;
  s.width = std::stoll(pattern);
  s.height = std::stoll(pattern.substr(pattern.find('x') + 1));
  const std::string rate = pattern.substr(pattern.find('@') + 1);
  s.rate = rate == "23.976" ? 24000.0 / 1001 : rate == "29.97" ? 30000.0 / 1001 : rate == "59.94" ? 60000.0 / 1001
                                                                                                  : std::stod(rate);
  return s;
}

// MPEG-4 Part 2 levels of the Simple and Advanced Simple profiles (ISO/IEC 14496-2 Annex N):
// macroblocks a frame and a second, bit rate.
struct Mpeg4Level {
  int code;
  int64_t frameMbs, mbsPerSecond, kbits;
};
constexpr Mpeg4Level kMpeg4Levels[] = {
    {0x01, 99, 1485, 64},      {0x02, 396, 5940, 128},    {0x03, 396, 11880, 384},  {0xF0, 99, 2970, 128},
    {0xF1, 99, 2970, 128},     {0xF2, 396, 5940, 384},    {0xF3, 396, 11880, 768},  {0xF7, 396, 11880, 1500},
    {0xF4, 792, 23760, 3000},  {0xF5, 1620, 48600, 8000},
};

// VC-1 advanced-profile levels (SMPTE 421M Annex D): macroblocks a second and a frame, kbit/s.
struct Vc1Level {
  int64_t mbsPerSecond, frameMbs, kbits;
};
constexpr Vc1Level kVc1AdvancedLevels[] = {
    {11880, 396, 2000}, {48600, 1620, 10000}, {110400, 3680, 20000}, {245760, 8192, 45000}, {491520, 16384, 135000},
};

// MPEG-4 Part 2 and VC-1: the profile and level the headers state hold the stream's frame size,
// macroblock rate and bit rate. A stream beyond every level of the profile states a code that
// names none (MPEG-4 0xFF), never a level it exceeds.
TEST_F(ExportStatedLevels, Mpeg4AndVc1StateALevelThatHoldsTheStream) {
  ORX_RELEASE_ONLY();
  const Export rows[] = {
      {"MPEG-4 352x288 at 25, 700 kbit/s", "1", "352x288@25", "700"},
      {"MPEG-4 352x288 at 29.97, 4000 kbit/s", "1", "352x288@29.97", "4000"},
      {"MPEG-4 720x480 at 29.97, 4000 kbit/s", "1", "720x480@29.97", "4000"},
      {"MPEG-4 720x576 at 25, 6000 kbit/s", "1", "720x576@25", "6000"},
      {"MPEG-4 720x576 at 50, 6000 kbit/s", "1", "720x576@50", "6000"},
      {"MPEG-4 1280x720 at 59.94, 8000 kbit/s", "1", "1280x720@59.94", "8000"},
      {"MPEG-4 1920x1080 at 29.97, 8000 kbit/s", "1", "1920x1080@29.97", "8000"},
      {"MPEG-4 1920x1080 at 50, 8000 kbit/s", "1", "1920x1080@50", "8000"},
      {"MPEG-4 1920x1080 at 59.94, 4000 kbit/s", "1", "1920x1080@59.94", "4000"},
      {"MPEG-4 650x370 at 23.976, 1000 kbit/s", "1", "650x370@23.976", "1000"},
      // Whole macroblocks: 45 x 37 = 1665 coded, 1613 by area; 22 x 37 = 814 coded, 787 by area.
      {"MPEG-4 712x580 at 25, 4000 kbit/s", "1", "712x580@25", "4000"},
      {"MPEG-4 344x586 at 25, 700 kbit/s", "1", "344x586@25", "700"},
      {"VC-1 352x288 at 25, 250 kbit/s", "5", "352x288@25", "250"},
      {"VC-1 720x480 at 29.97, 15000 kbit/s", "5", "720x480@29.97", "15000"},
      {"VC-1 720x576 at 50, 4000 kbit/s", "5", "720x576@50", "4000"},
      {"VC-1 1280x720 at 59.94, 50000 kbit/s", "5", "1280x720@59.94", "50000"},
      {"VC-1 1920x1080 at 29.97, 20000 kbit/s", "5", "1920x1080@29.97", "20000"},
      {"VC-1 1920x1080 at 59.94, 8000 kbit/s", "5", "1920x1080@59.94", "8000"},
      {"VC-1 650x370 at 23.976, 1000 kbit/s", "5", "650x370@23.976", "1000"},
      {"VC-1 712x580 at 25, 4000 kbit/s", "5", "712x580@25", "4000"},
  };
  for (const Export& e : rows) {
    SCOPED_TRACE(e.name);
    const bool mpeg4 = std::string(e.codec) == "1";
    const std::string path = dir_ + (mpeg4 ? "/stated.m4v" : "/stated.vc1");
    const ProcessResult r = Run(e, path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = Bytes(path);
    const Size size = PatternSize(e.pattern);
    const double kbits = std::stod(e.kbits);
    if (mpeg4) {
      const size_t at = AfterStartCode(bytes, 0xB0);
      ASSERT_NE(at, std::string::npos);
      const int code = static_cast<uint8_t>(bytes[at]);
      const std::map<std::string, std::string> probed = ProbedStream(path, {});
      EXPECT_EQ(probed.at("level"), std::to_string(code & 15)) << "ffprobe's level";
      for (const Mpeg4Level& level : kMpeg4Levels) {
        if (level.code != code) continue;
        EXPECT_LE(size.Macroblocks(), level.frameMbs) << "profile_and_level_indication 0x" << std::hex << code;
        EXPECT_LE(static_cast<double>(size.Macroblocks()) * size.rate, level.mbsPerSecond * 1.0001)
            << "profile_and_level_indication 0x" << std::hex << code;
        EXPECT_LE(kbits, level.kbits) << "profile_and_level_indication 0x" << std::hex << code;
      }
    } else {
      const size_t at = AfterStartCode(bytes, 0x0F);
      ASSERT_NE(at, std::string::npos);
      orx::test::RbspBitReader h = orx::test::HeaderBitsAt(bytes, at);
      ASSERT_EQ(h.Bits(2), 3u) << "not the advanced profile";
      const uint32_t level = h.Bits(3);
      ASSERT_LT(level, std::size(kVc1AdvancedLevels));
      const Vc1Level& limits = kVc1AdvancedLevels[level];
      EXPECT_LE(size.Macroblocks(), limits.frameMbs) << "LEVEL " << level;
      EXPECT_LE(static_cast<double>(size.Macroblocks()) * size.rate, limits.mbsPerSecond * 1.0001) << "LEVEL " << level;
      EXPECT_LE(kbits, limits.kbits) << "LEVEL " << level;
      const std::map<std::string, std::string> probed = ProbedStream(path, {"-f", "vc1"});
      EXPECT_EQ(probed.at("level"), std::to_string(level)) << "ffprobe's level";
    }
  }
}

// MPEG-2 Main profile at High level holds 1920x1152 and 62668800 luma samples a second: 1080
// lines at 30 frames/s and 720 lines at 60 are stated there.
TEST_F(ExportStatedLevels, Mpeg2HdIsStatedAtHighLevel) {
  ORX_RELEASE_ONLY();
  struct Row {
    Export e;
  };
  const Row rows[] = {
      {{"MPEG-2 1920x1080 at 30", "0", "1920x1080@30", "20000", 4}},
      {{"MPEG-2 1280x720 at 59.94", "0", "1280x720@59.94", "20000", 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.e.name);
    const std::string path = dir_ + "/stated.m2v";
    std::filesystem::remove(path);
    const ProcessResult r = Run(row.e, path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = Bytes(path);
    const size_t at = AfterStartCode(bytes, 0xB5);
    ASSERT_NE(at, std::string::npos);
    orx::test::RbspBitReader h = orx::test::HeaderBitsAt(bytes, at);
    ASSERT_EQ(h.Bits(4), 1u) << "no sequence extension first";
    EXPECT_EQ(h.Bits(8), 0x44u) << "Main profile at High level";
    const Size size = PatternSize(row.e.pattern);
    EXPECT_LE(static_cast<double>(size.width * size.height) * size.rate, 62668800.0);
    const std::map<std::string, std::string> probed = ProbedStream(path, {});
    EXPECT_EQ(probed.at("level"), "4") << "ffprobe's level";
  }
}

// A drop-frame time code (SMPTE 12M) of a picture count at 29.97 frames/s: labels 0 and 1 of
// every minute not divisible by ten are skipped.
int64_t DropFrameLabel(int64_t pictures) {
  const int64_t tens = pictures / 17982;
  const int64_t rest = pictures % 17982;
  return pictures + 18 * tens + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
}

// Over eleven minutes of small pictures at 29.97 frames/s on four encoder instances, every GOP
// header's time code is the drop-frame code of the count of pictures before the GOP's first in
// display order, with the drop_frame_flag set.
TEST_F(ExportStatedLevels, Mpeg2TimeCodesCountDropFramesPastTenMinutes) {
  ORX_RELEASE_ONLY();
  options_.setEnv["ORX_PROCESSOR_COUNT"] = "4";
  const Export e{"MPEG-2 64x48 at 29.97", "0", "64x48@29.97", "250", 19800};
  const std::string path = dir_ + "/long.m2v";
  const ProcessResult r = Run(e, path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = Bytes(path);
  int64_t pictures = 0;
  int gops = 0;
  int wrong = 0;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    at = bytes.find(std::string("\0\0\1", 3), at);
    if (at == std::string::npos || at + 8 > bytes.size()) break;
    const auto code = static_cast<uint8_t>(bytes[at + 3]);
    if (code == 0x00) ++pictures;
    if (code == 0xB8) {
      ++gops;
      orx::test::RbspBitReader h = orx::test::HeaderBitsAt(bytes, at + 4);
      const uint32_t drop = h.Bits(1);
      const int64_t hours = h.Bits(5), minutes = h.Bits(6);
      h.Bits(1);  // marker
      const int64_t seconds = h.Bits(6), frames = h.Bits(6);
      const int64_t label = ((hours * 60 + minutes) * 60 + seconds) * 30 + frames;
      if (drop != 1 || label != DropFrameLabel(pictures)) {
        if (wrong++ == 0) {
          ADD_FAILURE() << "GOP " << gops << " after " << pictures << " pictures states " << hours << ":" << minutes
                        << ":" << seconds << ";" << frames << " (drop " << drop << "), the drop-frame label "
                        << DropFrameLabel(pictures);
        }
      }
    }
    at += 3;
  }
  EXPECT_EQ(pictures, e.frames);
  EXPECT_GT(gops, 1000);
  EXPECT_EQ(wrong, 0);
}

}  // namespace stated_levels
}  // namespace
}  // namespace orx::plugin::test
