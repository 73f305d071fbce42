/*
 * Encodes test patterns with ffmpeg and cuts the resulting H.264 and AAC streams into the buffers
 * that are fed to the multiplexer. For video, the encoded file is split into pictures and each
 * picture into NAL units; the same pass fills the reference lists of slices, times and IDR flags
 * and picks out the parameter sets from which both header forms are built. For audio, the ADTS
 * file is cut into raw blocks timed by their index. The splitters keep no state and work on any
 * byte vector.
 */
#include "tests/mux/mp4_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orx::mux::test {
namespace {

// Accepts a fraction or a plain number: "30000/1001" gives about 29.97, "25" gives 25.
double RateOf(const std::string& rate) {
  const size_t slash = rate.find('/');
  return slash == std::string::npos ? std::stod(rate)
                                    : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

void AppendStartCode(std::vector<uint8_t>& out, int zeros) {
  out.insert(out.end(), static_cast<size_t>(zeros), 0);
  out.push_back(1);
}

}  // namespace

// Notes the offset just past each 00 00 01, then cuts between neighbouring offsets. Bytes before
// the first start code are dropped, and a stream without one gives an empty list.
std::vector<std::vector<uint8_t>> AnnexBNalUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> nals;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    // The next unit's offset minus 3 is where its 00 00 01 begins. Zeros before that belong to a
    // four-byte start code or to padding, since a NAL unit does not end in a zero byte. In 00 00
    // 00 01 67 42 00 00 00 01 68 the offsets are 4 and 10, so end goes from 7 to 6 and the first
    // unit is 67 42.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    nals.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
  }
  return nals;
}

std::vector<std::vector<uint8_t>> SliceNalUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> slices;
  for (auto& nal : AnnexBNalUnits(stream)) {
    // The low five bits are the NAL type: 0x41 gives 1 (non-IDR slice), 0x65 gives 5 (IDR slice).
    // An empty unit counts as 0 and is left out.
    const int type = nal.empty() ? 0 : nal[0] & 0x1F;
    if (type == 1 || type == 5) slices.push_back(std::move(nal));
  }
  return slices;
}

// Steps from header to header by the coded frame length and stops at the first missing sync word
// or cut-off frame; the blocks found so far are still returned.
std::vector<std::vector<uint8_t>> AdtsPayloads(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 7 <= stream.size()) {
    if (stream[at] != 0xFF || (stream[at + 1] & 0xF0) != 0xF0) break;
    const bool crc = (stream[at + 1] & 1) == 0;
    // The 13-bit length spans three bytes and includes the header: 0x80, 0x20, 0x3F give 0 + 256 +
    // 1 = 257, so 250 bytes of payload after a 7-byte header.
    const size_t length = (stream[at + 3] & 3u) << 11 | stream[at + 4] << 3 | stream[at + 5] >> 5;
    const size_t header = crc ? 9 : 7;
    // Refusing lengths shorter than the header also keeps the loop moving, as a length of 0 would
    // never advance.
    if (length < header || at + length > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(at + header), stream.begin() + static_cast<long>(at + length));
    at += length;
  }
  EXPECT_EQ(at, stream.size()) << "the ADTS stream does not end with a whole frame";
  return frames;
}

