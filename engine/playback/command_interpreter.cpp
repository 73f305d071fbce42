// The command-string interpreter: reading a line into commands and running each one.
#include "engine/playback/command_interpreter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "engine/catalogue/component_loader.h"
#include "engine/playback/auto_connect.h"
#include "engine/playback/command_listings.h"
#include "engine/playback/debug_command.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/graph_language.h"
#include "engine/playback/solutions.h"
#include "engine/text/arg_tokenizer.h"
#include "engine/text/code_names.h"
#include "engine/text/engine_strings.h"
#include "engine/text/number_text.h"
#include "engine/text/text_scanners.h"
#include "platform/clock.h"

namespace {

// RunLine stops collecting after the eighth argument, so a ninth one with no ';' before it is
// scanned as the word of the next command.
constexpr uint32_t kMostArgs = 8;
constexpr size_t kMostWord = 63;         // a command word, and the text a debug command hands on
// A line of 512 or more characters is not remembered: RunLine stores an empty text in its place,
// and a later "!" then runs nothing.
constexpr size_t kLastLineSize = 512;
// Counts the terminator: the longest wide text QVAengine_CommandString accepts converts to 359
// characters.
constexpr uint32_t kCommandTextSize = 360;

constexpr uint32_t kParamKey = 3;
constexpr uint32_t kParamLoop = 6;
constexpr uint32_t kParamSpeed = 12;
constexpr uint32_t kParamAudioLevel = 0x40001;
constexpr uint32_t kParamTone = 0x40002;
constexpr uint32_t kParamEqualiser = 0x40003;
constexpr uint32_t kParamVideoDisplay = 0x50001;
constexpr uint32_t kParamStreamIndex = 9;
// The stream index record as LoadIndexCommand uses it: its size at offset 0, its flags at 4 and
// its entry count at 46. Since 46 is no multiple of four, the fields are moved with memcpy and not
// through a uint32_t pointer.
constexpr uint32_t kIndexHeaderSize = 122;
constexpr uint32_t kIndexHeaderOnly = 0x1000000;
constexpr uint32_t kIndexEntryCountAt = 46;

// Whole multiples the play speed word holds: bits 16 to 30 forward, up to 32 in reverse.
constexpr uint64_t kMostForwardMultiple = 0x7FFF;
constexpr uint64_t kMostReverseMultiple = 32;

constexpr uint32_t kDisplayCenter = 0x4;
constexpr uint32_t kDisplayNoCenter = 0x8;
constexpr uint32_t kDisplayPlaced = 0x20;

// The longest wait in milliseconds, with 0 for no cap. It is atomic because SetCommandWaitCap can
// write it while a command on another thread reads it in Capped.
std::atomic<uint32_t> g_waitCap{0};

// The last line, the repeat flag and the mute state are shared by every engine.
std::mutex g_sharedLock;
// Holds the whole line as it was given, not its last command, so "!" after "open "a";play" runs
// both again.
std::string g_lastLine;
// True from the moment a "!" swaps the line until that RunLine ends. Other lines that finish in
// the meantime leave g_lastLine alone, so the commands of a repeated line cannot replace the text
// being repeated.
bool g_repeating = false;
bool g_muted = false;
// Means something only while g_muted is true: Mute stores the volume here before it sets 0, and
// puts it back when unmuting.
uint16_t g_savedVolume = 0;

// A wait of 0 (an asynchronous command) stays one.
uint32_t Capped(uint32_t ms) {
  // Read once, so the test and the result use the same cap even if it changes in between. With a
  // cap of 1000, a wait of 5000 or 0xFFFFFFFF becomes 1000 and one of 300 stays.
  const uint32_t cap = g_waitCap.load();
  return cap != 0 && ms > cap ? cap : ms;
}

#pragma pack(push, 1)
// Volume and pan travel in one record. Volume, Pan and Mute therefore read it, change their own
// field and write the whole back, so that the other field keeps its value.
struct AudioLevel {
  uint16_t volume;
  int16_t pan;
  uint8_t reserved[6];
};
// One signed byte for each gain. Band changes a single entry and writes all 115 back, so the
// others must come from a read made just before.
struct ToneRecord {
  int8_t gains[115];
};
// Byte-packed: 4 + 20 + 16 + 8 + 8 = 56 bytes, which puts the position at offset 24 and the colour
// key at 40.
struct VideoDisplay {
  uint32_t flags;
  uint32_t reserved4[5];
  int32_t x, y, width, height;
  uint32_t keyColour, keyMask;
  uint32_t reserved48[2];
};
#pragma pack(pop)
// These sizes go to QVAengine_GetParam and QVAengine_SetParam with the records, so a field added
// or widened by mistake stops the build here.
static_assert(sizeof(AudioLevel) == 10 && sizeof(ToneRecord) == 115 && sizeof(VideoDisplay) == 56);

bool Same(const std::string& a, const char* b) { return StrCompareNoCase(a.c_str(), b, -1) == 0; }

// A level worked out in 64 bits (a step may be any 32-bit number) and held at the range of the
// record field it goes into, so that a large step neither overflows nor wraps to the other end.
template <typename Field>
Field Saturated(int64_t level) {
  using Limits = std::numeric_limits<Field>;
  // As uint16_t, 70000 becomes 65535 and -5 becomes 0; a plain cast would have given 4464 and
  // 65531.
  return static_cast<Field>(std::clamp<int64_t>(level, Limits::min(), Limits::max()));
}

// Runs one line of text. RunLine cuts it into commands, fills args_ and count_ for each and hands
// the word to Run, which does the work itself or through a handler such as Volume or Open. The
// handlers take no argument list: they read args_ through IsInt, IsText, IsWord and Int. The next
// command overwrites the arguments, and a failing command does not stop those after it.
// RunCommandLine makes a new object for each line, so the members need no lock; the globals above
// do.
class Interpreter {
 public:
  Interpreter(QVAHandle handle, uint32_t timeout) : handle_(handle), timeout_(timeout) {}

