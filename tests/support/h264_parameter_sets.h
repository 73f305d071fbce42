#pragma once
// The tests' one reader of H.264 headers: the units of an Annex B byte stream and of an "avcC"
// record, a unit's payload without its emulation prevention bytes, the bits of that payload
// (fixed-width fields and Exp-Golomb codes), and the sequence parameter set (with its VUI and
// HRD parameters), the picture parameter set and the buffering period and picture timing
// messages read whole from it. Checks read the fields they judge from these records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orx::test {

// A payload's bits, most significant first. Bits past the end read as 0 and mark the reader
// overrun.
class RbspBitReader {
 public:
  explicit RbspBitReader(std::vector<uint8_t> bytes);
  RbspBitReader(const uint8_t* data, size_t size) : RbspBitReader(std::vector<uint8_t>(data, data + size)) {}
  int Bit();
  uint32_t Bits(int n);  // n up to 32
  uint32_t Ue();
  int32_t Se();
  size_t Position() const { return position_; }
  void Rewind(size_t position) { position_ = position; }
  size_t Size() const { return 8 * bytes_.size(); }
  bool Overrun() const { return overrun_; }
  // True before the payload's last 1 bit (its rbsp_stop_one_bit).
  bool MoreRbspData() const { return position_ < stopBit_; }
  size_t StopBitPosition() const { return stopBit_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  size_t stopBit_ = 0;
  bool overrun_ = false;
};

// The bytes without the emulation prevention bytes (the 03 of 00 00 03), at most `most` of them.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size, size_t most = SIZE_MAX);

// The bits of a header at `at` in a file's bytes, without emulation prevention: the `most`
// bytes a short header needs at the most (bits past them read as 0).
RbspBitReader HeaderBitsAt(const std::string& bytes, size_t at, size_t most = 64);

// A unit of an Annex B byte stream (or any stream of 00 00 01 start codes): [begin, end) is its
// header byte and payload up to the next start code, zero bytes before that start code included
// (MPEG video stuffing, or the zero_byte of the next H.264 unit); [begin, payloadEnd) leaves them
// out. A start code at the very end of the stream opens no unit.
struct StartCodeUnit {
  size_t prefix = 0;  // the first byte of its 00 00 01
  size_t begin = 0;
  size_t end = 0;
  size_t payloadEnd = 0;
};
std::vector<StartCodeUnit> SplitStartCodeUnits(const uint8_t* data, size_t size);
inline std::vector<StartCodeUnit> SplitStartCodeUnits(const std::vector<uint8_t>& bytes) {
  return SplitStartCodeUnits(bytes.data(), bytes.size());
}

// The parameter sets of an "avcC" record (from its version byte on). False when it ends early.
struct AvcConfiguration {
  int profileIdc = 0, levelIdc = 0;
  int lengthSize = 4;  // bytes of each sample's unit lengths
  std::vector<std::vector<uint8_t>> sps, pps;  // whole units, header byte included, escaped
};
bool ReadAvcConfiguration(const uint8_t* data, size_t size, AvcConfiguration& out);

// hrd_parameters(): the schedules as coded and what they mean.
struct H264Hrd {
  bool present = false;
  struct Schedule {
    uint32_t bitRateValueMinus1 = 0, cpbSizeValueMinus1 = 0;
    bool cbr = false;
  };
  int bitRateScale = 0, cpbSizeScale = 0;
  std::vector<Schedule> schedules;  // cpb_cnt_minus1 + 1
  int initialDelayLength = 24, removalDelayLength = 24, outputDelayLength = 24, timeOffsetLength = 24;
  double BitRate(size_t i = 0) const;  // bit/s
  double CpbSize(size_t i = 0) const;  // bits
};

struct H264Vui {
  bool aspectRatioInfo = false;
  int aspectRatioIdc = 0;
  int sarWidth = 0, sarHeight = 0;  // for aspect_ratio_idc 255
  bool overscanInfo = false, overscanAppropriate = false;
  bool videoSignalType = false;
  int videoFormat = 5;
  bool fullRange = false;
  bool colourDescription = false;
  int colourPrimaries = 2, transferCharacteristics = 2, matrixCoefficients = 2;
  bool chromaLocInfo = false;
  int chromaLocTop = 0, chromaLocBottom = 0;
  bool timingInfo = false;
  uint32_t numUnitsInTick = 0, timeScale = 0;
  bool fixedFrameRate = false;
  H264Hrd nalHrd, vclHrd;
  bool lowDelayHrd = false;
  bool picStructPresent = false;
  bool bitstreamRestriction = false;
  int maxNumReorderFrames = -1, maxDecFrameBuffering = -1;
};

struct H264Sps {
  int profileIdc = 0, constraintFlags = 0, levelIdc = 0;
  int id = 0;
  int chromaFormatIdc = 1;
  bool separateColourPlane = false;
  int bitDepthLuma = 8, bitDepthChroma = 8;
  bool scalingMatrix = false;  // seq_scaling_matrix_present_flag (its lists are read past)
  int log2MaxFrameNum = 4;
  int pocType = 0;
  int log2MaxPocLsb = 4;
  int numRefFrames = 0;
  bool gapsInFrameNum = false;
  int mbCols = 0, mapUnitRows = 0;
  bool frameMbsOnly = true, mbAdaptiveFrameField = false, direct8x8Inference = false;
  bool cropping = false;
  int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  bool vuiPresent = false;
  H264Vui vui;
  int64_t FrameMbs() const { return int64_t{mbCols} * mapUnitRows * (frameMbsOnly ? 1 : 2); }
};

struct H264Pps {
  int id = 0, spsId = 0;
  bool cabac = false;
  bool bottomFieldPicOrder = false;
  int sliceGroups = 1;
  int numRefIdxL0 = 1, numRefIdxL1 = 1;
  bool weightedPred = false;
  int weightedBipredIdc = 0;
  int picInitQpMinus26 = 0, picInitQsMinus26 = 0, chromaQpIndexOffset = 0;
  bool deblockingControl = false, constrainedIntraPred = false, redundantPicCount = false;
  bool transform8x8 = false;
  bool scalingMatrix = false;
  int secondChromaQpIndexOffset = 0;
};

// The sets (every field read afresh) from a reader placed after the unit's header byte. False
// when the payload ends before the set does.
bool ReadH264Sps(RbspBitReader& r, H264Sps& sps);
// chromaFormatIdc (the sequence's) tells how many scaling lists a picture set may carry.
bool ReadH264Pps(RbspBitReader& r, H264Pps& pps, int chromaFormatIdc = 1);
// The same from a whole unit as it stands in the stream (header byte, emulation prevention).
bool ParseH264Sps(const uint8_t* unit, size_t size, H264Sps& sps);
bool ParseH264Pps(const uint8_t* unit, size_t size, H264Pps& pps, int chromaFormatIdc = 1);

// The buffering period and picture timing messages of an SEI payload (after the unit's header
// byte, emulation prevention removed), read with the sequence's HRD field lengths. The delays
// are those of the NAL HRD where the sequence has one, else of the VCL HRD. A message whose
// fields run past its payload is left out (as if the unit had none).
struct H264TimingSei {
  bool bufferingPeriod = false;
  uint32_t initialRemovalDelay = 0;  // 90 kHz, the first schedule's
  uint32_t initialRemovalDelayOffset = 0;
  bool pictureTiming = false;
  uint32_t removalDelay = 0;  // clock ticks
  uint32_t outputDelay = 0;
  int picStruct = -1;  // -1 when the sequence states none
};
H264TimingSei ReadH264TimingSei(const std::vector<uint8_t>& rbsp, const H264Sps& sps);

}  // namespace orx::test
