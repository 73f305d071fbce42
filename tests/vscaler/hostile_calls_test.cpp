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
  // A record of length 0 leaves its size to the sender, but is read only within its buffer: one
  // whose buffer holds the 16-byte head alone is refused, while the bytes after it (a whole
  // format, here) are not read; a record whose buffer holds the whole format is taken.
  for (const uint32_t capacity : {16u, static_cast<uint32_t>(sizeof(VideoMediaType))}) {
    const QVAStatus expected = capacity < sizeof(VideoMediaType) ? QVA_ERR_FORMAT : QVA_SUCCESS;
    rows.push_back({"a format record of length 0 in a buffer of " + std::to_string(capacity) + " bytes",
                    [capacity](ComponentInstance* i) {
                      VideoMediaType format = vscaler::test::VideoFormat(QVA_MSUBTYPE_YUV420, 176, 144);
                      ComponentBuffer buffer{};
                      buffer.flags = QVA_FORMATRECORD_VIDEO;
                      buffer.data = reinterpret_cast<uint8_t*>(&format);
                      buffer.length = 0;
                      buffer.capacity = capacity;
                      i->methods.QVAComp_GetInputPin(i, 0, nullptr, nullptr);
                      return i->methods.QVAComp_PushInput(i, 0, &buffer, 0, nullptr);
                    },
                    expected});
  }
  RunHostileCalls(library, rows);
}

}  // namespace
}  // namespace orx::test