  // The inner loop moves "at" through the line, one command a turn; the outer loop goes round
  // again only when "!" has put another line in place. In "volume 50; show loop" the first turn
  // takes "volume" with the argument 50 and steps past the ';', the second takes "show" with
  // "loop". The result is the status of the last command run, or success when there was none. The
  // text must not be null, which RunCommandLine has checked.
  QVAStatus RunLine(const char* text) {
    std::string line = text;
    bool repeated = false;
    for (;;) {
      bool restart = false;
      uint32_t at = 0;
      while (true) {
        at += SpanWhite(line.c_str() + at);
        if (line[at] == '\0') break;
        std::string word;
        at += ScanToken(line.c_str() + at, &word);
        // An empty command, such as the one between the semicolons of "play;;stop", is passed over
        // and leaves the status as it was.
        if (word == ";") continue;
        // Commands before the "!" have already run, and those after it are dropped because the
        // whole line is replaced. The swap happens once per line: a further "!" goes to Run like
        // any other word, so a line cannot restart itself without end.
        if (word == "!" && !repeated) {
          // Held for the swap alone. Mute takes the same mutex, which is not recursive, so keeping
          // it while commands run would deadlock.
          std::lock_guard<std::mutex> hold(g_sharedLock);
          line = g_lastLine;
          g_repeating = true;
          repeated = true;
          restart = true;
          break;
        }
        // Steps back over the word just scanned to its first character, because "debug" takes the
        // raw text from there and not the tokens.
        const uint32_t wordStart = at - static_cast<uint32_t>(word.size());
        // The tokens of the previous command stay in args_; resetting the count is what makes them
        // invisible to IsInt, IsText and IsWord.
        count_ = 0;
        // Arguments are parted by white space, by a comma or by both: "10,20 30" gives three. A
        // ';' ends the list, whether it follows the command word directly or an argument.
        while (count_ < kMostArgs) {
          at += SpanWhite(line.c_str() + at);
          if (line[at] == ';') {
            ++at;
            break;
          }
          ArgToken token;
          // Text that gives no token ends the argument list without an error, and the scan for the
          // next command goes on from that place. The test for nothing consumed keeps a token of
          // no length from filling the list.
          if (TokenizeArgs(line.c_str() + at, &token) != QVA_SUCCESS || token.consumed == 0) break;
          at += token.consumed;
          args_[count_++] = std::move(token);
          at += SpanWhite(line.c_str() + at);
          if (line[at] == ',') ++at;
          if (line[at] == ';') {
            ++at;
            break;
          }
        }
        // Tested after the arguments were read, so the tokens are left unused and "at" is worked
        // out anew from the word's start.
        if (Same(word, "debug")) {
          // The debug text runs from the command word to the next ';'.
          const char* end = strchr(line.c_str() + wordStart, ';');
          // For "debug abc; stop" the length is 9 and "at" becomes 10, just past the ';'. The
          // search knows nothing of quotes, so a ';' inside a quoted part ends the text too.
          const size_t length = end != nullptr ? end - (line.c_str() + wordStart) : strlen(line.c_str() + wordStart);
          at = wordStart + static_cast<uint32_t>(length) + (end != nullptr ? 1 : 0);
          // The text keeps the word "debug" in front, so the limit of kMostWord characters counts
          // that word as well.
          std::string debugText(line.c_str() + wordStart, length);
          while (!debugText.empty() && IsTextWhiteSpace(debugText.back())) debugText.pop_back();
          // A longer text than the command takes is refused whole, never cut into another command.
          status_ = debugText.size() > kMostWord ? QVA_ERR_SYNTAX : QVAengine_DebugCommand(handle_, debugText.c_str());
          continue;
        }
        status_ = word.size() > kMostWord ? QVA_ERR_UNKNOWNCOMMAND : Run(word);
      }
      if (restart) continue;
      break;
    }
    std::lock_guard<std::mutex> hold(g_sharedLock);
    // A line that used "!" is not stored, so a second "!" repeats the same earlier line and not
    // the "!" itself.
    if (repeated) {
      g_repeating = false;
    } else if (!g_repeating) {
      // Stores the text as the caller gave it. This happens after the commands have run, so a "!"
      // inside a line refers to an earlier line and not to its own.
      g_lastLine = strlen(text) < kLastLineSize ? text : "";
    }
    return status_;
  }

 private:
  static uint32_t SpanWhite(const char* text) {
    uint32_t n = 0;
    while (IsTextWhiteSpace(text[n])) ++n;
    return n;
  }

  // The three tests answer false for an argument that is not there, so a handler may ask for
  // IsInt(1) without looking at count_ first.
  bool IsInt(uint32_t i) const { return i < count_ && args_[i].kind == TOKEN_INTEGER; }
  bool IsText(uint32_t i) const { return i < count_ && args_[i].kind == TOKEN_STRING; }
  // An option word matches whether the tokenizer classed it as identifier or keyword. A string
  // token does not match, so mute "on" with the quotes is a syntax error.
  bool IsWord(uint32_t i, const char* w) const {
    return i < count_ && (args_[i].kind == TOKEN_IDENTIFIER || args_[i].kind == TOKEN_KEYWORD) && Same(args_[i].text, w);
  }
  // Checks neither the index nor the kind: call it only once the argument is known to be a number,
  // as Run and the handlers do through IsInt.
  int64_t Int(uint32_t i) const { return args_[i].value; }

  // Whether a number argument lies past what its 32-bit value holds (above 4294967295 or below
  // -2147483648): the token's value is then the number wrapped round.
  bool AnyNumberPast32Bits() const {
    // The sign is taken off and the digits are read again in 64 bits. -2147483648 has the
    // magnitude 0x80000000 and passes, while -2147483649 and 4294967296 do not. Digits that do not
    // fit 64 bits either make the parse fail and count as past the range.
    for (uint32_t i = 0; i < count_; ++i) {
      if (args_[i].kind != TOKEN_INTEGER) continue;
      const char* digits = args_[i].text.c_str();
      const bool negative = *digits == '-';
      if (negative || *digits == '+') ++digits;
      uint64_t magnitude = 0;
      if (!ParseUnsigned64(digits, &magnitude) || magnitude > (negative ? 0x80000000u : UINT32_MAX)) return true;
    }
    return false;
  }

  // The commands that read their numbers as the 32-bit value (the others read the text).
  static bool ReadsThirtyTwoBitNumbers(const std::string& w) {
    // Kept by hand beside Run: a new command that takes its numbers from Int() must be added here,
    // or a number past 32 bits reaches it wrapped round.
    for (const char* word : {"wait", "setloop", "rotate", "setvideodisplay", "volume", "pan", "bass", "mid", "treble",
                             "settrack", "settrackselection", "setvideo", "setaudio"}) {
      if (Same(w, word)) return true;
    }
    return w.size() == 3 && StrCompareNoCase(w.c_str(), "eq", 2) == 0 && w[2] >= '1' && w[2] <= '5';
  }

