#pragma once
// Streams written by the video encoder on its own (no component): the encode of a grey ramp that
// moves three samples a picture, ffmpeg's strict decode of a stream, and for H.264 the settings
// of a sequence and the stream's NAL units.
#include <cstdint>
#include <string>
#include <vector>

#include "venc/common/encoder_settings.h"

namespace orx::venc {
class CVideoEncoder;
class IMPEGVideoEncoder;
}

namespace orx::venc::test {

// A constant-rate H.264 sequence (N 15, M 1) whose VBV size the encoder derives.
EncoderSettings H264Settings(int width, int height, int frameRateIndex, int streamType, int bitRate);

// The stream of `frames` ramp pictures (every picture different), through the banded encoder
// when the settings ask for two or more sub-encoders. When `between` is given, the
// codec-private header of those settings is asked for after the first picture. `statistics`,
// when given, receives the encoder's statistics words at the end.
std::vector<uint8_t> EncodeRamp(const EncoderSettings& settings, int frames,
                                    const EncoderSettings* between = nullptr,
                                    std::vector<int32_t>* statistics = nullptr);

// Hands the encoder one planar 4:2:0 picture of width x height as picture `index` of a 25 fps
// sequence (time stamps 40 ms apart) with the ENCODE_* `flags`; the encoder's answer.
int EncodeI420Picture(IMPEGVideoEncoder* video, const uint8_t* picture, int width, int height, int index,
                      uint32_t flags = 0);

// The reconstruction a per-picture callback reports, planar 4:2:0 at width x height (even): the
// luma rows, then the interleaved chroma rows split into Cb and Cr.
std::vector<uint8_t> PlanarReconstruction(const PictureStatistics& stats, int width, int height);

// Finishes the sequence, closes and releases the encoder; its five statistics words.
std::vector<int32_t> FinishAndRelease(IMPEGVideoEncoder* video);

// The pictures ffmpeg decodes from the stream file in `format` with every error fatal; -1 when
// the decode fails (its messages in errors).
int StrictlyDecodedPictures(const std::string& path, const std::string& format, std::string* errors);

// The NAL units of an Annex B byte stream (three- or four-byte start codes), without start
// codes.
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& bytes);

}  // namespace orx::venc::test
