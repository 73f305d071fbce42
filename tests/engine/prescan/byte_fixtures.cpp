/*
 * Builds small media byte streams in memory: audio frames, tags, an Ogg page, RIFF and MP4
 * containers, and ASF objects. Put helpers append to a caller's buffer in a fixed byte order, and
 * the format builders return a new buffer. Containers are made inside out, since a size written in
 * front needs the finished payload. Some builders take a declared size or count separately from
 * the data, so a header can disagree with the bytes behind it.
 */
#include "tests/engine/prescan/byte_fixtures.h"

#include "engine/prescan/probe_tables.h"

namespace prescan_test {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Keeps only the low 16 bits, so 0x12345 is stored as 45 23. PutLE32 and PutLE64 build on this
// order by writing their low half first.
void PutLE16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes& out, uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}
void PutLE64(Bytes& out, uint64_t v) {
  PutLE32(out, static_cast<uint32_t>(v));
  PutLE32(out, static_cast<uint32_t>(v >> 32));
}
void PutBE16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void PutBE32(Bytes& out, uint32_t v) {
  PutBE16(out, v >> 16);
  PutBE16(out, v & 0xFFFF);
}
// Writes the raw characters with no length or terminator, so a four-character code must be passed
// with exactly four characters.
void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes MpegAudioFrame() {
  // 144 * 128000 / 44100 is 417.96, and without padding the frame length rounds down to 417.
  Bytes frame(417, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;  // MPEG-1, layer III, no CRC
  frame[2] = 0x90;  // 128 kbit/s, 44100 Hz, no padding
  frame[3] = 0x00;  // stereo
  return frame;
}

// A negative forcedLengthField means the header states frameLength; otherwise it states the forced
// value while the buffer keeps its own size. The buffer never drops below the 7 header bytes
// written here.
Bytes AdtsFrame(uint32_t frameLength, uint32_t samplingIndex, uint32_t channels, int forcedLengthField) {
  const uint32_t field = forcedLengthField >= 0 ? static_cast<uint32_t>(forcedLengthField) : frameLength;
  Bytes frame(frameLength < 7 ? 7 : frameLength, 0);
  frame[0] = 0xFF;
  frame[1] = 0xF1;
  frame[2] = static_cast<uint8_t>(1 << 6 | samplingIndex << 2 | channels >> 2);
  // The 13-bit length spans three bytes: 2 bits here, 8 in the next, 3 in the one after. A length
  // of 400 gives 0, 50 and 0x1F. Values above 8191 would spill into the channel bits.
  frame[3] = static_cast<uint8_t>((channels & 3) << 6 | field >> 11);
  frame[4] = static_cast<uint8_t>(field >> 3);
  frame[5] = static_cast<uint8_t>((field & 7) << 5 | 0x1F);
  frame[6] = 0xFC;
  return frame;
}

// The size is stored as four 7-bit groups, so no size byte has its top bit set: 257 becomes 0, 0,
// 2, 1. It is independent of body, the number of zero bytes that really follow.
Bytes Id3Tag(uint32_t size, uint32_t body) {
  Bytes tag = {'I', 'D', '3', 3, 0, 0};
  tag.push_back(static_cast<uint8_t>((size >> 21) & 0x7F));
  tag.push_back(static_cast<uint8_t>((size >> 14) & 0x7F));
  tag.push_back(static_cast<uint8_t>((size >> 7) & 0x7F));
  tag.push_back(static_cast<uint8_t>(size & 0x7F));
  tag.resize(tag.size() + body, 0);
  return tag;
}

Bytes Ac3Frame(uint32_t fscod, uint32_t frmsizecod, bool swapped) {
  // The table counts 16-bit words, hence the doubling. Its first index is frmsizecod, and neither
  // index is range-checked, so both must lie inside the table.
  Bytes frame(2 * kAc3FrameWords[frmsizecod][fscod], 0);
  frame[0] = 0x0B;
  frame[1] = 0x77;
  frame[4] = static_cast<uint8_t>(fscod << 6 | frmsizecod);
  frame[5] = 8 << 3;  // bsid 8
  // Swapping each byte pair turns the leading 0B 77 into 77 0B, as in a stream stored with the
  // opposite word order.
  if (swapped)
    for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
  return frame;
}

Bytes OggVorbisStart(uint32_t channels, uint32_t rate, uint32_t maxBitrate, uint32_t nominalBitrate) {
  Bytes page;
  PutText(page, "OggS");
  page.resize(page.size() + 22, 0);  // version, type, granule, serial, sequence, CRC
  page.push_back(1);   // segments
  // Must equal the packet length below: 1 + 6 + 4 + 1 + 4 * 4 + 1 + 1 = 30. Adding or removing a
  // packet field means changing it.
  page.push_back(30);  // lacing
  page.push_back(1);
  PutText(page, "vorbis");
  PutLE32(page, 0);
  page.push_back(static_cast<uint8_t>(channels));
  PutLE32(page, rate);
  PutLE32(page, maxBitrate);
  PutLE32(page, nominalBitrate);
  PutLE32(page, 0);
  page.push_back(0xB8);
  page.push_back(1);
  return page;
}

Bytes ChunkDeclared(const std::string& id, uint32_t declaredSize, const Bytes& data) {
  Bytes out;
  PutText(out, id);
  PutLE32(out, declaredSize);
  Append(out, data);
  // The pad byte follows the real data length, not declaredSize, and is not counted in the chunk's
  // own size: 3 data bytes give a size of 3 and 12 bytes in total. An enclosing list does count
  // it.
  if (data.size() & 1) out.push_back(0);
  return out;
}
Bytes Chunk(const std::string& id, const Bytes& data) {
  return ChunkDeclared(id, static_cast<uint32_t>(data.size()), data);
}
Bytes Mp4Box(const std::string& type, const Bytes& payload) {
  Bytes out;
  // Unlike a RIFF chunk, the box size is big-endian and includes its own 8-byte header, so an
  // empty payload gives 8.
  PutBE32(out, static_cast<uint32_t>(payload.size() + 8));
  PutText(out, type);
  Append(out, payload);
  return out;
}
Bytes List(const std::string& type, const Bytes& members) {
  Bytes data;
  PutText(data, type);
  Append(data, members);
  return Chunk("LIST", data);
}
Bytes Riff(const std::string& form, const Bytes& members) {
  Bytes data;
  // The form type belongs to the chunk data, so a RIFF without members still has size 4.
  PutText(data, form);
  Append(data, members);
  return Chunk("RIFF", data);
}

Bytes Avih(uint32_t microsPerFrame, uint32_t maxBytesPerSec, uint32_t totalFrames, uint32_t streams) {
  Bytes d;
  PutLE32(d, microsPerFrame);
  PutLE32(d, maxBytesPerSec);
  PutLE32(d, 0);
  PutLE32(d, 0x10);
  PutLE32(d, totalFrames);
  PutLE32(d, 0);
  PutLE32(d, streams);
  PutLE32(d, 0);
  PutLE32(d, 320);
  PutLE32(d, 240);
  d.resize(56, 0);
  return d;
}

// Both type and handler need four characters to keep scale at offset 20 and rate at 24. Frames per
// second are rate / scale, so 1001 and 30000 give about 29.97.
Bytes Strh(const std::string& type, const std::string& handler, uint32_t scale, uint32_t rate) {
  Bytes d;
  PutText(d, type);
  PutText(d, handler);
  PutLE32(d, 0);
  PutLE32(d, 0);
  PutLE32(d, 0);
  PutLE32(d, scale);
  PutLE32(d, rate);
  d.resize(56, 0);
  return d;
}

Bytes BitmapHeader(uint32_t width, uint32_t height, const std::string& compression) {
  Bytes d;
  PutLE32(d, 40);
  PutLE32(d, width);
  PutLE32(d, height);
  PutLE16(d, 1);
  PutLE16(d, 24);
  PutText(d, compression);
  d.resize(40, 0);
  return d;
}

Bytes WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bytesPerSec, uint32_t blockAlign,
                 uint32_t bits) {
  Bytes d;
  PutLE16(d, tag);
  PutLE16(d, channels);
  PutLE32(d, rate);
  PutLE32(d, bytesPerSec);
  PutLE16(d, blockAlign);
  PutLE16(d, bits);
  PutLE16(d, 0);
  return d;
}

}  // namespace prescan_test

