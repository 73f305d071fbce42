// Own bodies of the MMX and integer-SSE preprocessing cores, which the factories build only
// for processors without SSE2.
#include "venc/dsp/not_built.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {

void CPreprocCoreMMX::FilterCombRows(uint8_t*, int, int, int) {
  ReportNotBuilt("CPreprocCoreMMX", "FilterCombRows");
}
void CPreprocCoreMMX::FilterCombBlock16(uint8_t*, uint8_t*, int) {
  ReportNotBuilt("CPreprocCoreMMX", "FilterCombBlock16");
}
void CPreprocCoreMMX::FilterCombRowsTwoSource(uint8_t*, uint8_t*, int, int) {
  ReportNotBuilt("CPreprocCoreMMX", "FilterCombRowsTwoSource");
}
void CPreprocCoreMMX::FilterCombRowsWithTop(uint8_t*, int, int, int, uint8_t*) {
  ReportNotBuilt("CPreprocCoreMMX", "FilterCombRowsWithTop");
}
void CPreprocCoreXMM::FilterCombRows(uint8_t*, int, int, int) {
  ReportNotBuilt("CPreprocCoreXMM", "FilterCombRows");
}
void CPreprocCoreXMM::FilterCombBlock16(uint8_t*, uint8_t*, int) {
  ReportNotBuilt("CPreprocCoreXMM", "FilterCombBlock16");
}
void CPreprocCoreXMM::FilterCombRowsTwoSource(uint8_t*, uint8_t*, int, int) {
  ReportNotBuilt("CPreprocCoreXMM", "FilterCombRowsTwoSource");
}
void CPreprocCoreXMM::FilterCombRowsWithTop(uint8_t*, int, int, int, uint8_t*) {
  ReportNotBuilt("CPreprocCoreXMM", "FilterCombRowsWithTop");
}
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
