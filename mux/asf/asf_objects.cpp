/*
 * Serialises the parts of an ASF file into a growing byte buffer, each function appending one
 * object or record at the buffer's end, so the order of the caller's calls is the order in the
 * file. Objects whose length depends on their content are opened with a blank size that is filled
 * in after the last byte; those of known length write their size directly. Fields known only at
 * the end of writing go out as zero at fixed offsets, so adding or moving a field shifts the
 * positions that are patched later. No state is kept between calls.
 */
#include "mux/asf/asf_objects.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "mux/avi/avi_chunks.h"
#include "mux/parse/es_info.h"
#include "mux/parse/es_parsers.h"

namespace orx::mux {
namespace {

// Seconds from 1601-01-01 to 1970-01-01, both UTC.
constexpr uint64_t kSeconds1601To1970 = 11644473600ull;

// Widens each byte to one 16-bit unit, which is right only for ASCII or Latin-1 text. The cast
// keeps bytes above 0x7F from being sign-extended. The terminator is written too, so n characters
// take 2 * (n + 1) bytes.
void WriteUtf16(RiffBuffer& out, const char* text) {
  for (const char* c = text; *c; ++c) out.U16(static_cast<uint8_t>(*c));
  out.U16(0);
}

void PatchU64(RiffBuffer& out, size_t at, uint64_t value) {
  out.PatchU32(at, static_cast<uint32_t>(value));
  out.PatchU32(at + 4, static_cast<uint32_t>(value >> 32));
}

// An object: GUID and a blank 64-bit size; answers where it starts.
size_t OpenObject(RiffBuffer& out, const AsfGuid& guid) {
  const size_t start = out.Size();
  WriteAsfGuid(out, guid);
  out.U64(0);
  return start;
}

// The size follows the 16-byte GUID and counts from the GUID itself, so this must come after
// everything that belongs to the object.
void CloseObject(RiffBuffer& out, size_t start) { PatchU64(out, start + 16, out.Size() - start); }

void WriteWaveFormat(RiffBuffer& out, const AsfAudioStream& audio) {
  const MuxAudioFormat* format = audio.format;
  const uint32_t channels = format ? format->channels : 2;
  const uint32_t rate = format ? format->sampleRate : 48000;
  switch (audio.kind) {
    case kAudioMpegLayer12:
    case kAudioMpegLayer3:
      WriteMpegWaveFormat(out, audio.kind, channels, rate, audio.bytesPerSecond);
      return;
    default:
      break;
  }
  // Without a format the stream is described as 48 kHz stereo 16-bit PCM: 192000 bytes per second
  // in blocks of 4.
  if (format == nullptr) {
    WriteWaveFormatRecord(out, 1, channels, rate, channels * 2 * rate, channels * 2, 16, 0);
    return;
  }
  // A format without a tag is 16-bit PCM.
  const uint32_t extra = format->extraSize <= sizeof(format->extra) ? format->extraSize : 0;
  const bool tagged = format->formatTag != 0;
  WriteWaveFormatRecord(out, tagged ? format->formatTag : 1, format->channels, format->sampleRate,
                        tagged ? format->bitrate / 8 : format->channels * 2 * format->sampleRate,
                        tagged ? format->blockAlign : format->channels * 2, tagged ? format->bitsPerSample : 16,
                        extra);
  // An extraSize larger than the array makes extra 0, so the bytes are dropped whole, not cut
  // short, and the count given to the record still matches what follows it.
  out.Bytes(format->extra, extra);
}

uint32_t WaveBlockAlign(const AsfAudioStream& audio) {
  if (audio.format == nullptr) return 4;
  return audio.format->formatTag != 0 ? audio.format->blockAlign : audio.format->channels * 2;
}

}  // namespace

void WriteAsfGuid(RiffBuffer& out, const AsfGuid& guid) { out.Bytes(guid.bytes, sizeof(guid.bytes)); }

void WriteAsfHeaderObjectStart(RiffBuffer& out, uint32_t objects) {
  WriteAsfGuid(out, kAsfHeaderObject);
  out.U64(0);
  out.U32(objects);
  out.U8(1);
  out.U8(2);
}

void WriteAsfFileProperties(RiffBuffer& out, const AsfFileProperties& properties) {
  WriteAsfGuid(out, kAsfFilePropertiesObject);
  out.U64(kAsfFilePropertiesSize);
  out.Zeros(16);  // file id
  out.U64(0);     // file size, patched
  out.U64(properties.creationDate);
  out.U64(0);  // data packets, patched
  // The play duration starts out as the preroll alone, in 100 ns units: 125 ms gives 1250000.
  // Widening before the multiplication avoids 32-bit overflow.
  out.U64(static_cast<uint64_t>(properties.prerollMs) * 10000);
  out.U64(0);  // send duration, patched
  out.U64(properties.prerollMs);
  out.U32(1);  // flags: broadcast until the file is finished
  // Minimum and maximum are the same because the data packets have one fixed size.
  out.U32(properties.packetSize);
  out.U32(properties.packetSize);
  out.U32(properties.maxBitrate);
}

void WriteAsfLanguageList(RiffBuffer& out) {
  const size_t at = OpenObject(out, kAsfLanguageListObject);
  out.U16(1);
  // Byte length of the string below with its terminator: (5 + 1) * 2. It must change with the
  // text.
  out.U8(12);
  WriteUtf16(out, "en-us");
  CloseObject(out, at);
}

void AddAsfMetadataDword(RiffBuffer& object, uint32_t streamNumber, const char* name, uint32_t value) {
  object.U16(0);
  object.U16(streamNumber);
  // The length is in bytes and includes the terminator: "AspectRatioX" gives 2 * 13 = 26.
  object.U16(static_cast<uint32_t>(2 * (std::strlen(name) + 1)));
  object.U16(3);  // a 32-bit word
  object.U32(4);
  WriteUtf16(object, name);
  object.U32(value);
}

void WriteAsfMetadata(RiffBuffer& out, uint32_t streamNumber, uint32_t aspectX, uint32_t aspectY) {
  const size_t at = OpenObject(out, kAsfMetadataObject);
  // Must equal the number of records added below, as AddAsfMetadataDword doesn't count them.
  out.U16(2);
  AddAsfMetadataDword(out, streamNumber, "AspectRatioX", aspectX);
  AddAsfMetadataDword(out, streamNumber, "AspectRatioY", aspectY);
  CloseObject(out, at);
}

void WriteAsfExtendedStreamProperties(RiffBuffer& out, const AsfExtendedStream& stream) {
  const size_t at = OpenObject(out, kAsfExtendedStreamPropertiesObject);
  out.U64(0);  // start time
  out.U64(0);  // end time
  out.U32(stream.bitrate);
  out.U32(stream.bufferMs);
  out.U32(0);
  // The peak bitrate and buffer repeat the average ones, so a later change of the bitrate has to
  // reach both copies.
  out.U32(stream.bitrate);
  out.U32(stream.bufferMs);
  out.U32(0);
  out.U32(stream.maxObjectSize);
  out.U32(2);  // seekable
  out.U16(stream.streamNumber);
  out.U16(0);  // language index
  out.U64(stream.timePerFrame);
  out.U16(0);  // stream names
  out.U16(0);  // payload extension systems
  CloseObject(out, at);
}

void WriteAsfVideoStreamProperties(RiffBuffer& out, const AsfVideoStream& video) {
  const size_t at = OpenObject(out, kAsfStreamPropertiesObject);
  WriteAsfGuid(out, kAsfVideoMedia);
  WriteAsfGuid(out, kAsfNoErrorCorrection);
  out.U64(0);  // time offset
  // 11 bytes of picture fields (4 + 4 + 1 + 2) plus the 40-byte bitmap header, then the
  // codec-private bytes.
  out.U32(51 + video.codecPrivateLength);
  out.U32(0);
  // The video number is fixed, so audio in the same file needs a different streamNumber.
  out.U16(1);  // stream number 1
  out.U32(0);
  out.U32(video.width);
  out.U32(video.height);
  out.U8(2);
  out.U16(40 + video.codecPrivateLength);
  // The bitmap header.
  uint32_t xPels = (video.aspectY * video.width + 8) >> 4;
  uint32_t yPels = (video.aspectX * video.height + 8) >> 4;
  // Only the ratio of the two values matters, so common factors of ten are removed: 1920x1080 at
  // 16:9 gives 1080 and 1080, then 108 and 108, meaning square pixels. The zero tests are needed
  // because 0 % 10 is 0 and the loop would not end.
  while (xPels != 0 && yPels != 0 && xPels % 10 == 0 && yPels % 10 == 0) {
    xPels /= 10;
    yPels /= 10;
  }
  out.U32(40 + video.codecPrivateLength);
  out.U32(video.width);
  out.U32(video.height);
  out.U16(1);
  out.U16(24);
  out.FourCC(AsfVideoCompression(video.codec, video.codecPrivate, video.codecPrivateLength));
  out.U32(0);
  out.U32(xPels);
  out.U32(yPels);
  out.U32(0);
  out.U32(0);
  out.Bytes(video.codecPrivate, video.codecPrivateLength);
  CloseObject(out, at);
}

void WriteAsfAudioStreamProperties(RiffBuffer& out, const AsfAudioStream& audio) {
  // The wave format is built in its own buffer because its length is written ahead of it.
  RiffBuffer wave;
  WriteWaveFormat(wave, audio);
  const size_t at = OpenObject(out, kAsfStreamPropertiesObject);
  WriteAsfGuid(out, kAsfAudioMedia);
  WriteAsfGuid(out, audio.audioSpread ? kAsfAudioSpread : kAsfNoErrorCorrection);
  out.U64(0);
  out.U32(static_cast<uint32_t>(wave.Size()));
  // The 8 bytes are the spread data written at the end: 1 + 2 + 2 + 2 + 1.
  out.U32(audio.audioSpread ? 8 : 0);
  out.U16(audio.streamNumber);
  out.U32(0);
  out.Bytes(wave.Data(), wave.Size());
  if (audio.audioSpread) {
    const uint32_t blockAlign = WaveBlockAlign(audio);
    out.U8(1);  // span
    out.U16(blockAlign);
    out.U16(blockAlign);
    out.U16(1);  // silence data length
    out.U8(0);
  }
  CloseObject(out, at);
}

void WriteAsfDataObjectHeader(RiffBuffer& out, uint64_t size, uint64_t packets) {
  WriteAsfGuid(out, kAsfDataObject);
  out.U64(size);
  out.Zeros(16);  // file id
  out.U64(packets);
  out.U16(0x0101);
}

void WriteAsfSimpleIndex(RiffBuffer& out, const AsfIndexEntry* entries, uint32_t count, uint32_t maxPacketCount) {
  WriteAsfGuid(out, kAsfSimpleIndexObject);
  // 56 bytes precede the entries and each entry takes 6, so 10 entries give 116.
  out.U64(56 + 6ull * count);
  out.Zeros(16);  // file id
  // One second between entries, in 100 ns units.
  out.U64(10000000);
  out.U32(maxPacketCount);
  out.U32(count);
  for (uint32_t i = 0; i < count; ++i) {
    out.U32(entries[i].packet);
    out.U16(entries[i].count);
  }
}

const char* AsfVideoCompression(int32_t codec, const uint8_t* codecPrivate, uint32_t length) {
  switch (codec) {
    case kVideoMpeg4: return "DIVX";
    case kVideoWmv9: {
      VideoEsInfo info;
      // The start code 00 00 01 0F is looked for after one leading byte. The length test comes
      // first so that short or absent data is never read, and the profile is looked at only once
      // parsing has succeeded.
      const bool advanced = length >= 5 && codecPrivate[1] == 0 && codecPrivate[2] == 0 && codecPrivate[3] == 1 &&
                            codecPrivate[4] == 0x0F && ParseVc1SequenceHeader(codecPrivate, length, info) &&
                            ((info.profileLevel >> 4) & 3) == 3;
      return advanced ? "WMVA" : "WMV3";
    }
    case kVideoVc1: return "WVC1";
    case kVideoH264: return "H264";
    default: return "MPEG";
  }
}

void AsfAspectRatio(uint32_t aspectX, uint32_t aspectY, uint32_t width, uint32_t height, uint32_t& x, uint32_t& y) {
  // Weighting by the picture size turns the display aspect into a pixel aspect: 16:9 at 720x576
  // gives 9216:6480, reduced to 64:45. The products are 64-bit so they can't overflow.
  uint64_t ax = static_cast<uint64_t>(aspectX) * height;
  uint64_t ay = static_cast<uint64_t>(aspectY) * width;
  auto reduce = [&]() {
    const uint64_t divisor = std::gcd(ax, ay);
    // Also avoids dividing by zero when both values are 0.
    if (divisor > 1) {
      ax /= divisor;
      ay /= divisor;
    }
  };
  reduce();
  // For 16:9 at 1440x1088 the reduced 544:405 becomes 272:203, then 136:102, which reduces to 4:3.
  while (ax >= 100 || ay >= 100) {
    ax = (ax + 1) >> 1;
    ay = (ay + 1) >> 1;
    reduce();
  }
  if (ax < 1 || ay < 1) ax = ay = 1;
  x = static_cast<uint32_t>(ax);
  y = static_cast<uint32_t>(ay);
}

uint64_t AsfTimePerFrame(double frameRate) {
  if (frameRate <= 0) return 0;
  const int64_t value = AsfRoundToInt64(10000000.0 / frameRate);
  // The bounds are exclusive. A rate of 15 rounds to 666667 and is stored as 666666, while 25
  // gives 400000 and passes unchanged.
  if (value > 666477 && value < 667366) return 666666;
  return static_cast<uint64_t>(value);
}

uint64_t AsfFileTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t units = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  // The clock counts from 1970, so the 1601 offset is scaled to the same 100 ns units before it is
  // added.
  return static_cast<uint64_t>(units) + kSeconds1601To1970 * 10000000ull;
}

int64_t AsfRoundToInt64(double value) { return static_cast<int64_t>(std::llround(value)); }
int32_t AsfRoundToInt32(double value) { return static_cast<int32_t>(std::lround(value)); }

}  // namespace orx::mux
