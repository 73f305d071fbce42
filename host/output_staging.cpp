#include "host/output_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/folder_lock.h"

namespace orx::host {
namespace {

// The plug-in's own two-pass files take these endings after the stem of the path it writes.
const char* const kPlugInEndings[] = {"tmp", "pcm", "mpa", "mp3", "wma", "aac", "raw"};
constexpr size_t kPlugInEndingBytes = 3;  // every one of them
constexpr size_t kSignalPaths = 1 + sizeof(kPlugInEndings) / sizeof(kPlugInEndings[0]);
constexpr size_t kSignalPathBytes = 4096;

// What a signal handler removes: written before an export starts, read only by the handler.
char g_signalPaths[kSignalPaths][kSignalPathBytes];

// Where the staged files are, for a signal handler. A handler that removes them and a commit
// that moves them into place exclude each other: the one that leaves kStaged first owns them.
// kCreating: the staging file is being made and its names written, on a thread that holds
// signals back; a handler on another thread waits for that to end.
enum StagePhase : int { kNothingStaged, kCreating, kStaged, kRemovingFromSignal, kMoving, kMoved };
std::atomic<int> g_phase{kNothingStaged};
static_assert(std::atomic<int>::is_always_lock_free);

// Called in kCreating, which keeps a handler from reading the names while they are written.
void PublishForSignals(const std::string& staging, const std::string& stem) {
  if (staging.size() + 1 > kSignalPathBytes || stem.size() + 6 > kSignalPathBytes) {
    g_phase = kNothingStaged;
    return;
  }
  std::memcpy(g_signalPaths[0], staging.c_str(), staging.size() + 1);
  for (size_t i = 1; i < kSignalPaths; ++i) {
    std::string path = stem + "." + kPlugInEndings[i - 1];
    std::memcpy(g_signalPaths[i], path.c_str(), path.size() + 1);
  }
  g_phase = kStaged;
}

std::string Reason(int error) { return std::strerror(error); }

// False with error set when path exists and is not a regular file (a folder, a FIFO a reader
// may wait on, a device): no file of an export is ever moved over one.
bool RefuseOtherThanRegularFile(const std::string& what, const std::string& path,
                                std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  error = what + " " + path + " exists and is not a regular file (" +
          (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device") +
          "): it is never written over";
  return false;
}

// False with error set when path exists and this process may not write it (a file its owner
// made read-only): the move into place would replace it where writing it would be refused.
bool RefuseReadOnlyFile(const std::string& what, const std::string& path, std::string& error) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES) return true;
  error = "cannot write " + what + " " + path + ": " + Reason(EACCES) +
          " (it exists and may not be written: it is never replaced)";
  return false;
}

// The part of the output's stem the staging name carries. The staging name adds a dot and
// ".orx-XXXXXX" to the output's name, so an output whose name is near the folder's limit (255
// bytes on most file systems) would get a staging name the file system refuses, and a legal
// output could not be written. The stem is then shortened, at a character boundary, so that the
// staging name fits; the output keeps its whole name.
std::string StagingStemPart(size_t limit, const std::string& stem, const std::string& extension) {
  const size_t added = 1 + std::strlen(".orx-XXXXXX") + extension.size();
  if (stem.size() + added <= limit) return stem;
  size_t keep = limit > added ? limit - added : 0;
  // Not in the middle of a multi-byte UTF-8 character.
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return stem.substr(0, keep);
}

// Holds back every signal of the calling thread while it lives. A signal between the staging
// file's creation and its publication found nothing to remove and left the file behind; held
// back, it is taken once the file is published, and its handler removes it.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

OutputAtSignal DiscardStagedOutputFromSignal() {
  // A signal taken by another thread while the staging file was made found its names not yet
  // written and left the file behind: the making is short and cannot be interrupted by this
  // handler (its thread holds signals back), so its end is waited for.
  while (g_phase.load() == kCreating) {
  }
  int phase = kStaged;
  if (g_phase.compare_exchange_strong(phase, kRemovingFromSignal) || phase == kRemovingFromSignal) {
    // A second handler removes them too: the first may not have finished when this one ends
    // the process.
    for (size_t i = 0; i < kSignalPaths; ++i) ::unlink(g_signalPaths[i]);
    return OutputAtSignal::kNothingInPlace;
  }
  if (phase == kMoving) return OutputAtSignal::kBeingMovedIntoPlace;
  if (phase == kMoved) return OutputAtSignal::kInPlace;
  return OutputAtSignal::kNothingInPlace;
}

bool FollowOutputLinks(const std::string& output, std::string& target, std::string& error) {
  target = output;
  // As many links as the system follows in one name.
  for (int links = 0; links <= 40; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 2);
    const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size()) {
      error = "cannot write the output " + output + ": cannot read the link " + target +
              (n < 0 ? ": " + Reason(errno) : " (it changed while it was read)");
      return false;
    }
    const std::string next(text.data(), static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    target = next.empty() || next[0] == '/' || slash == std::string::npos
                 ? next
                 : target.substr(0, slash + 1) + next;
  }
  error = "cannot write the output " + output + ": " + Reason(ELOOP);
  return false;
}

