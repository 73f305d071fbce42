#pragma once
// The interpreter's listings and record commands: the media types, times, tracks, statistics,
// track selection and the video and audio formats, each on the engine's parameters.
#include <cstdint>

#include "engine/text/arg_tokenizer.h"
#include "framework/qva_component.h"

// The command's arguments as the interpreter read them.
struct CommandArgs {
  const ArgToken* tokens;
  uint32_t count;
  bool IsInt(uint32_t i) const { return i < count && tokens[i].kind == TOKEN_INTEGER; }
  bool IsWord(uint32_t i) const {
    return i < count && (tokens[i].kind == TOKEN_IDENTIFIER || tokens[i].kind == TOKEN_KEYWORD);
  }
  bool IsWord(uint32_t i, const char* word) const;
};

QVAStatus ShowStreamMediaType(QVAHandle handle);
QVAStatus ShowVideoMediaType(QVAHandle handle);
QVAStatus ShowAudioMediaType(QVAHandle handle);
// "show time [str]".
QVAStatus ShowTime(QVAHandle handle, const CommandArgs& args);
// "show tracks [subtitle|chapter|audio|video]".
QVAStatus ShowTracks(QVAHandle handle, const CommandArgs& args);

// "stats start|stop|pause|reset", "stats show [all] [restart]".
QVAStatus StatisticsCommand(QVAHandle handle, const CommandArgs& args);
// "settrack subtitle [on|off] [n]", "settrack chapter|audio|video n".
QVAStatus TrackCommand(QVAHandle handle, const CommandArgs& args);
// "setvideo name [bitrate] [width] [height]" and "setaudio name [bitrate] [sample rate]".
QVAStatus SetVideoCommand(QVAHandle handle, const CommandArgs& args);
QVAStatus SetAudioCommand(QVAHandle handle, const CommandArgs& args);

// The rates "stats show" prints, from one statistics answer: frames per second in hundredths and
// bytes per second, each a 64-bit product divided by the elapsed time, cut to 32 bits.
struct StatisticsRates {
  uint32_t inputFps100;
  uint32_t renderedFps100;
  uint32_t bytesPerSecond;
  uint32_t averageBitrate;
};
StatisticsRates RatesOf(uint32_t elapsedMs, uint32_t framesIn, uint32_t framesRendered, uint32_t bytes);
