// Reading configuration text: the top level, the sections, the value lists and the engine keys.
#include "engine/playback/engine_config.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/catalogue/component_catalogue.h"
#include "engine/catalogue/component_loader.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/solutions.h"
#include "engine/seekindex/index_builders.h"
#include "engine/text/code_names.h"
#include "engine/text/engine_paths.h"
#include "engine/text/engine_strings.h"
#include "engine/text/engine_trace.h"
#include "engine/text/number_text.h"
#include "platform/file.h"

namespace {

// The longest texts the records take; a longer value is refused, never cut.
constexpr size_t kMostSectionWord = 63;
constexpr size_t kMostSectionName = 115;
constexpr size_t kMostComponentName = 15;
constexpr size_t kMostFolder = 255;
constexpr size_t kMostLibraries = 95;
constexpr size_t kMostDescription = 63;
constexpr size_t kMostGraphText = 255;
constexpr size_t kMostPrefix = 79;
constexpr size_t kMostHookText = kHookTextSize - 1;
// Taken from the array itself, less one for the closing zero, so the limit follows if the entry's
// name field changes size.
constexpr size_t kMostSolutionName = sizeof SolutionEntry::name - 1;

// The kinds accepted where a free text is wanted: a token of kind TOKEN_IDENTIFIER, for one, is
// refused with "bad arg type".
constexpr uint32_t kTextValue = TOKEN_STRING | TOKEN_BRACED | TOKEN_PARENS;
// EngineSetOptionValues gives a token the on/off kind when its text is "on" or "off", so keys
// checked with this mask take either form.
constexpr uint32_t kIntegerOrOnOff = TOKEN_INTEGER | kTokenOnOff;

// Guards g_prefix, which is one text for the whole process and not one for each engine.
std::mutex g_prefixLock;
std::string g_prefix = "SetConfig() Syntax error in [engine]";

// Returns a copy, so the lock is released before the message is printed.
std::string Prefix() {
  std::lock_guard<std::mutex> hold(g_prefixLock);
  return g_prefix;
}

// Section words, keys and solution names are built from these characters; the first other
// character ends them.
bool IsNameChar(char c) { return IsTextLetter(c) || IsTextDigit(c) || c == '_'; }

uint32_t SkipWhite(const char* text, uint32_t at) {
  while (IsTextWhiteSpace(text[at])) ++at;
  return at;
}

bool Same(const char* a, const char* b) { return StrCompareNoCase(a, b, -1) == 0; }

// A word that begins with full, or that is a non-empty beginning of it (without case).
bool PrefixWord(const std::string& word, const char* full) {
  const size_t length = strlen(full);
  // An empty word has to be turned away first: a beginning of no characters would fit every full
  // word, and "[]" would count as a solution section.
  if (word.empty()) return false;
  // "sol" is compared over its own 3 characters and fits "solution"; "solutions" is longer than
  // the full word and is compared over 8, which fits too.
  if (word.size() <= length) return StrCompareNoCase(word.c_str(), full, static_cast<int32_t>(word.size())) == 0;
  return StrCompareNoCase(word.c_str(), full, static_cast<int32_t>(length)) == 0;
}

const char* TypeName(uint32_t kind, char* buffer, size_t size) {
  // A kind with a single bit set has a name; kind & (kind - 1) clears the lowest set bit and so
  // leaves 0 for it. A kind of 6 leaves 4 and is written as 0x00000006. The result may point into
  // buffer, which must therefore outlive its use and hold 11 characters with the closing zero.
  if (kind <= TOKEN_PARENS && (kind == 0 || (kind & (kind - 1)) == 0)) return CodeToName(TokenTypeNames, kind);
  snprintf(buffer, size, "0x%08X", kind);
  return buffer;
}

// Prints the message itself, so callers just skip the value when this returns true. The limit does
// not count the closing zero: with a limit of 95, a text of 95 characters passes and one of 96 is
// refused.
bool TooLong(const char* key, const std::string& value, size_t most) {
  if (value.size() <= most) return false;
  QVAengine_Print("%s: value too long for '%s'\n", Prefix().c_str(), key);
  return true;
}

// Whether a number lies past what a 32-bit setting holds (above 4294967295 or below
// -2147483648): the token's value is then the number wrapped round, another number.
bool PastThirtyTwoBits(const ArgToken& token) {
  if (token.kind != TOKEN_INTEGER) return false;
  const char* digits = token.text.c_str();
  const bool negative = *digits == '-';
  if (negative || *digits == '+') ++digits;
  uint64_t magnitude = 0;
  // Works on the digits of the text, because the token's value may already have wrapped.
  // 4294967295 and -2147483648 pass, 4294967296 and -2147483649 do not; digits that cannot be
  // parsed into 64 bits count as past the range as well.
  return !ParseUnsigned64(digits, &magnitude) || magnitude > (negative ? 0x80000000u : UINT32_MAX);
}

// Reports and returns true for a number that does not fit. Tokens of other kinds pass, so it can
// be called on any first value.
bool OutOfRange(const char* key, const ArgToken& token) {
  if (!PastThirtyTwoBits(token)) return false;
  QVAengine_Print("%s: value out of range for '%s'\n", Prefix().c_str(), key);
  return true;
}

struct OptionName {
  const char* name;
  uint32_t bit;
};
// The field is a pointer to a member, so one row serves both the current and the base settings of
// an engine.
struct OptionList {
  const char* key;
  SettingWord EngineSettings::*field;
  const OptionName* names;
  uint32_t count;
};
// Names and bits in these lists have to agree with the tables in config_writer.cpp. A getindex
// word of 5 is written there by the names BUILD and FAST and must come back here as 1 | 4.
constexpr OptionName kLoopNames[] = {{"NONE", 0}, {"NOSUPPORT", 1}, {"STOPFIRST", 2}, {"LOOPSOURCE", 4}, {"ON", 8}};
constexpr OptionName kSeekNames[] = {{"NONE", 0}, {"NOABS", 1}};
constexpr OptionName kEosNames[] = {{"NONE", 0},     {"STOP", 1},      {"STOPVDEC", 2},
                                    {"STOPADEC", 4}, {"STOPDEMUX", 8}, {"FLUSH", 16}};
constexpr OptionName kIndexNames[] = {{"NONE", 0},       {"BUILD", 1},       {"REBUILD", 2},
                                      {"FAST", 4},       {"ASKREADER", 8},   {"TELLREADER", 16},
                                      {"LOADONOPEN", 32}, {"NOSAVE", 64}};
constexpr OptionName kSyncNames[] = {{"NONE", 0}, {"ENABLED", 1}, {"SKIPPING", 2}, {"ENABLEONPTS", 4}};
constexpr OptionName kTrickNames[] = {{"NONE", 0}, {"LOWBUF", 1}};
const OptionList kOptionLists[] = {
    {"loopopt", &EngineSettings::loopOptions, kLoopNames, std::size(kLoopNames)},
    {"seekopt", &EngineSettings::seekOptions, kSeekNames, std::size(kSeekNames)},
    {"eosopt", &EngineSettings::eosOptions, kEosNames, std::size(kEosNames)},
    {"getindex", &EngineSettings::indexOptions, kIndexNames, std::size(kIndexNames)},
    {"syncopt", &EngineSettings::syncOptions, kSyncNames, std::size(kSyncNames)},
    {"trickopt", &EngineSettings::trickOptions, kTrickNames, std::size(kTrickNames)},
};

struct IntegerKey {
  const char* key;
  SettingWord EngineSettings::*field;
  bool onOff;    // integer or on/off
  bool boolean;  // stored as 0 or 1
};
// Keys that need nothing beyond one checked number. maxcomptimeout and maxtimeout fill the same
// field, so the later of the two in a text wins. Keys with a side effect or a special value have
// their own branches in EngineSetOptionValues.
const IntegerKey kIntegerKeys[] = {
    {"audio_enable", &EngineSettings::audioEnable, true, true},
    {"video_enable", &EngineSettings::videoEnable, true, true},
    {"preroll_enable", &EngineSettings::prerollEnable, true, true},
    {"preroll_len", &EngineSettings::prerollLength, false, false},
    {"maxcomptimeout", &EngineSettings::componentTimeout, false, false},
    {"maxtimeout", &EngineSettings::componentTimeout, false, false},
    {"preroll_timeout", &EngineSettings::prerollTimeout, false, false},
    {"syncadjust", &EngineSettings::syncAdjust, false, false},
    {"maxwidth", &EngineSettings::maxWidth, false, false},
    {"maxheight", &EngineSettings::maxHeight, false, false},
    {"maxvideopixels", &EngineSettings::maxVideoPixels, false, false},
    {"canseek", &EngineSettings::canSeek, true, true},
    {"canreverse", &EngineSettings::canReverse, true, true},
    {"pri_engine", &EngineSettings::priorityEngine, false, false},
    {"pri_reader", &EngineSettings::priorityReader, false, false},
    {"pri_demux", &EngineSettings::priorityDemux, false, false},
    {"pri_adec", &EngineSettings::priorityAudioDecoder, false, false},
    {"pri_vdec", &EngineSettings::priorityVideoDecoder, false, false},
    {"pri_arend", &EngineSettings::priorityAudioRenderer, false, false},
    {"pri_vrend", &EngineSettings::priorityVideoRenderer, false, false},
};

// The position in this table is the index into the settings' hooks. The writer has a table in the
// same order, and both must change together, or a hook would be written under another hook's key.
const char* const kHookKeys[kEngineHooks] = {"onpostconnect", "onpredisconnect", "onpostdisconnect",
                                              "onplay",        "onstop",          "onloop"};

// Mode 1, used for configuration text, sets the current and the base value. Mode 2, used by
// EngineSetOption, changes the current value and leaves the base as it was.
void Store(QVAEngine* engine, uint32_t mode, SettingWord EngineSettings::*field, uint32_t value) {
  engine->current.*field = value;
  if (mode == 1) engine->base.*field = value;
}

// Builds the new word from 0, left to right, so a list replaces the old options instead of adding
// to them, and the order of the values counts. Loop options are the exception: their ON bit is
// carried over, so with ON set "loopopt=stopfirst" gives 8 | 2 = 10.
void SetOptionList(const OptionList& list, uint32_t count, const ArgToken* tokens, QVAEngine* engine, uint32_t mode,
                   const char* key) {
  // A key without a value leaves the setting unchanged instead of storing 0.
  if (count == 0) return;
  const bool loop = list.field == &EngineSettings::loopOptions;
  uint32_t word = 0;
  // In mode 1 the carried bit comes from the base settings, since the result is stored there too;
  // an ON set for the current settings alone must not slip into the base.
  if (loop) word = (mode == 1 ? engine->base.loopOptions : engine->current.loopOptions) & LOOPOPT_ON;
  for (uint32_t i = 0; i < count; ++i) {
    const ArgToken& token = tokens[i];
    const char* text = token.text.c_str();
    if (token.kind == TOKEN_INTEGER) {
      // A number that does not fit is reported and left out; the other values in the list still
      // count.
      if (!OutOfRange(key, token)) word |= static_cast<uint32_t>(token.value);
      continue;
    }
    if (Same(text, "none")) {
      word = 0;
      continue;
    }
    if (loop && Same(text, "nosupport")) {
      // Replaces the word where the table would add a bit: "on,nosupport" ends as 1, while
      // "nosupport,on" ends as 9.
      word = LOOPOPT_NOSUPPORT;
      continue;
    }
    if (loop && Same(text, "off")) {
      word &= ~LOOPOPT_ON;
      continue;
    }
    if (loop && Same(text, "nostop")) {
      // Takes away what came before it in the list: "stopfirst,nostop" leaves the bit clear,
      // "nostop,stopfirst" leaves it set.
      word &= ~LOOPOPT_STOPFIRST;
      continue;
    }
    if (!loop && list.field == &EngineSettings::indexOptions && Same(text, "nobuild")) {
      word &= ~kIndexBuild;
      continue;
    }
    if (list.field == &EngineSettings::indexOptions && Same(text, "rebuild")) {
      // Handled ahead of the name table because the word has an immediate effect as well: the
      // index is dropped during reading, before the option word is stored.
      word |= kIndexRebuild;
      DropIndex(engine);
      continue;
    }
    bool named = false;
    for (uint32_t n = 0; n < list.count && !named; ++n) {
      if (Same(text, list.names[n].name)) {
        word |= list.names[n].bit;
        named = true;
      }
    }
    // An unknown name is reported and skipped, and the word made from the remaining values is
    // still stored.
    if (!named) QVAengine_Print("%s: invalid %s option: '%s'\n", Prefix().c_str(), key, text);
  }
  Store(engine, mode, list.field, word);
}

}  // namespace

void SetConfigMessagePrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> hold(g_prefixLock);
  // The cut affects messages alone. "SetConfig() Syntax error in [" takes 29 of the 79 characters,
  // so a section's word and name beyond the next 50 are missing from its messages.
  g_prefix = prefix.substr(0, kMostPrefix);
}

// Reads the values after one '=' and moves *at past them and past the ';' that ends them. The
// array must have room for kConfigValues tokens. For "ENABLED|SKIPPING; x" it returns 2 and leaves
// *at on the blank after the ';'. Where no ';' was met, *at stays at the first unread character
// and the caller decides whether that is an error.
uint32_t ReadConfigValues(const char* text, uint32_t* at, ArgToken* tokens) {
  uint32_t count = 0;
  *at = SkipWhite(text, *at);
  while (count < kConfigValues) {
    ArgToken token;
    // A token that used up no text would be read again from the same place until the array was
    // full, so it ends the list like a failed read.
    if (TokenizeArgs(text + *at, &token) != QVA_SUCCESS || token.consumed == 0) break;
    *at += token.consumed;
    tokens[count++] = std::move(token);
    *at = SkipWhite(text, *at);
    // The three separators mean the same and may be missing; at most one is stepped over after
    // each value.
    if (text[*at] == ',' || text[*at] == '|' || text[*at] == ':') ++*at;
    if (text[*at] == ';') {
      ++*at;
      break;
    }
  }
  return count;
}

