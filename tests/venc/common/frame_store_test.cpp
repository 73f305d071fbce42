// CFrameStore and CPicture: sizes, the pool, references and links, and the H.264 vector
// code-length table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/huge_pages.h"
#include "tests/support/orx_test.h"
#include "tests/venc/common/settings_fixture.h"
#include "venc/common/frame_store.h"

namespace {

using namespace orx::venc;
using orx::venc::test::Mpeg2Settings;

TEST(FrameStore, FrameSizes) {
  EncoderSettings sd = Mpeg2Settings();
  EXPECT_EQ(CFrameStore::ComputeFrameSize(sd), 622080u);
  EncoderSettings padded = sd;  // the padding of codecs 3 and above
  padded.stride = 784;
  padded.padX = 32;
  padded.padY = 16;
  EXPECT_EQ(CFrameStore::ComputeFrameSize(padded), 715008u);
  EncoderSettings aliased = sd;  // (342 + 171) x 128 = 65664, just past 64 KB
  aliased.codedHeight = 342;
  aliased.stride = 128;
  EXPECT_EQ(CFrameStore::ComputeFrameSize(aliased), 67584u);
  aliased.codedHeight = 256;  // (256 + 128) x 128 = 49152: 16 KB past 32 KB, kept
  EXPECT_EQ(CFrameStore::ComputeFrameSize(aliased), 49152u);
}

TEST(FrameStore, PoolSizesAndBufferLayout) {
  struct Case {
    int anchorDistance, pictures, padX, padY, stride;
  };
  for (Case c : {Case{3, 10, 0, 0, 720}, Case{1, 6, 32, 16, 784}}) {
    EncoderSettings s = Mpeg2Settings();
    s.anchorDistance = c.anchorDistance;
    s.padX = c.padX;
    s.padY = c.padY;
    s.stride = c.stride;
    CFrameStore store(0, 0);
    ASSERT_TRUE(store.Init(&s, c.anchorDistance + 3, nullptr));
    EXPECT_EQ(store.PictureCount(), c.pictures);
    const uint32_t frameSize = store.FrameSize();
    for (int i = 0; i < store.FrameBufferCount(); ++i) {
      const FrameBufferPair pair = store.GetFrameBuffer(i);
      const uint8_t* base = pair.luma - store.LumaOffset();
      EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 128, 0u);
      EXPECT_EQ(pair.chroma - pair.luma, (s.codedHeight + c.padY + c.padY / 2) * c.stride);
      EXPECT_EQ(pair.chroma - base, static_cast<ptrdiff_t>(store.ChromaOffset()));
      if (i > 0) {
        EXPECT_EQ(pair.luma - store.GetFrameBuffer(i - 1).luma, frameSize);
      }
      // Every byte of the padded frame is ours (ASan watches the reservation's edges).
      std::memset(const_cast<uint8_t*>(base), 0x80, frameSize);
    }
    const FrameBufferPair none = store.GetFrameBuffer(-1);
    EXPECT_EQ(none.luma, nullptr);
    EXPECT_EQ(none.chroma, nullptr);
    EXPECT_EQ(store.GetFrameBuffer(store.FrameBufferCount()).luma, nullptr);
  }
}

TEST(FrameStore, RefusesWhatItCannotHold) {
  EncoderSettings s = Mpeg2Settings();
  CFrameStore store(0, 0);
  EXPECT_FALSE(store.Init(&s, 9, nullptr));  // the table holds 8 frame buffers
  CFrameStore gpu(0, 1);
  EXPECT_FALSE(gpu.Init(&s, 4, nullptr));  // GPU frame buffers come later
}

TEST(FrameStore, PictureLifecycleAndLinks) {
  EncoderSettings s = Mpeg2Settings();
  CFrameStore store(0, 0);
  ASSERT_TRUE(store.Init(&s, 4, nullptr));
  std::vector<CPicture*> taken;
  CPicture* picture = nullptr;
  while (store.GetPicture(&picture)) taken.push_back(picture);
  ASSERT_EQ(taken.size(), 6u);
  EXPECT_EQ(picture, nullptr);
  for (CPicture* p : taken) {
    EXPECT_EQ(p->refCount, 1);
    EXPECT_EQ(p->sourceBufferIndex, -1);
    EXPECT_NE(p->mbInfo, nullptr);
    p->mbInfo[s.mbCols * s.mbRows - 1].flags = MBINFO_INTRA;  // the array covers the picture
  }
  CPicture* source = taken[0];
  CPicture* repeat = taken[1];
  source->SetSourceBuffer(2);
  EXPECT_EQ(source->srcLuma, store.GetFrameBuffer(2).luma);
  repeat->SetLink(source);
  repeat->SetReconBuffer(-1);
  EXPECT_EQ(repeat->reconLuma, nullptr);
  for (size_t i = 2; i < taken.size(); ++i) taken[i]->Release();

  // The shared-source picture stays out of the pool while the repeat links it.
  source->Release();
  std::vector<CPicture*> again;
  while (store.GetPicture(&picture)) again.push_back(picture);
  EXPECT_EQ(again.size(), 4u);
  for (CPicture* p : again) EXPECT_NE(p, source);
  for (CPicture* p : again) p->Release();
  repeat->Release();
  again.clear();
  while (store.GetPicture(&picture)) again.push_back(picture);
  EXPECT_EQ(again.size(), 6u);
  for (CPicture* p : again) {
    EXPECT_EQ(p->srcLuma, nullptr);
    EXPECT_EQ(p->linkedPicture, nullptr);
    p->Release();
  }
}