  // Play, pause, stop, step and seek go through here and wait for the time-out given with the
  // line, held to the cap. Flush does not, as it has a wait of its own.
  QVAStatus Send(uint32_t command, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    return QVAengine_SendCommand(handle_, command, p1, p2, p3, 0, Capped(timeout_));
  }

  // Waits until the graph runs no more: its state is none of PREROLL, STARTING, PLAYING,
  // PAUSING, PAUSED and SEEKING. The state NONE (no graph) is none of them too, but has no bit
  // of its own for the state mask: the wait looks for it between steps, so that a wait after a
  // "close", or on an engine never connected, ends instead of lasting for ever.
  QVAStatus WaitUntilStopped(uint32_t waitMs) {
    // Every bit set except 2 to 6 and 14, the six bits of the running states. Bit 4 is the 0x10
    // that "waitforstate playing" waits for.
    constexpr uint32_t kStoppedMask = 0xFFFFBF83u;
    constexpr uint32_t kStepMs = 100;
    // A wait of 250 ms runs as steps of 100, 100 and 50, then answers with the time-out. A wait of
    // 0 looks once with a step of 0 and ends, since waited already equals it.
    for (uint32_t waited = 0;;) {
      uint32_t state = QVA_STATE_NONE;
      const QVAStatus status = QVAengine_GetState(handle_, &state, nullptr);
      if (status != QVA_SUCCESS) return status;
      if (state == QVA_STATE_NONE) return QVA_SUCCESS;
      // The subtraction cannot go below zero: the loop returns as soon as waited reaches waitMs.
      const uint32_t step = waitMs == QVA_INFINITE ? kStepMs : std::min(kStepMs, waitMs - waited);
      const QVAStatus result = QVAengine_WaitForState(handle_, kStoppedMask, step);
      // A time-out here means just that this step is over. Success and every other error go back
      // to the caller at once.
      if (result != QVA_ERR_TIMEOUT) return result;
      if (waitMs != QVA_INFINITE) {
        waited += step;
        if (waited >= waitMs) return QVA_ERR_TIMEOUT;
      }
    }
  }

  // Turns the first argument into the speed word for both play and rewind; further arguments are
  // not looked at. The word counts in units of 1/65536, so 2 gives 0x20000 and -4 gives 0x40000
  // with the reverse bit. Without an argument the speed is normal, and on an error *speed is left
  // unset.
  QVAStatus Speed(uint32_t* speed) {
    if (count_ == 0) {
      *speed = kSpeedNormal;
      return QVA_SUCCESS;
    }
    const ArgToken& a = args_[0];
    if (a.kind == TOKEN_INTEGER) {
      // The whole multiple goes in bits 16 to 30 of the speed word and a reverse rate runs to 32:
      // a number outside them is refused, as shifted it would wrap (65536 became speed 0, 32768
      // reverse at 0, -33 reverse at 32735 times) or ask for no motion at all (0). The number is
      // read from its text, since the token's value wraps at 32 bits (4294967298 read as 2).
      const bool reverse = a.text[0] == '-';
      uint64_t multiple = 0;
      if (!ParseUnsigned64(a.text.c_str() + (reverse ? 1 : 0), &multiple) || multiple == 0 ||
          multiple > (reverse ? kMostReverseMultiple : kMostForwardMultiple)) {
        return QVA_ERR_BADARG;
      }
      *speed = (reverse ? kSpeedReverseBit : 0) | (static_cast<uint32_t>(multiple) << 16);
      return QVA_SUCCESS;
    }
    if (a.kind == TOKEN_IDENTIFIER || a.kind == TOKEN_KEYWORD) {
      // Fractions of the 0x10000 that stands for single speed: 0x8000 is a half and 0x1000 a
      // sixteenth. They lie below bit 16, where no whole multiple reaches, so they need words.
      static const struct {
        const char* word;
        uint32_t speed;
      } kWords[] = {{"half", 0x8000}, {"quarter", 0x4000}, {"eigth", 0x2000}, {"sixteenth", 0x1000},
                    {"full", kSpeedFastest}};
      for (const auto& w : kWords) {
        if (Same(a.text, w.word)) {
          *speed = w.speed;
          return QVA_SUCCESS;
        }
      }
      return QVA_ERR_SYNTAX;
    }
    // Reached by the remaining token kinds, such as a string, a time or a percentage.
    QVAengine_Print("ArgType=%d Arg=%s\n", static_cast<int>(a.kind), a.text.c_str());
    return QVA_ERR_SYNTAX;
  }

  // Shows the volume, sets it or moves it by a step, 5 unless a number follows. From 98, "volume
  // up" stops at 100; from 7, "volume down" stops at 5. A plain number is not held to these limits
  // but only to the range of the 16-bit field, so "volume 0" gives silence.
  QVAStatus Volume() {
    AudioLevel level{};
    const QVAStatus read = QVAengine_GetParam(handle_, kParamAudioLevel, &level, sizeof level);
    // A failed read ends the command only when there is nothing but the value to show. With an
    // argument the work goes on from 0, so a volume can still be set.
    if (read != QVA_SUCCESS) level.volume = 0;
    if (count_ == 0) {
      if (read != QVA_SUCCESS) return read;
      QVAengine_Print("volume: %d\n", level.volume);
      return QVA_SUCCESS;
    }
    int64_t volume = level.volume;
    if (IsInt(0)) {
      volume = Int(0);
    } else if (IsWord(0, "up") || IsWord(0, "down")) {
      const bool up = IsWord(0, "up");
      if (count_ >= 2 && !IsInt(1)) {
        // Two arguments whose second is no number: unchanged.
      } else {
        const int64_t step = count_ >= 2 ? Int(1) : 5;
        volume = up ? std::min<int64_t>(volume + step, 100) : std::max<int64_t>(volume - step, 5);
      }
    } else {
      return QVA_ERR_SYNTAX;
    }
    level.volume = Saturated<uint16_t>(volume);
    const QVAStatus set = QVAengine_SetParam(handle_, kParamAudioLevel, &level, sizeof level);
    // Read back so that the line printed shows the level the engine holds after the change, which
    // need not be the one sent.
    QVAengine_GetParam(handle_, kParamAudioLevel, &level, sizeof level);
    QVAengine_Print("volume: %d\n", level.volume);
    return set;
  }

