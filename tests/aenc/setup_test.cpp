// What the component derives from its pin formats, without the component.
#include <gtest/gtest.h>

#include <cstring>

#include "aenc/component/audio_encoder_setup.h"
#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"

namespace orx::test {
namespace {

using aenc::AudioEncoderConfig;

// Table test: the rate and channel count of the PCM type and the subtype and bit rate of the coded
// type go through MakeAudioEncoderConfig, and the fields it fills are compared with the row.
// Nothing is refused at this step, so rows may hold formats that CheckCodableConfig or
// IsCodableOutputSubtype turns down later.
TEST(AencSetup, ConfigFromThePinFormats) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint32_t subtype, bitrate;
    // Expected results. The mode follows the channel count alone, 0 for two channels and 3 for
    // one. The layer is nonzero only with codec 1; codecs 2 to 4 leave it at 0.
    uint32_t mode, sampleRate, codec, layer, configBitrate;
  } cases[] = {
      {.rate = 48000, .channels = 2, .subtype = QVA_MSUBTYPE_MPA2, .bitrate = 192000, .mode = 0, .sampleRate = 48000,
       .codec = 1, .layer = 2, .configBitrate = 192000},
      {.rate = 44100, .channels = 1, .subtype = QVA_MSUBTYPE_MPA2, .bitrate = 0, .mode = 3, .sampleRate = 44100,
       .codec = 1, .layer = 2, .configBitrate = 128000},  // bit rate 0: 128000
      {.rate = 0, .channels = 2, .subtype = 0x10, .bitrate = 96000, .mode = 0, .sampleRate = 48000, .codec = 1,
       .layer = 2, .configBitrate = 96000},  // rate 0: 48 kHz; 0x10 as Layer II
      {.rate = 22050, .channels = 2, .subtype = QVA_MSUBTYPE_MPA2, .bitrate = 64000, .mode = 0, .sampleRate = 22050,
       .codec = 1, .layer = 2, .configBitrate = 64000},  // kept, not raised to 32000
      {.rate = 11025, .channels = 1, .subtype = QVA_MSUBTYPE_MPA2, .bitrate = 64000, .mode = 3, .sampleRate = 11025,
       .codec = 1, .layer = 2, .configBitrate = 64000},  // kept; refused at open
      {.rate = 48000, .channels = 2, .subtype = 0x11, .bitrate = 128000, .mode = 0, .sampleRate = 48000, .codec = 1,
       .layer = 1, .configBitrate = 128000},
      {.rate = 48000, .channels = 2, .subtype = QVA_MSUBTYPE_MPA3, .bitrate = 128000, .mode = 0, .sampleRate = 48000,
       .codec = 1, .layer = 3, .configBitrate = 128000},
      {.rate = 48000, .channels = 2, .subtype = 0x200, .bitrate = 128000, .mode = 0, .sampleRate = 48000, .codec = 2,
       .layer = 0, .configBitrate = 128000},
      {.rate = 48000, .channels = 2, .subtype = QVA_MSUBTYPE_AAC, .bitrate = 128000, .mode = 0, .sampleRate = 48000,
       .codec = 3, .layer = 0, .configBitrate = 128000},
      {.rate = 48000, .channels = 2, .subtype = QVA_MSUBTYPE_WMA, .bitrate = 128000, .mode = 0, .sampleRate = 48000,
       .codec = 4, .layer = 0, .configBitrate = 128000},
  };
  for (const Case& c : cases) {
    AudioEncoderConfig config;
    // Both fields start with values that differ from the ones expected below (8000 and 0), so the
    // test fails if MakeAudioEncoderConfig leaves what the caller had there instead of overwriting
    // it.
    config.frameSamples = 2304;
    config.maxFrameBytes = 388;
    aenc::MakeAudioEncoderConfig(PcmType(c.rate, c.channels), CodedType(c.subtype, c.bitrate), config);
    // The hex setting sticks to the stream, so it is switched back before the rate is written;
    // otherwise 48000 would be reported as bb80.
    SCOPED_TRACE(testing::Message() << std::hex << c.subtype << std::dec << " " << c.rate);
    EXPECT_EQ(config.mode, c.mode);
    EXPECT_EQ(config.sampleRate, c.sampleRate);
    EXPECT_EQ(config.codec, c.codec);
    EXPECT_EQ(config.layer, c.layer);
    EXPECT_EQ(config.bitrate, c.configBitrate);
    // From here on the expected values are constants outside the table: they must come out the
    // same for every codec, rate and bit rate.
    EXPECT_EQ(config.psyMode, 1u);
    EXPECT_EQ(config.frameSamples, 8000u);
    EXPECT_EQ(config.maxFrameBytes, 0u);
    EXPECT_EQ(config.crc, 0);
  }
}

