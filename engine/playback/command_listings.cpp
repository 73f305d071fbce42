// The interpreter's listings (media types, times, tracks, statistics) and the commands that read,
// change and set back one record (track selection, video and audio formats, statistics control).
#include "engine/playback/command_listings.h"

#include <chrono>
#include <cstring>
#include <string>

#include "engine/playback/playback_engine.h"
#include "engine/text/code_names.h"
#include "engine/text/engine_strings.h"
#include "engine/text/number_text.h"
#include "media/media_params.h"
#include "media/media_type_names.h"

namespace {

// Goes into the typeFlags of each statistics request built here, so the start, stop, pause, reset
// and show forms all address the same class of counters.
constexpr uint32_t kStatisticsClassVideo = 0x200008;
constexpr uint32_t kStatisticsQuery = 0x10001;
// Bits of StreamFlags that ShowTime tests. Without this one both stream times print as "na";
// without the next one Start is not subtracted from the current time.
constexpr uint32_t kStreamTimeKnown = 0x800;
constexpr uint32_t kStreamStartKnown = 0x1000;
constexpr uint32_t kMTypeVideo = 0x40000;
constexpr uint32_t kMTypeAudio = 0x20000;

// Selection bits, so several can be combined: ShowTracks asks for 1 | 4 | 8 = 13 when no kind is
// named. TrackCommand sends exactly one, which names the part of the record it changes.
constexpr uint32_t kTrackSubtitle = 1;
constexpr uint32_t kTrackChapter = 2;
constexpr uint32_t kTrackAudio = 4;
constexpr uint32_t kTrackVideo = 8;
constexpr uint32_t kTrackNames = 32;

// The track selection record of QVA_PARAM_TRACKS as the interpreter reads and sets it.
#pragma pack(push, 1)
struct TrackSelection {
  uint32_t flags;  // kTrack* selection
  uint32_t subtitleOn;
  uint32_t subtitleTrack;
  uint32_t chapter;
  uint32_t audioTrack;
  uint32_t videoTrack;
  char names[kTrackNames][256];
  // Filled by the engine and not bound to the size of names, so a loop over the names has to stop
  // at kTrackNames as well.
  uint32_t trackCount;
  uint8_t reserved8220[8];
};
#pragma pack(pop)
// The record crosses the engine's parameter interface as raw bytes with its size, so its layout
// must not move. Six 4-byte fields take 24 bytes and the names 32 * 256 = 8192, which puts
// trackCount at 8216; its 4 bytes and the 8 reserved ones make 8228.
static_assert(sizeof(TrackSelection) == 8228);
static_assert(offsetof(TrackSelection, trackCount) == 8216);

const char* Name(const QVACodeText* table, uint32_t code) { return CodeToName(table, code); }

// Returns an owned string rather than the local buffer. A caller may pass TimeText(...).c_str()
// straight to a print, because the temporary lives until the end of that full expression.
std::string TimeText(int64_t ms) {
  char text[kFormatTimeMaxLength + 1];
  FormatTime(ms, text, sizeof text);
  return text;
}

// Starts from a zeroed record, so fields not set here go out as 0. stateBits carries the command
// on the way in; after a read, StatisticsCommand finds the counting state in the same field.
CompStatistics StatisticsRequest(uint32_t commandBits) {
  CompStatistics request{};
  request.size = sizeof request;
  request.stateBits = commandBits;
  request.typeFlags = kStatisticsClassVideo;
  return request;
}

// The control bits may be combined in one call, as "restart" does with START and RESET.
QVAStatus SetStatistics(QVAHandle handle, uint32_t commandBits) {
  CompStatistics request = StatisticsRequest(commandBits);
  return QVAengine_SetParam(handle, QVA_PARAM_STATISTICS, &request, sizeof request);
}

}  // namespace

// The one-argument check comes first: it rejects an index past the end and a token that is no
// word, so the text is never read out of range. Callers can therefore ask for word 1 or 2 without
// looking at count. Letter case does not matter.
bool CommandArgs::IsWord(uint32_t i, const char* word) const {
  return IsWord(i) && StrCompareNoCase(tokens[i].text.c_str(), word, -1) == 0;
}

