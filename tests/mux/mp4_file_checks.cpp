/*
 * Takes a finished MP4 or QuickTime file apart and compares it with the streams that went into it.
 * The bytes become a tree of boxes, looked up by path for checks on header fields, while ffprobe,
 * a stream copy and the faad decoder give an outside reading of the same file. The two run
 * builders turn test streams into writer input and keep pointers to the samples, which must
 * therefore outlive the run. Failures are reported through gtest, so the helpers belong inside a
 * running test.
 */
#include "tests/mux/mp4_file_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include <cstring>

#include "media/media_codes.h"
#include "tests/mux/mux_harness.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

using orx::test::RunProcess;

// Boxes whose payload is child boxes from its first byte. Types such as stsd and dref hold fields
// ahead of their children, so listing them here would make ReadBoxes take those fields for a box
// header.
bool IsContainer(const std::string& type) {
  return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
         type == "edts" || type == "dinf";
}

// Walks the sibling boxes in [begin, end) and calls itself for containers. Offsets count from the
// start of the whole buffer at every depth, so a payload offset can go straight to ReadU32.
std::vector<Mp4Box> ReadBoxes(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  std::vector<Mp4Box> boxes;
  size_t at = begin;
  // A box header takes 8 bytes, size and type; a shorter remainder is ignored.
  while (at + 8 <= end) {
    Mp4Box box;
    box.offset = at;
    uint64_t size = ReadU32(bytes, at);
    box.type.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    box.payload = at + 8;
    // A size of 1 says that a 64-bit size follows the type, which makes the header 16 bytes. After
    // a 20-byte ftyp such an mdat starts at 20 and its payload at 36.
    if (size == 1 && at + 16 <= end) {
      size = static_cast<uint64_t>(ReadU32(bytes, at + 8)) << 32 | ReadU32(bytes, at + 12);
      box.payload = at + 16;
    }
    // A size below the header's own 8 bytes (0 means "to the end") or one that runs past the range
    // is taken as the rest of the range.
    if (size < 8 || at + size > end) size = end - at;
    box.size = static_cast<size_t>(size);
    if (IsContainer(box.type)) box.children = ReadBoxes(bytes, box.payload, at + box.size);
    boxes.push_back(std::move(box));
    at += box.size == 0 ? 8 : boxes.back().size;
  }
  return boxes;
}

// Brands are padded with spaces to four characters, so "qt  " and "qt" must compare equal.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Turns digit pairs into bytes and copies text between single quotes as it stands: "00 1f 'qt'"
// gives 00 1F 71 74. Other characters outside quotes are skipped, even between the two digits of a
// pair, and an odd last digit is dropped.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // The pending first digit of a pair, or -1 when none is pending.
  int high = -1;
  bool quoted = false;
  for (char c : text) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      bytes.push_back(static_cast<uint8_t>(c));
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

// Two digits per byte, for use in text given to Hex: Zeros(3) is "000000".
std::string Zeros(int count) { return std::string(static_cast<size_t>(count) * 2, '0'); }

// Big-endian, as MP4 stores its numbers: 00 00 04 00 reads as 1024. Past the end the result is 0,
// which a caller can't tell from a stored 0.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

Mp4BoxTree ReadMp4Boxes(const std::vector<uint8_t>& bytes) { return Mp4BoxTree{ReadBoxes(bytes, 0, bytes.size())}; }

// Follows a path such as "moov/trak[1]/mdia" one level per part. The index counts from 0 among
// siblings of the same type and is 0 when left out. The result points into this tree, so the tree
// must outlive it; a part that isn't found gives null.
const Mp4Box* Mp4BoxTree::Find(const std::string& path) const {
  const std::vector<Mp4Box>* level = &top;
  const Mp4Box* found = nullptr;
  std::istringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    size_t index = 0;
    const size_t bracket = part.find('[');
    if (bracket != std::string::npos) {
      index = std::stoul(part.substr(bracket + 1));
      part = part.substr(0, bracket);
    }
    found = nullptr;
    for (const Mp4Box& box : *level) {
      // The index is counted down on a type match alone. For trak[1] the first trak sees 1 and
      // lowers it to 0, and the second sees 0 and is taken.
      if (box.type == part && index-- == 0) {
        found = &box;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    level = &found->children;
  }
  return found;
}

// A missing box gives a text naming the path, so a comparison with the expected types fails with a
// readable message.
std::string Mp4BoxTree::ChildTypes(const std::string& path) const {
  const Mp4Box* box = Find(path);
  if (box == nullptr) return "(no " + path + ")";
  std::string types;
  for (const Mp4Box& child : box->children) types += (types.empty() ? "" : " ") + child.type;
  return types;
}

// Packets come in file order, which is decode order for video. A line such as "0.040000,K__"
// becomes 40 ms with the key flag set.
std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& stream) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                            "packet=pts_time,flags", "-of", "csv=p=0", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<ProbedPacket> packets;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    ProbedPacket packet;
    // std::stod would throw on "N/A". NAN instead fails whatever tolerance check the time is given
    // to.
    packet.ptsMs = line.compare(0, 3, "N/A") == 0 ? NAN : std::stod(line.substr(0, comma)) * 1000.0;
    packet.key = line.find('K', comma) != std::string::npos;
    packets.push_back(packet);
  }
  return packets;
}

