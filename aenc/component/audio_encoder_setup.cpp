#include "aenc/component/audio_encoder_setup.h"

#include "aenc/aac/aac_state.h"
#include "aenc/aac/aac_tables.h"
#include "aenc/core/mpeg_audio_tables.h"
#include "aenc/wma/wma_coder.h"
#include "media/media_codes.h"

namespace orx::aenc {
namespace {

constexpr uint32_t kSubtypeMpegAudio = 0x10;  // "MPEG audio layer 1 or 2" as the engine routes it
constexpr uint32_t kSubtypeLayer1 = 0x11;
constexpr uint32_t kSubtypeAc3 = 0x200;
constexpr uint32_t kStatusFormat = 40;
constexpr int kWmaLargestBlockBytes = 65535;

}  // namespace

void MakeAudioEncoderConfig(const AudioMediaType& input, const AudioMediaType& output,
                            AudioEncoderConfig& config) {
  config.mode = input.Channels == 1 ? 3 : 0;
  if (input.SamplRate != 0) config.sampleRate = input.SamplRate;
  // Every rate stays as it is (the encoder codes the six MPEG rates and refuses the others);
  // only an unknown rate of 0 means 48 kHz.
  if (config.sampleRate == 0) config.sampleRate = 48000;
  config.adts = 0;
  config.layer = 0;
  config.psyMode = 1;
  switch (output.subtype) {
    case kSubtypeMpegAudio:
    case QVA_MSUBTYPE_MPA2:
      config.codec = kCodecMpegAudio;
      config.layer = 2;
      break;
    case kSubtypeLayer1:
      config.codec = kCodecMpegAudio;
      config.layer = 1;
      break;
    case QVA_MSUBTYPE_MPA3:
      config.codec = kCodecMpegAudio;
      config.layer = 3;
      break;
    case kSubtypeAc3:
      config.codec = kCodecAc3;
      break;
    case QVA_MSUBTYPE_AAC:
      config.codec = kCodecAacLc;
      break;
    case QVA_MSUBTYPE_WMA:
      config.codec = kCodecWmaStyle;
      break;
    default:
      break;  // the codec word stays
  }
  config.bitrate = output.Bitrate != 0 ? output.Bitrate : 128000;
  config.copyright = 0;
  config.original = 0;
  config.crc = 0;
  config.maxFrameBytes = 0;
  config.bandwidthBase = 0;
  config.frameSamples = 8000;
}

bool IsCodableOutputSubtype(uint32_t subtype) {
  // Layer I (0x11) would be Layer II data under a Layer I header and AC-3 (0x200) a header with
  // layer bits 00: both invalid streams.
  return subtype == kSubtypeMpegAudio || subtype == QVA_MSUBTYPE_MPA2 || subtype == QVA_MSUBTYPE_MPA3 ||
         subtype == QVA_MSUBTYPE_AAC || subtype == QVA_MSUBTYPE_WMA;
}

bool IsAacTableRate(uint32_t rate) {
  for (uint32_t tableRate : kAacSampleRates) {
    if (rate == tableRate) return true;
  }
  return false;
}

bool IsAacCodable(uint32_t rate, int channels, uint32_t bitrate, bool adts) {
  if (!IsAacTableRate(rate) || (channels != 1 && channels != 2)) return false;
  return AacFrameBytes(rate, channels, bitrate) * 8 - AacFrameOverheadBits(adts, channels) >=
         int64_t{kAacMinChannelBits} * channels;
}

uint32_t AacLowestBitrate(uint32_t rate, int channels, bool adts) {
  if (!IsAacTableRate(rate) || (channels != 1 && channels != 2)) return 0;
  const int64_t bytes = (AacFrameOverheadBits(adts, channels) + int64_t{kAacMinChannelBits} * channels + 7) / 8;
  // The smallest whole bit rate a channel whose frames hold that many bytes.
  const int64_t perChannel = (bytes * rate + 128 * channels - 1) / (128 * channels);
  return static_cast<uint32_t>(perChannel * channels);
}

uint32_t CheckCodableConfig(const AudioEncoderConfig& config) {
  // AAC codes the rates its header can name, exactly: a nearest index would put a rate in the
  // header and band layout that the frame size and bandwidth do not follow. Its frames must
  // leave each channel room to code a band beyond the fields every frame carries.
  if (config.codec == kCodecAacLc)
    return IsAacCodable(config.sampleRate, config.mode == 3 ? 1 : 2, config.bitrate, config.adts != 0)
               ? 0
               : kStatusFormat;
  if (config.codec >= kCodecWmaStyle)
    return IsWmaCodable(config.sampleRate, config.mode == 3 ? 1 : 2, config.bitrate) ? 0 : kStatusFormat;
  if (config.codec != kCodecMpegAudio || (config.layer != 2 && config.layer != 3)) return kStatusFormat;
  if (config.layer == 3) return IsLayer3Rate(config.sampleRate) ? 0 : kStatusFormat;
  if (MpegSamplingIndex(config.sampleRate).id < 0) return kStatusFormat;
  if (!IsLayer2BitrateForChannels(config.sampleRate, config.mode == 3 ? 1 : 2, config.bitrate)) return kStatusFormat;
  return 0;
}

bool IsLayer2BitrateForChannels(uint32_t rate, int channels, uint32_t bitrate) {
  // MPEG-1 Layer II allows 32, 48, 56 and 80 kbit/s for one channel only and 224 kbit/s and
  // above for two only, counted at the bit rate the frames are written with (the nearest of the
  // table). The lower sampling frequencies allow every pair.
  constexpr int kLayer2 = 2;
  if (MpegSamplingIndex(rate).id != 1) return true;
  const int kbps = MpegBitrateKbps(1, kLayer2, FindBitrateIndex(1, kLayer2, bitrate));
  if (channels == 1) return kbps <= 192;
  return kbps >= 64 && kbps != 80;
}

bool IsLayer3Rate(uint32_t rate) {
  // Layer III is written with MPEG-1 side information only: 32000, 44100 and 48000 Hz. At the
  // lower rates its header would say MPEG-2 over an MPEG-1 frame, which no decoder reads.
  return MpegSamplingIndex(rate).id == 1;
}

bool IsWmaCodable(uint32_t rate, int channels, uint32_t bitrate) {
  // A standard WMAv2 decoder decides from the bit rate and the sample rate whether blocks carry
  // noise-coding data and how many lines they code; below these floors it expects data this
  // coder never writes and misreads every block (measured with ffmpeg's decoder over the rates,
  // both channel counts and bit rates in steps of 2 kbit/s). At 11025 and 16000 Hz it expects
  // such data at every bit rate.
  if (bitrate < 1 || (channels != 1 && channels != 2)) return false;
  // A container names the block size in 16 bits (the wave format's block align).
  if (WmaFrameLayout(rate, bitrate).bytes > kWmaLargestBlockBytes) return false;
  // Reckoned as the decoder does, from the bit rate the container states in whole bytes per
  // second: exactly 1.16 bits per sample is below the floor of 1.16.
  const double perSample = WmaStatedBitsPerSample(rate, channels, bitrate);
  const double weighted = channels == 2 ? perSample * 1.6 : perSample;
  switch (rate) {
    case 8000:
      return perSample > 0.75;
    case 22050:
    case 32000:
      return weighted >= 1.16;
    case 44100:
    case 48000:
      return weighted >= 0.61;
    default:
      return false;  // 11025, 16000 and the rates the coder has no layout for
  }
}

void WmaBlockInfo(uint32_t sampleRate, uint32_t bitrate, uint32_t& samplesPerBlock,
                  uint32_t& blockBytes) {
  // The encoder's own layout, so the container's block size is the frames' size at any rate.
  const WmaBlockLayout layout = WmaFrameLayout(sampleRate, bitrate);
  samplesPerBlock = static_cast<uint32_t>(layout.samples);
  blockBytes = static_cast<uint32_t>(layout.bytes);
}

void WriteWmaCodecPrivate(AudioMediaType& type, uint32_t samplesPerBlock, uint32_t blockBytes) {
  uint8_t* out = type.codecPrivate;
  auto put = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  };
  put(samplesPerBlock, 4);
  put(1, 2);  // encode options
  put(blockBytes, 4);
  type.codecPrivateLength = 10;
}

}  // namespace orx::aenc