// Prints nothing unless the read succeeds; a failure goes back to the caller as it is. The video
// and audio listings below keep the same rule.
QVAStatus ShowStreamMediaType(QVAHandle handle) {
  StreamMediaType s{};
  s.size = sizeof s;
  const QVAStatus status = QVAengine_GetStreamMediaType(handle, &s);
  if (status != QVA_SUCCESS) return status;
  const uint64_t lenInTime = s.LenInTime, start = s.Start, end = s.End, time = s.currentTime;
  const uint64_t position = s.currentPosition, length = s.LenInBytes;
  QVAengine_Print("StreamMediaType: MType=%s/%s MFlags=0x%X StreamFlags=0x%X\n", Name(StreamTypeNames, s.MType),
                  Name(SubtypeShortNames, s.subtype), s.MFlags, s.StreamFlags);
  // Byte counts of files past 4 GB print whole, not cut to 32 bits.
  QVAengine_Print("                 LenInBytes=%llu BlockSize=%u DataOffset=%u IndexOffset=%d\n",
                  static_cast<unsigned long long>(length), s.BlockSize, s.DataOffset, static_cast<int32_t>(s.IndexOffset));
  QVAengine_Print("                 Bitrate: Average=%u Max=%u\n", s.BitrateAverage, s.BitrateMax);
  QVAengine_Print("                 Time: Start=%u End=%u LenInTime=%u(%s)\n", static_cast<uint32_t>(start),
                  static_cast<uint32_t>(end), static_cast<uint32_t>(lenInTime),
                  TimeText(static_cast<int64_t>(lenInTime)).c_str());
  QVAengine_Print("                 Current: Position=%llu Time=%u(%s)\n", static_cast<unsigned long long>(position),
                  static_cast<uint32_t>(time), TimeText(static_cast<int64_t>(time)).c_str());
  return QVA_SUCCESS;
}

QVAStatus ShowVideoMediaType(QVAHandle handle) {
  VideoMediaType v{};
  v.size = sizeof v;
  const QVAStatus status = QVAengine_GetVideoMediaType(handle, &v, nullptr);
  if (status != QVA_SUCCESS) return status;
  // The size in brackets is the second width and height, which SetVideoCommand changes together
  // with the first pair.
  QVAengine_Print(
      "VideoMediaType:  MType=%s/%s MFlags=0x%X VideoFlags=0x%X\n                 Size=%dx%d (%dx%d) FrameRate=%d "
      "PARv=%d PARh=%d\n",
      Name(StreamTypeNames, v.MType), Name(SubtypeShortNames, v.subtype), v.MFlags, v.VideoFlags,
      static_cast<int>(v.width), static_cast<int>(v.height), static_cast<int>(v.secondWidth),
      static_cast<int>(v.secondHeight), static_cast<int>(v.FrameRate), static_cast<int>(v.PARv),
      static_cast<int>(v.PARh));
  QVAengine_Print("                 FormatID=0x%X  Bitrate: Average=%d Max=%d\n", v.FormatID,
                  static_cast<int>(v.BitrateAverage), static_cast<int>(v.BitrateMax));
  return QVA_SUCCESS;
}

