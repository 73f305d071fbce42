// The command-string interpreter: reading a line (';', '!', argument counts, bounds), the
// commands and the records they hand the engine, the help texts, and hooks from configuration.
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback/command_interpreter.h"
#include "engine/playback/command_listings.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/playback_test_hooks.h"
#include "framework/comp_base.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/test_paths.h"

namespace playback_test {
namespace {

// A renderer stand-in that keeps every parameter record it is given and answers it back.
std::map<uint32_t, std::vector<uint8_t>> g_params;
// Ids in the order they were set, format records included, since KeepSetFormat goes through
// KeepSet. Tests clear it just before a line runs and read an empty list as "nothing was handed
// on".
std::vector<uint32_t> g_paramSets;

// Copies the smaller of the caller's size and the stored size and still answers success, so a
// short stored record leaves the tail of the caller's buffer untouched. An id that was neither
// seeded nor set is unsupported, which lets a test play a component that lacks a record.
QVAStatus KeepGet(ComponentInstance*, uint32_t id, void* data, uint32_t size) {
  auto it = g_params.find(id);
  if (it == g_params.end()) return QVA_ERR_UNSUPPORTED;
  std::memcpy(data, it->second.data(), std::min<size_t>(size, it->second.size()));
  return QVA_SUCCESS;
}
// Replaces the stored record whole instead of writing into it, so the vector's size afterwards is
// the size the command sent. The setkey test relies on this when it expects 260 bytes.
QVAStatus KeepSet(ComponentInstance*, uint32_t id, void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_params[id].assign(bytes, bytes + size);
  g_paramSets.push_back(id);
  return QVA_SUCCESS;
}

// Formats are kept under their own keys beside the parameters.
constexpr uint32_t kFormatKey = 0xF0000000;
// The method has no size argument, so the size comes from the record's own first four bytes, which
// the caller must fill in beforehand. The two middle arguments are ignored: video and audio
// formats share one slot, and a test has to seed it again before it changes from one to the other.
QVAStatus KeepGetFormat(ComponentInstance* c, uint32_t, uint32_t, void* format) {
  uint32_t size = 0;
  std::memcpy(&size, format, 4);
  return KeepGet(c, kFormatKey, format, size);
}
// Stores as many bytes as the record's leading size word states, so a format sent with a wrong
// size would show up as a record of the wrong length.
QVAStatus KeepSetFormat(ComponentInstance* c, uint32_t, uint32_t, void* format) {
  uint32_t size = 0;
  std::memcpy(&size, format, 4);
  return KeepSet(c, kFormatKey, format, size);
}

// The commands the interpreter handed QVAengine_SendCommand.
struct SentCommand {
  uint32_t command, param1, param2, param3, timeout;
  // Lets whole vectors be compared at once, so a test checks the number of commands, their order
  // and their fields in a single expectation.
  bool operator==(const SentCommand&) const = default;
};
// Allows commands to be recorded on a thread other than the one that reads them back.
std::mutex g_sentLock;
std::vector<SentCommand> g_sent;
void RecordSent(uint32_t command, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t timeout) {
  std::lock_guard<std::mutex> hold(g_sentLock);
  g_sent.push_back({command, p1, p2, p3, timeout});
}
// Takes the list and leaves it empty, so one call shows what was sent since the call before.
// Calling it and dropping the result discards leftovers.
std::vector<SentCommand> Sent() {
  std::lock_guard<std::mutex> hold(g_sentLock);
  std::vector<SentCommand> sent;
  sent.swap(g_sent);
  return sent;
}

// Built once and kept in a static, so the description handed to CompBase_CreateInstance outlives
// the components made from it. The braces zero what is not filled in below, which leaves the
// remaining methods unset.
const ComponentInfo& KeeperInfo() {
  static const ComponentInfo info = [] {
    ComponentInfo c{};
    c.interfaceVersion = QVA_INTERFACE_VERSION;
    c.typesVersion = QVA_TYPES_VERSION;
    c.typeFlags = 0x100080;
    std::strcpy(c.shortName, "keeper");
    c.methods.QVAComp_GetParam = KeepGet;
    c.methods.QVAComp_SetParam = KeepSet;
    c.methods.QVAComp_GetFormat = KeepGetFormat;
    c.methods.QVAComp_SetFormat = KeepSetFormat;
    return c;
  }();
  return info;
}

// Laid over the first four bytes of record 0x40001. The signedness of the fields sets the outer
// bounds the tests expect: 0 to 65535 for the volume and -32768 to 32767 for the pan.
struct AudioLevel {
  uint16_t volume;
  int16_t pan;
};

// One keeper component stands in for whichever role a test needs. Both renderers are attached
// here. A test that also attaches it as demultiplexer, decoder or encoder must detach it itself,
// because TearDown clears just the two renderers before releasing it.
class PlaybackCommands : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    // Without a hook function the interpreter itself runs command strings from the configuration.
    SetPlaybackCommandStringHook(nullptr);
    // Run asks for 1000 ms, but waits are cut to 5, so commands that cannot complete here do not
    // slow the tests. The same 5 appears as the time-out in the recorded commands.
    SetCommandWaitCap(5);
    // These are globals and would otherwise carry records from one test into the next.
    g_params.clear();
    g_paramSets.clear();
    ASSERT_EQ(CompBase_CreateInstance(&KeeperInfo(), 8, &keeper_), QVA_SUCCESS);
    engine_->audioRenderer = keeper_;
    engine_->videoRenderer = keeper_;
  }
  void TearDown() override {
    // The engine must let go of the keeper before it is released, or the base class would tear
    // down an engine that still points at a freed component.
    engine_->audioRenderer = engine_->videoRenderer = nullptr;
    CompBase_Release(keeper_);
    // The cap is not part of the engine object, so it has to be put back by hand.
    SetCommandWaitCap(0);
    PlaybackTest::TearDown();
  }
  // Runs one line and returns its status, which is that of the last command run: "nosuch; echo"
  // ends in success. Output is captured even when nobody asks for it, and googletest allows one
  // capture at a time, so Run must not be called while a test holds its own.
  QVAStatus Run(const std::string& line, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    const QVAStatus status = QVAengine_ExecCommandString(handle_, line.c_str(), 0, 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return status;
  }
  // Writes the record directly, so seeding a level does not count as a set in g_paramSets. The
  // bytes after the two fields are zero.
  void SetLevel(uint16_t volume, int16_t pan) {
    AudioLevel level{volume, pan};
    g_params[0x40001].assign(10, 0);
    std::memcpy(g_params[0x40001].data(), &level, sizeof level);
  }
  // Needs a record put there by SetLevel or a command, because it copies four bytes without
  // looking at the stored size.
  AudioLevel Level() {
    AudioLevel level{};
    std::memcpy(&level, g_params[0x40001].data(), sizeof level);
    return level;
  }
  // A gain is one signed byte per band: a stored 0xF4 reads as -12. In 0x40002 bands 0, 1 and 2
  // are bass, mid and treble; in 0x40003 eq1 to eq5 are bands 0 to 4.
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
  // Steps are held at limits while a plain volume is not: 95 + 10 stops at 100 and 12 - 10 stops
  // at 5, yet "volume 200" stays 200. Without a number the volume step is 5. Left raises the pan
  // and right lowers it, held at 128 and -128. A volume step that is no number changes nothing and
  // still succeeds.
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
    // Seeding both fields for each row keeps the rows independent and shows that a volume command
    // leaves the pan alone, and the reverse.
    SetLevel(row.volume, row.pan);
    std::string printed;
    EXPECT_EQ(Run(row.line, &printed), QVA_SUCCESS);
    EXPECT_EQ(Level().volume, row.wantVolume);
    EXPECT_EQ(Level().pan, row.wantPan);
    EXPECT_EQ(printed, row.printed);
  }
  EXPECT_EQ(Run("volume sideways"), QVA_ERR_SYNTAX);
  // Unlike "volume up x" in the table, a pan step that is no number is a syntax error.
  EXPECT_EQ(Run("pan left x"), QVA_ERR_SYNTAX);