  // Left adds and right subtracts, so a positive pan lies to the left. The step is 16 unless
  // given, and the result is held within 128 either way: from 120, "pan left" gives 128 and not
  // 136. A plain number is held only to the range of the field. With no argument, or with three or
  // more, the pan is just printed.
  QVAStatus Pan() {
    AudioLevel level{};
    const QVAStatus read = QVAengine_GetParam(handle_, kParamAudioLevel, &level, sizeof level);
    if (read != QVA_SUCCESS) return read;
    if (count_ == 0 || count_ >= 3) {
      QVAengine_Print("pan: %d\n", level.pan);
      return QVA_SUCCESS;
    }
    int64_t pan = level.pan;
    if (IsInt(0)) {
      pan = Int(0);
    } else if (IsWord(0, "left") || IsWord(0, "right")) {
      if (count_ == 2 && !IsInt(1)) return QVA_ERR_SYNTAX;
      const int64_t step = count_ == 2 ? Int(1) : 16;
      pan = std::clamp<int64_t>(IsWord(0, "left") ? pan + step : pan - step, -128, 128);
    } else {
      return QVA_ERR_SYNTAX;
    }
    level.pan = Saturated<int16_t>(pan);
    const QVAStatus set = QVAengine_SetParam(handle_, kParamAudioLevel, &level, sizeof level);
    QVAengine_Print("pan: %d\n", level.pan);
    return set;
  }

  // Without an argument it switches over; "on" while muted and "off" while not muted succeed
  // without touching the engine.
  QVAStatus Mute() {
    const bool on = IsWord(0, "on"), off = IsWord(0, "off");
    if (count_ > 0 && !on && !off) return QVA_ERR_SYNTAX;
    // Held across the reads and writes of the level too, so that two threads cannot both save a
    // volume: the second would save the 0 set by the first and the real one would be lost.
    std::lock_guard<std::mutex> hold(g_sharedLock);
    AudioLevel level{};
    if (!g_muted) {
      if (off) return QVA_SUCCESS;
      const QVAStatus read = QVAengine_GetParam(handle_, kParamAudioLevel, &level, sizeof level);
      if (read != QVA_SUCCESS) return read;
      g_savedVolume = level.volume;
      level.volume = 0;
      g_muted = true;
      return QVAengine_SetParam(handle_, kParamAudioLevel, &level, sizeof level);
    }
    if (on) return QVA_SUCCESS;
    QVAengine_Print("unmuted (saved_mute: %d)\n", g_savedVolume);
    // The record is read afresh so that a pan changed while muted survives. If the read fails,
    // g_muted stays true and the saved volume is kept for another try.
    const QVAStatus read = QVAengine_GetParam(handle_, kParamAudioLevel, &level, sizeof level);
    if (read != QVA_SUCCESS) return read;
    level.volume = g_savedVolume;
    g_muted = false;
    return QVAengine_SetParam(handle_, kParamAudioLevel, &level, sizeof level);
  }

  // One routine for bass, mid, treble and eq1 to eq5: "param" picks the record, "band" the entry
  // in it, and "word" serves only for the printed line. Gains run from -12 to 12 and a bare "up"
  // or "down" moves by 2, so "bass up" from 11 gives 12. A second argument that is no number
  // leaves the gain as it was, though the record is still written back.
  QVAStatus Band(const std::string& word, uint32_t param, uint32_t band, bool equaliser) {
    ToneRecord record{};
    if (QVAengine_GetParam(handle_, param, &record, sizeof record) != QVA_SUCCESS) return QVA_ERR_SYNTAX;
    int64_t gain = record.gains[band];
    if (count_ == 0) {
      QVAengine_Print("%s: %d\n", word.c_str(), static_cast<int>(gain));
      return QVA_SUCCESS;
    }
    if (IsInt(0)) {
      gain = std::clamp<int64_t>(Int(0), -12, 12);
    } else if (IsWord(0, "up") || IsWord(0, "down")) {
      const bool up = IsWord(0, "up");
      if (count_ == 1) {
        gain = up ? std::min<int64_t>(gain + 2, 12) : std::max<int64_t>(gain - 2, -12);
      } else if (IsInt(1)) {
        const int64_t n = Int(1);
        // The two kinds differ only for a negative step, as the equaliser holds just the end named
        // by the word. From 0, "eq1 up -30" gives -30 where "bass up -30" gives -12.
        if (equaliser) {
          gain = up ? std::min<int64_t>(gain + n, 12) : std::max<int64_t>(gain - n, -12);
        } else {
          gain = std::clamp<int64_t>(up ? gain + n : gain - n, -12, 12);
        }
      }
    } else {
      return QVA_ERR_SYNTAX;  // as volume and pan answer a word they do not take
    }
    // Needed for the equaliser's one-sided limit: a large negative step can leave the range of a
    // signed byte, and a plain cast would wrap it round.
    record.gains[band] = Saturated<int8_t>(gain);
    const QVAStatus set = QVAengine_SetParam(handle_, param, &record, sizeof record);
    QVAengine_GetParam(handle_, param, &record, sizeof record);
    QVAengine_Print("%s: %d\n", word.c_str(), record.gains[band]);
    return set;
  }

