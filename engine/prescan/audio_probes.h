#pragma once
// The probes that recognise a format from a buffer of a file's first bytes: MPEG audio, AC-3,
// AAC (ADIF, ADTS and a raw form), MP4 and QuickTime, Ogg Vorbis, the AIFF sample-rate lookup,
// and Prescan_Audio, which weighs the audio probes against each other. They work on memory only
// and never read past the length they are given.
#include <cstdint>

#include "media/media_type.h"

// 0 when MPEG audio was recognised, 2 when not, 4 when an ID3v2 tag is longer than the buffer.
// outFrames receives the consecutive frames counted (0 to 9) in every case.
uint32_t MpegAudio_Scan(const uint8_t* buffer, uint32_t length, AudioMediaType* audio, uint32_t* outFrames);
// Whether the buffer is exactly one MPEG audio frame: a usable header at byte 0 and a frame
// length that is the buffer's.
bool MpegAudio_IsWholeFrame(const uint8_t* buffer, uint32_t length);

// 0 after two AC-3 frames in sequence (normal or byte-swapped), else 2. With atStart the first
// sync word must stand at byte 0. outFrames receives the frames read (0, 1 or 2).
uint32_t Ac3_Scan(const uint8_t* buffer, uint32_t length, AudioMediaType* audio, bool atStart,
                  uint32_t* outFrames);

// 0 when AAC (ADIF, ADTS or raw) was recognised, 2 when not, 4 when an ID3v2 tag is longer than
// the buffer; outFrames is 6 on success and 0 otherwise.
uint32_t Aac_Probe(const uint8_t* buffer, uint32_t length, AudioMediaType* audio, uint32_t* outFrames);
// Bit rate and sample rate of an ADIF header ("ADIF" first). 0, or 2 when the header is cut.
uint32_t Aac_ParseAdif(const uint8_t* header, uint32_t length, AudioMediaType* audio);
// Channels, sample rate and bit rate from a run of ADTS frames starting at byte 0. 0, or 2 when
// not one whole frame of at least 7 bytes stands there.
uint32_t Aac_ScanAdts(const uint8_t* buffer, uint32_t length, AudioMediaType* audio);

// 0 when the buffer is an MP4 or QuickTime file start, else 2.
uint32_t Mp4_Scan(const uint8_t* buffer, uint32_t length, StreamMediaType* stream, AudioMediaType* audio,
                  VideoMediaType* video);
// The sound track's parameters from its sample entry ("mp4a" with its "esds" for AAC or MPEG audio,
// ".mp3", ".mp2" or the Layer I/II wave format code for MPEG audio): 0 when an entry was found,
// else 2.
uint32_t Mp4_ParseAudioTrack(const uint8_t* buffer, uint32_t length, AudioMediaType* audio);
// An MPEG-4 descriptor length of 1 to 4 bytes (7 bits each, a set top bit: another follows);
// moves cursor past it. Stops at end.
uint32_t Mp4_ReadDescriptorLength(const uint8_t*& cursor, const uint8_t* end);

// 0 when "OggS" was found, else 2.
uint32_t Ogg_Probe(const uint8_t* buffer, uint32_t length, AudioMediaType* audio);

// The rate whose 80-bit extended value starts with the same 7 bytes, or 0.
uint32_t Aiff_LookupSampleRate(const uint8_t* extended);

// 0 when an audio format was recognised with at least requiredFrames frames, else 2 (the audio
// record then cleared). A record that already names a format is left alone (0).
uint32_t Prescan_Audio(AudioMediaType* audio, const uint8_t* buffer, uint32_t length, StreamMediaType* stream,
                       uint32_t requiredFrames);

// Bytes of an ID3v2 tag at the start of the buffer (header included), 0 without one. Sets
// tooLong when the tag is longer than the buffer.
uint32_t Id3_TagLength(const uint8_t* buffer, uint32_t length, bool* tooLong);
