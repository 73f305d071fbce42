// The command-string interpreter: reading a line (';', '!', argument counts, bounds), the
// commands and the records they hand the engine, the help texts, and hooks from configuration.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/playback/command_interpreter.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/playback_test_hooks.h"
#include "framework/comp_base.h"
#include "tests/engine/playback/playback_fixture.h"

namespace playback_test {
namespace {

// A renderer stand-in that keeps every parameter record it is given and answers it back.
std::map<uint32_t, std::vector<uint8_t>> g_params;
std::vector<uint32_t> g_paramSets;

QVAStatus KeepGet(ComponentInstance*, uint32_t id, void* data, uint32_t size) {
  auto it = g_params.find(id);
  if (it == g_params.end()) return QVA_ERR_UNSUPPORTED;
  std::memcpy(data, it->second.data(), std::min<size_t>(size, it->second.size()));
  return QVA_SUCCESS;
}
QVAStatus KeepSet(ComponentInstance*, uint32_t id, void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_params[id].assign(bytes, bytes + size);
  g_paramSets.push_back(id);
  return QVA_SUCCESS;
}

const ComponentInfo& KeeperInfo() {
  static const ComponentInfo info = [] {
    ComponentInfo c{};
    c.interfaceVersion = QVA_INTERFACE_VERSION;
    c.typesVersion = QVA_TYPES_VERSION;
    c.typeFlags = 0x100080;
    std::strcpy(c.shortName, "keeper");
    c.methods.QVAComp_GetParam = KeepGet;
    c.methods.QVAComp_SetParam = KeepSet;
    return c;
  }();
  return info;
}

struct AudioLevel {
  uint16_t volume;
  int16_t pan;
};

class PlaybackCommands : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    SetPlaybackCommandStringHook(nullptr);
    SetCommandWaitCap(5);
    g_params.clear();
    g_paramSets.clear();
    ASSERT_EQ(CompBase_CreateInstance(&KeeperInfo(), 8, &keeper_), QVA_SUCCESS);
    engine_->audioRenderer = keeper_;
    engine_->videoRenderer = keeper_;
  }
  void TearDown() override {
    engine_->audioRenderer = engine_->videoRenderer = nullptr;
    CompBase_Release(keeper_);
    SetCommandWaitCap(0);
    PlaybackTest::TearDown();
  }
  QVAStatus Run(const std::string& line, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    const QVAStatus status = QVAengine_ExecCommandString(handle_, line.c_str(), 0, 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return status;
  }
  void SetLevel(uint16_t volume, int16_t pan) {
    AudioLevel level{volume, pan};
    g_params[0x40001].assign(10, 0);
    std::memcpy(g_params[0x40001].data(), &level, sizeof level);
  }
  AudioLevel Level() {
    AudioLevel level{};
    std::memcpy(&level, g_params[0x40001].data(), sizeof level);
    return level;
  }
  int Gain(uint32_t param, uint32_t band) { return static_cast<int8_t>(g_params[param][band]); }

  ComponentInstance* keeper_ = nullptr;
};

TEST_F(PlaybackCommands, AudioLevelsAndBands) {
  struct Row {
    uint16_t volume;
    int16_t pan;
    const char* line;
    uint16_t wantVolume;
    int16_t wantPan;
    const char* printed;
  };
  const Row rows[] = {
      {95, 0, "volume up 10", 100, 0, "volume: 100\n"},
      {12, 0, "volume down 10", 5, 0, "volume: 5\n"},
      {50, 0, "volume 200", 200, 0, "volume: 200\n"},
      {50, 0, "volume up", 55, 0, "volume: 55\n"},
      {50, 0, "volume up x", 50, 0, "volume: 50\n"},
      {50, 0, "volume", 50, 0, "volume: 50\n"},
      {0, 120, "pan left", 0, 128, "pan: 128\n"},
      {0, 0, "pan right 300", 0, -128, "pan: -128\n"},
      {0, 7, "pan", 0, 7, "pan: 7\n"},
      {0, 7, "pan -3", 0, -3, "pan: -3\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    SetLevel(row.volume, row.pan);
    std::string printed;
    EXPECT_EQ(Run(row.line, &printed), QVA_SUCCESS);
    EXPECT_EQ(Level().volume, row.wantVolume);
    EXPECT_EQ(Level().pan, row.wantPan);
    EXPECT_EQ(printed, row.printed);
  }
  EXPECT_EQ(Run("volume sideways"), QVA_ERR_SYNTAX);
  EXPECT_EQ(Run("pan left x"), QVA_ERR_SYNTAX);

  // Mute twice restores the saved volume and prints the unmuted line once.
  SetLevel(40, 0);
  std::string printed;
  EXPECT_EQ(Run("mute off", &printed), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 40);
  EXPECT_EQ(Run("mute", &printed), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Run("mute on; mute", &printed), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 40);
  EXPECT_EQ(printed, "unmuted (saved_mute: 40)\n");
  EXPECT_EQ(Run("mute loud"), QVA_ERR_SYNTAX);

  g_params[0x40002].assign(115, 0);
  g_params[0x40003].assign(115, 0);
  EXPECT_EQ(Run("bass up 20", &printed), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40002, 0), 12);
  EXPECT_EQ(printed, "bass: 12\n");
  EXPECT_EQ(Run("eq2 -40"), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40003, 1), -12);
  EXPECT_EQ(Run("mid down; mid down"), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40002, 1), -4);
  EXPECT_EQ(Run("treble", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "treble: 0\n");
  EXPECT_EQ(Run("EQ5 up 3"), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40003, 4), 3);
}

