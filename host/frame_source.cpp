#include "host/frame_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "host/stream_read_scope.h"
#include "support/test_pattern.h"

namespace orx::host {
namespace {

// One line of at most 4096 characters without its line break; false at the end or when longer
// (tooLong then set).
template <typename NextByte>
bool ReadLine(NextByte next, std::string& line, bool* tooLong = nullptr) {
  line.clear();
  for (int c; (c = next()) != EOF;) {
    if (c == '\n') return true;
    if (line.size() > 4096) {
      if (tooLong != nullptr) *tooLong = true;
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
  return false;
}

bool ReadLine(FILE* file, std::string& line, bool* tooLong = nullptr) {
  return ReadLine([file] { return std::fgetc(file); }, line, tooLong);
}

bool ReadLine(support::StreamReadAhead& stream, std::string& line, bool* tooLong = nullptr) {
  return ReadLine([&stream] { return stream.ReadByte(); }, line, tooLong);
}

// What CutFrame says of frame index (from 0) of which `have` bytes of frameBytes are there.
std::string CutFrameNote(size_t index, int64_t have, size_t frameBytes) {
  return "ends inside frame " + std::to_string(index + 1) + ": " + std::to_string(have) + " of its " +
         std::to_string(frameBytes) + " bytes are there";
}

// What SourceError says of a read that failed inside frame index (from 0), `have` of whose
// frameBytes bytes came, for the reason given.
std::string ReadFailureNote(int64_t index, int64_t have, size_t frameBytes, const std::string& why) {
  return "reading frame " + std::to_string(index + 1) + " failed after " + std::to_string(have) + " of its " +
         std::to_string(frameBytes) + " bytes: " + why;
}

// A full-range 4:2:0 frame's samples into the studio range the export codes and states (luma
// 0..255 to 16..235; chroma about 128, 0..255 to 16..240), rounded.
void FullRangeToStudio(uint8_t* frame, size_t lumaBytes, size_t frameBytes) {
  static const auto tables = [] {
    std::array<std::array<uint8_t, 256>, 2> t{};
    for (int v = 0; v < 256; ++v) {
      t[0][v] = static_cast<uint8_t>(std::lround(16 + v * 219.0 / 255));
      t[1][v] = static_cast<uint8_t>(std::lround(128 + (v - 128) * 224.0 / 255));
    }
    return t;
  }();
  for (size_t i = 0; i < lumaBytes; ++i) frame[i] = tables[0][frame[i]];
  for (size_t i = lumaBytes; i < frameBytes; ++i) frame[i] = tables[1][frame[i]];
}

}  // namespace

FrameSource::~FrameSource() {
  stream_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool FrameSource::Open(const std::string& path, std::string& error) {
  path_ = path;
  headerRead_ = false;
  stream_.reset();
  int fd = support::OpenSourceWithoutWaiting(path);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = "cannot read " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  if (!regular) {
    // The header is read through the read-ahead too; the frames' lead is set once their size
    // is known.
    stream_ = std::make_unique<support::StreamReadAhead>(fd, size_t{1} << 16);
    return true;
  }
  // The header and the index through a buffered reader of the one descriptor; the frames are
  // then read at their offsets.
  FILE* file = ::fdopen(::dup(fd), "rb");
  if (file == nullptr) {
    ::close(fd);
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Each refusal closes the reader and the descriptor and leaves no index behind.
  auto refuse = [&](std::string reason) {
    std::fclose(file);
    ::close(fd);
    offsets_.clear();
    error = std::move(reason);
    return false;
  };
  // A read, tell or seek that fails is no end of the file: the frames after it are unknown, so
  // the file is refused rather than taken as shorter (or as cut inside a frame).
  auto refuseUnread = [&](int err) { return refuse("cannot read " + path + ": " + std::strerror(err)); };
  auto refuseDamaged = [&] {
    return refuse(path + ": damaged frame header after frame " + std::to_string(offsets_.size()));
  };
  std::string line;
  std::string why;
  errno = 0;
  const bool parsed = ReadLine(file, line) && support::ParseY4mHeader(line, header_, &why);
  if (!parsed && std::ferror(file)) return refuseUnread(errno != 0 ? errno : EIO);
  if (!parsed) return refuse(path + " is not a Y4M file" + (why.empty() ? "" : ": " + why));
  if (!HeaderUsable(error)) return refuse(error);
  cutFrame_.clear();
  while (true) {
    errno = 0;
    bool tooLong = false;
    if (!ReadLine(file, line, &tooLong)) {
      if (std::ferror(file)) return refuseUnread(errno != 0 ? errno : EIO);
      // A frame header longer than any is damage, as in a stream, not the file's end.
      if (tooLong) return refuseDamaged();
      // Bytes after the last whole frame that end before its frame header does: a frame cut
      // inside its header, none of its picture there.
      if (!line.empty()) cutFrame_ = CutFrameNote(offsets_.size(), 0, frameBytes_);
      break;
    }
    if (line.compare(0, 5, "FRAME") != 0) return refuseDamaged();
    long at = std::ftell(file);
    if (at < 0) return refuseUnread(errno);
    // A last frame cut short is not a frame; the export is told so (a frame lost unsaid).
    if (at + static_cast<int64_t>(frameBytes_) > st.st_size) {
      cutFrame_ = CutFrameNote(offsets_.size(), st.st_size - at, frameBytes_);
      break;
    }
    offsets_.push_back(at);
    if (std::fseek(file, static_cast<long>(frameBytes_), SEEK_CUR) != 0) return refuseUnread(errno);
  }
  std::fclose(file);
  if (offsets_.empty()) {
    ::close(fd);
    error = path + (cutFrame_.empty() ? " has no frames" : " has no whole frame: it " + cutFrame_);
    return false;
  }
  fd_ = fd;
  headerRead_ = true;
  return true;
}

bool FrameSource::ReadStreamHeader(std::string& error) {
  if (headerRead_) return true;
  if (stream_ == nullptr) {
    error = "no Y4M source was opened";
    return false;
  }
  std::string line;
  std::string why;
  if (!ReadLine(*stream_, line) || !support::ParseY4mHeader(line, header_, &why)) {
    // A header cut short by a failed read is no sign of another kind of file.
    if (const int err = stream_->error(); err != 0) {
      error = "cannot read " + path_ + ": " + std::strerror(err);
    } else {
      error = path_ + " is not a Y4M file" + (why.empty() ? "" : ": " + why);
    }
    return false;
  }
  if (!HeaderUsable(error)) return false;
  // Room for kStreamReadAhead frames with their frame lines beyond those asked for.
  stream_->SetLead(static_cast<size_t>(kStreamReadAhead) * (frameBytes_ + 64));
  headerRead_ = true;
  return true;
}

bool FrameSource::HeaderUsable(std::string& error) {
  if (header_.chroma != support::Y4mChroma::k420) {
    error = path_ + ": only 4:2:0 Y4M files are read (convert with ffmpeg -pix_fmt yuv420p)";
    return false;
  }
  frameBytes_ = header_.FrameBytes();
  width_ = header_.width;
  height_ = header_.height;
  patternFrames_ = 0;
  offsets_.clear();
  return true;
}

void FrameSource::UsePattern(int width, int height, int64_t frames) {
  width_ = width;
  height_ = height;
  frameBytes_ = support::TestPatternFrameBytes(width, height);
  offsets_.clear();
  patternFrames_ = frames;
}

void FrameSource::ReadStreamUpTo(int64_t index) const {
  if (streamEnded_ || index < streamFrames_) return;
  // The read waits for as long as the writer stalls, unless a stop came first: the export is
  // then cancelled at its next frame.
  const StreamReadScope reading(true);
  if (reading.StopAsked()) return;
  std::string line;
  if (ring_.empty()) {
    ring_.resize(static_cast<size_t>(kStreamWindow) + 1);
    keptFrame_.assign(ring_.size(), -1);
  }
  while (!streamEnded_ && index >= streamFrames_) {
    // A stream that ends, cleanly or cut short, ends the sequence there. A line that is no
    // frame header (or one too long), and a read that fails, are damage, not an end: the
    // frames after it are not read and the export is not taken, as a regular file with the
    // damage is refused.
    bool tooLong = false;
    const bool read = ReadLine(*stream_, line, &tooLong);
    const int64_t next = streamFrames_;
    if (!read || line.compare(0, 5, "FRAME") != 0) {
      if (!read && stream_->error() != 0) {
        sourceError_ = ReadFailureNote(next, 0, frameBytes_, std::strerror(stream_->error()));
      } else if (read || tooLong) {
        sourceError_ = "damaged frame header after frame " + std::to_string(next);
      } else if (!line.empty()) {
        cutFrame_ = CutFrameNote(static_cast<size_t>(next), 0, frameBytes_);
      }
      streamEnded_ = true;
      break;
    }
    const size_t free = (keptFirst_ + static_cast<size_t>(keptCount_)) % ring_.size();
    std::vector<uint8_t>& frame = ring_[free];
    frame.resize(frameBytes_);
    const size_t got = stream_->Read(frame.data(), frameBytes_);
    if (got != frameBytes_) {
      // A stream cut short ends inside the frame. One whose read failed did not end: the rest
      // of the frame and the frames after it are lost, which is damage, as a damaged frame
      // header is.
      if (const int err = stream_->error(); err != 0) {
        sourceError_ = ReadFailureNote(next, static_cast<int64_t>(got), frameBytes_, std::strerror(err));
      } else {
        cutFrame_ = CutFrameNote(static_cast<size_t>(next), static_cast<int64_t>(got), frameBytes_);
      }
      streamEnded_ = true;
      break;
    }
    ++streamFrames_;
    // Only the frame asked for takes a place in the window; the frames before it that were
    // not asked for are passed over.
    if (next != index) continue;
    keptFrame_[free] = next;
    if (keptCount_ == kStreamWindow) {
      keptFirst_ = (keptFirst_ + 1) % ring_.size();
    } else {
      ++keptCount_;
    }
  }
}

bool FrameSource::HasFrame(int64_t index) const {
  if (index < 0) return false;
  if (!streamed()) return index < frameCount();
  std::lock_guard<std::mutex> lock(streamMutex_);
  ReadStreamUpTo(index);
  return index < streamFrames_;
}

std::string FrameSource::SourceError() const {
  std::lock_guard<std::mutex> lock(streamMutex_);
  return sourceError_;
}

void FrameSource::NoteFileReadFailure(int64_t index, size_t have, int err) const {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Render threads read frames in any order: the first frame that failed is said.
  if (failedFrame_ >= 0 && failedFrame_ <= index) return;
  failedFrame_ = index;
  sourceError_ = ReadFailureNote(index, static_cast<int64_t>(have), frameBytes_,
                                 err != 0 ? std::strerror(err) : "the file is shorter than when it was opened");
}

std::string FrameSource::CutFrame() const {
  if (!streamed()) return cutFrame_;
  std::lock_guard<std::mutex> lock(streamMutex_);
  return cutFrame_;
}

bool FrameSource::ReadStreamed(int64_t index, uint8_t* out) const {
  std::lock_guard<std::mutex> lock(streamMutex_);
  ReadStreamUpTo(index);
  if (keptCount_ == 0) return false;
  // The frame asked for. One the window does not hold: the last frame it holds before it (past
  // the stream's end, never asked once HasFrame said no: the last frame asked for), or, before
  // the window, its first.
  size_t at = keptFirst_;
  for (int64_t k = 1; k < keptCount_; ++k) {
    const size_t next = (keptFirst_ + static_cast<size_t>(k)) % ring_.size();
    if (keptFrame_[next] > index) break;
    at = next;
  }
  std::memcpy(out, ring_[at].data(), frameBytes_);
  return true;
}

void FrameSource::PrepareThread() const {
  if (!streamed() && offsets_.empty()) support::ReserveTestPatternTerms(width_);
}

bool FrameSource::Read(int64_t index, uint8_t* out) const {
  if (index < 0) index = 0;
  if (streamed()) {
    if (!ReadStreamed(index, out)) return false;
    if (header_.fullRange) FullRangeToStudio(out, header_.LumaBytes(), frameBytes_);
    return true;
  }
  if (frameCount() == 0) return false;
  if (index >= frameCount()) index = frameCount() - 1;
  if (offsets_.empty()) {
    support::RenderTestPattern(width_, height_, index, out);
    return true;
  }
  size_t done = 0;
  while (done < frameBytes_) {
    ssize_t n = ::pread(
        fd_, out + done, frameBytes_ - done,
        static_cast<off_t>(offsets_[static_cast<size_t>(index)] + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The frame is lost (the caller's buffer holds no picture of it): the export is not
      // taken.
      NoteFileReadFailure(index, done, n < 0 ? errno : 0);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (header_.fullRange) FullRangeToStudio(out, header_.LumaBytes(), frameBytes_);
  return true;
}

}  // namespace orx::host
