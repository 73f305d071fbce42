// Own bodies of the MMX and integer-SSE macroblock cores, which the factories build only for
// processors without SSE2. The integer-SSE H.264 slots 67, 68, 80 and 82 are built already
// (h264_transform_xmm.cpp, prediction_average_xmm.cpp): the SSE2 and SSE3 classes inherit them.
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/not_built.h"

namespace orx::dsp {

int CMBCoreXMM::DeblockLumaHorzEdge(uint8_t*, uint8_t*, int, uint32_t, const uint8_t*) {
  ReportNotBuilt("CMBCoreXMM", "DeblockLumaHorzEdge");
}
void CMBCoreXMM::DeblockChromaHorzEdge(uint8_t*, uint8_t*, int, uint32_t, const uint8_t*) {
  ReportNotBuilt("CMBCoreXMM", "DeblockChromaHorzEdge");
}
void CMBCoreXMM::DeblockLumaVertEdge(uint8_t*, uint8_t*, int, uint32_t, const uint8_t*, int) {
  ReportNotBuilt("CMBCoreXMM", "DeblockLumaVertEdge");
}
int CMBCoreXMM::PredictIntra4x4Best(int16_t*, uint8_t*, const uint8_t*, const uint8_t*, int,
                                    uint32_t) {
  ReportNotBuilt("CMBCoreXMM", "PredictIntra4x4Best");
}
void CMBCoreXMM::DeblockChromaVertEdge(uint8_t*, uint8_t*, int, uint32_t, const uint8_t*, int) {
  ReportNotBuilt("CMBCoreXMM", "DeblockChromaVertEdge");
}

}  // namespace orx::dsp
