#pragma once
// QVAengine_Prescan: reads the start of a media file through a reader component and decides
// what the file holds, filling a stream, an audio and a video record. The MPEG system-stream
// scans and the AVI prescan it runs are declared here too.
#include <cstdint>

#include "framework/qva_component.h"
#include "media/media_type.h"

// Bytes read from the start of the file for the probes, and the tail read of an MP4 file.
inline constexpr uint32_t kPrescanWindow = 0x18000;
inline constexpr uint32_t kPrescanTailWindow = 0x10000;

// 0 when the file was recognised, 25 for an AVI file with neither audio nor video, the status of
// the first read when it delivered nothing, else 2. The reader is left at byte 0.
QVAStatus QVAengine_Prescan(ComponentInstance* reader, StreamMediaType* stream, AudioMediaType* audio,
                            VideoMediaType* video);

// The MPEG start-code scan's findings, beyond what it writes into the records.
struct MpegScanResult {
  bool recognised = false;  // a pack header or an elementary decision
  bool skipAudioSearch = false;
};
// Scans the buffer for MPEG start codes (program, system, transport and elementary streams).
MpegScanResult Prescan_MpegScan(const uint8_t* buffer, uint32_t length, StreamMediaType* stream,
                                AudioMediaType* audio, VideoMediaType* video);
// The largest audio and video PTS near the end of the file, by stepping back from its end;
// sets the stream's end time and duration. Leaves the reader at byte 0.
void Prescan_FindLastPts(ComponentInstance* reader, uint64_t length, bool mpeg1, StreamMediaType* stream);
// The audio of a program or transport stream buffer: 0 when a subtype was found, else 2.
uint32_t Prescan_MpegPsAudio(AudioMediaType* audio, const uint8_t* buffer, uint32_t length);
// The audio of a transport stream buffer of packets of that size (188, or 192 with a prefix),
// read from each stream's joined payloads: 0 when a subtype was found, else 2.
uint32_t Prescan_TsAudio(AudioMediaType* audio, const uint8_t* buffer, uint32_t length, uint32_t packetSize);
// Whether the buffer's program map names an H.264 stream.
bool Prescan_TsHasH264(const uint8_t* buffer, uint32_t length, uint32_t packetSize);
// Whether the buffer's program map names AAC in LATM form, which the prescan does not read.
bool Prescan_TsHasLatmAac(const uint8_t* buffer, uint32_t length, uint32_t packetSize);
// The AVI branch: 0, or 2 when the file cannot be opened as AVI.
uint32_t Prescan_Avi(ComponentInstance* reader, StreamMediaType* stream, AudioMediaType* audio,
                     VideoMediaType* video);
