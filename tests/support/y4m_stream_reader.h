#pragma once
// ffmpeg's YUV4MPEG2 output read as it arrives from a pipe: the header line gives the picture
// size, then each frame is a FRAME line followed by its planar 4:2:0 bytes.
#include <cstddef>
#include <string>

#include "tests/support/ffmpeg.h"

namespace orx::test {

class Y4mStreamReader {
 public:
  // Fills out (size and frames) from the bytes fed.
  explicit Y4mStreamReader(RawVideo& out) : out_(out) {}

  // The next bytes of the stream, in any pieces.
  void Feed(const char* bytes, size_t size);

  // Why the stream cannot be read ("" while it can); the bytes after an error are ignored.
  const std::string& Error() const { return error_; }

  // True when the bytes fed so far end on a frame's last byte (or before any frame).
  bool BetweenFrames() const { return state_ == State::kFrameLine && line_.empty(); }

 private:
  enum class State { kHeader, kFrameLine, kPlanes };
  bool ReadHeader();
  bool ReadFrameLine();

  RawVideo& out_;
  State state_ = State::kHeader;
  std::string line_;   // the line being gathered
  size_t filled_ = 0;  // bytes of the current frame
  std::string error_;
};

}  // namespace orx::test
