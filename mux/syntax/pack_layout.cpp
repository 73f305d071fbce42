/*
 * Builds fixed-size packs in a caller's buffer, as program-stream packs or 188-byte transport
 * packets. A pack with stream data runs from BeginPack, which writes the front header and leaves
 * room for the largest PES header, through SetTimestamps and AppendPayload, to FinishPack, which
 * writes that header once its stamps, stuffing and length are known. The steps share four offsets,
 * kept in the order pesStart_ <= payloadStart_ <= writePos_ <= end_, and end_ shrinks as trailing
 * bytes are claimed. The other pack writers finish a whole pack in one call without BeginPack.
 */
#include "mux/syntax/pack_layout.h"

#include <algorithm>
#include <cstring>

namespace orx::mux {
namespace {

// The 6 PCR bytes: 33-bit base, 6 reserved bits, 9-bit extension.
void WritePcr(uint8_t* buffer, uint64_t scr27MHz) {
  // The 27 MHz clock splits into a 90 kHz base and a remainder of 0 to 299. For 27000299 these are
  // 90000 and 299, so the last two bytes become 0x7F and 0x2B.
  const uint64_t base = scr27MHz / 300;
  const uint32_t extension = static_cast<uint32_t>(scr27MHz % 300);
  buffer[0] = static_cast<uint8_t>(base >> 25);
  buffer[1] = static_cast<uint8_t>(base >> 17);
  buffer[2] = static_cast<uint8_t>(base >> 9);
  buffer[3] = static_cast<uint8_t>(base >> 1);
  buffer[4] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | ((extension >> 8) & 1));
  buffer[5] = static_cast<uint8_t>(extension);
}

// The navigation pack's two private-stream-2 packets: presentation control and data search
// information.
constexpr uint32_t kNavPciLength = 980;
constexpr uint32_t kNavDsiLength = 1018;

void FillRest(uint8_t* buffer, size_t from, size_t end) {
  if (end > from) std::memset(buffer + from, 0xFF, end - from);
}

}  // namespace

// The payload sizes allow for full time stamps but not for a system header or P-STD field, so a
// pack with either holds less. A plain MPEG-2 transport packet gets 188 - 19 - 4 = 165 video bytes
// or 188 - 14 - 4 = 170 audio bytes.
PackLengths CPackLayout::ComputeLayout(const PackConfig& config) {
  PackLengths lengths;
  const bool transport = config.transport != 0;
  // A transport packet's 4-byte header plays the part of the pack header.
  lengths.packHeader = transport ? 4 : static_cast<uint32_t>(PackHeaderLength(config.mpeg2 != 0));
  lengths.systemHeader = transport ? 0 : static_cast<uint32_t>(SystemHeaderLength(config.systemHeader));
  PesHeaderSpec spec;
  spec.mpeg2 = config.mpeg2;
  spec.streamId = kVideoStreamId;
  spec.hasPts = 1;
  spec.hasDts = 1;
  lengths.videoPesHeader = static_cast<uint32_t>(PesHeaderLength(spec));
  spec.hasDts = 0;
  spec.streamId = config.audioStreamId;
  lengths.audioPesHeader = static_cast<uint32_t>(PesHeaderLength(spec));
  spec.streamId = kPrivateStream1Id;
  lengths.privatePesHeader = static_cast<uint32_t>(PesHeaderLength(spec));
  lengths.videoPayload = config.packSize - lengths.videoPesHeader - lengths.packHeader;
  lengths.audioPayload =
      config.packSize - config.endZeroBytes - lengths.audioPesHeader - lengths.packHeader;
  if (config.privateTail) {
    spec.hasPts = 0;
    // Must match what WritePrivateTail takes off end_: 9 + 4 = 13 bytes in MPEG-2 syntax, 7 + 4 =
    // 11 in MPEG-1.
    const uint32_t tail = static_cast<uint32_t>(PesHeaderLength(spec)) + 4;
    lengths.videoPayload -= tail;
    lengths.audioPayload -= tail;
  }
  return lengths;
}