// Each picture's MBInfo array starts zeroed at every Init (also after the store was used and
// freed), covers the whole picture and is its own: records written through one picture never
// show in another's.
TEST(FrameStore, EachPictureHasItsOwnZeroedRecords) {
  struct Case {
    const char* name;
    uint32_t flags;
    int width, height, anchorDistance;
  } cases[] = {
      {"an encoder's own store", 0, 720, 480, 3},
      {"a first shared store", FRAME_STORE_SHARED, 352, 288, 1},
      {"one macroblock", 0, 16, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = Mpeg2Settings(c.width, c.height);
    s.anchorDistance = c.anchorDistance;
    const int records = s.mbCols * s.mbRows;
    CFrameStore store(c.flags, 0);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first Init" : "Init after use");
      ASSERT_TRUE(store.Init(&s, 4, nullptr));
      ASSERT_EQ(store.PictureCount(), 2 * c.anchorDistance + 4);
      std::vector<CPicture*> taken;
      CPicture* picture = nullptr;
      while (store.GetPicture(&picture)) taken.push_back(picture);
      ASSERT_EQ(static_cast<int>(taken.size()), store.PictureCount());
      const std::vector<uint8_t> zero(sizeof(MBInfo) * records, 0);
      for (CPicture* p : taken) {
        ASSERT_NE(p->mbInfo, nullptr);
        EXPECT_EQ(std::memcmp(p->mbInfo, zero.data(), zero.size()), 0);
      }
      // Every record of every picture gets a value of its own; each reads back as written.
      for (size_t n = 0; n < taken.size(); ++n) {
        for (int r = 0; r < records; ++r) {
          std::memset(&taken[n]->mbInfo[r], static_cast<int>(1 + n), sizeof(MBInfo));
          taken[n]->mbInfo[r].interCost = static_cast<int32_t>(n * 100000 + r);
        }
      }
      for (size_t n = 0; n < taken.size(); ++n) {
        for (int r = 0; r < records; ++r) {
          ASSERT_EQ(taken[n]->mbInfo[r].interCost, static_cast<int32_t>(n * 100000 + r));
          ASSERT_EQ(taken[n]->mbInfo[r].flags, 0x01010101u * static_cast<uint32_t>(1 + n));
        }
      }
      for (CPicture* p : taken) p->Release();
      store.Free();
      EXPECT_EQ(store.PictureCount(), 0);
    }
  }
}

// An HD store written whole, frame buffers and macroblock records, lies on huge pages from its
// first byte to its last. An unaligned mapping kept up to 2 MB at each end of the frame buffers
// on 4 KB pages, and the records came from an arena of the heap: some 1300 page faults per 4 KB
// page per encoder instance, each one costly on a virtual machine.
TEST(FrameStore, AStoreWrittenWholeLiesOnHugePages) {
  ORX_RELEASE_ONLY();
  if (!orx::test::SystemHandsOutHugePages()) GTEST_SKIP() << "the system hands out no huge pages";
  EncoderSettings s = Mpeg2Settings(1920, 1080);
  s.anchorDistance = 3;
  CFrameStore store(0, 0);
  ASSERT_TRUE(store.Init(&s, 6, nullptr));
  const FrameBufferPair first = store.GetFrameBuffer(0);
  auto* frames = const_cast<uint8_t*>(first.luma - store.LumaOffset());
  const size_t frameBytes = size_t{store.FrameSize()} * store.FrameBufferCount();
  std::memset(frames, 0x80, frameBytes);
  EXPECT_GE(orx::test::HugePageBytesOver(frames, frameBytes), frameBytes);

  std::vector<CPicture*> taken;
  CPicture* picture = nullptr;
  while (store.GetPicture(&picture)) taken.push_back(picture);
  ASSERT_EQ(static_cast<int>(taken.size()), store.PictureCount());
  const size_t recordBytes = sizeof(MBInfo) * s.mbCols * s.mbRows * taken.size();
  std::memset(static_cast<void*>(taken.front()->mbInfo), 1, recordBytes);  // the arrays lie end to end
  EXPECT_GE(orx::test::HugePageBytesOver(taken.front()->mbInfo, recordBytes), recordBytes);
  for (CPicture* p : taken) p->Release();
}

