/*
 * Decodes, for tests, a video stream with MPEG-2 style headers and slices whose macroblock layer
 * uses MPEG-4 code tables, and rebuilds its 4:2:0 pictures in plain integer and double arithmetic.
 * ReadKalder splits the bytes at start codes and hands each unit to a Reader, which keeps the
 * sequence, picture and reference state between units. Headers must therefore come before the
 * slices that depend on them. A slice parses one macroblock at a time and rebuilds it at once,
 * because later macroblocks take vector predictors from it and later pictures predict from its
 * samples. The first error is stored in the stream and ends the reading.
 */
#include "tests/venc/mbenc/kalder_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tests/venc/mbenc/code_table_files.h"
#include "tests/venc/mbenc/h264_cavlc_reader.h"
#include "venc/common/picture.h"
#include "venc/mbenc/mpeg12_tables.h"

namespace orx::venc::test {
namespace {
// Its own namespace: test sources are compiled in batches, and other readers use these names.
namespace kalder_reading {

// A variable-length code read bit by bit: (length, code) -> symbol.
struct Vlc {
  // The length is part of the key because leading zeros count: 01 and 001 both have the value 1
  // but are different codes.
  std::map<std::pair<int, uint32_t>, int> codes;
  int maxLength = 0;
  void Add(const std::string& bits, int symbol) {
    uint32_t code = 0;
    for (char c : bits) code = (code << 1) | (c == '1' ? 1u : 0u);
    codes[{static_cast<int>(bits.size()), code}] = symbol;
    maxLength = std::max(maxLength, static_cast<int>(bits.size()));
  }
  void Add(uint32_t code, int length, int symbol) {
    codes[{length, code}] = symbol;
    maxLength = std::max(maxLength, length);
  }
  // The symbol, or -1 when no code matches.
  int Read(BitReader& bits) const {
    uint32_t code = 0;
    for (int n = 1; n <= maxLength; ++n) {
      code = (code << 1) | static_cast<uint32_t>(bits.Bit());
      const auto found = codes.find({n, code});
      if (found != codes.end()) return found->second;
    }
    return -1;
  }
};

// Lies far above the row indexes that the TCOEF tables use as symbols, so an escape can't be
// mistaken for a row.
constexpr int kEscape = 1 << 20;

struct Tcoef {
  int last, run, level;
};

// One TCOEF table (intra or inter) with the escape limits derived from its rows: the largest
// level of each (last, run) and the largest run of each (last, level).
struct TcoefTable {
  // Symbols are indexes into rows, or kEscape. The sign isn't part of the code: Levels reads it as
  // a separate bit.
  Vlc vlc;
  std::vector<Tcoef> rows;
  std::map<std::pair<int, int>, int> lmax, rmax;
  explicit TcoefTable(const std::string& file) {
    for (const auto& row : CodeTableCsv("mpeg4", file)) {
      if (row.at("kind") == "escape") {
        vlc.Add(row.at("code_bin"), kEscape);
        continue;
      }
      const Tcoef t{std::stoi(row.at("last")), std::stoi(row.at("run")), std::stoi(row.at("level"))};
      vlc.Add(row.at("code_bin"), static_cast<int>(rows.size()));
      rows.push_back(t);
      // A missing map entry starts at 0, so the first row of a pair sets the limit and later rows
      // can only raise it.
      int& l = lmax[{t.last, t.run}];
      l = std::max(l, t.level);
      int& r = rmax[{t.last, t.level}];
      r = std::max(r, t.run);
    }
  }
};

// Symbols are packed into one non-negative int per code, since Vlc::Read keeps -1 for failure.
struct Tables {
  TcoefTable intra{"tcoef-intra.csv"};
  TcoefTable inter{"tcoef-inter.csv"};
  Vlc dc[2];  // luma, chroma: size
  Vlc mcbpcI;  // 4 x (quantiser) + cbpc
  Vlc mcbpcP;  // 4 x mb_type + cbpc
  Vlc cbpy;    // the intra pattern
  Vlc motion;  // motion_code + 64 (the sign bit included)
  Vlc bType;   // MBINFO flags of the B-picture macroblock types
  Vlc pattern;
  uint8_t zigzag[64] = {};  // raster position of each scan position
  Tables() {
    for (const auto& row : CodeTableCsv("mpeg4", "dct-dc-size.csv")) {
      dc[row.at("component") == "luma" ? 0 : 1].Add(row.at("code_bin"), std::stoi(row.at("dc_size")));
    }
    for (const auto& row : CodeTableCsv("mpeg4", "mcbpc-i.csv")) {
      if (row.at("mb_type") == "stuffing") continue;
      mcbpcI.Add(row.at("code_bin"), (row.at("mb_type") == "4" ? 4 : 0) + std::stoi(row.at("cbpc")));
    }
    for (const auto& row : CodeTableCsv("mpeg4", "mcbpc-p.csv")) {
      if (row.at("mb_type") == "stuffing" || row.at("used_by") == "h263") continue;
      mcbpcP.Add(row.at("code_bin"), 4 * std::stoi(row.at("mb_type")) + std::stoi(row.at("cbpc")));
    }
    for (const auto& row : CodeTableCsv("mpeg4", "cbpy.csv")) cbpy.Add(row.at("code_bin"), std::stoi(row.at("cbpy_intra")));
    for (const auto& row : CodeTableCsv("mpeg4", "mvd.csv")) {
      const int code = std::stoi(row.at("motion_code"));
      // The offset keeps negative motion codes apart from the failure value: -16 is stored as 48
      // and 16 as 80. Component takes the 64 off again.
      if (std::abs(code) <= 16) motion.Add(row.at("code_bin"), code + 64);
    }
    for (const auto& row : CodeTableCsv("mpeg4", "scan-8x8.csv")) {
      zigzag[std::stoi(row.at("idx"))] = static_cast<uint8_t>(std::stoi(row.at("zigzag_rowmajor")));
    }
    const Mpeg12Tables& m = GetMpeg12Tables();
    for (int flags = 0; flags < 32; ++flags) {
      const VlcCode& c = m.macroblockType[PICTURE_B - 1][flags];
      // A length of 0 marks a flag combination that has no code. Adding it would put an entry in
      // the map that Read, which starts at length 1, never looks up.
      if (c.length != 0) bType.Add(c.code, c.length, flags);
    }
    for (int cbp = 0; cbp < 64; ++cbp) {
      const VlcCode& c = m.codedBlockPattern[cbp];
      if (c.length != 0) pattern.Add(c.code, c.length, cbp);
    }
  }
};

const Tables& GetTables() {
  // Built on the first call and shared by later readers, so the CSV files are read once per
  // process.
  static const Tables tables;
  return tables;
}

// Start code positions (the byte after 00 00 01) and their values.
std::vector<std::pair<size_t, int>> StartCodes(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, int>> codes;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      // The stored position is that of the first payload byte, past the value. A prefix at index
      // 10 has its value at 13 and gives position 14, so taking 4 off a position leads back to its
      // prefix.
      codes.push_back({i + 4, b[i + 3]});
      i += 3;
    }
  }
  return codes;
}

class Reader {
 public:
  explicit Reader(KalderStream& stream) : s_(stream), t_(GetTables()) {}

