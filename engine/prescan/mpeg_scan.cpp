// The MPEG side of the prescan: the start-code scan over the first bytes, the end time from the
// last PTS, and the audio of program and transport streams.
#include <cstring>
#include <vector>

#include "engine/prescan/audio_probes.h"
#include "engine/prescan/container_prescan.h"
#include "engine/prescan/mpeg_parsers.h"
#include "engine/prescan/reader_access.h"
#include "engine/prescan/transport_stream.h"
#include "engine/text/engine_trace.h"
#include "media/media_codes.h"

namespace {

void Trace(const char* text) { QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "%s", text); }

bool IsSystemStream(uint32_t mtype) { return mtype == QVA_MTYPE_MPEG2_PS || mtype == QVA_MTYPE_MPEG2_TS; }

struct StartCodeCounts {
  uint32_t packs = 0;
  uint32_t sequenceHeaders = 0;
  uint32_t pictures = 0;
  uint32_t userDataOrVop = 0;
  uint32_t sps = 0, pps = 0;
  uint32_t slices01 = 0, slices21 = 0;
};

// Elementary video decided from the codes counted, while the stream has no MType.
void DecideElementaryVideo(const StartCodeCounts& n, StreamMediaType* stream, VideoMediaType* video,
                           MpegScanResult& result) {
  if (stream->MType != 0) return;
  if (video->subtype == 0) {
    const bool h264 = (n.sps > 0 && n.pps > 0) || (n.slices01 > 0 && n.slices21 > 0) ||
                      (n.pictures > 0 && n.sequenceHeaders > 0);
    if (h264) {
      stream->MType = QVA_MTYPE_VIDEO;
      stream->subtype = QVA_MSUBTYPE_H264;
      video->MType = QVA_MTYPE_VIDEO;
      video->subtype = QVA_MSUBTYPE_H264;
      result.recognised = true;
      result.skipAudioSearch = true;
    }
    return;
  }
  if (video->MType == QVA_MTYPE_VIDEO && (video->subtype == QVA_MSUBTYPE_MPV || video->subtype == QVA_MSUBTYPE_MPV2) &&
      n.sequenceHeaders > 0) {
    result.recognised = true;
    result.skipAudioSearch = true;
  }
}

// The bytes the scan moves on by after a PES header of length headerLength.
uint32_t StepAfterPes(uint32_t headerLength, uint32_t remaining) {
  if (headerLength == 6) return remaining > 0x800 ? 0x800 : 1;
  if (headerLength != 0 && headerLength < remaining) return headerLength;
  return 1;
}

void TakeStartTime(StreamMediaType* stream, const PesHeader& pes, bool& startTaken) {
  if (startTaken || !pes.hasPts) return;
  startTaken = true;
  stream->Start = pes.pts / 90;
  stream->StreamFlags |= 0x1000;
}

}  // namespace

