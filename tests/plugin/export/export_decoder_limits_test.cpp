// The limits a hardware decoder holds a stream to: short orx-export exports of every MPEG-2 and
// H.264 exporter, from standard definition to 1080 lines and from 23.976 to 59.94 frames/s, read
// by a small checker of our own. ffprobe (one -show_packets -show_streams run per file) gives
// the access units' sizes and flags; the stream's own headers give what it declares. A stream
// must keep the profile and level it states (frame size, macroblock or sample rate, the
// reference frames' store, bit rate and buffer size, the profile's coding tools) and its access
// units, replayed through the buffer it declares at its declared rate, must each be whole when
// their time comes (no underflow) and, at a constant rate, never overfill it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/h264_parameter_sets.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/mbenc/h264_level_limits.h"

namespace orx::plugin::test::decoder_limits {
namespace {

using orx::test::ProcessResult;

// ---- bit reading ----

using orx::test::H264Pps;
using orx::test::H264Sps;
using orx::test::RbspBitReader;
using orx::test::StartCodeUnit;

// ---- the buffer replay ----

struct BufferUnit {
  int64_t bits = 0;     // the unit's size, with its start codes
  double removal = 0;   // seconds: when the decoder takes it whole out of the buffer
};

struct BufferModel {
  double bitRate = 0;     // bit/s
  double size = 0;        // bits
  bool constantRate = false;
  double initialDelay = 0;  // variable rate: how long before its removal a unit may start to enter
};

struct Violations {
  int count = 0;
  std::string first;
  void Add(const std::string& text) {
    if (count++ == 0) first = text;
  }
};

// Bits enter at the rate: at a constant rate from time 0 without a pause; at a variable rate
// each unit starts to enter when the one before has entered, but not earlier than initialDelay
// before its removal. A unit not whole at its removal is an underflow; a buffer holding more
// than its size before a removal (constant rate) an overflow.
Violations ReplayBuffer(const std::vector<BufferUnit>& units, const BufferModel& model, double toleranceBits) {
  Violations v;
  double finalArrival = 0;  // when the previous unit's last bit entered
  double enteredBefore = 0;  // bits of the units before this one
  int64_t total = 0;
  for (const BufferUnit& u : units) total += u.bits;
  for (size_t n = 0; n < units.size(); ++n) {
    const BufferUnit& u = units[n];
    double start = finalArrival;
    if (!model.constantRate) start = std::max(start, u.removal - model.initialDelay);
    finalArrival = start + static_cast<double>(u.bits) / model.bitRate;
    if (finalArrival * model.bitRate > u.removal * model.bitRate + toleranceBits) {
      std::ostringstream s;
      s << "underflow at unit " << n << ": its last bit enters " << (finalArrival - u.removal) * 1000
        << " ms after its removal at " << u.removal << " s";
      v.Add(s.str());
    }
    if (model.constantRate) {
      const double arrived = std::min(u.removal * model.bitRate, static_cast<double>(total));
      const double held = arrived - enteredBefore;
      if (held > model.size + toleranceBits) {
        std::ostringstream s;
        s << "overflow before unit " << n << ": " << held << " bits held in a buffer of " << model.size;
        v.Add(s.str());
      }
    }
    enteredBefore += static_cast<double>(u.bits);
  }
  return v;
}

// ---- ffprobe's packets ----

struct Probed {
  std::map<std::string, std::string> stream;
  std::vector<int64_t> packetBytes;
  std::vector<bool> keyFlags;
};

Probed Probe(const std::string& path) {
  Probed p;
  std::string messages;
  for (const orx::test::ProbeSection& s :
       orx::test::ProbeSections(path, {"-select_streams", "v:0", "-show_packets", "-show_streams"}, &messages)) {
    if (s.name == "STREAM") p.stream = s.values;
    if (s.name != "PACKET") continue;
    const auto size = s.values.find("size");
    const auto flags = s.values.find("flags");
    p.packetBytes.push_back(size != s.values.end() ? std::stoll(size->second) : -1);
    p.keyFlags.push_back(flags != s.values.end() && flags->second.find('K') != std::string::npos);
  }
  EXPECT_FALSE(p.packetBytes.empty()) << path << ": " << messages;
  return p;
}

// ---- H.264 ----

struct H264AccessUnit {
  size_t begin = 0;  // byte position of its first start code (with its leading zero bytes)
  size_t end = 0;
  bool bufferingPeriod = false;
  int64_t initialRemovalDelay = 0;  // 90 kHz
  bool timing = false;
  int64_t removalDelay = 0;  // ticks
  std::vector<int> sliceTypes;
};

struct H264Stream {
  std::vector<H264Sps> sps;
  std::vector<H264Pps> pps;
  std::vector<H264AccessUnit> units;
};

void ReadSei(const std::vector<uint8_t>& rbsp, const H264Sps& sps, H264AccessUnit& unit) {
  if (!sps.vui.nalHrd.present) return;
  const orx::test::H264TimingSei sei = orx::test::ReadH264TimingSei(rbsp, sps);
  if (sei.bufferingPeriod) {
    unit.bufferingPeriod = true;
    unit.initialRemovalDelay = sei.initialRemovalDelay;
  }
  if (sei.pictureTiming) {
    unit.timing = true;
    unit.removalDelay = sei.removalDelay;
  }
}

// The access units of an Annex B stream: a new one opens at a delimiter, at a parameter set or
// message after a slice, and at a slice whose first macroblock is 0 after a slice.
H264Stream ReadH264(const std::vector<uint8_t>& bytes) {
  H264Stream stream;
  bool sliceSeen = false;
  for (const StartCodeUnit& nal : orx::test::SplitStartCodeUnits(bytes)) {
    if (nal.payloadEnd <= nal.begin) continue;
    const int type = bytes[nal.begin] & 31;
    const std::vector<uint8_t> rbsp =
        orx::test::RemoveEmulationPrevention(&bytes[nal.begin + 1], nal.payloadEnd - nal.begin - 1);
    RbspBitReader r(rbsp);
    bool opens = stream.units.empty();
    uint64_t firstMb = 1;
    if (type == 1 || type == 5) {
      firstMb = r.Ue();
      opens = opens || (sliceSeen && firstMb == 0);
    } else if (type == 9 || type == 7 || type == 8 || type == 6) {
      opens = opens || sliceSeen;
    }
    size_t begin = nal.begin - 3;
    while (begin > 0 && bytes[begin - 1] == 0) --begin;
    if (opens) {
      if (!stream.units.empty()) stream.units.back().end = begin;
      stream.units.push_back({});
      stream.units.back().begin = stream.units.size() == 1 ? 0 : begin;
      sliceSeen = false;
    }
    H264AccessUnit& unit = stream.units.back();
    unit.end = bytes.size();
    if (type == 7) {
      stream.sps.emplace_back();
      orx::test::ReadH264Sps(r, stream.sps.back());
    }
    if (type == 8) {
      stream.pps.emplace_back();
      orx::test::ReadH264Pps(r, stream.pps.back(), stream.sps.empty() ? 1 : stream.sps.back().chromaFormatIdc);
    }
    if (type == 6 && !stream.sps.empty()) ReadSei(rbsp, stream.sps.back(), unit);
    if (type == 1 || type == 5) {
      unit.sliceTypes.push_back(static_cast<int>(r.Ue() % 5));
      sliceSeen = true;
    }
  }
  return stream;
}

// MinCR of a level (the minimum compression ratio of a picture).
int MinCompressionRatio(int levelIdc) { return levelIdc >= 31 && levelIdc <= 41 ? 4 : 2; }

// The profile's tools and the level's limits the stream's parameter sets and slices keep.
void ExpectH264ProfileAndLevel(const H264Stream& s, double frameRate, Violations& v) {
  const H264Sps& sps = s.sps.front();
  const venc::test::H264LevelRow* level = venc::test::FindH264Level(sps.levelIdc);
  if (level == nullptr) return v.Add("level_idc " + std::to_string(sps.levelIdc) + " is no level");
  const int64_t frameMbs = sps.FrameMbs();
  const int64_t rows = frameMbs / sps.mbCols;
  std::ostringstream s1;
  s1 << "level_idc " << sps.levelIdc << " (" << sps.mbCols << "x" << rows << " macroblocks at " << frameRate
     << "/s): ";
  const std::string at = s1.str();
  if (frameMbs > level->maxFs) v.Add(at + "frame beyond MaxFS");
  if (sps.mbCols * sps.mbCols > 8 * level->maxFs || rows * rows > 8 * level->maxFs) v.Add(at + "a side beyond MaxFS");
  if (static_cast<double>(frameMbs) * frameRate > static_cast<double>(level->maxMbps) * 1.0001) {
    v.Add(at + "macroblock rate beyond MaxMBPS");
  }
  const int64_t dpbFrames = std::min<int64_t>(level->maxDpbMbs / frameMbs, 16);
  if (sps.numRefFrames > dpbFrames) {
    v.Add(at + "num_ref_frames " + std::to_string(sps.numRefFrames) + " beyond the DPB's " +
          std::to_string(dpbFrames) + " frames");
  }
  // Frames of two fields only from level 2.1 to 4.1.
  if (!sps.frameMbsOnly && (sps.levelIdc < 21 || sps.levelIdc > 41)) v.Add(at + "interlaced coding at this level");
  const double factor = sps.profileIdc == 100 ? 1500 : 1200;  // the NAL HRD's factor
  const orx::test::H264Hrd& hrd = sps.vui.nalHrd;
  if (hrd.present) {
    if (hrd.BitRate() > factor * static_cast<double>(level->maxBrKbit)) v.Add(at + "HRD bit rate beyond MaxBR");
    if (hrd.CpbSize() > factor * static_cast<double>(level->maxCpbKbit)) v.Add(at + "CPB size beyond MaxCPB");
  }
  // Profile tools.
  const bool baseline = sps.profileIdc == 66;
  if (sps.profileIdc != 66 && sps.profileIdc != 77 && sps.profileIdc != 100) {
    v.Add("profile_idc " + std::to_string(sps.profileIdc));
  }
  if (sps.chromaFormatIdc != 1) v.Add("chroma_format_idc " + std::to_string(sps.chromaFormatIdc));
  if (baseline && !sps.frameMbsOnly) v.Add("interlaced coding in the Baseline profile");
  for (const H264Pps& p : s.pps) {
    if (p.sliceGroups > 1 && !baseline) v.Add("slice groups beyond the Baseline profile");
    if (baseline && (p.cabac || p.weightedPred || p.weightedBipredIdc != 0)) {
      v.Add("CABAC or weighted prediction in the Baseline profile");
    }
    if (sps.profileIdc != 100 && (p.transform8x8 || p.scalingMatrix)) v.Add("High profile tools below it");
  }
  if (sps.profileIdc != 100 && sps.scalingMatrix) v.Add("scaling matrices below the High profile");
  for (size_t n = 0; n < s.units.size(); ++n) {
    for (int type : s.units[n].sliceTypes) {
      if (type >= 3) v.Add("an SP or SI slice in access unit " + std::to_string(n));
      if (baseline && type == 1) v.Add("a B slice in the Baseline profile, access unit " + std::to_string(n));
    }
  }
}

// ---- MPEG-2 ----

struct Mpeg2Sequence {
  int width = 0, height = 0, frameRateCode = 0;
  int64_t bitRateValue = 0;  // 400 bit/s
  int64_t vbvSizeValue = 0;  // 16384 bits
  int profileAndLevel = -1;
  bool progressiveSequence = true;
  int chromaFormat = 1;
};

struct Mpeg2Picture {
  size_t startCodeEnd = 0;  // byte position after the picture start code
  size_t dataEnd = 0;
  int type = 0;
  int vbvDelay = 0xFFFF;
  int structure = 3;
  bool topFieldFirst = false;
  bool repeatFirstField = false;
};

struct Mpeg2Stream {
  std::vector<Mpeg2Sequence> sequences;
  std::vector<Mpeg2Picture> pictures;
};

Mpeg2Stream ReadMpeg2(const std::vector<uint8_t>& b) {
  Mpeg2Stream s;
  // The headers read here are short: a window of the stream is enough.
  auto bits = [&b](size_t at) {
    const size_t end = std::min(b.size(), at + 16);
    return RbspBitReader(std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(end)));
  };
  for (const StartCodeUnit& u : orx::test::SplitStartCodeUnits(b)) {
    const uint8_t code = b[u.begin];
    if (code == 0xB3) {
      RbspBitReader r = bits(u.begin + 1);
      Mpeg2Sequence q;
      q.width = static_cast<int>(r.Bits(12));
      q.height = static_cast<int>(r.Bits(12));
      r.Bits(4);
      q.frameRateCode = static_cast<int>(r.Bits(4));
      q.bitRateValue = static_cast<int64_t>(r.Bits(18));
      r.Bits(1);
      q.vbvSizeValue = static_cast<int64_t>(r.Bits(10));
      s.sequences.push_back(q);
    } else if (code == 0xB5 && !s.sequences.empty()) {
      RbspBitReader r = bits(u.begin + 1);
      const int id = static_cast<int>(r.Bits(4));
      if (id == 1) {
        Mpeg2Sequence& q = s.sequences.back();
        q.profileAndLevel = static_cast<int>(r.Bits(8));
        q.progressiveSequence = r.Bits(1) != 0;
        q.chromaFormat = static_cast<int>(r.Bits(2));
        q.width |= static_cast<int>(r.Bits(2)) << 12;
        q.height |= static_cast<int>(r.Bits(2)) << 12;
        q.bitRateValue |= static_cast<int64_t>(r.Bits(12)) << 18;
        r.Bits(1);
        q.vbvSizeValue |= static_cast<int64_t>(r.Bits(8)) << 10;
      } else if (id == 8 && !s.pictures.empty()) {
        Mpeg2Picture& p = s.pictures.back();
        r.Bits(16 + 2);  // f_codes, intra_dc_precision
        p.structure = static_cast<int>(r.Bits(2));
        p.topFieldFirst = r.Bits(1) != 0;
        r.Bits(5);
        p.repeatFirstField = r.Bits(1) != 0;
      }
    } else if (code == 0x00) {
      RbspBitReader r = bits(u.begin + 1);
      Mpeg2Picture p;
      p.startCodeEnd = u.begin + 1;
      r.Bits(10);
      p.type = static_cast<int>(r.Bits(3));
      p.vbvDelay = static_cast<int>(r.Bits(16));
      s.pictures.push_back(p);
    }
    // Headers belong to the picture after them; a picture's data ends with its last slice.
    if (!s.pictures.empty() && code <= 0xAF) s.pictures.back().dataEnd = u.end;
  }
  // The last picture's data runs to the sequence end code (which the decoder removes with it).
  if (!s.pictures.empty()) s.pictures.back().dataEnd = b.size();
  return s;
}

struct Mpeg2LevelRow {
  int level;
  int width, height, frameRateCode;
  double samplesPerSecond, bitRate, vbvBits;
};
constexpr Mpeg2LevelRow kMpeg2LevelRows[] = {
    {4, 1920, 1152, 8, 62668800, 80e6, 9781248},
    {6, 1440, 1152, 8, 47001600, 60e6, 7340032},
    {8, 720, 576, 5, 10368000, 15e6, 1835008},
    {10, 352, 288, 5, 3041280, 4e6, 475136},
};

double Mpeg2FrameRate(int code) {
  static const double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return code >= 1 && code <= 8 ? kRates[code] : 0;
}

void ExpectMpeg2ProfileAndLevel(const Mpeg2Sequence& q, Violations& v) {
  if (q.profileAndLevel < 0) return v.Add("no sequence extension");
  const int profile = (q.profileAndLevel >> 4) & 7;
  const int levelCode = q.profileAndLevel & 15;
  if (profile != 4 || (q.profileAndLevel & 0x80) != 0) v.Add("not the Main profile");
  if (q.chromaFormat != 1) v.Add("chroma_format beyond 4:2:0");
  const Mpeg2LevelRow* row = nullptr;
  for (const Mpeg2LevelRow& r : kMpeg2LevelRows) {
    if (r.level == levelCode) row = &r;
  }
  if (row == nullptr) return v.Add("level " + std::to_string(levelCode) + " is no level");
  std::ostringstream s1;
  s1 << "level " << levelCode << " (" << q.width << "x" << q.height << " at " << Mpeg2FrameRate(q.frameRateCode)
     << "/s, " << q.bitRateValue * 400 << " bit/s, vbv " << q.vbvSizeValue * 16384 << " bits): ";
  const std::string at = s1.str();
  if (q.width > row->width || q.height > row->height) v.Add(at + "frame beyond the level");
  if (q.frameRateCode > row->frameRateCode) v.Add(at + "frame rate beyond the level");
  if (static_cast<double>(q.width) * q.height * Mpeg2FrameRate(q.frameRateCode) > row->samplesPerSecond) {
    v.Add(at + "luminance sample rate beyond the level");
  }
  if (static_cast<double>(q.bitRateValue) * 400 > row->bitRate) v.Add(at + "bit rate beyond the level");
  if (static_cast<double>(q.vbvSizeValue) * 16384 > row->vbvBits) v.Add(at + "vbv_buffer_size beyond the level");
}

// The decoding times of the pictures (seconds from the first's): a picture period apart, a
// repeated field or frame adding its time; an I or P picture's time is that of the I or P picture
// before it (shown after the B pictures between), a B picture's its own.
std::vector<double> Mpeg2DecodeTimes(const Mpeg2Stream& s) {
  const Mpeg2Sequence& q = s.sequences.front();
  const double period = 1.0 / Mpeg2FrameRate(q.frameRateCode);
  auto shown = [&](const Mpeg2Picture& p) {
    if (p.structure != 3) return 0.5;
    if (!p.repeatFirstField) return 1.0;
    if (!q.progressiveSequence) return 1.5;
    return p.topFieldFirst ? 3.0 : 2.0;
  };
  std::vector<double> times;
  double t = 0;
  const Mpeg2Picture* anchor = nullptr;
  for (const Mpeg2Picture& p : s.pictures) {
    times.push_back(t);
    const Mpeg2Picture* timed = &p;
    if (p.type != 3) {
      timed = anchor != nullptr ? anchor : &p;
      anchor = &p;
    }
    t += shown(*timed) * period;
  }
  return times;
}

// The checker itself finds what it is for: each row a buffer replay or a sequence a decoder
// would refuse beside its sound neighbour, so that a clean export above means a clean stream.
TEST(DecoderLimitsChecker, FindsUnderflowOverflowAndLevelBreaches) {
  struct BufferRow {
    const char* name;
    std::vector<BufferUnit> units;
    BufferModel model;
    int violations;
  };
  // 1000 bit/s into a 2000-bit buffer; units removed a second apart from 1 s.
  const BufferModel constant{1000, 2000, true, 0};
  const BufferModel variable{1000, 2000, false, 1.0};
  const BufferRow bufferRows[] = {
      {"constant rate, each unit its second's bits", {{1000, 1}, {1000, 2}, {1000, 3}}, constant, 0},
      // A late unit makes the one after it late too.
      {"constant rate, a unit larger than what came in", {{1000, 1}, {2500, 2}, {500, 3}}, constant, 2},
      {"constant rate, units too small: the buffer fills", {{1000, 1}, {10, 2}, {10, 3}, {10, 4}, {3000, 5}},
       constant, 2},
      {"variable rate, small units wait for their time", {{1000, 1}, {10, 2}, {10, 3}, {900, 4}}, variable, 0},
      {"variable rate, a unit larger than its second", {{1000, 1}, {10, 2}, {1500, 3}}, variable, 1},
  };
  for (const BufferRow& row : bufferRows) {
    SCOPED_TRACE(row.name);
    const Violations v = ReplayBuffer(row.units, row.model, 0);
    EXPECT_EQ(v.count, row.violations) << v.first;
  }
  struct LevelRow {
    const char* name;
    Mpeg2Sequence sequence;
    int violations;
  };
  // Main profile at High level (0x44) and at Main level (0x48), 4:2:0.
  const LevelRow levelRows[] = {
      {"1920x1080 at 29.97, 25 Mbit/s", {1920, 1080, 4, 62500, 488, 0x44, false, 1}, 0},
      {"1920x1080 at 59.94: twice the level's sample rate", {1920, 1080, 7, 62500, 488, 0x44, true, 1}, 1},
      {"720x480 at 29.97 beyond Main level's rate and buffer", {720, 480, 4, 50000, 113, 0x48, false, 1}, 2},
      {"1280x720 at 59.94 at Main level", {1280, 720, 7, 20000, 112, 0x48, true, 1}, 3},
  };
  for (const LevelRow& row : levelRows) {
    SCOPED_TRACE(row.name);
    Violations v;
    ExpectMpeg2ProfileAndLevel(row.sequence, v);
    EXPECT_EQ(v.count, row.violations) << v.first;
  }
}

// ---- the exports ----

struct Row {
  const char* name;
  const char* type;     // exporter
  const char* pattern;  // WIDTHxHEIGHT@RATE
  const char* rate;     // ORXAverageBitrate (kbit/s; Mbit/s for the disc exporters)
  double frameRate;  // the rate coded
  int frames;
  bool footage = false;  // box.mp4 at the pattern's size and rate instead of the pattern
};

class ExportDecoderLimits : public orx::test::ExportFolderTest {
 protected:
  ExportDecoderLimits() : ExportFolderTest("export_decoder_limits") {}

