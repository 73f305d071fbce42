/*
 * Serialises MP4 and QuickTime boxes by appending big-endian fields to the caller's buffer;
 * nothing is kept between calls, so the order of the calls is the order in the file. Most boxes
 * are opened, filled and closed, inner ones before outer ones, while the mdat header and the
 * elementary-stream descriptors state sizes worked out beforehand. The file header writer joins
 * the brand, profile and mdat parts. The sample entry writers pick a format code by codec and nest
 * the decoder configuration, esds or avcC, before closing their box.
 */
#include "mux/mp4/mp4_boxes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mux/core/mux_interfaces.h"
#include "mux/parse/es_info.h"
#include "mux/parse/es_parsers.h"

namespace orx::mux {
namespace {

// The user type of the portable-player boxes follows their four-letter name.
constexpr uint8_t kPortableUuidTail[12] = {0x21, 0xD2, 0x4F, 0xCE, 0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
// The identity transform: the first two columns are 16.16 fixed point, the last is 2.30, which is
// why its 1.0 is 0x40000000.
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
constexpr uint32_t kHandlerNameField = 30;
constexpr uint32_t kCompressorNameField = 32;
constexpr uint32_t kResolution72Dpi = 0x00480000;

// Descriptor tags of the elementary-stream descriptor.
constexpr uint32_t kEsDescriptorTag = 3;
constexpr uint32_t kDecoderConfigTag = 4;
constexpr uint32_t kDecoderSpecificTag = 5;
constexpr uint32_t kSyncLayerConfigTag = 6;
constexpr uint32_t kObjectTypeMpeg4Visual = 0x20;
constexpr uint32_t kObjectTypeAac = 0x40;
constexpr uint32_t kEsStreamVisual = 0x11;  // visual stream, upstream 0, reserved 1
constexpr uint32_t kEsStreamAudio = 0x15;   // audio stream, upstream 0, reserved 1
// Two channels thus state a decoder buffer of 1536 bytes.
constexpr uint32_t kAacBufferPerChannel = 768;

void PortableUuid(Mp4Buffer& out, const char* name) {
  out.FourCC(name);
  out.Bytes(kPortableUuidTail, sizeof(kPortableUuidTail));
}

void Matrix(Mp4Buffer& out) {
  for (uint32_t value : kMatrix) out.U32(value);
}

// A descriptor tag and its length: one byte when it fits, else the four-byte expanded form.
void Descriptor(Mp4Buffer& out, uint32_t tag, uint32_t length) {
  out.U8(tag);
  if (length < 0x80) {
    out.U8(length);
    return;
  }
  // Seven bits go in each byte, high bits first, with the top bit set on all but the last: a
  // length of 200 becomes 80 80 81 48. Lengths of 28 bits or more would lose their top bits.
  out.U8(0x80 | ((length >> 21) & 0x7F));
  out.U8(0x80 | ((length >> 14) & 0x7F));
  out.U8(0x80 | ((length >> 7) & 0x7F));
  out.U8(length & 0x7F);
}

// Tag byte plus length bytes. It must choose the form at the same limit as Descriptor, since
// enclosing lengths are summed from it before anything is written.
uint32_t DescriptorHeaderSize(uint32_t length) { return length < 0x80 ? 2 : 5; }

uint32_t RoundToU32(double value) { return static_cast<uint32_t>(std::llround(value)); }

// The answer selects both the box version and the width of its fields. A writer must pass the same
// value to the version, Times and Duration, or a reader would misplace every later field.
bool Needs64BitTimes(uint64_t duration) { return duration > 0xFFFFFFFFull; }

// A sound description's 16.16 sample rate. A rate beyond 16 bits (88.2 and 96 kHz) has no such
// form: shifted, it wrapped round (96 kHz PCM played at 30464 Hz); it is 0 then, and readers take
// the rate of the media header's time scale, which is the sample rate.
uint32_t SoundDescriptionRate(uint32_t sampleRate) { return sampleRate <= 0xFFFF ? sampleRate << 16 : 0; }

// Creation and modification time, 64 bits each in version 1.
void Times(Mp4Buffer& out, uint32_t creationTime, bool wide) {
  for (int i = 0; i < 2; ++i) {
    if (wide) out.U32(0);
    out.U32(creationTime);
  }
}

void Duration(Mp4Buffer& out, uint64_t duration, bool wide) {
  if (wide) {
    out.U64(duration);
  } else {
    // The cast also turns an all-ones 64-bit value into 0xFFFFFFFF, so -1 stays -1 in the narrow
    // form; the empty edit of WriteMp4Edts needs this.
    out.U32(static_cast<uint32_t>(duration));
  }
}

}  // namespace

void WriteMp4Ftyp(Mp4Buffer& out, uint32_t muxType, uint64_t mediaSize) {
  const size_t box = out.OpenBox("ftyp");
  // The two extra brands take 8 bytes, the same as a large mdat header has over a small one.
  // WriteMp4FileHeader therefore gives the same length on both sides of the limit, and a header
  // can be replaced once the media size is known without moving the media.
  const bool small = mediaSize < kMp4LargeMediaSize;
  switch (muxType) {
    case kMuxMp4Portable:
      out.FourCC("MSNV");
      out.U32(0x01000021);
      out.FourCC("MSNV");
      out.FourCC("isom");
      break;
    case kMuxQuickTime:
      out.FourCC("qt  ");
      out.U32(0);
      out.FourCC("qt  ");
      break;
    default:
      out.FourCC("isom");
      out.U32(0);
      out.FourCC("isom");
      break;
  }
  if (small) {
    out.FourCC("mp42");
    out.FourCC("qt  ");
  }
  out.CloseBox(box);
}

void WriteMp4ProfileBox(Mp4Buffer& out, const Mp4ProfileInfo& info) {
  const size_t box = out.OpenBox("uuid");
  PortableUuid(out, "PROF");
  out.U32(0);  // version and flags
  out.U32(3);  // entries
  const size_t file = out.OpenBox("FPRF");
  out.Zeros(12);
  out.CloseBox(file);

  // Bytes per second times 8 over 1000 is a division by 125: 16000 bytes per second gives 128. The
  // rate is written twice below, as is the video's.
  const uint32_t audioKbps = info.audioBytesPerSecond / 125;
  const size_t audio = out.OpenBox("APRF");
  out.U32(0);
  out.U32(2);
  out.FourCC("mp4a");
  out.U32(0x0000020F);
  out.U32(0);
  out.U32(audioKbps);
  out.U32(audioKbps);
  out.U32(info.audioSampleRate);
  out.U32(2);
  out.CloseBox(audio);

  const uint32_t videoKbps = info.videoBytesPerSecond / 125;
  // Frames per second in 16.16 fixed point: 25 becomes 0x00190000.
  const uint32_t rate = RoundToU32(info.frameRate * 65536.0);
  const size_t video = out.OpenBox("VPRF");
  out.U32(0);
  out.U32(1);
  out.FourCC("mp4v");
  out.U32(0x00000103);
  out.U32(0);
  out.U32(videoKbps);
  out.U32(videoKbps);
  out.U32(rate);
  out.U32(rate);
  out.U32(info.width << 16 | (info.height & 0xFFFF));
  out.U32(0x00010001);
  out.CloseBox(video);
  out.CloseBox(box);
}

void WriteMp4MdatHeader(Mp4Buffer& out, uint64_t mediaSize) {
  if (mediaSize < kMp4LargeMediaSize) {
    // The stated size includes the header itself, 8 bytes here and 16 in the long form. The limit
    // has to lie low enough that adding 8 still fits in 32 bits.
    out.U32(static_cast<uint32_t>(mediaSize + 8));
    out.FourCC("mdat");
    return;
  }
  // A size of 1 tells the reader that the real size follows the type as 64 bits.
  out.U32(1);
  out.FourCC("mdat");
  out.U64(mediaSize + 16);
}

void WriteMp4FileHeader(Mp4Buffer& out, uint32_t muxType, const Mp4ProfileInfo& info, uint64_t mediaSize) {
  WriteMp4Ftyp(out, muxType, mediaSize);
  if (muxType == kMuxMp4Portable) WriteMp4ProfileBox(out, info);
  WriteMp4MdatHeader(out, mediaSize);
}

// The duration counts in units of the movie time scale written just before it; a track's own media
// duration goes in mdhd with that track's scale.
void WriteMp4Mvhd(Mp4Buffer& out, uint32_t creationTime, uint64_t duration, uint32_t nextTrackId) {
  const bool wide = Needs64BitTimes(duration);
  const size_t box = out.OpenFullBox("mvhd", wide ? 1 : 0, 0);
  Times(out, creationTime, wide);
  out.U32(kMp4MovieTimescale);
  Duration(out, duration, wide);
  out.U32(0x00010000);  // rate 1.0
  out.U16(0x0100);      // volume 1.0
  out.Zeros(10);
  Matrix(out);
  out.Zeros(24);
  out.U32(nextTrackId);
  out.CloseBox(box);
}

void WriteMp4Tkhd(Mp4Buffer& out, uint32_t creationTime, uint32_t trackId, uint64_t duration, uint32_t volume,
                  uint32_t width, uint32_t height) {
  const bool wide = Needs64BitTimes(duration);
  const size_t box = out.OpenFullBox("tkhd", wide ? 1 : 0, 7);  // enabled, in movie, in preview
  Times(out, creationTime, wide);
  out.U32(trackId);
  out.U32(0);
  Duration(out, duration, wide);
  out.Zeros(8);
  out.U16(0);  // layer
  out.U16(0);  // alternate group
  out.U16(volume);
  out.U16(0);
  Matrix(out);
  // Width and height are 16.16 fixed point, so only values up to 65535 survive the shift.
  out.U32(width << 16);
  out.U32(height << 16);
  out.CloseBox(box);
}

void WriteMp4Edts(Mp4Buffer& out, uint64_t segmentDuration, uint32_t mediaTime, uint64_t delay) {
  // One version covers the whole list, so a long delay widens the segment's entry too, and the
  // other way round.
  const bool wide = Needs64BitTimes(segmentDuration) || Needs64BitTimes(delay);
  const size_t edts = out.OpenBox("edts");
  const size_t elst = out.OpenFullBox("elst", wide ? 1 : 0, 0);
  out.U32(delay > 0 ? 2 : 1);
  // A track that starts late gets an empty edit first, which shows nothing for the length of the
  // delay. With delay 500 and segment 10000 the list is (500, -1) and then (10000, mediaTime);
  // without a delay only the second entry is written.
  if (delay > 0) {
    Duration(out, delay, wide);
    Duration(out, ~uint64_t{0}, wide);  // media time -1: an empty edit
    out.U32(0x00010000);
  }
  Duration(out, segmentDuration, wide);
  Duration(out, mediaTime, wide);
  out.U32(0x00010000);  // rate 1.0
  out.CloseBox(elst);
  out.CloseBox(edts);
}

void WriteMp4Mdhd(Mp4Buffer& out, uint32_t creationTime, uint32_t timescale, uint64_t duration) {
  const bool wide = Needs64BitTimes(duration);
  const size_t box = out.OpenFullBox("mdhd", wide ? 1 : 0, 0);
  Times(out, creationTime, wide);
  out.U32(timescale);
  Duration(out, duration, wide);
  out.U16(kMp4LanguageUndetermined);
  out.U16(0);
  out.CloseBox(box);
}

void WriteMp4Hdlr(Mp4Buffer& out, const char* handler, const char* name, bool quickTime) {
  const size_t box = out.OpenFullBox("hdlr", 0, 0);
  out.U32(0);
  out.FourCC(handler);
  out.Zeros(12);
  // The name field is a fixed 30 bytes. QuickTime wants a length byte in front, the other form a
  // zero at the end, so one byte is held back for either. A 12-letter name takes 1 + 12 + 17 zeros
  // or 12 + 18 zeros; longer names are cut at 29.
  const size_t length = std::min<size_t>(std::strlen(name), kHandlerNameField - 1);
  if (quickTime) out.U8(static_cast<uint32_t>(length));
  out.Bytes(reinterpret_cast<const uint8_t*>(name), length);
  out.Zeros(kHandlerNameField - length - (quickTime ? 1 : 0));
  out.CloseBox(box);
}

void WriteMp4Vmhd(Mp4Buffer& out) {
  const size_t box = out.OpenFullBox("vmhd", 0, 0);
  out.Zeros(8);  // graphics mode and colour
  out.CloseBox(box);
}

void WriteMp4Smhd(Mp4Buffer& out) {
  const size_t box = out.OpenFullBox("smhd", 0, 0);
  out.Zeros(4);  // balance and reserved
  out.CloseBox(box);
}

void WriteMp4Dinf(Mp4Buffer& out) {
  const size_t dinf = out.OpenBox("dinf");
  const size_t dref = out.OpenFullBox("dref", 0, 0);
  out.U32(1);
  const size_t url = out.OpenFullBox("url ", 0, 1);  // the media is in this file
  out.CloseBox(url);
  out.CloseBox(dref);
  out.CloseBox(dinf);
}

void WriteMp4UsmtBox(Mp4Buffer& out) {
  const size_t box = out.OpenBox("uuid");
  PortableUuid(out, "USMT");
  const size_t meta = out.OpenBox("MTDT");
  out.U32(0x00010012);
  out.U32(0x0000000A);
  out.U32(0x55C40000);
  out.U32(0x00000001);
  out.U32(0);
  out.CloseBox(meta);
  out.CloseBox(box);
}

uint32_t Mp4HorizontalResolution(uint32_t width, uint32_t height, uint32_t aspectX, uint32_t aspectY) {
  if (aspectX == 0 || aspectY == 0 || width == 0 || height == 0) return kResolution72Dpi;
  // 4718592 is 72 dpi in 16.16. The vertical resolution stays at 72, so the ratio of the two
  // carries the pixel shape: 720x576 shown at 4:3 gives 72 * 2160 / 2304 = 67.5 dpi, and square
  // pixels give 72.
  const double value = 4718592.0 * (static_cast<double>(width) * aspectY) / (static_cast<double>(height) * aspectX);
  return RoundToU32(value);
}

void WriteMp4AvcC(Mp4Buffer& out, const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
  const size_t box = out.OpenBox("avcC");
  out.U8(1);
  // Byte 0 of the SPS is its NAL header, so the three values are bytes 1 to 3. The set must come
  // without a start code; a shorter one gives zeros.
  for (size_t i = 1; i <= 3; ++i) out.U8(sps.size() > i ? sps[i] : 0);  // profile, compatibility, level
  // The low two bits hold the length size less one, so the samples must carry four-byte NAL
  // lengths in place of start codes.
  out.U8(0xFF);  // 4-byte NAL lengths
  // The top three bits are reserved ones and the low five count the sets, here 0 or 1.
  out.U8(sps.empty() ? 0xE0 : 0xE1);
  if (!sps.empty()) {
    out.U16(static_cast<uint32_t>(sps.size()));
    out.Bytes(sps);
  }
  out.U8(pps.empty() ? 0 : 1);
  if (!pps.empty()) {
    out.U16(static_cast<uint32_t>(pps.size()));
    out.Bytes(pps);
  }
  out.CloseBox(box);
}

void WriteMp4VideoEsds(Mp4Buffer& out, const Mp4VideoEntry& entry) {
  // Lengths are built from the inside out, since each descriptor states its size before its
  // content. The 13 are object type 1, stream type 1, buffer size 3 and two rates of 4; the outer
  // 3 + 3 are id with flags and the whole sync layer descriptor. A 30-byte codec private gives
  // specific 32, config 45 and es 53.
  const uint32_t cp = static_cast<uint32_t>(entry.codecPrivate.size());
  const uint32_t specific = DescriptorHeaderSize(cp) + cp;
  const uint32_t config = 13 + specific;
  const uint32_t es = 3 + DescriptorHeaderSize(config) + config + 3;
  const size_t box = out.OpenFullBox("esds", 0, 0);
  Descriptor(out, kEsDescriptorTag, es);
  out.U16(0);  // ES id
  out.U8(0);   // flags
  Descriptor(out, kDecoderConfigTag, config);
  out.U8(kObjectTypeMpeg4Visual);
  out.U8(kEsStreamVisual);
  out.U24(entry.bufferSize);
  out.U32(entry.bytesPerSecond * 8);
  out.U32(0);
  Descriptor(out, kDecoderSpecificTag, cp);
  out.Bytes(entry.codecPrivate);
  Descriptor(out, kSyncLayerConfigTag, 1);
  out.U8(2);
  out.CloseBox(box);
}

void WriteMp4VideoSampleEntry(Mp4Buffer& out, const Mp4VideoEntry& entry) {
  size_t box;
  switch (entry.codec) {
    case kVideoMpeg1: case kVideoMpeg2: box = out.OpenBox("mpeg"); break;
    case kVideoMpeg4: box = out.OpenBox("mp4v"); break;
    case kVideoWmv9: box = out.OpenBox("wmv "); break;
    case kVideoH264: box = out.OpenBox("avc1"); break;
    default:
      // The start is noted before eight hand-written header bytes, so CloseBox gets the same kind
      // of position as from OpenBox.
      box = out.Size();
      out.U32(0);
      out.U32(0);  // VC-1 has no format code of its own here
      break;
  }
  out.Zeros(6);
  out.U16(1);  // data reference index
  out.Zeros(16);
  out.U16(entry.width);
  out.U16(entry.height);
  out.U32(Mp4HorizontalResolution(entry.width, entry.height, entry.aspectX, entry.aspectY));
  out.U32(kResolution72Dpi);
  out.U32(0);
  out.U16(1);  // frames per sample
  static constexpr char kAvcName[] = "AVC Coding";
  if (entry.codec == kVideoH264) {
    // The field is 32 bytes in all: the length byte, 10 letters and 21 zeros. sizeof counts the
    // closing zero, which here stands in for the length byte.
    out.U8(sizeof(kAvcName) - 1);
    out.Bytes(reinterpret_cast<const uint8_t*>(kAvcName), sizeof(kAvcName) - 1);
    out.Zeros(kCompressorNameField - sizeof(kAvcName));
  } else {
    out.Zeros(kCompressorNameField);
  }
  out.U16(0x0018);  // depth
  out.U16(0xFFFF);  // pre-defined
  if (entry.codec == kVideoMpeg4) WriteMp4VideoEsds(out, entry);
  if (entry.codec == kVideoH264) WriteMp4AvcC(out, entry.sps, entry.pps);
  out.CloseBox(box);
}

void WriteMp4AudioEsds(Mp4Buffer& out, const Mp4AudioEntry& entry, bool quickTime) {
  // The sound description's esds leaves 12 bytes of room in its decoder configuration.
  const uint32_t padding = quickTime ? 12 : 0;
  // The 4 are the tag, length and two bytes of the AAC configuration. Config and es come to 17 and
  // 25, or 29 and 37 with padding, all below 128, so the fixed 2 for a descriptor header in es
  // holds.
  const uint32_t config = 13 + 4 + padding;
  const uint32_t es = 3 + 2 + config + 3;
  const size_t box = out.OpenFullBox("esds", 0, 0);
  Descriptor(out, kEsDescriptorTag, es);
  out.U16(0);
  out.U8(0);
  Descriptor(out, kDecoderConfigTag, config);
  out.U8(kObjectTypeAac);
  out.U8(kEsStreamAudio);
  out.U24(entry.channels * kAacBufferPerChannel);
  out.U32(entry.bytesPerSecond * 8);
  out.U32(entry.bytesPerSecond * 8);
  Descriptor(out, kDecoderSpecificTag, 2);
  out.U16(BuildAacSpecificConfig(entry.channels, entry.sampleRate));
  // The padding lies after the AAC configuration but inside the decoder configuration's length, so
  // it has to come before the sync layer descriptor.
  out.Zeros(padding);
  Descriptor(out, kSyncLayerConfigTag, 1);
  out.U8(2);
  out.CloseBox(box);
}

void WriteMp4AudioSampleEntry(Mp4Buffer& out, uint32_t muxType, const Mp4AudioEntry& entry) {
  // Kept for the cases that write size and format code by hand; the others replace it with the
  // position from OpenBox.
  size_t box = out.Size();
  switch (entry.audioKind) {
    case kAudioLpcm: box = out.OpenBox("twos"); break;
    case kAudioMpegLayer3: box = out.OpenBox(".mp3"); break;
    case kAudioAac: box = out.OpenBox("mp4a"); break;
    case kAudioMpegLayer12:
      // Layers I and II by their wave format tag, 0x0050 (as AVI and ASF name them): without
      // it the entry named no codec and no reader could play the track.
      out.U32(0);
      out.U8('m');
      out.U8('s');
      out.U16(kWaveFormatMpeg);
      break;
    default:
      out.U32(0);
      if (entry.formatKnown) {
        out.U8('m');
        out.U8('s');
        out.U16(entry.formatTag);
      } else {
        out.U32(0);
      }
      break;
  }
  out.Zeros(6);
  out.U16(1);  // data reference index
  if (entry.audioKind == kAudioAac && muxType == kMuxQuickTime) {
    // A version 1 sound description; the decoder configuration sits in its wave box.
    out.U16(1);  // version
    out.U16(0);  // revision
    out.U32(0);  // vendor
    out.U16(entry.channels);
    out.U16(16);
    out.U16(0xFFFE);  // compression id
    out.U16(0);       // packet size
    out.U32(SoundDescriptionRate(entry.sampleRate));
    out.U32(1024);  // samples per packet
    out.U32(768);   // bytes per packet
    out.U32(1536);  // bytes per frame
    out.U32(0);     // bytes per sample
    // The wave box names the format again in frma, then carries the esds and ends with an empty
    // box of size 8 and type 0. It must close before the sample entry around it.
    const size_t wave = out.OpenBox("wave");
    const size_t frma = out.OpenBox("frma");
    out.FourCC("mp4a");
    out.CloseBox(frma);
    const size_t mp4a = out.OpenBox("mp4a");
    out.U32(0);
    out.CloseBox(mp4a);
    WriteMp4AudioEsds(out, entry, true);
    out.U32(8);  // terminator
    out.U32(0);
    out.CloseBox(wave);
    out.CloseBox(box);
    return;
  }
  // These zeros are version 0, revision and vendor, the same 8 bytes the version 1 form writes one
  // by one.
  out.Zeros(8);
  out.U16(entry.channels);
  out.U16(16);
  out.U16(0);
  out.U16(0);
  out.U32(SoundDescriptionRate(entry.sampleRate));
  if (entry.audioKind == kAudioAac) WriteMp4AudioEsds(out, entry, false);
  out.CloseBox(box);
}

}  // namespace orx::mux
