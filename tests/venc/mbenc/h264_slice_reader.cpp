#include "tests/venc/mbenc/h264_slice_reader.h"

#include "tests/venc/mbenc/h264_cavlc_reader.h"

namespace orx::venc::test {
namespace {

// coded_block_pattern code numbers of 4:2:0 streams: codeNum -> pattern, intra and inter.
struct CbpMapping {
  // Indexed by the transmitted code number, whose meaning differs between intra and inter
  // macroblocks. A pattern holds luma in its low four bits, one per 8x8 block, and chroma above
  // them: 47 is luma 15 with chroma 2.
  int intra[48] = {};
  int inter[48] = {};
  CbpMapping() {
    for (const CsvCode& r : ReadH264CodeCsv("cbp-to-codenum.csv")) {
      const int cbp = std::stoi(r.columns.at("cbp"));
      intra[std::stoi(r.columns.at("intra_code_num_cat12"))] = cbp;
      inter[std::stoi(r.columns.at("inter_code_num_cat12"))] = cbp;
    }
  }
};

// One instance reads one stream: Run does not reset the tallies, grids or parameter sets held in
// the members.
class SliceDataParser {
 public:
  SliceDataRead Run(const std::vector<uint8_t>& stream);

 private:
  // Returns false so that a reader can end with return Fail(...). The first message is kept, so a
  // later one cannot hide the original cause.
  bool Fail(const std::string& what) {
    if (read_.error.empty()) read_.error = what;
    return false;
  }
  bool ReadSps(BitReader& b);
  bool ReadPps(BitReader& b);
  bool ReadSlice(BitReader& b, size_t stopBit, int nalRefIdc, bool idr);
  bool ReadMacroblock(BitReader& b, int address, bool intraSlice, ResidualUse& use);
  // A residual block of the luma grid (plane 0) or a chroma grid (1, 2) at block (x, y), its
  // TotalCoeff kept for the neighbours' nC when `counts` (not for DC blocks).
  bool ReadBlock(BitReader& b, int plane, int x, int y, int maxNumCoeff, bool counts, ResidualUse& use);
  int NeighbourTotal(int plane, int x, int y) const;  // -1: not available
  // Grids are row-major over the whole picture, not per macroblock, so the left and upper
  // neighbours are one column or row away even across a macroblock edge. With 22 macroblock
  // columns a luma row holds 88 blocks and a chroma row 44.
  int& Total(int plane, int x, int y) { return totals_[plane][static_cast<size_t>(y * GridWidth(plane) + x)]; }
  int GridWidth(int plane) const { return sps_.mbCols * (plane == 0 ? 4 : 2); }
  void StartPicture();

