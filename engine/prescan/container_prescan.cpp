#include "engine/prescan/container_prescan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/catalogue/component_calls.h"
#include "engine/prescan/asf_header.h"
#include "engine/prescan/audio_probes.h"
#include "engine/prescan/mp4_tracks.h"
#include "engine/prescan/mpeg_parsers.h"
#include "engine/prescan/reader_access.h"
#include "engine/prescan/byte_order.h"
#include "engine/text/engine_trace.h"
#include "media/media_codes.h"

namespace {

void Trace(const char* text) { QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "%s", text); }


void CopyAudioToStream(StreamMediaType* stream, const AudioMediaType* audio) {
  stream->MType = audio->MType;
  stream->subtype = audio->subtype;
  stream->BitrateAverage = audio->Bitrate;
  stream->BitrateMax = audio->secondBitrate;
}

// WAV: PCM-like formats describe themselves in "fmt "; MPEG audio in WAV is found by its frames.
void PrescanWav(const uint8_t* buffer, uint32_t length, StreamMediaType* stream, AudioMediaType* audio) {
  stream->MType = QVA_MTYPE_WAV;
  stream->subtype = QVA_MSUBTYPE_PCM;
  uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
  uint32_t rate = 0, bitrate = 0, dataOffset = 44, dataEnd = 0;
  // "fmt " mostly comes first, but a writer may put chunks before it: a "JUNK" chunk that keeps
  // room for a 64-bit header (ffmpeg's -rf64 auto), a broadcast file's "bext". Read from byte 12,
  // such a file had no rate, no channels and its data taken from inside its header.
  uint64_t fmtAt = 12;
  // A 64-bit file ("RF64") states its data size in the "ds64" chunk that opens it; its "data"
  // chunk's own size is then 0xFFFFFFFF.
  uint64_t ds64DataSize = 0;
  bool ds64 = false;
  while (fmtAt + 8 <= length && std::memcmp(buffer + fmtAt, "fmt ", 4) != 0) {
    const uint32_t size = Le32(buffer + fmtAt + 4);
    if (std::memcmp(buffer + fmtAt, "ds64", 4) == 0 && size >= 16 && fmtAt + 24 <= length) {
      ds64 = true;
      ds64DataSize = Le64(buffer + fmtAt + 16);
    }
    fmtAt += 8ull + size;
    // A chunk of odd size is followed by a pad byte, unless its writer left it out.
    if ((size & 1) != 0 && !(fmtAt + 4 <= length && std::memcmp(buffer + fmtAt, "fmt ", 4) == 0)) ++fmtAt;
  }
  if (fmtAt + 24 <= length && std::memcmp(buffer + fmtAt, "fmt ", 4) == 0) {
    const uint8_t* fmt = buffer + fmtAt;
    tag = Le16(fmt + 8);
    channels = Le16(fmt + 10);
    rate = Le32(fmt + 12);
    bitrate = Le32(fmt + 16) * 8;
    blockAlign = Le16(fmt + 20);
    bits = Le16(fmt + 22);
    // The "data" chunk follows "fmt ", or other chunks after it (ffmpeg writes a "LIST" of
    // tags between them). A chunk of odd size is followed by a pad byte, which a writer may
    // also leave out. A data size beyond 32 bits (a streamed file's 0xFFFFFFFF) runs to the end.
    uint64_t at = fmtAt + 8 + Le32(fmt + 4);
    uint32_t padding = Le32(fmt + 4) & 1;
    while (at + 8 <= length) {
      if (padding != 0 && std::memcmp(buffer + at, "data", 4) != 0) ++at;
      if (at + 8 > length) break;
      const uint32_t size = Le32(buffer + at + 4);
      if (std::memcmp(buffer + at, "data", 4) == 0) {
        dataOffset = static_cast<uint32_t>(at + 8);
        const uint64_t dataSize = ds64 && size == 0xFFFFFFFFu ? ds64DataSize : size;
        dataEnd = static_cast<uint32_t>(std::min<uint64_t>(dataOffset + dataSize, 0xFFFFFFFFu));
        break;
      }
      at += 8ull + size;
      padding = size & 1;
    }
  }
  stream->DataOffset = dataOffset;
  stream->IndexOffset = dataEnd;
  AudioMediaType mpeg = *audio;
  uint32_t frames = 0;
  if (dataOffset < length) MpegAudio_Scan(buffer + dataOffset, length - dataOffset, &mpeg, &frames);
  const bool pcmLike = tag == 1 || tag == 2 || tag == 6 || tag == 7 || tag == 0x11 || frames < 3;
  if (pcmLike) {
    audio->Channels = channels;
    audio->BitsPerSample = bits;
    audio->Bitrate = bitrate;
    audio->SamplRate = rate;
    audio->Framesize = blockAlign;
    audio->Layer = tag;
    audio->FormatID = tag;
    audio->MFlags = 8;
    audio->MType = QVA_MTYPE_AUDIO;
    audio->subtype = QVA_MSUBTYPE_PCM;
    stream->BlockSize = blockAlign;
    stream->BitrateAverage = bitrate;
    stream->BitrateMax = bitrate;
    Trace("QVAengine_Prescan() identified WAV stream\n");
  } else {
    *audio = mpeg;
    CopyAudioToStream(stream, audio);
    Trace("QVAengine_Prescan() identified Microsoft ACM format (mp3)\n");
  }
}