MpegScanResult Prescan_MpegScan(const uint8_t* buffer, uint32_t length, StreamMediaType* stream,
                                AudioMediaType* audio, VideoMediaType* video) {
  MpegScanResult result;
  StartCodeCounts n;
  int pesForm = 0;  // 0 no pack seen, 1 MPEG-1, 2 MPEG-2
  bool startTaken = false;
  bool sequenceTaken = false;
  // A system stream of MPEG audio alone has no video or private stream stamp to start from:
  // its first audio stamp is its start. Counted from 0, its duration took in the muxer's start
  // offset (a 5 s transport stream of ffmpeg's read as 6.4 s).
  PesHeader firstAudio{};
  uint32_t pos = 0;
  // A step may pass the end (a video PES start code among the last five bytes steps 6): the
  // position is tested before the unsigned difference, which would wrap.
  while (pos < length && length - pos >= 5) {
    const uint8_t* p = buffer + pos;
    const uint32_t remaining = length - pos;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
      ++pos;
      continue;
    }
    const uint8_t code = p[3];
    if (code == 0xBA) {
      if ((p[4] & 0xC0) == 0x40) {
        ++n.packs;
        pesForm = 2;
        result.recognised = true;
        if (stream->MType == 0) {
          stream->MType = QVA_MTYPE_MPEG2_PS;
          Trace("Mpeg prescan: identified MPEG2 PS stream\n");
        }
        const uint32_t header = IsSystemStream(stream->MType) ? Mpeg2_ParsePackHeader(p, remaining, stream) : 0;
        pos += header != 0 ? header : 1;
      } else if ((p[4] & 0xF0) == 0x20) {
        ++n.packs;
        pesForm = 1;
        result.recognised = true;
        if (stream->MType == 0 || stream->MType == QVA_MTYPE_MPEG1_SYSTEMS) {
          stream->MType = QVA_MTYPE_MPEG1_SYSTEMS;
          Trace("Mpeg prescan: identified MPEG1 Systems stream\n");
          const uint32_t header = Mpeg1_ParsePackHeader(p, remaining, stream);
          pos += header != 0 ? header : 1;
        } else {
          pos += 1;
        }
      } else {
        pos += 4;
      }
      continue;
    }
    if (code == 0xBB) {
      const uint32_t header = Mpeg_ParseSystemHeader(p, remaining);
      if (header == 0 && remaining >= 6 && (static_cast<uint32_t>(p[4]) << 8 | p[5]) + 6u >= remaining) break;
      pos += (header == 0 || header == 4) ? 1 : header;
      continue;
    }
    if (code >= 0xE0 && code <= 0xEF) {
      if (video->MType == 0) {
        video->MType = QVA_MTYPE_VIDEO;
        video->subtype = QVA_MSUBTYPE_MPV2;
      }
      PesHeader pes{};
      uint32_t headerLength = 0;
      if (pesForm == 2) {
        if (Pes2_ParseHeader(p, remaining, &pes) == 0) headerLength = pes.length;
      } else if (pesForm == 1) {
        if (Pes1_ParseHeader(p, remaining, &pes) == 0) headerLength = pes.length;
      } else {
        // No pack header: a transport stream's PES (MPEG-2 form), skipped by its length field.
        Pes2_ParseHeader(p, remaining, &pes);
        headerLength = (static_cast<uint32_t>(p[4]) << 8 | p[5]) + 6;
      }
      // The first video PES carries the stream's first picture, sequence header or not (an
      // H.264 stream has none): its PTS is the start time the duration is counted from.
      TakeStartTime(stream, pes, startTaken);
      // Before a sequence header the scan steps into the packet to find it.
      pos += n.sequenceHeaders == 0 ? 6 : StepAfterPes(headerLength, remaining);
      continue;
    }
    switch (code) {
      case 0xB3:
        ++n.sequenceHeaders;
        // The first whole sequence header describes the pictures a play from the start meets;
        // a later one of another size (a stream joined from two) does not replace it.
        if (!sequenceTaken) sequenceTaken = MpegVideo_ParseSequenceHeader(p, remaining, video) == 0;
        if (n.pictures > 0 && video->subtype == 0) video->subtype = QVA_MSUBTYPE_MPV;
        pos += 4;
        continue;
      case 0x00:
        ++n.pictures;
        if (n.sequenceHeaders > 0 && video->subtype == 0) {
          video->MType = QVA_MTYPE_VIDEO;
          video->subtype = QVA_MSUBTYPE_MPV;
        }
        pos += 4;
        continue;
      case 0xB5:
        if (n.sequenceHeaders == 1) {
          video->MType = QVA_MTYPE_VIDEO;
          video->subtype = QVA_MSUBTYPE_MPV2;
        }
        pos += 4;
        continue;
      case 0xB2:
      case 0xB6:
        if (++n.userDataOrVop >= 2 && video->subtype == 0) {
          video->MType = QVA_MTYPE_VIDEO;
          video->subtype = QVA_MSUBTYPE_MPV4;
        }
        pos += 4;
        continue;
      case 0x67: case 0x27: ++n.sps; pos += 4; continue;
      case 0x68: case 0x28: ++n.pps; pos += 4; continue;
      case 0x21: ++n.slices21; pos += 4; continue;
      case 0x01: ++n.slices01; pos += 4; continue;
      default:
        break;
    }
    if (code == 0xBD) {
      PesHeader pes{};
      Pes_ParseHeader(p, remaining, &pes);
      TakeStartTime(stream, pes, startTaken);
      if (pes.length > 2 && pes.length < remaining) {
        const uint8_t first = p[pes.length];
        if ((first & 0xF8) == 0x80) {
          audio->MType = QVA_MTYPE_AUDIO;
          audio->subtype = QVA_MSUBTYPE_AC3;
          Trace("Mpeg prescan: identified audioType = AC3DVD\n");
        } else if ((first & 0xF8) == 0xA0) {
          audio->MType = QVA_MTYPE_AUDIO;
          audio->subtype = QVA_MSUBTYPE_PCM;
          Trace("Mpeg prescan: identified audioType = PCMDVD\n");
        }
      }
      pos += (pes.length != 0 && pes.length < remaining) ? pes.length : 1;
      continue;
    }
    if (code >= 0xC0 && code <= 0xCF && !firstAudio.hasPts) {
      if ((pesForm == 1 ? Pes1_ParseHeader(p, remaining, &firstAudio) : Pes2_ParseHeader(p, remaining, &firstAudio)) != 0)
        firstAudio = PesHeader{};
    }
    if (code >= 0xC0 && code <= 0xCF && n.packs >= 2) {
      const uint32_t packet = (static_cast<uint32_t>(p[4]) << 8 | p[5]) + 6;
      if (packet > remaining) break;
      Trace("Mpeg prescan: identified audioType = MPA in PS STREAM\n");
      if (audio->subtype == 0) {
        PesHeader pes{};
        const uint32_t parsed = pesForm == 1 ? Pes1_ParseHeader(p, packet, &pes) : Pes2_ParseHeader(p, packet, &pes);
        const uint32_t skip = (parsed == 0 && pes.length < packet) ? pes.length : 6;
        MpegAudio_Scan(p + skip, packet - skip, audio, nullptr);
      }
      pos += packet;
      continue;
    }
    pos += 4;
  }
  if (IsSystemStream(stream->MType) || stream->MType == QVA_MTYPE_MPEG1_SYSTEMS)
    TakeStartTime(stream, firstAudio, startTaken);
  DecideElementaryVideo(n, stream, video, result);
  return result;
}