// With withTimestamps the spec describes the largest header of this kind, which BeginPack
// reserves. Without it only the stamps given to SetTimestamps count, so the final header never
// outgrows its room and the difference becomes stuffing.
PesHeaderSpec CPackLayout::PesSpecFor(uint32_t kind, bool withTimestamps) const {
  PesHeaderSpec spec;
  spec.mpeg2 = config_.mpeg2;
  spec.hasStd = stdFlag_ ? 1 : 0;
  if (kind == kPackVideo) {
    spec.streamId = kVideoStreamId;
    spec.stdScale = config_.systemHeader.videoScale;
    spec.stdSize = config_.systemHeader.videoBound;
    spec.hasPts = withTimestamps ? 1 : (timestampSet_ ? 1 : 0);
    spec.hasDts = withTimestamps ? 1 : (timestampSet_ && hasDts_ ? 1 : 0);
  } else if (kind == kPackAudio) {
    spec.streamId = config_.audioStreamId;
    spec.stdScale = config_.systemHeader.audioScale;
    spec.stdSize = config_.systemHeader.audioBound;
    spec.hasPts = withTimestamps ? 1 : (timestampSet_ ? 1 : 0);
  } else {
    spec.streamId = kPrivateStream2Id;
    spec.hasStd = 0;
  }
  spec.pts = pts_;
  spec.dts = dts_;
  return spec;
}

void CPackLayout::WritePrivateTail() {
  PesHeaderSpec spec;
  spec.mpeg2 = config_.mpeg2;
  spec.streamId = kPrivateStream1Id;
  const size_t headerLength = PesHeaderLength(spec);
  spec.pesLength = static_cast<uint32_t>(headerLength - 2);
  end_ -= headerLength + 4;
  WritePesHeader(buffer_ + end_, spec);
  std::memset(buffer_ + end_ + headerLength, 0, 4);
}

void CPackLayout::BeginPack(const MuxWriteDesc& desc, bool stdFlag, uint32_t /*muxType*/,
                            bool withPcr) {
  buffer_ = desc.data;
  kind_ = desc.kind;
  scr_ = desc.position;
  stdFlag_ = stdFlag;
  timestampSet_ = false;
  hasDts_ = false;
  systemHeaderAdded_ = false;
  if (config_.transport) {
    // The running counters belong to progressKind_, so a change of kind parks them and loads the
    // other stream's. Otherwise an audio packet between two video packets would count its bytes
    // off the picture.
    if (kind_ != progressKind_) {
      transportProgress_[progressKind_ == kPackAudio ? 0 : 1] = {sampleLength_, sampleRemaining_};
      const SampleProgress& own = transportProgress_[kind_ == kPackAudio ? 0 : 1];
      sampleLength_ = own.length;
      sampleRemaining_ = own.remaining;
      progressKind_ = kind_;
    }
    // A PES header opens the packet when the stream's last sample is used up or stdFlag forces
    // one. SetSampleLength for a new sample must come after this test, or the sample's start goes
    // unmarked.
    pesPresent_ = sampleRemaining_ <= 0 || stdFlag;
    continuityCounter_ = desc.continuityCounter & 15;
    withPcr_ = withPcr;
    WriteTsPacketHeader(buffer_, kind_ == kPackVideo ? kVideoPid : kAudioPid, pesPresent_,
                        continuityCounter_);
    // The 8 bytes are the adaptation field's length, flags and 6-byte PCR, which
    // FinishTransportPacket fills in.
    writePos_ = 4 + (withPcr ? 8 : 0);
    end_ = kTsPacketSize;
  } else {
    pesPresent_ = true;
    withPcr_ = false;
    writePos_ = WritePackHeader(buffer_, config_.mpeg2 != 0, desc.position, desc.muxRate, 0);
    end_ = config_.packSize;
    if (kind_ == kPackAudio && config_.endZeroBytes) {
      // The zero bytes claim the very end first, so a private tail lands in front of them.
      end_ -= config_.endZeroBytes;
      std::memset(buffer_ + end_, 0, config_.endZeroBytes);
    }
    if (config_.privateTail) WritePrivateTail();
  }
  pesStart_ = writePos_;
  if (pesPresent_) writePos_ += PesHeaderLength(PesSpecFor(kind_, true));
  payloadStart_ = writePos_;
}

