// The VC-1 interlaced-frame pieces on their own: the code tables against the CSV files they are
// generated from (entry counts, prefix-free codes, Kraft sums), the interlaced vector
// differential and the macroblock modes by the bits written (codes taken from the CSV files),
// the blocks of a field macroblock, the loop filter of a row of field macroblocks, the picture
// headers as a decoder reads them, and the settings an interlaced sequence needs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/venc/mbenc/code_table_files.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/test_encoders.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/mbenc/mb_encoder_vc1_interlaced.h"
#include "venc/mbenc/vc1_interlaced_tables.h"

namespace orx::venc::test {
namespace {

std::string CodeBits(uint64_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i) s.push_back(((code >> i) & 1) ? '1' : '0');
  return s;
}

std::string BitsOf(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += CodeBits(b, 8);
  return s;
}

std::vector<std::map<std::string, std::string>> TableRows(const std::string& name) { return CodeTableCsv("vc1", name); }

// The code of a CSV row matching every given column.
std::string CsvCode(const std::string& file, const std::map<std::string, std::string>& match) {
  for (const auto& r : TableRows(file)) {
    bool all = true;
    for (const auto& [column, value] : match) all = all && r.at(column) == value;
    if (all) return r.at("code_bin");
  }
  ADD_FAILURE() << "no row of " << file;
  return "?";
}

// The columns that name a frame macroblock mode of the one-vector tables.
struct FrameModeColumns {
  const char* type;
  const char* vectorData;
  const char* codedBlocks;
  const char* fieldTransform;
};

// The CSV code of that mode in MBMODETAB `table`.
std::string FrameModeCode(int table, const FrameModeColumns& m) {
  return CsvCode("mbmode-interlaced-frame.csv",
                 {{"table_kind", "non4mv"}, {"mbmodetab", std::to_string(table)}, {"mb_type", m.type},
                  {"mvdata_present", m.vectorData}, {"cbp_present", m.codedBlocks}, {"fieldtx", m.fieldTransform}});
}

TEST(Vc1InterlacedTables, MatchTheCsvFiles) {
  std::map<int, int> mvRows, cbpRows, modeRows, twoMvRows;
  for (const auto& r : TableRows("mvdata-interlaced.csv")) {
    if (r.at("references") != "1") continue;
    const int table = std::stoi(r.at("imvtab"));
    const Vc1Code& c = GetVc1InterlacedTables().mvData[table][std::stoi(r.at("symbol"))];
    EXPECT_EQ(CodeBits(c.code, c.length), r.at("code_bin"));
    ++mvRows[table];
  }
  for (const auto& r : TableRows("cbpcy-interlaced.csv")) {
    const int table = std::stoi(r.at("icbptab"));
    const Vc1Code& c = GetVc1InterlacedTables().cbpcy[table][std::stoi(r.at("cbpcy"))];
    EXPECT_EQ(CodeBits(c.code, c.length), r.at("code_bin"));
    ++cbpRows[table];
  }
  for (const auto& r : TableRows("2mvbp.csv")) {
    const int table = std::stoi(r.at("table"));
    const Vc1Code& c = GetVc1InterlacedTables().twoMvBp[table][std::stoi(r.at("pattern"))];
    EXPECT_EQ(CodeBits(c.code, c.length), r.at("code_bin"));
    ++twoMvRows[table];
  }
  for (const auto& r : TableRows("mbmode-interlaced-frame.csv")) {
    if (r.at("table_kind") == "non4mv") ++modeRows[std::stoi(r.at("mbmodetab"))];
  }
  // The row counts of the tables the encoder takes: 72 symbols (71 the escape), 63 patterns
  // (pattern 0 is never written), nine modes without the 4MV switch, four 2MVBP patterns.
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(mvRows[t], 72) << t;
    EXPECT_EQ(modeRows[t], 9) << t;
    EXPECT_EQ(twoMvRows[t], 4) << t;
  }
  for (int t = 0; t < 8; ++t) EXPECT_EQ(cbpRows[t], 63) << t;
  EXPECT_EQ(Vc1InterlacedMvDataRows().size(), 4u * 72);
  EXPECT_EQ(Vc1InterlacedCbpcyRows().size(), 8u * 63);
  EXPECT_EQ(Vc1FrameMbModeRows().size(), 4u * 9);
  EXPECT_EQ(Vc1TwoMvBpRows().size(), 4u * 4);
  for (int t = 0; t < 8; ++t) {
    const Vc1Code& zero = GetVc1InterlacedTables().cbpcy[t][0];
    const Vc1Code& one = GetVc1InterlacedTables().cbpcy[t][1];
    EXPECT_EQ(CodeBits(zero.code, zero.length), CodeBits(one.code, one.length)) << "pattern 0 repeats pattern 1";
  }
  for (const auto& r : TableRows("scans.csv")) {
    if (r.at("scan") == "interlaced-8x8") {
      EXPECT_EQ(Vc1InterlacedScanRaster()[std::stoi(r.at("idx"))], std::stoi(r.at("rowmajor")));
    }
  }
}