  // The real clip scaled to the pattern's size and rate, as a YUV4MPEG2 file.
  std::string Footage(const Row& row) {
    const std::string pattern = row.pattern;
    const size_t x = pattern.find('x'), at = pattern.find('@');
    const std::string path = dir_ + "/footage.y4m";
    const ProcessResult r = orx::test::RunProcess(
        {"ffmpeg", "-v", "error", "-y", "-i", orx::test::MediaPath("box.mp4"), "-vf",
         "scale=" + pattern.substr(0, x) + ":" + pattern.substr(x + 1, at - x - 1) + ",fps=" + pattern.substr(at + 1),
         "-frames:v", std::to_string(row.frames), "-pix_fmt", "yuv420p", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
  }

  bool Export(const Row& row, const std::string& output) {
    std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--type", row.type,
                                     "--no-progress", "--frames", std::to_string(row.frames), "--set",
                                     "ORXMultiplexerContainer=0", "--set",
                                     std::string("ORXAverageBitrate=") + row.rate, "--output", output};
    if (row.footage) {
      args.insert(args.end(), {"--input", Footage(row)});
    } else {
      args.insert(args.end(), {"--pattern", row.pattern});
    }
    const ProcessResult r = orx::test::RunProcess(args, options_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
  }

  std::vector<uint8_t> Bytes(const std::string& path) {
    std::string text;
    EXPECT_TRUE(orx::test::ReadFileBytes(path, text)) << path;
    return {text.begin(), text.end()};
  }
};

// A tolerance for the rounding of delays to 90 kHz periods and of rates to their units.
constexpr double kToleranceBits = 256;

// H.264: the level and profile the sequence parameter set states hold the stream, and its
// access units pass the buffer: the HRD's where it is written ('264B', a constant rate with its
// buffering periods' initial delays and the pictures' removal delays), else the level's own
// (MaxBR and MaxCPB at the variable rate's most lenient start). Release only: HD encodes.
TEST_F(ExportDecoderLimits, H264StreamsKeepTheirLevelAndBuffer) {
  ORX_RELEASE_ONLY();
  const Row rows[] = {
      {"H264 352x240 at 29.97, 250 kbit/s", "H264", "352x240@29.97", "250", 30000.0 / 1001, 45},
      {"H264 720x480 at 29.97, 2000 kbit/s", "H264", "720x480@29.97", "2000", 30000.0 / 1001, 45},
      {"H264 720x576 at 25, 12000 kbit/s", "H264", "720x576@25", "12000", 25, 40},
      {"H264 1280x720 at 59.94, 8000 kbit/s", "H264", "1280x720@59.94", "8000", 60000.0 / 1001, 60},
      {"H264 1920x1080 at 23.976, 20000 kbit/s", "H264", "1920x1080@23.976", "20000", 24000.0 / 1001, 30},
      {"H264 1920x1080 at 29.97, 50000 kbit/s", "H264", "1920x1080@29.97", "50000", 30000.0 / 1001, 30},
      {"H264 1920x1080 at 59.94, 6000 kbit/s", "H264", "1920x1080@59.94", "6000", 60000.0 / 1001, 40},
      {"264B 720x480 at 29.97, 2 Mbit/s", "264B", "720x480@29.97", "2", 30000.0 / 1001, 45},
      {"264B 1280x720 at 59.94, 25 Mbit/s", "264B", "1280x720@59.94", "25", 60000.0 / 1001, 60},
      {"264B 1920x1080 at 23.976, 40 Mbit/s", "264B", "1920x1080@23.976", "40", 24000.0 / 1001, 30},
      {"264B 1920x1080 at 29.97, 8 Mbit/s", "264B", "1920x1080@29.97", "8", 30000.0 / 1001, 30},
      // Coded as frames of two fields at 29.97.
      {"264B 1920x1080 at 59.94, 30 Mbit/s", "264B", "1920x1080@59.94", "30", 30000.0 / 1001, 40},
      {"H264 640x480 at 59.94, 1000 kbit/s", "H264", "640x480@59.94", "1000", 60000.0 / 1001, 60},
      {"footage H264 1920x1080 at 59.94, 50000 kbit/s", "H264", "1920x1080@59.94", "50000", 60000.0 / 1001, 40,
       true},
      {"footage 264B 1920x1080 at 29.97, 0.25 Mbit/s", "264B", "1920x1080@29.97", "0.25", 30000.0 / 1001, 30, true},
      {"footage 264B 720x480 at 29.97, 0.25 Mbit/s", "264B", "720x480@29.97", "0.25", 30000.0 / 1001, 30, true},
      {"footage H264 1920x1080 at 29.97, 250 kbit/s", "H264", "1920x1080@29.97", "250", 30000.0 / 1001, 30, true},
      {"footage H264 720x480 at 29.97, 500 kbit/s", "H264", "720x480@29.97", "500", 30000.0 / 1001, 60, true},
      {"footage H264 1280x720 at 59.94, 3000 kbit/s", "H264", "1280x720@59.94", "3000", 60000.0 / 1001, 60, true},
      {"footage H264 1920x1080 at 23.976, 4000 kbit/s", "H264", "1920x1080@23.976", "4000", 24000.0 / 1001, 40,
       true},
      {"footage 264B 720x480 at 29.97, 1 Mbit/s", "264B", "720x480@29.97", "1", 30000.0 / 1001, 60, true},
      {"footage 264B 1920x1080 at 29.97, 6 Mbit/s", "264B", "1920x1080@29.97", "6", 30000.0 / 1001, 40, true},
      {"footage 264B 1920x1080 at 23.976, 30 Mbit/s", "264B", "1920x1080@23.976", "30", 24000.0 / 1001, 40, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/limits.264";
    if (!Export(row, path)) continue;
    const std::vector<uint8_t> bytes = Bytes(path);
    const Probed probed = Probe(path);
    const H264Stream s = ReadH264(bytes);
    ASSERT_FALSE(s.sps.empty());
    ASSERT_FALSE(s.units.empty());
    // ffprobe's access units are ours, byte for byte, and the stream is all of them.
    ASSERT_EQ(probed.packetBytes.size(), s.units.size());
    int64_t total = 0;
    for (size_t n = 0; n < s.units.size(); ++n) {
      total += probed.packetBytes[n];
      EXPECT_EQ(probed.packetBytes[n], static_cast<int64_t>(s.units[n].end - s.units[n].begin)) << "unit " << n;
    }
    EXPECT_EQ(total, static_cast<int64_t>(bytes.size()));
    const H264Sps& sps = s.sps.front();
    ASSERT_GT(sps.vui.numUnitsInTick, 0u);
    const double tick = static_cast<double>(sps.vui.numUnitsInTick) / sps.vui.timeScale;
    const orx::test::H264Hrd& hrd = sps.vui.nalHrd;
    const bool cbr = hrd.present && !hrd.schedules.empty() && hrd.schedules[0].cbr;
    const double frameRate = 1.0 / (2 * tick);
    EXPECT_NEAR(frameRate, row.frameRate, 0.001);

    Violations v;
    ExpectH264ProfileAndLevel(s, frameRate, v);
    const venc::test::H264LevelRow* level = venc::test::FindH264Level(sps.levelIdc);
    ASSERT_NE(level, nullptr);
    const double factor = sps.profileIdc == 100 ? 1500 : 1200;

    // Removal times: the HRD's, else a frame apart.
    std::vector<BufferUnit> units;
    double bufferingRemoval = 0;
    for (size_t n = 0; n < s.units.size(); ++n) {
      const H264AccessUnit& u = s.units[n];
      BufferUnit b;
      b.bits = probed.packetBytes[n] * 8;
      if (hrd.present) {
        if (n == 0) {
          EXPECT_TRUE(u.bufferingPeriod) << "the first access unit opens no buffering period";
          b.removal = static_cast<double>(u.initialRemovalDelay) / 90000.0;
        } else {
          EXPECT_TRUE(u.timing) << "access unit " << n << " has no picture timing";
          b.removal = bufferingRemoval + tick * static_cast<double>(u.removalDelay);
        }
        if (u.bufferingPeriod) bufferingRemoval = b.removal;
      } else {
        b.removal = 2 * tick * static_cast<double>(n);
      }
      units.push_back(b);
    }
    BufferModel model;
    if (hrd.present) {
      model = {hrd.BitRate(), hrd.CpbSize(), cbr, units.front().removal};
    } else {
      model.bitRate = factor * static_cast<double>(level->maxBrKbit);
      model.size = factor * static_cast<double>(level->maxCpbKbit);
      model.initialDelay = model.size / model.bitRate;
      for (BufferUnit& b : units) b.removal += model.initialDelay;
    }
    const Violations buffer = ReplayBuffer(units, model, kToleranceBits);
    if (buffer.count > 0) v.Add("buffer (" + std::to_string(buffer.count) + "): " + buffer.first);
    // A constant-rate stream's later buffering periods state where the buffer is: the time from
    // their first bit's arrival to their removal.
    if (cbr) {
      double before = 0;
      for (size_t n = 0; n < s.units.size(); ++n) {
        if (n > 0 && s.units[n].bufferingPeriod) {
          const double stated = static_cast<double>(s.units[n].initialRemovalDelay) / 90000.0;
          const double replayed = units[n].removal - before / model.bitRate;
          if (std::abs(stated - replayed) > 0.05) {
            std::ostringstream t;
            t << "access unit " << n << " states an initial delay of " << stated * 1000 << " ms, the buffer "
              << replayed * 1000 << " ms";
            v.Add(t.str());
          }
        }
        before += static_cast<double>(units[n].bits);
      }
    }
    // No picture beyond the level's minimum compression ratio.
    for (size_t n = 1; n < units.size(); ++n) {
      const double limit = 384.0 * static_cast<double>(level->maxMbps) * (units[n].removal - units[n - 1].removal) /
                           MinCompressionRatio(sps.levelIdc);
      if (static_cast<double>(units[n].bits) / 8 > limit) {
        v.Add("access unit " + std::to_string(n) + " beyond the level's minimum compression ratio");
      }
    }
    EXPECT_EQ(v.count, 0) << v.first;
  }
}

// MPEG-2: the profile and level the sequence extension states hold the sequence, and its
// pictures pass the VBV it declares: at a constant rate each picture decoded its vbv_delay
// after its start code entered, and on the schedule a decoder keeps from the first (a picture
// period apart, repeated fields adding theirs); without vbv_delay (0xFFFF) at the variable
// rate's most lenient start. Release only: HD encodes.
TEST_F(ExportDecoderLimits, Mpeg2StreamsKeepTheirLevelAndBuffer) {
  ORX_RELEASE_ONLY();
  const Row rows[] = {
      {"MPG2 352x240 at 29.97, 1000 kbit/s", "MPG2", "352x240@29.97", "1000", 30000.0 / 1001, 45},
      {"MPG2 720x480 at 29.97, 8000 kbit/s", "MPG2", "720x480@29.97", "8000", 30000.0 / 1001, 45},
      {"MPG2 720x576 at 25, 15000 kbit/s", "MPG2", "720x576@25", "15000", 25, 40},
      {"MPG2 720x480 at 23.976, 4000 kbit/s", "MPG2", "720x480@23.976", "4000", 24000.0 / 1001, 40},
      {"MPG2 1280x720 at 59.94, 20000 kbit/s", "MPG2", "1280x720@59.94", "20000", 60000.0 / 1001, 60},
      {"MPG2 1920x1080 at 29.97, 25000 kbit/s", "MPG2", "1920x1080@29.97", "25000", 30000.0 / 1001, 30},
      {"MPG2 1920x1080 at 23.976, 50000 kbit/s", "MPG2", "1920x1080@23.976", "50000", 24000.0 / 1001, 30},
      {"MP2B 720x480 at 29.97, 9 Mbit/s", "MP2B", "720x480@29.97", "9", 30000.0 / 1001, 45},
      {"MP2B 1920x1080 at 29.97, 40 Mbit/s", "MP2B", "1920x1080@29.97", "40", 30000.0 / 1001, 30},
      // Pulled down to 29.97 with repeated fields.
      {"MP2B 720x480 at 23.976, 1 Mbit/s", "MP2B", "720x480@23.976", "1", 30000.0 / 1001, 40},
      {"MPG2 720x576 at 50, 12000 kbit/s", "MPG2", "720x576@50", "12000", 50, 50},
      {"MPG2 1280x720 at 50, 20000 kbit/s", "MPG2", "1280x720@50", "20000", 50, 50},
      {"footage MP2B 720x480 at 29.97, 0.25 Mbit/s", "MP2B", "720x480@29.97", "0.25", 30000.0 / 1001, 30, true},
      {"footage MPG2 720x480 at 29.97, 250 kbit/s", "MPG2", "720x480@29.97", "250", 30000.0 / 1001, 30, true},
      {"footage MPG2 720x480 at 29.97, 1500 kbit/s", "MPG2", "720x480@29.97", "1500", 30000.0 / 1001, 60, true},
      {"footage MPG2 720x576 at 25, 9000 kbit/s", "MPG2", "720x576@25", "9000", 25, 50, true},
      {"footage MPG2 1920x1080 at 29.97, 8000 kbit/s", "MPG2", "1920x1080@29.97", "8000", 30000.0 / 1001, 40, true},
      {"footage MP2B 1920x1080 at 23.976, 15 Mbit/s", "MP2B", "1920x1080@23.976", "15", 24000.0 / 1001, 40, true},
      {"footage MP2B 720x480 at 29.97, 3 Mbit/s", "MP2B", "720x480@29.97", "3", 30000.0 / 1001, 60, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/limits.m2v";
    if (!Export(row, path)) continue;
    const std::vector<uint8_t> bytes = Bytes(path);
    const Probed probed = Probe(path);
    const Mpeg2Stream s = ReadMpeg2(bytes);
    ASSERT_FALSE(s.sequences.empty());
    ASSERT_FALSE(s.pictures.empty());
    ASSERT_EQ(probed.packetBytes.size(), s.pictures.size());
    int64_t total = 0;
    for (int64_t b : probed.packetBytes) total += b;
    EXPECT_EQ(total, static_cast<int64_t>(bytes.size()));
    const Mpeg2Sequence& q = s.sequences.front();
    EXPECT_NEAR(Mpeg2FrameRate(q.frameRateCode), row.frameRate, 0.001);

    Violations v;
    for (const Mpeg2Sequence& each : s.sequences) ExpectMpeg2ProfileAndLevel(each, v);
    const double rate = static_cast<double>(q.bitRateValue) * 400;
    const double size = static_cast<double>(q.vbvSizeValue) * 16384;
    const std::vector<double> times = Mpeg2DecodeTimes(s);
    // Units from the end of one picture's data to the end of the next's (the first's from the
    // stream's start): what the decoder removes at once.
    std::vector<BufferUnit> units;
    size_t previousEnd = 0;
    const bool coded = s.pictures.front().vbvDelay != 0xFFFF;
    const double first = coded ? static_cast<double>(s.pictures.front().startCodeEnd) * 8 / rate +
                                     s.pictures.front().vbvDelay / 90000.0
                               : size / rate;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
      units.push_back({static_cast<int64_t>(s.pictures[n].dataEnd - previousEnd) * 8, first + times[n]});
      previousEnd = s.pictures[n].dataEnd;
    }
    const BufferModel model{rate, size, coded, size / rate};
    const Violations buffer = ReplayBuffer(units, model, kToleranceBits);
    if (buffer.count > 0) v.Add("VBV (" + std::to_string(buffer.count) + "): " + buffer.first);
    if (coded) {
      // Each picture's own vbv_delay says when it is decoded: no later than the schedule's
      // picture and with the buffer as full as it says.
      for (size_t n = 0; n < s.pictures.size(); ++n) {
        const Mpeg2Picture& p = s.pictures[n];
        if (p.vbvDelay == 0xFFFF) {
          v.Add("picture " + std::to_string(n) + " without vbv_delay in a constant-rate stream");
          continue;
        }
        const double stated = static_cast<double>(p.startCodeEnd) * 8 / rate + p.vbvDelay / 90000.0;
        if (std::abs(stated - units[n].removal) > 0.05) {
          std::ostringstream t;
          t << "picture " << n << "'s vbv_delay decodes it " << (stated - units[n].removal) * 1000
            << " ms off the schedule";
          v.Add(t.str());
        }
      }
    }
    EXPECT_EQ(v.count, 0) << v.first;
  }
}

}  // namespace
}  // namespace orx::plugin::test::decoder_limits