H264Stream MakeH264Stream(const H264Options& options) {
  const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  // Each option is part of the name, so streams encoded differently get different files. The slash
  // in a rate such as 30000/1001 would otherwise read as a directory separator.
  std::string name = "h264-" + size + "-" + options.rate + "-" + std::to_string(options.frames) + "-b" +
                     std::to_string(options.bFrames) + (options.intraOnly ? "-intra" : "") +
                     (options.openGops ? "-open" : "");
  for (char& c : name)
    if (c == '/') c = '_';
  // Equal keyint and min-keyint with scene cuts off fix the key pictures' places: 30 frames have
  // them at 0 and 15.
  std::string params = "b-pyramid=none:scenecut=0:keyint=15:min-keyint=15";
  if (options.intraOnly) params = "keyint=1:min-keyint=1:scenecut=0";
  // Groups of 14: the I picture of each later group falls where a B picture would, so the two
  // B pictures before it in display order follow it in decode order and refer to it.
  if (options.openGops) params = "b-pyramid=none:scenecut=0:keyint=14:min-keyint=14:open-gop=1:repeat-headers=1";
  H264Stream stream;
  stream.path = MakeEsFile(name + ".h264", {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + options.rate,
                                            "-frames:v", std::to_string(options.frames), "-c:v", "libx264",
                                            "-profile:v", "high", "-pix_fmt", "yuv420p", "-preset", "fast",
                                            "-bf", std::to_string(options.intraOnly ? 0 : options.bFrames),
                                            "-x264-params", params, "-f", "h264"});
  stream.width = options.width;
  stream.height = options.height;
  stream.frameRate = RateOf(options.rate);
  stream.framesPer1000s = static_cast<uint32_t>(std::lround(stream.frameRate * 1000.0));
  const std::vector<EsSample> units = SplitVideoByProbe(stream.path, stream.frameRate);
  for (const EsSample& unit : units) {
    bool first = true;
    bool idr = false;
    for (const std::vector<uint8_t>& nal : AnnexBNalUnits(unit.bytes)) {
      const int type = nal[0] & 0x1F;
      // Only the first SPS and PPS are kept for the headers; repeated ones still go into the
      // buffers.
      if (type == 7 && stream.sps.empty()) stream.sps = nal;
      if (type == 8 && stream.pps.empty()) stream.pps = nal;
      if (type == 5) idr = true;
      if (type == 1 || type == 5) stream.slices.push_back(nal);
      EsSample buffer;
      AppendStartCode(buffer.bytes, 3);
      buffer.bytes.insert(buffer.bytes.end(), nal.begin(), nal.end());
      buffer.timeMs = unit.timeMs;
      buffer.timed = first;
      // Set whatever the picture type; whether the picture is IDR is recorded in stream.idr, which
      // runs parallel to pictureTimesMs.
      buffer.key = first;  // the picture-start mark
      first = false;
      stream.buffers.push_back(std::move(buffer));
    }
    stream.pictureTimesMs.push_back(unit.timeMs);
    stream.idr.push_back(idr);
  }
  EXPECT_FALSE(stream.sps.empty());
  EXPECT_FALSE(stream.pps.empty());
  // Our encoder's header: an access-unit delimiter, then SPS and PPS, all behind 00 00 01.
  stream.annexBHeader = {0, 0, 1, 0x09, 0x10};
  for (const std::vector<uint8_t>* set : {&stream.sps, &stream.pps}) {
    AppendStartCode(stream.annexBHeader, 2);
    stream.annexBHeader.insert(stream.annexBHeader.end(), set->begin(), set->end());
  }
  // Version 1, then profile, compatibility and level copied from the SPS after its NAL header
  // byte. 0xFF announces four-byte NAL lengths and 0xE1 one SPS, whose size follows as 16 bits,
  // high byte first.
  stream.avcC = {1, stream.sps[1], stream.sps[2], stream.sps[3], 0xFF, 0xE1,
                 static_cast<uint8_t>(stream.sps.size() >> 8), static_cast<uint8_t>(stream.sps.size())};
  stream.avcC.insert(stream.avcC.end(), stream.sps.begin(), stream.sps.end());
  stream.avcC.insert(stream.avcC.end(), {1, static_cast<uint8_t>(stream.pps.size() >> 8),
                                         static_cast<uint8_t>(stream.pps.size())});
  stream.avcC.insert(stream.avcC.end(), stream.pps.begin(), stream.pps.end());
  return stream;
}

AacStream MakeAacStream(int sampleRate, int channels, int kbps, double seconds) {
  AacStream stream;
  stream.sampleRate = sampleRate;
  stream.channels = channels;
  stream.bitRate = kbps * 1000;
  const std::string name = "aac-" + std::to_string(sampleRate) + "-" + std::to_string(channels) + "-" +
                           std::to_string(kbps) + "-" + std::to_string(seconds) + ".aac";
  stream.path = MakeEsFile(name, {"-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=" + std::to_string(sampleRate), "-ac",
                                  std::to_string(channels), "-t", std::to_string(seconds), "-c:a", "aac", "-b:a",
                                  std::to_string(kbps) + "k", "-f", "adts"});
  const std::vector<std::vector<uint8_t>> payloads = AdtsPayloads(ReadBytes(stream.path));
  for (size_t i = 0; i < payloads.size(); ++i) {
    EsSample frame;
    frame.bytes = payloads[i];
    // Computed from the index rather than by adding rounded steps, so rounding errors do not pile
    // up: at 48000 Hz the times run 0, 21, 43, 64 ms.
    frame.timeMs = std::llround(static_cast<double>(i) * 1024.0 * 1000.0 / sampleRate);
    frame.key = true;
    stream.frames.push_back(std::move(frame));
  }
  return stream;
}

}  // namespace orx::mux::test