// The encoder's six modes are the table rows of one frame vector (with or without vector data
// and coded blocks, frame or field transform) and intra, whatever MBMODETAB says.
TEST(Vc1InterlacedTables, ModesAreTheRowsOfTheirMeaning) {
  struct Mode {
    Vc1FrameMbMode mode;
    FrameModeColumns columns;
  };
  const Mode modes[] = {
      {Vc1FrameMbMode::kVectorCodedFrame, {"1MV", "1", "1", "0"}}, {Vc1FrameMbMode::kVectorCodedField, {"1MV", "1", "1", "1"}},
      {Vc1FrameMbMode::kVector, {"1MV", "1", "0", "0"}},           {Vc1FrameMbMode::kCodedFrame, {"1MV", "0", "1", "0"}},
      {Vc1FrameMbMode::kCodedField, {"1MV", "0", "1", "1"}},       {Vc1FrameMbMode::kIntra, {"intra", "0", "2", "2"}},
  };
  for (int table = 0; table < 4; ++table) {
    for (const Mode& m : modes) {
      const Vc1Code& c = GetVc1InterlacedTables().mbMode[table][static_cast<int>(m.mode)];
      EXPECT_EQ(CodeBits(c.code, c.length), FrameModeCode(table, m.columns))
          << "table " << table << " mode " << static_cast<int>(m.mode);
    }
  }
}

TEST(Vc1InterlacedTables, CodesArePrefixFreeAndComplete) {
  const auto check = [](auto rows, int tables, const char* name) {
    for (int t = 0; t < tables; ++t) {
      std::vector<std::string> codes;
      for (const auto& r : rows) {
        if (r.table == t) codes.push_back(CodeBits(r.code, r.length));
      }
      EXPECT_DOUBLE_EQ(CheckPrefixCode(codes, name), 1.0) << name << " " << t;
    }
  };
  check(Vc1InterlacedMvDataRows(), 4, "interlaced mvdata");
  check(Vc1InterlacedCbpcyRows(), 8, "interlaced cbpcy");
  check(Vc1FrameMbModeRows(), 4, "interlaced-frame mbmode");
  check(Vc1TwoMvBpRows(), 4, "2mvbp");
}

// An interlaced encoder of a small sequence whose state the tests set as a picture would.
class InterlacedProbe : public InjectableEncoder<CMBEncoder_WMVAI> {
 public:
  using CMBEncoder::mbh_;
  using CMBEncoder::mbw_;
  using CMBEncoder::pictureType_;
  using CMBEncoder::stride_;
  using CMBEncoder::codedWidth_;
  using CMBEncoder::codedHeight_;
  using CMBEncoder_WMV9::CbpRow;
  using CMBEncoder_WMV9::interlacedFrame_;

  // Horizontal deblocking edges filtered: frame line of the edge, line step, length in samples.
  struct Edge {
    int line;
    int step;
    int samples;
  };
  std::vector<Edge> horizontalEdges;
  const uint8_t* lumaOrigin = nullptr;

 protected:
  bool CreateCore(dsp::CMBCore** core) override {
    *core = new RecordingCore(this);
    return true;
  }