  // Sets the macroblock dimensions that size and index the later pictures, so it has to run before
  // PictureHeader.
  void SequenceHeader(BitReader& r) {
    s_.width = static_cast<int>(r.Bits(12));
    s_.height = static_cast<int>(r.Bits(12));
    r.Bits(4 + 4 + 18 + 1 + 10 + 1);
    s_.loadedIntraMatrix = r.Bit();
    // The stream sends the weights in zigzag order. They are stored by raster position, which is
    // how Residual looks them up.
    for (int i = 0; i < 64; ++i) intraMatrix_[t_.zigzag[i]] = s_.loadedIntraMatrix ? static_cast<int>(r.Bits(8)) : 0;
    s_.loadedNonIntraMatrix = r.Bit();
    for (int i = 0; i < 64; ++i) nonIntraMatrix_[t_.zigzag[i]] = s_.loadedNonIntraMatrix ? static_cast<int>(r.Bits(8)) : 16;
    // The reader knows no default matrix: the streams it reads load both.
    if (!s_.loadedIntraMatrix || !s_.loadedNonIntraMatrix) Fail("the sequence header loads no matrix");
    // Rounds up to whole macroblocks: a height of 1080 gives 68 rows, or 1088 coded lines.
    mbw_ = (s_.width + 15) / 16;
    mbh_ = (s_.height + 15) / 16;
  }

