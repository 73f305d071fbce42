// The engine and MULTIVENC with several threads at once, as in an export: frames from several
// render threads, the watchdog beside the delivery, a release in the middle of the stream. These
// cases also run under the thread sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <numeric>
#include <thread>

#include "engine/multivenc/multivenc.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "tests/support/host_log_capture.h"
#include "tests/engine/transcode/tengine_test_support.h"
#include "tests/engine/transcode/test_frames.h"
#include "tests/support/waiting.h"

namespace orx::test {
namespace {

constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kRenderThreads = 3;

uint64_t FrameTime(uint32_t id) { return uint64_t{id} * 1001 / 30; }
void* Handle(uint32_t id) { return reinterpret_cast<void*>(uintptr_t{id} + 1); }

QVATengineConfig FourInstances() {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, kWidth, kHeight, kWidth, kHeight);
  config.encoderParams.encoderCount = 4;
  config.encoderParams.gopLength = 6;
  config.encoderParams.anchorDistance = 2;
  config.audioEnabled = 0;
  return config;
}

// Frame 0 first, then every render thread delivers its share of the frames in time order; a
// thread waits while it is more than a few frames ahead of the slowest (the host's window).
// With `refused`, a watchdog may stop the engine meanwhile: the frames it refuses are noted there.
void DeliverFromRenderThreads(EngineDriver& driver, const std::vector<std::vector<uint8_t>>& frames,
                              std::vector<void*>* refused = nullptr) {
  std::mutex refusedLock;
  auto deliver = [&](uint32_t id) {
    const QVAStatus status = driver.DeliverFrame(frames[id], FrameTime(id), Handle(id));
    if (refused != nullptr && status == QVA_ERR_STOPPED) {
      std::lock_guard<std::mutex> hold(refusedLock);
      refused->push_back(Handle(id));
      return;
    }
    EXPECT_EQ(status, QVA_SUCCESS);
  };
  deliver(0);
  CountingEvent delivered;
  delivered.Raise();
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kRenderThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t id = 1 + t; id < frames.size(); id += kRenderThreads) {
        if (id > 6) {
          EXPECT_TRUE(delivered.WaitFor(id - 6));
        }
        deliver(id);
        delivered.Raise();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

class MultiVEncThreads : public TengineTest {};

TEST_F(MultiVEncThreads, FramesFromSeveralRenderThreadsLeaveInOrder) {
  const uint32_t count = 36;
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < count; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, id, id));
  EngineDriver driver(FourInstances(), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  DeliverFromRenderThreads(driver, frames);
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_TRUE(driver.WaitForSinkEnd(60000));
  ASSERT_EQ(driver.Finish(), QVA_SUCCESS);
  std::vector<uint32_t> ids;
  for (const MockPicture& picture : ParsePictures(driver.sink.Stream())) ids.push_back(picture.id);
  std::vector<uint32_t> expected(count);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ids, expected);
  std::vector<void*> released = driver.sink.releasedHandles;
  std::sort(released.begin(), released.end());
  ASSERT_EQ(released.size(), count);
  for (uint32_t id = 0; id < count; ++id) EXPECT_EQ(released[id], Handle(id));
  EXPECT_FALSE(AnyFixtureMapped());
}

// A flush announced by a non-zero parameter and then waited for by a flush of 0 returns while a
// batch is still open (its frames wait for more or for the end of the stream, which the caller
// holding the flush cannot give), and the stream then goes on and ends with every frame in
// order. Both calls hold the engine's graphs lock, so a stop could not end the wait either.
TEST_F(MultiVEncThreads, AnAnnouncedFlushWaitedForReturnsWithABatchStillOpen) {
  for (const uint32_t instances : {1u, 2u}) {
    SCOPED_TRACE(instances);
    QVATengineConfig config = FourInstances();
    config.encoderParams.encoderCount = instances;
    config.encoderParams.anchorDistance = 1;
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    MultiVEncState* state = MultiVEncStateOf(TengineFromHandle(driver.engine)->videoInput.load());
    const uint32_t count = 15;
    const uint32_t beforeFlush = 3;  // half of the first group: the first batch stays open
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t id = 0; id < count; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, id, id));
    for (uint32_t id = 0; id < beforeFlush; ++id) EXPECT_EQ(driver.DeliverFrame(frames[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    // A frame comes back once converted into its instance's queue.
    ASSERT_TRUE(driver.sink.WaitUntil([&] { return driver.sink.releases.load() >= beforeFlush; }, kPatience));
    ASSERT_EQ(state->slots[0].state.load(), ESTATE_FILLING);
    CountingEvent flushed;
    std::thread flusher([&] {
      EXPECT_EQ(QVATengine_Flush(driver.engine, 1), QVA_SUCCESS);
      EXPECT_EQ(QVATengine_Flush(driver.engine, 0), QVA_SUCCESS);
      flushed.Raise();
    });
    const bool returned = flushed.WaitFor();
    EXPECT_TRUE(returned) << "the flush waited on the open batch";
    if (!returned) state->aborting = 1;  // frees the wait, so that the test can end
    flusher.join();
    if (!returned) return;
    for (uint32_t id = beforeFlush; id < count; ++id) {
      EXPECT_EQ(driver.DeliverFrame(frames[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    }
    ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
    EXPECT_TRUE(driver.WaitForSinkEnd(60000));
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    std::vector<uint32_t> ids;
    for (const MockPicture& picture : ParsePictures(driver.sink.Stream())) ids.push_back(picture.id);
    std::vector<uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(driver.sink.releases.load(), count);
  }
}

class TengineThreads : public TengineTest {};

TEST_F(TengineThreads, TheWatchdogWatchesALiveEncodeWithoutFiring) {
  HostLogCapture log;
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < 24; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, id, id));
  EngineDriver driver(FourInstances(), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 5, 5000, 0), QVA_SUCCESS);
  DeliverFromRenderThreads(driver, frames);
  driver.EndVideo();
  EXPECT_TRUE(driver.WaitForSinkEnd(60000));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);  // stops and joins the watchdog
  EXPECT_EQ(log.Text().find("Watchdog: NoActivity"), std::string::npos);
  EXPECT_NE(log.Text().find("Watchdog: Exit"), std::string::npos);
}