  // Mute twice restores the saved volume and prints the unmuted line once.
  SetLevel(40, 0);
  std::string printed;
  // Nothing is muted yet, so there is no saved volume to restore and the level must stay at 40.
  EXPECT_EQ(Run("mute off", &printed), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 40);
  // With no argument the command toggles: it saves 40, writes 0 and prints nothing.
  EXPECT_EQ(Run("mute", &printed), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 0);
  EXPECT_EQ(printed, "");
  // The level is already muted here, so "mute on" must keep the saved 40. Saving the current 0
  // over it would make the toggle that follows restore silence.
  EXPECT_EQ(Run("mute on; mute", &printed), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 40);
  EXPECT_EQ(printed, "unmuted (saved_mute: 40)\n");
  EXPECT_EQ(Run("mute loud"), QVA_ERR_SYNTAX);

  // A zeroed record puts the bands at gain 0, so the expected gains below are the steps themselves
  // after limiting.
  g_params[0x40002].assign(115, 0);
  g_params[0x40003].assign(115, 0);
  // The step of 20 is held at 12, and the printed line shows the gain reached, not the number
  // asked for.
  EXPECT_EQ(Run("bass up 20", &printed), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40002, 0), 12);
  EXPECT_EQ(printed, "bass: 12\n");
  // A plain gain is held at the limit as well, unlike a plain volume.
  EXPECT_EQ(Run("eq2 -40"), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40003, 1), -12);
  // The default band step is 2, and the second command starts from what the first one stored: 0,
  // -2, -4.
  EXPECT_EQ(Run("mid down; mid down"), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40002, 1), -4);
  EXPECT_EQ(Run("treble", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "treble: 0\n");
  // Command words are matched without regard to case.
  EXPECT_EQ(Run("EQ5 up 3"), QVA_SUCCESS);
  EXPECT_EQ(Gain(0x40003, 4), 3);
  // A word or text a band does not take is refused and sets nothing.
  for (const char* line : {"bass sideways", "eq1 \"up\"", "treble loud 3"}) {
    g_paramSets.clear();
    EXPECT_EQ(Run(line, &printed), QVA_ERR_SYNTAX) << line;
    EXPECT_TRUE(g_paramSets.empty()) << line;
    EXPECT_EQ(printed, "") << line;
  }
}

// Steps and levels anywhere in the 32-bit range: the level is worked out without overflow and
// held at its bounds (or at the range of its record field) instead of wrapping around.
TEST_F(PlaybackCommands, LevelStepsOfAnySizeStayInRange) {
  struct Row {
    const char* line;
    uint16_t wantVolume;
    int16_t wantPan;
  };
  // The opposite bounds differ. "volume up" is held at 100 above but goes down to 0, and "volume
  // down" is held at 5 below but goes up to the field's 65535: 50 + 2147483648 = 2147483698 is cut
  // to that. Pan steps are held at 128 and -128 both ways, while a plain pan is limited by the
  // 16-bit field alone.
  const Row levels[] = {
      {"volume up 2147483647", 100, 0},       {"volume up -2147483648", 0, 0},
      {"volume down 2147483647", 5, 0},       {"volume down -2147483648", 65535, 0},
      {"volume -5", 0, 0},                    {"volume 70000", 65535, 0},
      {"pan left 2147483647", 50, 128},       {"pan left -2147483648", 50, -128},
      {"pan right -2147483648", 50, 128},     {"pan 40000", 50, 32767},
      {"pan -40000", 50, -32768},
  };
  for (const Row& row : levels) {
    SCOPED_TRACE(row.line);
    SetLevel(50, 0);
    EXPECT_EQ(Run(row.line), QVA_SUCCESS);
    EXPECT_EQ(Level().volume, row.wantVolume);
    EXPECT_EQ(Level().pan, row.wantPan);
  }
  struct BandRow {
    const char* line;
    uint32_t param, band;
    int want;
  };
  // Bass and treble steps are held at 12 and -12 in both directions. An eq step is held at 12 or
  // -12 only in the direction of its word. A negative step turns it round, and then the signed
  // byte is the limit: "eq1 up -2147483648" ends at -128 and "eq1 down -2147483648" at 127.
  const BandRow bands[] = {
      {"bass up -2147483648", 0x40002, 0, -12},  {"bass down -2147483648", 0x40002, 0, 12},
      {"treble up 2147483647", 0x40002, 2, 12},  {"eq1 down 2147483647", 0x40003, 0, -12},
      {"eq1 up -2147483648", 0x40003, 0, -128},  {"eq1 down -2147483648", 0x40003, 0, 127},
  };
  for (const BandRow& row : bands) {
    SCOPED_TRACE(row.line);
    g_params[0x40002].assign(115, 0);
    g_params[0x40003].assign(115, 0);
    EXPECT_EQ(Run(row.line), QVA_SUCCESS);
    EXPECT_EQ(Gain(row.param, row.band), row.want);
  }
}

