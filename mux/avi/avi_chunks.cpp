#include "mux/avi/avi_chunks.h"

#include <cstdio>
#include <numeric>

#include "mux/parse/es_info.h"

namespace orx::mux {

void WriteWaveFormatRecord(RiffBuffer& out, uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bytesPerSecond,
                           uint32_t blockAlign, uint32_t bitsPerSample, uint32_t extraBytes) {
  out.U16(tag);
  out.U16(channels);
  out.U32(rate);
  out.U32(bytesPerSecond);
  out.U16(blockAlign);
  out.U16(bitsPerSample);
  out.U16(extraBytes);
}

// The wave format of MPEG audio: tag 0x0050 with its 22 extra bytes for Layers I and II,
// 0x0055 with its 12 for Layer III. AVI and ASF write it alike.
void WriteMpegWaveFormat(RiffBuffer& out, uint32_t kind, uint32_t channels, uint32_t rate,
                         uint32_t bytesPerSecond) {
  if (kind != kAudioMpegLayer3) {
    WriteWaveFormatRecord(out, 0x0050, channels, rate, bytesPerSecond, 1, 0, 22);
    out.U16(2);                          // head layer
    out.U32(bytesPerSecond * 8);         // head bit rate
    out.U16(channels > 1 ? 1 : 8);       // stereo or one channel
    out.Zeros(14);                       // mode extension, emphasis, flags, two PTS words
    return;
  }
  WriteWaveFormatRecord(out, 0x0055, channels, rate, bytesPerSecond, 1, 0, 12);
  out.U16(1);  // id
  out.U32(0);  // flags
  out.U16(1);  // block size
  out.U16(1);  // frames per block
  out.U16(0);  // codec delay
}
namespace {

constexpr uint32_t kAvihFlags = 0x810;  // has an index, trust the chunk type
constexpr const char* kSoftwareFormat = "Pelkor %s";
constexpr const char* kSoftwareVersion = "9.14.0.60629";

void WriteFourCCWord(RiffBuffer& out, const char* code) { out.FourCC(code); }

// A wave format: the 18-byte record and its extra bytes, by audio kind.
void WriteWaveFormat(RiffBuffer& out, const AviAudioStream& audio) {
  const MuxAudioFormat* format = audio.format;
  const uint32_t channels = format ? format->channels : 2;
  const uint32_t rate = format ? format->sampleRate : 48000;
  switch (audio.kind) {
    case kAudioLpcm: {
      const uint32_t scale = AviAudioScale(audio);
      WriteWaveFormatRecord(out, 1, channels, rate, scale * rate, scale, 16, 0);
      return;
    }
    case kAudioMpegLayer12:
    case kAudioMpegLayer3:
      WriteMpegWaveFormat(out, audio.kind, channels, rate, audio.bytesPerSecond);
      return;
    default:
      break;
  }
  if (format == nullptr) {
    WriteWaveFormatRecord(out, 0, channels, rate, channels * rate * 2, channels * 2, 16, 0);
    return;
  }
  const uint32_t extra = format->extraSize <= sizeof(format->extra) ? format->extraSize : 0;
  WriteWaveFormatRecord(out, format->formatTag, format->channels, format->sampleRate, format->bitrate / 8,
                        format->blockAlign, format->bitsPerSample, extra);
  out.Bytes(format->extra, extra);
}

void WriteReserve(RiffBuffer& out, AviStrlPositions& positions) {
  positions.junk = out.OpenChunk("JUNK");
  out.Zeros(kAviSuperIndexReserve);
  out.CloseChunk(positions.junk);
}

}  // namespace

const char* AviVideoHandler(int32_t codec) {
  switch (codec) {
    case kVideoMpeg4: return "DIVX";
    case kVideoWmv9: return "WMV3";
    case kVideoH264: return "H264";
    default: return "MPEG";
  }
}

uint32_t AviAudioScale(const AviAudioStream& audio) {
  if (audio.kind == kAudioLpcm) return audio.format ? audio.format->channels * 2 : 4;
  // Coded audio whose wave format gives a block alignment (WMA's super-block, AAC's and AC-3's
  // as their format says) is counted in blocks of that size: a reader takes the alignment for
  // the sample size whatever the stream header says. MPEG audio's own format aligns to 1 byte.
  const bool namedByItsFormat = audio.kind == kAudioOther || audio.kind == kAudioAac || audio.kind == kAudioAc3;
  if (namedByItsFormat && audio.format != nullptr && audio.format->blockAlign > 1) return audio.format->blockAlign;
  return 1;
}

// The samples per block of a WMA record (its first word), 0 when the record gives none or a
// count the byte rate does not bear out (a block more than 2 bytes off what the byte rate gives
// that many samples). A block of WMA lasts exactly that many samples, while its bytes per
// second are the bit rate's, whole bytes.
uint32_t AviWmaSamplesPerBlock(const AviAudioStream& audio) {
  const MuxAudioFormat* format = audio.format;
  if (audio.kind != kAudioOther || format == nullptr || format->formatTag != kWmaFormatTag ||
      format->sampleRate == 0 || format->extraSize < 10 || format->extraSize > sizeof(format->extra) ||
      AviAudioScale(audio) <= 1)
    return 0;
  const uint32_t samples = static_cast<uint32_t>(format->extra[0]) | static_cast<uint32_t>(format->extra[1]) << 8 |
                           static_cast<uint32_t>(format->extra[2]) << 16 |
                           static_cast<uint32_t>(format->extra[3]) << 24;
  const int64_t bytesBySamples = int64_t{samples} * audio.bytesPerSecond;
  const int64_t bytesOfBlocks = int64_t{AviAudioScale(audio)} * format->sampleRate;
  const int64_t slack = 2 * int64_t{format->sampleRate};
  return samples != 0 && bytesBySamples - bytesOfBlocks <= slack && bytesOfBlocks - bytesBySamples <= slack ? samples
                                                                                                             : 0;
}

uint32_t AviAudioTimeScale(const AviAudioStream& audio) {
  // WMA blocks timed at the byte rate drifted from the pictures: the wave format's bytes per
  // second are the bit rate's (16000 at 128 kbit/s), while 683-byte blocks of 2048 samples at
  // 48 kHz carry 16007.8, so the chunks' times ran 1.8 s an hour late (11 s at 40 kbit/s). A
  // block lasts its samples over the sample rate exactly.
  const uint32_t samplesPerBlock = AviWmaSamplesPerBlock(audio);
  return samplesPerBlock != 0 ? samplesPerBlock : AviAudioScale(audio);
}

uint32_t AviAudioRate(const AviAudioStream& audio) {
  const uint32_t sampleRate = audio.format ? audio.format->sampleRate : 48000;
  if (AviWmaSamplesPerBlock(audio) != 0) return sampleRate;
  // Coded audio (every kind but LPCM) is counted in bytes or blocks of the scale's bytes, so its
  // rate is its bytes per second over the scale. At the sample rate, a WMA stream was timed one
  // block per unit of 1/44100 s, and 1 s of AAC or AC-3 was timed in 0.1 or 0.16 s.
  return audio.kind == kAudioLpcm ? AviAudioScale(audio) * sampleRate : audio.bytesPerSecond;
}

size_t WriteAvih(RiffBuffer& out, const AviMainHeader& header) {
  const size_t at = out.OpenChunk("avih");
  out.U32(header.microsPerFrame);
  out.U32(0);  // maximum bytes per second
  out.U32(0);  // padding granularity
  out.U32(kAvihFlags);
  out.U32(header.totalFrames);
  out.U32(0);  // initial frames
  out.U32(header.streams);
  out.U32(0);  // suggested buffer size
  out.U32(header.width);
  out.U32(header.height);
  out.Zeros(16);
  out.CloseChunk(at);
  return at;
}

AviStrlPositions WriteAviVideoStrl(RiffBuffer& out, const AviVideoStream& video) {
  AviStrlPositions positions;
  const size_t list = out.OpenList("strl");
  const char* handler = AviVideoHandler(video.codec);
  positions.strh = out.OpenChunk("strh");
  out.FourCC("vids");
  WriteFourCCWord(out, handler);
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  out.U32(0);  // initial frames
  out.U32(video.rateDen);
  out.U32(video.rateNum);
  out.U32(0);  // start
  out.U32(0);  // length, patched
  out.U32(0);  // suggested buffer size, patched
  out.U32(10000);
  out.U32(0);  // sample size
  out.U16(0);
  out.U16(0);
  out.U16(video.width);
  out.U16(video.height);
  out.CloseChunk(positions.strh);

  // The pixels per metre carry the picture aspect, reduced to lowest terms.
  uint32_t xPels = (video.aspectY * video.width + 8) >> 4;
  uint32_t yPels = (video.aspectX * video.height + 8) >> 4;
  const uint32_t divisor = std::gcd(xPels, yPels);
  if (divisor > 1) {
    xPels /= divisor;
    yPels /= divisor;
  }
  // A WMV9 decoder needs the sequence header before the first picture, which only the bitmap
  // header can carry; the other codecs carry theirs in the stream.
  const uint32_t privateLength =
      video.codec == kVideoWmv9 && video.codecPrivate != nullptr ? video.codecPrivateLength : 0;
  const size_t strf = out.OpenChunk("strf");
  out.U32(40 + privateLength);
  out.U32(video.width);
  out.U32(video.height);
  out.U16(1);
  out.U16(24);
  WriteFourCCWord(out, handler);
  out.U32(video.width * video.height * 3);
  out.U32(xPels);
  out.U32(yPels);
  out.U32(0);
  out.U32(0);
  out.Bytes(video.codecPrivate, privateLength);
  out.CloseChunk(strf);
  WriteReserve(out, positions);
  out.CloseChunk(list);
  return positions;
}

AviStrlPositions WriteAviAudioStrl(RiffBuffer& out, const AviAudioStream& audio) {
  AviStrlPositions positions;
  const size_t list = out.OpenList("strl");
  const uint32_t scale = AviAudioScale(audio);
  const uint32_t timeScale = AviAudioTimeScale(audio);
  const uint32_t rate = AviAudioRate(audio);
  positions.strh = out.OpenChunk("strh");
  out.FourCC("auds");
  out.U32(0);  // handler
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  out.U32(1);  // initial frames
  out.U32(timeScale);
  out.U32(rate);
  out.U32(0);  // start
  out.U32(0);  // length, patched
  out.U32(0);  // suggested buffer size, patched
  out.U32(0xFFFFFFFFu);
  out.U32(scale);
  out.Zeros(8);
  out.CloseChunk(positions.strh);
  const size_t strf = out.OpenChunk("strf");
  WriteWaveFormat(out, audio);
  out.CloseChunk(strf);
  WriteReserve(out, positions);
  out.CloseChunk(list);
  return positions;
}

size_t WriteAviOdml(RiffBuffer& out, uint32_t totalFrames) {
  const size_t list = out.OpenList("odml");
  const size_t dmlh = out.OpenChunk("dmlh");
  out.U32(totalFrames);
  out.Zeros(244);
  out.CloseChunk(dmlh);
  out.CloseChunk(list);
  return dmlh;
}

void WriteAviInfo(RiffBuffer& out) {
  char text[64];
  const int length = std::snprintf(text, sizeof(text), kSoftwareFormat, kSoftwareVersion);
  const size_t list = out.OpenList("INFO");
  const size_t isft = out.OpenChunk("ISFT");
  out.Bytes(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length) + 1);
  out.CloseChunk(isft);
  out.CloseChunk(list);
}

