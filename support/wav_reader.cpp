#include "support/wav_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>

namespace orx::support {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// A stream is taken from its read-ahead in pieces of this many bytes.
constexpr size_t kStreamPiece = 65536;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

float DecodeSample(const uint8_t* p, uint16_t format, int bytes) {
  if (format == kFormatFloat) {
    float f;
    uint32_t bits = Le32(p);
    std::memcpy(&f, &bits, sizeof f);
    // Held to full scale, as every integer form is: a huge finite value (3e38) overflowed the
    // resampler's and the downmix's sums to Inf and NaN, and the whole conversion came out silent.
    return std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
  }
  switch (bytes) {
    case 1:
      return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 2:
      return static_cast<int16_t>(Le16(p)) / 32768.0f;
    case 3: {
      int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                       (static_cast<uint32_t>(p[1]) << 16) |
                                       (static_cast<uint32_t>(p[2]) << 24)) >>
                  8;
      return static_cast<float>(v / 8388608.0);
    }
    default:
      return static_cast<float>(static_cast<int32_t>(Le32(p)) / 2147483648.0);
  }
}

}  // namespace

WavReader::WavReader() = default;
WavReader::~WavReader() = default;

size_t WavReader::Take(void* out, size_t count) {
  if (stream_ != nullptr) {
    const size_t n = stream_->Read(static_cast<uint8_t*>(out), count);
    if (n < count && headerError_ == 0) headerError_ = stream_->error();
    return n;
  }
  errno = 0;
  const size_t n = std::fread(out, 1, count, file_.get());
  if (n < count && headerError_ == 0 && std::ferror(file_.get())) headerError_ = errno != 0 ? errno : EIO;
  return n;
}

// Skips forward: a seek where the file allows one, else reading (a pipe).
bool WavReader::Skip(int64_t bytes) {
  if (stream_ == nullptr && bytes <= std::numeric_limits<long>::max() &&
      std::fseek(file_.get(), static_cast<long>(bytes), SEEK_CUR) == 0) {
    return true;
  }
  char block[4096];
  while (bytes > 0) {
    size_t n = Take(block, static_cast<size_t>(std::min<int64_t>(bytes, sizeof block)));
    if (n == 0) return false;
    bytes -= static_cast<int64_t>(n);
  }
  return true;
}

bool WavReader::Open(const std::string& path, std::string& error) {
  return OpenSource(path, error) && ReadStreamHeader(error);
}

bool WavReader::OpenSource(const std::string& path, std::string& error) {
  path_ = path;
  headerRead_ = false;
  stream_.reset();
  file_.reset();
  const int fd = OpenSourceWithoutWaiting(path);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  seekable_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!seekable_) {
    // A directory reads as no WAV, as the C library's reader of it did.
    stream_ = std::make_unique<StreamReadAhead>(fd, kStreamLead);
    return true;
  }
  file_.reset(::fdopen(fd, "rb"));
  if (file_ == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return ReadHeader(error);
}

bool WavReader::ReadStreamHeader(std::string& error) {
  if (headerRead_) return true;
  if (stream_ == nullptr) {
    error = "no WAV source was opened";
    return false;
  }
  return ReadHeader(error);
}

bool WavReader::ReadHeader(std::string& error) {
  const std::string& path = path_;
  headerError_ = 0;
  // A header cut short by a failed read is no sign of another kind of file, nor of a damaged
  // or missing chunk: the read's failure is the reason.
  auto refuse = [&](const std::string& reason) {
    error = headerError_ != 0 ? "cannot read " + path + ": " + std::strerror(headerError_) : path + reason;
    return false;
  };
  uint8_t riff[12];
  if (Take(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return refuse(" is not a WAV file");
  }
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool haveFormat = false;
  for (;;) {
    uint8_t head[8];
    if (Take(head, 8) != 8) break;
    uint32_t size = Le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      if (size < 16 || size > sizeof fmt || Take(fmt, size) != size) return refuse(" has a damaged format chunk");
      format = Le16(fmt);
      channels = Le16(fmt + 2);
      rate = Le32(fmt + 4);
      bits = Le16(fmt + 14);
      // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes name the coding.
      channelMask_ = 0;
      if (format == kFormatExtensible && size >= 26) {
        channelMask_ = Le32(fmt + 20);
        format = Le16(fmt + 24);
      }
      haveFormat = true;
      if (size & 1) {
        uint8_t pad;
        Take(&pad, 1);
      }
      continue;
    }
    if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) break;
      bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      bool usable = pcm || (format == kFormatFloat && bits == 32);
      if (!usable) {
        error = path + ": only PCM (8 to 32 bits) or 32-bit float WAV files are read";
        return false;
      }
      if (channels == 0 || channels > 8) {
        error = path + ": " + std::to_string(channels) + " channels (1 to 8 are read)";
        return false;
      }
      if (rate == 0 || rate > 768000) {
        error = path + ": a sample rate of " + std::to_string(rate) + " Hz (1 to 768000 are read)";
        return false;
      }
      format_ = format;
      sampleRate_ = static_cast<int>(rate);
      channels_ = channels;
      sampleBytes_ = bits / 8;
      frameBytes_ = static_cast<int64_t>(sampleBytes_) * channels;
      // A streamed file may give 0 or 0xFFFFFFFF as the size: its data runs to the end then.
      const int64_t declared = (size == 0 || size == 0xFFFFFFFFu)
                                   ? std::numeric_limits<int64_t>::max()
                                   : static_cast<int64_t>(size);
      declaredBytes_ = declared == std::numeric_limits<int64_t>::max() ? -1 : declared;
      cutFrames_ = -1;
      readPastCut_ = false;
      if (seekable_) {
        struct stat st {};
        const off_t at = ::ftello(file_.get());
        if (at < 0 || ::fstat(::fileno(file_.get()), &st) != 0) {
          error = "cannot read " + path + ": " + std::strerror(errno);
          return false;
        }
        dataOffset_ = at;
        const int64_t present = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - at);
        fileFrames_ = std::min(declared, present) / frameBytes_;
        if (present < declared && declaredBytes_ >= 0) cutFrames_ = fileFrames_;
      } else {
        streamLeft_ = declared;
      }
      headerRead_ = true;
      return true;
    }
    // Skip any other chunk (padded to an even size). The sum is taken in 64 bits: in 32 a size
    // of 0xFFFFFFFF wrapped to a skip of 0, and the chunk's own bytes were read as chunks.
    if (!Skip(static_cast<int64_t>(size) + static_cast<int64_t>(size & 1))) break;
  }
  return refuse(haveFormat ? " has no data chunk" : " has no format chunk");
}