 private:
  class RecordingCore : public dsp::CMBCoreXMM2 {
   public:
    explicit RecordingCore(InterlacedProbe* probe) : probe_(probe) {}
    void DeblockHorzEdgeVc1(uint8_t* pixels, int stride, int pquant, int segments) override {
      if (probe_->lumaOrigin != nullptr) {
        const ptrdiff_t at = pixels - probe_->lumaOrigin;
        probe_->horizontalEdges.push_back({static_cast<int>(at / probe_->stride_), stride / probe_->stride_, 4 * segments});
      }
      CMBCoreXMM2::DeblockHorzEdgeVc1(pixels, stride, pquant, segments);
    }

   private:
    InterlacedProbe* probe_;
  };
};

struct InterlacedRig {
  MemoryBitStream output;
  TestRateControl rateControl;
  EncoderSettings settings;
  InterlacedProbe encoder;

  InterlacedRig(int width, int height) : settings(MakeSettings(CODEC_VC1, width, height, &output)) {
    SetProgressiveSequence(settings, false);
    settings.profileLevel = 0x30 | 3;
    settings.mpeg4StyleEstimator = 1;
    rateControl.encoder = &encoder;
    EXPECT_TRUE(encoder.Init(&settings, &rateControl));
    encoder.mbw_ = settings.mbCols;
    encoder.mbh_ = settings.mbRows;
    encoder.stride_ = settings.stride;
    encoder.codedWidth_ = settings.codedWidth;
    encoder.codedHeight_ = settings.codedHeight;
    encoder.interlacedFrame_ = true;
  }
  // What the encoder wrote since the last call.
  std::string Written() {
    encoder.FlushBits(true);
    const std::string all = BitsOf(output.AllBytes());
    const std::string fresh = all.substr(std::min(seen, all.size()));
    seen = all.size();
    return fresh;
  }
  size_t seen = 0;
};

TEST(Vc1InterlacedLayer, VectorDifferentialsByTheirClasses) {
  struct Row {
    const char* name;
    int dx, dy;
  };
  const Row rows[] = {
      {"largest without escape: classes 8 and 7", 255, -127},
      {"negative largest", -255, 127},
      {"x only, class 1", 1, 0},
      {"y only, class 2", 0, -3},
      {"x 256 escapes", 256, 0},
      {"y 128 escapes", 0, 128},
      {"x -256 escapes", -256, 5},
  };
  InterlacedRig rig(64, 64);
  InterlacedProbe& e = rig.encoder;
  e.mvTab_ = 2;
  e.mvEscBitsX_ = 9;
  e.mvEscBitsY_ = 8;
  std::map<int, std::pair<int, int>> classes;  // class -> extra bits, offset
  for (const auto& r : TableRows("mvdata-interlaced-classes.csv")) {
    classes[std::stoi(r.at("class"))] = {std::stoi(r.at("extra_bits")), std::stoi(r.at("offset"))};
  }
  const auto classOf = [&](int v) {
    for (int k = 8; k >= 1; --k) {
      if (std::abs(v) >= classes[k].second) return k;
    }
    return 0;
  };
  const auto extra = [&](int v, int k) {
    if (k == 0) return std::string();
    return CodeBits((static_cast<uint64_t>(std::abs(v) - classes[k].second) << 1) | (v < 0 ? 1 : 0), classes[k].first);
  };
  rig.Written();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e.PutInterlacedMvDifferential(PackedMV{static_cast<int16_t>(100 + row.dx), static_cast<int16_t>(-20 + row.dy)},
                                  PackedMV{100, -20});
    const bool escape = row.dx < -255 || row.dx > 255 || row.dy < -127 || row.dy > 127;
    std::string expected;
    if (escape) {
      expected = CsvCode("mvdata-interlaced.csv", {{"references", "1"}, {"imvtab", "2"}, {"kind", "escape"}}) +
                 CodeBits(static_cast<uint32_t>(row.dx) & 511, 9) + CodeBits(static_cast<uint32_t>(row.dy) & 255, 8);
    } else {
      const int kx = classOf(row.dx), ky = classOf(row.dy);
      expected = CsvCode("mvdata-interlaced.csv", {{"references", "1"}, {"imvtab", "2"}, {"kind", "differential"},
                                                   {"x_class", std::to_string(kx)}, {"y_class", std::to_string(ky)}}) +
                 extra(row.dx, kx) + extra(row.dy, ky);
    }
    const std::string written = rig.Written();
    EXPECT_EQ(written.substr(0, expected.size()), expected);
    EXPECT_EQ(written.find('1', expected.size()), std::string::npos) << "only padding follows";
  }
}