// Every entry equals the length of the se(v) code of ISO/IEC 14496-10 clause 9.1 (codeNum
// 2d - 1 for d > 0, -2d otherwise; length 2 floor(log2(codeNum + 1)) + 1).
TEST(FrameStore, H264VectorCodeLengths) {
  for (int searchRangeX : {63, 255}) {
    EncoderSettings s = Mpeg2Settings();
    s.codec = CODEC_H264;
    s.searchRangeX = searchRangeX;
    CFrameStore store(0, 0);
    ASSERT_TRUE(store.Init(&s, 4, nullptr));
    const int16_t* centre = store.MvCodeLength();
    ASSERT_NE(centre, nullptr);
    const int range = store.MvCodeLengthRange();
    EXPECT_GE(range, 4 * searchRangeX * 2);  // quarter-pel differences across the window
    for (int d = -range; d <= range; ++d) {
      const uint32_t codeNum = d > 0 ? 2 * d - 1 : -2 * d;
      int bits = 0;
      while ((codeNum + 1) >> (bits + 1)) ++bits;
      ASSERT_EQ(centre[d], 2 * bits + 1) << d;
    }
    CPicture* picture = nullptr;
    ASSERT_TRUE(store.GetPicture(&picture));
    EXPECT_EQ(picture->mvCodeLength, centre);
    picture->Release();
  }
  EncoderSettings mpeg2 = Mpeg2Settings();
  CFrameStore store(0, 0);
  ASSERT_TRUE(store.Init(&mpeg2, 4, nullptr));
  EXPECT_EQ(store.MvCodeLength(), nullptr);
}

}  // namespace

namespace {

// Stores of sub-encoders that share (flag 0x8000): the first store (index 0) owns the MBInfo
// arrays and the frame memory, a store of another index takes them from the first store it is
// given, and without a first store of the same sizes it refuses to open.
TEST(FrameStore, SharedStoresTakeTheFirstStoresArraysAndMemory) {
  EncoderSettings s = Mpeg2Settings(352, 288);
  s.anchorDistance = 3;
  EncoderSettings other = s;
  other.anchorDistance = 1;  // fewer pictures
  struct Case {
    const char* name;
    bool giveFirst;
    const EncoderSettings* settings;
    int buffers;
    bool opens;
  } cases[] = {
      {"a first store of the same sizes", true, &s, 6, true},
      {"no first store", false, &s, 6, false},
      {"another picture count", true, &other, 6, false},
      {"another buffer count", true, &s, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFrameStore first(FRAME_STORE_SHARED, 0);
    ASSERT_TRUE(first.Init(&s, 6, nullptr));
    CFrameStore band(FRAME_STORE_SHARED | 0x300, 0);
    if (c.giveFirst) band.ShareFrom(&first);
    ASSERT_EQ(band.Init(c.settings, c.buffers, nullptr), c.opens);
    if (!c.opens) continue;
    for (int i = 0; i < first.FrameBufferCount(); ++i) {
      EXPECT_EQ(band.GetFrameBuffer(i).luma, first.GetFrameBuffer(i).luma);
      EXPECT_EQ(band.GetFrameBuffer(i).chroma, first.GetFrameBuffer(i).chroma);
    }
    // The pictures of both pools, taken in the same order, share their arrays slot by slot.
    std::vector<CPicture*> mine, theirs;
    for (int i = 0; i < first.PictureCount(); ++i) {
      CPicture* a = nullptr;
      CPicture* b = nullptr;
      ASSERT_TRUE(first.GetPicture(&a));
      ASSERT_TRUE(band.GetPicture(&b));
      ASSERT_NE(a->mbInfo, nullptr);
      EXPECT_EQ(a->mbInfo, b->mbInfo);
      theirs.push_back(a);
      mine.push_back(b);
    }
    for (CPicture* p : mine) p->Release();
    for (CPicture* p : theirs) p->Release();
    band.Free();  // before the first store, whose memory it used (ASan sees any double free)
  }
}

}  // namespace