// Two separate gates are tested: IsCodableOutputSubtype judges the subtype alone,
// CheckCodableConfig the finished configuration, with 0 for accepted and 40 for refused. A format
// has to satisfy both.
TEST(AencSetup, LayerTwoAtTheSixMpegRatesLayerThreeAtThreeAndAacAtItsTwelveAreCodable) {
  for (uint32_t subtype : {0x10u, 0x12u, 0x13u, 0x401u, 0x100u}) EXPECT_TRUE(aenc::IsCodableOutputSubtype(subtype));
  for (uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 64000u, 88200u, 96000u}) {
    AudioEncoderConfig config;
    aenc::MakeAudioEncoderConfig(PcmType(rate, 1), CodedType(QVA_MSUBTYPE_AAC, 64000), config);
    EXPECT_EQ(aenc::CheckCodableConfig(config), 0u) << rate;
  }
  // Rates must match exactly, not by nearness: 7999 is one below the lowest accepted rate, and
  // 11000 and 47000 lie close to 11025 and 48000 yet are refused.
  for (uint32_t rate : {7999u, 11000u, 47000u, 192000u}) {
    AudioEncoderConfig config;
    aenc::MakeAudioEncoderConfig(PcmType(rate, 1), CodedType(QVA_MSUBTYPE_AAC, 64000), config);
    EXPECT_EQ(aenc::CheckCodableConfig(config), 40u) << rate;
  }
  // 0x11 and 0x200 do get a configuration in the test above (layer 1 and codec 2), so having a
  // mapping there does not make a subtype codable.
  for (uint32_t subtype : {0x11u, 0x200u, 0x400u, 0u})
    EXPECT_FALSE(aenc::IsCodableOutputSubtype(subtype)) << std::hex << subtype;
  for (uint32_t rate : {16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
    AudioEncoderConfig config;
    aenc::MakeAudioEncoderConfig(PcmType(rate, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000), config);
    EXPECT_EQ(aenc::CheckCodableConfig(config), 0u) << rate;
  }
  // Each of these rates passes for AAC above, which shows that the accepted set depends on the
  // codec in the configuration and not on one common list.
  for (uint32_t rate : {8000u, 11025u, 12000u, 88200u, 96000u}) {
    AudioEncoderConfig config;
    aenc::MakeAudioEncoderConfig(PcmType(rate, 2), CodedType(QVA_MSUBTYPE_MPA2, 128000), config);
    EXPECT_EQ(aenc::CheckCodableConfig(config), 40u) << rate;
  }
  // The WMA style: its rates above the bit-rate floor a standard decoder reads (measured in
  // the WmaStandardDecoder table); never at 11025 or 16000 Hz.
  struct WmaRow {
    uint32_t rate;
    uint16_t channels;
    // The floor moves with both rate and channels: at 44100 Hz, 32000 bit/s is refused for two
    // channels but accepted for one. The last two rows test the upper end: at 8000 Hz, 512 samples
    // at 8000000 bit/s make 512 x 8000000 / 8000 / 8 = 64000 bytes, which fits a 16-bit block
    // align, while 8200000 gives 65600, above 65535.
    uint32_t bitrate, status;
  } wmaRows[] = {{44100, 2, 128000, 0}, {44100, 2, 32000, 40}, {44100, 1, 32000, 0}, {48000, 2, 48000, 0},
                 {48000, 2, 32000, 40}, {32000, 1, 32000, 40},  {32000, 1, 48000, 0}, {22050, 2, 32000, 0},
                 {22050, 2, 24000, 40}, {8000, 1, 8000, 0},     {8000, 2, 8000, 40},  {16000, 1, 128000, 40},
                 {11025, 2, 128000, 40}, {24000, 2, 128000, 40},
                 // blocks of 64000 bytes, and of 65600, more than a container's block align names
                 {8000, 1, 8000000, 0},  {8000, 1, 8200000, 40}};
  for (const WmaRow& r : wmaRows) {
    AudioEncoderConfig wma;
    aenc::MakeAudioEncoderConfig(PcmType(r.rate, r.channels), CodedType(QVA_MSUBTYPE_WMA, r.bitrate), wma);
    EXPECT_EQ(aenc::CheckCodableConfig(wma), r.status) << r.rate << " Hz " << r.channels << " ch " << r.bitrate;
  }
  // Layer III: the MPEG-1 rates only (its frames carry MPEG-1 side information).
  struct Layer3Rate {
    uint32_t rate, status;
  } layer3Rates[] = {{32000, 0}, {44100, 0}, {48000, 0}, {16000, 40}, {22050, 40}, {24000, 40}, {11025, 40}, {96000, 40}};
  for (const Layer3Rate& r : layer3Rates) {
    AudioEncoderConfig layer3;
    aenc::MakeAudioEncoderConfig(PcmType(r.rate, 2), CodedType(QVA_MSUBTYPE_MPA3, 128000), layer3);
    // Confirms that the status below is judged for Layer III: 16000, 22050 and 24000 Hz would pass
    // as Layer II.
    EXPECT_EQ(layer3.layer, 3u);
    EXPECT_EQ(aenc::CheckCodableConfig(layer3), r.status) << r.rate;
  }
}

