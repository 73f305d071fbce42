// Writing the settings back as configuration text: the default text, the buffer limits, and
// texts that read back through QVAengine_SetConfig on a fresh engine into the same text.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalogue/component_catalogue.h"
#include "engine/catalogue/component_loader.h"
#include "engine/playback/auto_connect.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/solutions.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/reader_double.h"

namespace playback_test {
namespace {

// The text of a new engine with no graph, line by line as the default settings read.
const char kDefaultText[] =
    "[engine]\n"
    "pri_engine=11; pri_vdec=14; pri_adec=14;\n"
    "audio_enable=1; video_enable=1;\n"
    "preroll_enable=1; preroll_len=0; preroll_timeout=500; preroll_cmd=STEP;\n"
    "syncopt=ENABLED; skippingthreshold=300; syncadjust=0;\n"
    "loopopt=STOPFIRST;\n"
    "eosopt=FLUSH;\n"
    "trickopt=LOWBUF; trickindexrate=0x00000000;\n"
    "getindex=BUILD|FAST|LOADONOPEN|NOSAVE;\n"
    "canreverse=0; canseek=1; seekopt=NOABS;\n"
    "maxwidth=1920; maxheight=1080;\n"
    "maxvideopixels=0;\n"
    "libpath={};\n";

class PlaybackConfigWriter : public PlaybackTest {
 protected:
  void TearDown() override {
    ResetSolutions();
    CatalogueRestoreBuiltIn();
    CompSetLibPath("", kLibPathNarrow);
    PlaybackTest::TearDown();
  }
  static std::string Written(QVAHandle handle, uint32_t flags = 0) {
    std::vector<char> text(8192, '\0');
    EXPECT_EQ(QVAengine_GetConfig(handle, text.data(), 0, 0, flags), QVA_SUCCESS);
    return text.data();
  }
};

TEST_F(PlaybackConfigWriter, DefaultTextAndBufferLimits) {
  EXPECT_EQ(Written(handle_), kDefaultText);
  EXPECT_EQ(Written(handle_, 0x10000000),
            std::string(kDefaultText).insert(std::strlen("[engine]\npri_engine=11; pri_vdec=14; pri_adec=14;\n"),
                                             "debug=0x00000000; maxcomptimeout=4000;\n"));
  EXPECT_EQ(Written(handle_, 0xFFFFFFFF), kDefaultText);

  struct Row {
    uint32_t size;
    QVAStatus status;
    const char* text;  // null: not written
  };
  const Row rows[] = {
      {63, QVA_ERR_TOOSMALL, nullptr},
      {64, 0, "[engine]\npri_engine=11; pri_vdec=14; pri_adec=14;\n"},
      {65, 0, "[engine]\npri_engine=11; pri_vdec=14; pri_adec=14;\n"},
      // 50 written and 16 more fit in 66: the next group is begun, and the text cut at the size.
      {66, 0, "[engine]\npri_engine=11; pri_vdec=14; pri_adec=14;\naudio_enable=1;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::vector<char> buffer(row.size + 16, '#');
    EXPECT_EQ(QVAengine_GetConfig(handle_, buffer.data(), 0, row.size, 0), row.status);
    if (row.text != nullptr) {
      EXPECT_STREQ(buffer.data(), row.text);
    }
    for (size_t i = row.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "written past the size at " << i;
  }
  char text[128];
  EXPECT_EQ(QVAengine_GetConfig(handle_, nullptr, 0, 128, 0), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_GetConfig(handle_, text, 2, 128, 0), QVA_ERR_STRINGTYPE);
  EXPECT_EQ(QVAengine_GetConfig(nullptr, text, 0, 128, 0), QVA_ERR_BADHANDLE);

  // Large numbers in the first group still end inside the buffer, cut.
  ASSERT_EQ(QVAengine_SetConfig(handle_, "pri_engine=-2147483648; pri_vdec=-2147483648; pri_adec=-2147483648;", 0),
            QVA_SUCCESS);
  std::vector<char> small(64 + 16, '#');
  EXPECT_EQ(QVAengine_GetConfig(handle_, small.data(), 0, 64, 0), QVA_SUCCESS);
  EXPECT_EQ(std::strlen(small.data()), 63u);
  for (size_t i = 64; i < small.size(); ++i) EXPECT_EQ(small[i], '#');
}

TEST_F(PlaybackConfigWriter, HookNumbersAndTheSearchFolderReadBack) {
  struct Row {
    const char* text;
    uint32_t number;
    const char* written;
  };
  const Row rows[] = {
      {"onplay={echo \"x\"},5;", 5, "onplay={echo \"x\"},0x00000005;\n"},
      {"onplay={echo \"x\"},10;", 10, "onplay={echo \"x\"},0x0000000A;\n"},
      {"onplay={echo \"x\"},-1;", 0xFFFFFFFF, "onplay={echo \"x\"},0xFFFFFFFF;\n"},
      {"onplay={echo \"x\"};", 0xFFFFFFFF, "onplay={echo \"x\"},0xFFFFFFFF;\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    QVAHandle first = nullptr, second = nullptr;
    ASSERT_EQ(QVAengine_Create(&first), QVA_SUCCESS);
    ASSERT_EQ(QVAengine_SetConfig(first, row.text, 0), QVA_SUCCESS);
    const std::string written = Written(first);
    EXPECT_NE(written.find(std::string("\n") + row.written), std::string::npos) << written;
    ASSERT_EQ(QVAengine_Create(&second), QVA_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVAengine_SetConfig(second, written.c_str(), 0), QVA_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing refused
    EXPECT_EQ(EngineFromHandle(second)->base.hooks[kHookPlay].number, row.number);
    EXPECT_STREQ(EngineFromHandle(second)->base.hooks[kHookPlay].text, "echo \"x\"");
    EXPECT_EQ(QVAengine_Release(second), QVA_SUCCESS);
    EXPECT_EQ(QVAengine_Release(first), QVA_SUCCESS);
  }
}

// Reads a text on a new engine (connecting a solution when one is given), and answers what it writes.
std::string ReadAndWrite(const std::string& text, const char* solution) {
  QVAHandle handle = nullptr;
  EXPECT_EQ(QVAengine_Create(&handle), QVA_SUCCESS);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QVAengine_SetConfig(handle, text.c_str(), 0), QVA_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << text;
  if (solution != nullptr) {
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    EXPECT_EQ(QVAengine_AutoConnect(handle, solution, 0, SmallMediaFile().c_str(), 1), QVA_SUCCESS);
  }
  std::vector<char> written(8192, '\0');
  EXPECT_EQ(QVAengine_GetConfig(handle, written.data(), 0, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Release(handle), QVA_SUCCESS);
  return written.data();
}

TEST_F(PlaybackConfigWriter, WrittenTextsReadBackIntoTheSameText) {
  struct Row {
    const char* name;
    std::string text;
    const char* solution;  // connected before writing (and again on the fresh engine)
    const char* contains;  // a line the written text holds
  };
  const Row rows[] = {
      {"defaults", "", nullptr, "loopopt=STOPFIRST;\n"},
      {"every key",
       "pri_engine=3; pri_vdec=4; pri_adec=5; audio_enable=off; video_enable=0; preroll_enable=0; preroll_len=7;"
       " preroll_timeout=9; preroll_cmd=pause; syncopt=skipping|enableonpts; skippingthreshold=11; syncadjust=-12;"
       " loopopt=on|loopsource; eosopt=stop|stopvdec|stopadec|stopdemux; trickopt=none; trickindexrate=0x30000;"
       " getindex=askreader|tellreader; canreverse=1; canseek=off; seekopt=none; maxwidth=720; maxheight=576;"
       " maxvideopixels=414720;",
       nullptr, "eosopt=STOP|STOPVDEC|STOPADEC|STOPDEMUX;\n"},
      {"unnamed command", "preroll_cmd=3;", nullptr, "preroll_cmd=0x00000003;\n"},
      // The reader takes only none, pause and step by name: other commands are written as numbers.
      {"play as a number", "preroll_cmd=1;", nullptr, "preroll_cmd=0x00000001;\n"},
      // Bits without a name are written after the names, so the word reads back whole.
      {"unnamed option bits", "loopopt=0x12; eosopt=0x40;", nullptr, "loopopt=STOPFIRST|0x00000010;\neosopt=0x00000040;\n"},
      // A text that holds '}' is written quoted.
      {"brace in a hook", "onstop=\"echo \\\"}\\\" \\\\x\";", nullptr, "onstop=\"echo \\\"}\\\" \\\\x\",0xFFFFFFFF;\n"},
      {"hooks",
       "onpostconnect={show state},5; onpredisconnect={stop},10; onpostdisconnect={echo \"bye\"},-1; onplay={x};"
       " onstop=\"y\"; onloop={z},0;",
       nullptr, "onpredisconnect={stop},0x0000000A;\n"},
      {"solution", "canseek=0;", "mpegps_mpa", "\n[solution mpegps_mpa]\n"},
      {"search folder", "libpath={/opt/orx components};", nullptr, "libpath={/opt/orx components};\n"},
      {"search folder and solution", "libpath={/opt/x};", "mpv", "libpath={/opt/x};\n\n[solution mpv]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompSetLibPath("", kLibPathNarrow);
    const std::string first = ReadAndWrite(row.text, row.solution);
    EXPECT_NE(first.find(row.contains), std::string::npos) << first;
    CompSetLibPath("", kLibPathNarrow);  // the fresh engine learns the folder from the text alone
    const std::string second = ReadAndWrite(first, row.solution);
    EXPECT_EQ(second, first);
  }
}

// An application thread writes the configuration text again and again while another connects
// a solution and disconnects it: each text names the whole solution or none (TSan sees the name
// read while the connect writes it or the disconnect clears it).
using PlaybackThreadsConfigWriter = PlaybackConfigWriter;

TEST_F(PlaybackThreadsConfigWriter, TheSolutionNameIsReadWholeWhileGraphsComeAndGo) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<char> text(8192, '\0');
    while (!done.load()) {
      ASSERT_EQ(QVAengine_GetConfig(handle_, text.data(), 0, 0, 0), QVA_SUCCESS);
      const std::string written = text.data();
      const size_t at = written.find("[solution");
      if (at == std::string::npos) continue;
      EXPECT_EQ(written.substr(at), "[solution mpegps_mpa]\n");
    }
  });
  for (int i = 0; i < 10; ++i) {
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(QVAengine_AutoConnect(handle_, "mpegps_mpa", 0, SmallMediaFile().c_str(), 1), QVA_SUCCESS);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
  done = true;
  writer.join();
  EXPECT_EQ(Written(handle_).find("[solution"), std::string::npos);
}

}  // namespace
}  // namespace playback_test
