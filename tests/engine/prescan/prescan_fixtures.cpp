/*
 * Makes small media files with ffmpeg and reads them back through ffprobe, so that tests have an
 * independent account of what a file holds. A request for fixtures selects rows of a fixed table,
 * claims under a lock those not yet claimed, and has ffmpeg write them to one shared folder. An
 * ffmpeg failure is only recorded at that point, and fails a test when the path of that fixture is
 * asked for. The ffprobe half keeps no state: it runs the program, splits its text output and
 * returns what it found.
 */
#include "tests/engine/prescan/prescan_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace prescan_test {

namespace {
using Args = std::vector<std::string>;
// The table copies these on the first call of FfmpegFixtures(), so that call must not come from
// another file's static initialiser, which may run before they are filled.
const Args kMpeg2 = {"-c:v", "mpeg2video", "-b:v", "2M", "-g", "12"};
const Args kMp2 = {"-c:a", "mp2", "-b:a", "192k"};

// Joins the lists in the order given: kMpeg2 (6 strings) and {"-f", "vob"} (2) give 8. Order
// matters, since ffmpeg takes the last of a repeated option.
Args Cat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
}  // namespace

const std::vector<FfmpegFixture>& FfmpegFixtures() {
  // Built on first use and not changed afterwards, so Claim and Make can pass pointers to its rows
  // around. A row without the two trailing flags has picture and sound; "true, false" is picture
  // only, "false, true" sound only.
  static const std::vector<FfmpegFixture> fixtures = {
      {"ps_mp2.vob", Cat({kMpeg2, kMp2, {"-f", "vob"}})},
      {"ps_ac3.vob", Cat({kMpeg2, {"-c:a", "ac3", "-f", "vob"}})},
      {"ps_pcm.vob", Cat({kMpeg2, {"-c:a", "pcm_dvd", "-f", "vob"}})},
      {"ps_video_only.vob", Cat({kMpeg2, {"-f", "vob"}}), true, false},
      {"vcd.mpg", Cat({{"-c:v", "mpeg1video", "-b:v", "1500k"}, kMp2, {"-f", "vcd"}})},
      {"system.mpg", Cat({{"-c:v", "mpeg1video", "-b:v", "1500k"}, kMp2, {"-f", "mpeg"}})},
      {"ts188.ts", Cat({kMpeg2, kMp2, {"-f", "mpegts"}})},
      {"ts192.m2ts", Cat({{"-c:v", "libx264", "-preset", "ultrafast"}, kMp2, {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}})},
      {"ts_mono_mp2.ts", Cat({kMpeg2, kMp2, {"-ac", "1", "-f", "mpegts"}})},
      {"ts_aac.ts", Cat({kMpeg2, {"-c:a", "aac", "-f", "mpegts"}})},
      {"ts_latm.ts", Cat({kMpeg2, {"-c:a", "aac", "-mpegts_flags", "latm", "-f", "mpegts"}})},
      {"ts_h264.ts", Cat({{"-c:v", "libx264", "-preset", "ultrafast"}, kMp2, {"-f", "mpegts"}})},
      {"video.m1v", {"-c:v", "mpeg1video", "-b:v", "1500k", "-f", "mpeg1video"}, true, false},
      {"video.m2v", {"-c:v", "mpeg2video", "-b:v", "2M", "-f", "mpeg2video"}, true, false},
      {"video.m4v", {"-c:v", "mpeg4", "-f", "m4v"}, true, false},
      {"video.h264", {"-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"}, true, false},
      {"xvid_mp3.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"dx50_mp2.avi", Cat({{"-c:v", "mpeg4", "-vtag", "DX50"}, kMp2})},
      {"div3_ac3.avi", {"-c:v", "msmpeg4", "-vtag", "DIV3", "-c:a", "ac3"}},
      {"mpg1_pcm.avi", {"-c:v", "mpeg1video", "-vtag", "MPG1", "-c:a", "pcm_s16le"}},
      {"wmv2_mulaw.avi", {"-c:v", "wmv2", "-c:a", "pcm_mulaw"}},
      // MPEG audio frames of 1 KB or more, one a chunk.
      {"mp2_mono_384k.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "mp2", "-ac", "1", "-b:a", "384k"}},
      {"mp2_44k_320k.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "mp2", "-ar", "44100", "-b:a", "320k"}},
      {"audio_only.avi", {"-c:a", "pcm_s16le"}, false, true},
      {"h264_aac.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"}},
      {"h264_aac.mov", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"}},
      {"mono_aac.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "1"}},
      {"mpeg4_aac.mov", {"-c:v", "mpeg4", "-c:a", "aac"}},
      {"mono.m4a", {"-c:a", "aac", "-ac", "1"}, false, true},
      // Longer than the prescan's window, its movie box after the media.
      {"stereo_tail.m4a", {"-c:a", "aac", "-b:a", "256k", "-t", "6"}, false, true},
      {"mp3.mp4", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp4"}, false, true},
      {"mpeg4_mp3.mov", {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"mpeg4_mp2.mov", Cat({{"-c:v", "mpeg4"}, kMp2})},
      {"mono.3gp", {"-s", "176x144", "-c:v", "h263", "-c:a", "aac", "-ac", "1", "-ar", "16000"}},
      {"mpeg4_aac.avi", {"-c:v", "mpeg4", "-c:a", "aac"}},
      {"mpeg4_mp2.mp4", Cat({{"-c:v", "mpeg4", "-movflags", "+faststart"}, kMp2})},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, false, true},
      {"pcm.wav", {"-c:a", "pcm_s16le", "-fflags", "+bitexact"}, false, true},
      {"mp3.wav", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "wav"}, false, true},
      {"audio.aiff", {"-c:a", "pcm_s16be"}, false, true},
      {"audio.ac3", {"-c:a", "ac3", "-b:a", "192k"}, false, true},
      {"audio.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, false, true},
      {"id3.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v2", "1", "-metadata", "title=prescan"}, false, true},
      {"wma.asf", {"-c:a", "wmav2", "-b:a", "128k"}, false, true},
      {"wmv2_wma.asf", {"-c:v", "wmv2", "-c:a", "wmav2"}},
  };
  return fixtures;
}

namespace {

// The fixtures made so far, in one temporary folder for the program, and ffmpeg's complaint for
// each it could not make.
struct FixtureFolder {
  std::mutex lock;
  // Set once by Folder() before a caller gets the folder, then only read, which is why Make uses
  // it without the lock.
  std::string path;
  // A name goes in when it is claimed, before its file exists, and stays in when ffmpeg fails, so
  // a failed fixture is not claimed again.
  std::set<std::string> made;
  std::map<std::string, std::string> failures;
};

FixtureFolder& Folder() {
  static FixtureFolder folder;
  std::lock_guard<std::mutex> hold(folder.lock);
  if (folder.path.empty()) folder.path = orx::test::MakeTempDir("prescan-fixtures");
  return folder;
}

// Claims the fixtures no earlier call made (or failed to make), so each is made once.
std::vector<const FfmpegFixture*> Claim(FixtureFolder& folder, const std::vector<const FfmpegFixture*>& fixtures) {
  std::vector<const FfmpegFixture*> claimed;
  std::lock_guard<std::mutex> hold(folder.lock);
  for (const FfmpegFixture* f : fixtures) {
    if (folder.made.insert(f->name).second) claimed.push_back(f);
  }
  return claimed;
}

// One ffmpeg run that writes every fixture given: the test picture and tone are made once and
// each output maps the inputs it needs, with its own options. Starting ffmpeg costs about half a
// processor-second, most of a small fixture's price. Every output is the one a run of its own
// would write (the same inputs, "-ac 2 -t 2" and its arguments), byte for byte but for an Ogg
// stream's serial number, which ffmpeg draws at random on every run.
orx::test::ProcessResult RunFfmpeg(const std::string& folder, const std::vector<const FfmpegFixture*>& fixtures) {
  bool video = false;
  bool audio = false;
  for (const FfmpegFixture* f : fixtures) {
    video = video || f->video;
    audio = audio || f->audio;
  }
  // "-y" lets the one-by-one retry in Make overwrite what a failed joint run left behind; "-v
  // error" keeps the captured text down to real complaints.
  Args argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  if (video) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25"});
  if (audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  const std::string videoInput = "0:v";
  // ffmpeg numbers inputs in command-line order. With the picture present the tone is input 1; for
  // pcm.wav alone it is input 0.
  const std::string audioInput = video ? "1:a" : "0:a";
  for (const FfmpegFixture* f : fixtures) {
    if (f->video) argv.insert(argv.end(), {"-map", videoInput});
    // The common options go before the fixture's own because the later one wins: "-ac 1" makes
    // mono_aac.mp4 mono, and "-t 6" makes stereo_tail.m4a six seconds long.
    if (f->audio) argv.insert(argv.end(), {"-map", audioInput, "-ac", "2"});
    argv.insert(argv.end(), {"-t", "2"});
    argv.insert(argv.end(), f->args.begin(), f->args.end());
    // The output name has to end its group: ffmpeg applies the options before it to this file, and
    // those after it to the next.
    argv.push_back(folder + "/" + f->name);
  }
  return orx::test::RunProcess(argv);
}

// Makes the fixtures in one ffmpeg run. When that run fails, each is made alone, so that only
// a fixture ffmpeg cannot make fails the tests that ask for it, with ffmpeg's own complaint.
void Make(FixtureFolder& folder, const std::vector<const FfmpegFixture*>& fixtures) {
  // ffmpeg with no output is an error, and an empty list is normal here: the fixtures may be
  // claimed already, or be fewer than the runs.
  if (fixtures.empty()) return;
  if (RunFfmpeg(folder.path, fixtures).exitCode == 0) return;
  for (const FfmpegFixture* f : fixtures) {
    const orx::test::ProcessResult r = RunFfmpeg(folder.path, {f});
    if (r.exitCode != 0) {
      std::lock_guard<std::mutex> hold(folder.lock);
      folder.failures[f->name] = r.err;
    }
  }
}

}  // namespace

// Reports no ffmpeg failure itself: FixturePath later fails the test that needs the missing file.
// A name the table lacks selects nothing here.
void MakeFixtures(const std::set<std::string>& names) {
  orx::test::RequireProgram("ffmpeg");
  FixtureFolder& folder = Folder();
  std::vector<const FfmpegFixture*> fixtures;
  for (const FfmpegFixture& f : FfmpegFixtures()) {
    if (names.empty() || names.count(f.name) != 0) fixtures.push_back(&f);
  }
  fixtures = Claim(folder, fixtures);
  // Three runs side by side, the fixtures dealt out in turn.
  constexpr size_t kRuns = 3;
  std::vector<std::vector<const FfmpegFixture*>> shares(kRuns);
  // Seven fixtures give shares of 3, 2 and 2.
  for (size_t i = 0; i < fixtures.size(); ++i) shares[i % kRuns].push_back(fixtures[i]);
  std::vector<std::thread> runs;
  // Each thread refers to its element of shares, which is neither resized nor destroyed before the
  // joins below.
  for (const auto& share : shares) runs.emplace_back([&folder, &share] { Make(folder, share); });
  for (std::thread& t : runs) t.join();
}

// When the name is claimed already, Claim returns nothing and Make returns at once. The checks are
// EXPECT, which does not leave the function, so a path comes back even after a failure.
std::string FixturePath(const std::string& name) {
  orx::test::RequireProgram("ffmpeg");
  FixtureFolder& folder = Folder();
  const FfmpegFixture* fixture = nullptr;
  for (const FfmpegFixture& f : FfmpegFixtures()) {
    if (name == f.name) fixture = &f;
  }
  EXPECT_NE(fixture, nullptr) << "no fixture named " << name;
  if (fixture != nullptr) Make(folder, Claim(folder, {fixture}));
  // Taken only now, because Claim and Make lock the same mutex and it is not recursive.
  std::lock_guard<std::mutex> hold(folder.lock);
  const auto failed = folder.failures.find(name);
  EXPECT_EQ(failed, folder.failures.end()) << "ffmpeg could not make " << name << ": "
                                           << (failed != folder.failures.end() ? failed->second : "");
  return folder.path + "/" + name;
}

namespace {

orx::test::ProcessResult RunFfprobe(const std::string& ffprobe, const std::string& path) {
  return orx::test::RunProcess({ffprobe, "-v", "error", "-show_streams", "-show_format", "-of", "flat", path});
}

FfprobeDescription Parse(const std::string& path, const orx::test::ProcessResult& r) {
  FfprobeDescription d;
  EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // "video" with its quotes is 7 characters and becomes 5; the length test keeps a lone quote
    // from being cut twice.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    d.keys[line.substr(0, eq)] = value;
  }
  return d;
}

}  // namespace

FfprobeDescription Describe(const std::string& path) {
  return Parse(path, RunFfprobe(orx::test::RequireProgram("ffprobe"), path));
}

std::map<std::string, FfprobeDescription> DescribeAll(const std::vector<std::string>& paths) {
  const std::string ffprobe = orx::test::RequireProgram("ffprobe");
  // ffprobe reads one file a run; three runs go side by side, and the answers are read here.
  std::vector<orx::test::ProcessResult> results(paths.size());
  // next++ hands each index to one worker, and each result has its own slot in a vector sized
  // beforehand, so no lock is needed. A worker stops at its first index past the end.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) results[i] = RunFfprobe(ffprobe, paths[i]);
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
  std::map<std::string, FfprobeDescription> out;
  // Parsed after the joins, on the calling thread, so that a failed expectation carries the traces
  // of the test that asked.
  for (size_t i = 0; i < paths.size(); ++i) out[paths[i]] = Parse(paths[i], results[i]);
  return out;
}

// Gives -1 for a missing stream, a missing key, "N/A" or a zero denominator. It suits numeric
// fields only: atof turns other text into 0.
double FfprobeDescription::Field(const std::string& section, const std::string& key) const {
  std::string prefix = "format.";
  if (section != "format") {
    prefix.clear();
    for (int i = 0; i < 8 && prefix.empty(); ++i) {
      const std::string candidate = "streams.stream." + std::to_string(i) + ".";
      const auto type = keys.find(candidate + "codec_type");
      if (type != keys.end() && type->second == section) prefix = candidate;
    }
    if (prefix.empty()) return -1;
  }
  const auto it = keys.find(prefix + key);
  if (it == keys.end() || it->second == "N/A") return -1;
  // Rates come as fractions: "30000/1001" gives about 29.97, "0/0" gives -1.
  const size_t slash = it->second.find('/');
  if (slash != std::string::npos) {
    const double den = std::atof(it->second.c_str() + slash + 1);
    return den != 0 ? std::atof(it->second.substr(0, slash).c_str()) / den : -1;
  }
  return std::atof(it->second.c_str());
}

std::vector<KeyPacket> FfprobePackets(const std::string& path, const char* stream, bool keysOnly) {
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-select_streams", stream, "-show_entries",
       "packet=pts_time,pos,flags", "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<KeyPacket> packets;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // pts_time,pos,flags
    std::stringstream split(line);
    std::string pts, pos, flags;
    std::getline(split, pts, ',');
    std::getline(split, pos, ',');
    std::getline(split, flags, ',');
    // A line such as "0.040000,2048,K__" gives {2048, 0.04}. Lines without a position are dropped;
    // one that is not a number would make stoull throw, so the file must be one whose packets
    // ffprobe places.
    if (pos.empty() || (keysOnly && flags.find('K') == std::string::npos)) continue;
    packets.push_back({std::stoull(pos), pts == "N/A" ? -1 : std::stod(pts)});
  }
  return packets;
}

uint64_t KeyPictureOffset(const std::vector<uint8_t>& file, uint64_t pos, bool multiplexed) {
  const uint8_t picture[] = {0, 0, 1, 0};
  // Skips the headers between ffprobe's position and the picture start code. pos must not exceed
  // the file's size.
  const auto at = std::search(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end(), picture, picture + 4);
  EXPECT_NE(at, file.end());
  if (!multiplexed) return static_cast<uint64_t>(at - file.begin());
  const uint8_t pes[] = {0, 0, 1, 0xE0};
  // Searches from the file's beginning and keeps the last match that lies wholly before the
  // picture. With headers at 2048 and 4096 and the picture at 4150, the answer is 4096. Without a
  // match find_end returns at, which the check below reports.
  const auto header = std::find_end(file.begin(), at, pes, pes + 4);
  EXPECT_NE(header, at);
  return static_cast<uint64_t>(header - file.begin());
}

}  // namespace prescan_test
