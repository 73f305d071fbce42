#pragma once
// Reading back what an orx-export export wrote, with ffprobe and ffmpeg as the independent
// readers: the pattern the host renders, ffprobe's numbers, the video stream against its
// source, the audio decoded and aligned against its source.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"

namespace orx::plugin::test {

inline constexpr double kNtscFrameSeconds = 1001.0 / 30000.0;

// The frames of the host's built-in pattern, as it renders them.
orx::test::RawVideo PatternVideo(int width, int height, int frames);

// The mean of one field's rows (those of `parity`) of a plane `width` samples wide and `rows`
// rows high, the two rows at each edge left out.
double FieldMean(const uint8_t* plane, int width, int rows, int parity);

// A number of ffprobe's key=value description, -1 when the key is missing, NaN when ffprobe
// printed no number for it ("N/A").
double Number(const std::map<std::string, std::string>& m, const char* key);

// ffprobe's codec, frame count, size and rate of the video stream, ffmpeg's strict decode,
// and every frame's PSNR-Y against the reference (at least minFrame dB, average at least
// 35 dB).
orx::test::PsnrReport ExpectVideoStream(const std::string& path, const orx::test::RawVideo& reference,
                                        const char* rate = "30000/1001", double minFrame = 30.0,
                                        const char* codec = "mpeg2video");

// ExpectVideoStream's checks of a stream ffprobe has described already (`probed`: its
// -show_streams lines), on one decode with `options` (e.g. further outputs of the same run);
// ffmpeg's messages go to log.
orx::test::PsnrReport ExpectDecodedVideo(const std::string& path, const orx::test::RawVideo& reference,
                                         const std::map<std::string, std::string>& probed, const char* rate,
                                         double minFrame, const char* codec,
                                         const orx::test::DecodeOptions& options = {}, std::string* log = nullptr);

// ExpectDecodedVideo's checks of pictures decoded already.
orx::test::PsnrReport ExpectDescribedPictures(const orx::test::RawVideo& reference,
                                              const std::map<std::string, std::string>& probed,
                                              const orx::test::RawVideo& decoded, const char* rate, double minFrame,
                                              const char* codec);

// The further outputs of a decode (DecodeOptions::moreOutputs) that write the presentation
// times of the file's video frames, in the order the decoder puts them out, to timesPath.
std::vector<std::string> FrameTimesOutput(const std::string& timesPath);

// The times that output wrote, in seconds.
std::vector<double> ReadFrameTimes(const std::string& timesPath);

// The presentation times of a file's video frames, in the order the decoder puts them out
// (ffprobe's best-effort time stamps; NaN for a frame it gave none).
std::vector<double> FrameTimes(const std::string& path);

// ffmpeg's strict decode of every stream of a file succeeds and prints nothing.
void ExpectStrictDecode(const std::string& path);

// Interleaved 16-bit stereo at 48 kHz, decoded by ffmpeg (-xerror) from a file's first audio
// stream.
std::vector<int16_t> DecodeAudio(const std::string& path);

// Writes a WAV file of 16-bit stereo samples.
void WriteWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& samples);

// SNR of the decoded audio against the source, both interleaved stereo, after aligning them at
// the lag (the coder's delay) of the best cross-correlation.
double AlignedSnr(const std::vector<float>& source, const std::vector<int16_t>& decoded);

}  // namespace orx::plugin::test
