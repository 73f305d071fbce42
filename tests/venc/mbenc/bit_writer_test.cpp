// The bit writer against a bit-string model: edge cases, random operation sequences, escaped
// units against a reference escaper, the 1 MiB threshold, held-back, lost and discarded output.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "tests/support/debug_capture.h"
#include "tests/venc/mbenc/bit_model.h"
#include "tests/venc/mbenc/test_encoders.h"

namespace orx::venc::test {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Room for two digits, the space and the terminating zero.
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    out += digits;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// A fresh encoder with its own recorded output for each case or seed, so no bits or zero run carry
// over. Init is checked with EXPECT because ASSERT cannot return from a constructor.
struct Writer : EncoderRig<TestMpeg2Encoder> {
  Writer() : EncoderRig(CODEC_MPEG2, 16, 16) { EXPECT_TRUE(Init()); }
  CMBEncoder& w() { return encoder; }
};

TEST(BitWriter, EdgeCasesGiveTheirBytes) {
  struct Case {
    const char* name;
    std::function<void(CMBEncoder&)> operations;
    std::string bytes;
  };
  const Case cases[] = {
      {"one whole word", [](CMBEncoder& w) { w.PutBits(0x1B3, 32); }, "00 00 01 B3"},
      {"stuffing when aligned writes nothing",
       [](CMBEncoder& w) {
         w.PutBits(0xAB, 8);
         w.StuffToByte();
       },
       "AB"},
      {"stuffing with three free bits writes 011",
       [](CMBEncoder& w) {
         // Five ones and the stuffing 011 make 11111011, which is FB.
         w.PutBits(0x1F, 5);
         w.StuffToByte();
       },
       "FB"},
      {"ue(0) and ue(3)",
       [](CMBEncoder& w) {
         w.PutUe(0);
         w.PutUe(3);
       },
       "90"},  // 1 00100 00
      {"ue32(65535): 16 zeros then 65536 in 17 bits", [](CMBEncoder& w) { w.PutUe32(65535); },
       "00 00 80 00 00"},
      {"ue(65535) is ue32's code", [](CMBEncoder& w) { w.PutUe(65535); }, "00 00 80 00 00"},
      {"ue(65536) from the last bit of a word",
       [](CMBEncoder& w) {
         // The 31 zeros leave one free bit, which takes the first of the code's 16 leading zeros.
         // The other 15 zeros and the 17 bits of 65537 fill the second word exactly.
         w.PutBits(0, 31);
         w.PutUe(65536);
       },
       "00 00 00 00 00 01 00 01"},
      {"escaped start code unit",
       [](CMBEncoder& w) {
         // The start code's own zeros stay unescaped. In the payload the third zero and the 01
         // each follow two zeros, so each gets a 03 before it.
         w.BeginEscapedUnit(1);
         for (int b : {0, 0, 0, 0, 1}) w.PutBits(static_cast<uint32_t>(b), 8);
       },
       "00 00 00 01 00 00 03 00 00 03 01"},
      {"a unit ending in 00, then a unit with a start code: nothing at the seam",
       [](CMBEncoder& w) {
         // The payload's last 00 and the next start code put three zeros in a row. No 03 may go
         // between them, since the start code must stay readable as one.
         w.BeginEscapedUnit(0x165);
         w.PutBits(0x8000, 16);
         w.BeginEscapedUnit(0x141);
         w.PutBits(0x01, 8);
       },
       "00 00 01 65 80 00 00 00 01 41 01"},
      {"a unit without start code first after attach starts with no zero run",
       [](CMBEncoder& w) {
         // If the unit began as though two zeros had gone before, the 01 would get a 03 in front
         // of it.
         w.BeginEscapedUnit(0xFFFFFFFF);
         w.PutBits(0x0102, 16);
       },
       "01 02"},
      {"a unit without start code after a unit that ends in 00 00",
       [](CMBEncoder& w) {
         // The 02 follows 00 00 in the stream, but those zeros belong to the previous unit, so its
         // run must not count here.
         w.BeginEscapedUnit(0x106);
         w.PutBits(0x050000, 24);
         w.BeginEscapedUnit(0xFFFFFFFF);
         w.PutBits(0x02, 8);
       },
       "00 00 01 06 05 00 00 02"},
      {"a final flush with nothing buffered ends NAL mode",
       [](CMBEncoder& w) {
         // In NAL mode these three bytes would come out as 00 00 03 03, so plain 00 00 03 shows
         // that the flush ended the mode even though it had no bits to write.
         w.BeginEscapedUnit(0xFFFFFFFF);
         w.FlushBits(true);
         w.PutBits(0x000003, 24);
       },
       "00 00 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer writer;
    c.operations(writer.w());
    writer.w().FlushBits(true);
    EXPECT_EQ(Hex(writer.output.AllBytes()), c.bytes);
  }
}

TEST(BitWriter, BlocksOfAPictureLeaveAtTheFinalFlush) {
  struct Case {
    int bytes;
    std::vector<int> advances;
  };
  // The two sizes sit on either side of a block boundary: 4096 bytes leave as one full block,
  // without an empty one after it, and 4097 leave as a full block and a single byte.
  for (const Case& c : {Case{4096, {4096}}, Case{4097, {4096, 1}}}) {
    Writer writer;
    for (int i = 0; i < c.bytes; ++i) writer.w().PutBits(static_cast<uint32_t>(i), 8);
    EXPECT_TRUE(writer.output.AdvanceSizes().empty()) << "nothing leaves below 1 MiB";
    writer.w().FlushBits(true);
    EXPECT_EQ(writer.output.AdvanceSizes(), c.advances);
    EXPECT_EQ(writer.output.AllBytes().size(), static_cast<size_t>(c.bytes));
  }
}

// One random operation on both the writer and the model.
void RandomOperation(std::mt19937& rng, CMBEncoder& w, BitModel& model, bool escaping) {
  // The ranges of kind set the mix: 45 in 100 are PutBits, 30 the code writers, 9 alignment or
  // stuffing, 11 Exp-Golomb codes and 2 flushes. The last 3 begin a unit, or do nothing when
  // escaping is off.
  const int kind = static_cast<int>(rng() % 100);
  if (kind < 45) {
    const int n = 1 + static_cast<int>(rng() % 32);
    // Zero-rich values exercise the escaping.
    const uint32_t value = rng() % 3 == 0 ? 0u : static_cast<uint32_t>(rng());
    w.PutBits(value, n);
    // PutBits gets the value unmasked, so the comparison also demands that it ignores bits above
    // the low n. The case n = 32 is kept apart because shifting a 32-bit value by 32 is undefined.
    model.Put(n < 32 ? value & ((1u << n) - 1) : value, n);
  } else if (kind < 75) {
    // Here the value is masked before the writers see it, so they get no bits above n. A quarter
    // of the values are 1, a code of n - 1 zeros and a one.
    const int n = 1 + static_cast<int>(rng() % 32);
    const uint32_t value = (rng() % 4 == 0 ? 1u : static_cast<uint32_t>(rng())) &
                           (n < 32 ? (1u << n) - 1 : ~0u);
    // The branch-free writer of the macroblock layers takes the same codes.
    if (kind < 65) {
      w.PutBitsFast(value, n);
    } else {
      w.PutCode(value, n);
    }
    model.Put(value, n);
  } else if (kind < 80) {
    w.AlignToByte();
    model.Align();
  } else if (kind < 84) {
    w.StuffToByte();
    model.Stuff();
  } else if (kind < 90) {
    // The largest value is 65534, whose code has 15 + 16 = 31 bits. From 65535 on the code has 33
    // bits and no longer fits one word.
    const uint32_t v = static_cast<uint32_t>(rng() % 65535);
    w.PutUe(v);
    model.Ue(v);
  } else if (kind < 95) {
    // The remainder stops at 0xFFFFFFFE, so v + 1 still fits in 32 bits.
    const uint32_t v = static_cast<uint32_t>(rng()) % 0xFFFFFFFFu;
    w.PutUe32(v);
    model.Ue(v);
  } else if (kind < 97) {
    w.FlushBits(true);
    model.Flush();
  } else if (escaping) {
    const uint32_t starts[] = {1, static_cast<uint32_t>(0x100 + rng() % 255 + 1), 0xFFFFFFFF};
    const uint32_t start = starts[rng() % 3];
    w.BeginEscapedUnit(start);
    model.BeginUnit(start);
  }
}

TEST(BitWriter, RandomOperationsMatchTheBitStringModel) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The generator's sequence is fixed by its seed, so the seed named in a failure replays the
    // same operations.
    std::mt19937 rng(seed);
    Writer writer;
    BitModel model;
    const int operations = 200 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < operations; ++i) {
      RandomOperation(rng, writer.w(), model, false);
      if (i % 97 == 0) {
        // The count the rate controller reads: bytes so far plus the bits in the current word.
        ASSERT_EQ(writer.w().GetPictureBits(), static_cast<int64_t>(model.BitCount()));
      }
    }
    writer.w().FlushBits(true);
    model.Flush();
    ASSERT_EQ(writer.output.AllBytes(), model.Bytes());
    // After the final flush the position is a whole number of bytes and must match the model's
    // full output.
    EXPECT_EQ(writer.w().GetBitPosition(), 8 * model.Bytes().size());
    EXPECT_TRUE(writer.output.GuardsIntact());
  }
}

