// Transport-stream timing: the PCR goes out on the PCR PID at most 100 ms apart on the 27 MHz
// clock (a packet checks the interval before it goes out, and the clock never moves more than
// 25 ms between two packets), and PAT and PMT go out right before every PCR, so a reader
// finds them at the PCR's own time. A move of the clock without packets is stated by a PCR on
// each side of it. The audio's decoder buffers are kept: its transport buffer by sending video
// packets (else null packets) while it drains, its main buffer by the schedule's audio bound.
#include <algorithm>

#include "mux/core/multiplexer.h"

namespace orx::mux {
namespace {

constexpr uint64_t kPcrInterval27MHz = 60 * 27000;    // 60 ms
// The transport decoder's audio buffers: a 512-byte transport buffer that drains at 2 Mbit/s
// into the main buffer, 3584 bytes for MPEG audio and AAC, 2592 for AC-3.
constexpr double kAudioTransportBufferBytes = 512;
constexpr double kAudioTransportLeakBytesPerSecond = 2e6 / 8;
constexpr double kMpegAudioMainBufferBytes = 3584;
constexpr double kAc3MainBufferBytes = 2592;
// A program stream's audio buffer bound (32 units of 128 bytes).
constexpr double kProgramAudioBoundBytes = 32 * 128;

}  // namespace

void CMultiplexer::WriteTablesNow() {
  MuxWriteDesc packet = desc_;
  packet.kind = kPackVideo;
  packet.position = Scr27MHz();
  packet.continuityCounter = patCounter_;
  WritePatPacket(packet, 0);
  desc_.data = config_.bitStream->Write(&packet, packConfig_.packSize);
  outputBytes_ += packConfig_.packSize;
  bytesWritten_ += packConfig_.packSize;
  patCounter_ = (patCounter_ + 1) & 15;

  packet.data = desc_.data;
  packet.position = Scr27MHz();  // the PAT's bytes went before it
  packet.continuityCounter = pmtCounter_;
  WritePmtPacket(packet, MakePmtSpec());
  desc_.data = config_.bitStream->Write(&packet, packConfig_.packSize);
  outputBytes_ += packConfig_.packSize;
  bytesWritten_ += packConfig_.packSize;
  pmtCounter_ = (pmtCounter_ + 1) & 15;
  lastTables27MHz_ = packet.position;
}

void CMultiplexer::WritePcrOnlyNow() {
  const bool onVideo = transportVideo_;
  MuxWriteDesc packet = desc_;
  packet.kind = onVideo ? kPackVideo : kPackAudio;
  packet.position = Scr27MHz();
  // An adaptation-only packet repeats the PID's last counter.
  packet.continuityCounter = ((onVideo ? videoCounter_ : audioCounter_) + 15) & 15;
  WritePcrOnlyPacket(packet, onVideo ? kVideoPid : kAudioPid);
  desc_.data = config_.bitStream->Write(&packet, packConfig_.packSize);
  outputBytes_ += packConfig_.packSize;
  bytesWritten_ += packConfig_.packSize;
  lastPcr27MHz_ = packet.position;
  pcrSent_ = true;
  dataSincePcr_ = false;
  pcrAfterJump_ = false;
}

void CMultiplexer::WriteNullPacketNow() {
  MuxWriteDesc packet = desc_;
  packet.kind = kPackVideo;
  packet.position = Scr27MHz();
  WritePaddingOnlyPack(packet, config_.muxType);
  desc_.data = config_.bitStream->Write(&packet, packConfig_.packSize);
  outputBytes_ += packConfig_.packSize;
  bytesWritten_ += packConfig_.packSize;
}

// An audio packet's 188 bytes come in at the clock rate while the buffer drains; it starts only
// when what the buffer still holds and the whole packet fit (a few bytes kept spare for the
// rounding of the clock).
bool CMultiplexer::AudioTransportRoom() const {
  constexpr double kSpareBytes = 8;
  const double held = std::max(0.0, (audioTransportFreeAt_ - ScrSeconds()) * kAudioTransportLeakBytesPerSecond);
  return held + kTsPacketSize + kSpareBytes <= kAudioTransportBufferBytes;
}

void CMultiplexer::WaitForAudioTransportRoom() {
  while (!AudioTransportRoom()) WriteNullPacketNow();
}

// After a packet: a stream within a sample goes on, audio first when its transport buffer has
// room, so that video packets fill the time the audio's buffer drains (a frame's packets back to
// back overfilled it from 4 Mbit/s of video on). With no sample begun the schedule picks.
void CMultiplexer::PickAfterTransportPacket() {
  const bool audioWithin = Running(audioState_) && audioSampleOffset_ > 0;
  const bool videoWithin = Running(videoState_) && videoSampleOffset_ > 0;
  const double now = ScrSeconds();
  if (audioWithin && AudioTransportRoom()) {
    nextStream_ = kStreamAudio;
  } else if (videoWithin) {
    // Audio due begins its next frame between a picture's packets (it waited for the whole
    // picture, 230 ms of a 1 Mbit/s I picture, and came late).
    const bool audioStarts = !audioWithin && Running(audioState_) && now >= AudioDueTime() && AudioTransportRoom();
    nextStream_ = audioStarts ? kStreamAudio : kStreamVideo;
  } else if (audioWithin && Running(videoState_) && now >= VideoDueTime()) {
    nextStream_ = kStreamVideo;
  } else {
    Interleave(false);
    // Audio within a frame waits for nothing but its transport buffer's room.
    if (audioWithin && !(Running(videoState_) && nextStream_ == kStreamVideo)) nextStream_ = kStreamAudio;
  }
}

// An audio packet written: its bytes came in from its clock position on.
void CMultiplexer::NoteAudioTransportPacket() {
  const double start = static_cast<double>(desc_.position) / 27e6 + timeBase_;
  audioTransportFreeAt_ = std::max(std::max(audioTransportFreeAt_, start) + kTsPacketSize / kAudioTransportLeakBytesPerSecond,
                                   start + static_cast<double>(kTsPacketSize) / clockRate_);
}

// A program stream's audio bound is its system header's. A transport stream's is its decoder's
// main buffer less two frames: a frame's packets go out together once its first is due, and the
// frame whose decoding is next stays whole in the buffer until its time. (A sample is taken for
// one frame, at most a quarter of the buffer.)
double CMultiplexer::AudioBoundBytes() const {
  if (!IsTransport()) return kProgramAudioBoundBytes;
  double buffer = kProgramAudioBoundBytes;
  switch (audioKind_) {
    case kAudioMpegLayer12: case kAudioMpegLayer3: case kAudioAac: buffer = kMpegAudioMainBufferBytes; break;
    case kAudioAc3: buffer = kAc3MainBufferBytes; break;
    default: return buffer;
  }
  const double frame = std::min(static_cast<double>(audioSampleLength_), buffer / 4);
  return std::max(buffer - 2.0 * frame, static_cast<double>(audioPayload_));
}

// PAT and PMT keep their own interval: the PCRs that state a move of the clock come between.
bool CMultiplexer::TransportTablesDue() const {
  return !pcrSent_ || Scr27MHz() - lastTables27MHz_ >= kPcrInterval27MHz;
}

bool CMultiplexer::TransportClockPacketDue() const {
  return TransportTablesDue() || Scr27MHz() - lastPcr27MHz_ >= kPcrInterval27MHz;
}

void CMultiplexer::PrepareTransportPacket(bool& withPcr) {
  withPcr = false;
  if (desc_.kind == kPackAudio) WaitForAudioTransportRoom();
  const bool due = TransportClockPacketDue();
  if (TransportTablesDue()) WriteTablesNow();
  if (!due && !pcrAfterJump_) return;
  const uint32_t pcrKind = transportVideo_ ? kPackVideo : kPackAudio;
  if (desc_.kind == pcrKind) {
    withPcr = true;
    lastPcr27MHz_ = Scr27MHz();
    pcrSent_ = true;
    pcrAfterJump_ = false;
  } else {
    WritePcrOnlyNow();
  }
}

}  // namespace orx::mux
