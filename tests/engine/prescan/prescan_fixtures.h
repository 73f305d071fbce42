#pragma once
// Media fixtures made with ffmpeg at test time (one or two seconds of lavfi testsrc2 and sine),
// once per test program, in a temporary folder.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace prescan_test {

struct FfmpegFixture {
  const char* name;  // file name, extension included
  std::vector<std::string> args;  // ffmpeg arguments between the inputs and the output
  bool video = true;
  bool audio = true;
};

// Every fixture of the table below, by name.
const std::vector<FfmpegFixture>& FfmpegFixtures();
// The path of a fixture, made by its first request in a temporary folder of the program (a test
// that reads one or two fixtures pays for those alone). A fixture ffmpeg could not make fails
// the test that asks for it.
std::string FixturePath(const std::string& name);
// Makes the fixtures named (every fixture when none is) that are not made yet, for the tests that
// read many: three ffmpeg runs side by side, each writing a third of them.
void MakeFixtures(const std::set<std::string>& names = {});

// ffprobe's description of a file (-show_streams -show_format, flat keys such as
// "format.duration" and "streams.stream.0.width"); Field looks one up for the first stream of a
// codec type ("video", "audio") or for "format".
struct FfprobeDescription {
  std::map<std::string, std::string> keys;
  double Field(const std::string& section, const std::string& key) const;
};
FfprobeDescription Describe(const std::string& path);
// The descriptions of several files, by path, three ffprobe runs side by side.
std::map<std::string, FfprobeDescription> DescribeAll(const std::vector<std::string>& paths);

// One packet as ffprobe lists it: its byte position and presentation time.
struct KeyPacket {
  uint64_t pos;
  double pts;  // seconds, -1 when ffprobe gives none
};
// ffprobe's packets of a file's first video ("v") or audio ("a") stream, in file order; with
// keysOnly, only those it flags as key packets.
std::vector<KeyPacket> FfprobePackets(const std::string& path, const char* stream, bool keysOnly);
// ffprobe's key video packets of a file, in file order.
inline std::vector<KeyPacket> FfprobeKeys(const std::string& path) { return FfprobePackets(path, "v", true); }
// Where an MPEG seek index's entry for the key packet ffprobe places at pos lies. ffprobe's
// packet starts with the sequence header before the picture; the entry names the picture start
// code itself (elementary stream) or the last video PES header before it (program stream), an
// earlier PES when the headers and the picture straddle a PES boundary.
uint64_t KeyPictureOffset(const std::vector<uint8_t>& file, uint64_t pos, bool multiplexed);

}  // namespace prescan_test
