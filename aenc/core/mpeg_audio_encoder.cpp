/*
 * Turns the configuration into frame parameters once, then sends each frame of interleaved PCM to
 * the coder chosen by the codec word. The constructor takes one of three setup paths, which fill
 * the same fields for frame size, padding remainder and bandwidth. A failed allocation or a
 * refused rate only clears constructed_, so Constructed has to be asked before use. Init binds the
 * output and clears the stream state, and must run before the first EncodeFrame, which settles the
 * frame's bit budget and passes it on.
 */
#include "aenc/core/mpeg_audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aenc/aac/aac_state.h"
#include "aenc/core/analysis_window.h"
#include "aenc/core/mpeg_audio_tables.h"
#include "aenc/layer3/layer3_state.h"
#include "aenc/layer2/layer2_tables.h"
#include "aenc/psy/psychoacoustic_model.h"
#include "aenc/simd/audio_factories.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {

CMPEGAudioEncoder::CMPEGAudioEncoder(AudioEncoderConfig* config, uint32_t extensionMask) {
  BuildAnalysisWindow();
  if (!fifo.Allocate(2 * 512)) constructed_ = false;
  id = static_cast<int>(config->codec);
  adts = static_cast<int>(config->adts);
  // MPEG audio Layer II (and the Layer II path of layer words 0 and 1), AAC-LC and the WMA style
  // have coders;
  // every other codec leaves the object unconstructed, which the factory reports.
  if (config->codec == kCodecMpegAudio || config->codec == kCodecAc3) {
    SetupMpeg(*config, extensionMask);
    // Leaves room for the padding byte a frame may gain: 417 bytes give a bound of 420.
    config->maxFrameBytes = static_cast<uint32_t>((frameBytes + 5) & ~3);
  } else if (config->codec == kCodecAacLc) {
    SetupAacCodec(*config);
    config->maxFrameBytes = static_cast<uint32_t>((768 * channels + 4) & ~3);
  } else if (config->codec >= kCodecWmaStyle) {
    SetupWmaCodec(*config);
    config->maxFrameBytes = static_cast<uint32_t>((frameBytes + 5) & ~3);
  } else {
    constructed_ = false;
    config->maxFrameBytes = static_cast<uint32_t>((frameBytes + 5) & ~3);
  }
  config->frameSamples = static_cast<uint32_t>(frameSamples * channels);
  stepSum = 0;
  framesCoded = 0;
}

void CMPEGAudioEncoder::BuildAnalysisWindow() {
  if (!windowTable.Allocate(8 * 512)) {
    constructed_ = false;
    return;
  }
  int16_t* copy0 = windowTable.get();
  for (int row = 0; row < 64; ++row) {
    for (int tap = 0; tap < 8; ++tap)
      copy0[8 * row + tap] = static_cast<int16_t>(std::trunc(kAnalysisWindow[64 * tap + row] * 524288.0));
  }
  // Copy m is copy m - 1 with every row of 8 taps rotated right by one, matching the history
  // rows, whose newest tap moves down by one every second analysis step.
  for (int m = 1; m < 8; ++m) {
    const int16_t* previous = copy0 + (m - 1) * 512;
    int16_t* current = copy0 + m * 512;
    for (int row = 0; row < 64; ++row) {
      // Adding 7 instead of subtracting 1 keeps the index from going negative: tap 0 takes the
      // previous copy's tap 7.
      for (int tap = 0; tap < 8; ++tap) current[8 * row + tap] = previous[8 * row + (tap + 7) % 8];
    }
  }
}