TEST(BitWriter, EscapedUnitsMatchTheReferenceEscaper) {
  // Zero-rich payloads, long enough to cross the 3072-byte blocks of NAL mode.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Writer writer;
    BitModel model;
    for (int unit = 0; unit < 6; ++unit) {
      const uint32_t starts[] = {1, 0x165, 0xFFFFFFFF};
      const uint32_t start = starts[rng() % 3];
      writer.w().BeginEscapedUnit(start);
      model.BeginUnit(start);
      // A unit has 0 to 8999 bytes, so it may be empty or span several blocks, with zero runs
      // falling across their boundaries.
      const int bytes = static_cast<int>(rng() % 9000);
      for (int i = 0; i < bytes; ++i) {
        const uint32_t r = rng() % 8;
        // Five draws in eight give 0, one gives 1 and one gives 2. The eighth gives a random byte,
        // the only source of 3 and of values that need no escape.
        const uint32_t b = r < 5 ? 0 : r < 7 ? r - 4 : rng() % 256;
        writer.w().PutBits(b, 8);
        model.Put(b, 8);
      }
      // Sometimes a partial byte at the end of a unit.
      if (rng() % 2) {
        // The padding turns these three bits into a 00 byte, which needs its own 03 when two zeros
        // come before it.
        writer.w().PutBits(0, 3);
        model.Put(0, 3);
      }
    }
    writer.w().FlushBits(true);
    model.Flush();
    ASSERT_EQ(writer.output.AllBytes(), model.Bytes());
    // The model's size includes the 03 bytes, so the position has to count them too.
    EXPECT_EQ(writer.w().GetBitPosition(), 8 * model.Bytes().size());
    EXPECT_TRUE(writer.output.GuardsIntact());
  }
}

