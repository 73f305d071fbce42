#pragma once
// ffmpeg and ffprobe runs over the streams the tests write: decoding with the strict options,
// the header fields of `trace_headers`, the `-debug mb_type` grid, and picture conversions
// between ffmpeg's planar frames and the encoder's layouts.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"

namespace orx::venc::test {

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The options of the strict decodes below for an elementary stream of ffmpeg's format
// "mpegvideo" (MPEG-1 and MPEG-2), "m4v", "h264" or "vc1" (advanced profile), for decodes that
// share a start of ffmpeg (orx::test::DecodeVideos).
orx::test::DecodeOptions StrictElementaryDecode(const std::string& format);

// Decodes with -xerror -err_detect explode and the simple inverse DCT (a fixed reference).
// MPEG-1 streams are read as MPEG video elementary streams like MPEG-2 ones.
bool DecodeStrict(const std::string& path, orx::test::RawVideo& out, std::string* log = nullptr);
// The same for an MPEG-4 Part 2 elementary stream.
bool DecodeStrictMpeg4(const std::string& path, orx::test::RawVideo& out, std::string* log = nullptr);
// The same for an H.264 Annex B stream.
bool DecodeStrictH264(const std::string& path, orx::test::RawVideo& out, std::string* log = nullptr);

// The same for VC-1: an RCV file (simple and main profile) or an advanced-profile elementary
// stream.
bool DecodeStrictVc1(const std::string& path, bool advanced, orx::test::RawVideo& out,
                     std::string* log = nullptr);

// DecodeStrictVc1's decodes of RCV files, up to 32 in one start of ffmpeg: a shared run that
// prints nothing but the files' end errors answers for every file; otherwise each file is decoded
// on its own and answers with its own verdict and log.
struct RcvDecode {
  bool ok = false;
  orx::test::RawVideo video;
  std::string log;
};
std::vector<RcvDecode> DecodeStrictRcvFiles(const std::vector<std::string>& paths);

// One field of `-bsf:v trace_headers`: the section heading above it, its name and value, and
// the packet it belongs to (-1 for the extradata).
struct TraceField {
  int packet = -1;
  std::string section;
  std::string name;
  int64_t value = 0;
};
std::vector<TraceField> TraceHeaders(const std::string& path, std::string* log = nullptr);
// The same for an H.264 byte stream (every unit, parameter sets and SEI messages included).
std::vector<TraceField> TraceH264Headers(const std::string& path, std::string* log = nullptr);
// Values of every field of that name (in stream order), optionally only in one section.
std::vector<int64_t> FieldValues(const std::vector<TraceField>& fields, const std::string& name,
                                 const std::string& section = "");

// The `-debug mb_type` grid of every decoded picture, in decoding order: one string per
// macroblock row with one character per macroblock (i intra, S skipped, > forward,
// < backward, X both directions, ...).
struct MbTypePicture {
  char type = '?';  // I, P or B
  std::vector<std::string> rows;
};
std::vector<MbTypePicture> DebugMbTypes(const std::string& path, std::string* log = nullptr);
// The same for an MPEG-4 Part 2 elementary stream (A: intra with AC prediction, D: direct,
// d: direct without a delta or coefficients).
std::vector<MbTypePicture> DebugMbTypesMpeg4(const std::string& path, std::string* log = nullptr);
// The same for an H.264 stream: each cell is the macroblock's type character followed by its
// partition character (' ' 16x16 or intra, '-' 16x8, '|' 8x16, '+' 8x8); the types are
// i (intra 4x4), I (intra 16x16), S (P_Skip), d (B_Skip), D (B_Direct_16x16), > (list 0),
// < (list 1), X (both).
std::vector<MbTypePicture> DebugMbTypesH264(const std::string& path, std::string* log = nullptr);
// The same grids with the third character of each cell, '=' for a field macroblock.
std::vector<MbTypePicture> DebugMbCellsH264(const std::string& path, std::string* log = nullptr);

}  // namespace orx::venc::test