  // Handles the sequence extension (1) and the picture coding extension (8); other ids are
  // ignored. The second one fills in the current picture, so it must follow its picture header and
  // come before the slices, which need the f_codes, the DC precision and the DCT flags.
  void Extension(BitReader& r) {
    const int id = static_cast<int>(r.Bits(4));
    if (id == 1) {
      r.Bits(8);
      s_.progressiveSequence = r.Bit();
      s_.chromaFormat = static_cast<int>(r.Bits(2));
    } else if (id == 8 && current_ != nullptr) {
      KalderPicture& p = *current_;
      // The order is forward x, forward y, backward x, backward y, as Macroblock passes them to
      // Vector.
      for (int& f : p.fCodes) f = static_cast<int>(r.Bits(4));
      p.intraDcPrecision = static_cast<int>(r.Bits(2));
      r.Bits(2 + 1);  // picture_structure, top_field_first
      p.framePredFrameDct = r.Bit();
      r.Bit();  // concealment_motion_vectors
      p.nonLinearScale = r.Bit();
      r.Bit();  // intra_vlc_format (the TCOEF codes replace both tables)
      alternateScan_ = r.Bit();
      if (alternateScan_) Fail("only the zigzag scan is read");
    }
  }

  void PictureHeader(BitReader& r) {
    s_.pictures.emplace_back();
    current_ = &s_.pictures.back();
    current_->temporalReference = static_cast<int>(r.Bits(10));
    current_->type = static_cast<int>(r.Bits(3));
    // Temporal references restart in each group of pictures, so the base makes display numbers run
    // on through the stream. With 12 pictures before the group, temporal reference 2 becomes
    // display 14.
    current_->display = gopBase_ + current_->temporalReference;
    current_->mbs.assign(static_cast<size_t>(mbw_) * mbh_, KalderMacroblock{});
    // 384 bytes per macroblock are 256 luma and two times 64 chroma samples. Areas that no slice
    // reaches stay at mid-grey 128.
    current_->planes.assign(static_cast<size_t>(mbw_) * mbh_ * 384, 128);
    // References: a P picture predicts from the latest anchor, a B picture from the two latest.
    const size_t n = s_.pictures.size() - 1;
    // The references are chosen before the anchors move on, otherwise a P picture would refer to
    // itself. For I0 P1 B2 in stream order, P1 predicts from 0. The anchors are then 0 and 1,
    // which B2 uses as forward and backward without replacing them.
    forward_ = backward_ = -1;
    if (current_->type == PICTURE_P) forward_ = newer_;
    if (current_->type == PICTURE_B) {
      forward_ = older_;
      backward_ = newer_;
    }
    if (current_->type != PICTURE_B) {
      older_ = newer_;
      newer_ = static_cast<int>(n);
    }
  }

  // Reads one full macroblock row. The loop ends only at the last column or on an error, so the
  // last macroblock of a row has to be coded and can't be skipped.
  void Slice(BitReader& r, int row) {
    if (current_ == nullptr || row < 0 || row >= mbh_) return Fail("slice outside a picture");
    KalderPicture& p = *current_;
    int quantiser = static_cast<int>(r.Bits(5));
    if (r.Bit() != 0) return Fail("extra_bit_slice set");
    // The DC value that stands for mid-grey. At precision 0 it is 128, which Residual scales by 8
    // to 1024, and the inverse DCT turns a lone 1024 into samples of 128.
    const int reset = 128 << p.intraDcPrecision;
    int dcPredictor[3] = {reset, reset, reset};
    int x = -1;
    while (x < mbw_ - 1 && s_.error.empty()) {
      int increment = 1;
      if (p.type != PICTURE_I) {
        while (r.Bit() == 1 && increment <= mbw_) ++increment;
      }
      if (x + increment > mbw_ - 1) return Fail("macroblock increment past the row");
      for (int k = 1; k < increment; ++k) {
        KalderMacroblock& m = p.mbs[Index(x + k, row)];
        m.skipped = true;
        m.quantiser = quantiser;
        if (p.type == PICTURE_B) {
          const KalderMacroblock& left = p.mbs[Index(x + k - 1, row)];
          // Only the direction bits are taken over. The neighbour's intra, pattern, quantiser and
          // field flags describe its own data, and a skipped macroblock has none.
          m.flags = left.flags & (MBINFO_FORWARD | MBINFO_BACKWARD);
          m.forward = left.forward;
          m.backward = left.backward;
        } else {
          dcPredictor[0] = dcPredictor[1] = dcPredictor[2] = reset;
        }
        Rebuild(m, x + k, row);
      }
      x += increment;
      KalderMacroblock& m = p.mbs[Index(x, row)];
      // The quantiser is passed by reference: a new value read in one macroblock stays in force
      // for the rest of the slice, including the skipped macroblocks.
      if (!Macroblock(r, m, x, row, quantiser, dcPredictor)) return;
      // DC prediction only runs through consecutive intra macroblocks, so an inter one puts the
      // predictors back to mid-grey.
      if (!(m.flags & MBINFO_INTRA)) dcPredictor[0] = dcPredictor[1] = dcPredictor[2] = reset;
      Rebuild(m, x, row);
    }
    if (r.Overrun()) Fail("slice data ran out");
  }

