// The plug-in's frame request window on its own: a request waits while a frame out lies a span
// of requests before it, and a frame that holds the window past the stall stops holding it.
#include <gtest/gtest.h>

#include "plugin/export/frame_request_window.h"

namespace orx::plugin::test {
namespace {

// Enters a request at `time` and answers how often it looked whether the pass was over, which
// it does only while it waits. With `endWait` the first look ends the wait, so a request that
// should not have waited fails at once instead of waiting out the stall.
int Looks(FrameRequestWindow& window, int64_t time, bool endWait) {
  int looks = 0;
  window.Enter(time, [&] {
    ++looks;
    return endWait;
  });
  return looks;
}

// Requests frames 0 to 3 of a window of span 3 where frames 1 and 2 come back and frame 0 does
// not: request 3 waits out the stall behind frame 0. Frame 3 stays out.
void WaitOutTheStallBehindFrame0(FrameRequestWindow& window) {
  for (int64_t t = 0; t < 3; ++t) EXPECT_EQ(Looks(window, t, true), 0) << "request " << t;
  window.Leave(1);
  window.Leave(2);
  EXPECT_GT(Looks(window, 3, false), 0) << "a frame three requests back let request 3 in";
}

// Frame 0 is never given back while the frames after it are: the request three on waits out the
// stall once. Every later request waited it out again (the stall clock restarts at each frame
// that comes back), so an export with one lost frame crawled at one frame every five seconds.
// The lost frame (here every frame counts as lost once out) stays counted out; a frame late
// after it still holds the window.
TEST(FrameRequestWindowTest, AFrameThatHeldTheWindowPastTheStallHoldsItNoMore) {
  FrameRequestWindow window;
  window.Reset(3, 0);
  WaitOutTheStallBehindFrame0(window);
  window.Leave(3);
  for (int64_t t = 4; t < 12; ++t) {
    EXPECT_EQ(Looks(window, t, true), 0) << "request " << t << " waited for the lost frame";
    window.Leave(t);
  }
  EXPECT_EQ(window.framesOut(), 1);
  EXPECT_TRUE(window.Awaits(0));

  // A frame that holds the window now is waited for, as before the stall.
  EXPECT_EQ(Looks(window, 12, true), 0);
  EXPECT_EQ(Looks(window, 13, true), 0);
  EXPECT_EQ(Looks(window, 14, true), 0);
  window.Leave(13);
  window.Leave(14);
  EXPECT_GT(Looks(window, 15, true), 0) << "request 15 ran ahead of the late frame 12";

  // The lost frame coming back at last leaves the window like any other.
  window.Leave(0);
  EXPECT_FALSE(window.Awaits(0));
  EXPECT_EQ(window.framesOut(), 2);  // frames 12 and 15
}

// A frame that is only slow (out for less than the host's limit) keeps its place after the
// stall: each later request waits for it again, as before, instead of running ahead of it by
// more than the span, which the engine could not put back in order. One request passes a
// stall: the next waits, though the frame of the one that passed has not come back yet (on a
// loaded machine its render outlasts the window's poll, and every request until it came back
// passed the stall too).
TEST(FrameRequestWindowTest, ASlowFrameWithinTheHostLimitKeepsHoldingTheWindow) {
  FrameRequestWindow window;
  window.Reset(3, 60000);
  WaitOutTheStallBehindFrame0(window);
  EXPECT_GT(Looks(window, 4, true), 0) << "request 4 ran ahead of the slow frame 0";
  window.Leave(3);
  window.Leave(0);
  EXPECT_EQ(Looks(window, 5, true), 0);
}

}  // namespace
}  // namespace orx::plugin::test
