// Writing the engine's settings back as configuration text that QVAengine_SetConfig reads.
#include <cstring>
#include <string>

#include "engine/catalogue/component_loader.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/engine_record.h"
#include "engine/text/code_names.h"
#include "engine/text/number_text.h"

namespace {

constexpr uint32_t kSmallestBuffer = 64;
constexpr uint32_t kGroupRoom = 16;     // what a group needs left before it is begun
constexpr uint32_t kFlagsWithDebug = 0x10000000;
constexpr uint32_t kLibPathSize = 256;

const char* const kHookKeys[kEngineHooks] = {"onpostconnect", "onpredisconnect", "onpostdisconnect",
                                              "onplay",        "onstop",          "onloop"};

// The option names of each list key, in the order the writer names them.
constexpr QVACodeText kLoopNames[] = {
    {0, "NONE"}, {1, "NOSUPPORT"}, {2, "STOPFIRST"}, {4, "LOOPSOURCE"}, {8, "ON"}, {kQVATextSentinel, ""}};
constexpr QVACodeText kSeekNames[] = {{0, "NONE"}, {1, "NOABS"}, {kQVATextSentinel, ""}};
constexpr QVACodeText kEosNames[] = {{0, "NONE"},     {1, "STOP"},       {2, "STOPVDEC"},       {4, "STOPADEC"},
                                     {8, "STOPDEMUX"}, {16, "FLUSH"}, {kQVATextSentinel, ""}};
constexpr QVACodeText kIndexNames[] = {{0, "NONE"},       {1, "BUILD"},       {2, "REBUILD"},
                                       {4, "FAST"},       {8, "ASKREADER"},   {16, "TELLREADER"},
                                       {32, "LOADONOPEN"}, {64, "NOSAVE"},     {kQVATextSentinel, ""}};
constexpr QVACodeText kSyncNames[] = {
    {0, "NONE"}, {1, "ENABLED"}, {2, "SKIPPING"}, {4, "ENABLEONPTS"}, {kQVATextSentinel, ""}};
constexpr QVACodeText kTrickNames[] = {{0, "NONE"}, {1, "LOWBUF"}, {kQVATextSentinel, ""}};

// The option names of the set bits; bits without a name follow as a hexadecimal number, so that
// reading the text back gives the whole word again.
std::string OptionNames(const QVACodeText* names, uint32_t word) {
  std::string text = FlagsToNames(names, word);
  uint32_t named = 0;
  for (const QVACodeText* row = names; row->code != kQVATextSentinel; ++row) {
    if (row->code != 0 && (word & row->code) == row->code) named |= row->code;
  }
  const uint32_t rest = word & ~named;
  if (named != 0 && rest != 0) {
    char digits[9];
    FormatHex8(rest, digits, sizeof digits);
    text += std::string("|0x") + digits;
  }
  return text;
}

// The pre-roll command by name when the reader takes that name back (none, pause, step), else as
// a number in hexadecimal.
std::string PrerollCommandText(uint32_t command) {
  if (command == CMD_NONE || command == CMD_PAUSE || command == CMD_STEP) return CodeToName(CommandNames, command);
  char digits[9];
  FormatHex8(command, digits, sizeof digits);
  return std::string("0x") + digits;
}

// One group of "key=value" items: every item but the last ends with "; ", the last with ";\n".
class Group {
 public:
  explicit Group(std::string* text) : text_(text) {}
  ~Group() {
    if (items_ > 0) *text_ += "\n";
  }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void Int(const char* key, uint32_t value) { Item(key, "=" + std::to_string(static_cast<int32_t>(value))); }
  void Hex(const char* key, uint32_t value) { Item(key, "=0x" + Hex8(value)); }
  void Text(const char* key, const std::string& value) { Item(key, "=" + value); }
  void Braced(const char* key, const char* value) { Item(key, "=" + BracedText(value)); }
  // The hook number is written with "0x", so the reader takes it as the number it was.
  void Hook(const char* key, const EngineHookText& hook) {
    Item(key, "=" + BracedText(hook.text) + ",0x" + Hex8(hook.number));
  }

 private:
  // "{text}"; a text that holds a '}' would end there when read back, so it is written as a
  // quoted text instead, with '"' and the backslash escaped.
  static std::string BracedText(const char* value) {
    if (std::strchr(value, '}') == nullptr) return std::string("{") + value + "}";
    std::string quoted = "\"";
    for (const char* c = value; *c != '\0'; ++c) {
      if (*c == '"' || *c == '\\') quoted += '\\';
      quoted += *c;
    }
    return quoted + "\"";
  }
  static std::string Hex8(uint32_t value) {
    char digits[9];
    FormatHex8(value, digits, sizeof digits);
    return digits;
  }
  void Item(const char* key, const std::string& value) {
    if (items_++ > 0) *text_ += " ";
    *text_ += key;
    *text_ += value;
    *text_ += ";";
  }
  std::string* text_;
  uint32_t items_ = 0;
};

}  // namespace

