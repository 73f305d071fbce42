// The trace printer: mask filtering, the time prefix, trailing line ends and long messages.
#include <gtest/gtest.h>

#include <string>

#include "engine/text/engine_trace.h"
#include "framework/qva_clock.h"

namespace {

// Trace lines are printed through the engine, captured from stdout and compared whole, with the
// clock under the test's control. The global mask, the time source and this fake time are shared
// by the tests, so a test sets the ones it needs before it prints.
uint64_t g_fakeNow = 0;
uint64_t FakeClock() { return g_fakeNow; }

class EngineTrace : public ::testing::Test {
 protected:
  // The mask and time source outlive a test, so both are set back here, even after a failed
  // assertion.
  void TearDown() override {
    QVAengine_SetGlobalTraceMask(0);
    QVASetTimeSource(nullptr);
  }
  // The message goes in as an argument to "%s", so a percent sign in it is not taken as a format.
  static std::string Printed(const EngineTraceSource* source, uint32_t level, const std::string& message) {
    testing::internal::CaptureStdout();
    QVAengine_Trace(source, level, "%s", message.c_str());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(EngineTrace, MasksDecideWhetherALinePrints) {
  EXPECT_EQ(Printed(nullptr, 2, "silent\n"), "");  // global mask 0, as in every export
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR);
  EXPECT_EQ(Printed(nullptr, 2, "still silent"), "");
  // Trailing line ends of either kind are dropped and one "\n" is added, also when the message had
  // none.
  EXPECT_EQ(Printed(nullptr, 1, "error\r\n\r\n"), "error\n");
  // The record's mask admits level 2 although the global mask holds just the error flag.
  const EngineTraceSource source{ENGINEDEBUG_FLAG_TRACE, 0};
  EXPECT_EQ(Printed(&source, 2, "by the record's mask"), "by the record's mask\n");
  QVAengine_SetGlobalTraceMask(0);
  EXPECT_EQ(Printed(&source, 1, "no"), "");
}

TEST_F(EngineTrace, ElapsedPrefixCountsFromTheRecordsCreation) {
  QVASetTimeSource(FakeClock);
  g_fakeNow = 51234;
  const EngineTraceSource source{ENGINEDEBUG_FLAG_TRACE | ENGINEDEBUG_FLAG_ELLAPSED, 50000};
  // 51234 - 50000 is 1234, padded to six digits.
  EXPECT_EQ(Printed(&source, 2, "QVAgraph_Create() enter\n"), "001234:QVAgraph_Create() enter\n");
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR | ENGINEDEBUG_FLAG_ELLAPSED);
  EXPECT_EQ(Printed(nullptr, 1, "x"), "000000:x\n");  // no record: 0 ms
  // Past six digits of milliseconds the count keeps every digit and its colon.
  struct Row {
    uint64_t now;
    const char* printed;
  };
  const Row rows[] = {{999999, "999999:y\n"}, {1000000, "1000000:y\n"}, {12345678, "12345678:y\n"}};
  // With a creation time of 0, the printed count equals the fake time.
  const EngineTraceSource fromZero{ENGINEDEBUG_FLAG_TRACE | ENGINEDEBUG_FLAG_ELLAPSED, 0};
  for (const Row& row : rows) {
    g_fakeNow = row.now;
    EXPECT_EQ(Printed(&fromZero, 2, "y"), row.printed) << row.now;
  }
}

TEST_F(EngineTrace, LongMessagesAreCutToTheLine) {
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR);
  const std::string printed = Printed(nullptr, 1, std::string(2000, 'a'));
  // The line size counts the final "\n", so one character fewer is left for text.
  EXPECT_EQ(printed, std::string(kEngineTraceLineSize - 1, 'a') + "\n");
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR | ENGINEDEBUG_FLAG_ELLAPSED);
  const std::string prefixed = Printed(nullptr, 1, std::string(2000, 'b'));
  // The prefix shares the same limit: its seven characters and the "\n" leave kEngineTraceLineSize
  // - 8 for the message.
  EXPECT_EQ(prefixed.size(), kEngineTraceLineSize);
  EXPECT_EQ(prefixed.substr(0, 8), "000000:b");
}

}  // namespace
