#include "tests/support/ffmpeg_output_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace orx::test {
namespace {

// A kept output is one file: this line, a line of three lengths (key, standard output, log) in
// fixed-width decimal, then the key, the output and the log. A file appears under its final name
// only when whole (written under a temporary name, then renamed).
constexpr char kMagic[] = "orx kept ffmpeg output 1\n";
constexpr size_t kMagicBytes = sizeof kMagic - 1;
constexpr size_t kLengthsBytes = 3 * 21;  // "%020" PRIu64 " " twice, then "%020" PRIu64 "\n"
constexpr uint64_t kLargestKept = uint64_t(256) << 20;

uint64_t Fnv1a(uint64_t hash, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return hash;
}
constexpr uint64_t kFnvStart = 14695981039346656037ull;

// Size and modification time of a regular file, "" for anything else.
std::string FileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Size and content hash of a regular file, "" for anything else: a file rewritten with other
// bytes (by an encode of this run, whatever its time stamp) never meets an earlier output.
std::string FileContent(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::ifstream file(path, std::ios::binary);
  if (!file) return "unreadable";
  uint64_t hash = kFnvStart, size = 0;
  std::vector<char> chunk(1 << 16);
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
    const size_t got = static_cast<size_t>(file.gcount());
    hash = Fnv1a(hash, chunk.data(), got);
    size += got;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 " %016" PRIx64, size, hash);
  return text;
}

// Everything the output depends on: the program, each argument, and the content of each file an
// argument names.
std::string KeyOf(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  std::string key = program + " @" + FileStamp(program) + "\n";
  for (const std::string& arg : args) {
    key += arg;
    const std::string content = FileContent(arg);
    if (!content.empty()) key += " @" + content;
    key += '\n';
  }
  for (const auto& [name, value] : options.setEnv) key += "set " + name + "=" + value + "\n";
  for (const std::string& name : options.unsetEnv) key += "unset " + name + "\n";
  return key;
}

std::string FileNameOf(const std::string& key) {
  const uint64_t hash = Fnv1a(kFnvStart, key.data(), key.size());
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64, hash);
  return name;
}

// The folder, made when missing; "" when none is named or it is not a folder of ours (then
// nothing is kept).
std::string UsableFolder() {
  const std::string folder = FfmpegOutputFolder();
  if (folder.empty()) return "";
  ::mkdir(folder.c_str(), 0700);
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return "";
  return folder;
}

void Deliver(const ProcessOptions& options, ProcessResult& result, const char* bytes, size_t size) {
  if (options.onOutput) options.onOutput(bytes, size);
  else result.out.append(bytes, size);
}

// Answers a kept run from its file; false when there is none for this key (nothing delivered).
bool Replay(const std::string& path, const std::string& key, const ProcessOptions& options, ProcessResult& result) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const uint64_t fileBytes = static_cast<uint64_t>(file.tellg());
  file.seekg(0);
  std::string head(kMagicBytes + kLengthsBytes, '\0');
  if (!file.read(head.data(), static_cast<std::streamsize>(head.size())) || head.compare(0, kMagicBytes, kMagic) != 0)
    return false;
  uint64_t keyBytes = 0, outBytes = 0, errBytes = 0;
  if (std::sscanf(head.c_str() + kMagicBytes, "%" SCNu64 " %" SCNu64 " %" SCNu64, &keyBytes, &outBytes, &errBytes) != 3 ||
      keyBytes != key.size() || head.size() + keyBytes + outBytes + errBytes != fileBytes)
    return false;
  std::string keptKey(keyBytes, '\0');
  if (!file.read(keptKey.data(), static_cast<std::streamsize>(keyBytes)) || keptKey != key) return false;
  // From here on the entry is whole and ours; only a failing disk stops the replay.
  result.started = true;
  std::vector<char> chunk(1 << 20);
  for (uint64_t left = outBytes; left > 0;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!file.read(chunk.data(), static_cast<std::streamsize>(take))) {
      result.err = "cannot read the kept ffmpeg output " + path;
      return true;
    }
    Deliver(options, result, chunk.data(), take);
    left -= take;
  }
  result.err.assign(errBytes, '\0');
  if (!file.read(result.err.data(), static_cast<std::streamsize>(errBytes))) {
    result.err = "cannot read the kept ffmpeg output " + path;
    return true;
  }
  result.exitCode = 0;
  return true;
}

}  // namespace

std::string FfmpegOutputFolder() {
  const char* folder = std::getenv("ORX_FFMPEG_OUTPUTS");
  return folder != nullptr ? std::string(folder) : std::string();
}

ProcessResult RunReusableFfmpeg(const std::vector<std::string>& args, const ProcessOptions& options) {
  std::vector<std::string> argv = {"ffmpeg"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string program = FindProgram("ffmpeg");
  const std::string folder = program.empty() || !options.input.empty() || !options.workingDir.empty()
                                 ? std::string()
                                 : UsableFolder();
  if (folder.empty()) return RunProcess(argv, options);

  const std::string key = KeyOf(program, args, options);
  const std::string path = folder + "/" + FileNameOf(key);
  ProcessResult result;
  if (Replay(path, key, options, result)) return result;

  // Run it, keeping the output in a temporary file as it arrives.
  static std::atomic<unsigned> serial{0};
  const std::string temporary = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file << kMagic << std::string(kLengthsBytes, ' ') << key;
  bool keeping = static_cast<bool>(file);
  uint64_t outBytes = 0;
  ProcessOptions running = options;
  running.onOutput = [&](const char* bytes, size_t size) {
    outBytes += size;
    keeping = keeping && outBytes <= kLargestKept && file.write(bytes, static_cast<std::streamsize>(size));
    Deliver(options, result, bytes, size);
  };
  const ProcessResult run = RunProcess(argv, running);
  result.exitCode = run.exitCode;
  result.err = run.err;
  result.started = run.started;
  if (keeping && run.exitCode == 0) {
    char lengths[kLengthsBytes + 1];
    std::snprintf(lengths, sizeof lengths, "%020" PRIu64 " %020" PRIu64 " %020" PRIu64 "\n",
                  static_cast<uint64_t>(key.size()), outBytes, static_cast<uint64_t>(run.err.size()));
    file << run.err;
    file.seekp(static_cast<std::streamoff>(kMagicBytes));
    file.write(lengths, static_cast<std::streamsize>(kLengthsBytes));
    file.close();
    if (file && std::rename(temporary.c_str(), path.c_str()) == 0) return result;
  }
  file.close();
  std::remove(temporary.c_str());
  return result;
}

}  // namespace orx::test