// P-picture macroblocks at the top-left corner (a zero predictor): the SKIPMB bit, the mode of
// the table, ICBPCY, the vector.
TEST(Vc1InterlacedLayer, PMacroblockModes) {
  struct Row {
    const char* name;
    bool field;
    PackedMV vector;
    int cbp;
    FrameModeColumns mode;
  };
  const Row rows[] = {
      // A field macroblock with coded blocks and an unchanged vector: mode C, field transform 1.
      {"unchanged vector, coded, field", true, {0, 0}, 0x24, {"1MV", "0", "1", "1"}},
      {"unchanged vector, coded, frame", false, {0, 0}, 0x24, {"1MV", "0", "1", "0"}},
      {"new vector, coded, field", true, {4, -8}, 0x03, {"1MV", "1", "1", "1"}},
      {"new vector, nothing coded", true, {4, -8}, 0, {"1MV", "1", "0", "0"}},
  };
  for (int table = 0; table < 4; ++table) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", MBMODETAB " + std::to_string(table));
      InterlacedRig rig(64, 64);
      InterlacedProbe& e = rig.encoder;
      CPicture picture;
      std::vector<MBInfo> mbs(16, MBInfo{});
      picture.mbInfo = mbs.data();
      picture.pictureType = PICTURE_P;
      e.pictureType_ = PICTURE_P;
      e.state_.picture = &picture;
      e.state_.mbY = 0;
      e.state_.mbRow = mbs.data();
      e.mbModeTab_ = table;
      e.cbpTab_ = 5;
      e.mvTab_ = 3;
      e.dquantFrame_ = 0;
      MBInfo& mb = mbs[0];
      mb.flags = MBINFO_FORWARD | (row.field ? MBINFO_FIELD : 0);
      mb.mv[0].forward = row.vector;
      std::memset(e.coefficients_, 0, 6 * 64 * sizeof(int16_t));
      for (int b = 0; b < 6; ++b) {
        if (row.cbp & (0x20 >> b)) e.coefficients_[64 * b] = 1;
      }
      rig.Written();
      e.WriteMacroblock(&mb, row.cbp, 0);
      std::string expected = "0" + FrameModeCode(table, row.mode);
      if (row.cbp != 0) {
        expected += CsvCode("cbpcy-interlaced.csv", {{"icbptab", "5"}, {"cbpcy", std::to_string(row.cbp)}});
      }
      const std::string written = rig.Written();
      EXPECT_EQ(written.substr(0, expected.size()), expected);
      if (row.vector == PackedMV{} && row.cbp != 0) {
        EXPECT_NE(written.find('1', expected.size()), std::string::npos) << "the blocks follow";
      }
      if (row.vector == PackedMV{4, -8}) {
        // Class 3 (4) and class 4 (-8, sign 1): symbol 3 + 9 x 4 - 1.
        const std::string mv = CsvCode("mvdata-interlaced.csv", {{"references", "1"}, {"imvtab", "3"}, {"symbol", "38"}});
        EXPECT_EQ(written.substr(expected.size(), mv.size() + 7), mv + "000" + "0001");
      }
    }
  }
}

