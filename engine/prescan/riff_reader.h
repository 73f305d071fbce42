#pragma once
// The RIFF chunk reader the AVI prescan reads an AVI file with: chunks, the "hdrl" header list
// with one "strl" list per stream, and the data chunks of the "movi" list. Every read goes
// through the reader component (reader_access.h) and a process-wide reader and byte position,
// so only one AVI file can be read at a time in a process.
#include <cstdint>

#include "framework/qva_component.h"

inline constexpr uint32_t RiffFourCC(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) | static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// One chunk as read. For "RIFF" and "LIST" the data is the 4-byte form or list type and size is
// the declared size less 4; for other chunks size is the declared size and data a copy of the
// contents, at most kRiffChunkCopyMax bytes of it (dataLength), followed by 8 bytes of 0xCD.
struct RiffChunk {
  uint32_t id;
  uint32_t size;
  int32_t aux;  // idx1 flags of the entry that located the chunk, -1 when walked to
  uint8_t* data;
  uint32_t dataLength;  // bytes of data read
  uint64_t start;  // file position of the chunk's header
};

// A chunk this large or larger is copied in part (its first kRiffChunkCopyMax bytes).
inline constexpr uint32_t kRiffChunkLarge = 0x100000;
inline constexpr uint32_t kRiffChunkCopyMax = 0x20000;

struct AviStreamInfo {
  uint8_t nameKind;  // 'v', 'a', 'c', 's' from the "strn" name, else 'u'
  uint8_t type;  // 'v' "vids", 'a' "auds", 't' "txts", else 'u'
  RiffChunk* strh;
  RiffChunk* strf;
  RiffChunk* strd;
  RiffChunk* strn;
  RiffChunk* indx;  // the OpenDML super index, when the list holds one
};

inline constexpr uint32_t kAviMaxStreams = 20;

struct AviIndexEntry {  // one idx1 entry
  uint32_t id;
  uint32_t flags;
  uint32_t offset;
  uint32_t size;
};

struct AviFile {
  uint32_t open;
  RiffChunk* avih;
  uint32_t streamCount;
  AviStreamInfo* streams[kAviMaxStreams];
  uint32_t moviStart;
  uint32_t moviEnd;
  bool moviFound;
  AviIndexEntry* index;  // optional idx1 entries
  uint32_t nextEntry;
  uint32_t entryCount;
  RiffChunk* last;  // the chunk Avi_NextChunk handed out last
};

// The process-wide position and reader.
uint32_t Riff_ResetPosition();  // position 0; answers 1
uint64_t Riff_GetPosition();
QVAStatus Riff_SeekTo(uint64_t position);
void Riff_SetReader(ComponentInstance* reader);
// Reads itemSize * count bytes (as many pulls as it takes), advances the position by the bytes
// read and answers the number of whole items read.
uint32_t Riff_ReadItems(void* buffer, uint32_t itemSize, uint32_t count);

RiffChunk* Riff_ReadChunk();
void Riff_FreeChunk(RiffChunk* chunk);

AviStreamInfo* Avi_ReadStreamList();
void Avi_FreeStreamList(AviStreamInfo* info);

// 0, or 2 when the file is no AVI file or its header cannot be read.
uint32_t Avi_Open(AviFile* file, ComponentInstance* reader, uint32_t* outBitrate, uint32_t* outPeakBitrate);
// 0, or 1 when number is not below the stream count. The copy shares the chunks.
uint32_t Avi_GetStreamInfo(const AviFile* file, AviStreamInfo* out, uint32_t number);
// 0 with the next data chunk of the "movi" list (valid until the next call), 1 at the end, 2 on
// a read failure.
uint32_t Avi_NextChunk(AviFile* file, RiffChunk* out);
void Avi_Close(AviFile* file);
