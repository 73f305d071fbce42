// The audio encoder's method table under hostile arguments and call orders: libqvaaenc.so
// loaded by file name as the engine loads it, every row on a new instance.
#include <gtest/gtest.h>

#include "tests/support/component_call_table.h"

namespace orx::test {
namespace {

TEST(AencHostileCalls, EveryMethodAnswersItsDefinedError) {
  ComponentLibrary library{"libqvaaenc.so"};
  RunHostileCalls(library, CommonHostileCalls({sizeof(AudioMediaType), sizeof(AudioMediaType)}));
}

}  // namespace
}  // namespace orx::test
