// Harness entries of the H.264 deblocking slots (74, 76, 78, 81) against the plain class, with
// the strength words the encoder passes (0x04040404 or bytes 0..3) and threshold records within
// its table's contract. Horizontal edges lie on 16-byte aligned rows of a stride that is a
// multiple of 16; vertical edges at any column and stride, 16 or 8 luma rows, 8 or 4 chroma rows.
#include <cstdint>
#include <sstream>

#include "tests/venc/dsp/check/core_scenario.h"
#include "tests/venc/dsp/check/h264_edges.h"

namespace orx::dsp::check {
namespace {

constexpr int kTrials = 2000;
// Kept small: the benchmark copies the plane before every call.
constexpr size_t kPlaneSize = 32 * 16;

enum class Edge { kLumaHorizontal, kChromaHorizontal, kLumaVertical, kChromaVertical };

// Arguments: 0 stride, 1 offset of p0, 2 distance from p0 to q0, 3 strength word, 4 rows.
CoreScenario DeblockScenario(Edge kind) {
  CoreScenario s;
  s.buffers = {{kPlaneSize, true}, {16}};
  s.generate = [kind](Rng& rng, CoreCall& call) {
    uint8_t* record = call.buffer[1];
    DrawThresholdRecord(rng, record);
    if (call.first) {  // a typical edge: a middle row of the table, strengths 2
      const uint8_t typical[8] = {40, 8, 0, 1, 1, 2, 2, 0};
      for (int i = 0; i < 8; ++i) record[i] = typical[i];
    }
    const bool horizontal = kind == Edge::kLumaHorizontal || kind == Edge::kChromaHorizontal;
    const bool chroma = kind == Edge::kChromaHorizontal || kind == Edge::kChromaVertical;
    int stride, offset, rows;
    if (horizontal) {
      stride = call.first ? 16 : 16 * rng.Uniform(1, 4);
      offset = 3 * stride + 16 * rng.Uniform(0, stride / 16 - 1);
      rows = 16;
    } else {
      // Room for p3 and q3 of both components around the edge.
      stride = call.first ? 16 : rng.Uniform(chroma ? 16 : 8, 32);
      rows = chroma ? (call.first || rng.Chance(50) ? 8 : 4) : (call.first || rng.Chance(50) ? 16 : 8);
      offset = chroma ? 6 + rng.Uniform(0, stride - 16) : 3 + rng.Uniform(0, stride - 8);
    }
    const int distance = horizontal ? stride : chroma ? 2 : 1;
    call.arg[0] = stride;
    call.arg[1] = offset;
    call.arg[2] = distance;
    call.arg[3] = static_cast<int>(call.first ? 0x02020202u : DrawStrengths(rng));
    call.arg[4] = rows;
    if (!call.first && rng.Chance(5)) return;  // random bytes: lines rarely pass
    uint8_t* p0 = call.buffer[0] + offset;
    const std::ptrdiff_t across = horizontal ? stride : chroma ? 2 : 1;
    const std::ptrdiff_t along = horizontal ? 1 : stride;
    for (int component = 0; component < (chroma && !horizontal ? 2 : 1); ++component) {
      DrawH264Edges(rng, p0 + component, p0 + component + distance, across, along, rows, record[0], record[1]);
    }
  };
  s.run = [kind](CoreSet& cores, CoreCall& call) -> int64_t {
    alignas(128) static uint8_t workArea[1024];
    CMBCore& core = *cores.mb;
    if (core.scratch == nullptr) core.scratch = workArea;
    uint8_t* p0 = call.buffer[0] + call.arg[1];
    uint8_t* q0 = p0 + call.arg[2];
    const uint32_t strengths = static_cast<uint32_t>(call.arg[3]);
    const uint8_t* record = call.buffer[1];
    switch (kind) {
      case Edge::kLumaHorizontal:
        return core.DeblockLumaHorzEdge(p0, q0, call.arg[0], strengths, record);
      case Edge::kChromaHorizontal:
        core.DeblockChromaHorzEdge(p0, q0, call.arg[0], strengths, record);
        break;
      case Edge::kLumaVertical:
        core.DeblockLumaVertEdge(p0, q0, call.arg[0], strengths, record, call.arg[4]);
        break;
      case Edge::kChromaVertical:
        core.DeblockChromaVertEdge(p0, q0, call.arg[0], strengths, record, call.arg[4]);
        break;
    }
    return 0;
  };
  s.describe = [](const CoreCall& c) {
    std::ostringstream out;
    out << "stride " << c.arg[0] << ", offset " << c.arg[1] << ", q0 at +" << c.arg[2] << ", bS 0x" << std::hex
        << static_cast<uint32_t>(c.arg[3]) << std::dec << ", rows " << c.arg[4] << ", record";
    for (int i = 0; i < 8; ++i) out << " " << int(c.buffer[1][i]);
    return out.str();
  };
  return s;
}

const bool kRegistered = RegisterKernels({
    CoreScenarioEntry(Family::kMBCore, 74, "DeblockLumaHorzEdge", "", "exact, against the plain class", kTrials,
                      DeblockScenario(Edge::kLumaHorizontal)),
    CoreScenarioEntry(Family::kMBCore, 76, "DeblockChromaHorzEdge", "", "exact, against the plain class", kTrials,
                      DeblockScenario(Edge::kChromaHorizontal)),
    CoreScenarioEntry(Family::kMBCore, 78, "DeblockLumaVertEdge", "", "exact, against the plain class", kTrials,
                      DeblockScenario(Edge::kLumaVertical)),
    CoreScenarioEntry(Family::kMBCore, 81, "DeblockChromaVertEdge", "", "exact, against the plain class", kTrials,
                      DeblockScenario(Edge::kChromaVertical)),
});

}  // namespace
}  // namespace orx::dsp::check
