// Trick play from the seek index: a fast forward speed that the source refuses plays the source
// from the index built from an MPEG program stream, from the entry at or after the position.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/playback/playback_test_hooks.h"
#include "engine/prescan/container_prescan.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

// The index the engine's index builder makes of the fixture.
std::vector<uint8_t> BuildIndex(const std::string& path) {
  ComponentInstance* reader = prescan_test::OpenFileReader(path);
  EXPECT_NE(reader, nullptr);
  StreamMediaType stream{};
  stream.size = sizeof stream;
  AudioMediaType audio{};
  audio.size = sizeof audio;
  VideoMediaType video{};
  video.size = sizeof video;
  QVAengine_Prescan(reader, &stream, &audio, &video);
  uint8_t* index = nullptr;
  EXPECT_EQ(QVAengine_PrescanGetIndex(reader, &stream, &audio, &video, &index, kIndexBuild | kIndexFast), QVA_SUCCESS);
  prescan_test::ReleaseReader(reader);
  std::vector<uint8_t> copy;
  if (index != nullptr) copy.assign(index, index + MediaIndexHeader_Read(index).size);
  Prescan_FreeIndex(index);
  return copy;
}

uint32_t LastKeyEntry(std::vector<uint8_t>& index) {
  const uint32_t count = MediaIndexHeader_Read(index.data()).entryCount;
  for (uint32_t n = count - 1; n-- > 0;) {
    if ((MediaIndexEntry_Read(MediaIndex_Entry(index.data(), n)).flags & kIndexEntryKey) != 0) return n;
  }
  return 0;
}

using PlaybackTrick = PlaybackTest;

TEST_F(PlaybackTrick, RefusedFastForwardPlaysTheSourceFromTheIndex) {
  const std::string media = ProgramStreamFixture();
  std::vector<uint8_t> index = BuildIndex(media);
  ASSERT_GE(index.size(), kMediaIndexHeaderSize + 4 * kMediaIndexEntrySize);
  const uint32_t count = MediaIndexHeader_Read(index.data()).entryCount;
  struct Row {
    const char* name;
    uint64_t position;  // where the source is repositioned before the speed change
    uint32_t from;
  };
  uint32_t third = 0;
  MediaIndex_GetEntry(index.data(), 3, 0, &third);
  const uint64_t thirdPosition = MediaIndexEntry_Read(MediaIndex_Entry(index.data(), 3)).position;
  const Row rows[] = {
      {.name = "at an entry", .position = thirdPosition, .from = 3},
      {.name = "after every entry: the last key entry", .position = FileLength(media) + 1,
       .from = LastKeyEntry(index)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    engine_->base.trickIndexRate = 0x20000;
    Control("mpegdemux").holdData = true;
    Control("mpegdemux").trickPlayStatus = QVA_ERR_SPEED;
    // The play position comes from the stream's data offset, where the source is repositioned.
    Control("mpegdemux").inputFormat.DataOffset = static_cast<uint32_t>(row.position);
    ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
    ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_STREAMINDEX, index.data(), static_cast<uint32_t>(index.size())),
              QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    // The first run plays to its end, so the speed change finds a stream that has run out and
    // sends the source back to the start. (A source still to report its first run is left to
    // read it.)
    Control("mpegdemux").holdData = false;
    ASSERT_TRUE(orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return GraphState() == QVA_STATE_IDLE && engine_->commandCount == 0;
    }));
    Control("mpegdemux").holdData = true;
    ClearCalls();
    ASSERT_EQ(Send(CMD_PLAY, 0x40000), QVA_SUCCESS);
    const std::vector<std::string> source = LinesOf({"mpegdemux"});
    const std::string expected = "mpegdemux Cmd PLAY_INDEX 0x40000 from=" + std::to_string(row.from) +
                                 " to=" + std::to_string(count - 1) + " step=0x10 play=1 t=0";
    EXPECT_NE(std::find(source.begin(), source.end(), "mpegdemux Cmd PLAY 0x40000 0x0 0x0 t=0"), source.end());
    EXPECT_NE(std::find(source.begin(), source.end(), expected), source.end()) << "expected " << expected;
    EXPECT_EQ(engine_->currentSpeed.load(), 0x40000u);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// Without an index rate the refused speed falls back to the normal speed on the source.