// Has to run before any payload, because it shifts the offsets without moving bytes. It does
// nothing in a transport packet, on a second call or when room is short.
void CPackLayout::AddSystemHeader() {
  if (config_.transport || systemHeaderAdded_ || PayloadWritten() != 0) return;
  const size_t length = SystemHeaderLength(config_.systemHeader);
  if (FreeSpace() < length) return;
  // The PES header is not written yet: the system header takes the front of its room.
  WriteSystemHeader(buffer_ + pesStart_, config_.systemHeader);
  pesStart_ += length;
  payloadStart_ += length;
  writePos_ += length;
  systemHeaderAdded_ = true;
}

// Widens the gap before the payload, which the finishing step turns into the header's stuffing
// count. A count beyond the free space is ignored, not clipped.
void CPackLayout::InsertHeaderStuffing(uint32_t count) {
  if (count == 0 || FreeSpace() < count) return;
  std::memmove(buffer_ + payloadStart_ + count, buffer_ + payloadStart_, PayloadWritten());
  payloadStart_ += count;
  writePos_ += count;
}

void CPackLayout::SetSampleLength(uint32_t length) {
  sampleLength_ = length;
  sampleRemaining_ = static_cast<int32_t>(length);
}

// The first call after BeginPack wins, so later units in the same pack cannot replace its stamps.
void CPackLayout::SetTimestamps(bool hasDts, uint64_t pts, uint64_t dts) {
  if (timestampSet_) return;
  timestampSet_ = true;
  hasDts_ = hasDts;
  pts_ = pts;
  dts_ = dts;
}

void CPackLayout::AppendPayload(const uint8_t* bytes, size_t count, bool sampleBytes) {
  count = std::min<size_t>(count, FreeSpace());
  if (bytes) {
    std::memcpy(buffer_ + writePos_, bytes, count);
  } else {
    std::memset(buffer_ + writePos_, 0, count);
  }
  writePos_ += count;
  if (sampleBytes) sampleRemaining_ -= static_cast<int32_t>(count);
}

// Lowering end_ keeps payload and padding in front of the code. With fewer than 4 bytes free no
// end code is written.
void CPackLayout::ReserveEndCode() {
  if (FreeSpace() < 4) return;
  end_ -= 4;
  WriteEndCode(buffer_ + end_);
}

bool CPackLayout::FinishPack() {
  const bool hadPayload = PayloadWritten() > 0;
  if (config_.transport) {
    FinishTransportPacket(hadPayload);
    return hadPayload;
  }
  if (!hadPayload) {
    // Going back to pesStart_ gives up the reserved PES header but keeps a system header already
    // placed before it.
    writePos_ = pesStart_;
    const size_t free = end_ - writePos_;
    if (free < 7) {
      std::memset(buffer_ + writePos_, 0, free);
    } else {
      WritePaddingPacket(buffer_ + writePos_, free);
    }
    return false;
  }
  size_t free = end_ - writePos_;
  // A padding packet needs 6 bytes for its own header, so a small gap is absorbed as PES header
  // stuffing, which pushes the payload up against end_.
  if (free > 0 && free <= 7) {
    InsertHeaderStuffing(static_cast<uint32_t>(free));
    free = 0;
  }
  PesHeaderSpec spec = PesSpecFor(kind_, false);
  spec.stuffing = 0;
  // PesHeaderLength counts stuffing too, so the field must be zero while measuring. An MPEG-2
  // video header reserved at 19 bytes that carries only a PTS needs 14, which leaves 5 bytes of
  // stuffing.
  spec.stuffing = static_cast<uint32_t>(payloadStart_ - pesStart_ - PesHeaderLength(spec));
  spec.pesLength = static_cast<uint32_t>(writePos_ - pesStart_ - 6);
  WritePesHeader(buffer_ + pesStart_, spec);
  if (free > 0) WritePaddingPacket(buffer_ + writePos_, free);
  return true;
}