// ffprobe prints key=value lines and puts "TAG:" before the names of tags, so the brand is found
// under "TAG:major_brand".
std::map<std::string, std::string> ProbeFormat(const std::string& path) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=format_name:format_tags=major_brand",
                            "-of", "default=nw=1", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::string> fields;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// A null stream leaves its half of the run unset. The avcC flag picks which form of the codec
// header goes into the media type.
ComponentRun MakeMp4ComponentRun(const H264Stream* video, bool avcC, const AacStream* audio) {
  ComponentRun run;
  run.outputType = QVA_MTYPE_MP4;
  if (video != nullptr) {
    VideoMediaType type = MakeVideoType(QVA_MSUBTYPE_H264, static_cast<uint32_t>(video->width),
                                        static_cast<uint32_t>(video->height), video->framesPer1000s, 4000000);
    type.PARh = type.PARv = 1;
    const std::vector<uint8_t>& header = avcC ? video->avcC : video->annexBHeader;
    EXPECT_LE(header.size(), sizeof(type.codecPrivate));
    // The expectation above reports a header that is too long but doesn't stop, so the length is
    // cut here to keep the copy within the array.
    type.codecPrivateLength = static_cast<uint32_t>(std::min(header.size(), sizeof(type.codecPrivate)));
    std::memcpy(type.codecPrivate, header.data(), type.codecPrivateLength);
    run.video.format = RecordBytes(type);
    run.video.samples = &video->buffers;
  }
  if (audio != nullptr) {
    run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_AAC, static_cast<uint32_t>(audio->sampleRate),
                                                 static_cast<uint16_t>(audio->channels),
                                                 static_cast<uint32_t>(audio->bitRate)));
    run.audio.samples = &audio->frames;
  }
  return run;
}

// The run refers to videoSamples rather than copying it, so a test may still change times or flags
// there before it calls RunMp4Core. Without video the vector is left untouched.
CoreRun MakeMp4CoreRun(uint32_t muxType, const H264Stream* video, const AacStream* audio,
                       std::vector<EsSample>& videoSamples) {
  CoreRun run;
  run.muxType = muxType;
  run.audioClass = kAudioClassAac;
  run.codecHint = kHintH264;
  if (video != nullptr) {
    // The header sample: flags 0x804, time 0.
    EsSample header;
    header.bytes = video->annexBHeader;
    header.timeMs = 0;
    header.key = true;
    // Replaces whatever the vector held; the header must come ahead of the first picture.
    videoSamples.assign(1, header);
    videoSamples.insert(videoSamples.end(), video->buffers.begin(), video->buffers.end());
    run.videoFormat.width = static_cast<uint32_t>(video->width);
    run.videoFormat.height = static_cast<uint32_t>(video->height);
    run.videoFormat.aspectX = run.videoFormat.width;
    run.videoFormat.aspectY = run.videoFormat.height;
    // The rate is a fraction over 1000: 29970 / 1000 is 29.97 pictures per second.
    run.videoFormat.frameRateNum = video->framesPer1000s;
    run.videoFormat.frameRateDen = 1000;
    run.videoFormat.privateSize = static_cast<uint32_t>(video->avcC.size());
    std::memcpy(run.videoFormat.privateData, video->avcC.data(), video->avcC.size());
    run.video = &videoSamples;
  }
  if (audio != nullptr) {
    run.audioFormat.channels = static_cast<uint32_t>(audio->channels);
    run.audioFormat.sampleRate = static_cast<uint32_t>(audio->sampleRate);
    run.audioFormat.bitrate = static_cast<uint32_t>(audio->bitRate);
    run.audio = &audio->frames;
  }
  return run;
}

// An empty result means that the run failed, which callers test before they parse it.
std::vector<uint8_t> RunMp4Core(const CoreRun& run) {
  MemoryBitStream out;
  if (!RunCore(run, out)) return {};
  EXPECT_EQ(out.segments.size(), 1u);
  return out.segments[0];
}