void CMPEGAudioEncoder::SetupMpeg(const AudioEncoderConfig& config, uint32_t extensionMask) {
  // Joint stereo is coded as plain stereo, so mode 1 becomes 0.
  mode = config.mode == 1 ? 0 : static_cast<int>(config.mode);
  channels = mode == 3 ? 1 : 2;
  layer = static_cast<int>(config.layer);
  MpegSampling sampling = MpegSamplingIndex(config.sampleRate);
  if (sampling.id < 0 || (layer == 3 && sampling.id != 1)) {
    // No sampling-frequency code for the rate (the component refuses such rates), or Layer III
    // at a lower sampling frequency, whose header would say MPEG-2 over MPEG-1 side information.
    constructed_ = false;
    return;
  }
  // Replaces the codec word stored by the constructor: for MPEG audio, id is the header's version
  // bit from here on, and EncodeFrame then chooses by layer.
  id = sampling.id;
  samplingIndex = sampling.index;
  bitrateIndex = FindBitrateIndex(id, layer, config.bitrate);
  int kbps = MpegBitrateKbps(id, layer, bitrateIndex);
  sampleRate = kMpegSampleRates[id * 4 + samplingIndex];
  allocTable = SelectAllocTable(id, sampleRate, kbps, channels);
  sblimit = layer == 3 ? kMpegSubbands : allocTable->sblimit;
  frameSamples = kMpegFrameSamples;
  // 1152 samples / 8 bits x 1000 makes 144000. 128 kbit/s at 44100 Hz gives 417 bytes and a
  // remainder of 42300, the part of a byte that padding makes up.
  frameBytes = 144000 * kbps / sampleRate;
  frameRemainder = 144000 * kbps % sampleRate;
  paddingAccumulator = -frameRemainder;
  copyright = config.copyright != 0;
  original = config.original != 0;
  crc = layer == 3 ? 0 : config.crc != 0;
  crcBits = crc ? 16 : 0;
  psyMode = static_cast<int>(config.psyMode);
  if (!mpegWork.Allocate(1)) constructed_ = false;
  if (layer == 3 && !SetupLayer3()) constructed_ = false;
  for (int q = 0; q < 17; ++q) {
    for (int j = 0; j < 64; ++j)
      quantTable[q][j] = static_cast<float>(kLayer2QuantClasses[q].cPrime / kScalefactorB1[j]);
  }
  CPsychoacousticModel* model = nullptr;
  if (!NewPsychoacousticModelForMask(&model, extensionMask)) constructed_ = false;
  psyModel.reset(model);

  // Comes last because it reads frameBytes, channels, sampleRate and sblimit.
  SetBandwidth(config);
}

void CMPEGAudioEncoder::SetupAacCodec(const AudioEncoderConfig& config) {
  mode = static_cast<int>(config.mode);
  channels = mode == 3 ? 1 : 2;
  id = kCodecAacLc;
  sampleRate = static_cast<int>(config.sampleRate);
  samplingIndex = AacSamplingIndex(sampleRate);
  // Holds the bit rate per channel here, not a table index: 128000 for two channels gives 64000.
  bitrateIndex = static_cast<int>(config.bitrate) / channels;
  sblimit = 32;
  frameSamples = 1024;
  frameBytes = static_cast<int>(AacFrameBytes(config.sampleRate, channels, config.bitrate));
  // A frame at the 768-byte cap takes no padding.
  const int64_t bitsPerFrame = int64_t{bitrateIndex} * channels * 128;
  frameRemainder = frameBytes == 768 * channels ? 0 : static_cast<int>(bitsPerFrame % sampleRate);
  paddingAccumulator = -frameRemainder;
  if (!SetupAac()) constructed_ = false;
  SetBandwidth(config);
}

void CMPEGAudioEncoder::SetupWmaCodec(const AudioEncoderConfig& config) {
  mode = static_cast<int>(config.mode);
  channels = mode == 3 ? 1 : 2;
  id = static_cast<int>(config.codec);
  sampleRate = static_cast<int>(config.sampleRate);
  // The WMA style has no header indices, so these two fields carry the plain sample rate and the
  // total bit rate.
  samplingIndex = sampleRate;
  bitrateIndex = static_cast<int>(config.bitrate);
  sblimit = 32;
  const WmaBlockLayout layout = WmaFrameLayout(sampleRate, config.bitrate);
  frameSamples = layout.samples;
  frameBytes = layout.bytes;
  frameRemainder = 0;
  paddingAccumulator = 0;
  // A layout of 0 samples means the coder has no block size for this rate, and SetupWma is then
  // not called.
  if (frameSamples == 0 || !SetupWma()) constructed_ = false;
  SetBandwidth(config);
}

