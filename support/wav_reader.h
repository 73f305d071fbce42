#pragma once
// A WAV file read as its samples are asked for: opening reads the header up to the data chunk,
// and each read decodes only the span asked for, so a long recording costs no more memory than
// the span. A regular file is read where the span lies; a pipe or FIFO is read forward only and
// keeps the bytes it has read, so that a span before the furthest one read can be asked again,
// until its reader lets go of the frames it will not ask for again (LetGoBefore).
// A stream is read ahead on a thread of its own as its data arrives, at most kStreamLead bytes
// beyond the spans asked for, so that a writer feeding the video too is not held on a full
// audio pipe while the export waits for its video.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/stream_read_ahead.h"

namespace orx::support {

class WavReader {
 public:
  // 32 MiB: about three minutes of 48 kHz 16-bit stereo.
  static constexpr size_t kStreamLead = size_t{32} << 20;

  WavReader();
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Reads a RIFF WAVE header with PCM (8, 16, 24 or 32 bits) or 32-bit float samples ("-" is
  // standard input). False with error set when the file cannot be opened or read as such.
  bool Open(const std::string& path, std::string& error);
  // Open in two steps, so that every source is opened before a stream's header is waited for
  // (one writer feeding two FIFOs opens both before it writes either header). OpenSource does
  // all of it for a regular file; for a stream it opens without waiting for a writer and starts
  // reading ahead, and ReadStreamHeader waits for the header.
  bool OpenSource(const std::string& path, std::string& error);
  bool ReadStreamHeader(std::string& error);

  // Whether the file is a pipe or FIFO, whose reads wait on its writer.
  bool streamed() const { return stream_ != nullptr; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  // The speaker of each channel, as a WAVE_FORMAT_EXTENSIBLE file names them; 0 when it names none.
  uint32_t channelMask() const { return channelMask_; }

  // Sample frames [first, first + count), interleaved by channel into out (count x channels
  // floats in -1..1; float samples beyond it are held at it, and those not finite are 0): frames
  // before 0 or past the data's end are 0. Answers how many of them came from the file (the
  // frames from first on up to the data's end), or -1 with error set when the file could not be
  // read.
  int64_t Read(int64_t first, int64_t count, float* out, std::string& error);
  // Where the samples end before the size the data chunk gives (a file or stream cut short),
  // once a read asked for frames past that end and the end lies before frame usedFrames (the
  // frames the caller puts to use; negative: all): "ends inside its samples: 38400 of their
  // 76800 bytes are there"; "" otherwise.
  std::string CutNote(int64_t usedFrames = -1) const;
  // A stream: the frames before `frame` will not be asked for again, and their bytes are let
  // go, so that a long piped recording is not held whole; a later read of them fails. A
  // regular file keeps nothing, and is read where it is asked.
  void LetGoBefore(int64_t frame);
  // The bytes of a stream's data kept for reads (0 for a regular file).
  size_t KeptBytes() const { return kept_.size(); }

 private:
  struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  bool ReadHeader(std::string& error);
  // The next bytes of the file or the stream; fewer at the end, or when a read failed (its
  // error kept in headerError_).
  size_t Take(void* out, size_t count);
  bool Skip(int64_t bytes);
  // The file's frames known so far: all of a regular file's, those read so far of a stream.
  int64_t KnownFrames() const;
  // A stream: reads forward until the kept bytes reach `frames` frames or the data ends.
  bool ReadStreamUpTo(int64_t frames, std::string& error);
  void Decode(const uint8_t* bytes, int64_t frames, float* out) const;

  std::unique_ptr<FILE, FileCloser> file_;  // a regular file
  std::unique_ptr<StreamReadAhead> stream_;  // a pipe, FIFO or other stream
  std::string path_;
  bool headerRead_ = false;
  int sampleRate_ = 0;
  int channels_ = 0;
  uint32_t channelMask_ = 0;
  uint16_t format_ = 0;
  int sampleBytes_ = 0;
  int64_t frameBytes_ = 0;
  bool seekable_ = false;
  int headerError_ = 0;  // the error of the first read of the header that failed
  // The data chunk's size in bytes (-1 when it gives none), and the frames of its data that
  // are there when it is cut short (-1 when it is not, or a stream not yet read to its end).
  int64_t declaredBytes_ = -1;
  int64_t cutFrames_ = -1;
  std::atomic<bool> readPastCut_{false};
  int64_t dataOffset_ = 0;   // a regular file: where the data chunk's samples start
  int64_t fileFrames_ = 0;   // a regular file: its whole frames of data
  // A stream: the data bytes not yet read (INT64_MAX when its size is not given) and those kept.
  int64_t streamLeft_ = 0;
  bool streamEnded_ = false;
  std::vector<uint8_t> kept_;
  int64_t keptFrom_ = 0;  // the frame kept_ starts at: those before it were let go
  std::vector<uint8_t> readBuffer_;  // a regular file's bytes of the last read
};

}  // namespace orx::support