TEST_F(PlaybackTrick, RefusedFastForwardWithoutIndexRatePlaysTheSourceAtNormalSpeed) {
  Control("mpegdemux").trickPlayStatus = QVA_ERR_SPEED;
  ConnectHeld(VideoGraph());
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  ClearCalls();
  ASSERT_EQ(Send(CMD_PLAY, 0x40000), QVA_SUCCESS);
  const std::vector<std::string> source = LinesOf({"mpegdemux"});
  ASSERT_GE(source.size(), 2u);
  EXPECT_EQ(source[source.size() - 2], "mpegdemux Cmd PLAY 0x40000 0x0 0x0 t=0");
  EXPECT_EQ(source.back(), "mpegdemux Cmd PLAY 0x10000 0x0 0x0 t=0");
  // The decoder is held to one buffer in the trick mode.
  const std::vector<std::string> decoder = LinesOf({"mpegdec"});
  EXPECT_NE(std::find(decoder.begin(), decoder.end(), "mpegdec SetParam BUFFERS flags=0x1 pin=0 size=0 hold=0"),
            decoder.end());
}

// An index with no entry but the end entry, or none at all, has nothing to play a trick mode
// from: the speed is refused and the source is given no range (none would end at entry -1).
TEST_F(PlaybackTrick, AnIndexWithoutEntriesRefusesTheTrickSpeed) {
  for (const uint32_t entries : {0u, 1u}) {
    SCOPED_TRACE(entries);
    const uint32_t size = kMediaIndexHeaderSize + entries * kMediaIndexEntrySize;
    std::vector<uint8_t> index(size, 0);
    auto put = [&index](size_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) index[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, size);
    put(46, entries);
    put(50, kMediaIndexEntrySize);
    put(54, kMediaIndexHeaderSize);
    ResetDoubles();
    engine_->base.trickIndexRate = 0x20000;
    Control("mpegdemux").holdData = true;
    Control("mpegdemux").trickPlayStatus = QVA_ERR_SPEED;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile()), QVA_SUCCESS);
    ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_STREAMINDEX, index.data(), size), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ClearCalls();
    EXPECT_EQ(Send(CMD_PLAY, 0x40000), QVA_ERR_SPEED);
    for (const std::string& line : LinesOf({"mpegdemux"})) EXPECT_EQ(line.find("from="), std::string::npos) << line;
    EXPECT_EQ(engine_->currentSpeed.load(), kSpeedNormal);
    EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

using PlaybackThreadsIndex = PlaybackTest;

// The application replaces the stream index with its own copies while another of its threads
// reads the index: every read gets a whole index (the old one or the new one), never a block the
// replacement freed (ASan sees the read of a freed block, TSan the unguarded index word).
TEST_F(PlaybackThreadsIndex, AnIndexReplacedWhileAnotherThreadReadsItStaysWholeForTheReader) {
  const std::string media = ProgramStreamFixture();
  std::vector<uint8_t> index = BuildIndex(media);
  ASSERT_GE(index.size(), kMediaIndexHeaderSize + 2 * kMediaIndexEntrySize);
  const auto size = static_cast<uint32_t>(index.size());
  engine_->base.indexOptions = 0;  // no index is read at connect
  ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
  ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_STREAMINDEX, index.data(), size), QVA_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> reads{0};
  std::atomic<uint32_t> torn{0};
  std::thread reader([&] {
    std::vector<uint8_t> copy(index.size());
    while (!done.load()) {
      std::fill(copy.begin(), copy.end(), 0);  // the request: no flags, the whole index
      if (QVAengine_GetParam(handle_, QVA_PARAM_STREAMINDEX, copy.data(), size) != QVA_SUCCESS || copy != index) {
        torn.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  });
  constexpr uint32_t kReplacements = 400;
  for (uint32_t n = 0; n < kReplacements; ++n) {
    ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_STREAMINDEX, index.data(), size), QVA_SUCCESS);
    if (n % 50 == 0) {
      const uint32_t seen = reads.load();
      ASSERT_TRUE(orx::test::PollUntil([&] { return reads.load() > seen; }));
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);  // frees every index it kept
  EXPECT_EQ(LiveDoubles(), 0);
}

// The play range a trick-play start writes into the index header: the first and last entry,
// the step and the play flag, four little-endian words from byte 90.
constexpr size_t kRangeAt = 90;
constexpr size_t kRangeEnd = 106;