// Returns 1 when there are between one and most values and the first has an accepted kind and fits
// in 32 bits. Each refusal prints its own message, so callers add none. The count is tested first
// because tokens[0] holds nothing read when it is 0.
uint32_t CheckConfigArgs(uint32_t count, const char* key, const ArgToken* tokens, uint32_t most, uint32_t mask) {
  const std::string prefix = Prefix();
  if (count == 0) {
    QVAengine_Print("%s: no args provide for '%s'\n", prefix.c_str(), key);
    return 0;
  }
  if (count > most) {
    QVAengine_Print("%s: too many args to '%s'\n", prefix.c_str(), key);
    return 0;
  }
  if ((tokens[0].kind & mask) == 0) {
    char buffer[16];
    QVAengine_Print("%s: bad arg type(%s) to '%s'\n", prefix.c_str(), TypeName(tokens[0].kind, buffer, sizeof buffer),
                    key);
    return 0;
  }
  return OutOfRange(key, tokens[0]) ? 0 : 1;
}

// Applies one key to the engine. A known key with a refused value is reported, keeps its old
// setting and still returns success; QVA_ERR_BADARG means that no key matched. The mode decides in
// Store whether the base settings change too.
QVAStatus EngineSetOptionValues(uint32_t count, ArgToken* tokens, QVAEngine* engine, uint32_t mode, const char* key) {
  for (uint32_t i = 0; i < count; ++i) {
    if (Same(tokens[i].text.c_str(), "on") || Same(tokens[i].text.c_str(), "off")) {
      // Gives the words a number, so that the integer keys need no case for them. A key that takes
      // integers alone still refuses them by their kind: "preroll_len=on" is a bad argument type.
      tokens[i].value = Same(tokens[i].text.c_str(), "on") ? 1 : 0;
      tokens[i].kind = kTokenOnOff;
    }
  }
  for (const IntegerKey& entry : kIntegerKeys) {
    if (!Same(key, entry.key)) continue;
    if (CheckConfigArgs(count, key, tokens, 1, entry.onOff ? kIntegerOrOnOff : TOKEN_INTEGER) != 0) {
      const uint32_t value = static_cast<uint32_t>(tokens[0].value);
      // A boolean key keeps 0 or 1 whatever number was given: "canseek=5" stores 1.
      Store(engine, mode, entry.field, entry.boolean ? (value != 0 ? 1u : 0u) : value);
    }
    return QVA_SUCCESS;
  }
  for (const OptionList& list : kOptionLists) {
    if (!Same(key, list.key)) continue;
    SetOptionList(list, count, tokens, engine, mode, key);
    return QVA_SUCCESS;
  }
  for (uint32_t hook = 0; hook < kEngineHooks; ++hook) {
    if (!Same(key, kHookKeys[hook])) continue;
    uint32_t number = kHookNumberNone;
    bool numbered = false;
    // A second value that is an integer is the hook's number, the form the writer uses:
    // "onplay={text},0x00000010". It is taken off the count so that the check below, which allows
    // one value, sees the text alone.
    if (count == 2 && tokens[1].kind == TOKEN_INTEGER) {
      // A number that does not fit refuses the whole entry, so the old text and number stay
      // together.
      if (OutOfRange(key, tokens[1])) return QVA_SUCCESS;
      number = static_cast<uint32_t>(tokens[1].value);
      numbered = true;
      count = 1;
    }
    if (CheckConfigArgs(count, key, tokens, 1, TOKEN_STRING | TOKEN_BRACED) == 0) return QVA_SUCCESS;
    if (TooLong(key, tokens[0].text, kMostHookText)) return QVA_SUCCESS;
    // QVAengine_GetConfig copies the settings under the same lock, so it cannot see a half-written
    // text. The lock covers both copies of the settings.
    const std::lock_guard<std::mutex> hold(engine->hookTextLock);
    for (EngineSettings* settings : {&engine->current, &engine->base}) {
      if (settings == &engine->base && mode != 1) continue;
      StrCopyN(settings->hooks[hook].text, tokens[0].text.c_str(), kMostHookText);
      // Without a number in the entry the hook keeps the one it had; just its text changes.
      if (numbered) settings->hooks[hook].number = number;
    }
    return QVA_SUCCESS;
  }
  if (Same(key, "libpath")) {
    if (CheckConfigArgs(count, key, tokens, 1, kTextValue) != 0 && !TooLong(key, tokens[0].text, kMostFolder)) {
      // The search folder is handed to the component loader and not stored in the engine's
      // settings, so the mode makes no difference here.
      CompSetLibPath(tokens[0].text.c_str(), kLibPathNarrow);
    }
    return QVA_SUCCESS;
  }
  if (Same(key, "debug")) {
    // The mask goes to the current settings and the global trace mask; the base is left alone even
    // in mode 1. "debug=on" stores 1 here, unlike the command "debug on", which stores a wide
    // mask.
    if (CheckConfigArgs(count, key, tokens, 1, kIntegerOrOnOff) != 0) {
      // Component threads read the mask while they trace.
      const uint32_t mask = static_cast<uint32_t>(tokens[0].value);
      engine->current.debugMask = mask;
      QVAengine_SetGlobalTraceMask(mask);
    }
    return QVA_SUCCESS;
  }
  if (Same(key, "preroll_cmd")) {
    // The writer gives none, pause and step by name and other commands as a hexadecimal number, so
    // both forms must be accepted here. A word other than these three leaves the command as it
    // was.
    if (CheckConfigArgs(count, key, tokens, 1, TOKEN_INTEGER | TOKEN_KEYWORD | TOKEN_IDENTIFIER) != 0) {
      const char* word = tokens[0].text.c_str();
      if (tokens[0].kind == TOKEN_INTEGER) {
        Store(engine, mode, &EngineSettings::prerollCommand, static_cast<uint32_t>(tokens[0].value));
      } else if (Same(word, "none")) {
        Store(engine, mode, &EngineSettings::prerollCommand, CMD_NONE);
      } else if (Same(word, "pause")) {
        Store(engine, mode, &EngineSettings::prerollCommand, CMD_PAUSE);
      } else if (Same(word, "step")) {
        Store(engine, mode, &EngineSettings::prerollCommand, CMD_STEP);
      }
    }
    return QVA_SUCCESS;
  }
  if (Same(key, "trickindexrate")) {
    if (CheckConfigArgs(count, key, tokens, 1, kIntegerOrOnOff) != 0) {
      const int64_t value = tokens[0].value;
      // -1 is stored as 0; other numbers are stored as their 32 bits.
      Store(engine, mode, &EngineSettings::trickIndexRate, value == -1 ? 0u : static_cast<uint32_t>(value));
    }
    return QVA_SUCCESS;
  }
  if (Same(key, "skippingthreshold")) {
    if (CheckConfigArgs(count, key, tokens, 1, TOKEN_INTEGER) != 0) {
      Store(engine, mode, &EngineSettings::skippingThreshold, static_cast<uint32_t>(tokens[0].value));
      // Records that a threshold was given, which the number alone could not show, since a given
      // value may equal the one already there.
      Store(engine, mode, &EngineSettings::skippingThresholdGiven, 1);
    }
    return QVA_SUCCESS;
  }
  if (Same(key, "oncreate") || Same(key, "onrelease")) {
    if (CheckConfigArgs(count, key, tokens, 1, TOKEN_STRING | TOKEN_BRACED) != 0 &&
        !TooLong(key, tokens[0].text, kMostHookText)) {
      // These two texts belong to the engine record and not to its settings: they have no base
      // copy, and the mode does not matter.
      const std::lock_guard<std::mutex> hold(engine->hookTextLock);
      StrCopyN(Same(key, "oncreate") ? engine->onCreate : engine->onRelease, tokens[0].text.c_str(), kMostHookText);
    }
    return QVA_SUCCESS;
  }
  QVAengine_Print("%s: unknown param '%s'\n", Prefix().c_str(), key);
  return QVA_ERR_BADARG;
}

