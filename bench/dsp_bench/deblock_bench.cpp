// The H.264 and VC-1 deblocking slots timed on their own: each iteration filters 64 different
// edges (lines drawn so that the edge tests pass and fail about equally, strength words,
// threshold records and PQUANT values as the encoders pass them) after restoring their samples
// with one bulk copy. The copy alone is timed as the pair's baseline, which the ratio table subtracts, so the
// ratio compares the kernels without the harness's per-call plane copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/dsp_bench/ratio_reporter.h"
#include "tests/venc/dsp/check/h264_edges.h"
#include "tests/venc/dsp/check/vc1_edges.h"

namespace orx::dsp::check {
namespace {

constexpr int kEdges = 64;
constexpr int kStride = 16;
constexpr int kPlaneBytes = 16 * kStride;  // 16 lines of 16 bytes: room for p3..q3 either way

// The VC-1 kinds must stay after the H.264 ones, because Vc1() and RegisterEdge tell the two apart
// with kind >= kVc1Horizontal.
enum class Edge {
  kLumaHorizontal,
  kChromaHorizontal,
  kLumaVertical,
  kChromaVertical,
  // VC-1, an edge of the lengths the encoder filters: four segments of luma, two of each
  // interleaved chroma component.
  kVc1Horizontal,
  kVc1HorizontalMasked,
  kVc1Vertical,
  kVc1VerticalMasked,
};

// The inputs of one slot. The constructor draws pristine once; Filter works in planes, which
// Restore refills, so each timed pass starts from unfiltered samples. For the VC-1 kinds only byte
// 0 of a record is set, and words stays unset.
struct EdgeSet {
  Edge kind;
  alignas(64) uint8_t pristine[kEdges * kPlaneBytes];
  alignas(64) uint8_t planes[kEdges * kPlaneBytes];
  uint8_t records[kEdges][8];
  uint32_t words[kEdges];

  explicit EdgeSet(Edge edge) : kind(edge) {
    Rng rng(HarnessSeed());
    const bool horizontal = kind == Edge::kLumaHorizontal || kind == Edge::kChromaHorizontal;
    const bool chroma = kind == Edge::kChromaHorizontal || kind == Edge::kChromaVertical;
    for (int e = 0; e < kEdges; ++e) {
      uint8_t* plane = pristine + e * kPlaneBytes;
      for (int i = 0; i < kPlaneBytes; ++i) plane[i] = static_cast<uint8_t>(rng.Uniform(0, 255));
      if (Vc1()) {
        DrawVc1Edge(rng, plane, e);
        continue;
      }
      do {
        DrawThresholdRecord(rng, records[e]);
      } while (records[e][0] == 0);  // alpha 0 filters nothing
      words[e] = DrawStrengths(rng);
      // A word of four zero strengths is replaced by strength 2 in each of its bytes, so no H.264
      // edge goes in with all strengths zero.
      if (words[e] == 0) words[e] = 0x02020202;
      // A horizontal chroma edge is 16 bytes long, 8 of each interleaved component; a vertical one
      // crosses 8 rows.
      const int lines = horizontal ? 16 : chroma ? 8 : 16;
      uint8_t* p0 = P0(plane);
      // Only vertical chroma needs a second pass: its components alternate by byte, so the second
      // starts one byte on and both step by 2 across the edge. Along a horizontal chroma edge one
      // run of 16 bytes covers both.
      for (int component = 0; component < (chroma && !horizontal ? 2 : 1); ++component) {
        DrawH264Edges(rng, p0 + component, p0 + component + Distance(), horizontal ? kStride : chroma ? 2 : 1,
                      horizontal ? 1 : kStride, lines, records[e][0], records[e][1]);
      }
    }
    std::memcpy(planes, pristine, sizeof planes);
  }
  bool Vc1() const { return kind >= Edge::kVc1Horizontal; }
  // P1 of the first line of a VC-1 edge; the slots take the row of P5 for horizontal edges.
  static constexpr int kVc1VerticalColumn = 4;
  // Places the samples where FilterVc1 will filter them, so the offsets, steps and lengths in the
  // two switches have to change together.
  void DrawVc1Edge(Rng& rng, uint8_t* plane, int e) {
    records[e][0] = static_cast<uint8_t>(rng.Uniform(1, 31));  // PQUANT
    switch (kind) {
      case Edge::kVc1Horizontal:
        DrawEdges(rng, plane, 1, kStride, 16, records[e][0]);
        break;
      case Edge::kVc1HorizontalMasked:
        DrawEdges(rng, plane, 2, kStride, 8, records[e][0]);
        DrawEdges(rng, plane + 1, 2, kStride, 8, records[e][0]);
        break;
      case Edge::kVc1Vertical:
        DrawEdges(rng, plane + kVc1VerticalColumn, kStride, 1, 16, records[e][0]);
        break;
      default:
        // With a step of 2, P1 to P8 of the first component lie in bytes 0 to 14 of a row and
        // those of the second in 1 to 15, which just fits the stride.
        DrawEdges(rng, plane, kStride, 2, 8, records[e][0]);
        DrawEdges(rng, plane + 1, kStride, 2, 8, records[e][0]);
        break;
    }
  }
  void FilterVc1(CMBCore& core, uint8_t* plane, int e) {
    const int pquant = records[e][0];
    switch (kind) {
      case Edge::kVc1Horizontal:
        // The samples were drawn from row 0 and the edge lies between rows 3 and 4, so the slot
        // gets the row at byte 64. The vertical slots get the column of P1 instead.
        core.DeblockHorzEdgeVc1(plane + 4 * kStride, kStride, pquant, 4);
        break;
      case Edge::kVc1HorizontalMasked:
        core.DeblockHorzEdgeMaskedVc1(plane + 4 * kStride, kStride, pquant, 3, 2);
        break;
      case Edge::kVc1Vertical:
        core.DeblockVertEdgeVc1(plane + kVc1VerticalColumn, kStride, pquant, 4);
        break;
      default:
        core.DeblockVertEdgeMaskedVc1(plane, kStride, pquant, 3, 2);
        break;
    }
  }
  bool Horizontal() const { return kind == Edge::kLumaHorizontal || kind == Edge::kChromaHorizontal; }
  // Bytes from p0 to q0 across the edge. Like Horizontal() and P0(), it describes the H.264 kinds
  // only.
  int Distance() const { return Horizontal() ? kStride : kind == Edge::kChromaVertical ? 2 : 1; }
  // Leaves room for three more samples on both sides. For horizontal edges p0 is in row 7, so p3
  // to q3 take rows 4 to 11. For vertical luma they take columns 3 to 10, and for vertical chroma,
  // two bytes apart, columns 0 to 14 with the second component in 1 to 15.
  uint8_t* P0(uint8_t* plane) const { return plane + (Horizontal() ? 7 * kStride : 6); }

