#pragma once
// CMBEncoder_H264: the macroblock encoder of codec code 5. It writes an Annex B byte stream
// with CAVLC entropy coding only (the entropy-mode flag stays 0). This header holds the class,
// its per-sequence set-up (slice layout, the CAVLC level tables) and the coding context it lays
// out in the context block: the coefficient-count grids that predict nC, the neighbour offset
// tables and the block tables. The headers are in h264_headers.cpp, the residual coder in
// h264_cavlc.cpp.
//
// Every QP the class handles is the internal one, the standard's QP minus 12 (0..39 for QP
// 12..51); the picture parameter set and the slice header turn it back.
#include <cstdint>
#include <vector>

#include "venc/mbenc/h264_cavlc.h"
#include "venc/mbenc/mb_encoder.h"

namespace orx::venc {

// Internal QP = QP - 12.
inline constexpr int kH264QpOffset = 12;
// The initial-QP base that every picture parameter set restores.
inline constexpr int kH264InitialQpBase = 14;

// Slice layout modes.
inline constexpr int kSlicesByCount = 1;
inline constexpr int kSlicesBySize = 2;

struct H264SliceLayout {
  int mode = kSlicesByCount;
  int slices = 0;       // slices per picture (0: one slice)
  int byteLimit = 0;    // slice size limit in bytes (mode 2)
  int rowsPerSlice = 0;
  int remainderRows = 0;
};

// The layout of the slice word (low byte slices per picture, bits 8..23 a byte limit) for a
// picture of mbRows macroblock rows. Interlaced sequences keep macroblock pairs in one slice.
H264SliceLayout ComputeH264SliceLayout(int32_t sliceWord, int mbRows, bool progressive);
// Macroblock rows of each slice of a count-mode layout: the first slices take one extra row
// (two in interlaced sequences, which code macroblock pairs) until the remainder is used up.
std::vector<int> H264SliceRows(const H264SliceLayout& layout, int mbRows, bool progressive);

// The sequence parameter set of the settings as a complete NAL unit without start code: the
// header byte and the escaped payload. A function of the settings alone, so that the
// component's codec-private header and the stream carry the same bytes.
// mbAdaptiveFrameField: the mark of the picture the set is written for (interlaced only).
std::vector<uint8_t> H264SequenceParameterSetNal(const EncoderSettings& settings,
                                                 bool mbAdaptiveFrameField);
// The same set before escaping, header byte first (what the stream writer sends through its
// escaped-unit writer).
std::vector<uint8_t> H264SequenceParameterSetRbsp(const EncoderSettings& settings,
                                                  bool mbAdaptiveFrameField);
// The same into rbsp (emptied first), whose storage the stream writer keeps from set to set.
void H264SequenceParameterSetRbsp(const EncoderSettings& settings, bool mbAdaptiveFrameField,
                                  std::vector<uint8_t>& rbsp);

// The picture parameter set before escaping, header byte first: a function of the settings,
// the entropy mode and the initial-QP base (internal QP).
std::vector<uint8_t> H264PictureParameterSetRbsp(const EncoderSettings& settings, int entropyMode,
                                                 int initialQpBase);
void H264PictureParameterSetRbsp(const EncoderSettings& settings, int entropyMode, int initialQpBase,
                                 std::vector<uint8_t>& rbsp);
// The picture parameter set every stream opens with (CAVLC, the initial-QP base), escaped,
// without start code.
std::vector<uint8_t> H264PictureParameterSetNal(const EncoderSettings& settings);

// One entry of a block table: the block's luma (or chroma) grid offset relative to the
// macroblock's first entry, and its pixel offset relative to the macroblock's first sample.
struct H264BlockEntry {
  int32_t gridOffset;
  int32_t pixelOffset;
};

// The raster position of block k of the block order (self-inverse).
inline constexpr uint8_t kH264BlockToRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7,
                                                  8, 9, 12, 13, 10, 11, 14, 15};

// Neighbour tables of the coding context: configurations x entries of 16-bit offsets.
inline constexpr int kNeighbourConfigs[8] = {8, 8, 8, 8, 8, 8, 16, 32};
enum H264NeighbourTable : int {
  kNeighbourLumaLeft = 0,
  kNeighbourLumaTop,
  kNeighbourChromaLeft,
  kNeighbourChromaTop,
  kNeighbourBlockLeft,
  kNeighbourBlockTop,
  kNeighbourBlockTopRight,
  kNeighbourBlockTopLeft,
};

