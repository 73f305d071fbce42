// The transcode engine's API under hostile arguments and call orders: every entry with no
// record or a record too small, before a configuration, a target or Run, twice in a row; and
// every entry with a handle that is no engine (a block never made by QVATengine_Create, an
// engine released before), which answers 28 without reading it. Each row runs on a new engine.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/transcode/tengine.h"

namespace orx::test {
namespace {

// The call makes its own arguments and returns the one status to compare. The bad-handle test runs
// the same call but ignores the expected field.
struct EngineCall {
  const char* what;
  std::function<QVAStatus(QVAHandle)> call;
  QVAStatus expected;  // on a new engine
};

// Built on the first call and shared by both tests, so a new row is tried on a new engine and on
// three bad handles as well.
const std::vector<EngineCall>& EngineCalls() {
  static const std::vector<EngineCall> calls = {
      {"SetConfig with no record", [](QVAHandle e) { return QVATengine_SetConfig(e, nullptr); }, QVA_ERR_BADARG},
      {"GetConfig with no record", [](QVAHandle e) { return QVATengine_GetConfig(e, nullptr); }, QVA_ERR_BADARG},
      {"OpenTarget with no record",
       [](QVAHandle e) { return QVATengine_OpenTarget(e, nullptr, 0, nullptr, nullptr, nullptr, 0); }, QVA_ERR_BADARG},
      {"OpenTargetFile with no name",
       [](QVAHandle e) { return QVATengine_OpenTargetFile(e, nullptr, 0, nullptr); }, QVA_ERR_BADARG},
      {"OpenSource with no name", [](QVAHandle e) { return QVATengine_OpenSource(e, nullptr, nullptr, nullptr, 0); },
       QVA_ERR_BADARG},
      {"OpenSourceFile with no name", [](QVAHandle e) { return QVATengine_OpenSourceFile(e, nullptr, 1, nullptr, 0); },
       QVA_ERR_BADARG},
      {"Run with no target", [](QVAHandle e) { return QVATengine_Run(e, 0); }, QVA_ERR_EMPTYGRAPH},
      {"DeliverVideo of nothing before Run",
       [](QVAHandle e) { return QVATengine_DeliverVideo(e, nullptr, 0, nullptr, 0); }, QVA_ERR_UNSUPPORTED},
      {"DeliverAudio of nothing before Run",
       [](QVAHandle e) { return QVATengine_DeliverAudio(e, nullptr, 0, nullptr, 0); }, QVA_ERR_UNSUPPORTED},
      {"Stop twice before Run", [](QVAHandle e) {
         // This status is dropped; the row answers for the second call, which must succeed as a
         // repeat.
         QVATengine_Stop(e, 0);
         return QVATengine_Stop(e, 0);
       }, QVA_SUCCESS},
      {"Disconnect twice before Run", [](QVAHandle e) {
         QVATengine_Disconnect(e, 0);
         return QVATengine_Disconnect(e, 0);
       }, QVA_SUCCESS},
      {"StartWatchdog twice, then stopped", [](QVAHandle e) {
         QVATengine_StartWatchdog(e, 10, 1000, 0);
         // Kept before the stop below, so that the row reports the second start, and the watchdog
         // is stopped before the test releases the engine.
         const QVAStatus again = QVATengine_StartWatchdog(e, 10, 1000, 0);
         QVATengine_StopWatchdog(e, 0);
         return again;
       }, QVA_SUCCESS},
      {"GetStatistics into nothing", [](QVAHandle e) { return QVATengine_GetStatistics(e, nullptr); }, QVA_ERR_BADARG},
      {"GetTargetVideoFormat into nothing",
       [](QVAHandle e) { return QVATengine_GetTargetVideoFormat(e, nullptr, sizeof(VideoMediaType)); }, QVA_ERR_BADARG},
      {"GetTargetVideoFormat of 0 bytes", [](QVAHandle e) {
         // A real record, so that the size of 0 is the only bad argument; the row above has it the
         // other way round, null with the full size.
         VideoMediaType format{};
         return QVATengine_GetTargetVideoFormat(e, &format, 0);
       }, QVA_ERR_BADARG},
      {"ReadOutput with no target", [](QVAHandle e) { return QVATengine_ReadOutput(e, 0, nullptr, nullptr); },
       QVA_ERR_UNSUPPORTED},
      {"ReleaseOutput of nothing", [](QVAHandle e) { return QVATengine_ReleaseOutput(e, nullptr); }, QVA_ERR_BADARG},
  };
  return calls;
}

TEST(TengineHostileCalls, EveryEntryAnswersItsDefinedError) {
  for (const EngineCall& row : EngineCalls()) {
    QVAHandle engine = nullptr;
    // Without an engine no row means anything, so this ends the test, while the EXPECT checks
    // below let the remaining rows run after a wrong answer.
    ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);
    EXPECT_EQ(row.call(engine), row.expected) << row.what;
    EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS) << row.what;
  }
}

TEST(TengineHostileCalls, AHandleThatIsNoEngineAnswersBadHandle) {
  // Stays valid memory for the whole test, so only its never having been created makes it a bad
  // handle.
  alignas(16) unsigned char neverCreated[4096] = {};
  QVAHandle released = nullptr;
  ASSERT_EQ(QVATengine_Create(&released), QVA_SUCCESS);
  // The variable keeps the old address. The test creates no engine after this, as a new one might
  // get the same address and make the handle good again.
  ASSERT_EQ(QVATengine_Release(released), QVA_SUCCESS);
  for (QVAHandle handle : {static_cast<QVAHandle>(nullptr), static_cast<QVAHandle>(neverCreated), released}) {
    // The handle has to be judged before the arguments: a row that answers QVA_ERR_BADARG or
    // QVA_SUCCESS on an engine must answer QVA_ERR_BADHANDLE here.
    for (const EngineCall& row : EngineCalls()) EXPECT_EQ(row.call(handle), QVA_ERR_BADHANDLE) << row.what;
    // For the released engine this is a second release, which must fail like the others.
    EXPECT_EQ(QVATengine_Release(handle), QVA_ERR_BADHANDLE);
  }
}

}  // namespace
}  // namespace orx::test