  void GopHeader() { gopBase_ = static_cast<int>(s_.pictures.size()); }

  void Fail(const std::string& what) {
    // Keeps the first message, because later failures are often just results of the first.
    if (s_.error.empty()) s_.error = what + " (picture " + std::to_string(s_.pictures.size() - 1) + ")";
  }

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * mbw_ + x; }

  // Reads one macroblock in bitstream order: type and pattern, quantiser, DCT type, vectors, then
  // six blocks. The order can't be changed, since each field starts where the one before it ended.
  // Returning false makes Slice stop without rebuilding the macroblock.
  bool Macroblock(BitReader& r, KalderMacroblock& m, int x, int row, int& quantiser, int* dcPredictor) {
    const KalderPicture& p = *current_;
    if (p.type == PICTURE_B) {
      const int flags = t_.bType.Read(r);
      if (flags < 0) return Fail("no B macroblock type"), false;
      m.flags = static_cast<uint32_t>(flags);
      // An intra macroblock in a B picture has a pattern too, although its type has no pattern
      // flag. The pattern tells which blocks have levels after the DC.
      if (m.flags & (MBINFO_INTRA | MBINFO_PATTERN)) {
        m.cbp = t_.pattern.Read(r);
        if (m.cbp < 0) return Fail("no coded block pattern"), false;
      }
    } else {
      const int mcbpc = (p.type == PICTURE_I ? t_.mcbpcI : t_.mcbpcP).Read(r);
      if (mcbpc < 0) return Fail("no MCBPC"), false;
      // Brings both tables to one numbering in which 3 is intra and 4 is intra with a new
      // quantiser. In a P picture symbol 5 splits into type 1, inter with a new quantiser, and
      // chroma pattern 1.
      const int type = p.type == PICTURE_I ? (mcbpc >= 4 ? 4 : 3) : mcbpc / 4;
      const bool intra = type >= 3;
      const int cbpy = t_.cbpy.Read(r);
      if (cbpy < 0) return Fail("no CBPY"), false;
      // The table holds the intra meaning of CBPY, and inter macroblocks use its complement. An
      // inter CBPY of 3 becomes 12, and with chroma bits 1 the pattern is 49, binary 110001:
      // blocks 0, 1 and 5 are coded.
      m.cbp = ((intra ? cbpy : cbpy ^ 15) << 2) | (mcbpc & 3);
      m.flags = intra ? MBINFO_INTRA : MBINFO_FORWARD;
      if (type == 1 || type == 4) m.flags |= MBINFO_QUANT;
      if (!intra && m.cbp != 0) m.flags |= MBINFO_PATTERN;
    }
    if (m.flags & MBINFO_QUANT) quantiser = static_cast<int>(r.Bits(5));
    m.quantiser = quantiser;
    const bool intra = m.flags & MBINFO_INTRA;
    if (!p.framePredFrameDct) {
      // The DCT type bit comes first, and only inter macroblocks have the prediction type bit
      // after it. Both are absent when the picture uses frame prediction and frame DCT throughout.
      if (r.Bit()) m.flags |= MBINFO_FIELD;
      if (!intra && r.Bit()) return Fail("field prediction"), false;
    }
    if (!intra) {
      if (m.flags & MBINFO_FORWARD) m.forward = Vector(r, x, row, MBINFO_FORWARD, p.fCodes[0], p.fCodes[1]);
      if (m.flags & MBINFO_BACKWARD) m.backward = Vector(r, x, row, MBINFO_BACKWARD, p.fCodes[2], p.fCodes[3]);
    }
    for (int b = 0; b < 6; ++b) {
      const bool coded = m.cbp & (0x20 >> b);
      if (intra) {
        // Four luma blocks share predictor 0, while blocks 4 and 5 have predictors 1 and 2. Both
        // chroma components use the same size table.
        const int component = b < 4 ? 0 : b - 3;
        const int size = t_.dc[b < 4 ? 0 : 1].Read(r);
        if (size < 0) return Fail("no DC size"), false;
        int differential = 0;
        if (size > 0) {
          const int value = static_cast<int>(r.Bits(size));
          // A leading 1 bit means a positive value and a leading 0 a negative one. With size 3,
          // the bits 101 give 5 and 010 give 2 - 8 + 1 = -5.
          differential = (value >> (size - 1)) ? value : value - (1 << size) + 1;
          if (size > 8 && r.Bit() != 1) return Fail("no marker after a large DC"), false;
        }
        dcPredictor[component] += differential;
        // Intra blocks get a DC even when their pattern bit is clear. The bit only covers the
        // levels from scan position 1 onwards.
        m.levels[static_cast<size_t>(b)][0] = dcPredictor[component];
        if (coded && !Levels(r, m.levels[static_cast<size_t>(b)], 1, t_.intra)) return false;
      } else if (coded && !Levels(r, m.levels[static_cast<size_t>(b)], 0, t_.inter)) {
        return false;
      }
    }
    return !r.Overrun();
  }

