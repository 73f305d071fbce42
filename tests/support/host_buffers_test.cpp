// The lent-frame record of the test hosts: every lent buffer is released once, a second release
// is counted, and with recycling on a released buffer serves again for a frame of its size.
#include "tests/support/lent_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace orx::test {
namespace {

void ReleaseBuffer(LentFrames& frames, uint8_t* data) {
  ComponentBuffer b{};
  b.flags = QVA_BUFFLAG_INPLACE;
  b.data = data;
  LentFrames::Release(nullptr, &b, 0, &frames);
}

TEST(LentFrames, CopiesAndCountsReleases) {
  LentFrames frames;
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5};
  uint8_t* lent = frames.Lend(source.data(), source.size(), 40);
  ASSERT_NE(lent, source.data());
  EXPECT_EQ(std::memcmp(lent, source.data(), source.size()), 0);
  uint8_t* unfilled = frames.LendUnfilled(64, 80);
  EXPECT_EQ(frames.Outstanding(), 2);
  ReleaseBuffer(frames, lent);
  ReleaseBuffer(frames, lent);  // no longer lent
  EXPECT_EQ(frames.Released(), 1);
  EXPECT_EQ(frames.ReleasedTwice(), 1);
  EXPECT_EQ(frames.Outstanding(), 1);
  ReleaseBuffer(frames, unfilled);
  EXPECT_EQ(frames.Released(), 2);
  EXPECT_EQ(frames.Outstanding(), 0);
}

TEST(LentFrames, RecyclesReleasedBuffersOfTheSameSize) {
  LentFrames frames;
  frames.RecycleReleased(true);
  uint8_t* first = frames.LendUnfilled(4096, 0);
  uint8_t* second = frames.LendUnfilled(4096, 40);
  EXPECT_NE(first, second);
  ReleaseBuffer(frames, first);
  // A buffer still lent never serves twice; a released one of the size asked for does.
  uint8_t* other = frames.LendUnfilled(1024, 80);
  EXPECT_NE(other, first);
  uint8_t* again = frames.LendUnfilled(4096, 120);
  EXPECT_EQ(again, first);
  uint8_t* fresh = frames.LendUnfilled(4096, 160);
  EXPECT_NE(fresh, first);
  EXPECT_NE(fresh, second);
  // A copy lent over a recycled buffer holds the new bytes.
  ReleaseBuffer(frames, fresh);
  std::vector<uint8_t> bytes(4096, 0x5C);
  uint8_t* copy = frames.Lend(bytes.data(), bytes.size(), 200);
  EXPECT_EQ(copy, fresh);
  EXPECT_EQ(std::memcmp(copy, bytes.data(), bytes.size()), 0);
  // A recycled buffer is lent again only once: its second release is still counted as such.
  ReleaseBuffer(frames, copy);
  ReleaseBuffer(frames, copy);
  EXPECT_EQ(frames.ReleasedTwice(), 1);
  EXPECT_EQ(frames.Outstanding(), 3);  // second, other, again
  // Turning recycling off frees the spare buffers; the buffers still lent stay lent.
  frames.RecycleReleased(false);
  EXPECT_EQ(frames.Outstanding(), 3);
  for (uint8_t* lent : {second, other, again}) ReleaseBuffer(frames, lent);
  EXPECT_EQ(frames.Outstanding(), 0);
  EXPECT_EQ(frames.Released(), 6);
}

}  // namespace
}  // namespace orx::test
