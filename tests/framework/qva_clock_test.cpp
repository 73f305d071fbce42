/*
 * Checks the framework's clock, the routing of debug text and the breakpoint call. Time source,
 * verbosity and debug flags are process-wide, so each test that changes one restores it before it
 * ends; the check for the default verbosity of 3 depends on that.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/qva_component.h"
#include "tests/support/debug_capture.h"

namespace {

TEST(QvaClock, TimeNeverGoesBackAndCountsTheSleptTime) {
  uint64_t last = QVAGetTime();
  for (int i = 0; i < 100000; ++i) {
    const uint64_t now = QVAGetTime();
    // An assertion, so a clock that goes back stops the loop at once instead of failing up to
    // 100000 times.
    ASSERT_GE(now, last);
    last = now;
  }
  const uint64_t cyclesBefore = QVAGetCycles();
  const uint64_t before = QVAGetTime();
  QVASleep(1000);
  const uint64_t after = QVAGetTime();
  EXPECT_GE(after - before, 1000u);
  EXPECT_GT(QVAGetCycles(), cyclesBefore);
}

uint64_t FixedTime() { return 1000; }

TEST(QvaClock, TimeSourceCanBeReplacedForTests) {
  QVATimeSourceFn previous = QVASetTimeSource(FixedTime);
  EXPECT_EQ(QVAGetTime(), 1000u);
  // The setter hands back the source it replaces, here FixedTime, while restoring the real one.
  EXPECT_EQ(QVASetTimeSource(previous), FixedTime);
  EXPECT_NE(QVAGetTime(), 1000u);
}

TEST(QvaDebugOutput, LinesGoToTheVerbosityTargetsCutAt499Characters) {
  const std::string longText(700, 'q');
  // Bit 1 of the verbosity selects the console and bit 2 the debugger, so 3 writes to both and 0
  // to neither. The second row shows that percent signs in an argument are not formatted again.
  const struct {
    uint32_t verbosity;
    const char* format;
    std::string argument;
    std::string console;
    std::string debugger;
  } cases[] = {
      {3, "%s", longText, longText.substr(0, 499), longText.substr(0, 499)},
      {3, "%s", "100% done %d", "100% done %d", "100% done %d"},
      {1, "line %d\n", "", "line 7\n", ""},
      {2, "line %d\n", "", "", "line 7\n"},
      {0, "line %d\n", "", "", ""},
  };
  EXPECT_EQ(QVAGetVerbosity(), 3u);  // the default
  for (const auto& c : cases) {
    QVASetVerbosity(c.verbosity);
    orx::test::DebugCapture sink;
    testing::internal::CaptureStdout();
    // An empty argument marks the rows whose format takes a number.
    if (c.argument.empty()) QVADebugPrintf(c.format, 7);
    else QVADebugPrintf(c.format, c.argument.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.verbosity;
    EXPECT_EQ(sink.Text(), c.debugger) << c.verbosity;
  }
  QVASetVerbosity(3);

  orx::test::DebugCapture sink;
  testing::internal::CaptureStdout();
  // Written as it stands: the text is not a format, so %d and %s come out literally.
  QVAWriteText2("50%d%s\n", QVA_TEXT_CONSOLE | QVA_TEXT_DEBUGGER);
  QVADebugPrintf2("%s", "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "50%d%s\nx");
  EXPECT_EQ(sink.Text(), "50%d%s\nx");
}

TEST(QvaDebugOutput, BreakpointDoesNothingAtVerbosityZero) {
  EXPECT_EQ(QVAGetDebugFlags(), 0u);
  // Unlike the time source's setter, this one and QVASetVerbosity answer the new value.
  EXPECT_EQ(QVASetDebugFlags(QVA_DEBUG_EXIT), QVA_DEBUG_EXIT);
  EXPECT_EQ(QVASetVerbosity(0), 0u);
  testing::internal::CaptureStdout();
  QVABreakpoint(0x42, "would end the process %d", 1);  // returns: nothing printed, no exit
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  QVASetVerbosity(3);
  // The exit flag must be cleared before the next breakpoint, which at verbosity 3 would otherwise
  // end the test process.
  QVASetDebugFlags(0);
  testing::internal::CaptureStdout();
  QVABreakpoint(0x42, "reached %d\n", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "reached 2\n");
}

}  // namespace