  // The median of the left, above and above-right vectors of macroblocks that carry the
  // direction; above and above-right take the left one in the first row, above-right is zero
  // in the last column.
  KalderVector Vector(BitReader& r, int x, int row, uint32_t direction, int fCodeX, int fCodeY) {
    const KalderPicture& p = *current_;
    const auto of = [&](int cx, int cy) {
      const KalderMacroblock& n = p.mbs[Index(cx, cy)];
      // An intra neighbour, or one without this direction, takes part in the median as a zero
      // vector and isn't left out.
      if (!(n.flags & direction) || (n.flags & MBINFO_INTRA)) return KalderVector{};
      return direction == MBINFO_FORWARD ? n.forward : n.backward;
    };
    const KalderVector left = x > 0 ? of(x - 1, row) : KalderVector{};
    KalderVector above = left, aboveRight = left;
    if (row > 0) {
      above = of(x, row - 1);
      aboveRight = x == mbw_ - 1 ? KalderVector{} : of(x + 1, row - 1);
    }
    // The median without sorting: for 3, -1 and 7 it is max(-1, min(3, 7)) = 3.
    const auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    KalderVector v;
    v.x = Component(r, median(left.x, above.x, aboveRight.x), fCodeX);
    v.y = Component(r, median(left.y, above.y, aboveRight.y), fCodeY);
    return v;
  }

  int Component(BitReader& r, int predictor, int fCode) {
    const int symbol = t_.motion.Read(r);
    if (symbol < 0) {
      // Returning 0 doesn't stop the macroblock by itself. The stored error ends the loop in
      // Slice.
      Fail("no motion code");
      return 0;
    }
    const int code = symbol - 64;
    const int shift = fCode - 1;
    const int range = 16 << shift;
    int delta = 0;
    if (code != 0) {
      const int residual = shift > 0 ? static_cast<int>(r.Bits(shift)) : 0;
      // Each motion code covers 1 << shift differences and the residual picks one. With f_code 2,
      // code -3 and residual 1 give (2 << 1) + 1 + 1 = 6, so the delta is -6.
      delta = ((std::abs(code) - 1) << shift) + residual + 1;
      if (code < 0) delta = -delta;
    }
    int v = predictor + delta;
    // Vectors wrap into [-range, range). With f_code 2 the range is 32, so predictor -30 and delta
    // -6 give -36, which wraps to 28. One step is enough, as the delta is never larger than the
    // range.
    if (v < -range) v += 2 * range;
    if (v >= range) v -= 2 * range;
    return v;
  }