#include "engine/prescan/asf_header.h"

namespace prescan_test {

Bytes AsfObject(int kind, const Bytes& data, int64_t declaredSize) {
  Bytes out(Asf_ObjectGuid(static_cast<AsfObjectKind>(kind)), Asf_ObjectGuid(static_cast<AsfObjectKind>(kind)) + 16);
  // The stored size includes the 16-byte GUID and this 8-byte field, hence 24. Zero is a valid
  // declared size; only negative values select the real one.
  PutLE64(out, declaredSize >= 0 ? static_cast<uint64_t>(declaredSize) : data.size() + 24);
  Append(out, data);
  return out;
}

// The count is written as given and not compared with the objects passed in.
Bytes AsfHeaderObject(const Bytes& objects, uint32_t count) {
  Bytes data;
  PutLE32(data, count);
  data.push_back(1);
  data.push_back(2);
  Append(data, objects);
  return AsfObject(static_cast<int>(AsfObjectKind::Header), data);
}

Bytes AsfFileProperties(uint64_t playMs, uint64_t prerollMs, uint32_t packetSize, uint32_t maxBitrate) {
  Bytes d(16, 0);
  PutLE64(d, 100000);      // file size
  PutLE64(d, 0);           // creation date
  PutLE64(d, 20);          // data packets
  // Durations are in 100-nanosecond units, so 5000 ms becomes 50000000, while the preroll stays in
  // milliseconds. The preroll is not added to the duration here.
  PutLE64(d, playMs * 10000);
  PutLE64(d, playMs * 10000);
  PutLE64(d, prerollMs);
  PutLE32(d, 2);           // seekable
  PutLE32(d, packetSize);
  PutLE32(d, packetSize);
  PutLE32(d, maxBitrate);
  return AsfObject(static_cast<int>(AsfObjectKind::FileProperties), d);
}

Bytes AsfVideoStream(uint32_t number, uint32_t width, uint32_t height, const std::string& compression) {
  Bytes d(Asf_ObjectGuid(AsfObjectKind::VideoMedia), Asf_ObjectGuid(AsfObjectKind::VideoMedia) + 16);
  d.resize(d.size() + 16, 0);  // error correction type
  PutLE64(d, 0);
  // Built separately because its length, 4 + 4 + 1 + 2 + 40 = 51, is written ahead of it.
  Bytes typeData;
  PutLE32(typeData, width);
  PutLE32(typeData, height);
  typeData.push_back(2);
  // Must match the length of the BitmapHeader result appended next.
  PutLE16(typeData, 40);
  Append(typeData, BitmapHeader(width, height, compression));
  PutLE32(d, static_cast<uint32_t>(typeData.size()));
  PutLE32(d, 0);
  PutLE16(d, number);
  PutLE32(d, 0);
  Append(d, typeData);
  return AsfObject(static_cast<int>(AsfObjectKind::StreamProperties), d);
}

Bytes AsfCodecList(const std::string& videoInfo) {
  Bytes d(16, 0);
  PutLE32(d, 1);
  PutLE16(d, 1);  // video
  PutLE16(d, 2);  // name: 2 characters
  // The shift binds first, giving 0x004D0057, which is stored as 57 00 4D 00: "WM" in UTF-16LE.
  PutLE32(d, 'W' | 'M' << 16);
  PutLE16(d, 0);  // no description
  // This length counts bytes, whereas the name length above counts 16-bit characters.
  PutLE16(d, static_cast<uint32_t>(videoInfo.size()));
  PutText(d, videoInfo);
  return AsfObject(static_cast<int>(AsfObjectKind::CodecList), d);
}

}  // namespace prescan_test