void Prescan_FindLastPts(ComponentInstance* reader, uint64_t length, bool mpeg1, StreamMediaType* stream) {
  std::vector<uint8_t> window(kPrescanWindow);
  // Time stamps count 90 kHz ticks in 33 bits and wrap to 0 about every 26.5 hours: a stream
  // that starts shortly before the wrap ends with stamps below its start. With the start known,
  // each stamp is taken as the ticks after it, modulo the wrap; one in the upper half of that
  // range lies before the start (an audio packet ahead of the first picture) and is no end.
  const bool startKnown = (stream->StreamFlags & 0x1000) != 0;
  const uint64_t startTicks = startKnown ? stream->Start * 90 : 0;
  constexpr uint64_t kWrap = 1ull << 33;
  auto afterStart = [&](uint64_t pts) -> uint64_t {
    if (!startKnown) return pts;
    const uint64_t ticks = (pts - startTicks) & (kWrap - 1);
    return ticks < kWrap / 2 ? ticks : 0;
  };
  uint64_t lastVideo = 0, lastAudio = 0;
  bool found = false;
  for (uint64_t step = 0x8000; !found; step += 0x8000) {
    if (step > 0x800000) break;
    // The seek names 64-bit positions: the end of a stream past 4 GB is read too.
    const uint64_t at = length > step ? length - step : 0;
    if (Prescan_Seek(reader, at) != 0) break;
    uint32_t got = 0;
    Prescan_ReadBytes(reader, window.data(), kPrescanWindow, &got);
    for (uint32_t i = 0; i + 6 <= got; ++i) {
      const uint8_t* p = window.data() + i;
      if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) continue;
      const bool isVideo = p[3] >= 0xE0 && p[3] <= 0xEF;
      const bool isAudio = (p[3] >= 0xC0 && p[3] <= 0xCF) || p[3] == 0xBD;
      if (!isVideo && !isAudio) continue;
      PesHeader pes{};
      const uint32_t status = mpeg1 ? Pes1_ParseHeader(p, got - i, &pes) : Pes_ParseHeader(p, got - i, &pes);
      if (status != 0 || !pes.hasPts) continue;
      found = true;
      uint64_t& last = isVideo ? lastVideo : lastAudio;
      const uint64_t ticks = afterStart(pes.pts);
      if (ticks > last) last = ticks;
    }
    if (at == 0) break;
  }
  Prescan_Seek(reader, 0);
  if (!found) return;
  const uint64_t end = ((lastVideo > lastAudio ? lastVideo : lastAudio) + startTicks) / 90;
  if (end > stream->Start) {
    stream->End = end;
    stream->LenInTime = end - stream->Start;
    stream->StreamFlags |= 0x2000;
  }
}

