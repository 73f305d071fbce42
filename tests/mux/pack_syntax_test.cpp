// Byte vectors of the system-layer writers and of the pack layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mux/syntax/pack_layout.h"
#include "mux/syntax/pack_syntax.h"

namespace orx::mux {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(const uint8_t* data, size_t length) { return Bytes(data, data + length); }

// Reads the 33-bit value of a 5-byte timestamp field and checks its marker bits.
uint64_t ReadTimestamp(const uint8_t* p, uint32_t* prefix = nullptr) {
  // The lowest bits of bytes 0, 2 and 4 are markers that must be 1; they are not part of the
  // value.
  EXPECT_EQ(p[0] & 1, 1);
  EXPECT_EQ(p[2] & 1, 1);
  EXPECT_EQ(p[4] & 1, 1);
  // The top four bits tell what the stamp is: 2 for a PTS alone, 3 for a PTS with a DTS after it,
  // 1 for that DTS.
  if (prefix) *prefix = p[0] >> 4;
  // The value is put together from 3 + 8 + 7 + 8 + 7 bits. For 21 00 05 BF 21 that is 2 << 15 =
  // 65536, plus 191 << 7 = 24448, plus 16, which makes 90000.
  return (static_cast<uint64_t>(p[0] >> 1) & 7) << 30 | static_cast<uint64_t>(p[1]) << 22 |
         static_cast<uint64_t>(p[2] >> 1) << 15 | static_cast<uint64_t>(p[3]) << 7 | p[4] >> 1;
}

// SCR base and extension of an MPEG-2 pack header.
void ReadScr(const uint8_t* p, uint64_t& base, uint32_t& extension) {
  // The base lies in runs of 3, 15 and 15 bits with a marker bit after each, so bytes 4 and 6 each
  // give bits on both sides of a marker.
  base = (static_cast<uint64_t>(p[4] >> 3) & 7) << 30 | static_cast<uint64_t>(p[4] & 3) << 28 |
         static_cast<uint64_t>(p[5]) << 20 | static_cast<uint64_t>(p[6] >> 3) << 15 |
         static_cast<uint64_t>(p[6] & 3) << 13 | static_cast<uint64_t>(p[7]) << 5 | p[8] >> 3;
  // Nine bits of extension: two from the end of byte 8, seven from the top of byte 9.
  extension = (p[8] & 3u) << 7 | p[9] >> 1;
}

TEST(PackSyntax, PackHeaderClock) {
  struct Case {
    uint64_t scr;
    uint64_t base;
    uint32_t extension;
  };
  // The base is the 27 MHz clock divided by 300, the extension the remainder: 27000000 gives 90000
  // and 0. The clock 299 shows that the extension counts to its top before the base moves, and the
  // last case fills all 33 bits of the base.
  for (const Case& c : {Case{27000000, 90000, 0}, Case{0, 0, 0}, Case{299, 0, 299},
                        Case{(1ull << 33) * 300 - 1, (1ull << 33) - 1, 299}}) {
    uint8_t pack[16];
    ASSERT_EQ(CPackSyntax::WritePackHeader(pack, true, c.scr, 1260000, 0), 14u);
    uint64_t base;
    uint32_t extension;
    ReadScr(pack, base, extension);
    EXPECT_EQ(base, c.base) << c.scr;
    EXPECT_EQ(extension, c.extension) << c.scr;
    // The first two bits are 01, which marks an MPEG-2 pack, and the marker after the top three
    // SCR bits is set.
    EXPECT_EQ(pack[4] & 0xC4, 0x44);
    // mux_rate in 50-byte units, then the marker bits and no stuffing.
    EXPECT_EQ((pack[10] << 14 | pack[11] << 6 | pack[12] >> 2), 25200);
    EXPECT_EQ(pack[12] & 3, 3);
    EXPECT_EQ(pack[13], 0xF8);
  }
  uint8_t mpeg1[12];
  // An MPEG-1 header is 12 bytes and holds just the 90 kHz clock, in the 5-byte layout of a PTS,
  // so ReadTimestamp can read it.
  ASSERT_EQ(CPackSyntax::WritePackHeader(mpeg1, false, 27000000, 174300, 0), 12u);
  uint32_t prefix;
  EXPECT_EQ(ReadTimestamp(mpeg1 + 4, &prefix), 90000u);
  EXPECT_EQ(prefix, 2u);
  // The 22-bit rate lies between two marker bits as 7 + 8 + 7 bits: 174300 / 50 = 3486.
  EXPECT_EQ(((mpeg1[9] & 0x7F) << 15 | mpeg1[10] << 7 | mpeg1[11] >> 1), 3486);
  // A rate between two 50-byte steps is stated as the step above it: a pack header may not
  // claim less than the stream's rate.
  ASSERT_EQ(CPackSyntax::WritePackHeader(mpeg1, false, 0, 174301, 0), 12u);
  EXPECT_EQ(((mpeg1[9] & 0x7F) << 15 | mpeg1[10] << 7 | mpeg1[11] >> 1), 3487);
  uint8_t mpeg2[16];
  ASSERT_EQ(CPackSyntax::WritePackHeader(mpeg2, true, 0, 1260001, 0), 14u);
  EXPECT_EQ((mpeg2[10] << 14 | mpeg2[11] << 6 | mpeg2[12] >> 2), 25201);
}

TEST(PackSyntax, PesHeaders) {
  struct Case {
    const char* name;
    uint32_t mpeg2, hasPts, hasDts, hasStd;
    Bytes expected;
  };
  // The values set in the loop show up as follows: length 2000 is 07 D0, PTS 90000 ends in 05 BF
  // 21, DTS 87000 in 05 A7 B1. The P-STD field 60 E8 is the prefix 01, scale 1 and size 232.
  // MPEG-2 puts it after the stamps behind the extension flags 1E, and counts everything in the
  // header data length (5, 10, 8 or 0). MPEG-1 puts it before the stamps, and a header with
  // neither ends in 0F.
  const std::vector<Case> cases = {
      {"mpeg2 pts", 1, 1, 0, 0, {0, 0, 1, 0xE0, 0x07, 0xD0, 0x81, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21}},
      {"mpeg2 pts dts", 1, 1, 1, 0,
       {0, 0, 1, 0xE0, 0x07, 0xD0, 0x81, 0xC0, 0x0A, 0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xA7, 0xB1}},
      {"mpeg2 pts std", 1, 1, 0, 1,
       {0, 0, 1, 0xE0, 0x07, 0xD0, 0x81, 0x81, 0x08, 0x21, 0x00, 0x05, 0xBF, 0x21, 0x1E, 0x60, 0xE8}},
      {"mpeg2 none", 1, 0, 0, 0, {0, 0, 1, 0xE0, 0x07, 0xD0, 0x81, 0x00, 0x00}},
      {"mpeg1 pts", 0, 1, 0, 0, {0, 0, 1, 0xE0, 0x07, 0xD0, 0x21, 0x00, 0x05, 0xBF, 0x21}},
      {"mpeg1 pts dts std", 0, 1, 1, 1,
       {0, 0, 1, 0xE0, 0x07, 0xD0, 0x60, 0xE8, 0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xA7, 0xB1}},
      {"mpeg1 none", 0, 0, 0, 0, {0, 0, 1, 0xE0, 0x07, 0xD0, 0x0F}},
  };
  for (const Case& c : cases) {
    PesHeaderSpec spec;
    spec.mpeg2 = c.mpeg2;
    spec.streamId = 0xE0;
    spec.hasPts = c.hasPts;
    spec.hasDts = c.hasDts;
    spec.hasStd = c.hasStd;
    spec.stdScale = 1;
    spec.stdSize = 232;
    spec.pts = 90000;
    spec.dts = 87000;
    // The packet length goes into the header as given; no payload is written here.
    spec.pesLength = 2000;
    uint8_t buffer[64];
    const size_t length = CPackSyntax::WritePesHeader(buffer, spec);
    // The length worked out ahead must agree with the bytes written for every mix of fields, or a
    // payload placed by it would overlap the header or leave a gap.
    EXPECT_EQ(length, CPackSyntax::PesHeaderLength(spec)) << c.name;
    EXPECT_EQ(Written(buffer, length), c.expected) << c.name;
  }
  // Stuffing bytes follow the MPEG-2 optional fields and are counted in the header data length.
  PesHeaderSpec stuffed;
  stuffed.streamId = 0xC0;
  stuffed.hasPts = 1;
  stuffed.stuffing = 3;
  uint8_t buffer[32];
  // 9 fixed bytes, 5 of PTS and 3 of stuffing make 17; the data length at byte 8 counts the last
  // two, 8. The stuffing therefore starts at byte 14.
  ASSERT_EQ(CPackSyntax::WritePesHeader(buffer, stuffed), 17u);
  EXPECT_EQ(buffer[8], 8);
  EXPECT_EQ(Written(buffer + 14, 3), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(PackSyntax, DvdSystemHeader) {
  SystemHeaderInfo info;
  info.rate = 1260000;
  info.packetRateRestriction = 1;
  info.allVideo = 1;
  info.allAudio = 1;
  info.videoCount = 1;
  info.audioCount = 1;
  info.videoLock = 1;
  info.audioLock = 1;
  info.videoScale = 1;
  // With scale 1 the bound counts units of 1024 bytes, with scale 0 units of 128: 232 gives 237568
  // bytes for video, 32 gives 4096 for audio.
  info.videoBound = 232;
  info.audioScale = 0;
  info.audioBound = 32;
  uint8_t buffer[64];
  const size_t length = CPackSyntax::WriteSystemHeader(buffer, info);
  EXPECT_EQ(length, 18u);
  // The length 0x0C counts the bytes after itself, 18 - 6. The rate bound 80 C4 E1 is 25200 units
  // of 50 bytes between two marker bits. The entries B9 and B8 stand for all video and all audio
  // streams.
  EXPECT_EQ(Written(buffer, length), (Bytes{0, 0, 1, 0xBB, 0x00, 0x0C, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF,
                                            0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20}));
  // Without the two "all" entries the streams are named by their own ids, and private stream 1
  // adds a third entry: 12 bytes plus three entries of 3 make 21.
  info.allVideo = 0;
  info.allAudio = 0;
  info.private1Entry = 1;
  EXPECT_EQ(CPackSyntax::WriteSystemHeader(buffer, info), 21u);
  EXPECT_EQ(buffer[12], 0xE0);
  EXPECT_EQ(buffer[15], 0xC0);
  EXPECT_EQ(buffer[18], 0xBD);
}

TEST(PackSyntax, Crc32AndTables) {
  const char* check = "123456789";
  // The well-known check value of the MPEG-2 form of CRC-32, which takes bits highest first and
  // does not invert the result.
  EXPECT_EQ(CPackSyntax::Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);

  uint8_t pat[32];
  // One pointer byte, 12 bytes of section and 4 of CRC. The section length 0x0D counts what
  // follows it, CRC included, and the last two bytes of the head give the PMT's PID, 0x1D0.
  ASSERT_EQ(CPackSyntax::WritePat(pat, 0), 17u);
  const Bytes patHead{0x00, 0x00, 0xB0, 0x0D, 0xAA, 0xBB, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0xD0};
  EXPECT_EQ(Written(pat, 13), patHead);
  // The CRC starts at byte 1, since the pointer byte is not part of the section, and is stored
  // highest byte first.
  const uint32_t crc = CPackSyntax::Crc32(pat + 1, 12);
  EXPECT_EQ(Written(pat + 13, 4), (Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
  // A section followed by its CRC has a zero CRC residue.
  EXPECT_EQ(CPackSyntax::Crc32(pat + 1, 16), 0u);

  PmtSpec spec;
  spec.frameRateValue = 29;
  spec.levelCode = 8;
  spec.audioStreamType = 0x04;
  spec.audioLayerCode = 2;
  spec.videoStreamType = 0x02;
  spec.pcrPid = kVideoPid;
  uint8_t pmt[64];
  ASSERT_EQ(CPackSyntax::WritePmt(pmt, spec), 35u);
  // The PCR PID and the video entry carry the same FD E0, as pcrPid is the video's. In the video
  // descriptor 0x22 holds frame rate code 4 for the value 29, and 0x48 ends in the level code 8.
  // In the audio descriptor A7 holds layer code 2. The length 0x1F is 35 less the pointer byte and
  // the 3 bytes up to the length's end.
  const Bytes pmtBody{0x00, 0x02, 0xB0, 0x1F, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xFD, 0xE0, 0xF0, 0x00,
                      0x02, 0xFD, 0xE0, 0xF0, 0x05, 0x02, 0x03, 0x22, 0x48, 0x5F,
                      0x04, 0xFD, 0x10, 0xF0, 0x03, 0x03, 0x01, 0xA7};
  EXPECT_EQ(Written(pmt, 31), pmtBody);
  EXPECT_EQ(CPackSyntax::Crc32(pmt + 1, 34), 0u);

  struct RateCase {
    uint32_t fps, code;
  };
  // Rates are given by their whole part, so 23, 29 and 59 stand for the 1001-divided rates. A rate
  // outside the table, such as 12, gets code 4.
  for (const RateCase& c : {RateCase{23, 1}, RateCase{24, 2}, RateCase{25, 3}, RateCase{29, 4}, RateCase{30, 5},
                            RateCase{50, 6}, RateCase{59, 7}, RateCase{60, 8}, RateCase{12, 4}})
    EXPECT_EQ(CPackSyntax::FrameRateCode(c.fps), c.code) << c.fps;
}

// Gives each test a layout set up for 2048-byte MPEG-2 packs with one video and one audio stream.
// desc_ points into pack_, so pack_ must not be resized, and a test that changes config_ has to
// call SetConfig again. The buffer starts as 0xEE, so bytes the layout leaves unwritten show up.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.packSize = 2048;
    config_.mpeg2 = 1;
    config_.audioStreamId = 0xC0;
    config_.systemHeader.videoCount = 1;
    config_.systemHeader.audioCount = 1;
    config_.systemHeader.allVideo = 1;
    config_.systemHeader.allAudio = 1;
    config_.systemHeader.videoScale = 1;
    config_.systemHeader.videoBound = 232;
    config_.systemHeader.audioBound = 32;
    config_.systemHeader.rate = 1260000;
    layout_.SetConfig(config_);
    desc_.data = pack_.data();
    desc_.muxRate = 1260000;
    // The pack's clock in 27 MHz ticks: one second.
    desc_.position = 27000000;
    desc_.kind = kPackVideo;
  }

  // Fills a video pack with a timestamped sample so that `free` bytes stay unused.
  void FillVideoPack(uint32_t free) {
    layout_.BeginPack(desc_, false, 6);
    // Far longer than a pack, so the sample does not end in this one and the unused room comes
    // from the short payload alone.
    layout_.SetSampleLength(100000);
    layout_.SetTimestamps(true, 900000, 897000);
    // The free space is asked for after the stamps are set, because they take header room; asked
    // earlier it would be too large.
    const std::vector<uint8_t> payload(layout_.FreeSpace() - free, 0x55);
    layout_.AppendPayload(payload.data(), payload.size());
    layout_.FinishPack();
  }

  PackConfig config_;
  CPackLayout layout_;
  MuxWriteDesc desc_;
  std::vector<uint8_t> pack_ = std::vector<uint8_t>(2048, 0xEE);
};

TEST_F(LayoutTest, UnusedRoomBecomesStuffingOrPadding) {
  struct Case {
    uint32_t free;
    uint32_t headerStuffing;
    bool padding;
  };
  // 7 and 8 are the two sides of the limit: up to 7 bytes go into the PES header as stuffing,
  // while 8 become a padding packet, 6 bytes of header and 2 of filling.
  for (const Case& c : {Case{0, 0, false}, Case{5, 5, false}, Case{7, 7, false}, Case{8, 0, true}}) {
    FillVideoPack(c.free);
    const uint8_t* pes = pack_.data() + 14;
    ASSERT_EQ(Written(pes, 4), (Bytes{0, 0, 1, 0xE0})) << c.free;
    // PTS and DTS take 5 bytes each, and stuffing adds to the same count: 15 for 5 free bytes, 17
    // for 7.
    EXPECT_EQ(pes[8], 10 + c.headerStuffing) << c.free;
    const size_t pesLength = pes[4] << 8 | pes[5];
    if (c.padding) {
      // Pack header, the 6 bytes up to the length field and the PES length end at 2040, where the
      // padding packet starts.
      EXPECT_EQ(14 + 6 + pesLength, 2048 - c.free);
      const uint8_t* padding = pack_.data() + 2048 - c.free;
      EXPECT_EQ(Written(padding, 6), (Bytes{0, 0, 1, 0xBE, 0, uint8_t(c.free - 6)})) << c.free;
    } else {
      EXPECT_EQ(14 + 6 + pesLength, 2048u) << c.free;
    }
  }
}

TEST_F(LayoutTest, EmptyPackIsHeaderAndPadding) {
  layout_.BeginPack(desc_, true, 6);
  // False says that no payload went in, yet the pack is still completed: the 14-byte header and
  // one padding packet over the rest, 2048 - 14 - 6 = 2028 = 0x07EC.
  EXPECT_FALSE(layout_.FinishPack());
  EXPECT_EQ(Written(pack_.data(), 4), (Bytes{0, 0, 1, 0xBA}));
  EXPECT_EQ(Written(pack_.data() + 14, 6), (Bytes{0, 0, 1, 0xBE, 0x07, 0xEC}));  // 2028 bytes of padding
  for (size_t i = 20; i < 2048; ++i) ASSERT_EQ(pack_[i], 0xFF) << i;
}

TEST_F(LayoutTest, SystemHeaderPrecedesThePacket) {
  layout_.BeginPack(desc_, true, 6);
  layout_.AddSystemHeader();
  layout_.AddSystemHeader();  // once per pack
  layout_.SetSampleLength(10);
  EXPECT_EQ(layout_.SampleRemaining(), 10);
  // False means there is no DTS, so the 0 after the PTS is not written.
  layout_.SetTimestamps(false, 1000, 0);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The sample goes in as two pieces; the remaining count falls from 10 to 6 to 0, and the payload
  // must come out joined.
  layout_.AppendPayload(data, 4);
  EXPECT_EQ(layout_.SampleRemaining(), 6);
  layout_.AppendPayload(data + 4, 6);
  EXPECT_EQ(layout_.SampleRemaining(), 0);
  ASSERT_TRUE(layout_.FinishPack());
  EXPECT_EQ(Written(pack_.data() + 14, 4), (Bytes{0, 0, 1, 0xBB}));
  // The PES packet starts right after one 18-byte system header; a second one would move it.
  const uint8_t* pes = pack_.data() + 14 + 18;
  EXPECT_EQ(Written(pes, 4), (Bytes{0, 0, 1, 0xE0}));
  EXPECT_EQ(pes[7], 0x81);  // PTS only, P-STD extension
  const size_t headerLength = 9 + pes[8];
  EXPECT_EQ(Written(pes + headerLength, 10), Written(data, 10));
}

// The navigation pack's system header gives each private stream the bound its packets need:
// private stream 1 the audio's (4 KB, as its PES headers state) when it carries the audio, else
// none; private stream 2 the 2 KB of one pack's navigation data. Both were 0.
TEST_F(LayoutTest, NavigationPack) {
  const struct {
    uint32_t audioStreamId;
    Bytes entries;
  } rows[] = {
      {0xC0, {0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xC0, 0x00, 0xBF, 0xE0, 0x02}},
      {0xBD, {0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xC0, 0x20, 0xBF, 0xE0, 0x02}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.audioStreamId);
    config_.audioStreamId = row.audioStreamId;
    layout_.SetConfig(config_);
    // The two times are in 90 kHz ticks and are looked for again in the PCI packet below.
    ASSERT_TRUE(layout_.WriteNavPack(desc_, NavInfo{1, 90000, 135045}));
    const uint8_t* p = pack_.data();
    EXPECT_EQ(Written(p + 14, 4), (Bytes{0, 0, 1, 0xBB}));
    EXPECT_EQ(p[14 + 5], 18);  // 6 + 4 entries
    EXPECT_EQ(Written(p + 14 + 12, 12), row.entries);
  }
  // The checks from here on read the pack of the last row. PCI starts at 38: 14 bytes of pack
  // header and 24 of system header, which is 12 plus four entries of 3.
  const uint8_t* p = pack_.data();
  const uint8_t* pci = p + 38;
  EXPECT_EQ(Written(pci, 6), (Bytes{0, 0, 1, 0xBF, 0x03, 0xD4}));
  EXPECT_EQ(pci[6], 0x00);
  EXPECT_EQ(pci[6 + 5], 0x40);
  // The start and end times as 32-bit values, highest byte first: 90000 is 0x15F90 and 135045 is
  // 0x20F85.
  EXPECT_EQ(Written(pci + 6 + 13, 8), (Bytes{0, 1, 0x5F, 0x90, 0, 2, 0x0F, 0x85}));
  // The PCI packet takes 6 + 0x03D4 = 986 bytes and the DSI packet 6 + 0x03FA = 1024, so together
  // they end exactly at the pack's end.
  const uint8_t* dsi = p + 38 + 986;
  EXPECT_EQ(Written(dsi, 7), (Bytes{0, 0, 1, 0xBF, 0x03, 0xFA, 0x01}));
  EXPECT_EQ(38 + 986 + 1024, 2048);
}

TEST_F(LayoutTest, TransportPacketWithPcrAndStuffing) {
  config_.packSize = 188;
  config_.transport = 1;
  layout_.SetConfig(config_);
  std::vector<uint8_t> packet(188, 0xEE);
  desc_.data = packet.data();
  desc_.continuityCounter = 5;
  desc_.kind = kPackAudio;
  // The last argument asks for a PCR in this packet.
  layout_.BeginPack(desc_, false, 2, true);
  layout_.SetSampleLength(100);
  layout_.SetTimestamps(false, 90000, 0);
  std::vector<uint8_t> payload(100, 0x33);
  layout_.AppendPayload(payload.data(), payload.size());
  ASSERT_TRUE(layout_.FinishPack());
  // 5D 10 is the payload start flag with PID 0x1D10. In 0x35 the 3 announces an adaptation field
  // followed by payload, and the 5 is the continuity counter.
  EXPECT_EQ(Written(packet.data(), 4), (Bytes{0x47, 0x5D, 0x10, 0x35}));
  const size_t adaptation = packet[4];
  EXPECT_EQ(packet[5], 0x10);  // PCR flag
  // The base is 33 bits over four whole bytes and the top bit of a fifth; the clock of 27000000
  // gives 90000.
  const uint64_t pcrBase = static_cast<uint64_t>(packet[6]) << 25 | packet[7] << 17 | packet[8] << 9 |
                           packet[9] << 1 | packet[10] >> 7;
  EXPECT_EQ(pcrBase, 90000u);
  const uint8_t* pes = packet.data() + 5 + adaptation;
  EXPECT_EQ(Written(pes, 4), (Bytes{0, 0, 1, 0xC0}));
  const size_t pesLength = pes[4] << 8 | pes[5];
  // The length counts 3 bytes of flags and header length, the optional fields and the payload: 3 +
  // 5 + 100 = 108 with a PTS alone.
  EXPECT_EQ(pesLength, 3u + pes[8] + 100);
  // The payload must run to the last byte, so spare room lies before the PES packet, in the
  // adaptation field.
  EXPECT_EQ(pes + 6 + pesLength, packet.data() + 188);
  // Length, flags and PCR take bytes 4 to 11; the rest of the adaptation field is stuffing.
  for (size_t i = 12; i < 5 + adaptation; ++i) ASSERT_EQ(packet[i], 0xFF) << i;
}

// The PCR of a clock-only packet: every bit of its 33-bit base (the lowest one too) and its
// 9-bit extension, against the 27 MHz clock it was written from.
TEST_F(LayoutTest, PcrOnlyPacketCarriesTheWholeClock) {
  struct Case {
    uint64_t scr;
    uint64_t base;
    uint32_t extension;
  };
  // 90001 is odd, so it needs the base's lowest bit, which sits alone in the fifth byte. 27000299
  // is one tick before it and gives 90000 with extension 299. An extension of 256 sets just its
  // ninth bit, which lies in that same fifth byte, and the last case is the largest clock the
  // field can hold.
  for (const Case& c : {Case{0, 0, 0}, Case{27000300, 90001, 0}, Case{27000299, 90000, 299},
                        Case{300 * 12345 + 256, 12345, 256}, Case{(1ull << 33) * 300 - 1, (1ull << 33) - 1, 299}}) {
    std::vector<uint8_t> packet(188, 0xEE);
    desc_.data = packet.data();
    desc_.position = c.scr;
    desc_.continuityCounter = 3;
    layout_.WritePcrOnlyPacket(desc_, 0x100);
    // PID 0x100 without the payload start flag; 0x23 means an adaptation field alone, with counter
    // 3. The field's length is 188 - 5 = 183, so it fills the packet.
    EXPECT_EQ(Written(packet.data(), 6), (Bytes{0x47, 0x01, 0x00, 0x23, 183, 0x10})) << c.scr;
    const uint8_t* pcr = packet.data() + 6;
    const uint64_t base = static_cast<uint64_t>(pcr[0]) << 25 | static_cast<uint64_t>(pcr[1]) << 17 |
                          static_cast<uint64_t>(pcr[2]) << 9 | static_cast<uint64_t>(pcr[3]) << 1 | pcr[4] >> 7;
    const uint32_t extension = (pcr[4] & 1u) << 8 | pcr[5];
    EXPECT_EQ(base, c.base) << c.scr;
    EXPECT_EQ(extension, c.extension) << c.scr;
    EXPECT_EQ(pcr[4] & 0x7E, 0x7E) << c.scr;  // reserved bits
    for (size_t i = 12; i < 188; ++i) ASSERT_EQ(packet[i], 0xFF) << i;
  }
}

}  // namespace
}  // namespace orx::mux
