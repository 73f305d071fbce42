#pragma once
// Recording doubles of the components a playback graph names, registered with
// CompRegisterStatic under the catalogue names so the loader finds them before any library:
//   mpegdemux  pulls its input from the reader (a pull connection, so it becomes the source),
//              hands 2048-byte pieces on pin 0 (and, when asked, every second piece on pin 1),
//              stamped with times at a configured byte rate, and ends both pins;
//   mpegdec, mpadec  pass-through decoders (types 0x200008, 0x100008);
//   vidrend, audrend renderers (types 0x200080, 0x100080) that consume buffers, report progress
//              with kind 1 and the buffer time, stream start and end of stream through
//              PROGRESS_STATE (the end also of a stream that brought them nothing, as a framework
//              component announces it), and answer the clock, acceleration, sync-mode, display and
//              priority parameters.
// Each double has its own worker thread, records every command, parameter and format it is given
// with the calling thread, and has a "stalled" switch that holds its worker and its commands.
// A double's input queue owns its 16 slots, handed out to the upstream and delivered back as on
// a framework queue; releasing a double while an upstream still holds one of its slots aborts,
// and so does releasing it while another thread is inside one of its parameter, format or
// callback calls.
// The file reader is the prescan tests' "freader".
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/qva_component.h"
#include "media/media_type.h"

namespace playback_test {

// The demultiplexer's input format until a test sets another: a program stream of unknown length.
inline StreamMediaType DefaultInputFormat() {
  StreamMediaType format{};
  format.size = sizeof format;
  format.MType = 0x80005;
  return format;
}

// What a test sets on a double (by name; reset by ResetDoubles).
struct DoubleControl {
  std::atomic<bool> stalled{false};    // holds the worker and every command
  std::atomic<bool> holdData{false};   // holds only the worker: no data flows
  std::atomic<bool> holdParamCalls{false};  // holds every GetParam and SetParam inside the double
  // Holds the caller of this command (0: none) inside the double once the command has taken
  // effect, while the worker goes on; ReleaseHeldCommand lets it return.
  std::atomic<uint32_t> holdAfterCommand{0};
  // Answers of commands by code (absent: 0), and of CMD_PLAY at a speed other than 0x10000.
  std::map<uint32_t, QVAStatus> commandStatus;
  QVAStatus trickPlayStatus = QVA_SUCCESS;
  QVAStatus setParamStatus = QVA_SUCCESS;
  // mpegdemux
  bool splitToPin1 = false;
  uint32_t bytesPerSecond = 500000;
  uint32_t audioTracks = 0;
  uint32_t videoTracks = 1;
  uint32_t seekLatencyMs = 0;  // the first piece after a seek waits this long
  // A seek reports the end of the stream it interrupted before the new stream starts; on, the
  // new stream's start is reported first, as a demultiplexer that reports the old end after
  // releasing its lock may do.
  std::atomic<bool> newRunStartsFirst{false};
  // Once the worker has reported a stream's start it reads no further while this is on (a source
  // that has begun its run and is slow to read on).
  std::atomic<bool> holdAfterStart{false};
  StreamMediaType inputFormat = DefaultInputFormat();  // answered for input pin 0 when its size word is set
  StreamMediaType outputFormat{};  // answered for output pin 0 when its size word is set
  // The size word of the last input-format record the double was asked to fill (a decoder's
  // answer may reach as far as that word says).
  std::atomic<uint32_t> inputFormatSizeAsked{0};
  // mpegdemux: answered to QVA_PARAM_STREAMINDEX when not empty (the header alone when the
  // request's second word asks for it), as a source that keeps its own index.
  std::vector<uint8_t> streamIndex;
  // audrend: the flags of the clock record it answers.
  uint32_t clockFlags = 0x8;
  // vidrend, audrend: announces the end of a stream that brought it nothing, as a framework
  // component does; off, it announces only the end of a stream it started (as a renderer built
  // outside the framework may).
  std::atomic<bool> announcesEmptyEnd{true};
  // vidrend, audrend: CMD_STEP(n) presents n frames (one for 0, the preroll's step) while the
  // renderer stays paused, as a framework renderer steps; off, a step only pauses.
  std::atomic<bool> stepsFrames{false};
  // vidrend, audrend: once the worker has taken a piece from its queue it goes no further while
  // this is on; holdingTaken tells it holds one (until the piece is shown or dropped).
  std::atomic<bool> holdAfterTake{false};
  std::atomic<bool> holdingTaken{false};
};

// Registers the five doubles above (again after a built-in entry went with its last instance),
// and the doubles of the other catalogue names the built-in solutions use that extra names
// (demultiplexers such as mp4demux, video decoders such as h264dec, audio decoders such as
// aacdec; the loader has room for few entries, so a test registers only what it loads).
void RegisterPlaybackDoubles(const std::vector<std::string>& extra = {});
// Clears the log, the controls and the counters.
void ResetDoubles();
DoubleControl& Control(const std::string& name);
// Parameter calls that holdParamCalls holds: a wait until `count` of them (since the last reset)
// have begun to wait, and letting the named double's go.
bool WaitForHeldParamCalls(uint32_t count);
// How many of them have begun to wait (since the last reset), without waiting.
uint32_t HeldParamCalls();
void ReleaseParamCalls(const std::string& name);
// A command that holdAfterCommand holds: a wait until the named double holds one, and letting it
// return (the hold ends with it).
bool WaitForHeldCommand(const std::string& name);
void ReleaseHeldCommand(const std::string& name);

struct DoubleCall {
  std::string line;  // "vidrend Cmd PLAY 0x10000 0 0 t=0", "vidrend SetParam 0x7 1", ...
  std::thread::id thread;
};
std::vector<DoubleCall> Calls();
std::vector<std::string> Lines();
// The lines of the named doubles only.
std::vector<std::string> LinesOf(const std::vector<std::string>& names);
void ClearCalls();

std::string DebugState(const std::string& name);
// Calls the error callback the engine gave the named double (the last instance created).
void RaiseError(const std::string& name, QVAStatus status, uint32_t subCode);
// Sends an event through the event callback the engine gave the named double (the last instance
// created), on the calling thread, as the double's worker sends its own.
void RaiseEvent(const std::string& name, uint32_t eventId, void* record, uint32_t recordSize);

// Bytes a renderer consumed, pieces it saw, and the live double instances and worker threads.
uint64_t BytesRendered(const std::string& name);
int LiveDoubles();
int LiveWorkers();

}  // namespace playback_test