  // The first argument picks the listing, and a word that matches none is a syntax error. The
  // handler's result is the command's status.
  QVAStatus Show() {
    if (count_ == 0 || (args_[0].kind != TOKEN_IDENTIFIER && args_[0].kind != TOKEN_KEYWORD)) return QVA_ERR_SYNTAX;
    if (IsWord(0, "help")) {
      PrintShowHelp();
      return QVA_SUCCESS;
    }
    if (IsWord(0, "version")) {
      EngineVersion v{};
      QVAengine_GetVersion(&v);
      QVAengine_Print("QVAEngine Version %d.%d BUILD V.%08X  Date %08X BuildFlags=0x%08X\n", v.major, v.minor, v.build,
                      v.buildDate, v.buildFlags);
      // The interface version holds two numbers in one word, the upper 16 bits and the lower:
      // 0x00020010 prints as 2.0010.
      QVAengine_Print("Other Versions: Component=%d.%04X Types=0x%08X Params=%08X\n", v.interfaceVersion >> 16,
                      v.interfaceVersion & 0xFFFF, v.typesVersion, v.parameterVersion);
      return QVA_SUCCESS;
    }
    if (IsWord(0, "loop")) {
      uint32_t loop = 0;
      QVAengine_GetParam(handle_, kParamLoop, &loop, sizeof loop);
      QVAengine_Print("Loop: %d\n", loop);
      return QVA_SUCCESS;
    }
    if (IsWord(0, "state")) {
      uint32_t speed = 0;
      // An unreadable speed is shown as all ones and the state is still printed, whereas a state
      // that cannot be read ends the command.
      if (QVAengine_GetParam(handle_, kParamSpeed, &speed, sizeof speed) != QVA_SUCCESS) speed = 0xFFFFFFFFu;
      uint32_t state = 0, run = 0;
      const QVAStatus status = QVAengine_GetState(handle_, &state, &run);
      if (status != QVA_SUCCESS) return status;
      QVAengine_Print("State=%s(0x%08X) RunInstance=0x%08X Speed=0x%08X\n", CodeToName(GraphStateNames, state), state,
                      run, speed);
      return QVA_SUCCESS;
    }
    const CommandArgs args{args_, count_};
    if (IsWord(0, "config")) {
      char text[1024];
      const QVAStatus status = QVAengine_GetConfig(handle_, text, 0, sizeof text, 0);
      // Passed as an argument and not as the format, so a '%' in the configuration text is printed
      // as it stands.
      if (status == QVA_SUCCESS) QVAengine_Print("%s", text);
      return status;
    }
    if (IsWord(0, "time")) return ShowTime(handle_, args);
    if (IsWord(0, "mediatype")) {
      return QVAengine_ExecCommandString(handle_, "show streammediatype;show videomediatype;show audiomediatype;", 0,
                                         0xFFFFFFFFu);
    }
    if (IsWord(0, "streammediatype")) return ShowStreamMediaType(handle_);
    if (IsWord(0, "videomediatype")) return ShowVideoMediaType(handle_);
    if (IsWord(0, "audiomediatype")) return ShowAudioMediaType(handle_);
    if (IsWord(0, "graph")) {
      // QVAengine_QueryGraph is told no buffer size, so the array must have at least
      // kQueryGraphSize characters.
      char text[kQueryGraphSize];
      const QVAStatus status = QVAengine_QueryGraph(handle_, text, 0);
      if (status != QVA_SUCCESS) return status;
      QVAengine_Print("%s\n", text);
      return QVA_SUCCESS;
    }
    if (IsWord(0, "tracks")) return ShowTracks(handle_, args);
    if (IsWord(0, "videodisplay")) {
      // Zeroed first, because the record is printed even when the read fails; the failure still
      // comes back as the status.
      VideoDisplay display{};
      const QVAStatus status = QVAengine_GetParam(handle_, kParamVideoDisplay, &display, sizeof display);
      PrintVideoDisplay(display);
      return status;
    }
    return QVA_ERR_SYNTAX;
  }

  // Bits without a name in the table show up in the hexadecimal value alone: flags of 0x24 print
  // as 0x24(CENTER|), with the placed bit 0x20 unnamed.
  static void PrintVideoDisplay(const VideoDisplay& d) {
    static const struct {
      uint32_t bit;
      const char* name;
    } kFlags[] = {{0x100000, "AUTOENABLE|"}, {0x1, "ENABLE|"},    {0x4, "CENTER|"},     {0x8, "NOCENTER|"},
                  {0x1000, "ROT0|"},        {0x2000, "ROT90|"}, {0x4000, "ROT180|"}, {0x8000, "ROT270|"}};
    std::string names;
    for (const auto& f : kFlags) {
      if ((d.flags & f.bit) != 0) names += f.name;
    }
    QVAengine_Print("VideoDisplay: xpos=%d,ypos=%d,xsize=%d,ysize=%d\n", d.x, d.y, d.width, d.height);
    QVAengine_Print("              keycolor=0x%X,keymask=0x%X,flags=0x%X(%s)\n", d.keyColour, d.keyMask, d.flags,
                    names.c_str());
  }

  // A single string is the path. With two arguments the first names the solution, as a string or a
  // bare word, and the second is the path. No solution and the word "auto" both pass null, which
  // makes QVAengine_AutoConnect identify the stream. The pointers lead into args_, which stays
  // unchanged until the call is over.
  QVAStatus Open() {
    const char* solution = nullptr;
    const char* path = nullptr;
    if (count_ == 1 && IsText(0)) {
      path = args_[0].text.c_str();
    } else if (count_ == 2 && (IsText(0) || args_[0].kind == TOKEN_IDENTIFIER) && IsText(1)) {
      solution = Same(args_[0].text, "auto") ? nullptr : args_[0].text.c_str();
      path = args_[1].text.c_str();
    } else {
      return QVA_ERR_SYNTAX;
    }
    return QVAengine_AutoConnect(handle_, solution, 0, path, 1);
  }

  // An argument first changes the "getindex" setting, and only then is the index asked for, so the
  // request runs under the new setting. Any word but "build" and "rebuild" is refused before
  // anything is changed.
  QVAStatus LoadIndexCommand() {
    if (count_ > 0) {
      const char* text = IsWord(0, "build")     ? "getindex=LOADONOPEN|BUILD;"
                         : IsWord(0, "rebuild") ? "getindex=LOADONOPEN|BUILD|REBUILD;"
                                                : nullptr;
      if (text == nullptr) return QVA_ERR_SYNTAX;
      QVAengine_SetConfig(handle_, text, 0);
    }
    // Used both ways: size and flags are filled in before the call, and the same places are read
    // again afterwards for the answer.
    uint8_t header[kIndexHeaderSize] = {};
    const uint32_t size = kIndexHeaderSize, flags = kIndexHeaderOnly;
    std::memcpy(header, &size, sizeof size);
    std::memcpy(header + 4, &flags, sizeof flags);
    const QVAStatus status = QVAengine_GetParam(handle_, kParamStreamIndex, header, sizeof header);
    uint32_t answeredSize = 0, answeredFlags = 0, entries = 0;
    std::memcpy(&answeredSize, header, 4);
    std::memcpy(&answeredFlags, header + 4, 4);
    std::memcpy(&entries, header + kIndexEntryCountAt, 4);
    QVAengine_Print("QVAComp_GetParam(QVA_PARAM_STREAMINDEX) Size=%d Count=%d Flags=0x%X\n",
                    static_cast<int>(answeredSize), static_cast<int>(entries), answeredFlags);
    return status;
  }