QVAStatus ShowAudioMediaType(QVAHandle handle) {
  AudioMediaType a{};
  a.size = sizeof a;
  const QVAStatus status = QVAengine_GetAudioMediaType(handle, &a, nullptr);
  if (status != QVA_SUCCESS) return status;
  QVAengine_Print("AudioMediaType:  MType=%s/%s MFlags=0x%X AudioFlags=0x%X\n", Name(StreamTypeNames, a.MType),
                  Name(SubtypeShortNames, a.subtype), a.MFlags, a.AudioFlags);
  QVAengine_Print("                 SamplRate=%d Channels=%d BitsPerSample=%d\n", static_cast<int>(a.SamplRate),
                  a.Channels, a.BitsPerSample);
  QVAengine_Print("                 Framesize=%d Bitrate=%d Length=%d ms\n", static_cast<int>(a.Framesize),
                  static_cast<int>(a.Bitrate), static_cast<int>(a.Length));
  // SBR is the lowest bit of ModeFlags, shown as 0 or 1 beside the whole value.
  QVAengine_Print("                 Emphasis=%d Layer=%d ModeFlags=0x%X(SBR=%d) FormatID=0x%X\n", a.Emphasis, a.Layer,
                  a.ModeFlags, (a.ModeFlags & 1) != 0 ? 1 : 0, a.FormatID);
  // Splits the low three bits of AudioFlags into separate 0 or 1 values: flags of 5 print
  // MidSideStereo=1, IntensStereo=0 and JntStereo=1.
  QVAengine_Print("                 AudioFlags=0x%X MidSideStereo=%d IntensStereo=%d JntStereo=%d\n", a.AudioFlags,
                  (a.AudioFlags & 1) != 0 ? 1 : 0, (a.AudioFlags & 2) != 0 ? 1 : 0, (a.AudioFlags & 4) != 0 ? 1 : 0);
  return QVA_SUCCESS;
}

// Answers success even when the stream cannot be read: the two stream times then stay "na" and the
// system time is still printed.
QVAStatus ShowTime(QVAHandle handle, const CommandArgs& args) {
  // Token 0 is the command's own word, so "str" is looked for at 1. With further arguments the
  // times print as plain milliseconds.
  const bool asText = args.count == 2 && args.IsWord(1, "str");
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::string streamTime = "na", currentTime = "na";
  // Both forms cut the value to 32 bits. For the system time, counted in milliseconds from the
  // clock's epoch, this means the printed number starts again from 0 about every 49.7 days.
  auto text = [asText](uint64_t ms) {
    return asText ? TimeText(static_cast<uint32_t>(ms)) : std::to_string(static_cast<uint32_t>(ms));
  };
  StreamMediaType s{};
  s.size = sizeof s;
  if (QVAengine_GetStreamMediaType(handle, &s) == QVA_SUCCESS && (s.StreamFlags & kStreamTimeKnown) != 0) {
    const uint64_t time = s.currentTime, start = s.Start;
    streamTime = text(time);
    // The current time counts from the stream's start when that is known: a time of 95000 with a
    // Start of 5000 gives 90000. Otherwise it equals the stream time.
    currentTime = text((s.StreamFlags & kStreamStartKnown) != 0 ? time - start : time);
  }
  QVAengine_Print("StreamTime=%s CurrentTime=%s SystemTime=%s\n", streamTime.c_str(), currentTime.c_str(),
                  text(now).c_str());
  return QVA_SUCCESS;
}

QVAStatus ShowTracks(QVAHandle handle, const CommandArgs& args) {
  if (args.count > 3) return QVA_ERR_SYNTAX;
  // With no kind named, chapters are left out; they are listed only on request.
  uint32_t flags = kTrackSubtitle | kTrackAudio | kTrackVideo;
  // A word that names no kind gives flags 0, and the query is still made with that.
  if (args.count >= 2) {
    flags = args.IsWord(1, "subtitle") ? kTrackSubtitle
            : args.IsWord(1, "chapter") ? kTrackChapter
            : args.IsWord(1, "audio")   ? kTrackAudio
            : args.IsWord(1, "video")   ? kTrackVideo
                                        : 0;
  }
  // Over 8 KB, so it is held on the heap; the function has no return between here and the delete.
  // Zeroing it means that trackCount is 0 if a failed read writes nothing, and the loop below then
  // lists no names.
  auto* record = new TrackSelection{};
  record->flags = flags;
  // The status is kept for the caller and not tested here, so the heading line prints after a
  // failed read too.
  const QVAStatus status = QVAengine_GetParam(handle, QVA_PARAM_TRACKS, record, sizeof *record);
  QVAengine_Print("%d Track(s) flags=0x%X\n", static_cast<int>(record->trackCount), record->flags);
  // Both limits are needed: a count of 40 is printed as 40 in the heading, but only the 32 names
  // the record holds are listed.
  for (uint32_t i = 0; i < record->trackCount && i < kTrackNames; ++i) {
    // Ends the name within its own 256 bytes before it is printed as text. A name that fills the
    // whole field loses its last byte; without this the print would run on into the next one.
    record->names[i][sizeof record->names[i] - 1] = '\0';
    QVAengine_Print("[%d] %s\n", static_cast<int>(i), record->names[i]);
  }
  delete record;
  return status;
}

