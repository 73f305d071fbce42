#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/h264_parameter_sets.h"

namespace orx::test {
namespace {

// Bits written most significant first into whole bytes (the last one padded with zeros).
class Bits {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// One SEI message of `type` whose payload size field says `statedSize` bytes of `payload`
// (the payload is cut to that size), then the trailing bits.
std::vector<uint8_t> SeiWith(int type, const std::vector<uint8_t>& payload, size_t statedSize) {
  std::vector<uint8_t> rbsp = {static_cast<uint8_t>(type), static_cast<uint8_t>(statedSize)};
  rbsp.insert(rbsp.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(statedSize));
  rbsp.push_back(0x80);
  return rbsp;
}

// A timing message is read whole or not at all: one cut short (its payload ends before its
// delays do) never hands out the missing bits as zero delays.
TEST(H264TimingMessages, AMessageCutShortIsLeftOut) {
  H264Sps sps;
  sps.vui.nalHrd.present = true;  // 24-bit delays
  sps.vui.picStructPresent = true;

  Bits timing;  // removal 2, output 4, pic_struct 3: 52 bits
  timing.Put(2, 24);
  timing.Put(4, 24);
  timing.Put(3, 4);
  Bits buffering;  // sps id 0, initial delay 45000, offset 0: 49 bits
  buffering.Put(1, 1);
  buffering.Put(45000, 24);
  buffering.Put(0, 24);

  struct Case {
    const char* name;
    int type;
    const Bits& payload;
    size_t statedSize;
    bool read;
  };
  const Case cases[] = {
      {"picture timing", 1, timing, 7, true},
      {"picture timing cut after its removal delay", 1, timing, 3, false},
      {"buffering period", 0, buffering, 7, true},
      {"buffering period cut within its initial delay", 0, buffering, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const H264TimingSei sei = ReadH264TimingSei(SeiWith(c.type, c.payload.Bytes(), c.statedSize), sps);
    if (c.type == 1) {
      EXPECT_EQ(sei.pictureTiming, c.read);
      EXPECT_EQ(sei.removalDelay, c.read ? 2u : 0u);
      EXPECT_EQ(sei.outputDelay, c.read ? 4u : 0u);
      EXPECT_EQ(sei.picStruct, c.read ? 3 : -1);
    } else {
      EXPECT_EQ(sei.bufferingPeriod, c.read);
      EXPECT_EQ(sei.initialRemovalDelay, c.read ? 45000u : 0u);
    }
  }
}

}  // namespace
}  // namespace orx::test
