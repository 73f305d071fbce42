/*
 * Decodes MPEG pack, system, PES and sequence headers straight from their bit fields and tests for
 * transport packet sync, keeping no state between calls. The PES parsers find where the payload
 * starts and hand the stamp bytes to one shared timestamp decoder. Results go into caller-supplied
 * records, while return values tell a short buffer from malformed syntax in the parsers that need
 * the distinction. Apart from the sync test, callers pass a pointer already placed on a start
 * code.
 */
#include "engine/prescan/mpeg_parsers.h"

namespace {
// A rate of 0 marks codes 0, 14 and 15 as unusable, which makes the sequence header parser reject
// them.
constexpr uint32_t kFrameRates[16] = {0,     23976, 24000, 25000, 29970, 30000, 50000, 59940,
                                      60000, 15000, 5000,  10000, 12000, 15000, 0,     0};

bool IsStartCode(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }
}  // namespace

uint32_t MpegVideo_FrameRate(uint32_t code) { return kFrameRates[code & 15]; }

uint32_t Mpeg2_ParsePackHeader(const uint8_t* p, uint32_t length, StreamMediaType* stream) {
  if (length < 14) return 0;
  const uint32_t headerLength = 14 + (p[13] & 7);
  if (length < headerLength) return 0;
  // The 22-bit rate counts units of 50 bytes per second, hence the factor 400 to bits; its largest
  // product still fits 32 bits.
  const uint32_t muxRate = static_cast<uint32_t>(p[10]) << 14 | static_cast<uint32_t>(p[11]) << 6 | p[12] >> 2;
  if (muxRate != 0 && stream != nullptr) stream->BitrateAverage = muxRate * 400;
  return headerLength;
}

uint32_t Mpeg1_ParsePackHeader(const uint8_t* p, uint32_t length, StreamMediaType* stream) {
  if (length < 12) return 0;
  const uint32_t muxRate = (p[9] & 0x7Fu) << 15 | static_cast<uint32_t>(p[10]) << 7 | p[11] >> 1;
  if (stream != nullptr) stream->BitrateAverage = muxRate * 400;
  return 12;
}

uint32_t Mpeg_ParseSystemHeader(const uint8_t* p, uint32_t length) {
  if (length < 12) return 0;
  // The length field excludes the six bytes before its end, so a returned length is at least 6 and
  // cannot be mistaken for the codes 0 and 4.
  const uint32_t headerLength = (static_cast<uint32_t>(p[4]) << 8 | p[5]) + 6;
  if (length < headerLength) return 0;
  if ((p[6] & 0x80) == 0 || (p[8] & 0x01) == 0 || (p[10] & 0x20) == 0) return 4;
  for (uint32_t i = 12; i + 3 <= headerLength; i += 3) {
    const uint8_t id = p[i];
    if (!(id == 0xB8 || id == 0xB9 || id >= 0xBC) || (p[i + 1] & 0xC0) != 0xC0) return 4;
  }
  return headerLength;
}

// Reads five bytes unchecked, so callers test the length first. The 33 bits lie in groups of 3, 8,
// 7, 8 and 7 around the marker bits: 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second.
uint32_t Pes_ReadTimestamp(const uint8_t* p, uint32_t* low, uint32_t* high) {
  const uint32_t prefix = p[0] >> 4;
  if ((prefix != 2 && prefix != 3) || (p[0] & 1) == 0 || (p[2] & 1) == 0 || (p[4] & 1) == 0) return 0;
  const uint64_t value = static_cast<uint64_t>((p[0] >> 1) & 7) << 30 | static_cast<uint64_t>(p[1]) << 22 |
                         static_cast<uint64_t>(p[2] >> 1) << 15 | static_cast<uint64_t>(p[3]) << 7 | (p[4] >> 1);
  *low = static_cast<uint32_t>(value);
  *high = static_cast<uint32_t>(value >> 32);
  return 1;
}

uint64_t Pes_ReadPts(const uint8_t* p, uint32_t length) {
  uint32_t low = 0, high = 0;
  if (length < 14 || (p[7] & 0x80) == 0 || Pes_ReadTimestamp(p + 9, &low, &high) == 0) return ~0ull;
  return static_cast<uint64_t>(high) << 32 | low;
}