// Clears the two 32-bit dates of version 0 headers, so that files written at different moments can
// be compared byte for byte. The type is searched for in the raw bytes, not through the box tree.
std::vector<uint8_t> WithoutTimes(std::vector<uint8_t> bytes) {
  // Here at is the position of the type, behind a 4-byte size. The dates start 8 bytes on, past
  // the type and the version and flags; the bound keeps all 16 bytes inside the buffer.
  for (size_t at = 4; at + 16 <= bytes.size(); ++at) {
    const char* type = reinterpret_cast<const char*>(bytes.data() + at);
    if (std::memcmp(type, "mvhd", 4) == 0 || std::memcmp(type, "tkhd", 4) == 0 || std::memcmp(type, "mdhd", 4) == 0)
      std::memset(bytes.data() + at + 8, 0, 8);
  }
  return bytes;
}

namespace {

// A header box's time scale and duration, in either version.
struct BoxTimes {
  // Stays 0 for a track header, which has no scale of its own and counts in the movie's.
  uint64_t timescale = 0;
  uint64_t duration = 0;
};
uint64_t ReadU64(const std::vector<uint8_t>& bytes, size_t at) {
  return uint64_t{ReadU32(bytes, at)} << 32 | ReadU32(bytes, at + 4);
}
// The movie and media headers share this layout. In version 0 their scale is at payload + 12 and
// duration at + 16, while a track header's duration is at + 20; in version 1 these are + 20, + 24
// and + 28.
BoxTimes HeaderTimes(const std::vector<uint8_t>& bytes, const Mp4Box& box, bool trackHeader) {
  const bool wide = bytes[box.payload] == 1;
  const size_t times = box.payload + 4 + (wide ? 16 : 8);  // past version, flags and the two dates
  BoxTimes t;
  if (trackHeader) {
    t.duration = wide ? ReadU64(bytes, times + 8) : ReadU32(bytes, times + 8);  // past track id, reserved
  } else {
    t.timescale = ReadU32(bytes, times);
    t.duration = wide ? ReadU64(bytes, times + 4) : ReadU32(bytes, times + 4);
  }
  return t;
}

// Each track header states its media's duration in the movie's time scale, to the nearest unit,
// and the movie header the longest of them. A track with an edit list lasts the edit's segment:
// a sound track's edit starts after the coder's priming and runs to the media's end, a video
// track's starts at the first picture's composition time and lasts the media's duration.
void CheckHeaderDurations(const std::vector<uint8_t>& bytes) {
  const Mp4BoxTree tree = ReadMp4Boxes(bytes);
  const Mp4Box* mvhd = tree.Find("moov/mvhd");
  ASSERT_NE(mvhd, nullptr);
  const BoxTimes movie = HeaderTimes(bytes, *mvhd, false);
  ASSERT_GT(movie.timescale, 0u);
  uint64_t longest = 0;
  // Ends at the first track number without both headers.
  for (int i = 0;; ++i) {
    const std::string trak = "moov/trak[" + std::to_string(i) + "]";
    const Mp4Box* tkhd = tree.Find(trak + "/tkhd");
    const Mp4Box* mdhd = tree.Find(trak + "/mdia/mdhd");
    if (tkhd == nullptr || mdhd == nullptr) break;
    const BoxTimes media = HeaderTimes(bytes, *mdhd, false);
    ASSERT_GT(media.timescale, 0u) << trak;
    const uint64_t track = HeaderTimes(bytes, *tkhd, true).duration;
    uint64_t presented = media.duration;
    if (const Mp4Box* elst = tree.Find(trak + "/edts/elst")) {
      const bool wide = bytes[elst->payload] == 1;
      // The first entry follows 4 bytes of version and flags and a 4-byte count. Its segment
      // length is at + 8 and its media time behind that, at + 12 or, with 64-bit fields, + 16.
      const uint64_t segment = wide ? ReadU64(bytes, elst->payload + 8) : ReadU32(bytes, elst->payload + 8);
      const uint64_t mediaTime = wide ? ReadU64(bytes, elst->payload + 16) : ReadU32(bytes, elst->payload + 12);
      EXPECT_EQ(track, segment) << trak << ": the edit's segment";
      if (tree.Find(trak + "/mdia/minf/smhd") != nullptr) {
        EXPECT_LT(mediaTime, media.duration) << trak;
        // Ten AAC frames are 10240 units; less 1024 of priming, 9216 are presented. The minimum
        // keeps the subtraction from wrapping when the expectation above has failed.
        presented = media.duration - std::min(mediaTime, media.duration);
      }
    }
    // Within half a movie unit of the media's duration (either way on an exact half).
    const __int128 error = static_cast<__int128>(track) * media.timescale -
                           static_cast<__int128>(presented) * movie.timescale;
    // Cross-multiplied to avoid rounding, in 128 bits because durations may take 64. With scales
    // of 1000 and 48000, 10240 media units are 213.33 movie units: 213 gives an error of 16000,
    // doubled 32000, and passes; 214 gives 64000 and fails.
    EXPECT_LE(2 * (error < 0 ? -error : error), static_cast<__int128>(media.timescale))
        << trak << ": " << track << " movie units for " << presented << " of " << media.timescale;
    longest = std::max(longest, track);
  }
  EXPECT_EQ(movie.duration, longest);
}

}  // namespace