// A number past what 32 bits hold is refused by the commands that read it as a 32-bit word: read
// wrapped round, "setloop 4294967296" switched looping off, "rotate 4294967386" turned the picture
// 90 degrees, "wait 4294967297" waited 1 ms and "settrack audio 4294967297" chose track 1.
TEST_F(PlaybackCommands, NumbersPast32BitsAreRefusedNotWrapped) {
  SetPlaybackSendCommandHook(RecordSent);
  // Drops anything recorded before the lines under test.
  Sent();
  // Most of these numbers would turn into a plausible one if cut to 32 bits: 4294967306 becomes 10
  // and 4294967298 becomes 2. The last does not fit in 64 bits either, so the reader has to notice
  // overflow while it collects digits.
  const char* const lines[] = {
      "setloop 4294967296",     "wait 4294967297",           "rotate 4294967386",
      "volume 4294967296",      "volume up 4294967297",      "pan 4294967296",
      "pan left 4294967297",    "bass 4294967296",           "eq2 up 4294967298",
      "setvideodisplay 4294967306", "settrack audio 4294967297", "settrack subtitle on 4294967297",
      "setloop -4294967297",    "volume 99999999999999999999",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // Looping starts at 1 so that a "setloop 4294967296" read as 0 would show in the "show loop"
    // check below.
    ASSERT_EQ(Run("setloop 1"), QVA_SUCCESS);
    SetLevel(50, 0);
    g_params[0x40002].assign(115, 0);
    g_params[0x40003].assign(115, 0);
    g_paramSets.clear();
    std::string printed;
    // A number that is well formed but out of range is a bad argument, as opposed to the syntax
    // error given for a word in a number's place.
    EXPECT_EQ(Run(line, &printed), QVA_ERR_BADARG);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(g_paramSets, std::vector<uint32_t>{});  // no record handed on
    EXPECT_EQ(Sent(), std::vector<SentCommand>{});
    Run("show loop", &printed);
    EXPECT_EQ(printed, "Loop: 1\n");
  }
  // The numbers 32 bits hold are read as before.
  SetLevel(50, 0);
  EXPECT_EQ(Run("volume 70"), QVA_SUCCESS);
  EXPECT_EQ(Level().volume, 70);
  EXPECT_EQ(Run("setloop 0"), QVA_SUCCESS);
  std::string printed;
  Run("show loop", &printed);
  EXPECT_EQ(printed, "Loop: 0\n");
  // The hook is set through a free function, so it is removed before the next test sends commands.
  SetPlaybackSendCommandHook(nullptr);
}

TEST_F(PlaybackCommands, ReadingALine) {
  struct Row {
    std::string line;
    QVAStatus status;
    const char* printed;
  };
  // One character past the longest word the interpreter takes.
  const std::string longWord(64, 'w');
  // The limit of 63 counts the command word too: "debug " and 60 letters make 66 characters,
  // though the letters alone would fit.
  const std::string longDebug = "debug " + std::string(60, 'd') + "; echo \"after\"";
  // The status belongs to the last command, so an early failure is hidden by a later success,
  // while output from earlier commands remains. Empty commands between semicolons are skipped. For
  // the seek limit, 1193:02:48 is 4294968 seconds, or 4294968000 ms, just above 4294967295.
  // Percentages are sent in hundredths, so 42949673% would need 4294967300.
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
      {"wait -1; echo \"not waited\"", 0, "not waited\n"},
      {"wait -1", QVA_ERR_SYNTAX, ""},
      {"wait 100000; echo \"woke\"", 0, "woke\n"},  // capped by the test
      {"play sideways", QVA_ERR_SYNTAX, ""},
      {"play \"fast\"", QVA_ERR_SYNTAX, "ArgType=4 Arg=fast\n"},
      // A whole multiple past bits 16 to 30 of the speed word, a reverse rate past 32, or no
      // motion: shifted as it stands, 65536 was speed 0, 32768 reverse at 0 and -33 reverse at
      // 32735 times, and 4294967298 (read in 32 bits) twice the normal speed.
      {"play 65536", QVA_ERR_BADARG, ""},
      {"play 32768", QVA_ERR_BADARG, ""},
      {"play 0", QVA_ERR_BADARG, ""},
      {"play -33", QVA_ERR_BADARG, ""},
      {"play -2147483648", QVA_ERR_BADARG, ""},
      {"play 4294967298", QVA_ERR_BADARG, ""},
      {"play 18446744073709551616", QVA_ERR_BADARG, ""},
      {"rewind 65536", QVA_ERR_BADARG, ""},
      {"seek", QVA_ERR_SYNTAX, ""},
      {"seek \"x\"", QVA_ERR_SYNTAX, ""},
      // Past what the command's 32-bit parameter holds (some 1193 hours of milliseconds).
      {"seek 1193:02:48", QVA_ERR_BADARG, ""},
      {"seek 2000:00:00:00", QVA_ERR_BADARG, ""},
      {"seek 0:18446744073709552", QVA_ERR_BADARG, ""},  // wrapped round, it sought 384 ms
      {"seek -5%", QVA_ERR_BADARG, ""},
      {"seek -5", QVA_ERR_BADARG, ""},
      {"seek 18446744073709551616", QVA_ERR_BADARG, ""},  // past 64 bits
      {"seek 42949673%", QVA_ERR_BADARG, ""},
      {"seek 4294967346%", QVA_ERR_BADARG, ""},  // read in 32 bits it sought to the middle (50%)
      {"step x", QVA_ERR_SYNTAX, ""},
      // A frame count below 0 or past 32 bits is refused: wrapped round it stepped some four
      // billion frames (or one for 4294967297).
      {"step -1", QVA_ERR_BADARG, ""},
      {"step 4294967297", QVA_ERR_BADARG, ""},
      {"flush soon", QVA_ERR_SYNTAX, ""},
      {"flush 2 3", QVA_ERR_SYNTAX, ""},
      // A time-out below 0 or past 32 bits is refused: wrapped round, -1 waited for ever and
      // 4294967296 not at all.
      {"flush -1", QVA_ERR_BADARG, ""},
      {"flush 4294967296", QVA_ERR_BADARG, ""},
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
    // Cut to 80 characters so the long generated lines do not flood a failure message.
    SCOPED_TRACE(row.line.substr(0, 80));
    std::string printed;
    EXPECT_EQ(Run(row.line, &printed), row.status);
    EXPECT_EQ(printed, row.printed);
  }
  // The setconfig row prints nothing, so its effect is checked on the engine once the loop is
  // done.
  EXPECT_EQ(engine_->base.maxWidth, 99u);
}