uint32_t Pes2_ParseHeader(const uint8_t* p, uint32_t length, PesHeader* out) {
  *out = PesHeader{};
  if (length < 9) return 2;
  if ((p[6] & 0xC0) != 0x80) return 4;
  // Set before the stamp is checked, so it stays filled when a later check fails, and it may
  // exceed the buffer; callers compare it with what they hold.
  out->length = p[8] + 9u;
  if (p[7] & 0x80) {
    if (length < 14 || p[8] < 5) return length < 14 ? 2 : 4;
    uint32_t low = 0, high = 0;
    if (Pes_ReadTimestamp(p + 9, &low, &high) == 0) return 4;
    out->hasPts = true;
    out->pts = static_cast<uint64_t>(high) << 32 | low;
  }
  return 0;
}

uint32_t Pes1_ParseHeader(const uint8_t* p, uint32_t length, PesHeader* out) {
  *out = PesHeader{};
  uint32_t at = 6;
  for (int stuffing = 0; at < length && p[at] == 0xFF; ++at)
    if (++stuffing > 16) return 4;
  if (at >= length) return 2;
  if ((p[at] & 0xC0) == 0x40) {  // STD buffer field
    at += 2;
    if (at >= length) return 2;
  }
  const uint32_t prefix = p[at] >> 4;
  if (p[at] == 0x0F) {
    out->length = at + 1;
    return 0;
  }
  // Prefix 2 is a PTS alone, 3 a PTS followed by a DTS, which is skipped unread. With an STD field
  // and a PTS alone the header is 6 + 2 + 5 = 13 bytes.
  const uint32_t stampBytes = prefix == 2 ? 5 : prefix == 3 ? 10 : 0;
  if (stampBytes == 0) return 4;
  if (at + stampBytes > length) return 2;
  uint32_t low = 0, high = 0;
  if (Pes_ReadTimestamp(p + at, &low, &high) == 0) return 4;
  out->hasPts = true;
  out->pts = static_cast<uint64_t>(high) << 32 | low;
  out->length = at + stampBytes;
  return 0;
}

uint32_t Pes_ParseHeader(const uint8_t* p, uint32_t length, PesHeader* out) {
  *out = PesHeader{};
  if (length < 6) return 2;
  switch (p[3]) {
    // These stream ids have no flags or stamps: their payload follows the length field directly.
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      out->length = 6;
      return 0;
    default:
      return Pes2_ParseHeader(p, length, out);
  }
}

uint32_t MpegVideo_ParseSequenceHeader(const uint8_t* p, uint32_t length, VideoMediaType* video) {
  constexpr uint32_t kBad = 25;
  if (length < 12 || !IsStartCode(p, 0xB3)) return kBad;
  const uint32_t width = static_cast<uint32_t>(p[4]) << 4 | p[5] >> 4;
  const uint32_t height = (p[5] & 0xFu) << 8 | p[6];
  const uint32_t rate = MpegVideo_FrameRate(p[7] & 0xF);
  const uint32_t bitRateValue = static_cast<uint32_t>(p[8]) << 10 | static_cast<uint32_t>(p[9]) << 2 | p[10] >> 6;
  // Everything is checked before the first write, so a rejected header leaves the record untouched
  // and the scan can try the next one.
  if ((p[10] & 0x20) == 0 || width == 0 || height == 0 || rate == 0) return kBad;
  // Coded sizes are whole 16-pixel macroblocks, the second pair keeps the stated size: 1920x1080
  // is stored as 1920x1088 and 1920x1080.
  video->width = (width + 15) & ~15u;
  video->height = (height + 15) & ~15u;
  video->secondWidth = width;
  video->secondHeight = height;
  video->PARh = 0;
  video->PARv = 0;
  video->FrameRate = rate;
  video->BitrateMax = bitRateValue * 400;
  return 0;
}

uint32_t Ts_CheckSync(const uint8_t* buffer, uint32_t length, uint32_t packetSize, uint32_t packetCount) {
  for (uint32_t offset = 0; offset < 3 * packetSize; ++offset) {
    // Later offsets need even more bytes, so the first that does not fit ends the search. Five
    // 188-byte packets need 940 bytes, so a 1000-byte buffer is tried at offsets 0 to 60.
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(packetSize) * packetCount > length) return 0;
    uint32_t k = 0;
    while (k < packetCount && buffer[offset + k * packetSize] == 0x47) ++k;
    if (k == packetCount) return 1;
  }
  return 0;
}