// Sets one option from a key and a value text, in mode 2, so the base settings are kept. It reads
// a single list of values: whatever follows the first ';' is ignored. A null value is read as an
// empty text.
QVAStatus EngineSetOption(QVAHandle handle, EngineSettings*, const char* key, const char* value) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (key == nullptr) return QVA_ERR_BADARG;
  SetConfigMessagePrefix(std::string("ConnectGraph() Syntax error in [") + key + "]");
  ArgToken tokens[kConfigValues];
  uint32_t at = 0;
  const char* text = value != nullptr ? value : "";
  const uint32_t count = ReadConfigValues(text, &at, tokens);
  return EngineSetOptionValues(count, tokens, engine, 2, key);
}

namespace {

// "[component abc]" gives the word "component" and the name "abc".
struct Section {
  std::string word;
  std::string name;
};

// Reads one section body from text + *at; 0, or 32 after a syntax error.
QVAStatus ProcessConfigSection(const char* text, uint32_t* at, QVAEngine* engine, const Section& section) {
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "_processconfigsection(%s)\n", section.word.c_str());
  SetConfigMessagePrefix("SetConfig() Syntax error in [" + section.word +
                         (section.name.empty() ? "" : " " + section.name) + "]");
  // "component" has to be written in full, while the other two may be shortened or lengthened, as
  // in "[sol x]" or "[eng]". In a section that is none of the three, entries are still read and
  // must be well formed, but have no effect.
  const bool component = Same(section.word.c_str(), "component");
  bool solution = !component && PrefixWord(section.word, "solution");
  const bool engineKeys = !component && !solution && PrefixWord(section.word, "engine");
  CatalogueEntry row{};
  bool rowValid = true;
  QVAStatus result = QVA_SUCCESS;
  std::string solutionName;
  SolutionEntry* sectionSolution = nullptr;
  bool solutionRefused = false;
  // The solution's name ends at the first character that is not a name character: "[solution movie
  // player]" names "movie".
  for (size_t i = 0; i < section.name.size() && IsNameChar(section.name[i]); ++i) solutionName += section.name[i];
  // A solution's name that its entry cannot hold is refused with its section: cut, it would be
  // stored under another name, found by neither, and added again at every reading.
  if (solution && solutionName.size() > kMostSolutionName) {
    QVAengine_Print("%s: value too long for '%s'\n", Prefix().c_str(), "solution");
    solution = false;
  }
  while (true) {
    *at = SkipWhite(text, *at);
    // The '[' is left unread, because QVAengine_SetConfig needs it to recognise the next header.
    if (text[*at] == '\0' || text[*at] == '[') break;
    std::string key;
    while (IsNameChar(text[*at])) key += text[(*at)++];
    *at = SkipWhite(text, *at);
    if (text[*at] == '#') {
      while (text[*at] != '\0' && text[*at] != '\n' && text[*at] != '\r') ++*at;
      while (text[*at] == '\n' || text[*at] == '\r') ++*at;
      continue;
    }
    if (text[*at] != '=') {
      QVAengine_Print("%s, expecting \"=\"\n", Prefix().c_str());
      result = QVA_ERR_SYNTAX;
      break;
    }
    ++*at;
    ArgToken tokens[kConfigValues];
    const uint32_t count = ReadConfigValues(text, at, tokens);
    const char* k = key.c_str();
    if (component) {
      // The values are collected in row, and the catalogue sees them after the whole section has
      // been read. A "name" key is accepted without effect, as the component takes its name from
      // the section header.
      if (Same(k, "libpath") || Same(k, "libs")) {
        const bool folder = Same(k, "libpath");
        if (CheckConfigArgs(count, k, tokens, 1, kTextValue) != 0 &&
            !TooLong(k, tokens[0].text, folder ? kMostFolder : kMostLibraries)) {
          StrCopyN(folder ? row.path : row.libraries, tokens[0].text.c_str(),
                   folder ? sizeof row.path - 1 : sizeof row.libraries - 1);
        }
      } else if (!Same(k, "name")) {
        QVAengine_Print("SetConfig() Syntax error in [%s %s]: unknown param %s\n", section.word.c_str(),
                        section.name.c_str(), k);
      }
    } else if (solution) {
      const bool known = Same(k, "name") || Same(k, "graph") || Same(k, "config") || Same(k, "preconfig");
      if (!known) {
        QVAengine_Print("SetConfig() Syntax error in [%s %s]: unknown param %s\n", section.word.c_str(),
                        section.name.c_str(), k);
      } else if (CheckConfigArgs(count, k, tokens, 1, kTextValue) != 0) {
        // The entry is found or added once per section: an added entry stays unused until it
        // has a graph text, and looking it up again would add it afresh and lose what the
        // section's earlier keys set.
        if (sectionSolution == nullptr) sectionSolution = FindSolution(solutionName.c_str());
        if (sectionSolution == nullptr) sectionSolution = AddSolution(solutionName.c_str());
        SolutionEntry* entry = sectionSolution;
        const std::string& value = tokens[0].text;
        if (entry == nullptr) {
          // No room for another solution: the section is refused, and the user told so once.
          if (!solutionRefused && !solutionName.empty()) {
            QVAengine_Print("%s: solution table full for '%s'\n", Prefix().c_str(), "solution");
          }
          solutionRefused = true;
        } else if (Same(k, "name")) {
          if (!TooLong(k, value, kMostDescription)) StrCopyN(entry->description, value.c_str(), kMostDescription);
        } else if (Same(k, "preconfig")) {
          // The value is put in front of the graph text already stored, so "graph" has to come
          // first: a later "graph" replaces the joined text. The limit applies to the two texts
          // together.
          const std::string joined = value + entry->graphText;
          if (!TooLong(k, joined, kMostGraphText)) StrCopyN(entry->graphText, joined.c_str(), kMostGraphText);
        } else if (value.empty()) {
          // The first entry without a graph text ends the table: emptied, this one would hide
          // every solution after it, and the next one added would be written over its follower.
          QVAengine_Print("%s: empty value for '%s'\n", Prefix().c_str(), k);
        } else if (!TooLong(k, value, kMostGraphText)) {
          StrCopyN(entry->graphText, value.c_str(), kMostGraphText);
        }
      }
    } else if (engineKeys) {
      // The result is dropped on purpose of reading on: an unknown key has already been reported
      // and does not stop the section.
      EngineSetOptionValues(count, tokens, engine, 1, k);
    }
    const char after = text[*at];
    if (after == '\0') break;
    // ReadConfigValues has already taken the ';', so what stands here must be white space, another
    // ';' or the end. "canseek=1;canreverse=0" therefore stops with a syntax error at the second
    // key, and the writer puts a blank or newline after each ';'.
    if (after != ';' && !IsTextWhiteSpace(after)) {
      QVAengine_Print("%s: expected ';' at eol or new section\n", Prefix().c_str());
      result = QVA_ERR_SYNTAX;
      break;
    }
    ++*at;
  }
  if (component) {
    if (section.name.size() > kMostComponentName) {
      QVAengine_Print("%s: value too long for '%s'\n", Prefix().c_str(), "component");
      rowValid = false;
    }
    if (rowValid) StrCopyN(row.name, section.name.c_str(), sizeof row.name - 1);
    // An entry needs a name and a library list; the folder may be left out.
    if (rowValid && row.name[0] != '\0' && row.libraries[0] != '\0') {
      row.id = kCatalogueBuiltInId;
      // A full catalogue takes no new name: the section is refused, and the user told so.
      if (CatalogueAddEntry(&row) == kCatalogueFull) {
        QVAengine_Print("%s: catalogue full for '%s'\n", Prefix().c_str(), "component");
      }
    }
  }
  return result;
}

}  // namespace

