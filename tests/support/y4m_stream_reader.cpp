/*
 * Turns a byte stream cut at arbitrary places into whole frames in the caller's RawVideo. Feed
 * gathers a line across calls until its newline, hands the first to ReadHeader and later ones to
 * ReadFrameLine, and copies plane bytes straight into the newest frame. The first error stops all
 * later feeding.
 */
#include "tests/support/y4m_stream_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace orx::test {
namespace {

// A header or FRAME line longer than this is not ffmpeg's.
constexpr size_t kLongestLine = 4096;

}  // namespace

void Y4mStreamReader::Feed(const char* bytes, size_t size) {
  while (size > 0 && error_.empty()) {
    if (state_ == State::kPlanes) {
      const size_t frameBytes = out_.FrameBytes();
      // With 10 bytes fed and 4 still wanted, 4 are copied here and the other 6 begin the next
      // FRAME line.
      const size_t take = std::min(size, frameBytes - filled_);
      std::memcpy(out_.frames.back().data() + filled_, bytes, take);
      filled_ += take;
      bytes += take;
      size -= take;
      if (filled_ == frameBytes) state_ = State::kFrameLine;
      continue;
    }
    const char* end = static_cast<const char*>(std::memchr(bytes, '\n', size));
    const size_t take = end ? static_cast<size_t>(end - bytes) : size;
    line_.append(bytes, take);
    bytes += take;
    size -= take;
    // Checked even when no newline has come, so that line_ stops growing on input that has none.
    if (line_.size() > kLongestLine) {
      error_ = "a YUV4MPEG2 line runs past " + std::to_string(kLongestLine) + " bytes";
      return;
    }
    if (!end) continue;
    ++bytes;  // the newline
    --size;
    if (state_ == State::kHeader ? !ReadHeader() : !ReadFrameLine()) return;
    line_.clear();
  }
}

bool Y4mStreamReader::ReadHeader() {
  std::istringstream in(line_);
  std::string token;
  in >> token;
  if (token != "YUV4MPEG2") {
    error_ = "not a YUV4MPEG2 stream";
    return false;
  }
  int width = 0, height = 0;
  while (in >> token) {
    if (token[0] == 'W') width = std::atoi(token.c_str() + 1);
    if (token[0] == 'H') height = std::atoi(token.c_str() + 1);
    // Only 4:2:0 frames are read (the default when the header names no colour space).
    if (token[0] == 'C' && token.compare(0, 4, "C420") != 0) {
      error_ = "not 4:2:0 frames: " + token;
      return false;
    }
  }
  if (width <= 0 || height <= 0) {
    error_ = "cannot read the decoded size";
    return false;
  }
  out_.width = width;
  out_.height = height;
  state_ = State::kFrameLine;
  return true;
}

bool Y4mStreamReader::ReadFrameLine() {
  if (line_.compare(0, 5, "FRAME") != 0) {
    error_ = "a YUV4MPEG2 frame does not start with FRAME";
    return false;
  }
  // The frame is added at full size before its bytes arrive, so a stream that ends early leaves a
  // partly filled last frame.
  out_.frames.emplace_back(out_.FrameBytes());
  filled_ = 0;
  state_ = State::kPlanes;
  return true;
}

}  // namespace orx::test
