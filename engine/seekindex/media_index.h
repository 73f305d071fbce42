#pragma once
// The seek index: one block of memory, a 122-byte header and 34-byte entries, whose bytes are at
// once the index file, the parameter-9 record a reader hands over and the form the lookups
// search. Every field is little-endian and read or written one by one through the accessors
// below; the block is never copied into a struct.
#include <cstdint>

#include "framework/qva_status.h"

inline constexpr uint32_t kMediaIndexHeaderSize = 122;
inline constexpr uint32_t kMediaIndexEntrySize = 34;
inline constexpr uint32_t kMediaIndexVersion = 0x50001;

// Header flags.
inline constexpr uint32_t kMediaIndexHasTimes = 0x800;
inline constexpr uint32_t kMediaIndexBuiltByEngine = 0x2000000;
inline constexpr uint32_t kMediaIndexHeaderOnly = 0x1000000;  // in a parameter-9 query
inline constexpr uint32_t kMediaIndexSourceLoaded = 2;          // low byte: loaded from a file

// Entry flags.
inline constexpr uint16_t kIndexEntryFirst = 0x01;
inline constexpr uint16_t kIndexEntryLast = 0x02;
inline constexpr uint16_t kIndexEntryKey = 0x10;
inline constexpr uint16_t kIndexEntryTimed = 0x20;
inline constexpr uint16_t kIndexEntryByBitrate = 0x1000;

// The header's fields, as numbers.
struct MediaIndexHeader {
  uint32_t size;  // 122 + entry count x 34
  uint32_t flags;
  uint32_t version;
  uint32_t kind;
  uint32_t reserved16;  // 0
  uint32_t one20;  // 1
  uint32_t typicalEntryLength;
  uint32_t largestEntryLength;
  uint32_t smallestStep;  // ms
  uint32_t largestStep;  // ms, below 10000
  uint32_t meanStep;  // ms
  uint16_t mark44;  // 0x81
  uint32_t entryCount;  // the end entry included
  uint32_t entrySize;  // 34
  uint32_t firstEntry;  // 122
  uint64_t mediaLength;  // bytes
  uint64_t duration;  // ms
  uint64_t startTime;  // ms
  uint64_t endTime;  // ms
};

struct MediaIndexEntry {
  uint16_t flags;
  uint16_t streams;  // 1 video, 0x100 audio, 0x101 both
  uint16_t streamsRepeat;
  uint16_t streamNumber;
  uint16_t reserved8;
  uint32_t length;  // bytes the entry covers
  uint32_t reserved14;
  uint64_t position;  // byte position in the media file
  uint64_t time;  // ms
};

MediaIndexHeader MediaIndexHeader_Read(const uint8_t* block);
void MediaIndexHeader_Write(uint8_t* block, const MediaIndexHeader& header);
MediaIndexEntry MediaIndexEntry_Read(const uint8_t* entry);
void MediaIndexEntry_Write(uint8_t* entry, const MediaIndexEntry& value);
// Whether a header describes a whole block of this layout held in that many bytes: a size word
// of at least the header, entry size 34, first entry 122, and entry count x 34 + 122 = size.
bool MediaIndex_IsWhole(const uint8_t* header, uint64_t bytes);
// The entry of that number (no bounds test).
uint8_t* MediaIndex_Entry(uint8_t* index, uint32_t number);

// Lookups: a pointer to the entry, or none; out number (optional) its number. An entry matches a
// mask of 0 or one it shares a bit with. The end entry is never answered, but by the key search
// by time, which looks at every timed entry (of video, where the index has any).
uint8_t* MediaIndex_FindByPosition(uint8_t* index, uint64_t position, uint32_t mask, uint32_t* outNumber);
uint8_t* MediaIndex_FindKeyByTime(uint8_t* index, uint64_t timeMs, uint32_t mask, uint32_t* outNumber);
uint8_t* MediaIndex_FindByTime(uint8_t* index, uint64_t timeMs, uint32_t mask, uint32_t* outNumber);
uint64_t MediaIndex_GetEndTime(const uint8_t* index);
uint8_t* MediaIndex_GetEntry(uint8_t* index, uint32_t number, uint32_t mask, uint32_t* outNumber);
uint8_t* MediaIndex_FindByFraction(uint8_t* index, uint32_t fraction, uint32_t mask, uint32_t* outNumber);

// The index file beside a media file ("movie.mpg" -> "movie.idx"); a media name of 508
// characters or more, or one that is its own index name ("movie.idx"), has none (status 3).
// Load: 0; 3 no name or out;
// 7 no file; 9 a failed read; 48 a file that is no whole index (or of another version with
// checkVersion); 4 no memory. The block loaded is released with MediaIndex_Free.
QVAStatus MediaIndex_Load(const char* mediaName, uint8_t** outIndex, bool checkVersion);
// Clears the flags' low and top bytes and writes the block. 0; 3; 10 when the file cannot be
// made; else the write's status.
QVAStatus MediaIndex_Save(const char* mediaName, uint8_t* index);
QVAStatus MediaIndex_Free(uint8_t* index);
// Releases a block the index builders made or a reader handed over (general allocator).
QVAStatus Prescan_FreeIndex(uint8_t* index);
// A block of count entries with its header's size, count, entry size and first-entry words set,
// from the general allocator (release with Prescan_FreeIndex); none for no memory.
uint8_t* MediaIndex_Allocate(uint32_t entryCount);

// The name with its extension replaced (or extension appended when it has none); an extension
// starts at the last '.' after the last '/' or '\' that a letter or digit follows. Writes at most
// 511 characters and a NUL into out (512 bytes); answers the length of name.
uint32_t PathReplaceExtension(char* out, const char* name, const char* extension);
// Copies a NUL-terminated string; the characters copied.
uint32_t StrCopyCount(const char* source, char* destination);