  SliceDataRead read_;
  orx::test::H264Sps sps_;
  orx::test::H264Pps pps_;
  bool spsSeen_ = false;
  bool ppsSeen_ = false;
  CavlcBlockReader blocks_;
  CbpMapping cbp_;
  std::vector<int> sliceOf_;        // slice of each macroblock of the picture, -1 before it is read
  std::vector<int> totals_[3];      // TotalCoeff of every 4x4 block of the picture
  int currentSlice_ = -1;
  int macroblocksRead_ = 0;
};

// Zeroing the totals matters: skipped macroblocks and blocks left out by the coded pattern never
// write theirs, yet must count as 0 for their neighbours. A picture of 22 by 18 macroblocks gets
// 396 slice entries, 6336 luma totals and 1584 per chroma plane.
void SliceDataParser::StartPicture() {
  const size_t mbs = static_cast<size_t>(sps_.mbCols) * sps_.mapUnitRows;
  sliceOf_.assign(mbs, -1);
  totals_[0].assign(16 * mbs, 0);
  totals_[1].assign(4 * mbs, 0);
  totals_[2].assign(4 * mbs, 0);
  macroblocksRead_ = 0;
}

// The refusals guard assumptions made further down: 4:2:0 gives two by two chroma blocks per
// macroblock, frame-only coding makes map unit rows equal macroblock rows, and pic_order_cnt_type
// 1 would add slice header fields that ReadSlice does not parse.
bool SliceDataParser::ReadSps(BitReader& b) {
  if (!orx::test::ReadH264Sps(b, sps_)) return Fail("SPS ends early");
  if (sps_.chromaFormatIdc != 1) return Fail("chroma_format_idc other than 4:2:0");
  if (sps_.scalingMatrix) return Fail("sequence scaling matrices are not read");
  if (sps_.pocType == 1) return Fail("pic_order_cnt_type 1 is not read");
  if (!sps_.frameMbsOnly) return Fail("frame_mbs_only_flag 0: only progressive sequences are read");
  spsSeen_ = true;
  return true;
}

// Slice groups would break the plain counting up of macroblock addresses, and weighted prediction
// would put a weight table into P slice headers.
bool SliceDataParser::ReadPps(BitReader& b) {
  if (!orx::test::ReadH264Pps(b, pps_, sps_.chromaFormatIdc)) return Fail("PPS ends early");
  if (pps_.cabac) return Fail("CABAC streams are not read");
  if (pps_.sliceGroups > 1) return Fail("slice groups are not read");
  if (pps_.weightedPred) return Fail("weighted prediction is not read");
  ppsSeen_ = true;
  return true;
}

// Unavailable (-1) must stay distinct from a count of 0. With 5 above and no left neighbour nC is
// 5, class 2; a left neighbour holding 0 gives (0 + 5 + 1) >> 1 = 3, class 1.
int SliceDataParser::NeighbourTotal(int plane, int x, int y) const {
  if (x < 0 || y < 0) return -1;
  const int perMb = plane == 0 ? 4 : 2;
  const int mb = (y / perMb) * sps_.mbCols + x / perMb;
  if (sliceOf_[static_cast<size_t>(mb)] != currentSlice_) return -1;
  return totals_[plane][static_cast<size_t>(y * GridWidth(plane) + x)];
}

bool SliceDataParser::ReadBlock(BitReader& b, int plane, int x, int y, int maxNumCoeff, bool counts,
                                ResidualUse& use) {
  int ncClass = 4;  // chroma DC: nC = -1
  // A maximum of 4 coefficients identifies chroma DC, which has its own table and looks at no
  // neighbours. Otherwise nC is the rounded-up mean of both neighbours, the single available one,
  // or 0: totals 3 and 4 give 4, so class 2.
  if (maxNumCoeff != 4) {
    const int a = NeighbourTotal(plane, x - 1, y);
    const int above = NeighbourTotal(plane, x, y - 1);
    const int nC = a >= 0 && above >= 0 ? (a + above + 1) >> 1 : a >= 0 ? a : above >= 0 ? above : 0;
    ncClass = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
  }
  const CavlcBlockRead r = blocks_.Read(b, ncClass, maxNumCoeff);
  if (!r.ok) return Fail("residual block: " + r.error);
  ++use.tokens[ncClass];
  if (r.totalCoeff > 0) ++use.codedTokens[ncClass];
  use.escapes += r.escapes;
  // A 4x4 luma block (16 coefficients, counted as neighbours) has its DC first; an AC block
  // (15) has none; the DC blocks (intra 16x16 luma, chroma) are all DC.
  const size_t firstAc = maxNumCoeff == 15 ? 0 : maxNumCoeff == 16 && counts ? 1 : r.levels.size();
  for (size_t k = firstAc; k < r.levels.size(); ++k) use.acLevels += r.levels[k] != 0 ? 1 : 0;
  // DC blocks leave the neighbours' counts to the AC blocks of the same place.
  if (counts) Total(plane, x, y) = r.totalCoeff;
  return true;
}

bool SliceDataParser::ReadMacroblock(BitReader& b, int address, bool intraSlice, ResidualUse& use) {
  uint32_t mbType = b.Ue();
  bool intra = intraSlice;
  if (!intraSlice) {
    if (mbType > 30) return Fail("P mb_type above 30");
    // P slices append the intra types after their own five, so 5 to 30 become 0 to 25 and share
    // the intra path below.
    intra = mbType >= 5;
    if (intra) mbType -= 5;
  } else if (mbType > 25) {
    return Fail("I mb_type above 25");
  }
  const bool intra16 = intra && mbType >= 1 && mbType <= 24;
  if (intra && mbType == 25) return Fail("I_PCM is not read");
  int cbpLuma = 0;
  int cbpChroma = 0;
  if (intra) {
    if (mbType == 0) {
      for (int i = 0; i < 16; ++i) {
        if (!b.Bit()) b.Bits(3);  // prev_intra4x4_pred_mode_flag, rem_intra4x4_pred_mode
      }
    }
    if (b.Ue() > 3) return Fail("intra_chroma_pred_mode above 3");
    if (intra16) {
      // Intra 16x16 types carry the coded pattern in the type number instead of sending it. Type
      // 18 gives luma 15 and chroma (17 / 4) % 3 = 1.
      cbpLuma = mbType >= 13 ? 15 : 0;
      cbpChroma = static_cast<int>((mbType - 1) / 4) % 3;
    }
  } else {
    // ref_idx_l0 is te(v) with the range num_ref_idx_l0_active_minus1.
    auto refIdx = [&] {
      // A lone reference needs no index, and with two the truncated code shrinks to a single bit.
      if (pps_.numRefIdxL0 == 2) {
        b.Bit();
      } else if (pps_.numRefIdxL0 > 2) {
        b.Ue();
      }
    };
    if (mbType <= 2) {
      const int partitions = mbType == 0 ? 1 : 2;
      for (int p = 0; p < partitions; ++p) refIdx();
      for (int p = 0; p < 2 * partitions; ++p) b.Se();  // mvd_l0 x, y
    } else {
      // Motion vectors per 8x8 sub-macroblock type (8x8, 8x4, 4x8, 4x4); each vector takes two
      // signed codes, so type 3 reads eight.
      static constexpr int kSubPartitions[4] = {1, 2, 2, 4};
      uint32_t sub[4];
      for (uint32_t& s : sub) {
        s = b.Ue();
        if (s > 3) return Fail("P sub_mb_type above 3");
      }
      // Type 4 has the same layout as 3 but implies reference 0 for all four parts, so no indices
      // are sent.
      if (mbType == 3) {
        for (int p = 0; p < 4; ++p) refIdx();
      }
      for (uint32_t s : sub) {
        for (int p = 0; p < 2 * kSubPartitions[s]; ++p) b.Se();
      }
    }
  }
  if (!intra16) {
    const uint32_t codeNum = b.Ue();
    if (codeNum > 47) return Fail("coded_block_pattern code above 47");
    const int cbp = intra ? cbp_.intra[codeNum] : cbp_.inter[codeNum];
    cbpLuma = cbp & 15;
    cbpChroma = cbp >> 4;
  }
  const int mbX = address % sps_.mbCols;
  const int mbY = address / sps_.mbCols;
  // Without coded blocks the macroblock ends here, with no mb_qp_delta. Intra 16x16 goes on
  // regardless, as its luma DC block is always sent.
  if (cbpLuma == 0 && cbpChroma == 0 && !intra16) return !b.Overrun() || Fail("macroblock ends past the slice");
  const int32_t qpDelta = b.Se();
  if (qpDelta < -26 || qpDelta > 25) return Fail("mb_qp_delta out of range");

  if (intra16) {
    // Intra16x16DCLevel: nC of the macroblock's first 4x4 block.
    if (!ReadBlock(b, 0, 4 * mbX, 4 * mbY, 16, false, use)) return false;
  }
  // Blocks go by 8x8 quadrant, then by 4x4 block inside it, so that left and upper neighbours are
  // already read. Quadrant 3, block 2 lies at column 2, row 3 of the macroblock.
  for (int block8 = 0; block8 < 4; ++block8) {
    for (int block4 = 0; block4 < 4; ++block4) {
      const int x = 4 * mbX + 2 * (block8 % 2) + block4 % 2;
      const int y = 4 * mbY + 2 * (block8 / 2) + block4 / 2;
      if (!(cbpLuma & (1 << block8))) continue;  // its count stays 0
      if (!ReadBlock(b, 0, x, y, intra16 ? 15 : 16, true, use)) return false;
    }
  }
  if (cbpChroma != 0) {
    for (int plane = 1; plane <= 2; ++plane) {
      // The position is unused: a chroma DC block neither consults neighbours nor records a total.
      if (!ReadBlock(b, plane, 0, 0, 4, false, use)) return false;
    }
  }
  if (cbpChroma == 2) {
    for (int plane = 1; plane <= 2; ++plane) {
      for (int block = 0; block < 4; ++block) {
        if (!ReadBlock(b, plane, 2 * mbX + block % 2, 2 * mbY + block / 2, 15, true, use)) return false;
      }
    }
  }
  return !b.Overrun() || Fail("macroblock ends past the slice");
}

bool SliceDataParser::ReadSlice(BitReader& b, size_t stopBit, int nalRefIdc, bool idr) {
  if (!spsSeen_ || !ppsSeen_) return Fail("slice before its parameter sets");
  const int firstMb = static_cast<int>(b.Ue());
  // Types 5 to 9 repeat 0 to 4 with the promise that the whole picture uses that type, so 7 is
  // read as I.
  const uint32_t sliceType = b.Ue() % 5;
  if (sliceType != 0 && sliceType != 2) return Fail("only I and P slices are read");
  const bool intraSlice = sliceType == 2;
  b.Ue();  // pic_parameter_set_id
  b.Bits(sps_.log2MaxFrameNum);  // frame_num
  if (idr) b.Ue();               // idr_pic_id
  if (sps_.pocType == 0) {
    b.Bits(sps_.log2MaxPocLsb);  // pic_order_cnt_lsb
    if (pps_.bottomFieldPicOrder) b.Se();
  }
  if (pps_.redundantPicCount) b.Ue();
  int numRefIdxL0 = pps_.numRefIdxL0;
  if (!intraSlice) {
    if (b.Bit()) numRefIdxL0 = static_cast<int>(b.Ue()) + 1;  // num_ref_idx_active_override_flag
    if (b.Bit()) {  // ref_pic_list_modification_flag_l0
      for (uint32_t idc = b.Ue(); idc != 3 && !b.Overrun(); idc = b.Ue()) b.Ue();
    }
  }
  if (nalRefIdc != 0) {
    if (idr) {
      b.Bits(2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else if (b.Bit()) {  // adaptive_ref_pic_marking_mode_flag
      // Each operation has its own operands: 3 takes two, 5 none, the others one, and 0 closes the
      // list. The overrun test stops the loop on a truncated header.
      for (uint32_t op = b.Ue(); op != 0 && !b.Overrun(); op = b.Ue()) {
        if (op == 1 || op == 3) b.Ue();
        if (op == 2) b.Ue();
        if (op == 3 || op == 6) b.Ue();
        if (op == 4) b.Ue();
      }
    }
  }
  b.Se();  // slice_qp_delta
  if (pps_.deblockingControl && b.Ue() != 1) {
    b.Se();  // slice_alpha_c0_offset_div2
    b.Se();  // slice_beta_offset_div2
  }
  if (b.Overrun()) return Fail("slice header ends early");

  if (firstMb == 0) {
    StartPicture();
    ++read_.pictures;
  }
  ++read_.slices;
  currentSlice_ = read_.slices;
  const int pictureMbs = sps_.mbCols * sps_.mapUnitRows;
  const int savedRefs = pps_.numRefIdxL0;
  // An override holds for this slice alone, so the PPS value is swapped for ReadMacroblock and put
  // back after the loop, on failure too.
  pps_.numRefIdxL0 = numRefIdxL0;
  ResidualUse& use = intraSlice ? read_.intra : read_.inter;
  int address = firstMb;
  bool moreData = true;
  bool ok = true;
  while (ok && moreData) {
    if (!intraSlice) {
      const uint32_t run = b.Ue();
      // Skipped macroblocks are entered under the current slice, so they are available as
      // neighbours with a total of 0.
      for (uint32_t i = 0; i < run && ok; ++i, ++address) {
        if (address >= pictureMbs) ok = Fail("mb_skip_run beyond the picture");
        else sliceOf_[static_cast<size_t>(address)] = currentSlice_;
        ++use.skipped;
        ++macroblocksRead_;
      }
      // A slice may end in a skip run with no macroblock after it; after a run of 0 a macroblock
      // must follow.
      if (run > 0) moreData = b.Position() < stopBit;
    }
    if (ok && moreData) {
      if (address >= pictureMbs) {
        ok = Fail("macroblock beyond the picture");
        break;
      }
      // Marked before the macroblock is parsed, because its later blocks look up earlier blocks of
      // the same macroblock.
      sliceOf_[static_cast<size_t>(address)] = currentSlice_;
      ok = ReadMacroblock(b, address, intraSlice, use);
      ++use.macroblocks;
      ++macroblocksRead_;
      ++address;
      moreData = b.Position() < stopBit;
    }
  }
  pps_.numRefIdxL0 = savedRefs;
  if (!ok) return false;
  // The loop ends without error once the position has reached the stop bit, so a difference here
  // means the last element overshot it.
  if (b.Position() != stopBit) return Fail("slice data runs past its stop bit");
  return true;
}

SliceDataRead SliceDataParser::Run(const std::vector<uint8_t>& stream) {
  int expectedMbs = 0;
  for (const orx::test::StartCodeUnit& at : orx::test::SplitStartCodeUnits(stream)) {
    if (at.payloadEnd <= at.begin) continue;
    const std::vector<uint8_t> unit =
        orx::test::RemoveEmulationPrevention(stream.data() + at.begin, at.payloadEnd - at.begin);
    const int type = unit[0] & 31;
    const int refIdc = (unit[0] >> 5) & 3;
    BitReader b(unit);
    b.Bits(8);
    bool ok = true;
    if (type == 7) {
      ok = ReadSps(b);
    } else if (type == 8) {
      ok = ReadPps(b);
    } else if (type == 1 || type == 5) {
      const int picturesBefore = read_.pictures;
      // An incomplete picture is an error just when the next slice starts a new one at macroblock
      // 0; otherwise that slice may continue it. The peek consumes bits, hence the rewind to just
      // behind the unit's header byte.
      if (read_.pictures > 0 && macroblocksRead_ != expectedMbs && b.Ue() == 0) {
        return Fail("a picture ends before its last macroblock"), read_;
      }
      b.Rewind(8);
      ok = ReadSlice(b, b.StopBitPosition(), refIdc, type == 5);
      // Taken when a picture opens, so an SPS arriving later cannot alter the count that this
      // picture is checked against.
      if (read_.pictures != picturesBefore) expectedMbs = sps_.mbCols * sps_.mapUnitRows;
    }
    if (!ok) {
      read_.error += " (unit " + std::to_string(read_.slices) + ", picture " + std::to_string(read_.pictures) + ")";
      return read_;
    }
  }
  if (read_.pictures > 0 && macroblocksRead_ != expectedMbs) {
    Fail("the last picture ends before its last macroblock");
    return read_;
  }
  read_.ok = true;
  return read_;
}

}  // namespace

SliceDataRead ReadH264SliceData(const std::vector<uint8_t>& stream) { return SliceDataParser().Run(stream); }

}  // namespace orx::venc::test
