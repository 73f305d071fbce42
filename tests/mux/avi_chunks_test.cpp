// The AVI chunk writers against bytes worked out by hand from the field layouts: the main
// header, the stream headers and formats (bitmap header and the wave formats by audio kind), the
// OpenDML header, the software name and the three kinds of index.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "mux/avi/avi_chunks.h"
#include "mux/parse/es_info.h"
#include "tests/mux/hex_bytes.h"

namespace orx::mux {
namespace {

using test::Bytes;
using test::Hex;
using test::Zeros;

// Bytes turns quoted letters into their ASCII codes and the rest into plain hex, so numbers stand
// in little-endian order: 40000 is 0x9C40 and reads 409C0000. The chunk is the first thing in the
// buffer, hence the returned offset 0.
TEST(AviChunks, MainHeader) {
  RiffBuffer out;
  EXPECT_EQ(WriteAvih(out, {.microsPerFrame = 40000, .totalFrames = 0, .streams = 2, .width = 720, .height = 576}), 0u);
  EXPECT_EQ(Hex(out), Bytes("'avih' 38000000 409C0000 00000000 00000000 10080000 00000000 00000000 02000000 00000000"
                            "D0020000 40020000") + Zeros(16));
}

TEST(AviChunks, VideoStreamList) {
  RiffBuffer out;
  const AviStrlPositions at = WriteAviVideoStrl(
      out, {.codec = kVideoMpeg2, .rateNum = 25, .rateDen = 1, .width = 720, .height = 576, .aspectX = 4, .aspectY = 3});
  // The list's size leaves out its own 8-byte header: the buffer holds 12 + 64 + 48 + 4128 = 4252
  // bytes, and 4252 - 8 = 4244 = 0x1094.
  EXPECT_EQ(Hex(out, 0, 12), Bytes("'LIST' 94100000 'strl'"));
  EXPECT_EQ(at.strh, 12u);
  EXPECT_EQ(Hex(out, 12, 64), Bytes("'strh' 38000000 'vids' 'MPEG' 00000000 0000 0000 00000000 01000000 19000000"
                                    "00000000 00000000 00000000 10270000 00000000 0000 0000 D002 4002"));
  // Pixels per metre: (3 x 720 + 8) >> 4 = 135 and (4 x 576 + 8) >> 4 = 144, over their divisor 9.
  EXPECT_EQ(Hex(out, 76, 48), Bytes("'strf' 28000000 28000000 D0020000 40020000 0100 1800 'MPEG' 00FC1200"
                                    "0F000000 10000000 00000000 00000000"));
  // The JUNK chunk's 0x1018 = 4120 data bytes equal the size of an 'indx' chunk, so a super index
  // fits in its place without moving anything after it.
  EXPECT_EQ(at.junk, 124u);
  EXPECT_EQ(Hex(out, 124), Bytes("'JUNK' 18100000") + Zeros(4120));
}

// A WMV9 decoder reads its sequence header from the bytes after the bitmap header, which the
// header's size and the chunk's size count; codecs that carry their headers in the stream keep
// the 40-byte form.
TEST(AviChunks, Wmv9SequenceHeaderFollowsTheBitmapHeader) {
  const uint8_t sequenceHeader[4] = {0x4B, 0xF1, 0xD2, 0x09};
  struct Row {
    int32_t codec;
    const char* strf;
  };
  // With four private bytes both sizes read 40 + 4 = 44 = 0x2C. The MPEG-4 row is handed the same
  // bytes and must leave them out. The image size is 352 x 288 x 3 = 304128 = 0x4A400, and the
  // pixel densities 66 and 72 reduce by 6 to 11 and 12.
  for (const Row row : {Row{kVideoWmv9, "'strf' 2C000000 2C000000 60010000 20010000 0100 1800 'WMV3' 00A40400"
                                        "0B000000 0C000000 00000000 00000000 4BF1D209"},
                        Row{kVideoMpeg4, "'strf' 28000000 28000000 60010000 20010000 0100 1800 'DIVX' 00A40400"
                                         "0B000000 0C000000 00000000 00000000"}}) {
    RiffBuffer out;
    const AviStrlPositions at = WriteAviVideoStrl(
        out, {.codec = row.codec, .rateNum = 25, .rateDen = 1, .width = 352, .height = 288, .aspectX = 4,
              .aspectY = 3, .codecPrivate = sequenceHeader, .codecPrivateLength = 4});
    const std::string strf = Bytes(row.strf);
    // The expected text has two hex digits a byte, so half its length is the chunk's size, header
    // included.
    EXPECT_EQ(Hex(out, 76, strf.size() / 2), strf) << row.codec;
    EXPECT_EQ(at.junk, 76 + strf.size() / 2) << row.codec;
  }
}

TEST(AviChunks, VideoHandlerByCodec) {
  struct Row {
    int32_t codec;
    const char* handler;
  };
  for (const Row row : {Row{kVideoMpeg4, "DIVX"}, Row{kVideoWmv9, "WMV3"}, Row{kVideoH264, "H264"},
                        Row{kVideoMpeg2, "MPEG"}, Row{kVideoMpeg1, "MPEG"}, Row{kVideoVc1, "MPEG"}}) {
    RiffBuffer out;
    WriteAviVideoStrl(out, {.codec = row.codec, .rateNum = 30000, .rateDen = 1001, .width = 352, .height = 288});
    // The handler follows the 12-byte list header, the 8-byte chunk header and 'vids', at offset
    // 24. The same code must stand in the bitmap header, 24 bytes into the format chunk at 76.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()) + 24, 4), row.handler) << row.codec;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()) + 76 + 24, 4), row.handler) << row.codec;
  }
}

// The audio stream header and wave format by audio kind.
struct AudioRow {
  const char* name;
  uint32_t kind;
  // When false the writer gets a null format and must fall back to 48 kHz, 16-bit stereo figures
  // in the wave format.
  bool withFormat;
  MuxAudioFormat format;
  uint32_t bytesPerSecond;
  std::string strh;  // scale, rate ... sample size
  std::string strf;  // the chunk's data
};

MuxAudioFormat WmaFormat() {
  MuxAudioFormat format;
  format.formatTag = kWmaFormatTag;
  format.channels = 2;
  format.sampleRate = 44100;
  format.bitsPerSample = 16;
  // 128000 bits a second are the 16000 bytes a second the table's WMA rows pass.
  format.bitrate = 128000;
  format.blockAlign = 0x0B9D;
  format.extraSize = 10;
  const uint8_t extra[10] = {0x00, 0x88, 0x00, 0x00, 0x0F, 0x00, 0x9D, 0x0B, 0x00, 0x00};
  std::copy(extra, extra + 10, format.extra);
  return format;
}

// Our coder's record at 48 kHz and 128 kbit/s: 2048 samples a block of 683 bytes.
MuxAudioFormat OurWmaFormat() {
  MuxAudioFormat format = WmaFormat();
  format.sampleRate = 48000;
  // 2048 samples at 48 kHz last 42.67 ms, in which 16000 bytes a second give 682.7 bytes, rounded
  // up to 683. In the record below, 2048 reads 00 08 00 00 and 683 reads AB 02.
  format.blockAlign = 683;
  const uint8_t extra[10] = {0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0xAB, 0x02, 0x00, 0x00};
  std::copy(extra, extra + 10, format.extra);
  return format;
}

TEST(AviChunks, AudioStreamListByKind) {
  // Rate over scale gives the units a second: PCM counts 4-byte sample frames (192000 / 4 = 48000)
  // and MPEG audio single bytes. WMA counts blocks: by bytes, 16000 / 2973, or by samples, 48000 /
  // 2048, when the record's figures agree with the byte rate.
  const AudioRow rows[] = {
      {"Lpcm48Stereo", kAudioLpcm, true, MuxAudioFormat{}, 192000, "04000000 00EE0200 00000000 00000000 00000000 FFFFFFFF 04000000",
       "0100 0200 80BB0000 00EE0200 0400 1000 0000"},
      {"LpcmWithoutFormat", kAudioLpcm, false, MuxAudioFormat{}, 192000,
       "04000000 00EE0200 00000000 00000000 00000000 FFFFFFFF 04000000", "0100 0200 80BB0000 00EE0200 0400 1000 0000"},
      {"Mp2At192k", kAudioMpegLayer12, true, MuxAudioFormat{}, 24000,
       "01000000 C05D0000 00000000 00000000 00000000 FFFFFFFF 01000000",
       "5000 0200 80BB0000 C05D0000 0100 0000 1600 0200 00EE0200 0100" + Zeros(14)},
      {"Mp3At128k", kAudioMpegLayer3, true, MuxAudioFormat{}, 16000,
       "01000000 803E0000 00000000 00000000 00000000 FFFFFFFF 01000000",
       "5500 0200 80BB0000 803E0000 0100 0000 0C00 0100 00000000 0100 0100 0000"},
      {"WmaWithItsPrivateBytes", kAudioOther, true, WmaFormat(), 16000,
       "9D0B0000 803E0000 00000000 00000000 00000000 FFFFFFFF 9D0B0000",
       "6101 0200 44AC0000 803E0000 9D0B 1000 0A00 00880000 0F00 9D0B 0000"},
      // A record whose samples per block the byte rate bears out: a block lasts them exactly.
      {"WmaTimedBySamplesPerBlock", kAudioOther, true, OurWmaFormat(), 16000,
       "00080000 80BB0000 00000000 00000000 00000000 FFFFFFFF AB020000",
       "6101 0200 80BB0000 803E0000 AB02 1000 0A00 00080000 0100 AB02 0000"},
      {"OtherWithoutFormat", kAudioOther, false, MuxAudioFormat{}, 16000,
       "01000000 803E0000 00000000 00000000 00000000 FFFFFFFF 01000000", "0000 0200 80BB0000 00EE0200 0400 1000 0000"},
  };
  for (const AudioRow& row : rows) {
    SCOPED_TRACE(row.name);
    RiffBuffer out;
    const AviStrlPositions at = WriteAviAudioStrl(out, {row.kind, row.withFormat ? &row.format : nullptr, row.bytesPerSecond});
    EXPECT_EQ(at.strh, 12u);
    EXPECT_EQ(Hex(out, 12, 28), Bytes("'strh' 38000000 'auds' 00000000 00000000 0000 0000 01000000"));
    // These 28 bytes run from the scale to the sample size. The stream length, the fourth field,
    // is still zero here.
    EXPECT_EQ(Hex(out, 40, 28), Bytes(row.strh));
    EXPECT_EQ(Hex(out, 68, 8), Zeros(8)) << "an empty frame rectangle";
    const std::string strf = Bytes(row.strf);
    // Only the low byte of the size is built from the row, which is enough while a wave format
    // stays under 256 bytes; the longest here is 40.
    EXPECT_EQ(Hex(out, 76, 8), Bytes("'strf'") + Hex(std::vector<uint8_t>{static_cast<uint8_t>(strf.size() / 2), 0, 0, 0}.data(), 4));
    EXPECT_EQ(Hex(out, 84, strf.size() / 2), strf);
    EXPECT_EQ(Hex(out, at.junk, 8), Bytes("'JUNK' 18100000"));
    // Every format in the table has an even length, so no pad byte comes between it and the JUNK
    // chunk.
    EXPECT_EQ(at.junk, 84 + strf.size() / 2);
    EXPECT_EQ(out.Size(), at.junk + 8 + 4120);
  }
}

TEST(AviChunks, OpenDmlHeaderAndSoftwareName) {
  RiffBuffer out;
  // The result is the offset of the 'dmlh' chunk inside the list, past the 12 bytes of 'LIST',
  // size and type. The 248 data bytes are the frame total and 244 zeros.
  EXPECT_EQ(WriteAviOdml(out, 0x1234), 12u);
  EXPECT_EQ(Hex(out), Bytes("'LIST' 04010000 'odml' 'dmlh' F8000000 34120000") + Zeros(244));
  RiffBuffer info;
  WriteAviInfo(info);
  // The text's size counts its closing zero, 19 + 1 = 20 bytes, and the list's size is 4 + 8 + 20
  // = 32.
  EXPECT_EQ(Hex(info), Bytes("'LIST' 20000000 'INFO' 'ISFT' 14000000 'Pelkor 9.14.0.60629' 00"));
}

TEST(AviChunks, StandardIndex) {
  // Entries hold the offset of a chunk's header from the base, but the index must point at its
  // data, 8 bytes on: 0 becomes 8 and 108 becomes 116 = 0x74. The not-key mark is the top bit of
  // the size, so 81 reads 51000080.
  const AviStdIndexEntry entries[] = {{0, 100}, {108, 81 | kAviNotKeyFrame}};
  for (const char* id : {"ix00", "ix01"}) {
    RiffBuffer out;
    WriteAviStdIndex(out, id, id[3] == '0' ? "00dc" : "01wb", 0x2000, entries, 2);
    EXPECT_EQ(Hex(out), Bytes(std::string("'") + id + "' 28000000 0200 00 01 02000000 '" + (id[3] == '0' ? "00dc" : "01wb") +
                              "' 0020000000000000 00000000 08000000 64000000 74000000 51000080"));
  }
}

TEST(AviChunks, SuperIndexFillsTheReserve) {
  // The second offset needs more than 32 bits, so a writer that cut it short would fail here. The
  // first size, 48, is a whole standard index of two entries: 32 bytes ahead of them and 2 x 8.
  const AviSuperIndexEntry entries[] = {{0x12345, 48, 2}, {0x100000000ull, 8032, 8000}};
  RiffBuffer out;
  WriteAviSuperIndex(out, "01wb", entries, 2);
  ASSERT_EQ(out.Size(), 8u + kAviSuperIndexReserve);
  EXPECT_EQ(Hex(out, 0, 64), Bytes("'indx' 18100000 0400 00 00 02000000 '01wb'") + Zeros(12) +
                                 Bytes("4523010000000000 30000000 02000000 0000000001000000 601F0000 401F0000"));
  // The chunk keeps its full size however few entries are used: 24 bytes and room for 256 entries
  // of 16, of which 254 stay zero.
  EXPECT_EQ(Hex(out, 64), Zeros(254 * 16));
}

TEST(AviChunks, LegacyIndex) {
  // Marks travel inside the numbers: the audio mark in the offset, the not-key mark in the size.
  // Both must be stripped on writing, the first choosing the given audio id over '00dc', the
  // second clearing the 0x10 flag.
  const AviLegacyEntry entries[] = {{4, 100}, {0x70 | kAviAudioEntry, 50}, {0xA4, 0x201 | kAviNotKeyFrame}};
  RiffBuffer out;
  WriteAviIdx1(out, entries, 3, "01wb");
  EXPECT_EQ(Hex(out), Bytes("'idx1' 30000000 '00dc' 10000000 04000000 64000000 '01wb' 10000000 70000000 32000000"
                            "'00dc' 00000000 A4000000 01020000"));
  RiffBuffer alone;
  // A file with audio alone names its chunks '00wb', so the id comes from the caller and not from
  // the entry.
  WriteAviIdx1(alone, entries + 1, 1, "00wb");
  EXPECT_EQ(Hex(alone), Bytes("'idx1' 10000000 '00wb' 10000000 70000000 32000000"));
}

}  // namespace
}  // namespace orx::mux