// "waitforstate stopped" ends when nothing runs, and an engine without a graph (state NONE, which
// has no bit of the state mask) runs nothing: the wait ended only at its time-out (the test's cap;
// an application's wait without one lasted for ever).
TEST_F(PlaybackCommands, WaitingForStoppedEndsWithoutAGraph) {
  struct Row {
    const char* line;
    QVAStatus status;
  };
  // "close" with nothing open must leave the state at NONE, so the wait after it ends like the one
  // before.
  const Row rows[] = {
      {"waitforstate stopped", QVA_SUCCESS},
      {"close; waitforstate stopped", QVA_SUCCESS},
      {"waitforstate playing", QVA_ERR_TIMEOUT},  // nothing will play: the wait runs out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Checked before each row, because the expected results hold only while there is no graph.
    ASSERT_EQ(GraphState(), QVA_STATE_NONE);
    EXPECT_EQ(Run(row.line), row.status);
  }
}

TEST_F(PlaybackCommands, RepeatingTheLastLine) {
  std::string printed;
  EXPECT_EQ(Run("echo \"one\"; echo \"two\"", &printed), QVA_SUCCESS);
  // The "!" is not itself kept as the last line. If it were, the next repeat would find just a "!"
  // and print nothing.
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
  // The long line (520 + 7 = 527 characters) also discards the one kept before it. Otherwise
  // "again" would be printed here, and instead the repeat succeeds with nothing to run.
  EXPECT_EQ(Run("!", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "");
}

TEST_F(PlaybackCommands, DisplayRecords) {
  std::string printed;
  // No display record has been seeded, so the keeper answers "unsupported" to a read. The rotation
  // must still be written.
  EXPECT_EQ(Run("rotate 90"), QVA_SUCCESS);
  uint32_t flags = 0;
  std::memcpy(&flags, g_params[0x50001].data(), 4);
  // Only bits 12 to 15 are compared, as they hold the rotation; 90 degrees is 0x2000.
  EXPECT_EQ(flags & 0xF000u, 0x2000u);
  // Zeroed so that the rotation bits do not turn up in the flags printed next.
  g_params[0x50001].assign(56, 0);
  // The commas are accepted as separators. The fifth value named in the help text, the centring,
  // is left out, and the printed flags carry NOCENTER.
  EXPECT_EQ(Run("setvideodisplay 10, 20, 640, 480", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "VideoDisplay: xpos=10,ypos=20,xsize=640,ysize=480\n"
            "              keycolor=0x0,keymask=0x0,flags=0x28(NOCENTER|)\n");
}

TEST_F(PlaybackCommands, HelpTexts) {
  std::string printed;
  // The whole text is compared, banner and spacing included, so a changed help line, version or
  // build date has to be changed here as well.
  EXPECT_EQ(Run("help", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "---------------------   QVAEngine Command Strings Help   ---------------------\n"
            "            Engine Version 4.0     BUILD V.00000001  Date 09021601\n"
            "------------------------------------------------------------------------------\n"
            " [] = optional parameters   <> = required parameter\n"
            "   help                           - Display command help\n"
            "   !                              - Repeat last command string\n"
            "   show                           - Show settings/information (use \"show help\")\n"
            "   loadconfig \"\\path\\file.ext\"    - Load configuration file\n"
            "   loadindex [build|rebuild]      - Load index for current stream\n"
            "                                      build: if not existing, rebuild: rebuild\n"
            "   setconfig \"config params\"      - Set configuration\n"
            "   open [solution] \"\\path\\file.ext\"  - Open a file\n"
            "   disconnect or close            - Close a file/Graph\n"
            "   play [speed]                   - Play current open graph (default=1x)\n"
            "                                     speed: 1x,2x,4x,8x,16x,half,quarter,..\n"
            "   rewind [speed]                 - Reverse playback of current open graph\n"
            "   seek <min:sec>                 - Seek to absolute time position\n"
            "   seek <hr:min:sec>              - Seek to absolute time position\n"
            "   seek <0-100>%                  - Seek to a new position: 0=start,100=end\n"
            "   seek <byte_position>           - Seek to absolute byte position\n"
            "   pause                          - Pause current open graph\n"
            "   step <frames>                  - Frame stepping\n"
            "   stop                           - Stop current open graph\n"
            "   flush <timeout>                - Flush current open graph\n"
            "   waitforstate stopped           - Wait for run state: stopped\n"
            "   wait <millisecs>               - Wait a number of milliseconds\n"
            "   rotate <0|90|180|270>          - Rotate Display X degrees\n"
            "   setvideodisplay <xpos,ypos,xsize,ysize,center> - Set Video Display params\n"
            "   settrack <video|audio> <num>   - Select a track (stream) for playback\n"
            "   settrack subtitle <on|off> [id] - Enable/disable a subtitle (caption)\n"
            "   settrack chapter <num>         - Select a chapter for playback\n"
            "   setvideo <mediatype> [bitrate] [w] [h] - Set Video format for encode\n"
            "   setaudio <mediatype> [bitrate] [sps]   - Set Audio format for encode\n"
            "   setloop <0|1>                  - Set looping: 0=OFF, 1=ON\n"
            "   setkey \"keyvalue\"              - Set key for encryption/decryption\n"
            "   setlibpath \"path\"              - Set the library search path\n"
            "   stats [start|pause|stop|reset] - Stats control\n"
            "   stats show <all> <restart>     - Show current stats info\n"
            "   mute <on|off>                  - Adjust audio muting\n"
            "   volume [up|down] <val>         - Adjust volume level\n"
            "   pan [left|right] <val>         - Adjust audio panning\n"
            "   bass [up|down] <val>           - Adjust audio EQ bass level\n"
            "   mid [up|down] <val>            - Adjust audio EQ mid level\n"
            "   treble [up|down] <val>         - Adjust audio EQ treble level\n"
            "------------------------------------------------------------------------------\n");
  // The "show" help is a text of its own without the banner.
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
  // One capture spans all the calls, so the final comparison also shows that the refused strings
  // printed nothing in between.
  testing::internal::CaptureStdout();
  // The number after the string is the width of one character in bytes, 2 for UTF-16 and 4 for
  // UTF-32.
  EXPECT_EQ(QVAengine_CommandString(handle_, wide.c_str(), 2, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_CommandString(handle_, wider.c_str(), 4, 0, 0), QVA_SUCCESS);
  // 359 characters fit; one more runs nothing.
  std::u16string fits = u"echo \"" + std::u16string(352, u'f') + u"\"";
  // The command word, space and opening quote take 6 characters and the closing quote 1, so 6 +
  // 352 + 1 = 359 is the longest string that fits.
  ASSERT_EQ(fits.size(), 359u);
  EXPECT_EQ(QVAengine_CommandString(handle_, fits.c_str(), 2, 0, 0), QVA_SUCCESS);
  std::u16string tooLong = u"echo \"" + std::u16string(353, u'f') + u"\"";
  EXPECT_EQ(QVAengine_CommandString(handle_, tooLong.c_str(), 2, 0, 0), QVA_ERR_TOOSMALL);
  // The same 360 characters fail at four bytes each, so the limit counts characters, not bytes.
  std::u32string tooLong32 = U"echo \"" + std::u32string(353, U'f') + U"\"";
  EXPECT_EQ(QVAengine_CommandString(handle_, tooLong32.c_str(), 4, 0, 0), QVA_ERR_TOOSMALL);
  // A character beyond 0xFF has no narrow form: its low byte (here a quote) would end the text
  // early and run what follows as another command, so nothing runs.
  EXPECT_EQ(QVAengine_CommandString(handle_, u"echo \"x\u4E22; echo \"injected\"", 2, 0, 0), QVA_ERR_STRINGTYPE);
  // The low byte of U+1F63B is 0x3B, a semicolon, the character that separates commands.
  EXPECT_EQ(QVAengine_CommandString(handle_, U"echo \"x\U0001F63B; echo \"injected\"", 4, 0, 0),
            QVA_ERR_STRINGTYPE);
  EXPECT_EQ(QVAengine_CommandString(handle_, u"echo \"\u00E9\"", 2, 0, 0), QVA_SUCCESS);  // Latin-1 stays
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "wide\nwider\n" + std::string(352, 'f') + "\n\xE9\n");
}

TEST_F(PlaybackTest, HookFromConfigurationRunsWithItsNumber) {
  const std::string path = orx::test::MakeTempDir("playback-config") + "/hooks.cfg";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before it is loaded. The hook's text stands in braces and its number follows the comma.
  std::ofstream(path) << "# hooks\n[engine]\nonplay={echo \"x\"},5;\n";
  ASSERT_EQ(QVAengine_LoadConfig(handle_, path.c_str()), QVA_SUCCESS);
  EXPECT_EQ(engine_->configured.load(), 1u);
  ConnectHeld(VideoGraph());
  // Forgets what connecting recorded, so the first hook run found below comes from the play
  // command.
  ClearAppRecords();
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  const std::vector<std::string> runs = HookRuns();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0], "echo \"x\" #5");
  // Run by the interpreter itself, the hook prints.
  EXPECT_EQ(Send(CMD_STOP), QVA_SUCCESS);
  SetPlaybackCommandStringHook(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  // The output is read as soon as Send returns, so this relies on the hook having finished before
  // the play command completes.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\n");
}

// The speed travels in one word with 16 fraction bits: 1x is 0x10000, half is 0x8000 and a
// sixteenth is 0x1000. Reverse is bit 31 beside the plain magnitude, not a negative number, so -2
// is 0x80020000. Rewind sets that bit whatever the sign given, so "rewind -3" still means reverse
// at 3. "full" is a value of its own, 0x40000000.
TEST_F(PlaybackCommands, StateCommandsAndWhatTheEngineReceives) {
  SetPlaybackSendCommandHook(RecordSent);
  Sent();
  struct Row {
    const char* line;
    // The commands expected, in order. An empty list means the line was refused before anything
    // reached the engine.
    std::vector<SentCommand> sent;
  };
  const uint32_t t = 5;  // the test's cap on every wait
  // The first seek parameter tells how to read the second: 2 is hundredths of a percent (50% is
  // 5000), 4 is milliseconds (1:30 is 90000) and 0 is a byte position. Byte positions are split
  // over two words: 5000000000 - 4294967296 = 705032704 with 1 in the third parameter, and
  // 17179869184 is exactly 4 times 4294967296, hence 0 and 4.
  const Row rows[] = {
      {"play", {{CMD_PLAY, 0x10000, 0, 0, t}}},
      {"play 2", {{CMD_PLAY, 0x20000, 0, 0, t}}},
      {"play -2", {{CMD_PLAY, 0x80020000, 0, 0, t}}},
      {"play -32", {{CMD_PLAY, 0x80200000, 0, 0, t}}},
      {"play 32767", {{CMD_PLAY, 0x7FFF0000, 0, 0, t}}},
      {"play 2x", {{CMD_PLAY, 0x20000, 0, 0, t}}},
      {"rewind -3", {{CMD_PLAY, 0x80030000, 0, 0, t}}},
      // Speeds the word does not hold are refused, never sent wrapped round.
      {"play 65536; play 32768; play 0; play -33; play 4294967298; rewind 65536", {}},
      {"play half", {{CMD_PLAY, 0x8000, 0, 0, t}}},
      {"play Quarter", {{CMD_PLAY, 0x4000, 0, 0, t}}},
      {"play eigth", {{CMD_PLAY, 0x2000, 0, 0, t}}},
      {"play sixteenth", {{CMD_PLAY, 0x1000, 0, 0, t}}},
      {"play full", {{CMD_PLAY, 0x40000000, 0, 0, t}}},
      {"rewind", {{CMD_PLAY, 0x80010000, 0, 0, t}}},
      {"rewind 4", {{CMD_PLAY, 0x80040000, 0, 0, t}}},
      {"pause; stop", {{CMD_PAUSE, 0, 0, 0, t}, {CMD_STOP, 0, 0, 0, t}}},
      {"step", {{CMD_STEP, 1, 0, 0, t}}},
      {"step 7", {{CMD_STEP, 7, 0, 0, t}}},
      {"step 4294967295", {{CMD_STEP, 4294967295u, 0, 0, t}}},
      {"step -1; step 4294967296", {}},
      {"seek 50%", {{CMD_SEEK, 2, 5000, 0, t}}},
      {"seek 1:30", {{CMD_SEEK, 4, 90000, 0, t}}},
      {"seek 1:00:01", {{CMD_SEEK, 4, 3601000, 0, t}}},
      {"seek 123456", {{CMD_SEEK, 0, 123456, 0, t}}},
      {"seek 1193:02:47", {{CMD_SEEK, 4, 4294967000u, 0, t}}},
      {"seek 42949672%", {{CMD_SEEK, 2, 4294967200u, 0, t}}},
      {"seek 3000000000", {{CMD_SEEK, 0, 3000000000u, 0, t}}},  // a byte position past 2 GB
      // Past 4 GB: the high half in the third parameter, as a resumed marker's position goes.
      {"seek 5000000000", {{CMD_SEEK, 0, 705032704u, 1, t}}},
      {"seek 17179869184", {{CMD_SEEK, 0, 0, 4, t}}},
      {"seek 1193:02:48; seek -1%", {}},
      {"seek 4294967346%", {}},
      {"flush", {{CMD_FLUSH, 0, 0, 0, t}}},
      {"flush 2", {{CMD_FLUSH, 0, 0, 0, 2}}},
      {"flush 0", {{CMD_FLUSH, 0, 0, 0, 0}}},
      {"flush -1; flush 4294967296", {}},
      {"play sideways; seek; step x", {}},
      {"flush soon; flush 2 3", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The status is left unchecked, since several rows hold refused commands and this test is
    // about what is sent.
    Run(row.line);
    EXPECT_EQ(Sent(), row.sent);
  }
  // A time-out of 0 sends the commands without waiting (the cap leaves it).
  EXPECT_EQ(QVAengine_ExecCommandString(handle_, "pause", 0, 0), QVA_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<SentCommand>{{CMD_PAUSE, 0, 0, 0, 0}}));
  // "play;show state" repeated by "!" runs both again.
  std::string first, again;
  Run("play;show state", &first);
  Run("!", &again);
  EXPECT_EQ(Sent(), (std::vector<SentCommand>{{CMD_PLAY, 0x10000, 0, 0, t}, {CMD_PLAY, 0x10000, 0, 0, t}}));
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // check. The state's name is left open.
  EXPECT_EQ(first.rfind("State=", 0), 0u) << first;
  EXPECT_EQ(again.rfind("State=", 0), 0u) << again;
  SetPlaybackSendCommandHook(nullptr);
}

TEST_F(PlaybackCommands, RecordsTheEngineIsGiven) {
  struct Row {
    const char* line;
    QVAStatus status;
    const char* printed;
  };
  // setloop hands the flag itself; show loop reads it back.
  const Row loops[] = {{"setloop; show loop", 0, "Loop: 1\n"},
                       {"setloop 0; show loop", 0, "Loop: 0\n"},
                       {"setloop 3; show loop", 0, "Loop: 1\n"},
                       // A word or a second number is refused and leaves the flag as it was.
                       {"setloop off", QVA_ERR_SYNTAX, ""},
                       {"show loop", 0, "Loop: 1\n"},
                       {"setloop 0 0", QVA_ERR_SYNTAX, ""},
                       {"show loop", 0, "Loop: 1\n"}};
  // The rows run in order on one engine, and the bare "show loop" rows report what the refused
  // line before them left. A flag of 3 is reported as 1.
  for (const Row& row : loops) {
    SCOPED_TRACE(row.line);
    std::string printed;
    EXPECT_EQ(Run(row.line, &printed), row.status);
    EXPECT_EQ(printed, row.printed);
  }

  // setkey hands the demultiplexer the key and its length; a key longer than the record's 255
  // characters is refused and sets nothing.
  engine_->demux = keeper_;
  // An ordinary key, the longest that fits, and one character more.
  for (const size_t length : {size_t{7}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    // Without this, the record of the previous length would still be there and hide that the
    // refused key sets nothing.
    g_params.erase(3);
    const std::string key(length, 'k');
    const QVAStatus status = Run("setkey \"" + key + "\"");
    if (length > 255) {
      EXPECT_EQ(status, QVA_ERR_TOOSMALL);
      EXPECT_EQ(g_params.count(3), 0u);
      continue;
    }
    EXPECT_EQ(status, QVA_SUCCESS);
    // Four bytes of length and 256 for the text, which leaves room for 255 characters and the
    // closing zero. The record keeps this size however short the key is.
    ASSERT_EQ(g_params[3].size(), 260u);
    uint32_t stored = 0;
    std::memcpy(&stored, g_params[3].data(), 4);
    EXPECT_EQ(stored, length);
    // Built up to the first zero byte, so this also proves that the key is terminated, at 255
    // characters too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_params[3].data()) + 4), key);
  }
  engine_->demux = nullptr;

  // setvideo and setaudio on a cleared record read from the decoder (keeper).
  engine_->videoDecoder = keeper_;
  engine_->audioEncoder = keeper_;
  VideoMediaType stored{};
  // Must be filled in, because the size word is part of what the keeper answers.
  stored.size = sizeof stored;
  // The frame rate is no argument of setvideo, so it marks whether the command changed the
  // existing record or started from an empty one.
  stored.FrameRate = 25000;
  g_params[kFormatKey].assign(reinterpret_cast<uint8_t*>(&stored), reinterpret_cast<uint8_t*>(&stored + 1));
  EXPECT_EQ(Run("setvideo H264 4000000 1280 720"), QVA_SUCCESS);
  VideoMediaType video{};
  std::memcpy(&video, g_params[kFormatKey].data(), sizeof video);
  EXPECT_EQ(video.MType, 0x40000u);
  // The one type name fills three subtype fields, and likewise the bitrate and the picture size
  // are each written to two places. A command that missed one of them would leave a record that
  // disagrees with itself.
  EXPECT_EQ(video.subtype, 7u);
  EXPECT_EQ(video.sizeSubtype, 7u);
  EXPECT_EQ(video.secondSizeSubtype, 7u);
  EXPECT_EQ(video.BitrateAverage, 4000000u);
  EXPECT_EQ(video.BitrateMax, 4000000u);
  EXPECT_EQ(video.width, 1280u);
  EXPECT_EQ(video.secondWidth, 1280u);
  EXPECT_EQ(video.height, 720u);
  EXPECT_EQ(video.secondHeight, 720u);
  EXPECT_EQ(video.FrameRate, 25000u);  // read first, then changed
  std::string shown;
  EXPECT_EQ(Run("show videomediatype", &shown), QVA_SUCCESS);
  EXPECT_EQ(shown,
            "VideoMediaType:  MType=Video Stream/H264 MFlags=0x0 VideoFlags=0x0\n"
            "                 Size=1280x720 (1280x720) FrameRate=25000 PARv=0 PARh=0\n"
            "                 FormatID=0x0  Bitrate: Average=4000000 Max=4000000\n");
  // An unknown type name has a status of its own, while a missing name or a text in place of a
  // number is a syntax error.
  EXPECT_EQ(Run("setvideo NOSUCHTYPE"), QVA_ERR_UNKNOWNFORMAT);
  EXPECT_EQ(Run("setvideo"), QVA_ERR_SYNTAX);
  EXPECT_EQ(Run("setvideo H264 \"fast\""), QVA_ERR_SYNTAX);
  AudioMediaType audioStored{};
  audioStored.size = sizeof audioStored;
  // The video record still sits under the shared format key, so it is replaced by an audio one
  // before setaudio reads it.
  g_params[kFormatKey].assign(reinterpret_cast<uint8_t*>(&audioStored), reinterpret_cast<uint8_t*>(&audioStored + 1));
  engine_->audioDecoder = keeper_;
  EXPECT_EQ(Run("setaudio MPA 192000 44100"), QVA_SUCCESS);
  AudioMediaType audio{};
  std::memcpy(&audio, g_params[kFormatKey].data(), sizeof audio);
  EXPECT_EQ(audio.MType, 0x20000u);
  EXPECT_EQ(audio.subtype, 0x10u);
  EXPECT_EQ(audio.Bitrate, 192000u);
  EXPECT_EQ(audio.secondBitrate, 192000u);
  EXPECT_EQ(audio.SamplRate, 44100u);
  EXPECT_EQ(Run("show audiomediatype", &shown), QVA_SUCCESS);
  EXPECT_EQ(shown.rfind("AudioMediaType:  MType=Audio Stream/MPA MFlags=0x0 AudioFlags=0x0\n"
                        "                 SamplRate=44100 Channels=0 BitsPerSample=0\n",
                        0),
            0u)
      << shown;
  // TearDown clears only the renderers, so these pointers must go before the keeper is released.
  engine_->videoDecoder = engine_->audioEncoder = engine_->audioDecoder = nullptr;

  // Track selection, on the demultiplexer's record.
  engine_->demux = keeper_;
  // Six words make up the first 24 bytes. Names follow in slots of 256 bytes up to offset 8216,
  // where the count stands.
  g_params[0x50003].assign(8228, 0);
  // The rows build on one another through the stored record: "settrack subtitle" without a number
  // keeps track 5 from the row before. The flags name just the kind chosen last. In the "maybe 6"
  // row the line is printed with track 6, yet the command fails and the record is not sent.
  const Row tracks[] = {
      {"settrack audio 3", 0, "TrackSelection: Audio Track=0x3 flags=0x4\n"},
      {"settrack video 2", 0, "TrackSelection: Video Track=0x2 flags=0x8\n"},
      {"settrackselection chapter 9", 0, "TrackSelection: Chapter=9 flags=0x2\n"},
      {"settrack subtitle on 5", 0, "TrackSelection: Subtitle on, Track=0x5 flags=0x1\n"},
      {"settrack subtitle", 0, "TrackSelection: Subtitle off, Track=0x5 flags=0x1\n"},
      {"settrack subtitle maybe 6", QVA_ERR_SYNTAX, "TrackSelection: Subtitle off, Track=0x6 flags=0x1\n"},
      {"settrack", QVA_ERR_SYNTAX, ""},
      {"settrack audio", QVA_ERR_SYNTAX, ""},
  };
  for (const Row& row : tracks) {
    SCOPED_TRACE(row.line);
    std::string printed;
    EXPECT_EQ(Run(row.line, &printed), row.status);
    EXPECT_EQ(printed, row.printed);
  }
  uint32_t words[6];
  std::memcpy(words, g_params[0x50003].data(), sizeof words);
  EXPECT_EQ(words[0], 1u);  // the last one set
  // Still 5, not the 6 printed by the refused row. The chapter, audio and video numbers below
  // survived the later selections because each command rewrites the record it has read.
  EXPECT_EQ(words[2], 5u);
  EXPECT_EQ(words[3], 9u);
  EXPECT_EQ(words[4], 3u);
  EXPECT_EQ(words[5], 2u);
  // show tracks lists the names the demultiplexer answers.
  const uint32_t count = 2;
  // Written straight into the kept record, as if the demultiplexer had filled it in.
  std::memcpy(g_params[0x50003].data() + 8216, &count, 4);
  std::strcpy(reinterpret_cast<char*>(g_params[0x50003].data()) + 24, "English");
  std::strcpy(reinterpret_cast<char*>(g_params[0x50003].data()) + 24 + 256, "Deutsch");
  std::string printed;
  EXPECT_EQ(Run("show tracks", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "2 Track(s) flags=0x1\n[0] English\n[1] Deutsch\n");  // the answer's flags
  EXPECT_EQ(Run("show tracks audio 1 2"), QVA_ERR_SYNTAX);
  engine_->demux = nullptr;
}

TEST_F(PlaybackCommands, StatisticsRates) {
  struct Row {
    uint32_t elapsed, framesIn, framesRendered, bytes;
    StatisticsRates want;
  };
  // Frame rates are in hundredths: 25 frames in 1000 ms give 2500. In the last row 50000 * 100 *
  // 1000 is 5000000000, beyond 32 bits, so the product needs a wider type before it is divided by
  // 1500. The bitrate is eight times the already truncated byte rate: 178956970 * 8 = 1431655760.
  // An elapsed time of 0 gives zeros instead of a division.
  const Row rows[] = {
      {0, 10, 10, 1000, {0, 0, 0, 0}},
      {1000, 25, 24, 125000, {2500, 2400, 125000, 1000000}},
      // Below a second with bytes in bits 20-31: no division by zero, the rate as it is.
      {500, 12, 12, 0x00200000, {2400, 2400, 4194304, 33554432}},
      {1500, 50000, 1, 0x10000000, {3333333, 66, 178956970, 1431655760}},
  };
  for (const Row& row : rows) {
    const StatisticsRates r = RatesOf(row.elapsed, row.framesIn, row.framesRendered, row.bytes);
    EXPECT_EQ(r.inputFps100, row.want.inputFps100);
    EXPECT_EQ(r.renderedFps100, row.want.renderedFps100);
    EXPECT_EQ(r.bytesPerSecond, row.want.bytesPerSecond);
    EXPECT_EQ(r.averageBitrate, row.want.averageBitrate);
  }

  // stats show on the video decoder's answer.
  engine_->videoDecoder = keeper_;
  CompStatistics stats{};
  stats.size = sizeof stats;
  stats.stateBits = QVA_STATS_COUNTING;
  // The elapsed time is the sample time less the start time, 1500 - 1000 = 500 ms, which matches
  // the third row above.
  stats.startTime = 1000;
  stats.sampleTime = 1500;
  stats.framesInput = 12;
  stats.framesRendered = 12;
  stats.bytesProcessed = 0x00200000;
  g_params[QVA_PARAM_STATISTICS].assign(reinterpret_cast<uint8_t*>(&stats), reinterpret_cast<uint8_t*>(&stats + 1));
  std::string printed;
  EXPECT_EQ(Run("stats show", &printed), QVA_SUCCESS);
  // The hundredths are printed with two decimals, so 2400 appears as 24.00.
  EXPECT_EQ(printed, "Video: Pos=0 InFPS=24.00 RendFPS=24.00 AvgBR=33554432 Process=0/0/0 Ellapsed=500\n");
  EXPECT_EQ(Run("stats show all restart", &printed), QVA_SUCCESS);
  EXPECT_NE(printed.find("Video Stats:   CurrentPos=0 Flags=START \n      Time:    Ellapsed=500 (Sampled=1500 Start=1000)\n"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("      Summary: InputFPS=24.00 RenderedFPS=24.00 AvgBR=33554432 Ellapsed=500\n"),
            std::string::npos);
  // The set replaced the kept statistics, so this is the request the restart sent and not the
  // answer seeded above.
  CompStatistics request{};
  std::memcpy(&request, g_params[QVA_PARAM_STATISTICS].data(), sizeof request);
  // The same bits that "stats start" (0x1000) and "stats reset" (2) send separately below.
  EXPECT_EQ(request.stateBits, 0x1002u);  // restart: start and reset
  EXPECT_EQ(request.typeFlags, 0x200008u);
  EXPECT_EQ(request.size, 290u);
  const struct {
    const char* line;
    uint32_t bits;
  } controls[] = {{"stats start", 0x1000}, {"stats stop", 0x4000}, {"stats pause", 0x2000}, {"stats reset", 2}};
  for (const auto& control : controls) {
    EXPECT_EQ(Run(control.line), QVA_SUCCESS);
    std::memcpy(&request, g_params[QVA_PARAM_STATISTICS].data(), sizeof request);
    EXPECT_EQ(request.stateBits, control.bits) << control.line;
  }
  // A word the command does not know is accepted here, whereas leaving the word out is a syntax
  // error.
  EXPECT_EQ(Run("stats sideways"), QVA_SUCCESS);
  EXPECT_EQ(Run("stats"), QVA_ERR_SYNTAX);
  engine_->videoDecoder = nullptr;
}

TEST_F(PlaybackCommands, ShowListings) {
  std::string printed;
  EXPECT_EQ(Run("show graph"), QVA_ERR_NOTOPEN);
  EXPECT_EQ(Run("show config", &printed), QVA_SUCCESS);
  // Only the beginning is compared, because the rest of the listing depends on the engine's
  // settings.
  EXPECT_EQ(printed.rfind("[engine]\npri_engine=11;", 0), 0u) << printed;
  EXPECT_EQ(Run("show time", &printed), QVA_SUCCESS);
  // Without a graph there is no stream or current time, and the system time differs on each run,
  // so the check stops at its label.
  EXPECT_EQ(printed.rfind("StreamTime=na CurrentTime=na SystemTime=", 0), 0u) << printed;
  EXPECT_EQ(Run("show time str", &printed), QVA_SUCCESS);
  // The search starts behind the labels, so the colon it finds must come from a time written as
  // hh:mm:ss.
  EXPECT_NE(printed.find(':', std::strlen("StreamTime=na CurrentTime=na SystemTime=")), std::string::npos) << printed;
  EXPECT_EQ(Run("show version", &printed), QVA_SUCCESS);
  EXPECT_EQ(printed.rfind("QVAEngine Version ", 0), 0u) << printed;
  EXPECT_EQ(Run("loadindex sideways"), QVA_ERR_SYNTAX);
  EXPECT_NE(Run("loadindex build", &printed), QVA_SUCCESS);  // no stream, so no index
  EXPECT_EQ(printed, "QVAComp_GetParam(QVA_PARAM_STREAMINDEX) Size=122 Count=0 Flags=0x1000000\n");
  // Building gives 0x21 and rebuilding 0x23, so a rebuild differs by bit 2. The options are stored
  // even though the command fails for want of a stream.
  EXPECT_EQ(engine_->base.indexOptions, 0x21u);
  EXPECT_NE(Run("loadindex rebuild"), QVA_SUCCESS);
  EXPECT_EQ(engine_->base.indexOptions, 0x23u);
}

// Two application threads run command lines that queue commands (some waiting for them, some
// not) on a connected graph while the state machine executes them; a hook from configuration
// runs the interpreter on the state-machine thread meanwhile.
class PlaybackThreadsInterpreter : public PlaybackTest {};

TEST_F(PlaybackThreadsInterpreter, CommandLinesFromTwoThreads) {
  SetPlaybackCommandStringHook(nullptr);
  SetCommandWaitCap(50);
  // The semicolon inside the braces belongs to the hook's text, while the one after the number
  // ends the setting. The stop hook queues a further command from within the state machine.
  ASSERT_EQ(QVAengine_SetConfig(handle_, "onplay={show state; volume},5; onstop={pause},6;", 0), QVA_SUCCESS);
  ConnectHeld(AudioVideoGraph());
  // Started before the threads and read after they are joined, since the capture covers the whole
  // process and not one thread.
  testing::internal::CaptureStdout();
  // The statuses are ignored: whether a command suits the current state depends on how the two
  // threads happen to interleave.
  auto lines = [this](const char* line, uint32_t timeout) {
    for (int i = 0; i < 20; ++i) QVAengine_ExecCommandString(handle_, line, 0, timeout);
  };
  std::thread first(lines, "play; pause; show state; step 2", 1000);
  // With a time-out of 0 this thread queues without waiting, so it keeps pushing commands while
  // the other one waits for its own.
  std::thread second(lines, "stop; play 2; seek 10%; stats show", 0);
  first.join();
  second.join();
  // Sent after both threads have ended, so that the graph is told to stop while output is still
  // being captured.
  EXPECT_EQ(QVAengine_ExecCommandString(handle_, "stop", 0, 1000), QVA_SUCCESS);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The order of the output cannot be foreseen, so it is enough that a state was printed. The main
  // result is that both threads finish.
  EXPECT_NE(printed.find("State="), std::string::npos);
  SetCommandWaitCap(0);
}

// A hook that connects a graph runs on the state-machine thread while the application waits for
// the command: the connect answers busy and changes nothing, and the command returns.
TEST_F(PlaybackTest, HookThatConnectsAGraphIsRefusedNotWaitedFor) {
  SetPlaybackCommandStringHook(nullptr);
  SetCommandWaitCap(50);
  ASSERT_EQ(QVAengine_SetConfig(handle_, "onplay={open mpv \"x.mpg\"; echo \"after\"};", 0), QVA_SUCCESS);
  // The stored text has lost its braces but kept its quotes and the inner semicolon.
  ASSERT_STREQ(engine_->base.hooks[kHookPlay].text, "open mpv \"x.mpg\"; echo \"after\"");
  ConnectHeld(VideoGraph());
  // Remembered to show that the refused open did not replace the connected graph.
  QVAHandle graph = engine_->graph;
  testing::internal::CaptureStdout();
  // The play command succeeds although a command in its hook is refused.
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  // The echo after the refused open still runs, so the failure does not end the hook's line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
  EXPECT_EQ(engine_->graph, graph);
  // A further command must still be carried out, which it would not be if the hook had left the
  // state machine waiting for itself.
  EXPECT_EQ(QVAengine_ExecCommandString(handle_, "pause", 0, 1000), QVA_SUCCESS);
  SetCommandWaitCap(0);
}

}  // namespace
}  // namespace playback_test