std::string OutputStem(const std::string& output) {
  const size_t slash = output.rfind('/');
  const size_t dot = output.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? output : output.substr(0, dot);
}

std::vector<std::string> ExportFileNames(const std::string& output, bool audioBeside) {
  std::vector<std::string> names = {output};
  if (!audioBeside) return names;
  const std::string stem = OutputStem(output);
  for (const char* ending : kPlugInEndings) names.push_back(stem + "." + ending);
  return names;
}

OutputStaging::~OutputStaging() { Discard(); }

bool OutputStaging::Prepare(const std::string& userOutput, bool audioBeside, std::string& error) {
  Discard();
  // A link given as the output is written through: renamed over, it was replaced by a regular
  // file and its target never written.
  std::string output;
  if (!FollowOutputLinks(userOutput, output, error)) return false;
  output_ = output;
  if (!RefuseOtherThanRegularFile("the output", output, error)) return false;
  if (!RefuseReadOnlyFile("the output", output, error)) return false;
  size_t slash = output.rfind('/');
  folder_ = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  std::string name = output.substr(folder_.size());
  if (name.empty()) {
    error = "the output " + output + " names a folder, not a file";
    return false;
  }
  // A name the folder cannot hold is refused now rather than when the finished export is moved
  // into place under it.
  const long folderLimit = ::pathconf(folder_.empty() ? "." : folder_.c_str(), _PC_NAME_MAX);
  const size_t nameLimit = folderLimit > 0 ? static_cast<size_t>(folderLimit) : 255;
  if (name.size() > nameLimit) {
    error = "cannot write the output " + output + ": " + Reason(ENAMETOOLONG);
    return false;
  }
  // The extension as the plug-in finds it: after the name's last dot.
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string(".part") : name.substr(dot);
  outputStem_ = dot == std::string::npos ? name : name.substr(0, dot);
  // The audio side file takes the stem and one of the plug-in's three-letter endings. Found
  // too long only when the whole export had been coded and its files were moved into place.
  const size_t sideNameBytes = outputStem_.size() + 1 + kPlugInEndingBytes;
  if (audioBeside && sideNameBytes > nameLimit) {
    error = "cannot write the output " + output + ": its audio side file " + folder_ + outputStem_ +
            ".mpa (or another three-letter extension) would have a name of " +
            std::to_string(sideNameBytes) + " bytes, more than the " + std::to_string(nameLimit) +
            " its folder takes: " + Reason(ENAMETOOLONG);
    return false;
  }
  std::string pattern =
      folder_ + "." + StagingStemPart(nameLimit, outputStem_, extension) + ".orx-XXXXXX" + extension;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const SignalsHeldBack heldBack;
  g_phase = kCreating;
  int fd = ::mkstemps(buffer.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    g_phase = kNothingStaged;
    error = "cannot write the output " + output + ": " + Reason(errno);
    return false;
  }
  // The output gets the permissions a newly created file would have.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  try {
    staging_ = buffer.data();
    stagingStem_ = staging_.substr(folder_.size(), staging_.size() - folder_.size() - extension.size());
    active_ = true;
    PublishForSignals(staging_, folder_ + stagingStem_);
  } catch (...) {
    // Memory refused for the names: the file made is removed here (or, once they are known, by
    // Discard), as no one else knows it.
    if (!active_) ::unlink(buffer.data());
    g_phase = kNothingStaged;
    throw;
  }
  return true;
}

