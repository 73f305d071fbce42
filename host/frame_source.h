#pragma once
// The pictures of the sequence the host exports: the frames of a Y4M file (4:2:0) or the
// built-in test pattern, as planar 4:2:0 at the source size. Frames are read by index from any
// thread.
//
// The Y4M input is opened once. A regular file is indexed and read at random; standard input
// ("-"), a FIFO or any other stream is read forward, keeping the last kStreamWindow frames the
// export asked for, for requests that come back (out-of-order completion, a frame shown twice
// when the export's rate is above the source's). A stream is read ahead on a thread of its own
// as its data arrives, at most kStreamReadAhead frames beyond the frames asked for, so that a
// writer feeding the audio too is not held on a full video pipe while the export waits for its
// audio. A stream that ends early ends the sequence there: HasFrame answers false past its last
// frame. A file or stream that ends inside a frame ends after the whole frames before it, and
// CutFrame says so. A stream whose read fails has not ended, and a file's frame that cannot be
// read (one cut after it was opened) is lost: SourceError says where.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/stream_read_ahead.h"
#include "support/y4m.h"

namespace orx::host {

class FrameSource {
 public:
  static constexpr int64_t kStreamWindow = 96;
  static constexpr int64_t kStreamReadAhead = 48;

  FrameSource() = default;
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Opens the file ("-": standard input) and reads its header; a regular file is indexed too.
  // False with error set (naming the path and the reason) when it cannot be read.
  bool OpenY4m(const std::string& path, std::string& error) {
    return Open(path, error) && ReadStreamHeader(error);
  }
  // OpenY4m in two steps, so that every source is opened before a stream's header is waited
  // for (one writer feeding two FIFOs opens both before it writes either header). Open does all
  // of it for a regular file; for a stream it opens without waiting for a writer and starts
  // reading ahead, and ReadStreamHeader waits for the header.
  bool Open(const std::string& path, std::string& error);
  bool ReadStreamHeader(std::string& error);
  void UsePattern(int width, int height, int64_t frames);

  int width() const { return width_; }
  int height() const { return height_; }
  const support::Y4mHeader& header() const { return header_; }
  // Whether the frames come from a stream whose length is unknown before it ends.
  bool streamed() const { return stream_ != nullptr; }
  // Frames of an indexed file or the pattern; -1 for a stream.
  int64_t frameCount() const {
    return streamed() ? -1 : static_cast<int64_t>(offsets_.size()) + patternFrames_;
  }
  size_t frameBytes() const { return frameBytes_; }

  // Frame index (clamped to the last frame) into out (frameBytes bytes). False on a read error.
  bool Read(int64_t index, uint8_t* out) const;
  // Takes what the calling thread keeps for Read before its first frame (the pattern's terms), so
  // that a render thread takes it as it starts rather than with whichever frame it reads first.
  void PrepareThread() const;
  // Whether frame index exists; a stream is read ahead up to it (blocking until it arrives or
  // the stream ends).
  bool HasFrame(int64_t index) const;
  // Why a stream's frames stopped before its end ("damaged frame header after frame N",
  // "reading frame N failed after B of its S bytes: <reason>"), or why a file's frame could not
  // be read (the first such frame); "" when it ended (cleanly or cut short), was not read that
  // far or every read succeeded.
  std::string SourceError() const;
  // Where the source ends inside a frame, which is then no frame of the sequence ("ends inside
  // frame 11: 1200 of its 152064 bytes are there"), or "" when it ends after a whole frame (a
  // stream: or was not read that far).
  std::string CutFrame() const;

 private:
  // Takes the header's size for the frames; false with error set for a layout not read.
  bool HeaderUsable(std::string& error);
  // Reads a stream forward until index is in the window or the stream ends. Lock held.
  void ReadStreamUpTo(int64_t index) const;
  bool ReadStreamed(int64_t index, uint8_t* out) const;
  // Keeps why a file's frame index could not be read (err 0: the file ended before it).
  void NoteFileReadFailure(int64_t index, size_t have, int err) const;

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<support::StreamReadAhead> stream_;  // the forward-only reader of a stream
  bool headerRead_ = false;
  support::Y4mHeader header_;
  int width_ = 0;
  int height_ = 0;
  size_t frameBytes_ = 0;
  std::vector<int64_t> offsets_;  // file offset of each frame's planes
  int64_t patternFrames_ = 0;

  // A stream's window: the last frames asked for, keptCount_ of them in ascending order from
  // ring position keptFirst_, in a ring of kStreamWindow + 1 buffers kept from frame to frame
  // (keptFrame_ says which frame each holds). Each frame is read into the one buffer the window
  // does not hold, so that a read cut short leaves the window whole, and it stays there only
  // when it was asked for: an export below the source's rate passes over frames, and kept, they
  // pushed the frames its render threads had still to take out of the window.
  mutable std::mutex streamMutex_;
  mutable std::vector<std::vector<uint8_t>> ring_;
  mutable std::vector<int64_t> keptFrame_;
  mutable size_t keptFirst_ = 0;
  mutable int64_t keptCount_ = 0;
  mutable int64_t streamFrames_ = 0;  // frames of the stream read so far
  mutable bool streamEnded_ = false;
  // Set where a stream's frames stopped at damage or a file's frame failedFrame_ could not be
  // read; lock held (for a file too).
  mutable std::string sourceError_;
  mutable int64_t failedFrame_ = -1;
  mutable std::string cutFrame_;     // a stream's: lock held; a file's: set as it is opened
};

}  // namespace orx::host