// AIFF: the chunk walk stops at the buffer's end; without a whole "COMM" chunk it is not AIFF.
bool PrescanAiff(const uint8_t* buffer, uint32_t length, StreamMediaType* stream, AudioMediaType* audio) {
  uint64_t at = 12;
  while (at + 8 <= length) {
    const uint32_t size = Be32(buffer + at + 4);
    if (std::memcmp(buffer + at, "COMM", 4) == 0) {
      if (at + 8 + size > length) return false;
      if (size == 18) {
        const uint8_t* c = buffer + at + 8;
        audio->Channels = Be16(c);
        audio->BitsPerSample = Be16(c + 6);
        audio->SamplRate = Aiff_LookupSampleRate(c + 8);
        audio->Bitrate = static_cast<uint32_t>(audio->Channels) * audio->BitsPerSample * audio->SamplRate;
      }
      stream->MType = QVA_MTYPE_WAV;
      stream->BlockSize = 4;
      stream->subtype = QVA_MSUBTYPE_PCM;
      stream->DataOffset = 0;
      audio->subtype = QVA_MSUBTYPE_PCM;
      audio->MFlags = 8;
      audio->MType = QVA_MTYPE_AUDIO;
      stream->BitrateAverage = audio->Bitrate;
      stream->BitrateMax = audio->Bitrate;
      Trace("QVAengine_Prescan() identified AIFF stream\n");
      return true;
    }
    at += 8ull + size;
  }
  return false;
}

// Whether an MP4 file's audio, as far as the scan window held its movie box, still lacks what
// its sound track's sample description states: none found, no rate (the sample entry beyond the
// window), or AAC without its decoder configuration (the "esds" box beyond it, which gives the
// bit rate, the true channel count, and MPEG audio carried in an "mp4a" entry).
bool Mp4SoundDescriptionIncomplete(const AudioMediaType* audio) {
  return audio->MType == 0 || audio->subtype == 0 || audio->SamplRate == 0 ||
         (audio->subtype == QVA_MSUBTYPE_AAC && audio->Bitrate == 0);
}

// Whether the file type box at the start names QuickTime ("qt  ") as its major or a compatible brand.
bool HasQuickTimeBrand(const uint8_t* buffer, uint32_t length) {
  if (length < 16 || std::memcmp(buffer + 4, "ftyp", 4) != 0) return false;
  const uint32_t end = std::min(Be32(buffer), length);
  for (uint32_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)  // the minor version is no brand
    if (std::memcmp(buffer + at, "qt  ", 4) == 0) return true;
  return false;
}

void CompleteBitrates(StreamMediaType* stream, uint32_t average, uint32_t peak) {
  if (stream->BitrateAverage == 0) stream->BitrateAverage = average;
  if (peak > stream->BitrateAverage) stream->BitrateMax = peak;
}

}  // namespace