void CPackLayout::FinishTransportPacket(bool hadPayload) {
  if (!hadPayload) {
    // Nothing to carry: a null packet keeps the stream's packet count without touching a PID.
    WriteTsPacketHeader(buffer_, kNullPid, false, 0);
    FillRest(buffer_, 4, kTsPacketSize);
    return;
  }
  if (pesPresent_) {
    PesHeaderSpec spec = PesSpecFor(kind_, false);
    spec.stuffing = 0;
    const size_t ownLength = PesHeaderLength(spec);
    spec.stuffing = static_cast<uint32_t>(payloadStart_ - pesStart_ - ownLength);
    // Video: unbounded length 0. Audio: every byte after the length field.
    const size_t headerDataLength = ownLength - 9 + spec.stuffing;
    // The 3 bytes are the two flag bytes and the header data length. With a PTS and a 1152-byte
    // sample the result is 3 + 5 + 1152 = 1160: it covers the whole sample, even the part that
    // later packets carry.
    const size_t audioLength = 3 + headerDataLength + sampleLength_;
    spec.pesLength = kind_ == kPackVideo || audioLength > 0xFFFF ? 0 : static_cast<uint32_t>(audioLength);
    WritePesHeader(buffer_ + pesStart_, spec);
  }
  const size_t contentStart = 4 + (withPcr_ ? 8 : 0);
  // Unused room goes into the adaptation field, ahead of the content. With 100 content bytes and
  // no PCR the field takes 84 bytes and the content moves to offset 88. The PES header must be
  // written by now, as it moves along.
  const size_t adaptation = (withPcr_ ? 8 : 0) + (end_ - writePos_);
  if (adaptation == 0) return;
  std::memmove(buffer_ + 4 + adaptation, buffer_ + contentStart, writePos_ - contentStart);
  buffer_[3] = static_cast<uint8_t>(0x30 | continuityCounter_);
  buffer_[4] = static_cast<uint8_t>(adaptation - 1);
  // A one-byte gap is filled by the length byte alone, holding 0; a flags byte would overwrite the
  // content.
  if (adaptation == 1) return;
  buffer_[5] = withPcr_ ? 0x10 : 0x00;
  size_t at = 6;
  if (withPcr_) {
    WritePcr(buffer_ + at, scr_);
    at += 6;
  }
  FillRest(buffer_, at, 4 + adaptation);
}

void CPackLayout::WritePaddingOnlyPack(const MuxWriteDesc& desc, uint32_t /*muxType*/) {
  buffer_ = desc.data;
  kind_ = desc.kind;
  if (config_.transport) {
    WriteTsPacketHeader(buffer_, kNullPid, false, 0);
    FillRest(buffer_, 4, kTsPacketSize);
    return;
  }
  const size_t at = WritePackHeader(buffer_, config_.mpeg2 != 0, desc.position, desc.muxRate, 0);
  end_ = config_.packSize;
  if (config_.privateTail) WritePrivateTail();
  WritePaddingPacket(buffer_ + at, end_ - at);
  // Equal offsets make FreeSpace and PayloadWritten answer 0 for this finished pack.
  writePos_ = pesStart_ = payloadStart_ = end_;
}

bool CPackLayout::WriteSystemHeaderOnlyPack(const MuxWriteDesc& desc) {
  SystemHeaderInfo info = config_.systemHeader;
  if (desc.kind == kPackVideo) {
    // Clearing the other stream's count drops its entries from the header. The count checks come
    // before the buffer is touched, so a false answer leaves it unwritten.
    info.audioCount = 0;
    if (info.videoCount <= 0) return false;
  } else {
    info.videoCount = 0;
    if (info.audioCount <= 0) return false;
  }
  buffer_ = desc.data;
  kind_ = desc.kind;
  size_t at = WritePackHeader(buffer_, config_.mpeg2 != 0, desc.position, desc.muxRate, 0);
  at += WriteSystemHeader(buffer_ + at, info);
  WritePaddingPacket(buffer_ + at, config_.packSize - at);
  writePos_ = pesStart_ = payloadStart_ = end_ = config_.packSize;
  return true;
}