TEST_F(PlaybackCommands, ReadingALine) {
  struct Row {
    std::string line;
    QVAStatus status;
    const char* printed;
  };
  const std::string longWord(64, 'w');
  const std::string longDebug = "debug " + std::string(60, 'd') + "; echo \"after\"";
  const Row rows[] = {
      {"echo \"a\"; echo \"b\"", 0, "a\nb\n"},
      {"  ;;  echo \"a\" ;  ", 0, "a\n"},
      {"nosuch; echo \"second\"", 0, "second\n"},
      {"echo \"first\"; nosuch", QVA_ERR_UNKNOWNCOMMAND, "first\n"},
      {"show", QVA_ERR_SYNTAX, ""},
      {"show stats", QVA_ERR_SYNTAX, ""},
      {"show libpath", QVA_ERR_SYNTAX, ""},
      {"show 5", QVA_ERR_SYNTAX, ""},
      {"waitforstate", QVA_ERR_SYNTAX, ""},
      {"waitforstate sleeping", QVA_ERR_SYNTAX, ""},
      {"rotate 45", QVA_ERR_BADARG, ""},
      {"wait 0", QVA_ERR_SYNTAX, ""},
      {"wait 100000; echo \"woke\"", 0, "woke\n"},  // capped by the test
      {"play sideways", QVA_ERR_SYNTAX, ""},
      {"play \"fast\"", QVA_ERR_SYNTAX, "ArgType=4 Arg=fast\n"},
      {"seek", QVA_ERR_SYNTAX, ""},
      {"seek \"x\"", QVA_ERR_SYNTAX, ""},
      {"step x", QVA_ERR_SYNTAX, ""},
      {"loadconfig", QVA_ERR_SYNTAX, ""},
      {"loadconfig \"/nonexistent/engine.cfg\"", QVA_ERR_OPEN, ""},
      {"setconfig \"maxwidth=99;\"", 0, ""},
      {"connectgraph \"a b;\"", QVA_ERR_SYNTAX, ""},
      // A word longer than 63 characters is an unknown command; the line goes on.
      {longWord + "; echo \"next\"", 0, "next\n"},
      {longWord, QVA_ERR_UNKNOWNCOMMAND, ""},
      // A debug text longer than 63 characters is a syntax error; reading resumes after its ';'.
      {longDebug + "; nosuch", QVA_ERR_UNKNOWNCOMMAND, "after\n"},
      {"debug " + std::string(60, 'd'), QVA_ERR_SYNTAX, ""},
      {"echo \"x\" \"y\" \"z\" 1 2 3 4 5 6 7 8 9 10", QVA_ERR_UNKNOWNCOMMAND, "x\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 80));
    std::string printed;
    EXPECT_EQ(Run(row.line, &printed), row.status);
    EXPECT_EQ(printed, row.printed);
  }
  EXPECT_EQ(engine_->base.maxWidth, 99u);
}

TEST_F(PlaybackCommands, RepeatingTheLastLine) {
  std::string printed;
  EXPECT_EQ(Run("echo \"one\"; echo \"two\"", &printed), QVA_SUCCESS);
  EXPECT_EQ(Run("!", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "one\ntwo\n");
  // The rest of a line after '!' is dropped; a '!' inside a repeated line is unknown.
  EXPECT_EQ(Run("! echo \"dropped\"", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "one\ntwo\n");
  // '!' after a command repeats the line saved before this one.
  EXPECT_EQ(Run("echo \"again\"; !", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "again\none\ntwo\n");
  // A line of 512 characters or more is not kept.
  EXPECT_EQ(Run("echo \"" + std::string(520, 'z') + "\"", &printed), QVA_SUCCESS);
  EXPECT_EQ(Run("!", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "");
}

TEST_F(PlaybackCommands, DisplayRecords) {
  std::string printed;
  EXPECT_EQ(Run("rotate 90"), QVA_SUCCESS);
  uint32_t flags = 0;
  std::memcpy(&flags, g_params[0x50001].data(), 4);
  EXPECT_EQ(flags & 0xF000u, 0x2000u);
  g_params[0x50001].assign(56, 0);
  EXPECT_EQ(Run("setvideodisplay 10, 20, 640, 480", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "VideoDisplay: xpos=10,ypos=20,xsize=640,ysize=480\n"
            "              keycolor=0x0,keymask=0x0,flags=0x28(NOCENTER|)\n");
}

TEST_F(PlaybackCommands, HelpTexts) {
  std::string printed;
  EXPECT_EQ(Run("help", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed.rfind("---------------------   QVAEngine Command Strings Help   ---------------------\n", 0), 0u);
  EXPECT_NE(printed.find("   seek <0-100>%                  - Seek to a new position: 0=start,100=end\n"),
            std::string::npos);
  EXPECT_NE(printed.find("   treble [up|down] <val>         - Adjust audio EQ treble level\n"
                         "------------------------------------------------------------------------------\n"),
            std::string::npos);
  EXPECT_EQ(Run("show help", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "\"show\" command help:\n   show help            - Display this help\n   show version         - Show "
            "Version information\n   show config          - Show config setting\n   show loop            - Show loop "
            "setting\n   show videodisplay    - Show video display params\n   show streammediatype - Show stream "
            "mediatype info\n   show audiomediatype  - Show audio mediatype info\n   show videomediatype  - Show video "
            "mediatype info\n   show mediatype       - Show all mediatype info\n   show state           - Show engine "
            "run state\n   show graph           - Show current solution graph\n   show time <str>      - Show time info "
            "(str=hh:mm:ss.ms)\n   show stats           - Show stats info\n   show libpath         - Show library "
            "search path\n   show tracks <track>  - Show tracks present, optional <track> is:\n                        "
            "     subtitle, chapter, audio, video\n");
}

TEST_F(PlaybackCommands, WideCommandStrings) {
  std::u16string wide = u"echo \"wide\"";
  std::u32string wider = U"echo \"wider\"";
  testing::internal::CaptureStdout();
  EXPECT_EQ(QVAengine_CommandString(handle_, wide.c_str(), 2, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_CommandString(handle_, wider.c_str(), 4, 0, 0), QVA_SUCCESS);
  // 359 characters fit; one more runs nothing.
  std::u16string fits = u"echo \"" + std::u16string(352, u'f') + u"\"";
  ASSERT_EQ(fits.size(), 359u);
  EXPECT_EQ(QVAengine_CommandString(handle_, fits.c_str(), 2, 0, 0), QVA_SUCCESS);
  std::u16string tooLong = u"echo \"" + std::u16string(353, u'f') + u"\"";
  EXPECT_EQ(QVAengine_CommandString(handle_, tooLong.c_str(), 2, 0, 0), QVA_ERR_TOOSMALL);
  std::u32string tooLong32 = U"echo \"" + std::u32string(353, U'f') + U"\"";
  EXPECT_EQ(QVAengine_CommandString(handle_, tooLong32.c_str(), 4, 0, 0), QVA_ERR_TOOSMALL);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "wide\nwider\n" + std::string(352, 'f') + "\n");
}

TEST_F(PlaybackTest, HookFromConfigurationRunsWithItsNumber) {
  ASSERT_EQ(QVAengine_SetConfig(handle_, "onplay={echo \"x\"},5;", 0), QVA_SUCCESS);
  ConnectHeld(VideoGraph());
  ClearAppRecords();
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  const std::vector<std::string> runs = HookRuns();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0], "echo \"x\" #5");
}

}  // namespace
}  // namespace playback_test
