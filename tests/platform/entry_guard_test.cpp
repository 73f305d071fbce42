// The entry guard: what a body answers passes through; what it throws becomes the entry's failure
// answer and one debugger line that names the entry and the exception.
#include "platform/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "tests/support/debug_capture.h"

namespace orx::platform {
namespace {

class EntryGuardLines : public ::testing::Test {
 protected:
  // Declared before capture_, because members are built in this order and destroyed in reverse:
  // the string exists before the capture that is given it, and outlives it.
  std::string lines_;
  orx::test::DebugCapture capture_{lines_};
};

enum class Thrown { kRuntimeError, kBadAlloc, kNotAStandardException };

[[noreturn]] void Throw(Thrown kind) {
  switch (kind) {
    case Thrown::kRuntimeError:
      throw std::runtime_error("the body gave up");
    case Thrown::kBadAlloc:
      throw std::bad_alloc();
    case Thrown::kNotAStandardException:
      // An int does not derive from std::exception, so there is no what() text to report.
      throw 42;
  }
  // Reached only by a value outside the enumerators; returning from a [[noreturn]] function would
  // be undefined.
  throw 0;
}

TEST_F(EntryGuardLines, AThrownExceptionAnswersTheFailureWithOneLine) {
  struct Row {
    const char* name;
    Thrown thrown;
    const char* line;
  };
  const Row rows[] = {
      {.name = "standard exception",
       .thrown = Thrown::kRuntimeError,
       .line = "Entry: stopped by an exception (the body gave up); answered -7\n"},
      {.name = "allocation failure",
       .thrown = Thrown::kBadAlloc,
       .line = "Entry: stopped by an exception (std::bad_alloc); answered -7\n"},
      {.name = "anything else thrown",
       .thrown = Thrown::kNotAStandardException,
       .line = "Entry: stopped by an exception (not a standard exception); answered -7\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the second row would compare against two lines.
    lines_.clear();
    // The lambda spells out int because its body returns nothing, so void would be deduced.
    EXPECT_EQ(GuardEntry("Entry", -7, [&]() -> int { Throw(row.thrown); }), -7);
    EXPECT_EQ(lines_, row.line);
  }
}

TEST_F(EntryGuardLines, WhatTheBodyAnswersPassesThroughWithoutALine) {
  // The failure answer 5 differs from both body answers, so a mix-up would show, even for zero.
  EXPECT_EQ(GuardEntry("Entry", 5u, [] { return 0u; }), 0u);
  EXPECT_EQ(GuardEntry("Entry", 5u, [] { return 28u; }), 28u);
  EXPECT_EQ(lines_, "");
}

TEST_F(EntryGuardLines, AnEntryWithoutAnAnswerDropsTheException) {
  bool ran = false;
  GuardEntryWithoutAnswer("Callback", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(lines_, "");
  // lines_ was still empty just before, so the comparison below sees this call's output alone.
  GuardEntryWithoutAnswer("Callback", [] { Throw(Thrown::kRuntimeError); });
  EXPECT_EQ(lines_, "Callback: stopped by an exception (the body gave up); dropped\n");
}

}  // namespace
}  // namespace orx::platform