std::vector<std::string> OutputStaging::StagedSiblings() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder_.empty() ? "." : folder_.c_str());
  if (dir == nullptr) return names;
  std::string prefix = stagingStem_ + ".";
  std::string stagingName = staging_.substr(folder_.size());
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != stagingName && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool OutputStaging::Commit(std::string& error) {
  if (!active_) {
    error = "nothing was staged for " + output_;
    return false;
  }
  // Exports that commit into one folder take turns: two exports of one name moving their files
  // at once could each leave a file of its own, the output of one beside the side file of the
  // other. With turns, the last to commit leaves all of its files.
  const platform::FolderLock turn(folder_);
  const std::vector<std::string> siblings = StagedSiblings();
  for (const std::string& name : siblings) {
    std::string target = folder_ + outputStem_ + name.substr(stagingStem_.size());
    // The side file's name is known only now; it is refused as the output would be.
    if (!RefuseOtherThanRegularFile("the export's file", target, error) ||
        !RefuseReadOnlyFile("the export's file", target, error)) {
      Discard();
      return false;
    }
    for (const std::string& kept : untouched_) {
      struct stat a {}, b {};
      if (::stat(target.c_str(), &a) == 0 && ::stat(kept.c_str(), &b) == 0 &&
          a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        error = "the export's file " + target + " would replace the source " + kept;
        Discard();
        return false;
      }
    }
  }
  // From here on a signal no longer removes the staged files: the side file could already
  // bear its name while the output did not yet. A handler that got to them first ends the
  // process.
  int phase = kStaged;
  if (!g_phase.compare_exchange_strong(phase, kMoving) && phase == kRemovingFromSignal) {
    error = "the export was stopped by a signal";
    return false;
  }
  // The files beside the output first, the output last: once it bears its name, all is there.
  // A move that fails takes the files already moved back to their staging names, so that the
  // failed export leaves none of its files under the output's names.
  std::vector<std::string> moved;
  auto fail = [&](int code, const std::string& text) {
    error = text + ": " + Reason(code);
    for (const std::string& name : moved) {
      ::rename((folder_ + outputStem_ + name.substr(stagingStem_.size())).c_str(),
               (folder_ + name).c_str());
    }
    Discard();
    return false;
  };
  for (const std::string& name : siblings) {
    std::string target = folder_ + outputStem_ + name.substr(stagingStem_.size());
    if (::rename((folder_ + name).c_str(), target.c_str()) != 0) {
      return fail(errno, "cannot move the export's file into place as " + target);
    }
    moved.push_back(name);
  }
  if (::rename(staging_.c_str(), output_.c_str()) != 0) {
    return fail(errno, "cannot move the export into place as " + output_);
  }
  active_ = false;
  g_phase = kMoved;
  return true;
}

void OutputStaging::Discard() {
  if (!active_) return;
  g_phase = kNothingStaged;
  for (const std::string& name : StagedSiblings()) ::unlink((folder_ + name).c_str());
  ::unlink(staging_.c_str());
  active_ = false;
}

}  // namespace orx::host