StatisticsRates RatesOf(uint32_t elapsedMs, uint32_t framesIn, uint32_t framesRendered, uint32_t bytes) {
  // No time has passed, so there is nothing to divide by: all rates are 0.
  if (elapsedMs == 0) return {};
  StatisticsRates rates{};
  // The factor 100000 is 1000 ms per second times 100 for hundredths: 300 frames in 10010 ms give
  // 2997, printed as 29.97. The product needs 64 bits, since it passes 32 bits from 42950 frames
  // on.
  rates.inputFps100 = static_cast<uint32_t>(uint64_t{framesIn} * 100000 / elapsedMs);
  rates.renderedFps100 = static_cast<uint32_t>(uint64_t{framesRendered} * 100000 / elapsedMs);
  rates.bytesPerSecond = static_cast<uint32_t>(uint64_t{bytes} * 1000 / elapsedMs);
  // Built from the rate already rounded down: 1000 bytes in 3000 ms give 333 bytes per second and
  // so 2664 bits.
  rates.averageBitrate = rates.bytesPerSecond * 8;
  return rates;
}

QVAStatus StatisticsCommand(QVAHandle handle, const CommandArgs& args) {
  if (args.count == 0 || !args.IsWord(0)) return QVA_ERR_SYNTAX;
  if (args.IsWord(0, "start")) return SetStatistics(handle, QVA_STATS_CONTROL_START);
  if (args.IsWord(0, "stop")) return SetStatistics(handle, QVA_STATS_CONTROL_STOP);
  if (args.IsWord(0, "pause")) return SetStatistics(handle, QVA_STATS_CONTROL_PAUSE);
  if (args.IsWord(0, "reset")) return SetStatistics(handle, QVA_STATS_CONTROL_RESET);
  // Any other word ends here with success and without a call to the engine.
  if (!args.IsWord(0, "show")) return QVA_SUCCESS;
  CompStatistics s = StatisticsRequest(kStatisticsQuery);
  const QVAStatus status = QVAengine_GetParam(handle, QVA_PARAM_STATISTICS, &s, sizeof s);
  if (status != QVA_SUCCESS) return status;
  const uint64_t start = s.startTime, last = s.sampleTime, position = s.sampleTimestamp;
  // Measured from the start to the last sample, not to the present moment, so the rates cover only
  // the time that was sampled.
  const uint32_t elapsed = static_cast<uint32_t>(last - start);
  const StatisticsRates r = RatesOf(elapsed, s.framesInput, s.framesRendered, s.bytesProcessed);
  std::string flags;
  // Each state that is set adds its word and a space; with none set the text stays empty.
  if ((s.stateBits & QVA_STATS_COUNTING) != 0) flags += "START ";
  if ((s.stateBits & QVA_STATS_STOPPED) != 0) flags += "STOP ";
  if ((s.stateBits & QVA_STATS_PAUSED) != 0) flags += "PAUSE ";
  // The counters are passed through a variable argument list, where %d must receive an int
  // whatever the width of the field.
  auto i = [](uint64_t value) { return static_cast<int>(static_cast<uint32_t>(value)); };
  if (args.IsWord(1, "all")) {
    QVAengine_Print(
        "Video Stats:   CurrentPos=%d Flags=%s\n      Time:    Ellapsed=%d (Sampled=%d Start=%d)\n      Frames:  "
        "Input=%d Processed=%d Rendered=%d Skipped=%d\n      Bytes:   Input=%d Processed=%d Output=%d\n      "
        "Buffers: Input=%d Processed=%d Output=%d\n      Process: Avg=%d Min=%d Max=%d\n",
        i(position), flags.c_str(), i(elapsed), i(last), i(start), i(s.framesInput), i(s.framesProcessed),
        i(s.framesRendered), i(s.framesSkipped), i(s.bytesInput), i(s.bytesProcessed), i(s.bytesOutput),
        i(s.buffersInput), i(s.buffersProcessed), i(s.buffersOutput), i(s.averageTime), i(s.shortestTime),
        i(s.longestTime));
    // The rates are split into whole and hundredths, and %02d keeps the leading zero: 2505 prints
    // as 25.05, not 25.5.
    QVAengine_Print("      Summary: InputFPS=%d.%02d RenderedFPS=%d.%02d AvgBR=%d Ellapsed=%d\n",
                    i(r.inputFps100 / 100), i(r.inputFps100 % 100), i(r.renderedFps100 / 100),
                    i(r.renderedFps100 % 100), i(r.averageBitrate), i(elapsed));
  } else {
    QVAengine_Print("Video: Pos=%d InFPS=%d.%02d RendFPS=%d.%02d AvgBR=%d Process=%d/%d/%d Ellapsed=%d\n",
                    i(position), i(r.inputFps100 / 100), i(r.inputFps100 % 100), i(r.renderedFps100 / 100),
                    i(r.renderedFps100 % 100), i(r.averageBitrate), i(s.averageTime), i(s.shortestTime),
                    i(s.longestTime), i(elapsed));
  }
  // "restart" may stand directly after "show" or after "all". It comes after the print, so the
  // figures shown are those from before the reset. Its own status is dropped; the command answers
  // with the status of the read.
  if (args.IsWord(1, "restart") || args.IsWord(2, "restart")) {
    SetStatistics(handle, QVA_STATS_CONTROL_START | QVA_STATS_CONTROL_RESET);
  }
  return status;
}

