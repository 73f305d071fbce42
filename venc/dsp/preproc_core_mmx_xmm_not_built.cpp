// Own bodies of the MMX and integer-SSE preprocessing cores, which the factories build only
// for processors without SSE2.
#include "venc/dsp/not_built.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {

void CPreprocCoreXMM::MedianFilter(uint8_t*, int, int, int, int, int) {
  ReportNotBuilt("CPreprocCoreXMM", "MedianFilter");
}
void CPreprocCoreXMM::MedianFilterStep2(uint8_t*, int, int, int, int, int) {
  ReportNotBuilt("CPreprocCoreXMM", "MedianFilterStep2");
}
void CPreprocCoreXMM::MedianFilterBounded(uint8_t*, const uint8_t*, int, int, int, int, int, int,
                                          int, int) {
  ReportNotBuilt("CPreprocCoreXMM", "MedianFilterBounded");
}

}  // namespace orx::dsp