// A field macroblock's blocks 0 and 1 hold the top field's lines, blocks 2 and 3 the bottom
// field's; a frame macroblock's upper and lower halves.
TEST(Vc1InterlacedLayer, FieldMacroblockBlocksHoldOneFieldEach) {
  InterlacedRig rig(32, 32);
  InterlacedProbe& e = rig.encoder;
  const int stride = rig.settings.stride;
  std::vector<uint8_t> luma(static_cast<size_t>(stride) * 32), chroma(static_cast<size_t>(stride) * 16, 128);
  for (int y = 0; y < 32; ++y) std::memset(luma.data() + static_cast<size_t>(y) * stride, y % 2 ? 200 : 40, 32);
  e.pictureType_ = PICTURE_I;
  e.state_.srcLuma = luma.data();
  e.state_.srcChroma = chroma.data();
  e.state_.mbQuant = 4;
  for (const bool field : {true, false}) {
    SCOPED_TRACE(field ? "field" : "frame");
    MBInfo mb{};
    mb.flags = MBINFO_INTRA | (field ? MBINFO_FIELD : 0);
    mb.intraActivity = 10000;  // the full path, not the flat shortcut
    e.CodeIntraMB(&mb);
    const int16_t* dc = e.coefficients_;
    if (field) {
      EXPECT_EQ(dc[0], dc[64]);
      EXPECT_EQ(dc[128], dc[192]);
      EXPECT_LT(dc[0], dc[128]) << "the top field is the darker one";
    } else {
      EXPECT_EQ(dc[0], dc[128]);
      EXPECT_EQ(dc[64], dc[192]);
    }
  }
}

