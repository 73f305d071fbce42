// Literals of a program compiled in a process whose locale writes numbers with a decimal comma
// (a host that called setlocale for its user, German or French): "0.5f" is still one half.
#include <gtest/gtest.h>
#include <locale.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gcx-soft/il_program.h"
#include "tests/support/test_paths.h"

namespace orx::gcxsoft {
namespace {

// A locale of this test's own, built in a temporary folder (nothing of the machine's changes):
// only its numbers differ from "C", with a decimal comma.
class CommaLocale {
 public:
  CommaLocale() {
    const std::string dir = orx::test::MakeTempDir("comma_locale");
    const std::string source = dir + "/comma.src";
    std::FILE* f = std::fopen(source.c_str(), "w");
    if (f == nullptr) return;
    std::fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", f);
    std::fclose(f);
    const std::string build = "localedef -c -f ANSI_X3.4-1968 -i '" + source + "' '" + dir + "/comma' >/dev/null 2>&1";
    if (std::system(build.c_str()) == -1) return;
    if (const char* old = std::getenv("LOCPATH")) oldPath_ = old;
    hadPath_ = std::getenv("LOCPATH") != nullptr;
    ::setenv("LOCPATH", dir.c_str(), 1);
    active_ = ::setlocale(LC_NUMERIC, "comma") != nullptr;
  }
  ~CommaLocale() {
    ::setlocale(LC_NUMERIC, "C");
    if (hadPath_) {
      ::setenv("LOCPATH", oldPath_.c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool hadPath_ = false;
  std::string oldPath_;
};

TEST(IlLiterals, AFloatLiteralKeepsItsPointUnderADecimalCommaLocale) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be built here";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 0.5);
  ASSERT_STREQ(text, "0,5") << "the test's locale is not in force";

  const std::string program =
      " il_ps_2_0 \n dcl_output_generic o0 \n"
      " dcl_literal l0, 0.5f, 65535.0f, -2.25f, 0x3ECCCCCD \n"
      " mov o0, l0 \n ret_dyn \n end \n";
  std::string error;
  const std::shared_ptr<const IlProgram> compiled = CompileIl(program, error);
  ASSERT_NE(compiled, nullptr) << error;
  ASSERT_EQ(compiled->literals.size(), 1u);
  const uint32_t expected[4] = {std::bit_cast<uint32_t>(0.5f), std::bit_cast<uint32_t>(65535.0f),
                                std::bit_cast<uint32_t>(-2.25f), 0x3ECCCCCDu};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(compiled->literals[0].words[c], expected[c]) << "component " << c;
}

}  // namespace
}  // namespace orx::gcxsoft