  // Tests the word against each command in turn, so the first match wins, and expects args_ and
  // count_ to hold that command's arguments already. Commands that take none, such as "pause" and
  // "stop", ignore what follows them.
  QVAStatus Run(const std::string& w) {
    // Read wrapped round, such a number is another one ("setloop 4294967296" switched looping off).
    if (ReadsThirtyTwoBitNumbers(w) && AnyNumberPast32Bits()) return QVA_ERR_BADARG;
    if (Same(w, "help")) {
      PrintCommandHelp();
      return QVA_SUCCESS;
    }
    if (Same(w, "loadconfig")) return count_ == 1 && IsText(0) ? QVAengine_LoadConfig(handle_, args_[0].text.c_str()) : QVA_ERR_SYNTAX;
    if (Same(w, "loadindex")) return LoadIndexCommand();
    if (Same(w, "setconfig")) return count_ == 1 && IsText(0) ? QVAengine_SetConfig(handle_, args_[0].text.c_str(), 0) : QVA_ERR_SYNTAX;
    if (Same(w, "open") || Same(w, "autoconnect")) return Open();
    if (Same(w, "connectgraph")) {
      // The second string is optional and goes on as null when it is missing; anything that is not
      // a string is refused.
      if (count_ < 1 || count_ > 2 || !IsText(0) || (count_ == 2 && !IsText(1))) return QVA_ERR_SYNTAX;
      return QVAengine_ConnectGraph(handle_, args_[0].text.c_str(), count_ == 2 ? args_[1].text.c_str() : nullptr, 1);
    }
    if (Same(w, "close") || Same(w, "disconnect")) return QVAengine_Disconnect(handle_, 0);
    if (Same(w, "play") || Same(w, "rewind")) {
      uint32_t speed = 0;
      const QVAStatus status = Speed(&speed);
      if (status != QVA_SUCCESS) return status;
      // Sets the bit whatever the argument said, so "rewind 2" and "rewind -2" are the same, and
      // "rewind half" runs backwards at half speed.
      if (Same(w, "rewind")) speed |= kSpeedReverseBit;
      return Send(CMD_PLAY, speed);
    }
    if (Same(w, "pause")) return Send(CMD_PAUSE);
    if (Same(w, "stop")) return Send(CMD_STOP);
    if (Same(w, "step")) {
      if (count_ > 1 || (count_ == 1 && !IsInt(0))) return QVA_ERR_SYNTAX;
      // A bare "step" moves one frame.
      if (count_ == 0) return Send(CMD_STEP, 1);
      // A count the command's 32-bit parameter does not hold is refused: wrapped round, a
      // negative count stepped some four billion frames.
      uint64_t frames = 0;
      if (!ParseUnsigned64(args_[0].text.c_str(), &frames) || frames > UINT32_MAX) return QVA_ERR_BADARG;
      return Send(CMD_STEP, static_cast<uint32_t>(frames));
    }
    if (Same(w, "seek")) {
      if (count_ != 1) return QVA_ERR_SYNTAX;
      const ArgToken& a = args_[0];
      // A byte position is read in 64 bits and goes in two 32-bit halves, low then high, as the
      // seek command takes it: read as a 32-bit word, a position past 4 GB wrapped round and
      // sought somewhere before it.
      if (a.kind == TOKEN_INTEGER) {
        uint64_t position = 0;
        if (!ParseUnsigned64(a.text.c_str(), &position)) return QVA_ERR_BADARG;
        // Position 5000000000 is 0x12A05F200 and goes out as the low half 0x2A05F200 and the high
        // half 1.
        return Send(CMD_SEEK, kSeekPosition, static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32));
      }
      // A percentage or a time that does not fit the command's 32-bit parameter is refused:
      // wrapped round, it would seek somewhere else. The percentage is read from its text, since
      // the token's value wraps at 32 bits (4294967346% read as 50%).
      if (a.kind == TOKEN_PERCENT) {
        uint64_t percent = 0;
        // The command takes hundredths of a percent: 50% is sent as 5000. The limit of 42949672 is
        // the largest number that still fits 32 bits once multiplied by 100.
        if (!ParseUnsigned64(a.text.c_str(), &percent) || percent > UINT32_MAX / 100) return QVA_ERR_BADARG;
        return Send(CMD_SEEK, 2, static_cast<uint32_t>(percent * 100));
      }
      if (a.kind == TOKEN_TIME) {
        if (a.value < 0 || a.value > UINT32_MAX) return QVA_ERR_BADARG;
        return Send(CMD_SEEK, kSeekTime, static_cast<uint32_t>(a.value));
      }
      return QVA_ERR_SYNTAX;
    }
    if (Same(w, "flush")) {
      if (count_ > 1 || (count_ == 1 && !IsInt(0))) return QVA_ERR_SYNTAX;
      // Without an argument a flush waits for ever, or as long as the cap allows; the time-out
      // given with the line is not used.
      uint32_t wait = 0xFFFFFFFFu;
      if (count_ == 1) {
        // A time-out the command's 32-bit wait does not hold is refused: wrapped round, 'flush -1'
        // waited for ever and 'flush 4294967296' not at all.
        uint64_t ms = 0;
        if (!ParseUnsigned64(args_[0].text.c_str(), &ms) || ms > UINT32_MAX) return QVA_ERR_BADARG;
        wait = static_cast<uint32_t>(ms);
      }
      return QVAengine_SendCommand(handle_, CMD_FLUSH, 0, 0, 0, 0, Capped(wait));
    }
    if (Same(w, "wait")) {
      // A negative wait would be read as some 49 days.
      if (!IsInt(0) || Int(0) <= 0) return QVA_ERR_SYNTAX;
      // Puts the calling thread itself to sleep, so the rest of the line runs only afterwards. The
      // cap counts here too: with a cap of 1000, "wait 5000" lasts one second.
      std::this_thread::sleep_for(std::chrono::milliseconds(Capped(static_cast<uint32_t>(Int(0)))));
      return QVA_SUCCESS;
    }
    if (Same(w, "waitforstate")) {
      // A hook on the state machine looks once: the states it waits for come from the commands
      // that machine would run after the hook, so a longer wait would never end.
      const uint32_t wait = OnStateMachineThread(EngineFromHandle(handle_)) ? 0 : Capped(0xFFFFFFFFu);
      if (IsWord(0, "stopped")) return WaitUntilStopped(wait);
      if (IsWord(0, "playing")) return QVAengine_WaitForState(handle_, 0x10, wait);
      return QVA_ERR_SYNTAX;
    }
    if (Same(w, "setloop")) {
      // A word ("setloop on") is refused: read as a number it would switch looping off.
      if (count_ > 1 || (count_ == 1 && !IsInt(0))) return QVA_ERR_SYNTAX;
      // The loop flag is passed by value, in place of the record pointer.
      const uintptr_t loop = count_ == 0 || Int(0) != 0 ? 1 : 0;
      return QVAengine_SetParam(handle_, kParamLoop, reinterpret_cast<void*>(loop), sizeof(uint32_t));
    }
    if (Same(w, "setkey")) {
      if (count_ == 0) return QVA_SUCCESS;
      if (!IsText(0)) return QVA_ERR_SYNTAX;
      // The length followed by the text, 260 bytes in all, sent whole whatever the key's length.
      // The record is zeroed so that the bytes behind a short key are defined.
      struct {
        uint32_t length;
        char text[256];
      } key{};
      // A key cut to fit would be another key: a longer one is refused whole.
      if (args_[0].text.size() > sizeof key.text - 1) return QVA_ERR_TOOSMALL;
      StrCopyN(key.text, args_[0].text.c_str(), sizeof key.text - 1);
      key.length = StrLength(key.text);
      return QVAengine_SetParam(handle_, kParamKey, &key, sizeof key);
    }
    if (Same(w, "setlibpath")) {
      if (count_ == 0) return QVA_SUCCESS;
      return IsText(0) ? CompSetLibPath(args_[0].text.c_str(), kLibPathNarrow) : QVA_ERR_SYNTAX;
    }
    if (Same(w, "echo")) {
      if (count_ > 0 && !IsText(0)) return QVA_ERR_SYNTAX;
      // The text is an argument and not the format, so a '%' in it is echoed unchanged.
      QVAengine_Print("%s\n", count_ > 0 ? args_[0].text.c_str() : "");
      return QVA_SUCCESS;
    }
    if (Same(w, "rotate")) {
      if (!IsInt(0)) return QVA_ERR_SYNTAX;
      // Not read from the engine first, unlike in "setvideodisplay": the record sent carries one
      // rotation flag and zeros everywhere else. The four flags are those PrintVideoDisplay names
      // ROT0 to ROT270.
      VideoDisplay display{};
      switch (Int(0)) {
        case 0: display.flags = 0x1000; break;
        case 90: display.flags = 0x2000; break;
        case 180: display.flags = 0x4000; break;
        case 270: display.flags = 0x8000; break;
        default: return QVA_ERR_BADARG;
      }
      return QVAengine_SetParam(handle_, kParamVideoDisplay, &display, sizeof display);
    }
    if (Same(w, "setvideodisplay")) {
      if (count_ == 0) return QVA_SUCCESS;
      VideoDisplay d{};
      // Starts from the current settings, so the fields without an argument keep their values.
      QVAengine_GetParam(handle_, kParamVideoDisplay, &d, sizeof d);
      // In the order of the arguments: the index of an argument is the index of its field.
      int32_t* fields[] = {&d.x, &d.y, &d.width, &d.height};
      for (uint32_t i = 0; i < count_ && i < 5; ++i) {
        // An argument that is no number leaves its place unchanged, so one can set the size
        // without the position by putting a word for x and y.
        if (!IsInt(i)) continue;
        // The array has four fields, so the fifth argument must be dealt with before fields[i] is
        // reached.
        if (i == 4) {
          d.flags |= kDisplayCenter;
          continue;
        }
        *fields[i] = static_cast<int32_t>(Int(i));
        d.flags |= kDisplayPlaced;
        // A given x or y takes the place of centring; a width or height alone leaves the centring
        // flags as they are.
        if (i < 2) d.flags = (d.flags | kDisplayNoCenter) & ~kDisplayCenter;
      }
      const QVAStatus status = QVAengine_SetParam(handle_, kParamVideoDisplay, &d, sizeof d);
      PrintVideoDisplay(d);
      return status;
    }
    if (Same(w, "volume")) return Volume();
    if (Same(w, "pan")) return Pan();
    if (Same(w, "mute")) return Mute();
    // Bass, mid and treble are entries 0, 1 and 2 of one tone record; the equaliser bands below
    // lie in a record of their own.
    if (Same(w, "bass")) return Band(w, kParamTone, 0, false);
    if (Same(w, "mid")) return Band(w, kParamTone, 1, false);
    if (Same(w, "treble")) return Band(w, kParamTone, 2, false);
    if (w.size() == 3 && StrCompareNoCase(w.c_str(), "eq", 2) == 0 && w[2] >= '1' && w[2] <= '5') {
      // "eq3" gives entry 2. The test above lets through only the digits 1 to 5, so the entry
      // stays between 0 and 4.
      return Band(w, kParamEqualiser, w[2] - '1', true);
    }
    if (Same(w, "show")) return Show();
    const CommandArgs args{args_, count_};
    if (Same(w, "stats")) return StatisticsCommand(handle_, args);
    if (Same(w, "settrack") || Same(w, "settrackselection")) return TrackCommand(handle_, args);
    if (Same(w, "setvideo")) return SetVideoCommand(handle_, args);
    if (Same(w, "setaudio")) return SetAudioCommand(handle_, args);
    return QVA_ERR_UNKNOWNCOMMAND;
  }