// The loop filter of an interlaced frame filters within each field; a field macroblock with a
// field transform has no internal horizontal edge, a frame macroblock (and an inter one without
// coded blocks) has one in each field.
TEST(Vc1InterlacedLayer, FieldMacroblocksHaveNoInternalHorizontalEdge) {
  InterlacedRig rig(64, 64);
  InterlacedProbe& e = rig.encoder;
  const int stride = rig.settings.stride;
  std::vector<uint8_t> luma(static_cast<size_t>(stride) * 64, 100), chroma(static_cast<size_t>(stride) * 32, 100);
  CPicture picture;
  std::vector<MBInfo> mbs(16, MBInfo{});
  picture.mbInfo = mbs.data();
  picture.reconLuma = luma.data();
  picture.reconChroma = chroma.data();
  e.lumaOrigin = luma.data();
  e.pqindex_ = 8;
  struct Row {
    const char* name;
    uint32_t flags;
    int cbp;
    bool internalEdges;
  };
  const Row rows[] = {
      {"field, coded", MBINFO_FIELD | MBINFO_FORWARD, 0x21, false},
      {"field, intra", MBINFO_FIELD | MBINFO_INTRA, 0, false},
      {"field, nothing coded", MBINFO_FIELD | MBINFO_FORWARD, 0, true},
      {"frame, coded", MBINFO_FORWARD, 0x21, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (MBInfo& mb : mbs) mb.flags = row.flags;
    for (int r = 0; r < 2; ++r) std::memset(e.CbpRow(r) + 1, row.cbp, 4);
    for (const int mbRow : {1, 3}) {
      e.horizontalEdges.clear();
      e.DeblockRowInterlaced(&picture, mbRow);
      std::set<int> lines;
      for (const InterlacedProbe::Edge& edge : e.horizontalEdges) {
        EXPECT_EQ(edge.step, 2) << "within a field";
        lines.insert(edge.line);
      }
      std::set<int> expected;
      if (row.internalEdges) expected.insert({16 * mbRow + 8, 16 * mbRow + 9});
      if (mbRow != 3) expected.insert({16 * mbRow + 16, 16 * mbRow + 17});  // the bottom edge, but not of the last row
      EXPECT_EQ(lines, expected) << "row " << mbRow;
    }
  }
}

// The table indices of an interlaced P frame from its statistics: the total chosen cost S in
// units of u = 2 x macroblocks x pquant, the intra macroblocks NI and the field macroblocks NF
// (16 macroblocks, pquant 6); IMVTAB and 2MVBPTAB are always 3, chroma vectors never fast, the
// predictor limits those of quarter samples. A picture marked progressive takes the progressive
// CBPTAB rule.
TEST(Vc1InterlacedLayer, TableChoicesFromThePictureStatistics) {
  struct Row {
    const char* name;
    int s;   // S / u, in hundredths
    int ni;  // NI
    int nf;  // NF
    bool progressive;
    int cbpTab;
    int mbModeTab;
  };
  const Row rows[] = {
      {"S 260u", 26000, 0, 8, false, 0, 2},
      {"S just below 260u", 25999, 0, 8, false, 1, 2},
      {"S 190u", 19000, 0, 8, false, 1, 2},
      {"S 130u", 13000, 0, 8, false, 2, 2},
      {"S 100u", 10000, 0, 8, false, 3, 2},
      {"S 85u, no field macroblocks", 8500, 0, 0, false, 5, 1},
      {"S 40u, few field macroblocks", 4000, 0, 1, false, 5, 3},
      {"S just below 40u", 3999, 0, 8, false, 6, 3},
      {"S 44u, 9 of 16 field macroblocks", 4400, 0, 9, false, 5, 3},
      {"S 46u, 9 of 16 field macroblocks", 4600, 0, 9, false, 5, 2},
      {"three quarters intra", 4000, 12, 0, false, 5, 0},
      {"progressive frame", 6400, 0, 0, true, 3, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InterlacedRig rig(64, 64);
    InterlacedProbe& e = rig.encoder;
    rig.rateControl.quantiser = 6;
    e.pictureType_ = PICTURE_P;
    e.fastUvmc_ = 1;
    CPicture picture;
    picture.pictureType = PICTURE_P;
    picture.progressiveFrame = row.progressive ? 1 : 0;
    const int64_t u = 2 * 16 * 6;
    picture.interCostSum = static_cast<int32_t>(u * row.s / 100);
    picture.intraMbCount = row.ni;
    picture.fieldMbCount = row.nf;
    e.ChoosePictureParams(&picture);
    EXPECT_EQ(e.pquant_, 6);
    EXPECT_EQ(e.interlacedFrame_, !row.progressive);
    EXPECT_EQ(e.cbpTab_, row.cbpTab);
    if (row.progressive) continue;
    EXPECT_EQ(e.mbModeTab_, row.mbModeTab);
    EXPECT_EQ(e.mvTab_, 3);
    EXPECT_EQ(e.twoMvBpTab_, 3);
    EXPECT_EQ(e.fastUvmc_, 0);
    EXPECT_EQ(e.pullbackMin_, -60);
    EXPECT_EQ(e.pullbackMaxX_, 4 * 64 - 4);
  }
}

// A VC-1 interlaced sequence is advanced profile with quarter-sample vectors in macroblock pairs.
TEST(Vc1InterlacedLayer, InitRefusesWhatInterlacedFramesCannotCode) {
  struct Row {
    const char* name;
    int profileLevel;
    int mpeg4StyleEstimator;
    int extraRow;
    bool accepted;
  };
  const Row rows[] = {
      {"advanced, quarter samples", 0x33, 1, 0, true},
      {"main profile", 0x12, 1, 0, false},
      {"half-sample vectors", 0x33, 0, 0, false},
      {"odd macroblock rows", 0x33, 1, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryBitStream output;
    TestRateControl rateControl;
    EncoderSettings settings = MakeSettings(CODEC_VC1, 64, 64, &output);
    SetProgressiveSequence(settings, false);
    settings.profileLevel = row.profileLevel;
    settings.mpeg4StyleEstimator = row.mpeg4StyleEstimator;
    settings.mbRows += row.extraRow;
    settings.codedHeight = 16 * settings.mbRows;
    InjectableEncoder<CMBEncoder_WMVAI> encoder;
    rateControl.encoder = &encoder;
    EXPECT_EQ(encoder.Init(&settings, &rateControl), row.accepted);
  }
}

// Reads picture headers the way a decoder does, field by field.
class InterlacedHeaderReader {
 public:
  explicit InterlacedHeaderReader(const std::vector<uint8_t>& bytes) : bits_(BitsOf(bytes)) {}
  int Get(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = 2 * v + (bits_.at(at_++) == '1');
    return v;
  }
  // A variable-length code from the set of codes given.
  std::string Code(const std::vector<std::string>& codes) {
    for (const std::string& c : codes) {
      if (bits_.compare(at_, c.size(), c) == 0) {
        at_ += c.size();
        return c;
      }
    }
    return "?";
  }

 private:
  std::string bits_;
  size_t at_ = 0;
};

// The picture headers of an interlaced sequence with B pictures and a picture marked
// progressive, read field by field as a decoder reads them: FCM, the field flags, UVSAMP,
// BFRACTION after POSTPROC in an interlaced B frame (right after UVSAMP in a progressive one),
// the FIELDTX bitplane of I frames and the interlaced table indices.
TEST(Vc1InterlacedLayer, PictureHeadersAsADecoderReadsThem) {
  EncodeSetup setup = MakeSetup(CODEC_VC1, 64, 64, 7, 6, 3, 6);
  setup.plan.interlaced = true;
  setup.makeEncoder = [] { return std::make_unique<InjectableEncoder<CMBEncoder_WMVAI>>(); };
  setup.adjustSettings = [](EncoderSettings& s) {
    s.profileLevel = 0x30 | 3;
    s.vc1Advanced = 0;  // pictures without start codes: each delivery is one picture
    s.mpeg4StyleEstimator = 1;
    s.vc1Dquant = 0;
  };
  setup.script = [](TestPlanner& planner) {
    for (PlannedPicture* p : planner.CodingOrder()) {
      if (p->display == 5) p->picture.progressiveFrame = 1;
    }
  };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  ASSERT_EQ(run.pictureBytes.size(), 7u);
  const std::vector<std::string> bfractions = {"000", "001", "010"};
  for (size_t i = 0; i < run.pictureBytes.size(); ++i) {
    const char type = run.pictureTypes[i];
    const int display = run.displayNumbers[i];
    const bool progressive = display == 5;
    SCOPED_TRACE(std::string(1, type) + " picture, display " + std::to_string(display));
    InterlacedHeaderReader r(run.pictureBytes[i]);
    EXPECT_EQ(r.Code({"0", "10", "11"}), progressive ? "0" : "10");  // FCM
    EXPECT_EQ(r.Code({"0", "10", "110"}), type == 'P' ? "0" : type == 'B' ? "10" : "110");  // PTYPE
    EXPECT_EQ(r.Get(1), 1);  // TFF
    EXPECT_EQ(r.Get(1), 0);  // RFF
    r.Get(1);                // RNDCTRL
    EXPECT_EQ(r.Get(1), progressive ? 1 : 0);  // UVSAMP
    std::string bfraction;
    if (type == 'B' && progressive) bfraction = r.Code(bfractions);
    EXPECT_EQ(r.Get(5), 6);  // PQINDEX
    EXPECT_EQ(r.Get(1), 0);  // HALFQP
    EXPECT_EQ(r.Get(2), 1);  // POSTPROC
    if (progressive) {
      EXPECT_EQ(bfraction, "010") << "2/3";
      continue;
    }
    if (type == 'I') {
      EXPECT_EQ(r.Get(5), 0);  // FIELDTX bitplane, raw
      EXPECT_EQ(r.Get(5), 0);  // ACPRED bitplane, raw
      EXPECT_EQ(r.Get(1), 0);  // CONDOVER
      continue;
    }
    if (type == 'B') bfraction = r.Code(bfractions);
    if (type == 'B') {
      EXPECT_EQ(bfraction, display % 3 == 1 ? "001" : "010") << "1/3 or 2/3";
    }
    r.Code({"0", "10", "110", "111"});  // MVRANGE
    if (type == 'P') {
      EXPECT_EQ(r.Get(2), 0);  // 4MVSWITCH, INTCOMP
    }
    if (type == 'B') {
      EXPECT_EQ(r.Get(1), 0);  // INTCOMP
      EXPECT_EQ(r.Get(5), 0);  // DIRECTMB bitplane, raw
    }
    EXPECT_EQ(r.Get(5), 0);  // SKIPMB bitplane, raw
    r.Get(2);                // MBMODETAB
    EXPECT_EQ(r.Get(2), 3);  // IMVTAB
    const int icbptab = r.Get(3);
    EXPECT_NE(icbptab, 4);
    EXPECT_NE(icbptab, 7);
    EXPECT_EQ(r.Get(2), 3);                    // 2MVBPTAB
    if (type == 'B') {
      EXPECT_EQ(r.Get(2), 0);  // 4MVBPTAB
    }
  }
}

}  // namespace
}  // namespace orx::venc::test
