#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <thread>

#include "platform/host_sdk/utf16_text.h"
#include "platform/processor_count.h"

namespace orx {
namespace {

TEST(HostSdkText, Utf16RoundTripAndBounds) {
  const std::string text = "Log \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC.log";  // é and a clapper board
  std::u16string wide = host_sdk::Utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 14u);  // the clapper board takes a surrogate pair
  EXPECT_EQ(host_sdk::Utf16ToUtf8(wide.c_str()), text);
  // Cut at a character boundary within the byte limit, never inside a sequence.
  EXPECT_EQ(host_sdk::Utf16ToUtf8Bounded(wide.c_str(), 256, 6), "Log \xC3\xA9");
  EXPECT_EQ(host_sdk::Utf16ToUtf8Bounded(wide.c_str(), 256, 5), "Log ");
  EXPECT_EQ(host_sdk::Utf16ToUtf8Bounded(wide.c_str(), 256, 12), "Log \xC3\xA9t\xC3\xA9 ");
  // A copy keeps room for the terminator and never splits a surrogate pair.
  char16_t small[10];
  host_sdk::CopyToUtf16(small, 10, text);
  EXPECT_EQ(host_sdk::Utf16Length(small, 10), 8u);
  EXPECT_EQ(host_sdk::Utf16ToUtf8(small), "Log \xC3\xA9t\xC3\xA9 ");
  // Broken input becomes U+FFFD, never a read past the end.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(host_sdk::Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(host_sdk::Utf8ToUtf16("\xE2\x82"), std::u16string(1, 0xFFFD) + u"\xFFFD");
}

// A byte sequence that is well formed but names no character becomes one U+FFFD: an over-long
// '/' or terminator handed to the host would change a path or cut its text short, a surrogate's
// code would leave it an unpaired surrogate.
TEST(HostSdkText, SequencesOfNoCharacterBecomeReplacements) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"over-long slash", "a\xC0\xAF" "b", u"a\xFFFD" "b"},
      {"over-long terminator", "a\xC0\x80" "b", u"a\xFFFD" "b"},
      {"three-byte over-long dot", "\xE0\x80\xAE", u"\xFFFD"},
      {"four-byte over-long", "\xF0\x80\x80\xAF", u"\xFFFD"},
      {"high surrogate", "x\xED\xA0\x80", u"x\xFFFD"},
      {"surrogate pair in halves", "\xED\xA0\xBD\xED\xB2\xA9", u"\xFFFD\xFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD"},
      // The smallest of each length and the characters beside the surrogates stay.
      {"smallest forms", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", u"\x0080\x0800\xD800\xDC00"},
      {"beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\xD7FF\xE000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_sdk::Utf8ToUtf16(c.utf8), c.wide);
    char16_t field[16];
    host_sdk::CopyToUtf16(field, 16, c.utf8);
    EXPECT_EQ(std::u16string(field), c.wide);
  }
}

int Seven() { return 7; }

TEST(ProcessorCount, AffinityMaskAndHook) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  int expected = 0;
  for (int i = 0; i < 32; ++i) expected += CPU_ISSET(i, &set) ? 1 : 0;
  EXPECT_EQ(platform::HardwareUsableProcessorCount(), expected);
  EXPECT_EQ(platform::SetProcessorCountHook(&Seven), nullptr);
  EXPECT_EQ(platform::UsableProcessorCount(), 7);
  platform::SetProcessorCountHook(nullptr);
  EXPECT_GE(platform::UsableProcessorCount(), 1);
}

// The count is the process's, also when asked on a thread that is kept on one processor (as a
// host may keep the thread it calls the plug-in on): it counted that thread's one processor.
TEST(ProcessorCount, IsThatOfTheProcessOnAThreadKeptOnOneProcessor) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof(process), &process), 0);
  int first = -1;
  for (int i = 0; i < 32 && first < 0; ++i) first = CPU_ISSET(i, &process) ? i : -1;
  const int expected = platform::HardwareUsableProcessorCount();
  if (expected < 2 || first < 0) GTEST_SKIP() << "the process may run on one processor only";
  int counted = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) counted = platform::HardwareUsableProcessorCount();
  });
  pinned.join();
  EXPECT_EQ(counted, expected);
}

}  // namespace
}  // namespace orx