  QVAHandle handle_;
  uint32_t timeout_;
  // Only the first count_ entries belong to the current command; those behind are left over from
  // earlier ones.
  ArgToken args_[kMostArgs];
  uint32_t count_ = 0;
  // Overwritten by each command, so an error early in a line is hidden by a later success.
  QVAStatus status_ = QVA_SUCCESS;
};

}  // namespace

// Holds for every engine, and 0 takes the cap away. A wait already under way keeps the length it
// started with, as Capped is asked before the wait begins.
void SetCommandWaitCap(uint32_t capMs) { g_waitCap = capMs; }

// The handle is checked before the text, so a call with both wrong answers with the handle's
// error. The time-out serves the commands that go through Send.
QVAStatus RunCommandLine(QVAHandle handle, const char* text, uint32_t timeoutMs) {
  if (EngineFromHandle(handle) == nullptr) return QVA_ERR_BADHANDLE;
  if (text == nullptr) return QVA_ERR_BADARG;
  return Interpreter(handle, timeoutMs).RunLine(text);
}

// Brings the text to narrow characters and passes it on to QVAengine_ExecCommandString. Type 2 is
// read as 16-bit characters, type 4 as 32-bit ones and every other value as narrow text; each must
// end with a zero, since no length is given. Nothing is run before the whole text has been
// converted.
QVAStatus QVAengine_CommandString(QVAHandle handle, const void* text, uint32_t stringType, uint32_t third,
                                  uint32_t timeoutMs) {
  if (EngineFromHandle(handle) == nullptr) return QVA_ERR_BADHANDLE;
  if (text == nullptr) return QVA_ERR_BADARG;
  std::string narrow;
  // A wide character is taken as the narrow character of its value; one beyond 0xFF has none,
  // and its low byte could be a quote or a ';' that ran another command: the text runs nothing.
  if (stringType == 2) {
    for (const char16_t* c = static_cast<const char16_t*>(text); *c != 0; ++c) {
      if (*c > 0xFF) return QVA_ERR_STRINGTYPE;
      narrow += static_cast<char>(*c);
    }
  } else if (stringType == 4) {
    for (const char32_t* c = static_cast<const char32_t*>(text); *c != 0; ++c) {
      if (*c > 0xFF) return QVA_ERR_STRINGTYPE;
      narrow += static_cast<char>(*c);
    }
  } else {
    narrow = static_cast<const char*>(text);
  }
  // A cut command line could run a different command: a text that does not fit runs nothing.
  if (stringType == 2 || stringType == 4) {
    // Applies to converted text alone: 359 characters pass and 360 are refused. The length of a
    // narrow text is not looked at here.
    if (narrow.size() >= kCommandTextSize) return QVA_ERR_TOOSMALL;
  }
  return QVAengine_ExecCommandString(handle, narrow.c_str(), third, timeoutMs);
}