TEST_F(TengineThreads, AReleaseInTheMiddleJoinsEveryThread) {
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < 30; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, id, id));
  QVATengineConfig config = FourInstances();
  config.audioEnabled = 1;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 5, 50, 0), QVA_SUCCESS);
  std::vector<void*> refused;
  DeliverFromRenderThreads(driver, frames, &refused);
  EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
  driver.engine = nullptr;
  EXPECT_FALSE(AnyFixtureMapped());
  // Every lent frame taken came back exactly once, also those still on their way; those a stop
  // of the watchdog refused stayed with their sender.
  std::vector<void*> released = driver.sink.releasedHandles;
  released.insert(released.end(), refused.begin(), refused.end());
  std::sort(released.begin(), released.end());
  ASSERT_EQ(released.size(), frames.size());
  for (uint32_t id = 0; id < frames.size(); ++id) EXPECT_EQ(released[id], Handle(id));
}

TEST_F(TengineThreads, EnginesSideBySideEachWriteToTheirOwnCallback) {
  constexpr uint32_t kEngines = 2;
  constexpr uint32_t kFrames = 4;
  QVATengineConfig config = FourInstances();
  config.encoderParams.encoderCount = 1;
  std::vector<std::unique_ptr<EngineDriver>> drivers;
  for (uint32_t e = 0; e < kEngines; ++e) {
    drivers.push_back(std::make_unique<EngineDriver>(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2)));
    ASSERT_EQ(drivers.back()->openStatus, QVA_SUCCESS);
  }
  // Engine e codes the frames with ids 100 e + 0..3 (lent until released), each engine on a
  // thread of its own.
  std::vector<std::vector<std::vector<uint8_t>>> frames(kEngines);
  for (uint32_t e = 0; e < kEngines; ++e) {
    for (uint32_t n = 0; n < kFrames; ++n) {
      frames[e].push_back(MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, 100 * e + n, n));
    }
  }
  std::vector<std::thread> threads;
  for (uint32_t e = 0; e < kEngines; ++e) {
    threads.emplace_back([&, e] {
      EngineDriver& driver = *drivers[e];
      EXPECT_EQ(driver.Run(), QVA_SUCCESS);
      for (uint32_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(driver.DeliverFrame(frames[e][n], FrameTime(n), Handle(n)), QVA_SUCCESS);
      }
      EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
      EXPECT_TRUE(driver.WaitForSinkEnd(60000));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (uint32_t e = 0; e < kEngines; ++e) {
    SCOPED_TRACE("engine " + std::to_string(e));
    EXPECT_EQ(drivers[e]->Finish(), QVA_SUCCESS);
    std::vector<uint32_t> ids;
    for (const MockPicture& picture : ParsePictures(drivers[e]->sink.Stream())) ids.push_back(picture.id);
    std::vector<uint32_t> expected(kFrames);
    std::iota(expected.begin(), expected.end(), 100 * e);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(drivers[e]->sink.endOfStream.load(), 1u);
  }
  drivers.clear();
  EXPECT_FALSE(AnyFixtureMapped());
}

// Engines on several threads open and close their targets at once. Each target set-up registered
// the built-in parallel encoder and then created it, two steps under the loader's lock each: the
// last instance of another engine, released between them, took the registration with it, and the
// set-up failed with 33 ("MULTIVENC.so" not found): here 7 to 18 of the 240 set-ups.
TEST_F(TengineThreads, EnginesOpeningTargetsAtOnceAlwaysFindTheParallelEncoder) {
  constexpr uint32_t kEngines = 4;
  constexpr uint32_t kOpens = 60;
  QVATengineConfig config = FourInstances();
  config.encoderParams.encoderCount = 1;
  const StreamMediaType target = MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2);
  std::atomic<uint32_t> refused{0};
  std::vector<std::thread> threads;
  for (uint32_t e = 0; e < kEngines; ++e) {
    threads.emplace_back([&] {
      QVAHandle engine = nullptr;
      ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);
      ASSERT_EQ(QVATengine_SetConfig(engine, &config), QVA_SUCCESS);
      for (uint32_t n = 0; n < kOpens; ++n) {
        if (QVATengine_OpenTarget(engine, &target, 0, nullptr, nullptr, nullptr, 0) != QVA_SUCCESS) ++refused;
        QVATengine_Disconnect(engine, 0);
      }
      EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_FALSE(AnyFixtureMapped());
}

// Two threads run the engine at once: one of them starts the components, the other finds it
// running, and each returns once the engine runs. Both used to pass the check for a running
// engine and configure and start every component twice, side by side.
TEST_F(TengineThreads, TwoRunsAtOnceStartTheComponentsOnce) {
  constexpr uint32_t kFrames = 4;
  QVATengineConfig config = FourInstances();
  config.encoderParams.encoderCount = 2;
  config.audioEnabled = 1;
  for (uint32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ClearDoubleLines();
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
    ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
    CountingEvent ready;
    std::vector<std::thread> runners;
    for (int t = 0; t < 2; ++t) {
      runners.emplace_back([&] {
        ready.Raise();
        ready.WaitFor(2);
        EXPECT_EQ(driver.Run(), QVA_SUCCESS);
        // Returned, the Run leaves an engine that takes frames.
        EXPECT_NE(TengineFromHandle(driver.engine)->videoInput.load(), nullptr);
      });
    }
    for (std::thread& runner : runners) runner.join();
    // The multiplexer is on the video and the audio path: started once on each.
    const std::vector<std::string> mux = DoubleLinesOf("mux");
    EXPECT_EQ(std::count(mux.begin(), mux.end(), "Start"), 2);
    const std::vector<std::string> aenc = DoubleLinesOf("aenc");
    EXPECT_EQ(std::count(aenc.begin(), aenc.end(), "Start"), 1);
    std::vector<std::vector<uint8_t>> frames;  // lent until the engine's release
    frames.reserve(kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
      frames.push_back(MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, n, n));
      ASSERT_EQ(driver.DeliverFrame(frames.back(), FrameTime(n), Handle(n)), QVA_SUCCESS);
    }
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), kFrames);
  }
  EXPECT_FALSE(AnyFixtureMapped());
}

