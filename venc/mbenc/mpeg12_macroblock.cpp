// The macroblock layer of MPEG-1 and MPEG-2: address increment, macroblock modes, motion
// vectors, coded block pattern and the block coders. The codes are written with PutCode or
// packed straight into the word buffer; the 1 MiB threshold is checked once per macroblock.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "venc/common/median.h"
#include "venc/mbenc/mb_encoder_mpeg12.h"

namespace orx::venc {
namespace {

constexpr int kEscapeMpeg1 = 0;
constexpr int kEscapeMpeg2 = 1;

}  // namespace

void CMBEncoder_MPEG1::InitTables() { tables_ = &GetMpeg12Tables(); }

void CMBEncoder_MPEG1::SetupScanTables(CPicture* picture) {
  CMBEncoder::SetupScanTables(picture);
  dsp::BuildScanMaskTable(positionToScan_, &scanMaskTable_);
}

template <int kEscapeForm>
inline void CMBEncoder_MPEG1::WriteCoefficients(const int16_t* block, uint32_t headEntry, int first,
                                                uint64_t nonzero, const uint32_t* acTable,
                                                uint32_t endOfBlock, int endOfBlockLength) {
  // The current word and the next in one 64-bit register (bits taken from the top down), so
  // a code is one shift and one or. After each code the register's upper word is stored where
  // the pointer stands, and when that word is full the pointer and the register move on by it
  // without a branch: whether a code fills the word goes either way from code to code, and a
  // branch on it was mispredicted often enough to cost more than the store and the shifts.
  // The memory left behind is the word writer's: the words written, the current one holding
  // its bits, the one after it zero.
  uint32_t* wp = wordPtr_;
  // The counts are 64-bit so that they index and shift without being widened first.
  uint64_t used = static_cast<uint64_t>(32 - freeBits_);
  uint64_t window = static_cast<uint64_t>(*wp) << 32;
  const auto storeFullWord = [&] {
    *wp = static_cast<uint32_t>(window >> 32);
    const uint64_t full = used & 32;  // used < 64: 32 when the upper word is full
    window <<= full;
    wp += full >> 5;
    used &= 31;
  };
  // A packed table entry: the code left-aligned above its length byte (the codes are at most
  // 24 bits), so it goes into the register without being shifted down first.
  const auto putEntry = [&](uint32_t entry) {
    assert(PackedLength(entry) <= 24);
    window |= (static_cast<uint64_t>(entry & ~0xFFu) << 32) >> used;
    used += PackedLength(entry);
    storeFullWord();
  };
  const auto put = [&](uint32_t value, int n) {
    used += static_cast<uint64_t>(n);
    window |= static_cast<uint64_t>(value) << (64 - used);
    storeFullWord();
  };
  // The block's first code (the DC of an intra block, the short first level of a non-intra
  // one), or nothing with a zero entry.
  putEntry(headEntry);
  // The entries of (level, run) at level * kAcRuns + run.
  const uint32_t* acCentre = acTable + AcIndex(0, 0);
  // Each set bit is a level; the zeros before it since the previous one are its run.
  nonzero &= ~uint64_t{0} << first;
  uint64_t next = static_cast<uint64_t>(first);
  while (nonzero != 0) {
    const uint64_t p = static_cast<unsigned>(__builtin_ctzll(nonzero));
    nonzero &= nonzero - 1;
    const uint64_t run = p - next;
    next = p + 1;
    const int64_t level = block[scan_[p]];
    uint32_t entry = 0;
    if (run <= kAcRunLimit && static_cast<uint64_t>(level + kAcLevelLimit) <= 2u * kAcLevelLimit) {
      entry = acCentre[level * kAcRuns + static_cast<int64_t>(run)];
    }
    if (entry != 0) {
      putEntry(entry);
    } else if constexpr (kEscapeForm == kEscapeMpeg1) {
      // Escape, run, then 8 bits for -127..127 or 16 bits for the larger magnitudes.
      assert(level >= -255 && level <= 255);
      const uint32_t head = (kDctEscape.code << 6) | static_cast<uint32_t>(run);
      const uint32_t low8 = static_cast<uint32_t>(level) & 0xFF;
      if (level >= -127 && level <= 127) {
        put((head << 8) | low8, 20);
      } else {
        put((head << 16) | (level < 0 ? 0x8000u : 0u) | low8, 28);
      }
    } else {
      const uint32_t head = (kDctEscape.code << 6) | static_cast<uint32_t>(run);
      put((head << 12) | (static_cast<uint32_t>(level) & 0xFFF), 24);
    }
  }
  put(endOfBlock, endOfBlockLength);
  wp[0] = static_cast<uint32_t>(window >> 32);
  wp[1] = 0;
  wordPtr_ = wp;
  freeBits_ = 32 - static_cast<int>(used);
}

void CMBEncoder_MPEG1::WriteIntraBlockMpeg1(const int16_t* block, uint64_t nonzero, uint32_t dcEntry) {
  WriteCoefficients<kEscapeMpeg1>(block, dcEntry, 1, nonzero, tables_->acTableZero,
                                  kEndOfBlockZero.code, kEndOfBlockZero.length);
}

void CMBEncoder_MPEG1::WriteIntraBlockMpeg2(const int16_t* block, uint64_t nonzero, uint32_t dcEntry) {
  WriteCoefficients<kEscapeMpeg2>(block, dcEntry, 1, nonzero, tables_->acTableZero,
                                  kEndOfBlockZero.code, kEndOfBlockZero.length);
}

void CMBEncoder_MPEG1::WriteIntraBlockMpeg2Alt(const int16_t* block, uint64_t nonzero, uint32_t dcEntry) {
  WriteCoefficients<kEscapeMpeg2>(block, dcEntry, 1, nonzero, tables_->acTableOne,
                                  kEndOfBlockOne.code, kEndOfBlockOne.length);
}

// A first coefficient of +1 or -1 has its own short code, 1s, given as a packed entry (zero,
// no code, for any other first level).
uint32_t CMBEncoder_MPEG1::ShortFirstEntry(const int16_t* block) const {
  const int first = block[scan_[0]];
  if (first == 1) return 0x80000002u;   // 10
  if (first == -1) return 0xC0000002u;  // 11
  return 0;
}

void CMBEncoder_MPEG1::WriteInterBlockMpeg1(const int16_t* block, uint64_t nonzero) {
  const uint32_t shortFirst = ShortFirstEntry(block);
  WriteCoefficients<kEscapeMpeg1>(block, shortFirst, shortFirst != 0 ? 1 : 0, nonzero,
                                  tables_->acTableZero, kEndOfBlockZero.code,
                                  kEndOfBlockZero.length);
}

void CMBEncoder_MPEG1::WriteInterBlockMpeg2(const int16_t* block, uint64_t nonzero) {
  const uint32_t shortFirst = ShortFirstEntry(block);
  WriteCoefficients<kEscapeMpeg2>(block, shortFirst, shortFirst != 0 ? 1 : 0, nonzero,
                                  tables_->acTableZero, kEndOfBlockZero.code,
                                  kEndOfBlockZero.length);
}

void CMBEncoder_MPEG1::WriteIntraBlockMpeg4(const int16_t*, const uint8_t*, int, int, int) {}

void CMBEncoder_MPEG1::WriteInterBlockMpeg4(const int16_t*, const uint8_t*, int) {}

int CMBEncoder_MPEG1::WriteIntraBlock(const int16_t* block, int component, int intraVlcFormat) {
  const int dc = block[0];
  const int differential = dc - state_.dcPredictor[component];
  state_.dcPredictor[component] = dc;
  if (codec_ >= CODEC_KALDER) {
    const int last = core_->FindLastCoefficient(block, positionToScan_);
    WriteIntraBlockMpeg4(block, scan_, last, differential, component);
    return last;
  }
  const uint64_t nonzero = NonzeroLevels(block);
  assert(differential >= -kDcDifferentialLimit && differential <= kDcDifferentialLimit);
  const Mpeg12Tables& tables = *tables_;
  // DC levels lie in 0..2047, so the differential fits the table; the bound keeps a broken
  // block from reading outside it.
  const int index = differential < -kDcDifferentialLimit  ? 0
                    : differential > kDcDifferentialLimit ? 2 * kDcDifferentialLimit
                                                          : differential + kDcDifferentialLimit;
  const uint32_t dcEntry = (component == 0 ? tables.dcLuma : tables.dcChroma)[index];
  if (codec_ == CODEC_MPEG1) {
    WriteIntraBlockMpeg1(block, nonzero, dcEntry);
  } else if (intraVlcFormat) {
    WriteIntraBlockMpeg2Alt(block, nonzero, dcEntry);
  } else {
    WriteIntraBlockMpeg2(block, nonzero, dcEntry);
  }
  return dsp::LastScanPosition(nonzero);
}

int CMBEncoder_MPEG1::WriteInterBlock(const int16_t* block) {
  if (codec_ >= CODEC_KALDER) {
    const int last = core_->FindLastCoefficient(block, positionToScan_);
    WriteInterBlockMpeg4(block, scan_, last);
    return last;
  }
  const uint64_t nonzero = NonzeroLevels(block);
  if (codec_ == CODEC_MPEG1) {
    WriteInterBlockMpeg1(block, nonzero);
  } else {
    WriteInterBlockMpeg2(block, nonzero);
  }
  return dsp::LastScanPosition(nonzero);
}

void CMBEncoder_MPEG1::WriteAddressIncrement(int increment) {
  const Mpeg12Tables& tables = *tables_;
  while (increment > 33) {
    PutCode(kMacroblockEscape.code, kMacroblockEscape.length);
    increment -= 33;
  }
  const VlcCode& code = tables.addressIncrement[increment];
  PutCode(code.code, code.length);
}

void CMBEncoder_MPEG1::WriteMotionCode(int delta, int fCode) {
  // The decoding of a motion vector component run backwards: wrap the difference into the
  // range of f_code, then motion_code and motion_residual.
  const int r = codec_ >= CODEC_MPEG4 ? fCode - 2 : fCode - 1;
  const int f = (codec_ >= CODEC_MPEG4 ? 32 : 16) << r;
  if (delta >= f) {
    delta -= 2 * f;
  } else if (delta < -f) {
    delta += 2 * f;
  }
  const int magnitude = std::abs(delta);
  const int motionCode = (magnitude + (1 << r) - 1) >> r;
  if (motionCode == 0) {
    PutCode(1, 1);
    return;
  }
  const int residual = (magnitude - 1) & ((1 << r) - 1);
  const VlcCode& code = tables_->motionCode[motionCode];
  const uint32_t value = (((code.code << 1) | (delta < 0 ? 1u : 0u)) << r) | static_cast<uint32_t>(residual);
  PutCode(value, code.length + 1 + r);
}

void CMBEncoder_MPEG1::WriteCodedBlockPattern(int cbp) {
  const VlcCode& code = tables_->codedBlockPattern[cbp];
  PutCode(code.code, code.length);
}

void CMBEncoder_MPEG1::WriteMotionVectorMedian(const PackedMV* vectors, const PackedMV* left,
                                               const PackedMV* top, const PackedMV* topRight,
                                               int index, int fCodeX, int fCodeY) {
  const int px = Median3(left[index].x, top[index].x, topRight[index].x);
  const int py = Median3(left[index].y, top[index].y, topRight[index].y);
  WriteMotionCode(vectors[index].x - px, fCodeX);
  WriteMotionCode(vectors[index].y - py, fCodeY);
}

void CMBEncoder_MPEG1::WriteMacroblock(MBInfo* mb, int cbp, int mbX) {
  (void)mbX;
  const CPicture& picture = *state_.picture;
  uint32_t flags = mb->flags & (MBINFO_INTRA | MBINFO_PATTERN | MBINFO_BACKWARD | MBINFO_FORWARD |
                                MBINFO_QUANT);
  const bool intra = (flags & MBINFO_INTRA) != 0;
  // A P macroblock without coefficients is written as motion-compensated and not coded; one
  // that had no forward flag carries the zero vector.
  PackedMV forward = mb->mv[0].forward;
  if (pictureType_ == PICTURE_P && !intra && !(flags & MBINFO_FORWARD)) {
    forward = PackedMV{};
    if (cbp == 0) flags |= MBINFO_FORWARD;
  }
  if (intra) flags &= MBINFO_INTRA | MBINFO_QUANT;

  WriteAddressIncrement(state_.addressIncrement);

  const VlcCode& type = tables_->macroblockType[pictureType_ - 1][flags];
  assert(type.length != 0);
  uint32_t code = type.code;
  int length = type.length;
  if (!picture.framePredFrameDct) {
    if (flags & (MBINFO_FORWARD | MBINFO_BACKWARD)) {
      code = (code << 2) | 2;  // frame_motion_type: frame-based
      length += 2;
    }
    if (cbp != 0) {
      code = (code << 1) | (UsesFieldDct(mb->flags) ? 1u : 0u);  // dct_type
      length += 1;
    }
  }
  if (flags & MBINFO_QUANT) {
    code = (code << 5) | static_cast<uint32_t>(state_.mbQuant);
    length += 5;
  }
  PutCode(code, length);

  // MPEG-1 has one f_code per direction (the estimator makes both components equal).
  const bool mpeg1 = codec_ == CODEC_MPEG1;
  if (flags & MBINFO_FORWARD) {
    WriteMotionCode(forward.x - state_.forwardPredictor.x, picture.forwardFCodeX);
    WriteMotionCode(forward.y - state_.forwardPredictor.y,
                    mpeg1 ? picture.forwardFCodeX : picture.forwardFCodeY);
    state_.forwardPredictor = forward;
  }
  if (flags & MBINFO_BACKWARD) {
    const PackedMV backward = mb->mv[0].backward;
    WriteMotionCode(backward.x - state_.backwardPredictor.x, picture.backwardFCodeX);
    WriteMotionCode(backward.y - state_.backwardPredictor.y,
                    mpeg1 ? picture.backwardFCodeX : picture.backwardFCodeY);
    state_.backwardPredictor = backward;
  }

  if (intra) {
    static constexpr int kComponent[6] = {0, 0, 0, 0, 1, 2};
    for (int b = 0; b < 6; ++b) {
      state_.lastPosition[b] =
          WriteIntraBlock(coefficients_ + 64 * b, kComponent[b], picture.intraVlcFormat);
    }
  } else if (flags & MBINFO_PATTERN) {
    WriteCodedBlockPattern(cbp);
    for (int b = 0; b < 6; ++b) {
      if (cbp & (0x20 >> b)) state_.lastPosition[b] = WriteInterBlock(coefficients_ + 64 * b);
    }
  }
  if (BufferedWholeWords() * 4 >= kFlushThresholdBytes) FlushBits(false);
}

}  // namespace orx::venc
