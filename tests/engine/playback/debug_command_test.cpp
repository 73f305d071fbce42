// The "debug" commands: the trace mask each one leaves (engine and process-wide), the texts
// refused, the help lines, and the listings "debug show ..." prints.
#include <string>

#include "engine/playback/command_interpreter.h"
#include "engine/playback/debug_command.h"
#include "engine/playback/playback_test_hooks.h"
#include "engine/playback/solutions.h"
#include "engine/text/engine_strings.h"
#include "tests/engine/playback/playback_fixture.h"

namespace playback_test {
namespace {

// Runs "debug" texts against the fixture's engine and checks the returned status, the printed text
// and two masks: the engine's own current.debugMask and the process-wide trace mask. Debug sends a
// text and collects what it prints, and Mask reads the engine's mask back. The tests write
// current.debugMask directly to set a starting state, so the outcome of a row does not depend on
// the row before it. The last test sends the same commands through QVAengine_ExecCommandString,
// where several share one string.
class PlaybackDebug : public PlaybackTest {
 protected:
  // The process-wide mask outlives the engine, so a value left here would carry into later tests
  // of the same process.
  void TearDown() override {
    QVAengine_SetGlobalTraceMask(0);
    PlaybackTest::TearDown();
  }
  // GoogleTest allows one stdout capture at a time, so this must not be called while a test holds
  // its own. The capture ends before the return whatever the status, and printed is replaced, not
  // appended to.
  QVAStatus Debug(const std::string& text, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    const QVAStatus status = QVAengine_DebugCommand(handle_, text.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return status;
  }
  uint32_t Mask() const { return engine_->current.debugMask; }
};

TEST_F(PlaybackDebug, CommandsSetTheMasks) {
  struct Row {
    const char* text;
    uint32_t before;
    QVAStatus status;
    uint32_t after;   // the engine's mask
    bool copied;      // the process-wide mask takes it
  };
  // Off commands clear just their own bit: "debug sync off" takes 0x5 to 0x1. "debug commands on"
  // sets 0x20 and also the ellapsed bit 0x2000000. "debug on" gives 0x2FFFFFF, which leaves out
  // 0x1000000, the bit of "debug show on", so it does not start the continuous listing. An unknown
  // word after "debug show" succeeds without effect, while a doubled space is a syntax error.
  const Row rows[] = {
      {"debug on", 0, 0, 0x2FFFFFF, true},
      {"debug off", 0x2FFFFFF, 0, 0, true},
      {"DEBUG TRACE ON", 0, 0, 0x2, true},
      {"debug trace off", 0x3, 0, 0x1, true},
      {"debug trace on", 0x2, 0, 0x2, true},  // a single-flag command copies also when nothing changed
      {"debug sync on", 0, 0, 0x4, true},
      {"debug sync off", 0x5, 0, 0x1, true},
      {"debug error on", 0, 0, 0x1, true},
      {"debug progress on", 0, 0, 0x10, true},
      {"debug progress off", 0x11, 0, 0x1, true},
      {"debug states on", 0, 0, 0x8, true},
      {"debug states off", 0x8, 0, 0, true},
      {"debug ellapsed on", 0, 0, 0x2000000, true},
      {"debug ellapsed off", 0x2000001, 0, 0x1, true},
      {"debug commands on", 0, 0, 0x2000020, true},
      {"debug show on", 0x1, 0, 0x1000001, true},
      {"debug show off", 0x1000001, 0, 0x1, true},
      {"debug show nonsense", 0x1, 0, 0x1, false},
      {"debug show", 0x1, 0, 0x1, false},
      // Refused: nothing changes.
      {"debug error off", 0x1, QVA_ERR_SYNTAX, 0x1, false},
      {"debug commands off", 0x2000020, QVA_ERR_SYNTAX, 0x2000020, false},
      {"debug", 0x1, QVA_ERR_SYNTAX, 0x1, false},
      {"debug  trace on", 0, QVA_ERR_SYNTAX, 0, false},
      {"debugging", 0, QVA_ERR_SYNTAX, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    engine_->current.debugMask = row.before;
    // No row uses bit 0x40000000, so finding it afterwards proves that the command left the
    // process-wide mask alone.
    QVAengine_SetGlobalTraceMask(0x40000000);
    std::string printed;
    EXPECT_EQ(Debug(row.text, &printed), row.status);
    EXPECT_EQ(Mask(), row.after);
    // A copy replaces the whole mask and is not merged into it: after "debug trace off" from 0x3
    // the process-wide mask must be 0x1, not 0x40000001.
    EXPECT_EQ(QVAengine_GetGlobalTraceMask(), row.copied ? row.after : 0x40000000u);
    // The bare "debug show" is the one row that prints; its text is checked in HelpAndSettings.
    if (std::string(row.text) != "debug show") {
      EXPECT_EQ(printed, "");
    }
  }
  QVAengine_SetGlobalTraceMask(0);
  engine_->current.debugMask = 0;
  EXPECT_EQ(QVAengine_DebugCommand(nullptr, "debug on"), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_DebugCommand(handle_, nullptr), QVA_ERR_BADARG);
}

TEST_F(PlaybackDebug, HelpAndSettings) {
  std::string printed;
  EXPECT_EQ(Debug("debug help", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "   debug help              - Display debug command help\n"
            "   debug show              - Show debug settings\n"
            "   debug <on|off>          - Turn all debug options on or off\n"
            "   debug show <on|off>     - Turn continuous debug prints on or off\n"
            "   debug sync <on|off>     - Turn debug sync option on or off\n"
            "   debug error <on|off>    - Show internal ERROR statements\n"
            "   debug states <on|off>   - Show internal STATE change statements\n"
            "   debug progress <on|off> - Show internal PROGRESS statements\n"
            "   debug commands <on|off> - Show internal COMMANDS statements\n"
            "   debug trace <on|off>    - Show internal TRACE statements\n"
            "   debug ellapsed <on|off> - Show ellapsed time in statements\n"
            "   debug show sync         - Show sync debugging info\n"
            "   debug show state        - Show state debugging info\n"
            "   debug show config       - Show config settings/options\n"
            "   debug show solutions    - Show solution list\n"
            "   debug show comps        - Show loaded components and states\n"
            "   debug show all          - Show all available debugging info\n");
  engine_->current.debugMask = 0;
  EXPECT_EQ(Debug("debug show", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "  ENGINEDEBUG_FLAG_NONE\n");
  // 0x100001F is error 0x1, trace 0x2, sync 0x4, states 0x8, progress 0x10 and continuous
  // 0x1000000. The names come out in a fixed order that is not the order of the bits.
  engine_->current.debugMask = 0x100001F;
  EXPECT_EQ(Debug("Debug Show", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "  ENGINEDEBUG_FLAG_SYNC\n  ENGINEDEBUG_FLAG_STATES\n  ENGINEDEBUG_FLAG_TRACE\n  ENGINEDEBUG_FLAG_ERROR\n"
            "  ENGINEDEBUG_FLAG_PROGRESS\n  ENGINEDEBUG_FLAG_CONTINUOUS\n");
  engine_->current.debugMask = 0;
}

TEST_F(PlaybackDebug, Listings) {
  ConnectHeld(AudioVideoGraph());
  // The graph was connected from a description, not by solution name, so the name is put in by
  // hand for the comps and solutions listings to show.
  StrCopyN(engine_->solution, "mpegps_mpa", 31);
  // Distinct values show which field lands where: audio prints lastTime/upstreamTime as " 1234/
  // 1300", padded to five characters, and video prints lastTime alone.
  engine_->streams[kStreamAudio].lastTime = 1234;
  engine_->streams[kStreamAudio].upstreamTime = 1300;
  engine_->streams[kStreamVideo].lastTime = 1200;
  std::string sync, state, comps, all, config, solutions, on;
  EXPECT_EQ(Debug("debug show sync", &sync), QVA_SUCCESS);
  // rfind with position 0 tests for a prefix; what follows "Used=" is left open.
  EXPECT_EQ(sync.rfind("A(PTS= 1234/ 1300,Used=", 0), 0u) << sync;
  EXPECT_NE(sync.find(") V(PTS= 1200,Used="), std::string::npos) << sync;
  EXPECT_EQ(Debug("debug show state", &state), QVA_SUCCESS);
  EXPECT_EQ(state.rfind("GraphState=", 0), 0u) << state;
  EXPECT_NE(state.find(" CurrentState=1 IRunInst="), std::string::npos) << state;
  EXPECT_NE(state.find("\n    HasAudio="), std::string::npos) << state;
  EXPECT_NE(state.find("\n    EnabledStreams="), std::string::npos) << state;
  EXPECT_NE(state.find("\n    RunningStreams="), std::string::npos) << state;
  EXPECT_EQ(Debug("debug show comps", &comps), QVA_SUCCESS);
  EXPECT_EQ(comps.rfind("Solution: mpegps_mpa\n   freader: state=", 0), 0u) << comps;
  for (const char* name : {"mpegdemux", "mpadec", "mpegdec", "audrend", "vidrend"}) {
    EXPECT_NE(comps.find(std::string(name) + ": state="), std::string::npos) << name;
  }
  // "all" is sync, state and comps: neither the configuration nor the solutions.
  EXPECT_EQ(Debug("debug show all", &all), QVA_SUCCESS);
  // This exact comparison holds only while nothing in the graph changes between the four calls.
  EXPECT_EQ(all, sync + state + comps);
  EXPECT_EQ(Debug("debug show config", &config), QVA_SUCCESS);
  // Unlike the text of QVAengine_GetConfig, this listing starts without the "[engine]" line.
  EXPECT_EQ(config.rfind("pri_engine=11; pri_vdec=14; pri_adec=14;\n", 0), 0u) << config;
  EXPECT_EQ(Debug("debug show solutions", &solutions), QVA_SUCCESS);
  // Solution names are right-aligned to 16 columns: ten spaces before "mpegts", six before
  // "pcm_direct".
  EXPECT_EQ(solutions.rfind("          mpegts: MPEG-2 Transport Stream\n", 0), 0u) << solutions;
  EXPECT_NE(solutions.find("\n      pcm_direct: PCM Audio (without pcm decoder)\nCurrentSolution=mpegps_mpa\n"),
            std::string::npos);
  // "on" switches the continuous listing on and prints nothing else.
  EXPECT_EQ(Debug("debug show on", &on), QVA_SUCCESS);
  EXPECT_EQ(on, "");
  EXPECT_EQ(Mask() & ENGINEDEBUG_FLAG_CONTINUOUS, ENGINEDEBUG_FLAG_CONTINUOUS);
  // With it, a graph-state change lists everything.
  testing::internal::CaptureStdout();
  // Captured by hand, since the listing comes from the state change and not from a debug command.
  // It has to be printed before Send returns, because the capture ends right after.
  EXPECT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
  const std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_NE(listed.find("GraphState="), std::string::npos);
  EXPECT_NE(listed.find("Solution: mpegps_mpa\n"), std::string::npos);
  EXPECT_EQ(Debug("debug show off"), QVA_SUCCESS);
  EXPECT_EQ(Mask() & ENGINEDEBUG_FLAG_CONTINUOUS, 0u);
}

TEST_F(PlaybackDebug, ThroughTheInterpreter) {
  SetPlaybackCommandStringHook(nullptr);
  testing::internal::CaptureStdout();
  // "debug error off" is refused, yet the commands after it still run and the string succeeds,
  // because its last command does.
  EXPECT_EQ(QVAengine_ExecCommandString(handle_, "debug trace on; debug error off; echo \"after\"", 0, 0),
            QVA_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
  EXPECT_EQ(Mask(), ENGINEDEBUG_FLAG_TRACE);
  // With the refused command last, its error becomes the status of the whole string.
  EXPECT_EQ(QVAengine_ExecCommandString(handle_, "echo \"x\"; debug error off", 0, 0), QVA_ERR_SYNTAX);
  engine_->current.debugMask = 0;
}

}  // namespace
}  // namespace playback_test
