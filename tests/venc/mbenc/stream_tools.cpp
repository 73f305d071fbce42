#include "tests/venc/mbenc/stream_tools.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::venc::test {
namespace {

// The text after "[name @ 0x...] " of a log line, or "" when the line has no such prefix.
std::string AfterContext(const std::string& line, const std::string& context) {
  const size_t at = line.find("[" + context + " @ ");
  if (at == std::string::npos) return "";
  const size_t end = line.find("] ", at);
  return end == std::string::npos ? "" : line.substr(end + 2);
}

// The RCV file's frame records, checked against its header: the count in the first word, then
// records of a size (key bit aside) and a time stamp that end exactly at the end of the file.
// Answers "" or what is wrong.
std::string CheckRcvRecords(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
  };
  constexpr size_t kHeaderBytes = 36;
  if (d.size() < kHeaderBytes || d[3] != 0xC5) return "no RCV header";
  const uint32_t count = le32(0) & 0xFFFFFF;
  uint32_t records = 0;
  size_t at = kHeaderBytes;
  while (at + 8 <= d.size()) {
    at += 8 + (le32(at) & 0x7FFFFFFF);
    ++records;
  }
  if (at != d.size()) return "the frame records do not end at the end of the file";
  if (records != count) {
    return "the header counts " + std::to_string(count) + " frames, the file holds " + std::to_string(records);
  }
  return "";
}

// The input options of a strict decode of an RCV file (simple and main profile VC-1). Bit-exact:
// the decoder's fast no-rounding half-sample average rounds up next to a sample of 0, so without
// it a picture of coarse quantisers drifted from the stream's own prediction.
std::vector<std::string> RcvInputArgs() {
  return {"-err_detect", "explode", "-flags", "+bitexact", "-f", "vc1test"};
}

// Whether ffmpeg's text of a decode without -xerror holds no line but the input/output error the
// RCV reader answers at the end of one of the files read (also reported repeated).
bool OnlyRcvEndLines(const std::string& text, const std::vector<std::string>& paths) {
  std::istringstream lines(text);
  std::string line;
  bool previousWasEnd = false;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    bool end = false;
    for (const std::string& path : paths) end = end || line == path + ": Input/output error";
    const bool repeated = previousWasEnd && line.find("Last message repeated") != std::string::npos;
    if (!end && !repeated) return false;
    previousWasEnd = true;
  }
  return true;
}

// The RCV files decoded strictly by one start of ffmpeg, each into a YUV4MPEG2 file of the folder:
// whether the run exited with 0, printed nothing but the files' end errors and left each file's
// pictures whole (then in decoded).
bool SharedRcvDecodeIsClean(const std::vector<std::string>& paths, const std::string& dir,
                            std::vector<orx::test::RawVideo>& decoded) {
  std::vector<std::string> args = {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-v", "error", "-y"};
  for (const std::string& path : paths) {
    const std::vector<std::string> input = RcvInputArgs();
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-i", path});
  }
  std::vector<std::string> pictures;
  for (size_t i = 0; i < paths.size(); ++i) {
    pictures.push_back(dir + "/" + std::to_string(i) + ".y4m");
    // As DecodeVideo's output: one numbered picture per coded picture.
    const std::vector<std::string> output = orx::test::PicturesOutput(std::to_string(i) + ":v:0", pictures.back());
    args.insert(args.end(), output.begin(), output.end());
  }
  const orx::test::ProcessResult run = orx::test::RunProcess(args);
  bool whole = run.exitCode == 0 && OnlyRcvEndLines(run.err, paths);
  decoded.assign(paths.size(), {});
  for (size_t i = 0; i < paths.size(); ++i) {
    whole = whole && orx::test::ReadDecodedPictures(pictures[i], decoded[i]);
    std::remove(pictures[i].c_str());
  }
  return whole;
}

// Files a shared run takes at most (each holds a few descriptors and a decoder in ffmpeg).
constexpr size_t kRcvFilesPerSharedRun = 32;

}  // namespace

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

