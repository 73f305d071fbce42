// The scaler's method table under hostile arguments and call orders: qvavscaler.so loaded by
// file name as the engine loads it, every row on a new instance.
#include <gtest/gtest.h>

#include "tests/support/call_sequence_replay.h"
#include "tests/support/component_call_table.h"
#include "tests/vscaler/video_format.h"

namespace orx::test {
namespace {

// The call fuzz target's recorded sequences (call_sequence_replay.h) run without a fault.
TEST(ScalerHostileCalls, RecordedCallSequencesRunClean) {
  ReplayCallSequences(SequenceTarget::kScaler, "vscaler_calls");
}

TEST(ScalerHostileCalls, EveryMethodAnswersItsDefinedError) {
  ComponentLibrary library{"qvavscaler.so"};
  std::vector<HostileCall> rows = CommonHostileCalls({sizeof(VideoMediaType), sizeof(VideoMediaType)});
  // Picture sizes of 0 and beyond what a frame can hold are refused; an odd size is too.
  struct Size {
    uint32_t width, height;
    QVAStatus expected;
  };
  for (const Size& size : {Size{0, 0, QVA_ERR_FORMAT}, Size{0, 144, QVA_ERR_FORMAT}, Size{176, 0, QVA_ERR_FORMAT},
                           Size{65536, 65536, QVA_ERR_FORMAT}, Size{0xFFFFFFFE, 2, QVA_ERR_FORMAT},
                           Size{2, 0xFFFFFFFE, QVA_ERR_FORMAT}, Size{3, 3, QVA_ERR_FORMAT},
                           Size{176, 144, QVA_SUCCESS}}) {
    rows.push_back(FormatPushRow("a format record of " + std::to_string(size.width) + "x" + std::to_string(size.height),
                                 vscaler::test::VideoFormat(QVA_MSUBTYPE_YUV420, size.width, size.height),
                                 QVA_FORMATRECORD_VIDEO, size.expected));
  }
  RunHostileCalls(library, rows);
}

}  // namespace
}  // namespace orx::test
