/*
 * Demultiplexes in one walk over the packets: program association sections name the identifiers
 * that carry program maps, the maps give stream types, and payloads under other identifiers are
 * joined per stream. A map identifier counts only once an association section has named it, so
 * packets met earlier under it are gathered as a stream. Types are applied after the walk, so a
 * map may follow the data it describes.
 */
#include "engine/prescan/transport_stream.h"

namespace {

constexpr uint32_t kTsPacket = 188;
constexpr uint16_t kPatPid = 0;
constexpr uint8_t kPmtTableId = 2;

struct Packet {
  uint16_t pid;
  bool unitStart;
  const uint8_t* payload;
  uint32_t payloadLength;
};

// Header and payload of the 188 bytes at p; false for a packet without sync or payload.
bool ReadPacket(const uint8_t* p, Packet* out) {
  if (p[0] != 0x47) return false;
  out->pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  out->unitStart = (p[1] & 0x40) != 0;
  const uint32_t adaptation = (p[3] >> 4) & 3;
  if ((adaptation & 1) == 0) return false;
  uint32_t at = 4;
  // The adaptation field is one length byte plus the bytes it counts: p[4] = 7 puts the payload at
  // 12 and leaves 176 bytes, while p[4] = 183 reaches 188 and the packet is refused.
  if (adaptation & 2) at += 1u + p[4];
  if (at >= kTsPacket) return false;
  out->payload = p + at;
  out->payloadLength = kTsPacket - at;
  return true;
}

// The section a unit-start packet's pointer field leads to, held whole in the packet.
bool SectionOf(const Packet& packet, uint8_t tableId, const uint8_t** section, uint32_t* length) {
  if (!packet.unitStart || packet.payloadLength < 1) return false;
  const uint32_t start = 1u + packet.payload[0];
  if (start + 3 > packet.payloadLength || packet.payload[start] != tableId) return false;
  const uint8_t* s = packet.payload + start;
  // The 12-bit length counts what follows the first three bytes, so 13 gives 16 whole bytes and 12
  // without the CRC: one association entry. The minimum of 12 also keeps the map's section[10] and
  // section[11] inside the payload.
  const uint32_t whole = 3u + ((s[1] & 0x0Fu) << 8 | s[2]);
  if (start + whole > packet.payloadLength || whole < 12) return false;
  *section = s;
  *length = whole - 4;  // the CRC left out
  return true;
}

// The reference holds only until the next new stream is added, since push_back may move the
// vector's elements.
TsElementaryStream& StreamOf(std::vector<TsElementaryStream>& streams, uint16_t pid) {
  for (TsElementaryStream& s : streams)
    if (s.pid == pid) return s;
  streams.push_back(TsElementaryStream{});
  streams.back().pid = pid;
  return streams.back();
}

}  // namespace

std::vector<TsElementaryStream> Ts_Demultiplex(const uint8_t* buffer, uint32_t length, uint32_t packetSize) {
  std::vector<TsElementaryStream> streams;
  if (packetSize < kTsPacket) return streams;
  const uint32_t prefix = packetSize - kTsPacket;
  // The first offset where two packets in a row start with the sync byte.
  uint32_t first = 0;
  while (first + packetSize + prefix + 1 <= length &&
         !(buffer[first + prefix] == 0x47 && buffer[first + packetSize + prefix] == 0x47))
    ++first;
  std::vector<uint16_t> programMaps;
  std::vector<std::pair<uint16_t, uint8_t>> types;
  // The 64-bit offset keeps the sum from wrapping when length is near 4 GB.
  for (uint64_t at = first; at + packetSize <= length; at += packetSize) {
    Packet packet{};
    if (!ReadPacket(buffer + at + prefix, &packet)) continue;
    const uint8_t* section = nullptr;
    uint32_t sectionLength = 0;
    if (packet.pid == kPatPid) {
      if (!SectionOf(packet, 0, &section, &sectionLength)) continue;
      for (uint32_t i = 8; i + 4 <= sectionLength; i += 4) {
        const uint16_t program = static_cast<uint16_t>(section[i] << 8 | section[i + 1]);
        const uint16_t pid = static_cast<uint16_t>((section[i + 2] & 0x1F) << 8 | section[i + 3]);
        // Program 0 names the network identifier, not a program map.
        if (program != 0) programMaps.push_back(pid);
      }
      continue;
    }
    bool isMap = false;
    for (const uint16_t pid : programMaps) isMap = isMap || pid == packet.pid;
    if (isMap) {
      if (!SectionOf(packet, kPmtTableId, &section, &sectionLength)) continue;
      // Stream entries follow 12 fixed bytes and the program descriptors: 6 descriptor bytes put
      // the first entry at 18.
      uint32_t i = 12u + ((section[10] & 0x0Fu) << 8 | section[11]);
      while (i + 5 <= sectionLength) {
        const uint16_t pid = static_cast<uint16_t>((section[i + 1] & 0x1F) << 8 | section[i + 2]);
        types.emplace_back(pid, section[i]);
        i += 5u + ((section[i + 3] & 0x0Fu) << 8 | section[i + 4]);
      }
      continue;
    }
    // A stream's bytes start at its first unit start, so they open with a PES header.
    bool seen = false;
    for (const TsElementaryStream& s : streams) seen = seen || s.pid == packet.pid;
    if (!seen && !packet.unitStart) continue;
    std::vector<uint8_t>& bytes = StreamOf(streams, packet.pid).bytes;
    bytes.insert(bytes.end(), packet.payload, packet.payload + packet.payloadLength);
  }
  // Maps repeat through a stream, so types may hold an identifier several times; the last entry
  // wins.
  for (TsElementaryStream& s : streams)
    for (const auto& [pid, type] : types)
      if (pid == s.pid) s.streamType = type;
  return streams;
}
