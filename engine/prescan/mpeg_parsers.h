#pragma once
// Parsers of MPEG system and video syntax that the prescan and the MPEG index builder share:
// pack and system headers, PES headers and their time stamps, the video sequence header and
// the transport-stream sync test. Each works on a bounded buffer.
#include <cstdint>

#include "media/media_type.h"

// What a PES header parser found.
struct PesHeader {
  uint32_t length;  // bytes of the header (start code included)
  bool hasPts;
  uint64_t pts;  // 33 bits, 90 kHz
};

// 14 + stuffing, 0 when the buffer is too short; sets stream->BitrateAverage from a non-zero
// program_mux_rate.
uint32_t Mpeg2_ParsePackHeader(const uint8_t* p, uint32_t length, StreamMediaType* stream);
// 12, 0 when too short; bit rate from mux_rate.
uint32_t Mpeg1_ParsePackHeader(const uint8_t* p, uint32_t length, StreamMediaType* stream);
// The header's length, 0 when more data is needed, 4 when a marker bit or stream entry is wrong.
uint32_t Mpeg_ParseSystemHeader(const uint8_t* p, uint32_t length);
// 1 with the 33-bit value in *low (bits 0-31) and *high (bit 32); 0 when the '0010'/'0011'
// prefix or a marker bit is wrong.
uint32_t Pes_ReadTimestamp(const uint8_t* p, uint32_t* low, uint32_t* high);
// The PTS of an MPEG-2 PES header (at byte 9), or all ones.
uint64_t Pes_ReadPts(const uint8_t* p, uint32_t length);
// 0 with the header, 2 when the buffer is too short, 4 when malformed.
uint32_t Pes2_ParseHeader(const uint8_t* p, uint32_t length, PesHeader* out);
uint32_t Pes1_ParseHeader(const uint8_t* p, uint32_t length, PesHeader* out);
uint32_t Pes_ParseHeader(const uint8_t* p, uint32_t length, PesHeader* out);
// Frame rate x 1000 by frame_rate_code.
uint32_t MpegVideo_FrameRate(uint32_t code);
// 0 with the sizes, frame rate and peak bit rate in video; 25 when the start code or marker bit
// is wrong, a size is 0, the frame rate code gives 0 or the header is cut.
uint32_t MpegVideo_ParseSequenceHeader(const uint8_t* p, uint32_t length, VideoMediaType* video);
// 1 when from some offset below 3 x packetSize, 0x47 starts packetCount consecutive packets.
uint32_t Ts_CheckSync(const uint8_t* buffer, uint32_t length, uint32_t packetSize, uint32_t packetCount);