orx::test::DecodeOptions StrictElementaryDecode(const std::string& format) {
  orx::test::DecodeOptions options;
  if (format == "vc1") {
    // Bit-exact, as RcvInputArgs says.
    options.inputArgs = {"-err_detect", "explode", "-flags", "+bitexact", "-f", "vc1"};
  } else if (format == "h264") {
    options.inputArgs = {"-err_detect", "explode", "-f", "h264"};
  } else {
    options.inputArgs = {"-err_detect", "explode", "-idct", "simple", "-f", format};
  }
  return options;
}

bool DecodeStrict(const std::string& path, orx::test::RawVideo& out, std::string* log) {
  return orx::test::DecodeVideo(path, out, StrictElementaryDecode("mpegvideo"), log);
}

bool DecodeStrictMpeg4(const std::string& path, orx::test::RawVideo& out, std::string* log) {
  return orx::test::DecodeVideo(path, out, StrictElementaryDecode("m4v"), log);
}

bool DecodeStrictH264(const std::string& path, orx::test::RawVideo& out, std::string* log) {
  return orx::test::DecodeVideo(path, out, StrictElementaryDecode("h264"), log);
}

bool DecodeStrictVc1(const std::string& path, bool advanced, orx::test::RawVideo& out, std::string* log) {
  if (advanced) return orx::test::DecodeVideo(path, out, StrictElementaryDecode("vc1"), log);
  orx::test::DecodeOptions options;
  options.inputArgs = RcvInputArgs();
  // The RCV reader answers a read past the last frame with an input/output error, whatever
  // file it reads (it does not stop at the header's frame count), and -xerror then ends the
  // decode with pictures still inside the decoder: those after the last B picture's anchor,
  // or with frame threads several more. So the decode runs on, and strictness lies in the log:
  // a damaged picture is reported (-err_detect explode), and the only line allowed is that last
  // error (also reported repeated). The file's own records are checked first: they are what
  // that reader walks.
  const std::string records = CheckRcvRecords(path);
  if (!records.empty()) {
    if (log) *log = path + ": " + records;
    return false;
  }
  options.xerror = false;
  std::string text;
  const bool decoded = orx::test::DecodeVideo(path, out, options, &text);
  if (log) *log = text;
  return OnlyRcvEndLines(text, {path}) && decoded;
}

std::vector<RcvDecode> DecodeStrictRcvFiles(const std::vector<std::string>& paths) {
  std::vector<RcvDecode> results(paths.size());
  std::vector<bool> answered(paths.size(), false);
  // Files whose records are wrong fail as DecodeStrictVc1 fails them; the rest may share runs.
  std::vector<size_t> shareable;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (CheckRcvRecords(paths[i]).empty()) shareable.push_back(i);
  }
  if (shareable.size() > 1 && !orx::test::FindProgram("ffmpeg").empty()) {
    const std::string dir = orx::test::MakeTempDir("rcv_decode");
    for (size_t first = 0; first < shareable.size(); first += kRcvFilesPerSharedRun) {
      const size_t end = std::min(shareable.size(), first + kRcvFilesPerSharedRun);
      std::vector<std::string> some;
      for (size_t k = first; k < end; ++k) some.push_back(paths[shareable[k]]);
      std::vector<orx::test::RawVideo> decoded;
      if (!SharedRcvDecodeIsClean(some, dir, decoded)) continue;
      for (size_t k = first; k < end; ++k) {
        results[shareable[k]].ok = answered[shareable[k]] = true;
        results[shareable[k]].video = std::move(decoded[k - first]);
      }
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!answered[i]) results[i].ok = DecodeStrictVc1(paths[i], false, results[i].video, &results[i].log);
  }
  return results;
}

namespace {

std::vector<TraceField> ParseTrace(const std::string& text) {
  std::vector<TraceField> fields;
  std::istringstream in(text);
  std::string line;
  int packet = -1;
  std::string section;
  while (std::getline(in, line)) {
    const std::string entry = AfterContext(line, "trace_headers");
    if (entry.empty()) continue;
    if (entry.rfind("Packet:", 0) == 0) {
      ++packet;
      continue;
    }
    const size_t eq = entry.rfind(" = ");
    if (eq == std::string::npos) {
      section = entry;
      continue;
    }
    std::istringstream parts(entry.substr(0, eq));
    std::string offset, name;
    parts >> offset >> name;
    fields.push_back({packet, section, name, std::stoll(entry.substr(eq + 3))});
  }
  return fields;
}

}  // namespace