// The (dx, dy) source pair, in 4x4-block units, of one neighbour table entry. Configuration 0
// (frame macroblocks) is filled here; the other configurations answer (0, 0): pictures coded as
// macroblock pairs locate their neighbours directly (LocatePairNeighbour), the same location
// for the nC prediction, the intra mode prediction and the vector prediction.
struct NeighbourStep {
  int8_t dx;
  int8_t dy;
};
NeighbourStep H264NeighbourSource(H264NeighbourTable table, int configuration, int block);

class CMBEncoder_H264 : public CMBEncoder {
 public:
  CMBEncoder_H264() = default;

  // ---- codec operations, in slot order ----
  void EncodePictureBody(CPicture* picture) override;
  void EncodeRow() override {}  // never row by row
  void WriteSequenceHeader(CPicture* picture) override;
  void WriteGopHeader(CPicture* picture) override;
  void WritePictureHeader(CPicture* picture, int vbvDelay) override;
  void WriteSequenceEnd() override {}  // no end-of-sequence unit
  void InitTables() override;
  uint32_t GetContextSize() override;
  void SetContext(uint8_t* context) override;

  // ---- header helpers ----
  void PutSe(int32_t v) { PutUe(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  // Long form: a four-byte start code and the header byte, opening an escaped unit.
  void WriteNalHeader(int nalRefIdc, int nalUnitType);
  void WriteTrailingBits();
  void WriteAccessUnitDelimiter(int primaryPicType);
  // A filler-data unit of at least `bytes` bytes: start code, header, 0xFF bytes, trailing bits.
  bool WriteFillerData(int64_t bytes) override;

  // ---- slice layer and picture loop (h264_picture.cpp) ----
  // One slice header; firstRow in macroblock rows, the first macroblock's column is the coding
  // position's. sliceQp is internal and becomes the loop's previous QP.
  void WriteSliceHeader(CPicture* picture, int firstRow, int sliceQp);
  // The trailing mb_skip_run (P and B pictures with a pending run) and the slice's trailing bits.
  void WriteSliceEnd();

  // ---- macroblock layer (h264_macroblock.cpp) ----
  // Writes the complete macroblock layer of one coded macroblock; sets MBINFO_QUANT when it
  // sends mb_qp_delta. The grids point at the macroblock's first entry.
  void WriteMBResidual(MBInfo* mb, const uint8_t* lumaGrid, const uint8_t* chromaGrid,
                       int firstOfPair, const H264BlockEntry* lumaBlocks,
                       const H264BlockEntry* chromaBlocks);
  // Puts a coded macroblock into the slice: its layer, or one more macroblock in the skip run
  // when it is skipped; then keeps its QP (in its flags, and as the previous QP) and counts it
  // in the rate controller.
  void PutMacroblock(MBInfo* mb, const uint8_t* lumaGrid, const uint8_t* chromaGrid, int firstOfPair,
                     const H264BlockEntry* lumaBlocks, const H264BlockEntry* chromaBlocks);

  // ---- intra coding (h264_intra.cpp) ----
  void CodeIntra4x4MB(uint8_t* recon, MBInfo* mb, uint8_t* lumaGrid, const H264BlockEntry* blocks);
  void CodeIntra16x16MB(uint8_t* recon, MBInfo* mb, uint8_t* lumaGrid, const H264BlockEntry* blocks);
  void CodeIntraChroma(uint8_t* recon, MBInfo* mb, uint8_t* chromaGrid, const H264BlockEntry* blocks);
  // An intra macroblock: 16x16 luma when its activity beyond three times its smallest block
  // deviation stays within the threshold of the quantiser measure q, else 4x4; then its chroma.
  void CodeIntraMacroblock(MBInfo* mb, int q, uint8_t* reconLuma, uint8_t* reconChroma, uint8_t* lumaGrid,
                           uint8_t* chromaGrid, const H264BlockEntry* lumaBlocks,
                           const H264BlockEntry* chromaBlocks);

  // ---- inter coding (h264_inter.cpp) ----
  void CodeInterLuma(uint8_t* recon, MBInfo* mb, uint8_t* lumaGrid, const H264BlockEntry* blocks);
  // Reconstructs the quadrants of the mask (bit q: quadrant q) from their prediction alone and
  // clears their counts; their levels stay in the buffer unwritten.
  void DropLumaQuadrants(uint8_t* recon, MBInfo* mb, uint8_t* lumaGrid,
                         const H264BlockEntry* blocks, int unused, uint32_t mask);
  void CodeInterChroma(uint8_t* recon, MBInfo* mb, uint8_t* chromaGrid, const H264BlockEntry* blocks);
  // The largest difference between the macroblock's chroma in recon and the source.
  int LargestChromaError(const uint8_t* recon, const H264BlockEntry* blocks) const;
  // The chroma error past which a decimated inter macroblock still codes its chroma residual.
  static int FarOffChromaError(int chromaQp);
  // Removes the chroma residual of a coded inter macroblock and reconstructs the prediction.
  void DropChromaResidual(uint8_t* recon, MBInfo* mb, uint8_t* chromaGrid,
                          const H264BlockEntry* blocks);

  // ---- vector prediction, skip and direct (h264_mv_prediction.cpp) ----
  void PredictMvP16x16(MBInfo* mb);
  // One partition of a P macroblock: first 4x4 block and the block whose top-right neighbour
  // is C (block order); the fourth argument is not read.
  void PredictMvPartition(MBInfo* mb, int firstBlock, int topRightBlock, int unused);
  // Every partition of the macroblock's kind, in order.
  void PredictMvPartitions(MBInfo* mb);
  void PredictMvB(MBInfo* mb);
  // Past the panic level: gives an inter macroblock of a frame-coded picture the vectors and
  // lists a decoder infers for a skipped one (the P_Skip vector, or the spatial direct vectors
  // of a B picture) before its prediction is formed, so that with its residual dropped it is
  // written as a skip. A vector whose reads would leave the padded reference is brought within
  // reach instead (the macroblock is then written with that vector).
  void TakeSkipVectors(MBInfo* mb);
  // The vector, limited so that the 16x16 block's interpolated luma and chroma reads stay
  // inside the reference's padded border at the current macroblock.
  PackedMV WithinReach(PackedMV mv) const;

  // The partition kind the coder and the writer use: MBINFO_PART_16X16 unless a P picture
  // with partition search names 16x8, 8x16 or 8x8. B macroblocks are always coded as 16x16.
  uint32_t PartitionKind(const MBInfo* mb) const;
  // The list-0 (list 0) or list-1 vector that the 8x8 quadrant q is predicted with.
  PackedMV QuadrantVector(const MBInfo* mb, int list, int quadrant) const;

  // Predictors kept for the writer: slot 0 of list 0, slot 0 of list 1, then list 0 of slots
  // 1, 2 and 3 (slot = first 4x4 block of the partition / 4).
  const PackedMV* VectorPredictors() const { return mvPredictors_; }
  PackedMV SkipVector() const { return skipVector_; }
  const PackedMV* DirectVectors() const { return directVectors_; }
  // Mode penalties of the current picture: intra 4x4 (already shifted left by 16), chroma.
  uint32_t Intra4x4Penalty() const { return intra4x4Penalty_; }
  int ChromaPenalty() const { return chromaPenalty_; }

  // Luma decimation of an inter macroblock: the summed cost of its coded 8x8 blocks; the blocks
  // to zero are ORed into *mask (bit b for 8x8 block b in raster order).
  int DecimateBlocks(const MBInfo* mb, const uint8_t* lumaGrid, const H264BlockEntry* lumaBlocks,
                     uint32_t* mask);

  // ---- in-loop deblocking (h264_deblocking.cpp) ----
  // Filters the macroblocks of one row of a frame-coded picture left to right: the luma and
  // chroma edges of each macroblock as a decoder filters them (filter offsets 0). The pointers
  // are the row's first record and its first luma and chroma samples.
  void DeblockRow(int row, const MBInfo* first, uint8_t* luma, uint8_t* chroma);
  // The bS words of one macroblock's edges, for the tests: [0] left, [1..3] inner vertical
  // x = 4, 8, 12, [4] top, [5..7] inner horizontal y = 4, 8, 12 (0 where there is no edge).
  void DeblockStrengths(int row, int column, const MBInfo* mb, uint32_t words[8]) const;
  // Whether the picture being coded is deblocked in the loop.
  bool DeblocksPicture() const { return deblockPicture_; }
  // Filters the pairs of one pair row of a pair picture left to right, in each the top
  // macroblock and then the bottom one. The pointers are the row's first (top) record and the
  // first luma and chroma samples of the pair row.
  void DeblockPairRow(int pairRow, const MBInfo* first, uint8_t* luma, uint8_t* chroma);
  // One edge filtering of a pair picture: P and Q, the bS word, the first Q sample of the luma
  // and chroma edge (chroma null where the luma edge has no chroma edge), the step between the
  // lines the edge crosses (horizontal edges) or runs along (vertical ones), and its luma lines
  // (vertical edges: 16, or 8 for each pass of a mixed edge).
  struct PairEdge {
    const MBInfo* p;
    const MBInfo* q;
    uint32_t word;
    bool vertical;
    uint8_t* luma;
    uint8_t* chroma;
    int stride;
    int rows;
  };
  static constexpr int kMaxPairEdges = 10;
  // The edges of one macroblock of a pair picture in the order they are filtered: the left
  // edge (one or two passes), the inner vertical edges, the top edge (none, one or two passes),
  // the inner horizontal edges. Answers their number.
  int PairEdges(int pairRow, int column, bool bottom, const MBInfo* first, uint8_t* luma, uint8_t* chroma,
                PairEdge edges[kMaxPairEdges]) const;

  // ---- macroblock pairs (h264_pairs.cpp) ----
  // Whether the picture being coded is coded as macroblock pairs (every picture of an
  // interlaced sequence: a progressive-marked one as frame pairs only).
  bool CodesPairs() const { return pairs_; }
  // A neighbouring location of the current macroblock of a pair picture: the macroblock that
  // covers luma (or chroma) location (xN, yN), given relative to the current macroblock's
  // upper-left sample in its own frame or field rows, and the location inside it.
  struct Located {
    bool available = false;
    int column = 0;
    int row = 0;  // macroblock row of the record: 2 x pair row, + 1 for the bottom macroblock
    int x = 0;
    int y = 0;
  };
  Located LocatePairNeighbour(int xN, int yN, bool chroma) const;
  // The field decoding flag a decoder infers for a pair whose two macroblocks are skipped.
  bool InferredPairField() const;

  // Band mode: the encoders of one picture's bands code their coefficient counts into the
  // first band's grids, which the deblocking pass reads across the band edges. Call after Init.
  void ShareCoefficientGrids(const CMBEncoder_H264& firstBand) {
    lumaGrid_ = firstBand.lumaGrid_;
    chromaGrid_ = firstBand.chromaGrid_;
  }

  // ---- state the picture loop and the tests read ----
  const H264SliceLayout& SliceLayout() const { return sliceLayout_; }
  uint32_t FrameNumberCounter() const { return frameNumber_; }
  int InitialQpBase() const { return initialQpBase_; }
  int EntropyMode() const { return entropyMode_; }
  uint8_t* LumaCountGrid() const { return lumaGrid_; }
  uint8_t* ChromaCountGrid() const { return chromaGrid_; }
  const int16_t* NeighbourTable(H264NeighbourTable table) const { return neighbour_[table]; }
  const H264BlockEntry* LumaBlocks(bool field) const { return lumaBlocks_[field ? 1 : 0]; }
  const H264BlockEntry* ChromaBlocks(bool field) const { return chromaBlocks_[field ? 1 : 0]; }
  int16_t* DcArea() const { return dcArea_; }
  uint8_t* SecondWorkArea() const { return secondWorkArea_; }

  // The luma levels the decimation reads: 16 blocks of 16 levels, block b at raster position
  // b, each column-major (the inter luma coding leaves them there).
  int16_t* LumaLevels() const { return coefficients_; }
  // Chroma levels: four 4x4 pairs of 32 levels, U and V interleaved.
  int16_t* ChromaLevels() const { return coefficients_ + 256; }
  // Chroma DC record: 8 levels (U0 V0 .. U3 V3), then the 8 dequantised DCs.
  int16_t* ChromaDcRecord() const { return dcArea_ + 16; }

 protected:
  friend void WriteCavlcBlock(CMBEncoder_H264* encoder, const int16_t* levels,
                              const uint32_t* scan, int totalCoeff, int ncClass, int maxIndex);

  // Access unit delimiter when the stream type asks for one and the unit has none yet.
  void OpenAccessUnit(int primaryPicType);
  bool StreamHasDelimiters() const;
  void WriteBufferingPeriod();
  void WritePictureTiming(const CPicture* picture);
  void WritePictureParameterSet();

  // ---- picture loop state ----
  void EncodeFrameRows(CPicture* picture);
  void EncodePairRows(CPicture* picture);
  void CodePairMacroblock(CPicture* picture, MBInfo* mb, int pairRow, int column, bool bottom);
  // The vector of list `list` of a pair picture's macroblock as coded: field macroblocks keep
  // their vertical component in frame units, so it is halved here; and its reference index
  // (field macroblocks: 1 for the field of the other parity).
  PackedMV CodedVector(const MBInfo* mb, int list) const;
  int CodedReference(const MBInfo* mb, int list) const;
  // Vector prediction of a 16x16 macroblock of a pair picture for one list, with the P_Skip
  // vector for list 0 of P pictures.
  PackedMV PredictPairVector(const MBInfo* mb, int list, bool skipVector);
  // nC and the intra 4x4 mode prediction of a pair picture's block from the neighbouring
  // locations.
  int PairNc(bool chromaBlock, int blockX, int blockY, int plane) const;
  int PairPredictedIntraMode(int rasterBlock) const;
  // Motion-compensated 8x8 luma quadrant and 4x4 chroma pair of a field macroblock, from the
  // reference field of the given parity (rows beyond the field repeat its edge rows).
  void PredictFieldLumaQuadrant(uint8_t* destination, const CPicture* reference, int parity, PackedMV mv,
                                int quadrant);
  void PredictFieldChromaPair(uint8_t* destination, const CPicture* reference, int parity, PackedMV mv,
                              int pair);
  void StartSlice(CPicture* picture, int row, MBInfo* record, int qp);
  // What this call of the picture body does in band mode: the rows [first, end) it works on,
  // whether it codes and writes them, and whether it deblocks, pads and reports them. Outside
  // band mode: every row, both. Counts the pass and sets the padding and row reports up to
  // continue from the band above (steps of rowsPerStep rows).
  struct BandPass {
    int first;
    int end;
    bool code;
    bool finish;
  };
  BandPass StartBandPass(int rowsPerStep);
  // Start of a row (pair row) in the coding pass: the row's quantiser, the limiter estimate of
  // byte mode, and a slice where the layout or the band starts one.
  void StartCodedRow(CPicture* picture, int row, bool layoutStart, bool bandStart, int byteLimit);
  // Byte mode: a new slice before the macroblock whose estimated size would pass the limit.
  void SliceBySize(CPicture* picture, int row, MBInfo* mb, int byteLimit);
  // Tells the row listener of the rows before finalRows it has not heard of yet; a repeat
  // picture's rows stay unannounced (the estimator does not look at them).
  void AnnounceFinalRows(CPicture* picture, int finalRows, bool repeat);
  // End of the picture body: closes the open slice and, in a statistics pass, gathers the
  // reconstruction statistics of the rows this pass finished.
  void FinishPictureRows(CPicture* picture, const BandPass& band, bool statistics);
  void CodeMacroblock(CPicture* picture, MBInfo* mb, int row, int column);
  void PadRow(CPicture* picture, int row);
  // Pads the reconstructed lines [lumaFrom, lumaTo) and chroma lines [chromaFrom, chromaTo)
  // horizontally, the top border when line 0 is among them and the bottom border when the last
  // line is.
  void PadLines(CPicture* picture, int lumaFrom, int lumaTo, int chromaFrom, int chromaTo);
  // Deblocking step after macroblock row `row` (in pair pictures: pair row `row`) is coded:
  // filters the row above it (and the last row at the end) and pads what the filter will not
  // change again.
  void DeblockAndPadAfterRow(CPicture* picture, int row);
  // Whether the picture's I or P type and the GOP length ask for in-loop deblocking.
  bool DecideDeblocking(const CPicture* picture) const;
  // The motion test of an edge between two inter macroblocks: the quadrant vectors that face
  // each other across segments 0-1 (pa against qa) and 2-3 (pb against qb).
  uint32_t MotionStrengths(const MBInfo* p, const MBInfo* q, int pa, int qa, int pb, int qb) const;
  // The motion test of an edge between two inter macroblocks of a pair picture of one kind
  // (both frame or both field): the lists, the coded references and the coded vectors.
  uint32_t PairMotionStrengths(const MBInfo* p, const MBInfo* q) const;
  void FilterPairEdge(const PairEdge& edge);
  // Total coefficient count of the macroblock's residual (luma 8x8, chroma AC and DC).
  bool HasNoCoefficients() const;
  int Nc(const uint8_t* grid, int entry, bool leftInside, bool topInside, int leftStep,
         int topStep) const;
  uint8_t* CurrentSourceLuma() const { return state_.srcLuma; }
  // The chroma residual of the prediction in the chroma prediction buffer: coded (AC, then
  // the 2x2 DCs) or, when keep is false, none; then the reconstruction of the four pairs.
  void CodeChromaResidual(uint8_t* recon, uint8_t* chromaGrid, const H264BlockEntry* blocks, bool keep);
  // The 8x8 luma prediction of quadrant q from one reference plane.
  void PredictLumaQuadrant(uint8_t* destination, const uint8_t* plane, PackedMV mv, int quadrant);

  int sliceStartRow_ = 0;
  bool sliceOpen_ = false;  // a slice header was written and its end not yet
  int bandPass_ = 0;        // passes of the picture body since the picture header
  int sliceStartAddress_ = 0;
  MBInfo* sliceStartRecord_ = nullptr;
  int leftBoundary_ = 0;  // 4 x the first column of the slice in the slice's first row
  int remainderLeft_ = 0;
  int sliceLength_ = 0;
  bool sliceHasMacroblock_ = false;
  bool leftAvailable_ = false;
  bool aboveAvailable_ = false;
  bool aboveRightAvailable_ = false;
  bool aboveLeftAvailable_ = false;
  int skipRun_ = 0;
  int previousQp_ = 0;
  int currentQp_ = 0;
  int intraMbTypeOffset_ = 0;
  bool noPartition_ = true;
  uint32_t intra4x4Penalty_ = 0;
  int chromaPenalty_ = 0;
  const MBInfo* colocated_ = nullptr;
  int decimationScore_ = 9999;
  bool deblockPicture_ = false;
  int paddedLumaLines_ = 0;  // lines of the picture padded so far (deblocking pictures)
  int paddedChromaLines_ = 0;
  int notifiedRows_ = 0;  // rows the row listener has heard of

  // Macroblock-pair state: the picture is coded as pairs, the current macroblock is a field
  // one or the bottom one of its pair, the stride its rows step by, the pair availability
  // (left, above, above-right, above-left pairs inside the slice) and the field state of
  // those pairs.
  bool pairs_ = false;
  bool fieldMb_ = false;
  bool bottomMb_ = false;
  int mbStride_ = 0;
  int pairRow_ = 0;
  int pairColumn_ = 0;
  int sliceStartPair_ = 0;
  bool pairAvailable_[4] = {};  // A, B, C, D
  bool pairField_[4] = {};
  bool topSkipped_ = false;
  uint8_t fieldScratch_[32 * 24] = {};
  // The predictions of the intra 16x16 (or chroma) modes measured for the current macroblock,
  // one per mode in the block order of the prediction buffers.
  alignas(16) uint8_t intraCandidates_[4][256] = {};

  // Results of the macroblock analysis for the writer.
  uint8_t intra4x4Codes_[16] = {};
  int intra16x16Mode_ = 2;
  int chromaMode_ = 0;
  int lumaDcCount_ = 0;
  int chromaDcCount_[2] = {};
  int chromaAcCount_[2] = {};
  int luma8x8Count_[4] = {};
  PackedMV mvPredictors_[5] = {};
  PackedMV skipVector_ = {};
  PackedMV directVectors_[2] = {};
  int directRefs_[2] = {};

  H264SliceLayout sliceLayout_;
  int32_t limiterEstimate_ = 0;
  int32_t sliceStartBits_ = 0;

  // The parameter set being written, kept from group to group of pictures.
  std::vector<uint8_t> headerRbsp_;
  int32_t entropyMode_ = 0;
  int32_t initialQpBase_ = kH264InitialQpBase;
  int32_t sliceQp_ = 0;
  uint32_t frameNumber_ = 0;

  // Access-unit bookkeeping of the delimiters and timing messages.
  bool delimiterWritten_ = false;
  bool bufferingPeriodWritten_ = false;
  uint32_t accessUnitsSinceBufferingPeriod_ = 0;
  uint32_t codedPictures_ = 0;
  int32_t displayOrigin_ = 0;  // the display number of coding position 0

  uint8_t* lumaGrid_ = nullptr;
  uint8_t* chromaGrid_ = nullptr;
  int16_t* dcArea_ = nullptr;
  uint8_t* secondWorkArea_ = nullptr;
  int16_t* neighbour_[8] = {};
  H264BlockEntry lumaBlocks_[2][16] = {};
  H264BlockEntry chromaBlocks_[2][4] = {};
};

}  // namespace orx::venc
