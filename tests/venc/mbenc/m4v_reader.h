#pragma once
// A small reader of MPEG-4 Part 2 elementary streams for the tests: it splits the stream at
// start codes and reads the video object layer and VOP header fields that no ffmpeg filter
// prints (time base, VOP times, quantiser, f_codes, rounding), and each VOP's presentation time
// in ticks as a decoder counts it.
#include <cstdint>
#include <string>
#include <vector>

namespace orx::venc::test {

struct M4vLayer {
  int objectType = 0;
  bool controlParameters = false;  // vol_control_parameters
  int lowDelay = -1;               // when the control parameters are present
  bool vbvParameters = false;
  int64_t bitRate = -1;        // the VBV parameters' bit_rate (units of 400 bit/s)
  int64_t vbvBufferSize = -1;  // and vbv_buffer_size (units of 16384 bits)
  int64_t vbvOccupancy = -1;   // and vbv_occupancy (units of 64 bits)
  int timeResolution = 0;
  int fixedIncrement = 0;  // 0: no fixed VOP rate
  int width = 0;
  int height = 0;
  bool interlaced = false;
  bool mpegQuant = false;
  bool loadIntraMatrix = false;
  bool loadNonIntraMatrix = false;
};

struct M4vVop {
  char type = '?';  // I, P, B (S for sprites, which we never write)
  int moduloTimeBase = 0;
  int timeIncrement = 0;
  int rounding = -1;  // P-VOPs only
  int quantiser = 0;
  int fcodeForward = 0;
  int fcodeBackward = 0;
  int64_t time = 0;  // ticks of vop_time_increment_resolution
};

struct M4vStream {
  std::vector<uint32_t> startCodes;  // in stream order (0x1B0, 0x1B5, 0x100, 0x120, 0x1B3, 0x1B6, ...)
  int profileLevel = -1;
  int videoSignalType = -1;  // of the visual object header
  int videoRange = -1;
  std::vector<M4vLayer> layers;
  std::vector<M4vVop> vops;  // stream (decoding) order
  std::string error;          // empty when every header read
};

M4vStream ReadM4v(const std::vector<uint8_t>& bytes);

}  // namespace orx::venc::test