// Reads the whole record, changes one part and sets it back, so fields the command does not name
// keep the values that were read. flags is overwritten in each branch to name the part that
// changes.
QVAStatus TrackCommand(QVAHandle handle, const CommandArgs& args) {
  if (args.count == 0) return QVA_ERR_SYNTAX;
  auto* record = new TrackSelection{};
  QVAengine_GetParam(handle, QVA_PARAM_TRACKS, record, sizeof *record);  // a failed read is ignored
  QVAStatus status = QVA_SUCCESS;
  if (args.IsWord(0, "subtitle")) {
    // A missing word is accepted and counts as off, so "subtitle" alone switches subtitles off.
    // Any word other than "on" or "off" is refused below.
    const bool wordOk = args.count < 2 || args.IsWord(1, "on") || args.IsWord(1, "off");
    const bool trackOk = args.count < 3 || args.IsInt(2);
    const bool on = args.IsWord(1, "on");
    record->flags = kTrackSubtitle;
    record->subtitleOn = on ? 1 : 0;
    // Without a number the track read from the engine stays selected.
    if (args.IsInt(2)) record->subtitleTrack = static_cast<uint32_t>(args.tokens[2].value);
    QVAengine_Print("TrackSelection: Subtitle %s, Track=0x%X flags=0x%X\n", on ? "on" : "off", record->subtitleTrack,
                    record->flags);
    // The check comes after the print, so a malformed command still prints its line, but the
    // record is not set.
    if (!wordOk || !trackOk) status = QVA_ERR_SYNTAX;
  } else if ((args.IsWord(0, "chapter") || args.IsWord(0, "audio") || args.IsWord(0, "video")) && args.IsInt(1)) {
    const uint32_t n = static_cast<uint32_t>(args.tokens[1].value);
    if (args.IsWord(0, "chapter")) {
      record->flags = kTrackChapter;
      record->chapter = n;
      QVAengine_Print("TrackSelection: Chapter=%d flags=0x%X\n", static_cast<int>(n), record->flags);
    } else if (args.IsWord(0, "audio")) {
      record->flags = kTrackAudio;
      record->audioTrack = n;
      QVAengine_Print("TrackSelection: Audio Track=0x%X flags=0x%X\n", n, record->flags);
    } else {
      record->flags = kTrackVideo;
      record->videoTrack = n;
      QVAengine_Print("TrackSelection: Video Track=0x%X flags=0x%X\n", n, record->flags);
    }
  } else {
    // Reached by an unknown first word, and by chapter, audio or video without an integer after
    // it.
    status = QVA_ERR_SYNTAX;
  }
  // Only a well-formed command reaches the engine; both outcomes go on to the delete below.
  if (status == QVA_SUCCESS) status = QVAengine_SetParam(handle, QVA_PARAM_TRACKS, record, sizeof *record);
  delete record;
  return status;
}

