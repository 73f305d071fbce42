// The "debug" commands: the engine's trace mask switched by words, and the listings of its
// synchronisation, state, components, configuration and solutions.
#include "engine/playback/debug_command.h"

#include <atomic>
#include <cstring>
#include <string>

#include "engine/playback/engine_config.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/solutions.h"
#include "engine/text/code_names.h"
#include "engine/text/engine_strings.h"

namespace {

// The mask that "debug on" stores: bits 0 to 23 and bit 25, with bit 24 left clear. It replaces
// the whole mask, so whatever single commands had set before it is gone.
constexpr uint32_t kAllDebug = 0x2FFFFFF;
constexpr uint32_t kListingConfigSize = 1024;

// A command that sets or clears bits of the mask.
struct MaskCommand {
  const char* text;
  // Put into the mask before the clear word is taken out, so a bit named in both would end up
  // clear.
  uint32_t set;
  uint32_t clear;
};
// Each text is compared whole and without case. "debug on" and "debug off" are not rows here,
// because they replace the mask instead of changing single bits of it.
const MaskCommand kMaskCommands[] = {
    {"debug sync on", ENGINEDEBUG_FLAG_SYNC, 0},
    {"debug sync off", 0, ENGINEDEBUG_FLAG_SYNC},
    {"debug error on", ENGINEDEBUG_FLAG_ERROR, 0},
    {"debug progress on", ENGINEDEBUG_FLAG_PROGRESS, 0},
    {"debug progress off", 0, ENGINEDEBUG_FLAG_PROGRESS},
    {"debug trace on", ENGINEDEBUG_FLAG_TRACE, 0},
    {"debug trace off", 0, ENGINEDEBUG_FLAG_TRACE},
    {"debug states on", ENGINEDEBUG_FLAG_STATES, 0},
    {"debug states off", 0, ENGINEDEBUG_FLAG_STATES},
    {"debug ellapsed on", ENGINEDEBUG_FLAG_ELLAPSED, 0},
    {"debug ellapsed off", 0, ENGINEDEBUG_FLAG_ELLAPSED},
    {"debug commands on", ENGINEDEBUG_FLAG_COMMANDS | ENGINEDEBUG_FLAG_ELLAPSED, 0},
};

// The lines have no newline of their own; the loop that prints them adds it, unlike the lines of
// kShownFlags, which bring theirs.
const char* const kHelpLines[] = {
    "   debug help              - Display debug command help",
    "   debug show              - Show debug settings",
    "   debug <on|off>          - Turn all debug options on or off",
    "   debug show <on|off>     - Turn continuous debug prints on or off",
    "   debug sync <on|off>     - Turn debug sync option on or off",
    "   debug error <on|off>    - Show internal ERROR statements",
    "   debug states <on|off>   - Show internal STATE change statements",
    "   debug progress <on|off> - Show internal PROGRESS statements",
    "   debug commands <on|off> - Show internal COMMANDS statements",
    "   debug trace <on|off>    - Show internal TRACE statements",
    "   debug ellapsed <on|off> - Show ellapsed time in statements",
    "   debug show sync         - Show sync debugging info",
    "   debug show state        - Show state debugging info",
    "   debug show config       - Show config settings/options",
    "   debug show solutions    - Show solution list",
    "   debug show comps        - Show loaded components and states",
    "   debug show all          - Show all available debugging info",
};

// The flags "debug show" lists, in its order.
const struct {
  // Tested against the mask by a bitwise and. A set bit that has no row here is not listed.
  uint32_t flag;
  const char* line;
} kShownFlags[] = {
    {ENGINEDEBUG_FLAG_SYNC, "  ENGINEDEBUG_FLAG_SYNC\n"},
    {ENGINEDEBUG_FLAG_STATES, "  ENGINEDEBUG_FLAG_STATES\n"},
    {ENGINEDEBUG_FLAG_TRACE, "  ENGINEDEBUG_FLAG_TRACE\n"},
    {ENGINEDEBUG_FLAG_ERROR, "  ENGINEDEBUG_FLAG_ERROR\n"},
    {ENGINEDEBUG_FLAG_PROGRESS, "  ENGINEDEBUG_FLAG_PROGRESS\n"},
    {ENGINEDEBUG_FLAG_CONTINUOUS, "  ENGINEDEBUG_FLAG_CONTINUOUS\n"},
};

// The stream flags of the enabled and running words.
constexpr QVACodeText kStreamFlagNames[] = {
    {ENGINESTREAM_NONE, "NONE"},
    {ENGINESTREAM_SOURCE, "SOURCE"},
    {ENGINESTREAM_AUDIO, "AUDIO"},
    {ENGINESTREAM_VIDEO, "VIDEO"},
    {ENGINESTREAM_DATA, "DATA"},
    {ENGINESTREAM_AREND, "AREND"},
    {ENGINESTREAM_VREND, "VREND"},
    {ENGINESTREAM_SYNC_SET, "SYNC_SET"},
    {ENGINESTREAM_SYNC_ENABLE, "SYNC_ENABLE"},
    {ENGINESTREAM_SYNC_IGNOREPTS, "SYNC_IGNOREPTS"},
    {kQVATextSentinel, ""},
};

bool Same(const char* a, const char* b) { return StrCompareNoCase(a, b, -1) == 0; }

// Cuts a 64-bit word to the int that the %d formats take; passing the wider type there would be
// undefined behaviour. 0x100000005 prints as 5, and a word of all ones as -1.
int Low(uint64_t value) { return static_cast<int>(static_cast<uint32_t>(value)); }

// Reads each word by its own atomic load, so the figures on one line can come from slightly
// different moments while the streams run.
void PrintSync(QVAEngine* engine) {
  const EngineStream& a = engine->streams[kStreamAudio];
  const EngineStream& v = engine->streams[kStreamVideo];
  QVAengine_Print("A(PTS=%5d/%5d,Used=%2d/%5d,Avail=%5d) V(PTS=%5d,Used=%2d/%5d,Avail=%5d)\n", Low(a.lastTime.load()),
                  Low(a.upstreamTime.load()), Low(a.buffersUsed.load()), Low(a.bufferUsed.load()),
                  Low(a.bufferAvailable.load()), Low(v.lastTime.load()), Low(v.buffersUsed.load()),
                  Low(v.bufferUsed.load()), Low(v.bufferAvailable.load()));
}

// The graph state is loaded once and used for both its name and its number, so the two agree even
// if the state changes while the line is built.
void PrintState(QVAEngine* engine) {
  const uint32_t state = engine->graphState.load();
  QVAengine_Print("GraphState=%s(0x%08X) CurrentState=%d IRunInst=%d VRunInst=%d ARunInst=%d\n",
                  CodeToName(GraphStateNames, state), state, static_cast<int>(engine->engineState.load()),
                  Low(engine->streams[kStreamSource].runInstance.load()),
                  Low(engine->streams[kStreamVideo].runInstance.load()),
                  Low(engine->streams[kStreamAudio].runInstance.load()));
  // The stream count serves as the Has figure too: 0 means no such stream, and 2 prints as
  // HasAudio=2 AudioCount=2.
  const int audio = Low(engine->streams[kStreamAudio].streamCount.load());
  const int video = Low(engine->streams[kStreamVideo].streamCount.load());
  QVAengine_Print("    HasAudio=%d AudioCount=%d HasVideo=%d VideoCount=%d\n", audio, audio, video, video);
  // Each listing takes its own copy: the names come back in one buffer of the thread.
  const std::string enabled = FlagsToNames(kStreamFlagNames, engine->enabledStreams.load());
  const std::string running = FlagsToNames(kStreamFlagNames, engine->runningStreams.load());
  QVAengine_Print("    EnabledStreams=%s\n", enabled.c_str());
  QVAengine_Print("    RunningStreams=%s\n", running.c_str());
}

// Lists nothing while the graph changes.
void PrintComponents(QVAEngine* engine) {
  // Keeps the roles held until the function returns, so the components listed below stay the
  // graph's own while they are printed.
  const RoleUse use(engine);
  if (!use.held()) return;
  const EngineRoles& roles = use.roles();
  if (engine->solution[0] != '\0') QVAengine_Print("Solution: %s\n", engine->solution);
  // One component can fill both the reader and the demux role; it is then listed once, by the loop
  // below.
  if (roles.reader != roles.demux) PrintComponent(roles.reader);
  for (ComponentInstance* component : {roles.demux, roles.audioDecoder, roles.videoDecoder, roles.audioEncoder,
                                       roles.videoEncoder, roles.audioRenderer, roles.videoRenderer}) {
    PrintComponent(component);
  }
}

// "all" covers sync, state and comps. The configuration and the solutions are printed for their
// own words alone, so the continuous listing leaves them out. A word that fits nothing prints
// nothing.
void PrintShow(QVAEngine* engine, const char* word) {
  const bool all = Same(word, "all");
  if (all || Same(word, "sync")) PrintSync(engine);
  if (all || Same(word, "state")) PrintState(engine);
  if (all || Same(word, "comps")) PrintComponents(engine);
  if (Same(word, "config")) {
    char text[kListingConfigSize];
    // The size given is that of the array, so a longer configuration is cut at 1023 characters and
    // still ends in a zero. Flags of 0 leave out the debug group. The text is printed through
    // "%s", since a percent sign in a folder or hook text would otherwise be taken as a format.
    if (QVAengine_GetConfig(engine->handle, text, 0, sizeof text, 0) == QVA_SUCCESS) QVAengine_Print("%s", text);
  }
  if (Same(word, "solutions")) {
    PrintSolutions();
    const std::string solution = SolutionName(engine);
    if (!solution.empty()) QVAengine_Print("CurrentSolution=%s\n", solution.c_str());
  }
}

}  // namespace

