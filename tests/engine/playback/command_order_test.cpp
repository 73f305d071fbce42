// The order in which the handlers drive the components: the commands, parameters and starts
// the doubles record for STOP, PLAY from STOPPED, PAUSE, SEEK and DISCONNECT on a graph with
// both chains (the demultiplexer, which pulls from the reader, is the source; it holds its data,
// so no stream runs). Each golden sequence follows the steps of the handler and of the start
// (renderers with their acceleration and clock hand-over, decoders, source, buffer flags, PLAY
// downstream first, the source's index cleared, preroll), stop (pause the decoders, loop off,
// sync off, stop renderers and decoders, pause the source, end decoders and renderers, clear the
// source's index or end it) and empty (release paused renderers, the pre-command, sync off,
// EMPTY, the post-command) routines.
#include "tests/engine/playback/playback_fixture.h"

namespace playback_test {
namespace {

struct OrderRow {
  const char* name;
  uint32_t command;
  uint32_t param1;
  uint32_t param2;
  std::vector<std::string> golden;
};

// The stop routine's steps STOP and DISCONNECT share: the decoders paused and the loop off
// (STOP turns the sync off between these), then the renderers, decoders and source stopped and
// the chains ended.
const std::vector<std::string> kPauseDecodersLoopOff = {
    "mpegdec Cmd PAUSE 0x0 0x0 0x0 t=0",
    "mpadec Cmd PAUSE 0x0 0x0 0x0 t=0",
    "mpegdemux SetParam 0x6 0",
};
const std::vector<std::string> kStopAndEndTheChains = {
    "audrend Cmd STOP 0x0 0x0 0x0 t=4000",
    "mpadec Cmd STOP 0x0 0x0 0x0 t=4000",
    "vidrend Cmd STOP 0x0 0x0 0x0 t=4000",
    "mpegdec Cmd STOP 0x0 0x0 0x0 t=4000",
    "mpegdemux Cmd PAUSE 0x0 0x0 0x0 t=0",
    "mpegdemux Cmd STOP 0x0 0x0 0x0 t=0",
    "mpegdec End",
    "vidrend SetParam CLOCK flags=0x8 time=0 adjust=0",
    "audrend End",
    "vidrend SetParam CLOCK flags=0x8 time=0 adjust=0",
    "mpadec End",
    "mpegdec SetParam VIDEOACCEL 0x0 -1",
    "audrend SetParam VIDEOACCEL 0x0 -1",
    "vidrend End",
};

// The steps of a golden sequence, piece after piece.
std::vector<std::string> Steps(std::initializer_list<std::vector<std::string>> pieces) {
  std::vector<std::string> steps;
  for (const std::vector<std::string>& piece : pieces) steps.insert(steps.end(), piece.begin(), piece.end());
  return steps;
}

// In this order, from a graph that was connected and played once.
const OrderRow kRows[] = {
    {.name = "Stop",
     .command = CMD_STOP,
     .param1 = 0,
     .param2 = 0,
     .golden = Steps({kPauseDecodersLoopOff,
                      {"vidrend SetParam 0x7 0"},
                      kStopAndEndTheChains,
                      {"mpegdemux Cmd PLAY_INDEX 0x10000 0x0 0x0 t=0", "mpegdemux Cmd SEEK 0x0 0x0 0x0 t=0"}})},
    {.name = "PlayFromStopped",
     .command = CMD_PLAY,
     .param1 = kSpeedNormal,
     .param2 = 0,
     .golden = {
         "mpegdemux GetFormat 0 0",
         "audrend Start",
         "vidrend GetParam 0x50002 80",
         "audrend SetParam VIDEOACCEL 0xACCE1 7",
         "audrend GetParam 0x2 42",
         "vidrend SetParam CLOCK flags=0x8 time=1234 adjust=0",
         "mpadec Start",
         "vidrend Start",
         "vidrend GetParam 0x50002 80",
         "mpegdec SetParam VIDEOACCEL 0xACCE1 7",
         "audrend SetParam VIDEOACCEL 0xACCE1 7",
         "mpegdec Start",
         "mpegdemux Start",
         "mpegdec SetParam BUFFERS flags=0x2 pin=0 size=0 hold=0",
         "mpadec Cmd PLAY 0x10000 0x0 0x0 t=0",
         "mpegdec Cmd PLAY 0x10000 0x0 0x0 t=0",
         "mpegdemux Cmd PLAY_INDEX 0x10000 0x0 0x0 t=0",
         "mpegdemux Cmd PLAY 0x10000 0x0 0x0 t=0",
         "vidrend Cmd STEP 0x0 0x0 0x0 t=500",
         "audrend Cmd STEP 0x0 0x0 0x0 t=500",
         "vidrend Cmd PLAY 0x10000 0x0 0x0 t=0",
         "audrend Cmd PLAY 0x10000 0x0 0x0 t=0",
         "vidrend SetParam 0x7 1",
     }},
    {.name = "Pause",
     .command = CMD_PAUSE,
     .param1 = 0,
     .param2 = 0,
     .golden = {
         "vidrend Cmd PAUSE 0x0 0x0 0x0 t=250",
         "audrend Cmd PAUSE 0x0 0x0 0x0 t=250",
     }},
    {.name = "Seek",
     .command = CMD_SEEK,
     .param1 = 0,
     .param2 = 4096,
     .golden = {
         "vidrend Cmd PLAY 0x0 0x0 0x0 t=0",
         "audrend Cmd PLAY 0x0 0x0 0x0 t=0",
         "mpegdemux Cmd PAUSE 0x0 0x0 0x0 t=0",
         "mpegdec Cmd STOP 0x0 0x0 0x0 t=4000",
         "vidrend Cmd STOP 0x0 0x0 0x0 t=4000",
         "mpadec Cmd STOP 0x0 0x0 0x0 t=4000",
         "audrend Cmd STOP 0x0 0x0 0x0 t=4000",
         "mpegdemux Cmd STOP 0x0 0x0 0x0 t=4000",
         "mpegdemux Cmd PAUSE 0x0 0x0 0x0 t=4000",
         "vidrend SetParam 0x7 0",
         "audrend Cmd EMPTY 0x0 0x0 0x0 t=0",
         "mpadec Cmd EMPTY 0x0 0x0 0x0 t=0",
         "vidrend Cmd EMPTY 0x0 0x0 0x0 t=0",
         "mpegdec Cmd EMPTY 0x0 0x0 0x0 t=0",
         "mpegdemux Cmd EMPTY 0x0 0x0 0x0 t=0",
         "mpegdemux Cmd PAUSE 0x0 0x0 0x0 t=0",
         "mpegdec Cmd PAUSE 0x0 0x0 0x0 t=0",
         "vidrend Cmd PAUSE 0x0 0x0 0x0 t=0",
         "mpadec Cmd PAUSE 0x0 0x0 0x0 t=0",
         "audrend Cmd PAUSE 0x0 0x0 0x0 t=0",
         "mpegdemux GetParam 0x9 122",
         "mpegdemux Cmd SEEK 0x8 0x1000 0x0 t=4000",
         "vidrend Cmd PAUSE 0x0 0x0 0x0 t=0",
         "audrend Cmd PAUSE 0x0 0x0 0x0 t=0",
         "mpegdemux Cmd PLAY_INDEX 0x0 0x0 0x0 t=0",
         "mpadec Cmd PLAY 0x10000 0x0 0x0 t=0",
         "mpegdec Cmd PLAY 0x10000 0x0 0x0 t=0",
         "mpegdemux Cmd PLAY 0x10000 0x0 0x0 t=0",
         "vidrend Cmd STEP 0x0 0x0 0x0 t=250",
         "audrend Cmd STEP 0x0 0x0 0x0 t=500",
     }},
    {.name = "Disconnect",
     .command = CMD_DISCONNECT,
     .param1 = 0,
     .param2 = 0,
     .golden = Steps({kPauseDecodersLoopOff, kStopAndEndTheChains, {"mpegdemux End", "mpegdemux End"}})},
};

using PlaybackOrder = PlaybackTest;

TEST_F(PlaybackOrder, HandlersDriveTheComponentsInTheirStepOrder) {
  Control("mpegdemux").holdData = true;
  Control("mpegdemux").audioTracks = 1;
  ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile()), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  for (const OrderRow& row : kRows) {
    SCOPED_TRACE(row.name);
    ClearCalls();
    ASSERT_EQ(Send(row.command, row.param1, row.param2), QVA_SUCCESS);
    EXPECT_EQ(Lines(), row.golden);
  }
  EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
}

// Every call the doubles saw came from the state-machine thread.
TEST_F(PlaybackOrder, CommandsRunOnTheStateMachineThread) {
  ConnectHeld(VideoGraph());
  ClearCalls();
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
  const std::vector<DoubleCall> calls = Calls();
  ASSERT_FALSE(calls.empty());
  for (const DoubleCall& call : calls) {
    EXPECT_EQ(call.thread, engine_->smThreadId.load()) << call.line;
    EXPECT_NE(call.thread, std::this_thread::get_id()) << call.line;
  }
}

}  // namespace
}  // namespace playback_test
