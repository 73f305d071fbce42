#pragma once
// The elementary streams of a transport stream buffer: the payloads of each packet identifier
// joined in order from its first unit start (PES headers included), and the stream type the
// program map gives each one. Packets of 188 bytes, or of 192 with a 4-byte prefix.
#include <cstdint>
#include <vector>

struct TsElementaryStream {
  uint16_t pid = 0;
  uint8_t streamType = 0;  // from the program map; 0 when none was seen
  std::vector<uint8_t> bytes;
};

// Stream types of the program map that the prescan names.
inline constexpr uint8_t kTsStreamMpeg1Video = 0x01;
inline constexpr uint8_t kTsStreamMpeg2Video = 0x02;
inline constexpr uint8_t kTsStreamAdtsAac = 0x0F;
inline constexpr uint8_t kTsStreamLatmAac = 0x11;
inline constexpr uint8_t kTsStreamH264 = 0x1B;
inline constexpr uint8_t kTsStreamAc3 = 0x81;

// The streams in the order their first unit start appears; none when no packet sync is found.
std::vector<TsElementaryStream> Ts_Demultiplex(const uint8_t* buffer, uint32_t length, uint32_t packetSize);