TEST(BitWriter, InsertEmulationPreventionCountsAndMovesBytes) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> payload(rng() % 64);
    // Values run from 0 to 4, which covers both sides of the rule: 3 after two zeros is escaped
    // and 4 is not.
    for (uint8_t& b : payload) b = static_cast<uint8_t>(rng() % 3 ? 0 : rng() % 5);
    std::vector<uint8_t> buffer = payload;
    // The bytes are inserted in place, so the buffer needs spare room. At most one 03 goes before
    // each payload byte, so twice the size is enough, and the extra byte keeps the buffer
    // non-empty for an empty payload.
    buffer.resize(payload.size() * 2 + 1);
    const int inserted =
        CMBEncoder::InsertEmulationPrevention(buffer.data(), static_cast<int>(payload.size()), 0);
    const std::vector<uint8_t> expected = ReferenceEscape(payload);
    // The count is checked first, because the resize below cuts the buffer to the expected length
    // and would hide a wrong one.
    ASSERT_EQ(payload.size() + static_cast<size_t>(inserted), expected.size());
    buffer.resize(expected.size());
    ASSERT_EQ(buffer, expected);
  }
}

TEST(BitWriter, APictureAboveOneMebibyteLeavesInBlocksMidPicture) {
  Writer writer;
  BitModel model;
  std::mt19937 rng(3);
  // This is 1348576 bytes, or 329 blocks of 4096 and 992 bytes, so a partial block is left for the
  // final flush.
  const int bytes = 0x100000 + 300000;
  for (int i = 0; i < bytes / 4; ++i) {
    const uint32_t v = static_cast<uint32_t>(rng());
    writer.w().PutBits(v, 32);
    model.Put(v, 32);
  }
  // Read before the flush, so it holds only the blocks that left while the picture was still being
  // written.
  const std::vector<int> midPicture = writer.output.AdvanceSizes();
  ASSERT_FALSE(midPicture.empty());
  for (int size : midPicture) EXPECT_EQ(size, 4096);
  writer.w().FlushBits(true);
  model.Flush();
  EXPECT_EQ(writer.output.AllBytes(), model.Bytes());
  EXPECT_TRUE(writer.output.GuardsIntact());
}