void CMPEGAudioEncoder::SetBandwidth(const AudioEncoderConfig& config) {
  // Bandwidth: half the rate, or what the frame size can carry well.
  bandwidth = config.bandwidthBase != 0 ? static_cast<int>(config.bandwidthBase / 2) : sampleRate / 2;
  // With 417 bytes and two channels, 208 x 0.0075 + 1 is 2.56, so about 20480 Hz. That is below
  // 22050, becomes the bandwidth and rounds to 30 subbands before the sblimit cap.
  int estimate = static_cast<int>((frameBytes / channels * 0.0075 + 1.0) * 8000.0);
  if (2 * estimate < sampleRate && estimate < bandwidth) bandwidth = estimate;
  bandwidthSubbands = 32;
  if (bandwidth > 0 && 2 * bandwidth < sampleRate)
    bandwidthSubbands = std::min((bandwidth * 64 + sampleRate / 2) / sampleRate, sblimit);
}

// Defined here because the unique_ptr members need their types complete to delete them.
CMPEGAudioEncoder::~CMPEGAudioEncoder() {
  FreeWma();
  FreeAac();
}

bool CMPEGAudioEncoder::Release() {
  delete this;
  return true;
}

MpegHeaderWords CMPEGAudioEncoder::HeaderWords() const {
  // Filled by position, and every word is an int: a changed order would still compile.
  return {id, layer, bitrateIndex, samplingIndex, channels, sblimit, bandwidth, psyMode};
}

bool CMPEGAudioEncoder::Init(IAudioBitstream* output) {
  mpegWork.Clear();
  std::memset(smr, 0, sizeof(smr));
  fifo.Clear();
  fifoPos[0] = fifoPos[1] = 0;
  bitstream = output;
  stageIndex = 0;
  stageBitsLeft = 8;
  // The bit writer keeps what the current byte already holds, so the first one must start at 0.
  stage[0] = 0;
  if (psyModel) psyModel->InitModel(HeaderWords());
  ResetAacStream();
  ResetLayer3Stream();
  ResetWmaStream();
  return true;
}

bool CMPEGAudioEncoder::EncodeFrame(const int16_t* pcm) {
  // Only the MPEG layers allocate this area; the other coders read the interleaved PCM themselves.
  if (MpegWorkArea* work = mpegWork.get()) {
    DeinterleavePcm(pcm, work->pcm[0], work->pcm[1], frameSamples, channels);
    pcmPtr[0] = work->pcm[0];
    pcmPtr[1] = work->pcm[1];
  }
  int bits = frameBytes * 8;
  if (frameRemainder != 0) {
    // Pads the fraction frameRemainder / sampleRate of the frames, the first one when
    // 2 x frameRemainder >= sampleRate. Init leaves the accumulator running.
    if (paddingAccumulator > frameRemainder - sampleRate) {
      paddingAccumulator -= frameRemainder;
      padding = 0;
    } else {
      // At 44100 Hz with remainder 42300 the accumulator starts at -42300 and each padded frame
      // adds 1800. After 23 padded frames it is -900, above the limit of -1800, so the 24th goes
      // without padding.
      paddingAccumulator += sampleRate - frameRemainder;
      padding = 1;
      bits += 8;
    }
  }
  bool coded = true;
  if (id == kCodecAacLc) EncodeAacFrame(pcm, bits);
  else if (id >= static_cast<int>(kCodecWmaStyle)) EncodeWmaFrame(pcm, bits);
  else if (layer == 3) coded = EncodeLayer3Frame(bits);
  else EncodeLayer2Frame(bits);
  // Counts a frame that failed to code as well, which lowers the average step.
  ++framesCoded;
  return coded;
}

double CMPEGAudioEncoder::GetAverageStepDb() {
  if (framesCoded == 0 || !(stepSum > 0)) return 0;
  // An MPEG-1 frame has two granules per channel, hence id + 1: ten stereo frames divide the sum
  // by 40.
  if (layer == 3 && id < 3) return 20.0 * std::log10(stepSum / ((id + 1) * channels * framesCoded));
  if (id == 3) return 20.0 * std::log10(stepSum / (channels * framesCoded));
  return 0;
}

void CMPEGAudioEncoder::DeinterleavePcm(const int16_t* in, int16_t* left, int16_t* right, int count,
                                        int channelCount) {
  if (channelCount == 2) {
    for (int i = 0; i < count; ++i) {
      left[i] = in[2 * i];
      right[i] = in[2 * i + 1];
    }
  } else {
    for (int i = 0; i < count; ++i) {
      left[i] = in[i];
      // Mono still fills the right channel with zeros, so no earlier samples remain there.
      right[i] = 0;
    }
  }
}

}  // namespace orx::aenc
