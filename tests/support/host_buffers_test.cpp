// The buffers of the test hosts. Lent frames: every lent buffer is released once, a second
// release is counted, and with recycling on a released buffer serves again for a frame of its
// size. The output sink: each get lends a record filled with 0xA5, each delivery is kept, and
// with recycling on a record back from its delivery is lent again as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/lent_frames.h"
#include "tests/support/output_sink.h"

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

ComponentBuffer* Get(OutputSink& sink) {
  ComponentBuffer* record = nullptr;
  EXPECT_EQ(OutputSink::Get(&sink, &record), QVA_SUCCESS);
  return record;
}

void Deliver(OutputSink& sink, ComponentBuffer* record, const std::vector<uint8_t>& bytes) {
  std::memcpy(record->data, bytes.data(), bytes.size());
  record->length = static_cast<uint32_t>(bytes.size());
  record->flags = QVA_BUFFLAG_TIMESTAMP;
  record->timestamp = 40;
  EXPECT_EQ(OutputSink::Deliver(&sink, record), QVA_SUCCESS);
}

TEST(OutputSink, LendsFilledRecordsAndRecyclesThemWhenAsked) {
  for (const bool recycle : {false, true}) {
    SCOPED_TRACE(recycle);
    OutputSink sink(64);
    sink.RecycleRecords(recycle);
    ComponentBuffer* first = Get(sink);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->capacity, 64u);
    EXPECT_EQ(first->data[63], 0xA5);
    Deliver(sink, first, {1, 2, 3});
    ComponentBuffer* second = Get(sink);
    ASSERT_NE(second, nullptr);
    // A recycled record comes back cleared but for its storage, which keeps the last delivery.
    EXPECT_EQ(second->length, 0u);
    EXPECT_EQ(second->flags, 0u);
    EXPECT_EQ(second->capacity, 64u);
    EXPECT_EQ(second->data[0], recycle ? 1 : 0xA5);
    EXPECT_EQ(second->data[63], 0xA5);
    if (recycle) {
      EXPECT_EQ(second, first);
    }
    // Two records lent at once are two records.
    ComponentBuffer* third = Get(sink);
    EXPECT_NE(third, second);
    Deliver(sink, second, {4, 5});
    Deliver(sink, third, {6});
    EXPECT_EQ(sink.Joined(0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // A foreign record (the sender's own) is kept as a delivery, never lent again.
    uint8_t foreignBytes[8] = {};
    ComponentBuffer foreign{};
    foreign.data = foreignBytes;
    foreign.capacity = sizeof foreignBytes;
    Deliver(sink, &foreign, {7});
    for (int i = 0; i < 3; ++i) EXPECT_NE(Get(sink), &foreign);
    EXPECT_EQ(sink.Joined(0).size(), 7u);
  }
}

}  // namespace
}  // namespace orx::test