std::vector<TraceField> TraceHeaders(const std::string& path, std::string* log) {
  // The trace filter rejects mpeg1video; named as mpeg2video the parser reads MPEG-1 too.
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::RequireProgram("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "debug",
       "-c:v", "mpeg2video", "-f", "mpegvideo", "-i", path, "-c", "copy", "-bsf:v",
       "trace_headers", "-f", "null", "-"});
  if (log) *log = r.err;
  return ParseTrace(r.err);
}

std::vector<TraceField> TraceH264Headers(const std::string& path, std::string* log) {
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::RequireProgram("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "debug",
       "-f", "h264", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  if (log) *log = r.err;
  return ParseTrace(r.err);
}

std::vector<int64_t> FieldValues(const std::vector<TraceField>& fields, const std::string& name,
                                 const std::string& section) {
  std::vector<int64_t> values;
  for (const TraceField& f : fields) {
    if (f.name == name && (section.empty() || f.section == section)) values.push_back(f.value);
  }
  return values;
}

namespace {

// Runs ffmpeg's macroblock-type debug output over the stream and collects the grids, keeping
// `keep` characters of every three-character cell.
std::vector<MbTypePicture> ReadMbTypeGrids(const std::string& path, const std::string& format,
                                           const std::vector<std::string>& contexts, size_t keep,
                                           bool skipProbing, std::string* log) {
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::RequireProgram("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "debug",
       "-debug", "mb_type", "-threads", "1", "-f", format, "-i", path, "-f", "null", "-"});
  if (log) *log = r.err;
  std::vector<MbTypePicture> pictures;
  std::istringstream in(r.err);
  std::string line;
  bool inGrid = false;
  // The H.264 decoder already decodes (and reports) pictures while the input is probed.
  bool probing = skipProbing;
  while (std::getline(in, line)) {
    if (probing) {
      probing = line.find("Opening an output file") == std::string::npos;
      continue;
    }
    const size_t frame = line.find("New frame, type: ");
    if (frame != std::string::npos) {
      pictures.push_back({line[frame + 17], {}});
      inGrid = true;
      continue;
    }
    if (!inGrid) continue;
    std::string cells;
    for (const std::string& context : contexts) {
      if (cells.empty()) cells = AfterContext(line, context);
    }
    // Grid rows are cells of three characters from the grid's alphabet; anything else ends
    // the grid.
    while (!cells.empty() && (cells.back() == '\r' || cells.back() == '\n')) cells.pop_back();
    if (cells.empty() || cells.size() % 3 != 0 ||
        cells.find_first_not_of(" iIdDgGSPA><X+-|=?") != std::string::npos) {
      inGrid = false;
      continue;
    }
    std::string row;
    for (size_t i = 0; i < cells.size(); i += 3) row.append(cells, i, keep);
    pictures.back().rows.push_back(row);
  }
  return pictures;
}

}  // namespace

std::vector<MbTypePicture> DebugMbTypes(const std::string& path, std::string* log) {
  return ReadMbTypeGrids(path, "mpegvideo", {"mpeg2video", "mpeg1video"}, 1, false, log);
}

std::vector<MbTypePicture> DebugMbTypesMpeg4(const std::string& path, std::string* log) {
  return ReadMbTypeGrids(path, "m4v", {"mpeg4"}, 1, false, log);
}

std::vector<MbTypePicture> DebugMbTypesH264(const std::string& path, std::string* log) {
  return ReadMbTypeGrids(path, "h264", {"h264"}, 2, true, log);
}

std::vector<MbTypePicture> DebugMbCellsH264(const std::string& path, std::string* log) {
  return ReadMbTypeGrids(path, "h264", {"h264"}, 3, true, log);
}

}  // namespace orx::venc::test