uint32_t Prescan_MpegPsAudio(AudioMediaType* audio, const uint8_t* buffer, uint32_t length) {
  uint32_t pos = 0;
  while (length - pos > 4 && audio->subtype == 0) {
    const uint8_t* p = buffer + pos;
    const uint32_t remaining = length - pos;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1) || remaining < 6) {
      ++pos;
      continue;
    }
    if (p[3] >= 0xC0 && p[3] <= 0xCF) {
      const uint32_t packet = (static_cast<uint32_t>(p[4]) << 8 | p[5]) + 6;
      if (packet > remaining) break;
      PesHeader pes{};
      const uint32_t skip = (Pes2_ParseHeader(p, packet, &pes) == 0 && pes.length < packet) ? pes.length : 6;
      MpegAudio_Scan(p + skip, packet - skip, audio, nullptr);
      pos += packet;
      continue;
    }
    if (p[3] == 0xBD) {
      PesHeader pes{};
      Pes_ParseHeader(p, remaining, &pes);
      if (pes.length > 2 && pes.length < remaining) {
        audio->MType = QVA_MTYPE_AUDIO;
        if ((p[pes.length] & 0xF8) == 0x80) {
          audio->subtype = QVA_MSUBTYPE_AC3;
          Trace("Mpeg prescan: identified audioType = AC3DVD\n");
        } else {
          audio->subtype = QVA_MSUBTYPE_AC3_ATSC;
          Trace("Mpeg prescan: identified audioType = AC3ATSC\n");
        }
      }
      pos += 4;
      continue;
    }
    ++pos;
  }
  return audio->subtype != 0 ? 0 : 2;
}

uint32_t Prescan_TsAudio(AudioMediaType* audio, const uint8_t* buffer, uint32_t length, uint32_t packetSize) {
  // The audio's PES packets are read from their packets' payloads joined: over the raw buffer,
  // every 188 bytes a packet header cuts into the audio frames, and the frame search met the
  // header bytes of a frame that is no frame (mono 48 kHz Layer II came out as 8000 Hz stereo).
  for (const TsElementaryStream& s : Ts_Demultiplex(buffer, length, packetSize)) {
    const std::vector<uint8_t>& b = s.bytes;
    // AAC in LATM form is not read, nor searched for MPEG audio frames, whose chance matches in
    // it named it MPEG audio.
    if (s.streamType == kTsStreamLatmAac) continue;
    if (b.size() < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1) continue;
    const uint8_t id = b[3];
    // The 192-byte form (camcorder and disc files) carries AC-3 in an extended stream (0xFD)
    // the program map names AC-3: it is the AC-3 private stream 1 carries in the 188-byte form.
    const bool extendedAc3 = id == 0xFD && s.streamType == kTsStreamAc3;
    if (!((id >= 0xC0 && id <= 0xDF) || id == 0xBD || extendedAc3)) continue;
    PesHeader pes{};
    const uint32_t size = static_cast<uint32_t>(b.size());
    if (extendedAc3) {
      if (Pes2_ParseHeader(b.data(), size, &pes) != 0 || pes.length + 2 > size) continue;
      if (b[pes.length] != 0x0B || b[pes.length + 1] != 0x77) continue;
      audio->MType = QVA_MTYPE_AUDIO;
      audio->subtype = QVA_MSUBTYPE_AC3_ATSC;
      Trace("Mpeg prescan: identified audioType = AC3ATSC in an extended stream\n");
      return 0;
    }
    // A private stream 1 (0xBD) is AC-3 unless the program map names it ADTS AAC, as our
    // multiplexer writes AAC.
    const bool mappedAac = s.streamType == kTsStreamAdtsAac;
    if ((id != 0xBD || mappedAac) && Pes2_ParseHeader(b.data(), size, &pes) == 0 && pes.length + 7 <= size) {
      // AAC travels as ADTS frames, which the MPEG audio frame search cannot read.
      const uint8_t* payload = b.data() + pes.length;
      const bool adts = payload[0] == 0xFF && (payload[1] & 0xF6) == 0xF0;
      if (mappedAac || adts) {
        AudioMediaType found = *audio;
        if (Aac_ScanAdts(payload, size - pes.length, &found) != 0) continue;
        *audio = found;
        audio->MType = QVA_MTYPE_AUDIO;
        audio->subtype = QVA_MSUBTYPE_AAC;
        audio->BitsPerSample = 16;
        Trace("Mpeg prescan: identified audioType = AAC in TS STREAM\n");
        return 0;
      }
    }
    if (Prescan_MpegPsAudio(audio, b.data(), size) == 0) return 0;
  }
  return 2;
}

bool Prescan_TsHasLatmAac(const uint8_t* buffer, uint32_t length, uint32_t packetSize) {
  for (const TsElementaryStream& s : Ts_Demultiplex(buffer, length, packetSize))
    if (s.streamType == kTsStreamLatmAac) return true;
  return false;
}

bool Prescan_TsHasH264(const uint8_t* buffer, uint32_t length, uint32_t packetSize) {
  for (const TsElementaryStream& s : Ts_Demultiplex(buffer, length, packetSize))
    if (s.streamType == kTsStreamH264) return true;
  return false;
}