QVAStatus QVAengine_GetConfig(QVAHandle handle, char* buffer, uint32_t stringType, uint32_t size, uint32_t flags) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (buffer == nullptr) return QVA_ERR_BADARG;
  if (stringType > 1) return QVA_ERR_STRINGTYPE;
  if (size != 0 && size < kSmallestBuffer) return QVA_ERR_TOOSMALL;
  EngineTrace(engine, kTraceCalls, "QVAengine_GetConfig() enter\n");
  // A copy taken while no configuration rewrites a hook text.
  const EngineSettings s = [engine] {
    const std::lock_guard<std::mutex> hold(engine->hookTextLock);
    return SettingsInForce(engine);
  }();
  const bool noGraph = engine->graphState.load() == QVA_STATE_NONE;
  const std::string solution = SolutionName(engine);
  std::string text;
  // Another group is begun only while it has room; a size of 0 sets no limit.
  auto room = [&text, size]() { return size == 0 || text.size() + kGroupRoom <= size; };
  auto write = [&]() {
    if (noGraph) text += "[engine]\n";
    {
      Group g(&text);
      g.Int("pri_engine", s.priorityEngine);
      g.Int("pri_vdec", s.priorityVideoDecoder);
      g.Int("pri_adec", s.priorityAudioDecoder);
    }
    if (flags != 0xFFFFFFFFu && (flags & kFlagsWithDebug) != 0) {
      if (!room()) return;
      Group g(&text);
      g.Hex("debug", s.debugMask);
      g.Int("maxcomptimeout", s.componentTimeout);
    }
    if (!room()) return;
    {
      Group g(&text);
      g.Int("audio_enable", s.audioEnable);
      g.Int("video_enable", s.videoEnable);
    }
    if (!room()) return;
    {
      Group g(&text);
      g.Int("preroll_enable", s.prerollEnable);
      g.Int("preroll_len", s.prerollLength);
      g.Int("preroll_timeout", s.prerollTimeout);
      g.Text("preroll_cmd", PrerollCommandText(s.prerollCommand));
    }
    if (!room()) return;
    {
      Group g(&text);
      g.Text("syncopt", OptionNames(kSyncNames, s.syncOptions));
      g.Int("skippingthreshold", s.skippingThreshold);
      g.Int("syncadjust", s.syncAdjust);
    }
    if (!room()) return;
    Group(&text).Text("loopopt", OptionNames(kLoopNames, s.loopOptions));
    Group(&text).Text("eosopt", OptionNames(kEosNames, s.eosOptions));
    if (!room()) return;
    {
      Group g(&text);
      g.Text("trickopt", OptionNames(kTrickNames, s.trickOptions));
      g.Hex("trickindexrate", s.trickIndexRate);
    }
    if (!room()) return;
    Group(&text).Text("getindex", OptionNames(kIndexNames, s.indexOptions));
    if (!room()) return;
    {
      Group g(&text);
      g.Int("canreverse", s.canReverse);
      g.Int("canseek", s.canSeek);
      g.Text("seekopt", OptionNames(kSeekNames, s.seekOptions));
    }
    if (!room()) return;
    {
      Group g(&text);
      g.Int("maxwidth", s.maxWidth);
      g.Int("maxheight", s.maxHeight);
    }
    Group(&text).Int("maxvideopixels", s.maxVideoPixels);
    for (uint32_t hook = 0; hook < kEngineHooks; ++hook) {
      if (s.hooks[hook].text[0] == '\0') continue;
      if (size != 0 && text.size() + kGroupRoom >= size) continue;
      Group(&text).Hook(kHookKeys[hook], s.hooks[hook]);
    }
    // The search folder goes before a solution header: after it, reading the text back would
    // take libpath for a key of that solution's section and lose it.
    if (!room()) return;
    char folder[kLibPathSize] = {};
    CompGetLibPath(folder, sizeof folder);
    Group(&text).Braced("libpath", folder);
    if (!room()) return;
    if (!noGraph && !solution.empty()) {
      text += "\n[solution ";
      text += solution;
      text += "]\n";
    }
  };
  write();
  // The groups are whole up to the size's last group; a text still longer than the buffer is
  // cut at its end, never written past it.
  const size_t length = size == 0 ? text.size() : std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  EngineTrace(engine, kTraceCalls, "QVAengine_GetConfig() done: 0x%X\n", 0u);
  return QVA_SUCCESS;
}