bool CPackLayout::WriteNavPack(const MuxWriteDesc& desc, const NavInfo& nav) {
  if (config_.systemHeader.videoCount <= 0) return false;
  buffer_ = desc.data;
  kind_ = kPackNav;
  size_t at = WritePackHeader(buffer_, config_.mpeg2 != 0, desc.position, desc.muxRate, 0);
  SystemHeaderInfo info = config_.systemHeader;
  info.allVideo = 1;
  info.allAudio = 1;
  info.videoCount = 1;
  info.audioCount = 1;
  // The navigation pack's system header keeps the DVD's four entries (all video, all MPEG audio,
  // private streams 1 and 2) whichever audio the file carries.
  info.audioStreamId = kMpegAudioStreamId;
  // Each private stream's bound holds what its packets bring. Private stream 1 carries the audio
  // when it is not MPEG audio, and its entry states the bound the audio's PES headers state (a
  // bound of 0 there told a player to keep no buffer for the AC-3 or LPCM its packs carry).
  // Private stream 2 carries the navigation data: one pack's two packets, in whole kilobytes.
  const bool audioInPrivateStream1 = config_.audioStreamId == kPrivateStream1Id;
  info.private1Entry = 1;
  info.private1Scale = audioInPrivateStream1 ? config_.systemHeader.audioScale : 0;
  info.private1Bound = audioInPrivateStream1 ? config_.systemHeader.audioBound : 0;
  info.private2Entry = 1;
  info.private2Scale = 1;
  info.private2Bound = (kNavPciLength + kNavDsiLength + 1023) / 1024;
  // Four entries make 12 + 3 * 4 = 24 bytes. After a 14-byte MPEG-2 pack header the packets start
  // at 38, the first ends at 38 + 6 + 980 = 1024 and the second at 1024 + 6 + 1018 = 2048, so the
  // buffer must hold that much.
  at += WriteSystemHeader(buffer_ + at, info);

  PesHeaderSpec spec;
  spec.mpeg2 = 1;
  spec.streamId = kPrivateStream2Id;
  spec.pesLength = kNavPciLength;
  at += WritePesHeader(buffer_ + at, spec);
  uint8_t* pci = buffer_ + at;
  std::memset(pci, 0, kNavPciLength);
  pci[5] = static_cast<uint8_t>(nav.category << 6);
  for (int i = 0; i < 4; ++i) {
    pci[13 + i] = static_cast<uint8_t>(nav.startPtm >> (24 - 8 * i));
    pci[17 + i] = static_cast<uint8_t>(nav.endPtm >> (24 - 8 * i));
  }
  at += kNavPciLength;
  spec.pesLength = kNavDsiLength;
  at += WritePesHeader(buffer_ + at, spec);
  std::memset(buffer_ + at, 0, kNavDsiLength);
  // Both packets share one stream id and differ in their first byte: 0 from the memset in the
  // first, 1 here.
  buffer_[at] = 0x01;
  at += kNavDsiLength;
  const size_t free = config_.packSize > at ? config_.packSize - at : 0;
  if (free >= 6) {
    WritePaddingPacket(buffer_ + at, free);
  } else if (free > 0) {
    std::memset(buffer_ + at, 0, free);
  }
  writePos_ = pesStart_ = payloadStart_ = end_ = config_.packSize;
  return true;
}

void CPackLayout::WritePatPacket(const MuxWriteDesc& desc, uint32_t version) {
  uint8_t* buffer = desc.data;
  WriteTsPacketHeader(buffer, kPatPid, true, desc.continuityCounter);
  const size_t at = 4 + WritePat(buffer + 4, version);
  FillRest(buffer, at, config_.packSize);
}

void CPackLayout::WritePmtPacket(const MuxWriteDesc& desc, const PmtSpec& spec) {
  uint8_t* buffer = desc.data;
  WriteTsPacketHeader(buffer, kPmtPid, true, desc.continuityCounter);
  const size_t at = 4 + WritePmt(buffer + 4, spec);
  FillRest(buffer, at, config_.packSize);
}

void CPackLayout::WritePcrOnlyPacket(const MuxWriteDesc& desc, uint32_t pid) {
  uint8_t* buffer = desc.data;
  WriteTsPacketHeader(buffer, pid, false, desc.continuityCounter);
  buffer[3] = static_cast<uint8_t>(0x20 | (desc.continuityCounter & 15));
  // The field length leaves out the 4 header bytes and itself: 188 - 4 - 1 = 183.
  buffer[4] = 183;
  buffer[5] = 0x10;
  WritePcr(buffer + 6, desc.position);
  FillRest(buffer, 12, kTsPacketSize);
}

}  // namespace orx::mux
