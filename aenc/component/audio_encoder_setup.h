#pragma once
// What the component derives from its two pin formats: the encoder configuration, which codings
// this library can build, and the block layout of the Windows Media Audio style codec.
#include <cstdint>

#include "aenc/core/audio_encoder_config.h"
#include "media/media_type.h"

namespace orx::aenc {

// MakeAudioEncoderConfig: mode from the input channels, the input rate (0 keeps the field, a
// field of 0 becomes 48000), the codec from the output subtype, the bit rate from the output's
// word at +32 (128000 when 0), psyMode 1, frameSamples 8000 until an encoder is built.
void MakeAudioEncoderConfig(const AudioMediaType& input, const AudioMediaType& output,
                            AudioEncoderConfig& config);

// The input is interleaved 16-bit PCM: a format that names another sample size (8, 24 or 32
// bits) is refused, since its bytes would be read as 16-bit samples. 0 leaves the size unsaid.
constexpr bool IsReadableSampleSize(uint32_t bitsPerSample) { return bitsPerSample == 0 || bitsPerSample == 16; }

// Output subtypes the component codes (0x10 and 0x12 as Layer II); every other one is refused.
bool IsCodableOutputSubtype(uint32_t subtype);

// QVA_ERR_SUCCESS when an encoder can be built for the configuration, else QVA_ERR_FORMAT (40):
// a codec without a coder here, a rate without an MPEG sampling-frequency code, or a bit rate the
// codec does not allow or cannot code with the channels.
uint32_t CheckCodableConfig(const AudioEncoderConfig& config);
// Whether AAC codes the rate, channel count and bit rate: a rate of its header's table, and
// frames (without padding) that leave every channel kAacMinChannelBits beyond the fields each
// frame carries, ADTS headers included when asked for. Below that the rate loop finds no gain
// that codes any band: 8 kbit/s at 64 to 96 kHz came back as silence.
bool IsAacTableRate(uint32_t rate);
bool IsAacCodable(uint32_t rate, int channels, uint32_t bitrate, bool adts);
// The lowest bit rate IsAacCodable takes at the rate and channels (0 for a rate it never takes).
uint32_t AacLowestBitrate(uint32_t rate, int channels, bool adts);
// Whether MPEG-1 Layer II allows the bit rate (as the frames would be written) with one or two
// channels: one channel 32 to 192 kbit/s, two 64 to 384 kbit/s but 80. Always true at the lower
// sampling frequencies and at rates without an MPEG code (refused on their own).
bool IsLayer2BitrateForChannels(uint32_t rate, int channels, uint32_t bitrate);
// The rates Layer III codes: 32000, 44100 and 48000 Hz.
bool IsLayer3Rate(uint32_t rate);

// Whether the WMA-style coder takes the rate, channel count and bit rate: 8000 Hz above 0.75
// bits per sample, 22050 and 32000 Hz from 1.16 weighted bits per sample (bits per sample, x 1.6
// for two channels), 44100 and 48000 Hz from 0.61; never 11025 or 16000 Hz, where a standard
// decoder expects noise-coding data at every bit rate. Blocks are at most 65535 bytes, the most
// a container's wave format can name.
bool IsWmaCodable(uint32_t rate, int channels, uint32_t bitrate);

// Samples per block and bytes per block of the Windows Media Audio style stream; both 0 when
// either argument is below 1.
void WmaBlockInfo(uint32_t sampleRate, uint32_t bitrate, uint32_t& samplesPerBlock,
                  uint32_t& blockBytes);

// Writes the 10-byte codec-private record (u32 samples per block, u16 options 1, u32 block bytes)
// at +72 of a full media type, byte by byte, and 10 in the length word.
void WriteWmaCodecPrivate(AudioMediaType& type, uint32_t samplesPerBlock, uint32_t blockBytes);

}  // namespace orx::aenc