uint32_t WordAt(const uint8_t* block, size_t at) {
  return static_cast<uint32_t>(block[at]) | static_cast<uint32_t>(block[at + 1]) << 8 |
         static_cast<uint32_t>(block[at + 2]) << 16 | static_cast<uint32_t>(block[at + 3]) << 24;
}

// A copy of the index is whole when it is the index given, apart from the play range, and the
// range is either untouched (zero) or a whole forward range: some entry to the last, step 0x10,
// play flag 1.
bool WholeCopy(const std::vector<uint8_t>& given, const std::vector<uint8_t>& copy, uint32_t count) {
  if (!std::equal(given.begin(), given.begin() + kRangeAt, copy.begin()) ||
      !std::equal(given.begin() + kRangeEnd, given.end(), copy.begin() + kRangeEnd)) {
    return false;
  }
  const uint8_t* range = copy.data();
  if (std::all_of(copy.begin() + kRangeAt, copy.begin() + kRangeEnd, [](uint8_t b) { return b == 0; })) return true;
  return WordAt(range, 90) < count && WordAt(range, 94) == count - 1 && WordAt(range, 98) == 0x10 &&
         WordAt(range, 102) == 1;
}

// Trick play starts again and again (the source refuses the fast speed, so the engine writes the
// play range into its index and plays the source from it) while another application thread
// copies the index. Every copy holds the range either not yet written or whole (TSan sees the
// range written on the state machine unordered with the copy).
TEST_F(PlaybackThreadsIndex, ATrickPlayRangeIsNeverCopiedHalfWritten) {
  const std::string media = ProgramStreamFixture();
  std::vector<uint8_t> index = BuildIndex(media);
  ASSERT_GE(index.size(), kMediaIndexHeaderSize + 2 * kMediaIndexEntrySize);
  ASSERT_TRUE(std::all_of(index.begin() + kRangeAt, index.begin() + kRangeEnd, [](uint8_t b) { return b == 0; }));
  const uint32_t count = MediaIndexHeader_Read(index.data()).entryCount;
  const auto size = static_cast<uint32_t>(index.size());
  engine_->base.indexOptions = 0;  // no index is read at connect
  engine_->base.trickIndexRate = 0x20000;
  Control("mpegdemux").holdData = true;
  Control("mpegdemux").trickPlayStatus = QVA_ERR_SPEED;
  ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
  ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_STREAMINDEX, index.data(), size), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> reads{0};
  std::atomic<uint32_t> broken{0};
  std::thread reader([&] {
    std::vector<uint8_t> copy(index.size());
    while (!done.load()) {
      std::fill(copy.begin(), copy.end(), 0);  // the request: no flags, the whole index
      if (QVAengine_GetParam(handle_, QVA_PARAM_STREAMINDEX, copy.data(), size) != QVA_SUCCESS ||
          !WholeCopy(index, copy, count)) {
        broken.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  });
  constexpr uint32_t kTrickStarts = 40;
  for (uint32_t n = 0; n < kTrickStarts && !HasFatalFailure(); ++n) {
    EXPECT_EQ(Send(CMD_PLAY, 0x40000), QVA_SUCCESS);
    EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    if (n % 8 == 0) {
      const uint32_t seen = reads.load();
      EXPECT_TRUE(orx::test::PollUntil([&] { return reads.load() > seen; }));
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  // The copy an application reads still carries the range the last trick play wrote.
  std::vector<uint8_t> last(index.size());
  ASSERT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_STREAMINDEX, last.data(), size), QVA_SUCCESS);
  EXPECT_EQ(WordAt(last.data(), 94), count - 1);
  EXPECT_EQ(WordAt(last.data(), 98), 0x10u);
  EXPECT_EQ(WordAt(last.data(), 102), 1u);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(LiveDoubles(), 0);
}

// What the engine's index-wait hook saw: a call that waited for another thread's index work.
orx::test::CountingEvent g_indexWaited;
void OnIndexWait() { g_indexWaited.Raise(); }

// Two application threads ask for the index of a stream that has none yet, both at once: the
// index is built once (the source asked once, nothing retired) and both get that index. The
// first is held inside the source's answer while the second comes; before the second may go on
// it either reaches the source too (a second build under way) or waits for the first.
TEST_F(PlaybackThreadsIndex, TwoFirstReadsOnTwoThreadsBuildTheIndexOnce) {
  const std::string media = ProgramStreamFixture();
  engine_->base.indexOptions = kIndexBuild | kIndexFast;  // built when asked for, from length and rate
  Control("mpegdemux").holdData = true;
  ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
  // The stream as the prescan finds it: a program stream at 1 Mbit/s (the length is the file's).
  engine_->stream.MType = 0x80005;
  engine_->stream.BitrateAverage = 1000000;
  g_indexWaited.Reset();
  SetPlaybackIndexWaitHook(OnIndexWait);
  Control("mpegdemux").holdParamCalls = true;
  ClearCalls();
  std::vector<uint8_t> copies[2] = {std::vector<uint8_t>(1 << 16), std::vector<uint8_t>(1 << 16)};
  QVAStatus answers[2] = {QVA_ERR_EXECUTION, QVA_ERR_EXECUTION};
  auto read = [&](int n) {
    answers[n] = QVAengine_GetParam(handle_, QVA_PARAM_STREAMINDEX, copies[n].data(),
                                    static_cast<uint32_t>(copies[n].size()));
  };
  std::thread first(read, 0);
  EXPECT_TRUE(WaitForHeldParamCalls(1));  // the first asks the source for its index
  std::thread second(read, 1);
  EXPECT_TRUE(orx::test::PollUntil([] { return HeldParamCalls() >= 2 || g_indexWaited.Raised(); }));
  ReleaseParamCalls("mpegdemux");
  first.join();
  second.join();
  SetPlaybackIndexWaitHook(nullptr);
  EXPECT_EQ(answers[0], QVA_SUCCESS);
  EXPECT_EQ(answers[1], QVA_SUCCESS);
  const std::vector<std::string> source = LinesOf({"mpegdemux"});
  EXPECT_EQ(std::count(source.begin(), source.end(), "mpegdemux GetParam 0x9 122"), 1)
      << "the source was asked for its index by more than one build";
  {
    std::lock_guard<std::mutex> hold(engine_->retiredLock);
    EXPECT_TRUE(engine_->retiredIndexes.empty()) << "a second index was built and replaced the first";
  }
  const uint32_t whole = MediaIndexHeader_Read(copies[0].data()).size;
  ASSERT_GE(whole, kMediaIndexHeaderSize + 2 * kMediaIndexEntrySize);
  EXPECT_TRUE(MediaIndex_IsWhole(copies[0].data(), whole));
  EXPECT_TRUE(std::equal(copies[0].begin(), copies[0].begin() + whole, copies[1].begin()));
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(LiveDoubles(), 0);
}


// The source keeps an index with times of its own (its flags say so and not that they come from
// the bit rate), read at every connect: the engine takes its duration into the stream record on
// the state machine while an application thread asks for the stream's media type again and again.
// Every answer holds either the duration from before the load (none, or the one estimated from
// the length and rate, flagged so) or the index's duration, never a record half-written (TSan sees
// the load's writes unordered with the query's reads of the record).
TEST_F(PlaybackThreadsIndex, AStreamRecordAnIndexLoadWritesIsReadWhole) {
  const std::string media = ProgramStreamFixture();
  std::vector<uint8_t> index = BuildIndex(media);
  ASSERT_GE(index.size(), kMediaIndexHeaderSize + 2 * kMediaIndexEntrySize);
  MediaIndexHeader header = MediaIndexHeader_Read(index.data());
  constexpr uint64_t kDuration = 4321;
  header.flags = (header.flags | kMediaIndexHasTimes) & ~0x1000u;  // times of its own
  header.startTime = 40;
  header.endTime = 40 + kDuration;
  header.duration = kDuration;
  MediaIndexHeader_Write(index.data(), header);
  ASSERT_TRUE(MediaIndex_IsWhole(index.data(), index.size()));
  constexpr uint32_t kEstimated = 0x800000;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> reads{0};
  std::atomic<uint32_t> answered{0};
  std::atomic<uint32_t> broken{0};
  std::thread reader([&] {
    while (!done.load()) {
      StreamMediaType type{};
      type.size = sizeof type;
      if (QVAengine_GetStreamMediaType(handle_, &type) == QVA_SUCCESS) {
        answered.fetch_add(1);
        const bool loaded = type.LenInTime == kDuration && (type.StreamFlags & kEstimated) == 0;
        const bool before = type.LenInTime == 0 || (type.StreamFlags & kEstimated) != 0;
        if (!loaded && !before) broken.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  });
  constexpr uint32_t kConnects = 12;
  for (uint32_t n = 0; n < kConnects && !HasFatalFailure(); ++n) {
    ResetDoubles();
    Control("mpegdemux").holdData = true;
    Control("mpegdemux").streamIndex = index;
    engine_->base.indexOptions = kIndexLoadOnOpen;  // the source's index read at connect
    const uint32_t seen = answered.load();
    ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
    EXPECT_TRUE(orx::test::PollUntil([&] {
      StreamMediaType type{};
      type.size = sizeof type;
      return QVAengine_GetStreamMediaType(handle_, &type) == QVA_SUCCESS && type.LenInTime == kDuration;
    })) << "the index's duration was not taken at connect";
    EXPECT_TRUE(orx::test::PollUntil([&] { return answered.load() > seen + 2; }));
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0u);
  EXPECT_GT(answered.load(), 0u);
  EXPECT_EQ(LiveDoubles(), 0);
}

// An application callback that asks for the index on the source's worker while another thread
// builds the index: the build ends the source, so it waits for that worker, and the callback
// must not wait for the build. What the callbacks saw, and the gate that holds the first.
struct CallbackQuery {
  std::thread::id thread;
  QVAStatus status;
};
std::atomic<bool> g_queryArmed{false};
std::atomic<QVAHandle> g_queryEngine{nullptr};
orx::test::CountingEvent g_sourceCallbackHeld;
orx::test::CountingEvent g_sourceCallbackGo;
std::mutex g_queryLock;
std::vector<CallbackQuery> g_queries;  // under g_queryLock

// On every source-side notice while armed, the application asks for the index header; the
// first (the source's start, on its worker) waits for the test's go first.
void QueryIndexOnSourceNotice(uint32_t, EngineEventRecord* record) {
  if (!g_queryArmed.load() || (record->flags & ENGINEEVENT_FLAG_SOURCE_SIDE) == 0) return;
  constexpr uint32_t kSourceStart = ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_START;
  if ((record->flags & kSourceStart) == kSourceStart && !g_sourceCallbackHeld.Raised()) {
    g_sourceCallbackHeld.Raise();
    if (!g_sourceCallbackGo.WaitFor()) return;
  } else if (!g_sourceCallbackGo.Raised()) {
    return;  // the state notices of the play command, before the source runs
  }
  uint8_t header[kMediaIndexHeaderSize] = {};
  const uint32_t headerOnly = kMediaIndexHeaderOnly;
  std::memcpy(header + 4, &headerOnly, sizeof headerOnly);
  const QVAStatus status = QVAengine_GetParam(g_queryEngine.load(), QVA_PARAM_STREAMINDEX, header, sizeof header);
  std::lock_guard<std::mutex> hold(g_queryLock);
  g_queries.push_back({std::this_thread::get_id(), status});
}

// Arms the queries above on `handle`'s notices, with the gate closed and no query seen yet.
void ArmIndexQueries(QVAHandle handle) {
  g_sourceCallbackHeld.Reset();
  g_sourceCallbackGo.Reset();
  {
    std::lock_guard<std::mutex> hold(g_queryLock);
    g_queries.clear();
  }
  g_queryEngine = handle;
  QVAengine_SetCallbacks(handle, OnAppError, QueryIndexOnSourceNotice, 0x55);
  g_queryArmed = true;
}

// Whether the demultiplexer (the source) was ended.
bool SourceEnded() {
  const std::vector<std::string> lines = LinesOf({"mpegdemux"});
  return std::find(lines.begin(), lines.end(), "mpegdemux End") != lines.end();
}

// A build of the index from an MPEG program stream ends the source first, waiting for its worker,
// which is inside the application's callback (held there until the build has begun to end it).
// The builder is the application's first query or a reverse trick-play start on the state machine
// (the source refuses the speed and there is no index yet). The callback's own query then finds
// the build under way and is answered at once as by an engine without an index (the
// demultiplexer's answer), the worker ends, and the build goes on; the notice of the source's
// end, which ending the source raises on the building thread, is answered the same way. Before,
// the callback waited for the index lock the build held while the build waited for the callback's
// thread.
TEST_F(PlaybackThreadsIndex, ACallbackOnTheSourceWorkerNeverWaitsForABuildThatEndsThatWorker) {
  const std::string media = ProgramStreamFixture();
  struct Row {
    const char* name;
    bool stateMachine;  // the reverse trick-play start, else the application's query
  };
  const Row rows[] = {{"an application's first query", false}, {"a reverse trick-play start", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    engine_->base.indexOptions = kIndexBuild;  // built when asked for, by reading the stream
    engine_->base.canReverse = 1;
    engine_->base.trickIndexRate = 0x20000;
    Control("mpegdemux").trickPlayStatus = QVA_ERR_SPEED;
    ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
    engine_->stream.MType = 0x80005;  // a program stream, as the prescan finds it
    ArmIndexQueries(handle_);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(g_sourceCallbackHeld.WaitFor()) << "the source's start was not reported";
    ClearCalls();
    std::atomic<bool> built{false};
    std::vector<uint8_t> copy(1 << 16);
    std::thread builder([&] {
      if (row.stateMachine) {
        Send(CMD_PLAY, kSpeedReverseBit | kSpeedNormal);
      } else {
        QVAengine_GetParam(handle_, QVA_PARAM_STREAMINDEX, copy.data(), static_cast<uint32_t>(copy.size()));
      }
      built = true;
    });
    EXPECT_TRUE(orx::test::PollUntil(SourceEnded)) << "the build did not end the source";
    g_sourceCallbackGo.Raise();
    if (!orx::test::PollUntil([&] { return built.load(); })) {
      // Both threads wait for each other for ever: nothing can be joined or released.
      std::fprintf(stderr, "%s: the index build and the callback on the source's worker wait for each other\n",
                   row.name);
      std::abort();
    }
    const std::thread::id building = row.stateMachine ? engine_->smThreadId.load() : builder.get_id();
    builder.join();
    g_queryArmed = false;
    QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
    std::vector<CallbackQuery> queries;
    {
      std::lock_guard<std::mutex> hold(g_queryLock);
      queries = g_queries;
    }
    ASSERT_FALSE(queries.empty());
    // The worker's query first, then those on the building thread: each answered as without an
    // index, by the demultiplexer (the source), which keeps none.
    EXPECT_NE(queries.front().thread, building);
    EXPECT_NE(queries.front().thread, std::this_thread::get_id());
    for (size_t n = 1; n < queries.size(); ++n) EXPECT_EQ(queries[n].thread, building);
    for (const CallbackQuery& query : queries) EXPECT_EQ(query.status, QVA_ERR_UNSUPPORTED);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    EXPECT_EQ(LiveDoubles(), 0);
  }
}

// The application's callback on the source's worker asks for the index first, while no build is
// under way and the options build one by reading the stream. A build ends the source, here from
// its own worker, which would wait for itself: the query is answered as by an engine without an
// index, the source keeps running, and the application's next query from its own thread builds
// the index.
TEST_F(PlaybackThreadsIndex, ACallbackOfTheSourceAskingFirstForTheIndexDoesNotBuildIt) {
  const std::string media = ProgramStreamFixture();
  engine_->base.indexOptions = kIndexBuild;  // built when asked for, by reading the stream
  ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
  engine_->stream.MType = 0x80005;  // a program stream, as the prescan finds it
  ClearCalls();
  ArmIndexQueries(handle_);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  ASSERT_TRUE(g_sourceCallbackHeld.WaitFor()) << "the source's start was not reported";
  g_sourceCallbackGo.Raise();  // the first query, on the source's worker
  EXPECT_TRUE(orx::test::PollUntil([] {
    std::lock_guard<std::mutex> hold(g_queryLock);
    return !g_queries.empty();
  }));
  g_queryArmed = false;
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
  {
    std::lock_guard<std::mutex> hold(g_queryLock);
    ASSERT_FALSE(g_queries.empty());
    EXPECT_NE(g_queries.front().thread, std::this_thread::get_id());
    EXPECT_EQ(g_queries.front().status, QVA_ERR_UNSUPPORTED);  // the demultiplexer's answer
  }
  EXPECT_FALSE(SourceEnded()) << "the callback's query ended the source";
  EXPECT_EQ(engine_->index.load(), nullptr);
  std::vector<uint8_t> copy(1 << 16);
  QVAengine_GetParam(handle_, QVA_PARAM_STREAMINDEX, copy.data(), static_cast<uint32_t>(copy.size()));
  EXPECT_TRUE(SourceEnded()) << "the application's query did not build the index";
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(LiveDoubles(), 0);
}

}  // namespace
}  // namespace playback_test