// Compares whole commands first, then the "debug show " beginning, then the table of mask bits.
// Whichever branch ran, the end of the function compares the mask with its value at entry and
// passes a change on to the components and the global trace mask.
QVAStatus QVAengine_DebugCommand(QVAHandle handle, const char* text) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (text == nullptr) return QVA_ERR_BADARG;
  SettingWord& mask = engine->current.debugMask;
  const uint32_t before = mask.load();
  if (Same(text, "debug help")) {
    for (const char* line : kHelpLines) QVAengine_Print("%s\n", line);
  } else if (Same(text, "debug off")) {
    mask.store(0);
  } else if (Same(text, "debug on")) {
    mask.store(kAllDebug);
  } else if (Same(text, "debug show")) {
    // One copy of the mask serves every test, so the listing shows a single moment.
    const uint32_t now = mask.load();
    if (now == 0) QVAengine_Print("  ENGINEDEBUG_FLAG_NONE\n");
    for (const auto& shown : kShownFlags) {
      if ((now & shown.flag) != 0) QVAengine_Print("%s", shown.line);
    }
  } else if (StrCompareNoCase(text, "debug show ", 11) == 0) {
    // The beginning "debug show " is 11 characters long, so "debug show sync" leaves the word
    // "sync".
    const char* word = text + 11;
    // "on" and "off" change the continuous bit and then also reach PrintShow, which has no listing
    // for them and prints nothing.
    if (Same(word, "on")) mask.fetch_or(ENGINEDEBUG_FLAG_CONTINUOUS);
    if (Same(word, "off")) mask.fetch_and(~ENGINEDEBUG_FLAG_CONTINUOUS);
    PrintShow(engine, word);
  } else {
    const MaskCommand* command = nullptr;
    for (const MaskCommand& candidate : kMaskCommands) {
      if (Same(text, candidate.text)) command = &candidate;
    }
    // Returns before the mask is touched, so an unknown text changes neither the mask nor the
    // callbacks.
    if (command == nullptr) return QVA_ERR_SYNTAX;
    mask.store((mask.load() | command->set) & ~command->clear);
    QVAengine_SetGlobalTraceMask(mask.load());
  }
  // "debug off" and "debug on" set both masks; any change reaches the components' callbacks.
  if (mask.load() != before || Same(text, "debug off") || Same(text, "debug on")) {
    const RoleUse use(engine);  // a graph being built gets its callbacks from its connect
    // Without a graph there are no connected components to tell, and without the hold the roles
    // may be changing.
    if (use.held() && engine->graph != nullptr) SetComponentCallbacks(engine);
    // Stands outside the condition above: the global mask follows the engine's even when no graph
    // could be held.
    QVAengine_SetGlobalTraceMask(mask.load());
  }
  return QVA_SUCCESS;
}

// Goes through the same command as a user's text. "debug show all" leaves the mask as it is, so a
// listing does not by itself set the component callbacks again.
void RunContinuousListing(QVAEngine* engine) {
  if ((engine->current.debugMask.load() & ENGINEDEBUG_FLAG_CONTINUOUS) == 0) return;
  QVAengine_DebugCommand(engine->handle, "debug show all");
}