QVAStatus QVAengine_Prescan(ComponentInstance* reader, StreamMediaType* stream, AudioMediaType* audio,
                            VideoMediaType* video) {
  if (stream == nullptr || audio == nullptr || video == nullptr) return QVA_ERR_BADARG;
  std::memset(stream, 0, sizeof *stream);
  std::memset(audio, 0, sizeof *audio);
  std::memset(video, 0, sizeof *video);
  stream->size = sizeof(StreamMediaType);
  audio->size = sizeof(AudioMediaType);
  video->size = sizeof(VideoMediaType);
  stream->StreamFlags = 0x10000;
  audio->AudioFlags = 0x20000;
  video->VideoFlags = 0x30000;

  uint64_t fileLength = 0;
  StreamMediaType format{};
  format.size = sizeof format;
  if (comp::GetFormat(reader, 0, 0, &format) == 0) {
    fileLength = format.LenInBytes;
    stream->LenInBytes = fileLength;
  }

  std::vector<uint8_t> window(kPrescanWindow);
  uint32_t got = 0;
  QVAStatus status = Prescan_ReadBytes(reader, window.data(), kPrescanWindow, &got);
  if (got == 0 && status != 0) {
    Prescan_Seek(reader, 0);
    return status;
  }
  const uint8_t* buffer = window.data();
  bool done = false;
  bool skipAudioSearch = false;
  bool searchEnded = false;  // a further read failed: steps 14 and 15 are skipped
  QVAStatus result = 2;

  if (Aac_Probe(buffer, got, audio, nullptr) == 0) {
    CopyAudioToStream(stream, audio);
    Trace("QVAengine_Prescan() identified non-MP4 AAC format\n");
    done = true;
  } else {
    // The AAC probe clears the record it was given; the prescan's own stamp goes back on.
    std::memset(audio, 0, sizeof *audio);
    audio->size = sizeof(AudioMediaType);
    audio->AudioFlags = 0x20000;
  }
  if (!done && Ac3_Scan(buffer, got, audio, true, nullptr) == 0) {
    CopyAudioToStream(stream, audio);
    Trace("QVAengine_Prescan() identified AC3 format\n");
    done = true;
  }
  // A WAV file past 4 GB has the 64-bit form "RF64" (ffmpeg's -rf64 auto makes one of a file
  // that grows past 4 GB), which was recognised as nothing, or as MPEG audio from byte 0.
  const bool rf64Wave = got > 12 && std::memcmp(buffer, "RF64", 4) == 0 && std::memcmp(buffer + 8, "WAVE", 4) == 0;
  if (!done && got >= 4 && (std::memcmp(buffer, "RIFF", 4) == 0 || rf64Wave)) {
    if (got > 12 && std::memcmp(buffer + 8, "WAVE", 4) == 0) {
      PrescanWav(buffer, got, stream, audio);
      done = true;
    } else {
      Prescan_Seek(reader, 0);
      if (Prescan_Avi(reader, stream, audio, video) != 0) {
        Prescan_Seek(reader, 0);
        return QVA_ERR_UNKNOWNFORMAT;
      }
      Trace("QVAengine_Prescan() identified DivX stream\n");
      if (audio->MType == 0 && video->MType == 0) {
        Prescan_Seek(reader, 0);
        return QVA_ERR_UNKNOWNFORMAT;
      }
      done = true;
    }
  }
  if (!done && got >= 12 && std::memcmp(buffer, "FORM", 4) == 0 && std::memcmp(buffer + 8, "AIFF", 4) == 0)
    done = PrescanAiff(buffer, got, stream, audio);
  if (!done && Asf_WalkHeader(buffer, got, stream, audio, video) == 0) done = true;
  if (!done && Mp4_Scan(buffer, got, stream, audio, video) == 0) {
    Trace("QVAengine_Prescan() identified MP4 Muxed stream\n");
    // The scan takes the video for H.264 unless it sees otherwise; a movie whose tracks have no
    // video handler (an audio-only .m4a, its movie box before or after the media) has none.
    Mp4SampleEntry entry{};
    const Mp4VideoTrack track =
        video->subtype != 0 ? Prescan_Mp4VideoTrack(reader, fileLength, &entry) : Mp4VideoTrack::kUnknown;
    if (track == Mp4VideoTrack::kAbsent) {
      Trace("QVAengine_Prescan() MP4 without a video track\n");
      video->MType = 0;
      video->subtype = 0;
    } else if (track == Mp4VideoTrack::kPresent && video->subtype == QVA_MSUBTYPE_MPV4 &&
               std::memcmp(entry.data(), "avc1", 4) == 0) {
      // With the movie box after the window, the MPEG-4 start codes counted were media data: an
      // H.264 NAL unit's 4-byte length of 0x1B0, 0x1B5 or 0x1B6 bytes reads as one. The movie's
      // sample entry names the codec; a QuickTime file of H.264 is an AVC file.
      Trace("QVAengine_Prescan() MP4 video named by its sample entry\n");
      video->subtype = QVA_MSUBTYPE_H264;
      if (HasQuickTimeBrand(buffer, got)) stream->MType = QVA_MTYPE_AVC;
    }
    // The movie header states the duration (edit lists included), as other containers' headers
    // or time stamps give theirs; without it a caller took an estimate from the audio's rate
    // alone (a 10 s file read as 37 s).
    uint64_t duration = 0;
    if (Prescan_Mp4MovieDuration(reader, fileLength, &duration)) {
      stream->LenInTime = duration;
      stream->Start = 0;
      stream->End = duration;
      stream->StreamFlags |= 0x3000;
    }
    if (stream->MType == 0 && video->MType != 0) {
      stream->MType = video->MType;
      stream->subtype = video->subtype;
      stream->BitrateAverage = video->BitrateAverage;
      done = true;
    } else if (Mp4SoundDescriptionIncomplete(audio) && fileLength > kPrescanWindow) {
      // Only a file longer than the window has a tail beyond what was read; the seek's 64-bit
      // position reaches it past 4 GB too. A movie box that the window's end cuts may hold its
      // sound track's handler or sample entry within the window and the rest beyond it: the
      // scan took the audio for AAC without a rate, or with the entry's 2 channels for mono.
      std::vector<uint8_t> tail(kPrescanTailWindow);
      uint32_t tailGot = 0;
      if (Prescan_Seek(reader, fileLength - kPrescanTailWindow) == 0) {
        Prescan_ReadBytes(reader, tail.data(), kPrescanTailWindow, &tailGot);
        if (tailGot > 0) {
          Trace("QVAengine_Prescan():Prescan MP4 tail for audio\n");
          Mp4_ParseAudioTrack(tail.data(), tailGot, audio);
        }
      }
      // A long recording's movie box holds sample tables larger than the tail: the sound
      // track's sample description lies before them, so it is read in the sound track itself.
      std::vector<uint8_t> sound;
      if (Mp4SoundDescriptionIncomplete(audio) && Prescan_Mp4TrackHead(reader, fileLength, "soun", sound)) {
        Trace("QVAengine_Prescan():Prescan MP4 sound track for audio\n");
        Mp4_ParseAudioTrack(sound.data(), static_cast<uint32_t>(sound.size()), audio);
      }
    }
  }
  if (!done && Ogg_Probe(buffer, got, audio) == 0) {
    Trace("QVAengine_Prescan() identified Ogg stream\n");
    if (stream->MType == 0) CopyAudioToStream(stream, audio);
    done = true;
  }
  if (!done) {
    uint32_t tsPacketSize = 0;
    if (stream->MType == 0) {
      if (Ts_CheckSync(buffer, got, 188, 8)) {
        stream->MType = QVA_MTYPE_MPEG2_TS;
        tsPacketSize = 188;
        Trace("Mpeg prescan: identified TS stream\n");
      } else if (Ts_CheckSync(buffer, got, 192, 8)) {
        stream->MType = QVA_MTYPE_MPEG2_TS;
        tsPacketSize = 192;
        video->MType = QVA_MTYPE_VIDEO;
        video->subtype = QVA_MSUBTYPE_H264;
        Trace("Mpeg prescan: identified MTS stream\n");
      }
    }
    if (stream->MType == 0 || stream->MType == QVA_MTYPE_MPEG2_PS || stream->MType == QVA_MTYPE_MPEG2_TS) {
      const MpegScanResult scan = Prescan_MpegScan(buffer, got, stream, audio, video);
      skipAudioSearch = scan.skipAudioSearch;
      if (scan.recognised) result = 0;
      // The start-code scan takes any video PES for MPEG-2 video; the program map knows better.
      if (tsPacketSize != 0 && Prescan_TsHasH264(buffer, got, tsPacketSize)) {
        video->MType = QVA_MTYPE_VIDEO;
        video->subtype = QVA_MSUBTYPE_H264;
      }
      // An MPEG-1 system stream's end is found the same way, in its own packet header form:
      // without it such a file had no duration and an end (0) before its start.
      const bool mpeg1 = stream->MType == QVA_MTYPE_MPEG1_SYSTEMS;
      if ((stream->MType == QVA_MTYPE_MPEG2_PS || stream->MType == QVA_MTYPE_MPEG2_TS || mpeg1) && fileLength != 0)
        Prescan_FindLastPts(reader, fileLength, mpeg1, stream);
    }
    if ((stream->MType == QVA_MTYPE_MPEG2_PS || stream->MType == QVA_MTYPE_MPEG1_SYSTEMS) && audio->subtype == 0 &&
        video->subtype == 0)
      stream->MType = 0;

    // A transport stream's AAC in LATM form is not read: it is named audio of a format not read
    // (as an AVI file's unknown format tag is) once the search finds no other, rather than left
    // out as if the file had no audio.
    const bool latmAac = tsPacketSize != 0 && Prescan_TsHasLatmAac(buffer, got, tsPacketSize);
    // The audio search: the buffer in hand first, then further windows read at their offsets.
    uint32_t readOffset = 0;
    uint32_t inHand = got;
    while (!skipAudioSearch && audio->subtype == 0) {
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "Audio prescan: ReadOffset=%d ReadSize=%d\n", readOffset,
                      inHand);
      const bool system = stream->MType == QVA_MTYPE_MPEG2_PS || stream->MType == QVA_MTYPE_MPEG2_TS;
      const uint32_t found = tsPacketSize != 0 ? Prescan_TsAudio(audio, buffer, inHand, tsPacketSize)
                             : system          ? Prescan_MpegPsAudio(audio, buffer, inHand)
                                               : Prescan_Audio(audio, buffer, inHand, stream, 2);
      if (found == 0) {
        if (stream->MType == 0) CopyAudioToStream(stream, audio);
        result = 0;
        break;
      }
      result = found;
      if (readOffset + kPrescanWindow > 0xFFFFF) break;
      readOffset += inHand;
      // Each further window is read at its own offset (the MPEG scans leave the reader at 0),
      // and a read that delivers nothing ends the search whatever its status.
      inHand = 0;
      if (Prescan_Seek(reader, readOffset) == 0) status = Prescan_ReadBytes(reader, window.data(), kPrescanWindow, &inHand);
      if (inHand == 0) {
        searchEnded = true;
        break;
      }
    }
    if (latmAac && !skipAudioSearch && audio->subtype == 0) {
      Trace("Mpeg prescan: the TS audio is AAC in LATM form, which is not read\n");
      audio->MType = QVA_MTYPE_AUDIO;
      audio->subtype = QVA_MSUBTYPE_UNDEFINED;
    }
    if (!searchEnded) {
      if (stream->MType == 0 && video->MType != 0) {
        stream->MType = video->MType;
        stream->subtype = video->subtype;
        stream->BitrateAverage = video->BitrateAverage;
        stream->BitrateMax = video->BitrateMax;
      }
      if (stream->MType != 0 && stream->BitrateMax == 0) {
        CompleteBitrates(stream, video->BitrateAverage, video->BitrateMax);
        if (stream->BitrateMax == 0) CompleteBitrates(stream, audio->Bitrate, audio->secondBitrate);
      }
    }
  } else {
    result = 0;
  }
  if (stream->MType != 0 || audio->MType != 0 || video->MType != 0) result = 0;
  Prescan_Seek(reader, 0);
  return result;
}