void WriteAviStdIndex(RiffBuffer& out, const char* indexId, const char* chunkId, uint64_t baseOffset,
                      const AviStdIndexEntry* entries, uint32_t count) {
  const size_t at = out.OpenChunk(indexId);
  out.U16(2);  // longs per entry
  out.U8(0);   // sub-type
  out.U8(1);   // index of chunks
  out.U32(count);
  out.FourCC(chunkId);
  out.U64(baseOffset);
  out.U32(0);
  for (uint32_t i = 0; i < count; ++i) {
    out.U32(entries[i].offset + 8);  // the data, after the chunk header
    out.U32(entries[i].size);
  }
  out.CloseChunk(at);
}

void WriteAviSuperIndex(RiffBuffer& out, const char* chunkId, const AviSuperIndexEntry* entries, uint32_t count) {
  const size_t at = out.OpenChunk("indx");
  out.U16(4);  // longs per entry
  out.U8(0);   // sub-type
  out.U8(0);   // index of indexes
  out.U32(count);
  out.FourCC(chunkId);
  out.Zeros(12);
  for (uint32_t i = 0; i < kAviSuperIndexSlots; ++i) {
    const AviSuperIndexEntry entry = i < count ? entries[i] : AviSuperIndexEntry{};
    out.U64(entry.offset);
    out.U32(entry.size);
    out.U32(entry.duration);
  }
  out.CloseChunk(at);
}

void WriteAviIdx1(RiffBuffer& out, const AviLegacyEntry* entries, uint32_t count, const char* audioChunkId) {
  const size_t at = out.OpenChunk("idx1");
  for (uint32_t i = 0; i < count; ++i) {
    const bool audio = (entries[i].offset & kAviAudioEntry) != 0;
    out.FourCC(audio ? audioChunkId : "00dc");
    out.U32((entries[i].size & kAviNotKeyFrame) ? 0 : 0x10);
    out.U32(entries[i].offset & ~kAviAudioEntry);
    out.U32(entries[i].size & ~kAviNotKeyFrame);
  }
  out.CloseChunk(at);
}

}  // namespace orx::mux
