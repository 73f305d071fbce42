#pragma once
// Configuration text of the playback engine: sections of "key = value, ...;" entries that set
// engine options, add catalogue rows and add or change solutions.
#include <cstdint>
#include <string>

#include "engine/playback/playback_engine.h"
#include "engine/text/arg_tokenizer.h"

struct QVAEngine;

inline constexpr uint32_t kConfigValues = 8;       // values of one key
inline constexpr uint32_t kConfigFileBytes = 16384;  // read of a configuration file
inline constexpr uint32_t kTokenOnOff = 0x100;     // "on" and "off" as option values

// Reads one value list at text + *at (up to eight tokens, each maybe followed by ',', '|' or
// ':'; a ';' after a value ends the list and is used up) and moves *at past it.
uint32_t ReadConfigValues(const char* text, uint32_t* at, ArgToken* tokens);
// 1 when count values fit a key (at least one, at most `most`, the first of a type in mask and,
// a number, one that 32 bits hold);
// else prints why and answers 0.
uint32_t CheckConfigArgs(uint32_t count, const char* key, const ArgToken* tokens, uint32_t most, uint32_t mask);
// Applies one engine key. Mode 1 writes the base and the current settings, any other mode the
// current ones only. 3 for an unknown key, else 0 (also when a value was refused and printed).
QVAStatus EngineSetOptionValues(uint32_t count, ArgToken* tokens, QVAEngine* engine, uint32_t mode, const char* key);

// The prefix of the configuration messages ("SetConfig() Syntax error in [engine]").
void SetConfigMessagePrefix(const std::string& prefix);

QVAStatus QVAengine_SetConfig(QVAHandle handle, const char* text, uint32_t stringType);
QVAStatus QVAengine_LoadConfig(QVAHandle handle, const char* path);

// Writes the settings in force as configuration text into buffer (size 0: no limit; else at
// least 64, or 29). flags with bit 0x10000000 (and not -1) add the debug mask and time-out.
QVAStatus QVAengine_GetConfig(QVAHandle handle, char* buffer, uint32_t stringType, uint32_t size, uint32_t flags);