std::string WavReader::CutNote(int64_t usedFrames) const {
  if (!readPastCut_ || (usedFrames >= 0 && cutFrames_ >= usedFrames)) return "";
  return "ends inside its samples: " + std::to_string(cutFrames_ * frameBytes_) + " of their " +
         std::to_string(declaredBytes_) + " bytes are there";
}

int64_t WavReader::KnownFrames() const {
  return seekable_ ? fileFrames_ : keptFrom_ + static_cast<int64_t>(kept_.size()) / frameBytes_;
}

void WavReader::LetGoBefore(int64_t frame) {
  if (seekable_ || frameBytes_ <= 0 || frame <= keptFrom_) return;
  const int64_t frames = std::min(frame, KnownFrames()) - keptFrom_;
  if (frames <= 0) return;
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes_));
  keptFrom_ += frames;
}

bool WavReader::ReadStreamUpTo(int64_t frames, std::string& error) {
  uint8_t piece[kStreamPiece];
  while (!streamEnded_ && KnownFrames() < frames) {
    // No more than the frames asked for: a read waits until all it wants has come, and a writer
    // that holds the stream open after the last sample needed would hold the export with it.
    const int64_t missing = (frames - keptFrom_) * frameBytes_ - static_cast<int64_t>(kept_.size());
    const size_t want = static_cast<size_t>(
        std::min({streamLeft_, static_cast<int64_t>(sizeof piece), missing}));
    const size_t n = want == 0 ? 0 : stream_->Read(piece, want);
    if (n < want || want == 0) streamEnded_ = true;
    kept_.insert(kept_.end(), piece, piece + n);
    streamLeft_ -= static_cast<int64_t>(n);
    if (streamEnded_ && want != 0 && stream_->error() != 0) {
      error = "cannot read " + path_ + ": " + std::strerror(stream_->error());
      return false;
    }
    // A stream that ended before the size its data chunk gives was cut short.
    if (streamEnded_ && declaredBytes_ >= 0 && streamLeft_ > 0) cutFrames_ = KnownFrames();
  }
  return true;
}

void WavReader::Decode(const uint8_t* bytes, int64_t frames, float* out) const {
  const int64_t samples = frames * channels_;
  for (int64_t i = 0; i < samples; ++i) out[i] = DecodeSample(bytes + i * sampleBytes_, format_, sampleBytes_);
}

int64_t WavReader::Read(int64_t first, int64_t count, float* out, std::string& error) {
  if (!headerRead_ || count <= 0) return 0;
  std::fill(out, out + count * channels_, 0.0f);
  // Frames before the start are silence.
  const int64_t skipped = std::min(count, std::max<int64_t>(0, -first));
  const int64_t from = first + skipped;
  int64_t wanted = count - skipped;
  if (wanted <= 0) return 0;
  if (!seekable_ && from < keptFrom_) {
    error = "cannot read " + path_ + " again from sample frame " + std::to_string(from) +
            ": a stream's frames before " + std::to_string(keptFrom_) + " were let go";
    return -1;
  }
  if (!seekable_ && !ReadStreamUpTo(from + wanted, error)) return -1;
  if (cutFrames_ >= 0 && from + wanted > cutFrames_) readPastCut_ = true;
  const int64_t got = std::clamp<int64_t>(KnownFrames() - from, 0, wanted);
  float* target = out + skipped * channels_;
  if (!seekable_) {
    // Only frames that were kept: a span past the end of a stream with nothing kept would form
    // an address from an empty buffer.
    if (got > 0) Decode(kept_.data() + (from - keptFrom_) * frameBytes_, got, target);
    return got;
  }
  // The buffer is kept between reads: an export reads block after block of the same size.
  std::vector<uint8_t>& bytes = readBuffer_;
  bytes.resize(static_cast<size_t>(got * frameBytes_));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(::fileno(file_.get()), bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(dataOffset_ + from * frameBytes_) +
                                  static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path_ + ": " + std::strerror(errno);
      return -1;
    }
    if (n == 0) {
      // The file became shorter since it was opened: its frames past the cut are lost, which
      // silence in their place would hide.
      error = "cannot read " + path_ + ": the file is shorter than when it was opened";
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  Decode(bytes.data(), got, target);
  return got;
}

}  // namespace orx::support
