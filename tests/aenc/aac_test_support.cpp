/*
 * Walks ADTS frame headers to list frame lengths, and gathers what ffmpeg and faad each say about
 * a coded file. One bad header, or bytes left over after the last frame, empties the whole list.
 */
#include "tests/aenc/aac_test_support.h"

#include "tests/support/process.h"

namespace orx::test {

std::vector<size_t> AdtsFrameSizes(const std::vector<uint8_t>& stream) {
  std::vector<size_t> sizes;
  size_t at = 0;
  while (at + 7 <= stream.size()) {
    // The mask tests the sync word and the two layer bits, ignoring the MPEG version and CRC bits,
    // so 0xF1 and 0xF9 both pass.
    if (stream[at] != 0xFF || (stream[at + 1] & 0xF6) != 0xF0) return {};
    // The 13-bit length counts the header too: bytes 0x80, 0x2E, 0x7F give 0 + 368 + 3 = 371.
    const size_t length = (size_t(stream[at + 3] & 3) << 11) | (size_t(stream[at + 4]) << 3) | (stream[at + 5] >> 5);
    if (length < 7 || at + length > stream.size()) return {};
    sizes.push_back(length);
    at += length;
  }
  if (at != stream.size()) return {};
  return sizes;
}

DecoderVerdict DecodeWithBoth(const std::vector<uint8_t>& stream, const std::string& path) {
  if (!WriteBytes(path, stream)) return DecoderVerdict{};
  AudioDecode ffmpeg;
  ffmpeg.clean = DecodeAudio(path, ffmpeg.decoded, &ffmpeg.log);
  return VerdictWithFaad(path, ffmpeg);
}

DecoderVerdict VerdictWithFaad(const std::string& path, const AudioDecode& ffmpeg) {
  DecoderVerdict verdict;
  verdict.ffmpegClean = ffmpeg.clean;
  verdict.decoded = ffmpeg.decoded;
  verdict.log = "ffmpeg: " + ffmpeg.log;
  if (!RequireProgram("faad").empty()) {
    ProcessResult r = RunProcess({"faad", "-q", "-o", "/dev/null", path});
    // "rror" matches both "Error" and "error".
    verdict.faadClean = r.exitCode == 0 && r.err.find("rror") == std::string::npos &&
                        r.out.find("rror") == std::string::npos;
    verdict.log += "\nfaad: " + r.out + r.err;
  }
  return verdict;
}

}  // namespace orx::test
