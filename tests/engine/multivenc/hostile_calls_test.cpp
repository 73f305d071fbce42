// MULTIVENC's method table under hostile arguments and call orders: the built-in component
// created by name through the engine's loader, as the transcode engine creates it, every row on
// a new instance.
#include <gtest/gtest.h>

#include "engine/catalogue/component_loader.h"
#include "engine/multivenc/multivenc.h"
#include "engine/transcode/tengine.h"
#include "tests/engine/transcode/real_encode.h"
#include "tests/support/test_paths.h"
#include "tests/support/component_call_table.h"

namespace orx::test {
namespace {

TEST(MultiVEncHostileCalls, EveryMethodAnswersItsDefinedError) {
  InstallRealComponents(MakeTempDir("multivenc-hostile"), false);
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);  // registers MULTIVENC
  // The loader forgets the built-in entry with its last instance: each row registers it again,
  // as each transcode engine's set-up does.
  const InstanceSource source{[] {
                                MultiVEnc_Register();
                                ComponentInstance* instance = CompCreateByName("MULTIVENC", 0, 0);
                                EXPECT_NE(instance, nullptr) << CompLastCreateFailure();
                                return instance;
                              },
                              CompUnload, QVA_ERR_NOTFOUND};
  std::vector<HostileCall> rows = CommonHostileCalls({sizeof(VideoMediaType), sizeof(VideoMediaType)});
  // MULTIVENC's pin callback is its one input's, whatever input pin is named.
  std::erase_if(rows, [](const HostileCall& row) { return row.what == "SetPinCallback input pin 5"; });
  RunHostileCalls(source, rows);
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
}

}  // namespace
}  // namespace orx::test