// MPEG-1 Layer II: one channel up to 192 kbit/s, two from 64 kbit/s but 80, judged at the
// table rate the frames are written with; the lower sampling frequencies allow every pair.
TEST(AencSetup, Layer2BitRatesFollowTheChannels) {
  struct Row {
    uint32_t rate;
    uint16_t channels;
    // The requested bit rate, which need not be a table rate. For two channels at 48000 Hz, 85000
    // is nearer to 80000 than to 96000 and is refused as 80000, while 90000 goes to 96000 and
    // passes. A tie goes up: 208000 lies midway between 192000 and 224000.
    uint32_t bitrate, status;
  } rows[] = {
      {.rate = 48000, .channels = 2, .bitrate = 32000, .status = 40},
      {.rate = 48000, .channels = 2, .bitrate = 48000, .status = 40},
      {.rate = 44100, .channels = 2, .bitrate = 56000, .status = 40},
      {.rate = 32000, .channels = 2, .bitrate = 80000, .status = 40},
      {.rate = 48000, .channels = 2, .bitrate = 85000, .status = 40},   // written at 80
      {.rate = 48000, .channels = 2, .bitrate = 90000, .status = 0},    // written at 96
      {.rate = 48000, .channels = 2, .bitrate = 64000, .status = 0},
      {.rate = 48000, .channels = 2, .bitrate = 384000, .status = 0},
      {.rate = 48000, .channels = 1, .bitrate = 32000, .status = 0},
      {.rate = 48000, .channels = 1, .bitrate = 80000, .status = 0},
      {.rate = 48000, .channels = 1, .bitrate = 192000, .status = 0},
      {.rate = 48000, .channels = 1, .bitrate = 208000, .status = 40},  // midway: written at 224
      {.rate = 44100, .channels = 1, .bitrate = 224000, .status = 40},
      {.rate = 32000, .channels = 1, .bitrate = 384000, .status = 40},
      {.rate = 24000, .channels = 2, .bitrate = 32000, .status = 0},
      {.rate = 16000, .channels = 1, .bitrate = 160000, .status = 0},
  };
  for (const Row& r : rows) {
    AudioEncoderConfig config;
    aenc::MakeAudioEncoderConfig(PcmType(r.rate, r.channels), CodedType(QVA_MSUBTYPE_MPA2, r.bitrate), config);
    EXPECT_EQ(aenc::CheckCodableConfig(config), r.status) << r.rate << " Hz " << r.channels << " ch " << r.bitrate;
  }
}

TEST(AencSetup, WmaBlockInfoAndCodecPrivate) {
  struct Case {
    // Half the rate is added before dividing, so the bit count is rounded to the nearest: the
    // first row gives 5461 bits, then 683 bytes. At 44100 Hz and 1 bit/s the division yields 0
    // bits, and the minimum of 2 bytes applies.
    uint32_t rate, bitrate, samples, bytes;
  } cases[] = {
      {48000, 128000, 2048, 683},  // (2048 x 128000 + 24000) / 48000 = 5461 bits
      {22050, 64000, 1024, 372},
      {16000, 32000, 512, 128},
      {44100, 1, 2048, 2},  // at least 2 bytes
      {0, 128000, 0, 0},
      {48000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Left unset on purpose of the check: WmaBlockInfo has to write both outputs even when the
    // rate or bit rate is 0. A zero bit rate also clears the sample count, although 48000 Hz
    // otherwise gives 2048.
    uint32_t samples, bytes;
    aenc::WmaBlockInfo(c.rate, c.bitrate, samples, bytes);
    EXPECT_EQ(samples, c.samples) << c.rate;
    EXPECT_EQ(bytes, c.bytes) << c.rate;
  }
  AudioMediaType type{};
  aenc::WriteWmaCodecPrivate(type, 2048, 0x12345);
  // Numbers are stored low byte first: 2048 (0x0800) opens the block as 00 08, and 0x12345 fills
  // the last four bytes as 45 23 01 00. That value needs more than 16 bits, so a field cut to two
  // bytes would fail here.
  const uint8_t expected[10] = {0x00, 0x08, 0, 0, 0x01, 0x00, 0x45, 0x23, 0x01, 0x00};
  EXPECT_EQ(type.codecPrivateLength, 10u);
  EXPECT_EQ(0, std::memcmp(type.codecPrivate, expected, 10));
}

}  // namespace
}  // namespace orx::test