// A render thread delivers while the application's thread disconnects: the delivery used the
// input component it had read while the disconnect ended and released it under it. Every frame
// is either taken (and comes back once) or refused and stays its sender's.
TEST_F(TengineThreads, ADeliveryBesideADisconnectUsesNoReleasedComponent) {
  QVATengineConfig config = FourInstances();
  config.encoderParams.encoderCount = 1;
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_BGRA, kWidth, kHeight, 1, 1);
  for (uint32_t round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    CountingEvent delivering;
    uint32_t taken = 0;
    std::thread render([&] {
      for (uint32_t id = 0; id < 100000; ++id) {
        const QVAStatus status = driver.DeliverFrame(frame, FrameTime(id), Handle(id));
        if (status != QVA_SUCCESS) break;
        ++taken;
        delivering.Raise();
      }
    });
    ASSERT_TRUE(delivering.WaitFor(1 + round));
    EXPECT_EQ(QVATengine_Disconnect(driver.engine, 0), QVA_SUCCESS);
    render.join();
    EXPECT_EQ(driver.sink.releases.load(), taken);
    EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
    driver.engine = nullptr;
  }
  EXPECT_FALSE(AnyFixtureMapped());
}

TEST_F(TengineThreads, TheWatchdogBesideADisconnectWalksNoGraphBeingReleased) {
  // A watchdog that finds every moment idle stops and flushes the graphs of each run while the
  // application thread disconnects them.
  HostLogCapture log;
  QVATengineConfig config = FourInstances();
  config.encoderParams.encoderCount = 1;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 1, 0, 0), QVA_SUCCESS);
  for (uint32_t run = 0; run < 6; ++run) {
    if (run > 0) {
      const StreamMediaType target = MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2);
      ASSERT_EQ(QVATengine_OpenTarget(driver.engine, &target, 0, SinkWrite, &driver.sink, nullptr, 0), QVA_SUCCESS);
    }
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    if (run % 2 == 0) {
      // Once its video has ended the engine waits for no caller: every moment is its own.
      ComponentBuffer endMarker{};
      endMarker.flags = QVA_MARKER_EOS;
      endMarker.frameworkMark = 1;
      QVATengine_DeliverVideo(driver.engine, &endMarker, 0, nullptr, 0);
      EXPECT_TRUE(log.WaitFor("Watchdog: Stop", kPatience));
    }
    EXPECT_EQ(QVATengine_Disconnect(driver.engine, 0), QVA_SUCCESS);
  }
  EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
  driver.engine = nullptr;
  EXPECT_FALSE(AnyFixtureMapped());
}

}  // namespace
}  // namespace orx::test