// Splits the text into sections and hands each to ProcessConfigSection, which moves at on.
// Settings are stored while reading, but ApplySettings runs once, after the last section. A syntax
// error returns before that, and what earlier entries stored stays stored.
QVAStatus QVAengine_SetConfig(QVAHandle handle, const char* text, uint32_t stringType) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (text == nullptr) return QVA_ERR_BADARG;
  if (stringType > 1) return QVA_ERR_STRINGTYPE;
  uint32_t at = 0;
  while (true) {
    at = SkipWhite(text, at);
    if (text[at] == '\0') break;
    if (text[at] == '#') {
      while (text[at] != '\0' && text[at] != '\n' && text[at] != '\r') ++at;
      while (text[at] == '\n' || text[at] == '\r') ++at;
      continue;
    }
    // Entries ahead of the first header are read as if they stood under "[engine]".
    Section section{"engine", ""};
    if (text[at] == '[') {
      ++at;
      // The default word must go first, or the header's letters would be added to "engine".
      section.word.clear();
      while (IsNameChar(text[at])) section.word += text[at++];
      at = SkipWhite(text, at);
      const char* close = strstr(text + at, "]");
      // A header without a ']' takes the rest of the text as its name.
      const uint32_t end = close != nullptr ? static_cast<uint32_t>(close - text) : at + StrLength(text + at);
      section.name.assign(text + at, end - at);
      at = close != nullptr ? end + 1 : end;
      // "[end]" stops the reading, and whatever follows it is ignored; the settings read so far
      // are still applied.
      if (Same(section.word.c_str(), "end")) break;
      if (section.word.size() > kMostSectionWord || section.name.size() > kMostSectionName) {
        // Read the section as one of no known kind: its entries are skipped.
        SetConfigMessagePrefix("SetConfig() Syntax error in [" + section.word.substr(0, kMostSectionWord) + "]");
        QVAengine_Print("%s: value too long for '%s'\n", Prefix().c_str(), "section");
        // This word fits no section kind, so the body is read past without effect and the sections
        // after it still count.
        section.word = "-";
        section.name.clear();
      }
    }
    const QVAStatus status = ProcessConfigSection(text, &at, engine, section);
    if (status != QVA_SUCCESS) return status;
  }
  ApplySettings(engine);
  return QVA_SUCCESS;
}

QVAStatus QVAengine_LoadConfig(QVAHandle handle, const char* path) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (path == nullptr) return QVA_ERR_BADARG;
  namespace pf = orx::platform;
  const int fd = pf::OpenFile(ResolveRootRelativePath(path).c_str(), pf::FileOpenMode::kRead);
  if (fd < 0) return QVA_ERR_OPEN;
  std::string text(kConfigFileBytes, '\0');
  uint32_t got = 0;
  const bool read = pf::ReadFile(fd, text.data(), kConfigFileBytes, &got);
  // Closed before the result is looked at, so a failed read does not leave the file open.
  pf::CloseFile(fd);
  if (!read) {
    EngineTrace(engine, kTraceError, "QVAengine_LoadConfig(%s) read failed\n", path);
    return QVA_ERR_READ;
  }
  // Drops the unused part of the buffer, so the text ends after the last byte read. A zero byte
  // inside the file ends the configuration there.
  text.resize(got);
  // Set before the text is read, so it stays set even if the text has a syntax error.
  engine->configured = 1;
  return QVAengine_SetConfig(handle, text.c_str(), 0);
}
