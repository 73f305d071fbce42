#pragma once
// A decoder buffer replayed from a video elementary stream alone, as a hardware decoder takes
// it in: what the stream's own headers state (MPEG-1/2 bit_rate, vbv_buffer_size and each
// picture's vbv_delay; MPEG-4 Part 2 VOL vbv_parameters; H.264 NAL HRD with its buffering
// period and picture timing messages, else the level's largest buffer; VC-1 advanced profile
// HRD parameters) gives the buffer's size, its filling rate and each picture's decoding time.
// At a constant rate the bits enter without a pause from the stream's first bit; at a variable
// rate they enter at the peak rate while the buffer has room. Each picture leaves whole at its
// decoding time. The replay reports pictures not whole by then (underflow), a constant-rate
// buffer fuller than its size (overflow), and stated delays that disagree with the replay.
#include <cstdint>
#include <string>
#include <vector>

namespace orx::plugin::test {

enum class EsCodec { kMpegVideo, kMpeg4Part2, kH264, kVc1Advanced };

struct BufferReplay {
  bool stated = false;        // the stream states a buffer the replay could follow
  std::string model;          // what it states, for messages
  bool constantRate = false;
  double bitRate = 0;         // bit/s
  double size = 0;            // bits
  int units = 0;              // pictures (access units) replayed
  int underflows = 0;
  int overflows = 0;
  int delayMismatches = 0;    // stated delays off the replay beyond rounding
  double worstLateSeconds = 0;   // the latest a picture's last bit came after its decoding
  double peakFullness = 0;       // bits held just before a removal, at most
  double worstDelayError = 0;    // seconds, the largest stated delay's distance from the replay
  std::string firstProblem;

  int Problems() const { return underflows + overflows + delayMismatches; }
  std::string Summary() const;
};

BufferReplay ReplayElementaryStream(const std::vector<uint8_t>& stream, EsCodec codec);

// The buffer model itself, over units already timed: for the replay's own checks.
struct TimedUnit {
  int64_t bits = 0;
  double removal = 0;  // seconds
};
void ReplayUnits(const std::vector<TimedUnit>& units, BufferReplay& replay);

}  // namespace orx::plugin::test