// Fixed text, not drawn from the words Run tests, so a command that is added or changed there has
// to be changed here as well.
void PrintCommandHelp() {
  EngineVersion v{};
  QVAengine_GetVersion(&v);
  QVAengine_Print("---------------------   QVAEngine Command Strings Help   ---------------------\n            Engine Version %d.%d     BUILD V.%08X  Date %08X\n", v.major, v.minor, v.build, v.buildDate);
  QVAengine_Print("------------------------------------------------------------------------------\n [] = optional parameters   <> = required parameter\n   help                           - Display command help\n   !                              - Repeat last command string\n   show                           - Show settings/information (use \"show help\")\n");
  QVAengine_Print("   loadconfig \"\\path\\file.ext\"    - Load configuration file\n   loadindex [build|rebuild]      - Load index for current stream\n                                      build: if not existing, rebuild: rebuild\n   setconfig \"config params\"      - Set configuration\n");
  QVAengine_Print("   open [solution] \"\\path\\file.ext\"  - Open a file\n   disconnect or close            - Close a file/Graph\n");
  QVAengine_Print("   play [speed]                   - Play current open graph (default=1x)\n                                     speed: 1x,2x,4x,8x,16x,half,quarter,..\n   rewind [speed]                 - Reverse playback of current open graph\n");
  // The text is the format string itself, so the percent sign of the percentage form is doubled to
  // print once.
  QVAengine_Print("   seek <min:sec>                 - Seek to absolute time position\n   seek <hr:min:sec>              - Seek to absolute time position\n   seek <0-100>%%                  - Seek to a new position: 0=start,100=end\n   seek <byte_position>           - Seek to absolute byte position\n");
  QVAengine_Print("   pause                          - Pause current open graph\n   step <frames>                  - Frame stepping\n   stop                           - Stop current open graph\n   flush <timeout>                - Flush current open graph\n   waitforstate stopped           - Wait for run state: stopped\n   wait <millisecs>               - Wait a number of milliseconds\n");
  QVAengine_Print("   rotate <0|90|180|270>          - Rotate Display X degrees\n   setvideodisplay <xpos,ypos,xsize,ysize,center> - Set Video Display params\n   settrack <video|audio> <num>   - Select a track (stream) for playback\n   settrack subtitle <on|off> [id] - Enable/disable a subtitle (caption)\n   settrack chapter <num>         - Select a chapter for playback\n");
  QVAengine_Print("   setvideo <mediatype> [bitrate] [w] [h] - Set Video format for encode\n   setaudio <mediatype> [bitrate] [sps]   - Set Audio format for encode\n");
  QVAengine_Print("   setloop <0|1>                  - Set looping: 0=OFF, 1=ON\n   setkey \"keyvalue\"              - Set key for encryption/decryption\n   setlibpath \"path\"              - Set the library search path\n   stats [start|pause|stop|reset] - Stats control\n   stats show <all> <restart>     - Show current stats info\n");
  QVAengine_Print("   mute <on|off>                  - Adjust audio muting\n   volume [up|down] <val>         - Adjust volume level\n   pan [left|right] <val>         - Adjust audio panning\n   bass [up|down] <val>           - Adjust audio EQ bass level\n   mid [up|down] <val>            - Adjust audio EQ mid level\n   treble [up|down] <val>         - Adjust audio EQ treble level\n------------------------------------------------------------------------------\n");
}

// Printed by "show help". Like the command help it is fixed text, to be kept in step with Show by
// hand.
void PrintShowHelp() {
  QVAengine_Print("\"show\" command help:\n   show help            - Display this help\n   show version         - Show Version information\n   show config          - Show config setting\n   show loop            - Show loop setting\n");
  QVAengine_Print("   show videodisplay    - Show video display params\n   show streammediatype - Show stream mediatype info\n   show audiomediatype  - Show audio mediatype info\n   show videomediatype  - Show video mediatype info\n   show mediatype       - Show all mediatype info\n");
  QVAengine_Print("   show state           - Show engine run state\n   show graph           - Show current solution graph\n   show time <str>      - Show time info (str=hh:mm:ss.ms)\n   show stats           - Show stats info\n");
  QVAengine_Print("   show libpath         - Show library search path\n   show tracks <track>  - Show tracks present, optional <track> is:\n                             subtitle, chapter, audio, video\n");
}