  // TCOEF levels from scan position `first` to the last one, with the three escapes.
  bool Levels(BitReader& r, std::array<int, 64>& levels, int first, const TcoefTable& table) {
    int position = first;
    for (;;) {
      int symbol = table.vlc.Read(r);
      if (symbol < 0) return Fail("no TCOEF code"), false;
      Tcoef c{};
      if (symbol != kEscape) {
        c = table.rows[static_cast<size_t>(symbol)];
        if (r.Bit()) c.level = -c.level;
      } else if (const int mode = r.Bit() == 0 ? 1 : r.Bit() == 0 ? 2 : 3; mode < 3) {
        // Level offset (0) or run offset (10): a table code and its sign, then the offset.
        symbol = table.vlc.Read(r);
        if (symbol < 0 || symbol == kEscape) return Fail("no TCOEF code after an escape"), false;
        c = table.rows[static_cast<size_t>(symbol)];
        if (mode == 1) {
          // Continues where the table ends: if the largest level for this run is 27, a coded level
          // of 1 means 28. The lookup can't miss, since c is itself a row of the table.
          c.level += table.lmax.at({c.last, c.run});
        } else {
          // The extra 1 is there because runs start at 0: if the longest run for this level is 14,
          // a coded run of 0 means 15. The lookup needs the unsigned level, so the sign is read
          // afterwards.
          c.run += table.rmax.at({c.last, c.level}) + 1;
        }
        if (r.Bit()) c.level = -c.level;
      } else {
        c.last = r.Bit();
        c.run = static_cast<int>(r.Bits(6));
        if (r.Bit() != 1) return Fail("no marker before an escaped level"), false;
        c.level = static_cast<int>(r.Bits(12));
        // The 12 bits are two's complement: 4095 stands for -1.
        if (c.level >= 2048) c.level -= 4096;
        if (r.Bit() != 1) return Fail("no marker after an escaped level"), false;
        if (c.level == 0) return Fail("escaped level 0"), false;
      }
      position += c.run;
      // Checked before the write, as a run can lead past the 64 entries. The position grows with
      // each level, so the loop also ends when no last flag arrives.
      if (position > 63) return Fail("levels past the block"), false;
      levels[static_cast<size_t>(position)] = c.level;
      ++position;
      if (c.last) return true;
    }
  }
  // ---- reconstruction ----

