// MULTIVENC released without an end first: its worker may be inside the process hook, handing a
// frame on to an instance, and nothing of what that round uses (the preprocessing object, the
// instances, the component's state) may go before the round is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/catalogue/component_calls.h"
#include "engine/catalogue/component_loader.h"
#include "engine/multivenc/multivenc.h"
#include "media/media_codes.h"
#include "tests/engine/transcode/tengine_test_support.h"
#include "tests/engine/transcode/test_frames.h"

namespace orx::test {
namespace {

constexpr uint32_t kReleasedWidth = 96;
constexpr uint32_t kReleasedHeight = 64;

// A pin callback that holds the first frame's round on MULTIVENC's worker until the encoder
// instance is ended, or for a while when that does not come.
struct RoundWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool inRound = false;
  bool releasing = false;
  int roundsThatSawTheInstanceEnded = 0;
  std::atomic<uint32_t> reported{0};
};

bool EncoderInstanceEnded() {
  for (const std::string& line : DoubleLinesOf("venc"))
    if (line.rfind("End ", 0) == 0) return true;
  return false;
}

void HoldTheFirstRound(ComponentInstance*, ComponentBuffer*, uint32_t, void* user) {
  auto* watch = static_cast<RoundWatch*>(user);
  if (watch->reported.fetch_add(1) != 0) return;
  std::unique_lock<std::mutex> lock(watch->mutex);
  watch->inRound = true;
  watch->changed.notify_all();
  watch->changed.wait(lock, [&] { return watch->releasing; });
  // The release has begun: give it time to tear down what this round still uses.
  for (int i = 0; i < 40 && !EncoderInstanceEnded(); ++i) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.lock();
  }
  if (EncoderInstanceEnded()) watch->roundsThatSawTheInstanceEnded++;
}

class MultiVEncRelease : public TengineTest {};

// Frames handed on in the worker's own round (no by-reference queue): the release, with no
// QVAComp_End before it, stops the worker before it ends and unloads the instances and frees
// the preprocessing object and the state; the round in progress finishes on a whole component.
TEST_F(MultiVEncRelease, AReleaseWithoutAnEndWaitsForTheRoundInProgress) {
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);  // registers MULTIVENC
  ComponentInstance* multivenc = CompCreateByName("MULTIVENC", 0, 0);
  ASSERT_NE(multivenc, nullptr);
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kReleasedWidth, kReleasedHeight, kReleasedWidth, kReleasedHeight);
  config.encoderParams.optionFlags &= ~VEP_OPT_MULTIVENC;  // converted in the worker's round
  ASSERT_EQ(comp::SetFormat(multivenc, 0, 0, &config.sourceVideo), QVA_SUCCESS);
  ASSERT_EQ(comp::SetFormat(multivenc, 1, 0, &config.targetVideo), QVA_SUCCESS);
  ASSERT_EQ(comp::SetParam(multivenc, QVA_PARAM_VIDEOENCODER, &config.encoderParams, sizeof config.encoderParams),
            QVA_SUCCESS);
  RoundWatch watch;
  ASSERT_EQ(comp::SetPinCallback(multivenc, 0, 0, HoldTheFirstRound, &watch), QVA_SUCCESS);
  ASSERT_EQ(comp::Start(multivenc), QVA_SUCCESS);
  ASSERT_EQ(comp::SendCommand(multivenc, CMD_PLAY, 1), QVA_SUCCESS);
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kReleasedWidth, kReleasedHeight, 0, 0);
  ComponentBuffer buffer{};
  buffer.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;
  buffer.frameworkMark = 1;
  buffer.data = const_cast<uint8_t*>(frame.data());
  buffer.capacity = buffer.length = static_cast<uint32_t>(frame.size());
  ASSERT_EQ(comp::PushInput(multivenc, 0, &buffer, QVA_INFINITE), QVA_SUCCESS);
  {
    std::unique_lock<std::mutex> lock(watch.mutex);
    ASSERT_TRUE(watch.changed.wait_for(lock, std::chrono::seconds(20), [&] { return watch.inRound; }))
        << "the frame never reached an instance";
    watch.releasing = true;
    watch.changed.notify_all();
  }
  EXPECT_EQ(CompUnload(multivenc), QVA_SUCCESS);
  EXPECT_TRUE(EncoderInstanceEnded());
  EXPECT_EQ(watch.roundsThatSawTheInstanceEnded, 0) << "the instance was ended under a round still handing it a frame";
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
}

}  // namespace
}  // namespace orx::test
