#pragma once
// Hand-made byte fixtures of the probes' formats: frames and headers written field by field,
// for the cases ffmpeg cannot produce and for the malformed inputs.
#include <cstdint>
#include <string>
#include <vector>

namespace prescan_test {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const Bytes& more);
void PutLE16(Bytes& out, uint32_t v);
void PutLE32(Bytes& out, uint32_t v);
void PutLE64(Bytes& out, uint64_t v);
void PutBE16(Bytes& out, uint32_t v);
void PutBE32(Bytes& out, uint32_t v);
void PutText(Bytes& out, const std::string& text);

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes.
Bytes MpegAudioFrame();
// One ADTS AAC-LC frame of the given total length (>= 7; a field value may be forced).
Bytes AdtsFrame(uint32_t frameLength, uint32_t samplingIndex = 4, uint32_t channels = 2, int forcedLengthField = -1);
// An ID3v2 tag whose header declares size bytes after it; body bytes actually written.
Bytes Id3Tag(uint32_t size, uint32_t body);
// An AC-3 sync frame of the table's length for fscod/frmsizecod; byte-swapped on request.
Bytes Ac3Frame(uint32_t fscod, uint32_t frmsizecod, bool swapped = false);
// An Ogg page start with a Vorbis identification header.
Bytes OggVorbisStart(uint32_t channels, uint32_t rate, uint32_t maxBitrate, uint32_t nominalBitrate);

// A RIFF chunk (id, size, data, pad byte for odd sizes).
Bytes Chunk(const std::string& id, const Bytes& data);
Bytes ChunkDeclared(const std::string& id, uint32_t declaredSize, const Bytes& data);
Bytes List(const std::string& type, const Bytes& members);
Bytes Riff(const std::string& form, const Bytes& members);
// An MP4 box: a 32-bit big-endian size (its header included), the type, the payload.
Bytes Mp4Box(const std::string& type, const Bytes& payload);
// "avih" data: microseconds per frame, max bytes per second, total frames, streams.
Bytes Avih(uint32_t microsPerFrame, uint32_t maxBytesPerSec, uint32_t totalFrames, uint32_t streams);
// "strh" data: type, handler, scale, rate.
Bytes Strh(const std::string& type, const std::string& handler, uint32_t scale, uint32_t rate);
// "strf" bitmap header and wave format.
Bytes BitmapHeader(uint32_t width, uint32_t height, const std::string& compression);
Bytes WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bytesPerSec, uint32_t blockAlign,
                 uint32_t bits);

}  // namespace prescan_test

namespace prescan_test {

// An ASF object: its kind's GUID, a 64-bit size (declared, or the real one) and the data.
Bytes AsfObject(int kind, const Bytes& data, int64_t declaredSize = -1);
// A Header object around the given sub-objects.
Bytes AsfHeaderObject(const Bytes& objects, uint32_t count);
// File Properties with the play duration and preroll (ms), packet size and maximum bit rate.
Bytes AsfFileProperties(uint64_t playMs, uint64_t prerollMs, uint32_t packetSize, uint32_t maxBitrate);
// Stream Properties of a video stream with a bitmap header of the compression code.
Bytes AsfVideoStream(uint32_t number, uint32_t width, uint32_t height, const std::string& compression);
// Codec List with one video entry whose codec information is the text.
Bytes AsfCodecList(const std::string& videoInfo);

}  // namespace prescan_test