namespace {

// The subtype code of a name of SubtypeShortNames; false for a name it does not hold.
bool SubtypeOf(const CommandArgs& args, uint32_t* code) {
  *code = NameToCode(SubtypeShortNames, args.tokens[0].text.c_str());
  return *code != kCodeNameEnd;
}

// The optional numbers after the name: each an integer; 0 leaves its field alone.
bool OptionalNumbers(const CommandArgs& args, uint32_t most) {
  // most leaves out the name in token 0: the video command passes 3 and so takes up to four
  // tokens.
  if (args.count > most + 1) return false;
  for (uint32_t i = 1; i < args.count; ++i) {
    if (!args.IsInt(i)) return false;
  }
  return true;
}

// Gives 0 both for a missing argument and for a literal 0, which is why callers treat 0 as "keep
// the present value".
uint32_t NumberAt(const CommandArgs& args, uint32_t i) {
  return args.IsInt(i) ? static_cast<uint32_t>(args.tokens[i].value) : 0;
}

}  // namespace

QVAStatus SetVideoCommand(QVAHandle handle, const CommandArgs& args) {
  if (!args.IsWord(0) || !OptionalNumbers(args, 3)) return QVA_ERR_SYNTAX;
  VideoMediaType v{};
  v.size = sizeof v;
  // The present format is the base of the new one: fields the command does not touch go back as
  // they were read. A failed read ends the command before the name is looked up, so its status
  // takes precedence over an unknown format.
  const QVAStatus read = QVAengine_GetVideoMediaType(handle, &v, nullptr);
  if (read != QVA_SUCCESS) return read;
  v.MType = kMTypeVideo;
  uint32_t code = 0;
  if (!SubtypeOf(args, &code)) return QVA_ERR_UNKNOWNFORMAT;
  // The record holds the subtype in three places, and all of them get the same code so that they
  // agree.
  v.subtype = v.sizeSubtype = v.secondSizeSubtype = code;
  // Each assignment runs only for a number other than 0. The arguments 0 1280 720 after the name
  // keep both bit rates and set both sizes to 1280x720.
  if (const uint32_t bitrate = NumberAt(args, 1)) v.BitrateAverage = v.BitrateMax = bitrate;
  if (const uint32_t width = NumberAt(args, 2)) v.width = v.secondWidth = width;
  if (const uint32_t height = NumberAt(args, 3)) v.height = v.secondHeight = height;
  return QVAengine_SetVideoMediaType(handle, &v);
}

QVAStatus SetAudioCommand(QVAHandle handle, const CommandArgs& args) {
  if (!args.IsWord(0) || !OptionalNumbers(args, 2)) return QVA_ERR_SYNTAX;
  AudioMediaType a{};
  a.size = sizeof a;
  // Works as in SetVideoCommand: read, change the named fields, set back. Nothing is set unless
  // the read succeeded and the name is known.
  const QVAStatus read = QVAengine_GetAudioMediaType(handle, &a, nullptr);
  if (read != QVA_SUCCESS) return read;
  a.MType = kMTypeAudio;
  uint32_t code = 0;
  if (!SubtypeOf(args, &code)) return QVA_ERR_UNKNOWNFORMAT;
  a.subtype = code;
  // Both bit rate fields change together, while the sample rate below has a single field. A 0 here
  // lets a command change the sample rate alone.
  if (const uint32_t bitrate = NumberAt(args, 1)) a.Bitrate = a.secondBitrate = bitrate;
  if (const uint32_t rate = NumberAt(args, 2)) a.SamplRate = rate;
  return QVAengine_SetAudioMediaType(handle, &a);
}
