/*
 * Reads H.264 parameter sets and timing messages field by field so that tests can check a stream.
 * Units come from start codes or from an AVC configuration record; emulation prevention bytes are
 * taken out, and RbspBitReader then hands over the fields in bitstream order. Reading past the end
 * gives zeros and sets a flag, so the parsers read on and check the flag at the end. The sequence
 * parameter set comes first: the picture parameter set needs its chroma format, and the timing
 * messages need its delay lengths.
 */
#include "tests/support/h264_parameter_sets.h"

#include <algorithm>
#include <cmath>

namespace orx::test {

RbspBitReader::RbspBitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  // Looks from the end for the last 1 bit, the stop bit that closes the payload, skipping zero
  // bytes after it. For a single byte 0xA8 (10101000) the lowest set bit is 3, so stopBit_ is 4,
  // counted from the most significant bit. Empty or all-zero data finds none and leaves stopBit_
  // unset here.
  for (size_t i = bytes_.size(); i-- > 0;) {
    if (bytes_[i] == 0) continue;
    int bit = 0;
    while (((bytes_[i] >> bit) & 1) == 0) ++bit;
    stopBit_ = i * 8 + static_cast<size_t>(7 - bit);
    break;
  }
}

int RbspBitReader::Bit() {
  // The position stays put and the flag is not cleared by later reads, so one check after a run of
  // fields covers all of them.
  if (position_ >= 8 * bytes_.size()) {
    overrun_ = true;
    return 0;
  }
  const int b = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
  ++position_;
  return b;
}

// Most significant bit first, for n from 0 to 32; n = 0 reads nothing and gives 0.
uint32_t RbspBitReader::Bits(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(Bit());
  return v;
}

// Exp-Golomb code: n zeros, a 1, then n more bits, giving 2^n - 1 plus those bits. 00101 has two
// zeros, so 3 + 1 = 4. The loop itself consumes the 1. The shift is done in 64 bits because n can
// reach 32, and the overrun test ends the loop at the end of the data.
uint32_t RbspBitReader::Ue() {
  int zeros = 0;
  while (Bit() == 0 && !overrun_ && zeros < 32) ++zeros;
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
}

// Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2.
int32_t RbspBitReader::Se() {
  const uint32_t k = Ue();
  return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size, size_t most) {
  std::vector<uint8_t> out;
  out.reserve(std::min(size, most));
  int zeros = 0;
  for (size_t i = 0; i < size && out.size() < most; ++i) {
    // A 3 after two zeros is dropped: 00 00 03 01 becomes 00 00 01. The zero count restarts, so in
    // 00 00 03 00 00 03 both 3s go. The limit `most` counts bytes kept, not bytes read.
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

RbspBitReader HeaderBitsAt(const std::string& bytes, size_t at, size_t most) {
  // An offset past the end gives an empty reader, whose first read reports the overrun; without
  // this test the size subtraction below would wrap.
  if (at >= bytes.size()) return RbspBitReader(std::vector<uint8_t>{});
  return RbspBitReader(
      RemoveEmulationPrevention(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, most));
}

std::vector<StartCodeUnit> SplitStartCodeUnits(const uint8_t* data, size_t size) {
  std::vector<StartCodeUnit> units;
  // The bound asks for at least one byte after the start code, so a bare 00 00 01 at the very end
  // opens no unit.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    // A unit ends where the next start code begins; the last one keeps the end of the data set
    // below.
    if (!units.empty()) units.back().end = i;
    units.push_back({i, i + 3, size, size});
    i += 2;
  }
  for (StartCodeUnit& u : units) {
    // Trims trailing zeros. With a four-byte start code 00 00 00 01 the match falls on its last
    // three bytes, so the first zero is counted into the unit before it and has to come off here.
    u.payloadEnd = u.end;
    while (u.payloadEnd > u.begin && data[u.payloadEnd - 1] == 0) --u.payloadEnd;
  }
  return units;
}

bool ReadAvcConfiguration(const uint8_t* data, size_t size, AvcConfiguration& out) {
  // Five fixed bytes and the count of sequence parameter sets are the least a record can hold.
  // Sets are appended to what out already has, and a false return keeps those read so far.
  if (size < 6) return false;
  out.profileIdc = data[1];
  out.levelIdc = data[3];
  out.lengthSize = (data[4] & 3) + 1;
  size_t at = 5;
  for (int list = 0; list < 2; ++list) {
    if (at >= size) return false;
    // The first count shares its byte with three other bits, so 0xE1 means one set; the second
    // count takes the whole byte.
    const int count = list == 0 ? data[at] & 31 : data[at];
    ++at;
    for (int n = 0; n < count; ++n) {
      if (at + 2 > size) return false;
      // Big-endian length: 00 1C is 28 bytes.
      const size_t length = size_t{data[at]} << 8 | data[at + 1];
      at += 2;
      if (at + length > size) return false;
      (list == 0 ? out.sps : out.pps).emplace_back(data + at, data + at + length);
      at += length;
    }
  }
  return true;
}

double H264Hrd::BitRate(size_t i) const {
  if (i >= schedules.size()) return 0;
  // Converting before adding 1 keeps the largest 32-bit value from wrapping. A value of 15624 with
  // scale 0 gives 15625 * 64 = 1,000,000 bits per second.
  return (static_cast<double>(schedules[i].bitRateValueMinus1) + 1) * std::pow(2.0, 6 + bitRateScale);
}

double H264Hrd::CpbSize(size_t i) const {
  if (i >= schedules.size()) return 0;
  // As for the bit rate but with a base exponent of 4: 62499 with scale 0 gives 62500 * 16 =
  // 1,000,000 bits.
  return (static_cast<double>(schedules[i].cpbSizeValueMinus1) + 1) * std::pow(2.0, 4 + cpbSizeScale);
}

namespace {

void ReadHrd(RbspBitReader& r, H264Hrd& h) {
  h = H264Hrd{};
  h.present = true;
  const uint32_t count = r.Ue() + 1;
  h.bitRateScale = static_cast<int>(r.Bits(4));
  h.cpbSizeScale = static_cast<int>(r.Bits(4));
  h.schedules.clear();
  // The count comes from the stream, so the loop is held to 32 schedules, the most the standard
  // allows, and stops at the end of the data.
  for (uint32_t i = 0; i < count && i < 32 && !r.Overrun(); ++i) {
    H264Hrd::Schedule s;
    s.bitRateValueMinus1 = r.Ue();
    s.cpbSizeValueMinus1 = r.Ue();
    s.cbr = r.Bit() != 0;
    h.schedules.push_back(s);
  }
  // The three delay lengths are coded minus one; the time offset length is not, and 0 there means
  // the field is absent.
  h.initialDelayLength = static_cast<int>(r.Bits(5)) + 1;
  h.removalDelayLength = static_cast<int>(r.Bits(5)) + 1;
  h.outputDelayLength = static_cast<int>(r.Bits(5)) + 1;
  h.timeOffsetLength = static_cast<int>(r.Bits(5));
}

void ReadVui(RbspBitReader& r, H264Vui& v) {
  constexpr int kExtendedSar = 255;
  v.aspectRatioInfo = r.Bit() != 0;
  if (v.aspectRatioInfo) {
    v.aspectRatioIdc = static_cast<int>(r.Bits(8));
    // Only this value is followed by an explicit width and height; reading them for another would
    // shift each later field.
    if (v.aspectRatioIdc == kExtendedSar) {
      v.sarWidth = static_cast<int>(r.Bits(16));
      v.sarHeight = static_cast<int>(r.Bits(16));
    }
  }
  v.overscanInfo = r.Bit() != 0;
  if (v.overscanInfo) v.overscanAppropriate = r.Bit() != 0;
  v.videoSignalType = r.Bit() != 0;
  if (v.videoSignalType) {
    v.videoFormat = static_cast<int>(r.Bits(3));
    v.fullRange = r.Bit() != 0;
    v.colourDescription = r.Bit() != 0;
    if (v.colourDescription) {
      v.colourPrimaries = static_cast<int>(r.Bits(8));
      v.transferCharacteristics = static_cast<int>(r.Bits(8));
      v.matrixCoefficients = static_cast<int>(r.Bits(8));
    }
  }
  v.chromaLocInfo = r.Bit() != 0;
  if (v.chromaLocInfo) {
    v.chromaLocTop = static_cast<int>(r.Ue());
    v.chromaLocBottom = static_cast<int>(r.Ue());
  }
  v.timingInfo = r.Bit() != 0;
  if (v.timingInfo) {
    v.numUnitsInTick = r.Bits(32);
    v.timeScale = r.Bits(32);
    v.fixedFrameRate = r.Bit() != 0;
  }
  if (r.Bit() != 0) ReadHrd(r, v.nalHrd);
  if (r.Bit() != 0) ReadHrd(r, v.vclHrd);
  // This flag is in the stream only if at least one of the two HRD blocks was.
  if (v.nalHrd.present || v.vclHrd.present) v.lowDelayHrd = r.Bit() != 0;
  v.picStructPresent = r.Bit() != 0;
  v.bitstreamRestriction = r.Bit() != 0;
  if (v.bitstreamRestriction) {
    r.Bit();  // motion_vectors_over_pic_boundaries_flag
    r.Ue();   // max_bytes_per_pic_denom
    r.Ue();   // max_bits_per_mb_denom
    r.Ue();   // log2_max_mv_length_horizontal
    r.Ue();   // log2_max_mv_length_vertical
    v.maxNumReorderFrames = static_cast<int>(r.Ue());
    v.maxDecFrameBuffering = static_cast<int>(r.Ue());
  }
}

// scaling_list(): read past, its values are not kept.
void SkipScalingList(RbspBitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r.Overrun(); ++j) {
    // Each delta builds on the last value, modulo 256. Once next is 0 no more bits are read and
    // the remaining entries repeat last: a first delta of -8 gives (8 - 8 + 256) % 256 = 0 and
    // ends the list at once.
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

void SkipScalingLists(RbspBitReader& r, int count) {
  for (int i = 0; i < count; ++i) {
    // The first six lists are 4x4 with 16 entries, the others 8x8 with 64. A clear flag means that
    // no list follows.
    if (r.Bit() != 0) SkipScalingList(r, i < 6 ? 16 : 64);
  }
}

// Profiles whose sequence parameter set carries chroma format, bit depths and scaling lists. For
// others these bits are absent and the defaults of H264Sps stand.
bool HasChromaFields(int profileIdc) {
  static constexpr int kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  for (int p : kProfiles) {
    if (p == profileIdc) return true;
  }
  return false;
}

}  // namespace

bool ReadH264Sps(RbspBitReader& r, H264Sps& s) {
  s = H264Sps{};
  s.profileIdc = static_cast<int>(r.Bits(8));
  s.constraintFlags = static_cast<int>(r.Bits(8));
  s.levelIdc = static_cast<int>(r.Bits(8));
  s.id = static_cast<int>(r.Ue());
  if (HasChromaFields(s.profileIdc)) {
    s.chromaFormatIdc = static_cast<int>(r.Ue());
    if (s.chromaFormatIdc == 3) s.separateColourPlane = r.Bit() != 0;
    s.bitDepthLuma = static_cast<int>(r.Ue()) + 8;
    s.bitDepthChroma = static_cast<int>(r.Ue()) + 8;
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    s.scalingMatrix = r.Bit() != 0;
    // Six 4x4 lists plus two 8x8 ones, or plus six when the chroma format is 4:4:4.
    if (s.scalingMatrix) SkipScalingLists(r, s.chromaFormatIdc != 3 ? 8 : 12);
  }
  s.log2MaxFrameNum = static_cast<int>(r.Ue()) + 4;
  s.pocType = static_cast<int>(r.Ue());
  if (s.pocType == 0) {
    s.log2MaxPocLsb = static_cast<int>(r.Ue()) + 4;
  } else if (s.pocType == 1) {
    r.Bit();  // delta_pic_order_always_zero_flag
    r.Se();   // offset_for_non_ref_pic
    r.Se();   // offset_for_top_to_bottom_field
    const uint32_t cycle = r.Ue();
    // The values are not kept but must be read to reach the fields behind them. The overrun test
    // stops a huge count once the data is used up.
    for (uint32_t i = 0; i < cycle && !r.Overrun(); ++i) r.Se();
  }
  s.numRefFrames = static_cast<int>(r.Ue());
  s.gapsInFrameNum = r.Bit() != 0;
  s.mbCols = static_cast<int>(r.Ue()) + 1;
  s.mapUnitRows = static_cast<int>(r.Ue()) + 1;
  s.frameMbsOnly = r.Bit() != 0;
  if (!s.frameMbsOnly) s.mbAdaptiveFrameField = r.Bit() != 0;
  s.direct8x8Inference = r.Bit() != 0;
  s.cropping = r.Bit() != 0;
  if (s.cropping) {
    s.cropLeft = static_cast<int>(r.Ue());
    s.cropRight = static_cast<int>(r.Ue());
    s.cropTop = static_cast<int>(r.Ue());
    s.cropBottom = static_cast<int>(r.Ue());
  }
  s.vuiPresent = r.Bit() != 0;
  if (s.vuiPresent) ReadVui(r, s.vui);
  // False means the data ended early; s then holds zeros for what was missing, so it should not be
  // used.
  return !r.Overrun();
}

bool ReadH264Pps(RbspBitReader& r, H264Pps& p, int chromaFormatIdc) {
  p = H264Pps{};
  p.id = static_cast<int>(r.Ue());
  p.spsId = static_cast<int>(r.Ue());
  p.cabac = r.Bit() != 0;
  p.bottomFieldPicOrder = r.Bit() != 0;
  p.sliceGroups = static_cast<int>(r.Ue()) + 1;
  if (p.sliceGroups > 1) {
    const uint32_t mapType = r.Ue();
    if (mapType == 0) {
      for (int g = 0; g < p.sliceGroups; ++g) r.Ue();  // run_length_minus1
    } else if (mapType == 2) {
      for (int g = 0; g + 1 < p.sliceGroups; ++g) {
        r.Ue();  // top_left
        r.Ue();  // bottom_right
      }
    } else if (mapType >= 3 && mapType <= 5) {
      r.Bit();  // slice_group_change_direction_flag
      r.Ue();   // slice_group_change_rate_minus1
    } else if (mapType == 6) {
      const uint32_t units = r.Ue() + 1;
      // Each map unit's group id takes just enough bits to number the groups: three groups need 2
      // bits.
      int idBits = 0;
      while ((1 << idBits) < p.sliceGroups) ++idBits;
      for (uint32_t i = 0; i < units && !r.Overrun(); ++i) r.Bits(idBits);
    }
  }
  p.numRefIdxL0 = static_cast<int>(r.Ue()) + 1;
  p.numRefIdxL1 = static_cast<int>(r.Ue()) + 1;
  p.weightedPred = r.Bit() != 0;
  p.weightedBipredIdc = static_cast<int>(r.Bits(2));
  p.picInitQpMinus26 = r.Se();
  p.picInitQsMinus26 = r.Se();
  p.chromaQpIndexOffset = r.Se();
  p.deblockingControl = r.Bit() != 0;
  p.constrainedIntraPred = r.Bit() != 0;
  p.redundantPicCount = r.Bit() != 0;
  // The second offset equals the first unless the optional tail below brings its own, so it is set
  // before looking for that tail.
  p.secondChromaQpIndexOffset = p.chromaQpIndexOffset;
  if (r.MoreRbspData()) {
    p.transform8x8 = r.Bit() != 0;
    p.scalingMatrix = r.Bit() != 0;
    // 8x8 lists follow only with the 8x8 transform on: 6 lists without it, 8 with it, 12 with it
    // in 4:4:4. A wrong chromaFormatIdc from the caller would misplace the offset read next.
    if (p.scalingMatrix) SkipScalingLists(r, 6 + (chromaFormatIdc != 3 ? 2 : 6) * (p.transform8x8 ? 1 : 0));
    p.secondChromaQpIndexOffset = r.Se();
  }
  return !r.Overrun();
}

bool ParseH264Sps(const uint8_t* unit, size_t size, H264Sps& sps) {
  if (size < 2) return false;
  // The unit starts at its one-byte NAL header, without a start code; that byte is skipped and its
  // type is not checked.
  RbspBitReader r(RemoveEmulationPrevention(unit + 1, size - 1));
  return ReadH264Sps(r, sps);
}

bool ParseH264Pps(const uint8_t* unit, size_t size, H264Pps& pps, int chromaFormatIdc) {
  if (size < 2) return false;
  RbspBitReader r(RemoveEmulationPrevention(unit + 1, size - 1));
  return ReadH264Pps(r, pps, chromaFormatIdc);
}

H264TimingSei ReadH264TimingSei(const std::vector<uint8_t>& rbsp, const H264Sps& sps) {
  constexpr int kBufferingPeriod = 0;
  constexpr int kPictureTiming = 1;
  H264TimingSei t;
  const H264Vui& vui = sps.vui;
  // When both HRD blocks are present the NAL values come first in a message, so its lengths are
  // used. Only the first schedule's delays are read.
  const H264Hrd& hrd = vui.nalHrd.present ? vui.nalHrd : vui.vclHrd;
  size_t at = 0;
  // sei_message()s up to the trailing bits (a lone 0x80).
  while (at + 2 <= rbsp.size()) {
    // Type and size are sums of bytes, where each 0xFF adds 255 and goes on: FF 05 is 260.
    int type = 0, size = 0;
    while (at < rbsp.size() && rbsp[at] == 0xFF) type += rbsp[at++];
    if (at >= rbsp.size()) break;
    type += rbsp[at++];
    while (at < rbsp.size() && rbsp[at] == 0xFF) size += rbsp[at++];
    if (at >= rbsp.size()) break;
    size += rbsp[at++];
    // A size beyond the data ends the walk; what earlier messages gave is kept.
    if (at + static_cast<size_t>(size) > rbsp.size()) break;
    RbspBitReader b(rbsp.data() + at, static_cast<size_t>(size));
    // A message whose fields run past its payload is not taken: its missing bits would read as
    // zeros, delays a check would judge as if the stream carried them.
    if (type == kBufferingPeriod) {
      b.Ue();  // seq_parameter_set_id
      const uint32_t delay = hrd.present ? b.Bits(hrd.initialDelayLength) : 0;
      const uint32_t offset = hrd.present ? b.Bits(hrd.initialDelayLength) : 0;
      if (!b.Overrun()) {
        t.bufferingPeriod = true;
        t.initialRemovalDelay = delay;
        t.initialRemovalDelayOffset = offset;
      }
    } else if (type == kPictureTiming) {
      const uint32_t removal = hrd.present ? b.Bits(hrd.removalDelayLength) : 0;
      const uint32_t output = hrd.present ? b.Bits(hrd.outputDelayLength) : 0;
      // -1 tells a missing pic_struct from a coded 0.
      const int picStruct = vui.picStructPresent ? static_cast<int>(b.Bits(4)) : -1;
      if (!b.Overrun()) {
        t.pictureTiming = true;
        t.removalDelay = removal;
        t.outputDelay = output;
        t.picStruct = picStruct;
      }
    }
    // Moves by the declared size and not by the bits read, so unknown types and unread fields are
    // stepped over. A later message of the same type replaces the earlier values.
    at += static_cast<size_t>(size);
  }
  return t;
}

}  // namespace orx::test