TEST(BitWriter, HeldBackOutputIsCountedButNotWritten) {
  Writer writer;
  writer.w().SetModeFlags(0x100);  // sub-encoder 1
  // These 20000 bytes would fill four blocks and part of a fifth, so the flush would have
  // something to write if output were not held back.
  for (int i = 0; i < 5000; ++i) writer.w().PutBits(0x12345678, 32);
  writer.w().FlushBits(true);
  EXPECT_TRUE(writer.output.AdvanceSizes().empty());
  // Not even a write pointer is fetched: the output belongs to the encoders of other bands,
  // which may be writing to it on their threads meanwhile.
  EXPECT_EQ(writer.output.WritePointerCalls(), 0);
  EXPECT_EQ(writer.w().GetBitPosition(), 5000u * 32);
  EXPECT_TRUE(writer.output.GuardsIntact());
}

TEST(BitWriter, ALostOutputBlockIsReportedAndCounted) {
  orx::test::DebugCapture debug;
  Writer writer;
  BitModel model;
  // The second block is the one refused. The picture has to pass 1 MiB so that blocks leave before
  // the final flush as well.
  writer.output.FailOnCall(2);
  const int words = (0x100000 + 20000) / 4;
  for (int i = 0; i < words; ++i) {
    writer.w().PutBits(static_cast<uint32_t>(i), 32);
    model.Put(static_cast<uint32_t>(i), 32);
  }
  writer.w().FlushBits(true);
  model.Flush();
  EXPECT_TRUE(writer.w().OutputLost());
  EXPECT_EQ(writer.w().LostOutputBytes(), 4096u);
  // The counts model what was coded: the lost block counts as written.
  EXPECT_EQ(writer.w().GetBitPosition(), 8 * model.Bytes().size());
  std::vector<uint8_t> expected = model.Bytes();
  // Only bytes 4096 to 8191 are missing: the blocks after the refused one must still arrive, in
  // order.
  expected.erase(expected.begin() + 4096, expected.begin() + 8192);
  EXPECT_EQ(writer.output.AllBytes(), expected);
  EXPECT_NE(debug.Text().find("4096 bytes of the stream are lost"), std::string::npos) << debug.Text();
}

// An output that discards on purpose (its instance is being destroyed, and the sequence end
// code that Finish writes has nowhere to go) loses nothing worth a line: a failed export's log
// named such drops, one per encoder instance, right above its real cause.
TEST(BitWriter, BytesGivenToADiscardingOutputAreNoLoss) {
  orx::test::DebugCapture debug;
  Writer writer;
  writer.w().PutBits(0x1B3, 32);
  writer.w().FlushBits(true);
  // The first four bytes have already left when discarding starts, so they must remain in the
  // output, while the four written afterwards must vanish without a report.
  writer.output.Discard();
  writer.w().PutBits(0x1B7, 32);
  writer.w().FlushBits(true);
  EXPECT_FALSE(writer.w().OutputLost());
  EXPECT_EQ(debug.Text().find("lost"), std::string::npos) << debug.Text();
  EXPECT_EQ(writer.output.AllBytes(), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB3}));
}

}  // namespace
}  // namespace orx::venc::test