  uint8_t* Plane(KalderPicture& p, int plane) {
    // Luma comes first, followed by the two chroma planes at a quarter of its size each.
    const size_t luma = static_cast<size_t>(mbw_) * mbh_ * 256;
    return p.planes.data() + (plane == 0 ? 0 : luma + (plane - 1) * luma / 4);
  }
  int Sample(KalderPicture& p, int plane, int x, int y) {
    const int w = plane ? 8 * mbw_ : 16 * mbw_, h = plane ? 8 * mbh_ : 16 * mbh_;
    // Clamping repeats the border samples, so vectors may point outside the picture. The border is
    // that of the coded macroblock area, not of the display size.
    return Plane(p, plane)[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
  }
  // Half-sample prediction of a size x size block at (x, y) with the vector (half samples).
  void Predict(KalderPicture& reference, int plane, int x, int y, int size, int vx, int vy, int* out) {
    // The shift rounds down, which keeps the half-sample bit right for negative vectors: -3 gives
    // whole offset -2 plus a half, that is -1.5.
    const int ix = x + (vx >> 1), iy = y + (vy >> 1), hx = vx & 1, hy = vy & 1;
    for (int j = 0; j < size; ++j) {
      for (int i = 0; i < size; ++i) {
        const int a = Sample(reference, plane, ix + i, iy + j), b = Sample(reference, plane, ix + i + hx, iy + j);
        const int c = Sample(reference, plane, ix + i, iy + j + hy), d = Sample(reference, plane, ix + i + hx, iy + j + hy);
        out[j * size + i] = hx && hy ? (a + b + c + d + 2) >> 2 : hx ? (a + b + 1) >> 1 : hy ? (a + c + 1) >> 1 : a;
      }
    }
  }
  void Prediction(const KalderMacroblock& m, int x, int y, int plane, int* out) {
    const int size = plane ? 8 : 16;
    const auto one = [&](int index, const KalderVector& v, int* dst) {
      KalderPicture& reference = s_.pictures[static_cast<size_t>(index)];
      // Chroma has half the resolution, so its vector is half as long. The division rounds towards
      // zero: -3 becomes -1, where a shift would give -2.
      const int vx = plane ? v.x / 2 : v.x, vy = plane ? v.y / 2 : v.y;
      Predict(reference, plane, size * x, size * y, size, vx, vy, dst);
    };
    const bool forward = m.flags & MBINFO_FORWARD, backward = m.flags & MBINFO_BACKWARD;
    if (forward && backward) {
      int second[256];
      one(forward_, m.forward, out);
      one(backward_, m.backward, second);
      for (int i = 0; i < size * size; ++i) out[i] = (out[i] + second[i] + 1) >> 1;
    } else if (backward) {
      one(backward_, m.backward, out);
    } else {
      // With no direction flag, as for a skipped macroblock in a P picture, this copies the
      // forward reference at the same place.
      one(forward_, forward ? m.forward : KalderVector{}, out);
    }
  }

  // MPEG-2 inverse quantisation with saturation and mismatch control, then the inverse DCT.
  // quantiser_scale of a quantiser_scale_code: twice the code on the linear scale; on the
  // non-linear one the code's step doubles every eight codes (1..8 by 1, 10..24 by 2, 28..56 by
  // 4, 64..112 by 8).
  static int QuantiserScale(int code, bool nonLinear) {
    if (!nonLinear) return 2 * code;
    if (code <= 8) return code;
    if (code <= 16) return 2 * (code - 4);
    if (code <= 24) return 4 * (code - 10);
    return 8 * (code - 17);
  }

  // Takes levels in scan order and writes samples in raster order. The intra DC skips the matrix
  // and the scale and depends on the precision alone, with a factor from 8 down to 1.
  void Residual(const std::array<int, 64>& levels, bool intra, int scale, int precision, double* out) const {
    int f[64] = {};
    int sum = 0;
    for (int p = 0; p < 64; ++p) {
      const int level = levels[static_cast<size_t>(p)];
      const int at = t_.zigzag[p];
      int value = 0;
      if (intra && p == 0) {
        value = level * (8 >> precision);
      } else if (level != 0) {
        // Inter levels are moved half a step away from zero. With level 3, weight 16 and scale 10,
        // intra gives 960 / 32 = 30 and inter gives 7 * 160 / 32 = 35. The division truncates
        // towards zero.
        value = intra ? (2 * level * intraMatrix_[at] * scale) / 32
                      : ((2 * level + (level > 0 ? 1 : -1)) * nonIntraMatrix_[at] * scale) / 32;
      }
      f[at] = std::clamp(value, -2048, 2047);
      sum += f[at];
    }
    // Mismatch control makes the sum of the coefficients odd by flipping the lowest bit of the
    // last one. It has to use the saturated values, and the change can't leave their range: 2047
    // goes to 2046 and -2048 to -2047.
    if ((sum & 1) == 0) f[63] += (f[63] & 1) ? -1 : 1;
    // Separable: the rows' inverse transforms, then the columns'.
    static const auto basis = [] {
      std::array<double, 64> c{};
      for (int x = 0; x < 8; ++x) {
        for (int u = 0; u < 8; ++u) c[static_cast<size_t>(8 * x + u)] = (u ? 0.5 : 0.5 * std::sqrt(0.5)) * std::cos((2 * x + 1) * u * M_PI / 16);
      }
      return c;
    }();
    double rows[64];
    for (int v = 0; v < 8; ++v) {
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int u = 0; u < 8; ++u) sum += basis[static_cast<size_t>(8 * x + u)] * f[8 * v + u];
        rows[8 * v + x] = sum;
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v) sum += basis[static_cast<size_t>(8 * y + v)] * rows[8 * v + x];
        out[8 * y + x] = std::clamp(std::round(sum), -256.0, 255.0);
      }
    }
  }

  // Predicts, adds the residual and stores each plane of one macroblock in the current picture.
  // Inter blocks without a pattern bit keep the bare prediction, while intra blocks are always
  // transformed because they have a DC.
  void Rebuild(const KalderMacroblock& m, int x, int y) {
    KalderPicture& p = *current_;
    const bool intra = m.flags & MBINFO_INTRA;
    const bool field = m.flags & MBINFO_FIELD;
    for (int plane = 0; plane < 3; ++plane) {
      const int size = plane ? 8 : 16;
      const int width = plane ? 8 * mbw_ : 16 * mbw_;
      int prediction[256] = {};
      if (!intra) Prediction(m, x, y, plane, prediction);
      int result[256];
      std::copy(prediction, prediction + size * size, result);
      const int firstBlock = plane ? 3 + plane : 0, blocks = plane ? 1 : 4;
      for (int k = 0; k < blocks; ++k) {
        const int b = firstBlock + k;
        if (!intra && !(m.cbp & (0x20 >> b))) continue;
        double residual[64];
        Residual(m.levels[static_cast<size_t>(b)], intra, QuantiserScale(m.quantiser, p.nonLinearScale),
                 p.intraDcPrecision, residual);
        for (int j = 0; j < 8; ++j) {
          const int row = plane ? j : field ? 2 * j + (k >> 1) : j + 8 * (k >> 1);
          for (int i = 0; i < 8; ++i) {
            const int col = plane ? i : i + 8 * (k & 1);
            int& sample = result[row * size + col];
            sample = std::clamp(static_cast<int>(residual[8 * j + i]) + (intra ? 0 : sample), 0, 255);
          }
        }
      }
      uint8_t* dst = Plane(p, plane) + static_cast<size_t>(size * y) * width + size * x;
      for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) dst[static_cast<size_t>(j) * width + i] = static_cast<uint8_t>(result[j * size + i]);
      }
    }
  }

  KalderStream& s_;
  const Tables& t_;
  // Both matrices are in raster order.
  int intraMatrix_[64] = {};
  int nonIntraMatrix_[64] = {};
  int mbw_ = 0, mbh_ = 0;
  bool alternateScan_ = false;
  KalderPicture* current_ = nullptr;
  // Indexes into s_.pictures, with -1 for none. older_ and newer_ are the last two anchors in
  // stream order; forward_ and backward_ are the current picture's references.
  int older_ = -1, newer_ = -1, forward_ = -1, backward_ = -1;
  int gopBase_ = 0;
};

}  // namespace kalder_reading
}  // namespace

