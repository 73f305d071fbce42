// The scaler's method table under hostile arguments and call orders: qvavscaler.so loaded by
// file name as the engine loads it, every row on a new instance.
#include <gtest/gtest.h>

#include "tests/support/component_call_table.h"

namespace orx::test {
namespace {

TEST(ScalerHostileCalls, EveryMethodAnswersItsDefinedError) {
  ComponentLibrary library{"qvavscaler.so"};
  RunHostileCalls(library, CommonHostileCalls({sizeof(VideoMediaType), sizeof(VideoMediaType)}));
}

}  // namespace
}  // namespace orx::test