  void Restore() { std::memcpy(planes, pristine, sizeof planes); }
  void Filter(CMBCore& core) {
    for (int e = 0; e < kEdges; ++e) {
      if (Vc1()) {
        FilterVc1(core, planes + e * kPlaneBytes, e);
        continue;
      }
      uint8_t* p0 = P0(planes + e * kPlaneBytes);
      uint8_t* q0 = p0 + Distance();
      switch (kind) {
        case Edge::kLumaHorizontal:
          benchmark::DoNotOptimize(core.DeblockLumaHorzEdge(p0, q0, kStride, words[e], records[e]));
          break;
        case Edge::kChromaHorizontal:
          core.DeblockChromaHorzEdge(p0, q0, kStride, words[e], records[e]);
          break;
        case Edge::kLumaVertical:
          core.DeblockLumaVertEdge(p0, q0, kStride, words[e], records[e], 16);
          break;
          default:
          core.DeblockChromaVertEdge(p0, q0, kStride, words[e], records[e], 8);
          break;
      }
    }
    benchmark::ClobberMemory();
  }
};

void RegisterEdge(const char* name, Edge kind, const Variant& running) {
  const std::string base =
      std::string(kind >= Edge::kVc1Horizontal ? "VC-1 deblocking, 64 edges: " : "H.264 deblocking, 64 edges: ") +
      name;
  // The three benchmarks below share this one set, so they filter identical edges; that works
  // because each iteration restores planes before using them.
  auto edges = std::make_shared<EdgeSet>(kind);
  auto subject = std::make_shared<CoreSet>(MakeVariantCores(running));
  auto reference = std::make_shared<CoreSet>(MakeReferenceCores());
  // Lent to the cores that come without a scratch area; one that has its own keeps it. It is
  // static because the benchmarks run after this function has returned, and all borrowing cores
  // write to the same bytes.
  alignas(128) static uint8_t workArea[1024];
  for (CoreSet* cores : {subject.get(), reference.get()}) {
    if (cores->mb->scratch == nullptr) cores->mb->scratch = workArea;
  }
  benchmark::RegisterBenchmark((base + "/" + running.name).c_str(), [edges, subject](benchmark::State& state) {
    for (auto _ : state) {
      edges->Restore();
      edges->Filter(*subject->mb);
    }
  });
  benchmark::RegisterBenchmark((base + "/reference").c_str(), [edges, reference](benchmark::State& state) {
    for (auto _ : state) {
      edges->Restore();
      edges->Filter(*reference->mb);
    }
  });
  // RatioReporter looks this entry up by its "/baseline" ending and subtracts it from the other
  // two, so its loop must do the same Restore as theirs.
  benchmark::RegisterBenchmark((base + "/baseline").c_str(), [edges](benchmark::State& state) {
    for (auto _ : state) {
      edges->Restore();
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace

void RegisterDeblockingKernels(const Variant& running) {
  RegisterEdge("luma horizontal", Edge::kLumaHorizontal, running);
  RegisterEdge("luma vertical", Edge::kLumaVertical, running);
  RegisterEdge("chroma horizontal", Edge::kChromaHorizontal, running);
  RegisterEdge("chroma vertical", Edge::kChromaVertical, running);
  RegisterEdge("horizontal (slot 55)", Edge::kVc1Horizontal, running);
  RegisterEdge("horizontal chroma (slot 56)", Edge::kVc1HorizontalMasked, running);
  RegisterEdge("vertical (slot 57)", Edge::kVc1Vertical, running);
  RegisterEdge("vertical chroma (slot 58)", Edge::kVc1VerticalMasked, running);
}

}  // namespace orx::dsp::check