KalderStream ReadKalder(const std::vector<uint8_t>& bytes) {
  KalderStream stream;
  stream.pictures.reserve(4096);  // the reader keeps a pointer to the current picture
  kalder_reading::Reader reader(stream);
  const std::vector<std::pair<size_t, int>> codes = kalder_reading::StartCodes(bytes);
  for (size_t i = 0; i < codes.size() && stream.error.empty(); ++i) {
    const size_t from = codes[i].first;
    // The unit ends just before the next start code prefix. It is copied into a reader of its own,
    // so a slice that is parsed wrongly can't read on into the next unit.
    const size_t to = i + 1 < codes.size() ? codes[i + 1].first - 4 : bytes.size();
    BitReader r(std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(to)));
    const int code = codes[i].second;
    if (code == 0xB3) {
      reader.SequenceHeader(r);
    } else if (code == 0xB5) {
      reader.Extension(r);
    } else if (code == 0x00) {
      reader.PictureHeader(r);
    } else if (code >= 0x01 && code <= 0xAF) {
      // Slice codes count rows from 1, so 0x01 is row 0. Start codes not listed here, such as user
      // data, are passed over.
      reader.Slice(r, code - 1);
    } else if (code == 0xB8) {
      reader.GopHeader();
    }
  }
  return stream;
}

void LoadKalderReaderMatrices(EncoderSettings& s) {
  // Static because the settings only take pointers to the arrays, which must outlive this call.
  static uint8_t intra[64], nonIntra[64];
  for (int i = 0; i < 64; ++i) {
    // Rows and columns are weighted differently, so a transposed matrix would change the result:
    // row 2, column 1 gets 20 intra and 23 non-intra, while row 1, column 2 gets 21 in both.
    intra[i] = static_cast<uint8_t>(i == 0 ? 8 : 16 + (i / 8) + 2 * (i % 8));
    nonIntra[i] = static_cast<uint8_t>(16 + 3 * (i / 8) + (i % 8));
  }
  s.loadIntraMatrix = s.loadNonIntraMatrix = 1;
  s.userIntraMatrix = intra;
  s.userNonIntraMatrix = nonIntra;
}

// Crops the macroblock-aligned planes to the display size and joins them without padding. The
// width and height must be those of the stream, as the line stride and plane offsets are worked
// out from them.
std::vector<uint8_t> KalderDisplayPicture(const KalderPicture& picture, int width, int height) {
  const int codedWidth = (width + 15) / 16 * 16, codedHeight = (height + 15) / 16 * 16;
  std::vector<uint8_t> out;
  const uint8_t* plane = picture.planes.data();
  for (int p = 0; p < 3; ++p) {
    const int w = p ? codedWidth / 2 : codedWidth, h = p ? codedHeight / 2 : codedHeight;
    // Chroma rounds up, so an odd width of 5 keeps 3 chroma columns.
    const int dw = p ? (width + 1) / 2 : width, dh = p ? (height + 1) / 2 : height;
    for (int y = 0; y < dh; ++y) out.insert(out.end(), plane + static_cast<size_t>(y) * w, plane + static_cast<size_t>(y) * w + dw);
    // Steps over the whole coded plane, including the lines that were cropped away.
    plane += static_cast<size_t>(w) * h;
  }
  return out;
}

}  // namespace orx::venc::test
