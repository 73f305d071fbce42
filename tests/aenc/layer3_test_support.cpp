/*
 * Puts MP3 streams before outside decoders and also measures their frames directly. CheckMp3
 * writes and decodes a stream, then passes that decode to CheckMp3File, which runs the
 * command-line checkers on the same path and joins their messages into one log. DecodeWithMpg123
 * fetches samples through a temporary file beside the input, while MpegFrameSizes needs only the
 * bytes in memory.
 */
#include "tests/aenc/layer3_test_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/process.h"

namespace orx::test {

Mp3Verdict CheckMp3(const std::vector<uint8_t>& stream, const std::string& path, bool mp3val) {
  // A failed write returns the default verdict: every flag false and an empty log.
  if (!WriteBytes(path, stream)) return Mp3Verdict{};
  AudioDecode ffmpeg;
  ffmpeg.clean = DecodeAudio(path, ffmpeg.decoded, &ffmpeg.log);
  return CheckMp3File(path, ffmpeg, mp3val);
}

Mp3Verdict CheckMp3File(const std::string& path, const AudioDecode& ffmpeg, bool mp3val) {
  Mp3Verdict verdict;
  verdict.ffmpegClean = ffmpeg.clean;
  verdict.decoded = ffmpeg.decoded;
  verdict.log = "ffmpeg: " + ffmpeg.log;
  ProcessResult r = RunProcess({"mpg123", "-q", "-t", path});
  verdict.mpg123Clean = r.exitCode == 0 && r.err.empty();
  verdict.log += "\nmpg123: " + r.out + r.err;
  // Set before the optional run, because the field defaults to false and a skipped mp3val must not
  // count as a failure.
  verdict.mp3valClean = true;
  if (mp3val) {
    ProcessResult v = RunProcess({"mp3val", path});
    // Every WARNING or ERROR line is a problem, except the note that the file carries no tags
    // (a bare stream has none by design).
    verdict.mp3valClean = v.exitCode == 0;
    size_t at = 0;
    while (at < v.out.size()) {
      size_t end = v.out.find('\n', at);
      if (end == std::string::npos) end = v.out.size();
      const std::string line = v.out.substr(at, end - at);
      if ((line.find("WARNING") != std::string::npos && line.find("No supported tags") == std::string::npos) ||
          line.find("ERROR") != std::string::npos)
        verdict.mp3valClean = false;
      at = end + 1;
    }
    verdict.log += "\nmp3val: " + v.out + v.err;
  }
  return verdict;
}

bool DecodeWithMpg123(const std::string& path, Pcm& out, std::string* log) {
  const std::string raw = path + ".mpg123.raw";
  ProcessResult r = RunProcess({"mpg123", "-q", "-s", "-w", raw, path});
  // -w writes a WAV: read its header for the format, then the samples after "data".
  if (log) *log = r.out + r.err;
  if (r.exitCode != 0) return false;
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(raw.c_str());
  // 44 bytes is the smallest usual WAV header: 12 for RIFF, 24 for "fmt " and 8 for the "data"
  // chunk's head.
  if (bytes.size() < 44) return false;
  auto u16 = [&bytes](size_t at) { return static_cast<int>(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24);
  };
  size_t at = 12;
  size_t data = 0, dataBytes = 0;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = u32(at + 4);
    if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "fmt ") {
      out.channels = u16(at + 10);
      out.rate = static_cast<int>(u32(at + 12));
    } else if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data") {
      data = at + 8;
      // The size in the header is capped by the bytes really present, so the sample loop stays
      // inside the buffer.
      dataBytes = std::min<size_t>(size, bytes.size() - data);
      break;
    }
    // RIFF pads odd chunks to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  if (!data) return false;
  out.samples.resize(dataBytes / 2);
  for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = static_cast<int16_t>(u16(data + 2 * i));
  return true;
}

std::vector<size_t> MpegFrameSizes(const std::vector<uint8_t>& stream) {
  static const int kKbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRates[3] = {44100, 48000, 32000};
  std::vector<size_t> sizes;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    // The mask drops the lowest bit, which only tells whether a CRC follows, so 0xFA and 0xFB both
    // pass.
    if (stream[at] != 0xFF || (stream[at + 1] & 0xFE) != 0xFA) return {};  // MPEG-1 Layer III
    const int bitrateIndex = stream[at + 2] >> 4, rateIndex = (stream[at + 2] >> 2) & 3;
    // Bitrate index 0 (free format) gives no size to step by; 15 and rate index 3 lie outside the
    // tables.
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return {};
    // 1152 samples / 8 bits x 1000 gives 144000. At 128 kbps and 44100 Hz the division truncates
    // to 417, and the padding bit makes it 418.
    const size_t size = 144000 * kKbps[bitrateIndex] / kRates[rateIndex] + ((stream[at + 2] >> 1) & 1);
    if (at + size > stream.size()) return {};
    sizes.push_back(size);
    at += size;
  }
  if (at != stream.size()) return {};
  return sizes;
}

}  // namespace orx::test
