#pragma once
// An H.264 sequence through the video encoder's own planner, checked by ffmpeg: the stream decodes
// with every error fatal to as many pictures as were coded, each byte for byte the encoder's own
// reconstruction.
#include <functional>
#include <string>

#include "tests/support/ffmpeg.h"
#include "venc/common/encoder_settings.h"
#include "venc/core/mpeg_video_encoder.h"

namespace orx::venc::test {

// Called before each frame is handed over: it may give the request a repeat count or ask the
// encoder for a key frame.
using PrepareFrame = std::function<void(int frame, EncodeFrameRequest& request, IMPEGVideoEncoder* video)>;

// Encodes every frame of `clip` (planar 4:2:0 at the settings' size, 25 fps; interlaced sequences
// top field first) and checks the stream, written as `name`.h264 in a folder of `folder`.
void ExpectPlannedH264DecodesToItsReconstruction(EncoderSettings settings, const orx::test::RawVideo& clip,
                                                 const PrepareFrame& prepare, const std::string& folder,
                                                 const std::string& name);

}  // namespace orx::venc::test