void CheckMp4File(const std::string& path, const Mp4Expectation& expect) {
  // A fatal assertion in there leaves that function alone, and the checks below still run.
  CheckHeaderDurations(ReadBytes(path));
  auto format = ProbeFormat(path);
  // ffprobe names one demuxer for MP4 and QuickTime, so this prefix fits both and the brand tells
  // them apart.
  EXPECT_EQ(format["format_name"].rfind("mov,mp4", 0), 0u) << format["format_name"];
  EXPECT_EQ(Trim(format["TAG:major_brand"]), Trim(expect.majorBrand));
  EXPECT_EQ(DecodeErrors(path), "") << path;

  if (const H264Stream* video = expect.video) {
    auto stream = orx::test::ProbeStream(path, "v:0");
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["width"], std::to_string(video->width));
    EXPECT_EQ(stream["height"], std::to_string(video->height));
    const std::vector<ProbedPacket> packets = ProbePackets(path, "v:0");
    // Fatal, because the loops below index the input's pictures by packet number.
    ASSERT_EQ(packets.size(), video->pictureTimesMs.size()) << "one packet per picture, no header sample";
    std::vector<double> pts;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].key, video->idr[i]) << "picture " << i << " key flag";
      pts.push_back(packets[i].ptsMs);
    }
    // Each picture keeps its own time (in decode order), counted from the first in display order.
    const std::vector<int64_t>& input = video->pictureTimesMs;
    // Input times of 80, 200, 120 and 160 ms are expected as 0, 120, 40 and 80.
    const int64_t first = *std::min_element(input.begin(), input.end());
    for (size_t i = 0; i < pts.size(); ++i)
      EXPECT_NEAR(pts[i], static_cast<double>(input[i] - first), 1.0) << "picture " << i << " in decode order";
    // With B pictures the times don't rise in decode order. Once sorted, a time used twice shows
    // up as equal neighbours.
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << "presentation times repeat at " << i;
    const std::vector<std::vector<uint8_t>> slices = SliceNalUnits(CopyStream(path, "0:v", "h264"));
    EXPECT_TRUE(slices == video->slices) << "the slices differ from the input's (" << slices.size() << " of "
                                         << video->slices.size() << ")";
    // Assumes evenly spaced pictures: 25 at 25 per second last 1 s, give or take 0.04 s. A stream
    // whose times skip pictures doesn't fit this check.
    const double seconds = static_cast<double>(packets.size()) / video->frameRate;
    EXPECT_NEAR(ProbeStreamSeconds(path, "v:0"), seconds, 1.0 / video->frameRate);
  }
  if (const AacStream* audio = expect.audio) {
    auto stream = orx::test::ProbeStream(path, "a:0");
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["sample_rate"], std::to_string(audio->sampleRate));
    EXPECT_EQ(stream["channels"], std::to_string(audio->channels));
    const std::vector<uint8_t> adts = CopyStream(path, "0:a", "adts");
    const std::vector<std::vector<uint8_t>> frames = AdtsPayloads(adts);
    // The counts are compared first, so the loop indexes both lists within range and stops at the
    // first difference.
    bool same = frames.size() == audio->frames.size();
    for (size_t i = 0; same && i < frames.size(); ++i) same = frames[i] == audio->frames[i].bytes;
    EXPECT_TRUE(same) << "the AAC blocks differ from the input's (" << frames.size() << " of "
                      << audio->frames.size() << ")";
    const std::string adtsPath = path + ".aac";
    ASSERT_TRUE(WriteBytes(adtsPath, adts));
    // A second decoder, independent of ffmpeg, reads the copied ADTS stream; its exit code and its
    // messages both count.
    auto faad = RunProcess({"faad", "-o", path + ".wav", adtsPath});
    EXPECT_EQ(faad.exitCode, 0) << faad.err << faad.out;
    EXPECT_EQ(faad.err.find("Error"), std::string::npos) << faad.err;
    const double frameSeconds = 1024.0 / audio->sampleRate;
    // A frame holds 1024 samples, 21.3 ms at 48 kHz. The tolerance of one frame leaves room for
    // priming that the edit list takes off.
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"), frameSeconds * static_cast<double>(audio->frames.size()),
                frameSeconds);
  }
}

}  // namespace orx::mux::test
