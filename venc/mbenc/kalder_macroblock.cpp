// The Kalder stream's macroblock layer and the MPEG-4 style codes it shares with MPEG-4 Part 2:
// intra coding with the flat test, the block coders, not-coded runs, MCBPC/CBPY and the B-VOP
// type codes. The block coders pack codes straight into the word buffer; the 1 MiB threshold
// is checked once per macroblock.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "platform/debug_output.h"
#include "venc/mbenc/mb_encoder_mpeg4.h"

namespace orx::venc {
namespace {

// The six blocks lie back to back, 64 coefficients each: luma in 0 to 3, chroma in 4 and 5.
int16_t* Block(int16_t* coefficients, int b) { return coefficients + 64 * b; }
// Block 0 takes the top bit of the six-bit pattern and block 5 the lowest, so luma fills bits 5 to
// 2 and chroma bits 1 and 0. The shifts and masks on cbp in WriteMbTypeAndPattern rely on this
// order.
int PatternBit(int b) { return 0x20 >> b; }

}  // namespace

void CMBEncoder_Kalder::InitTables() { GetMpeg4Tables(); }

void CMBEncoder_Kalder::WritePictureHeader(CPicture* picture, int vbvDelay) {
  // The intra DC goes out with the DC size codes, whose differentials are those of 8-bit DC
  // precision: a finer precision is refused and the picture coded at 8 bits.
  if (picture->intraDcPrecision != 0) {
    platform::DebugOutput("CMBEncoder_Kalder: intra_dc_precision above 0 refused, coded at 0\n");
    // The field is changed in the picture itself and before the base class runs, so the header and
    // later readers of the picture see the same precision.
    picture->intraDcPrecision = 0;
  }
  CMBEncoder_MPEG2::WritePictureHeader(picture, vbvDelay);
}

// ---- intra coding ----

int CMBEncoder_Kalder::CodeIntra(MBInfo* mb, bool truncating) {
  core_->SelectQuantizer(CurrentQuantIndex(), true);
  const auto quantize = [&](int16_t* block, int b) {
    return truncating ? core_->QuantizeIntraTrunc(block, b) : core_->QuantizeIntra(block, b);
  };
  const LumaBlockLayout luma = LumaLayout(stride_, UsesFieldDct(mb->flags));
  int cbp = 0;
  // The comparison is strict, so equality counts as flat: with a deviation of 10 and a row
  // threshold of 20, an activity of 50 is flat and 51 is fully coded.
  if (3 * mb->minBlockDeviation + state_.rowThreshold < mb->intraActivity) {
    for (int b = 0; b < 4; ++b) {
      int16_t* block = Block(coefficients_, b);
      core_->LoadBlock(block, state_.srcLuma + luma.offset[b], luma.step);
      core_->ForwardDct(block);
      core_->ApplyDeadZone(block);
      if (quantize(block, b)) cbp |= PatternBit(b);
    }
  } else {
    // Flat: the luma blocks keep their DC only.
    core_->CodeIntraDcOnlyPair(Block(coefficients_, 0), state_.srcLuma + luma.offset[0], luma.step);
    // Each call covers two neighbouring blocks, here 2 and 3. No luma bit is set in cbp on this
    // path, yet the DC still goes out, because WriteMacroblock writes all intra blocks whatever
    // cbp says.
    core_->CodeIntraDcOnlyPair(Block(coefficients_, 2), state_.srcLuma + luma.offset[2], luma.step);
  }
  // Chroma stays outside the flat test and is transformed in full on both paths.
  core_->LoadChromaPair(Block(coefficients_, 4), state_.srcChroma, stride_);
  for (int b = 4; b < 6; ++b) {
    int16_t* block = Block(coefficients_, b);
    core_->ForwardDct(block);
    core_->ApplyDeadZone(block);
    if (quantize(block, b)) cbp |= PatternBit(b);
  }
  return cbp;
}

int CMBEncoder_Kalder::CodeIntraMB(MBInfo* mb) { return CodeIntra(mb, false); }

// Works on a packed macroblock 16 bytes wide instead of the picture, and applies neither the flat
// test nor the dead zone of CodeIntra, so its levels and pattern can differ from CodeIntra's for
// the same pixels.
int CMBEncoder_Kalder::CodeReconstructIntraMB(MBInfo* mb, const uint8_t* srcLuma,
                                              const uint8_t* srcChroma) {
  const bool field = UsesFieldDct(mb->flags);
  static constexpr int kFrameOffsets[4] = {0, 8, 128, 136};
  // In field order blocks 2 and 3 start on the second line (offset 16), and the step of 32 keeps
  // each block on lines of one parity. In frame order they start eight lines down, at 8 * 16 =
  // 128.
  static constexpr int kFieldOffsets[4] = {0, 8, 16, 24};
  const int* offsets = field ? kFieldOffsets : kFrameOffsets;
  for (int b = 0; b < 4; ++b) core_->LoadBlock(Block(coefficients_, b), srcLuma + offsets[b], field ? 32 : 16);
  core_->LoadChromaPair(Block(coefficients_, 4), srcChroma, 16);
  core_->SelectQuantizer(CurrentQuantIndex(), true);
  int cbp = 0;
  for (int b = 0; b < 6; ++b) {
    int16_t* block = Block(coefficients_, b);
    core_->ForwardDct(block);
    if (core_->QuantizeIntra(block, b)) cbp |= PatternBit(b);
  }
  return cbp;
}

// ---- block coders ----

template <bool kIntra>
void CMBEncoder_Kalder::WriteLevels(const int16_t* block, const uint8_t* scan, int first, int last) {
  const Mpeg4Tables& tables = GetMpeg4Tables();
  const Mpeg4TcoefTable& notLast = kIntra ? tables.intra[0] : tables.inter[0];
  const Mpeg4TcoefTable& lastTable = kIntra ? tables.intra[1] : tables.inter[1];
  // The write position is held in locals until the end of the function; a call to PutBitsFast
  // before they are stored back would write at a stale position.
  uint32_t* wp = wordPtr_;
  int freeBits = freeBits_;
  // The value must have no bits above its n, since it is ORed in unmasked. With 5 bits free and n
  // = 8, the upper 5 bits finish the word and the lower 3 open the next, leaving 29 free.
  const auto put = [&](uint32_t value, int n) {
    if (n >= freeBits) {
      const int rest = n - freeBits;
      *wp |= value >> rest;
      ++wp;
      // Codes are ORed in, so a word must be zero before it is reached. Clearing one word ahead
      // keeps that true and touches the word after the current one, which the buffer must have
      // room for.
      wp[1] = 0;
      freeBits = 32;
      // An exact fit has already moved on to a fresh word, so the free count stays within 1 to 32
      // and never reaches zero.
      if (rest == 0) return;
      n = rest;
      value &= (1u << rest) - 1;
    }
    freeBits -= n;
    *wp |= value << freeBits;
  };
  const auto code = [&](const Mpeg4TcoefTable& table, int level, int run) {
    // A zero entry means that the table has no code for this level and run, and the escape form is
    // used. The escape comes left-aligned in 32 bits and is shifted down for put.
    const uint32_t entry = table.Entry(level, run);
    if (entry != 0) {
      put(PackedBits(entry), static_cast<int>(PackedLength(entry)));
    } else {
      int length = 0;
      const uint32_t escape = Mpeg4Escape(table, level, run, &length);
      put(escape >> (32 - length), length);
    }
  };
  // Every level before the last from the not-last table, the last one from the last table.
  int run = 0;
  // Levels 5, 0, 0, -2 with last = 3 give 5 with run 0 from the first table, then -2 with run 2
  // from the last table. The caller must pass the position of the final nonzero level, as only the
  // last table's code ends the block.
  for (int p = first; p < last; ++p) {
    const int level = block[scan[p]];
    if (level == 0) {
      ++run;
      continue;
    }
    code(notLast, level, run);
    run = 0;
  }
  if (block[scan[last]] != 0) code(lastTable, block[scan[last]], run);
  wordPtr_ = wp;
  freeBits_ = freeBits;
}

void CMBEncoder_Kalder::WriteIntraBlockMpeg4(const int16_t* block, const uint8_t* scan, int last,
                                             int dcDifferential, int component) {
  const Mpeg4Tables& tables = GetMpeg4Tables();
  // DC levels lie in 0..2047, so every differential has a code; the bound keeps a broken
  // block from reading outside the table.
  const int index = std::clamp(dcDifferential, -kMpeg4DcLimit, kMpeg4DcLimit) + kMpeg4DcLimit;
  const VlcCode& dc = (component == 0 ? tables.dcLuma : tables.dcChroma)[index];
  PutBitsFast(dc.code, dc.length);
  // Position 0 is the DC, already written above, so a last of 0 means that no AC level follows.
  if (last == 0) return;
  WriteLevels<true>(block, scan, 1, last);
}

// The scan starts at 0 because an inter block's DC is coded as an ordinary level.
void CMBEncoder_Kalder::WriteInterBlockMpeg4(const int16_t* block, const uint8_t* scan, int last) {
  WriteLevels<false>(block, scan, 0, last);
}

// Writes n - 1 one bits for the macroblocks passed over and a zero for the coded one: n = 3 gives
// 110, n = 1 a single 0. It needs n of at least 1.
void CMBEncoder_Kalder::WriteNotCodedRun(int n) {
  if (n < 32) {
    PutBitsFast((1u << n) - 2, n);
    return;
  }
  // The chunk count leaves a rest of 1 to 31 bits, so the closing zero is always written: n = 62
  // gives one chunk and 31 bits, n = 63 two chunks and 1 bit.
  const int chunks = (n - 32) / 31 + 1;
  for (int i = 0; i < chunks; ++i) PutBitsFast(0x7FFFFFFF, 31);
  const int rest = n - 31 * chunks;
  PutBitsFast((1u << rest) - 2, rest);
}

void CMBEncoder_Kalder::WriteMbTypeAndPattern(int pictureType, uint32_t flags, int cbp) {
  const Mpeg4Tables& tables = GetMpeg4Tables();
  if (pictureType == PICTURE_B) {
    if (flags & MBINFO_DIRECT) {
      // modb 1: direct with a zero delta and nothing coded; else modb 01 and mb_type 1.
      if (!(flags & MBINFO_BIDIRECTIONAL)) {
        PutBitsFast(1, 1);
      } else {
        PutBitsFast(3, 3);
      }
      return;
    }
    const bool forward = flags & MBINFO_FORWARD, backward = flags & MBINFO_BACKWARD;
    const int typeLength = forward && backward ? kBMbTypeBidirectionalLength
                           : backward          ? kBMbTypeBackwardLength
                                               : kBMbTypeForwardLength;
    if (cbp != 0) {
      // The leading zeros come from the field length: modb 00, the type as zeros ending in a one,
      // then six pattern bits. Without a pattern modb is 01, so a type of length 3 gives 01 001.
      PutBitsFast((1u << 6) | static_cast<uint32_t>(cbp), 2 + typeLength + 6);
    } else {
      PutBitsFast((1u << typeLength) | 1, 2 + typeLength);
    }
    return;
  }
  const bool intra = flags & MBINFO_INTRA;
  const bool quant = flags & MBINFO_QUANT;
  // The two low bits of cbp are the chroma pattern. Rows 0 and 1 are inter without and with a
  // quantiser change, 3 and 4 the same for intra; row 2, four vectors in MPEG-4, is never
  // selected.
  const VlcCode& mcbpc = pictureType == PICTURE_I
                             ? tables.mcbpcIntra[(cbp & 3) + (quant ? 4 : 0)]
                             : tables.mcbpcP[intra ? (quant ? 4 : 3) : (quant ? 1 : 0)][cbp & 3];
  assert(mcbpc.length != 0);
  uint32_t code = mcbpc.code;
  int length = mcbpc.length;
  if (codec_ == CODEC_MPEG4 && intra) {
    code = (code << 1) | ((flags & MBINFO_AC_PRED) ? 1u : 0u);
    ++length;
  }
  // Inter macroblocks code the luma pattern inverted: cbp 0x24 has luma bits 1001 and looks up
  // entry 6 (0110), while intra looks up entry 9.
  const VlcCode& cbpy = tables.cbpy[intra ? cbp >> 2 : (cbp ^ 0x3C) >> 2];
  PutBitsFast((code << cbpy.length) | cbpy.code, length + cbpy.length);
}

// ---- macroblock layer ----

void CMBEncoder_Kalder::MedianCandidates(const MBInfo* mb, int mbX, uint32_t flag, PackedMV* left,
                                         PackedMV* top, PackedMV* topRight) const {
  const bool forward = flag == MBINFO_FORWARD;
  // A neighbour that does not predict in this direction, an intra one for instance, counts as a
  // zero vector.
  const auto vector = [&](const MBInfo& m) {
    return (m.flags & flag) ? (forward ? m.mv[0].forward : m.mv[0].backward) : PackedMV{};
  };
  *left = mbX > 0 ? vector(mb[-1]) : PackedMV{};
  // There is no row above to read, and three equal candidates make the median the left vector
  // itself.
  if (state_.mbY == 0) {
    *top = *topRight = *left;
    return;
  }
  *top = vector(mb[-mbw_]);
  *topRight = mbX == mbw_ - 1 ? PackedMV{} : vector(mb[-mbw_ + 1]);
}

void CMBEncoder_Kalder::WriteMacroblock(MBInfo* mb, int cbp, int mbX) {
  const CPicture& picture = *state_.picture;
  const bool intra = (mb->flags & MBINFO_INTRA) != 0;
  // The record itself is changed, not just the local copy, so that later neighbours find a forward
  // zero vector here. This must precede the copy of the flags below.
  if (pictureType_ == PICTURE_P && !intra && !(mb->flags & MBINFO_FORWARD)) {
    mb->flags |= MBINFO_FORWARD;
    mb->mv[0].forward = PackedMV{};
  }
  if (pictureType_ != PICTURE_I) WriteNotCodedRun(state_.addressIncrement);

  uint32_t flags = mb->flags;
  if (pictureType_ == PICTURE_B) {
    uint32_t typeFlags = flags & (MBINFO_INTRA | MBINFO_PATTERN | MBINFO_BACKWARD | MBINFO_FORWARD |
                                  MBINFO_QUANT);
    // An intra macroblock may carry pattern or direction bits, which would index a different table
    // entry.
    if (intra) typeFlags &= MBINFO_INTRA | MBINFO_QUANT;
    const VlcCode& type = tables_->macroblockType[PICTURE_B - 1][typeFlags];
    assert(type.length != 0);
    PutBitsFast(type.code, type.length);
    // The block loop below follows cbp and not the flag, so an inter macroblock without
    // MBINFO_PATTERN must come with a cbp of 0.
    if (intra || (flags & MBINFO_PATTERN)) WriteCodedBlockPattern(cbp);
  } else {
    // With the flag masked out, an AC prediction bit, where the codec has one, goes out as 0.
    WriteMbTypeAndPattern(pictureType_, flags & ~MBINFO_AC_PRED, cbp);
  }
  if (flags & MBINFO_QUANT) PutBitsFast(static_cast<uint32_t>(state_.mbQuant), 5);
  if (!picture.framePredFrameDct) {
    PutBitsFast((flags & MBINFO_FIELD) ? 1 : 0, 1);
    if (!intra) PutBitsFast(0, 1);  // field prediction: never chosen
  }
  if (!intra) {
    for (const uint32_t direction : {MBINFO_FORWARD, MBINFO_BACKWARD}) {
      if (!(flags & direction)) continue;
      const bool forward = direction == MBINFO_FORWARD;
      MBVectorPair candidates[3] = {};
      MedianCandidates(mb, mbX, direction, forward ? &candidates[0].forward : &candidates[0].backward,
                       forward ? &candidates[1].forward : &candidates[1].backward,
                       forward ? &candidates[2].forward : &candidates[2].backward);
      // Both directions pass the address of the forward member with an index of 0 or 1, so
      // MBVectorPair has to keep backward directly behind forward.
      const auto asArray = [](const MBVectorPair& pair) { return &pair.forward; };
      WriteMotionVectorMedian(asArray(mb->mv[0]), asArray(candidates[0]), asArray(candidates[1]),
                              asArray(candidates[2]), forward ? 0 : 1,
                              forward ? picture.forwardFCodeX : picture.backwardFCodeX,
                              forward ? picture.forwardFCodeY : picture.backwardFCodeY);
    }
  }
  if (intra) {
    static constexpr int kComponent[6] = {0, 0, 0, 0, 1, 2};
    for (int b = 0; b < 6; ++b) {
      state_.lastPosition[b] = WriteIntraBlock(coefficients_ + 64 * b, kComponent[b], 0);
    }
  } else {
    for (int b = 0; b < 6; ++b) {
      // Blocks that are not coded keep the lastPosition of an earlier macroblock, so it is
      // meaningful only where the cbp bit is set.
      if (cbp & PatternBit(b)) state_.lastPosition[b] = WriteInterBlock(coefficients_ + 64 * b);
    }
  }
  // The writers above do not check for space, so the buffer needs room for a whole macroblock
  // beyond the threshold.
  if (BufferedWholeWords() * 4 >= kFlushThresholdBytes) FlushBits(false);
}

}  // namespace orx::venc
