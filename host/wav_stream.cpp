#include "host/wav_stream.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "host/stream_read_scope.h"

namespace orx::host {
namespace {

// The file is taken into a conversion in pieces of this many frames.
constexpr int64_t kInputPiece = 8192;

}  // namespace

WavStream::WavStream(support::WavReader& wav, int rate, int64_t inputFrames)
    : wav_(wav), rate_(rate), channels_(wav.channels()), inputFrames_(inputFrames) {}

WavStream::~WavStream() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
}

bool WavStream::Start(int64_t frame, std::string& error) {
  const StreamReadScope reading(wav_.streamed());
  position_ = frame;
  // A stop came before the read: the export is being cancelled, and a stalled writer must not
  // hold it.
  if (rate_ == wav_.sampleRate() || reading.StopAsked()) return true;
  if (channels_ <= 0 || wav_.sampleRate() <= 0 || rate_ <= 0) {
    error = "cannot resample audio of " + std::to_string(channels_) + " channels from " +
            std::to_string(wav_.sampleRate()) + " to " + std::to_string(rate_) + " Hz";
    return false;
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t failure = nullptr;
  resampler_ = soxr_create(static_cast<double>(wav_.sampleRate()), static_cast<double>(rate_),
                           static_cast<unsigned>(channels_), &failure, &io, &quality, nullptr);
  if (failure != nullptr || resampler_ == nullptr) {
    error = std::string("the audio resampler failed: ") + (failure != nullptr ? failure : "no memory");
    return false;
  }
  // The conversion runs from the file's start, as the whole span's would: the frames before the
  // start frame are converted and dropped.
  std::vector<float> dropped(static_cast<size_t>(kInputPiece * channels_));
  for (int64_t left = frame; left > 0; left -= kInputPiece) {
    if (!ReadConverted(std::min(left, kInputPiece), dropped.data(), error)) return false;
  }
  return true;
}

bool WavStream::Read(int64_t count, float* out, std::string& error) {
  const StreamReadScope reading(wav_.streamed());
  if (reading.StopAsked()) {
    // The export is being cancelled: silence rather than a wait on a writer that may stall.
    std::fill(out, out + count * channels_, 0.0f);
    position_ += count;
    return true;
  }
  // Silence before the file's first frame.
  const int64_t before = std::clamp<int64_t>(-position_, 0, count);
  std::fill(out, out + before * channels_, 0.0f);
  position_ += before;
  out += before * channels_;
  count -= before;
  if (count <= 0) return true;
  const bool read = resampler_ == nullptr ? wav_.Read(position_, count, out, error) >= 0
                                          : ReadConverted(count, out, error);
  position_ += count;
  return read;
}

bool WavStream::ReadConverted(int64_t count, float* out, std::string& error) {
  const size_t channels = static_cast<size_t>(channels_);
  int64_t done = 0;
  while (done < count && !outputEnded_) {
    if (inputTaken_ * channels == input_.size() && !inputEnded_) {
      int64_t want = kInputPiece;
      if (inputFrames_ >= 0) want = std::min(want, inputFrames_ - fed_);
      input_.resize(static_cast<size_t>(std::max<int64_t>(want, 0)) * channels);
      const int64_t got = want > 0 ? wav_.Read(fed_, want, input_.data(), error) : 0;
      if (got < 0) return false;
      input_.resize(static_cast<size_t>(got) * channels);
      inputTaken_ = 0;
      fed_ += got;
      inputEnded_ = got < want || want <= 0 || (inputFrames_ >= 0 && fed_ >= inputFrames_);
    }
    const size_t left = input_.size() / channels - inputTaken_;
    const bool flush = left == 0 && inputEnded_;
    size_t taken = 0, given = 0;
    soxr_error_t failure =
        soxr_process(resampler_, flush ? nullptr : input_.data() + inputTaken_ * channels, left,
                     &taken, out + done * channels_, static_cast<size_t>(count - done), &given);
    if (failure != nullptr) {
      error = std::string("the audio resampler failed: ") + failure;
      return false;
    }
    inputTaken_ += taken;
    int64_t frames = static_cast<int64_t>(given);
    if (inputEnded_) {
      // The whole span's conversion holds its length at the new rate, rounded up, and no more.
      const auto whole = static_cast<int64_t>(
          std::ceil(static_cast<double>(fed_) * rate_ / static_cast<double>(wav_.sampleRate())));
      if (produced_ + frames >= whole) {
        frames = std::max<int64_t>(whole - produced_, 0);
        outputEnded_ = true;
      }
    }
    produced_ += frames;
    done += frames;
    if (flush && given == 0) outputEnded_ = true;
    if (!flush && taken == 0 && given == 0 && left > 0) {
      error = "the audio resampler took no input";
      return false;
    }
  }
  // Past the conversion's end: silence.
  std::fill(out + done * channels_, out + count * channels_, 0.0f);
  return true;
}

}  // namespace orx::host
