#pragma once
// The output of one export is written beside its final name and moved into place only when the
// export succeeded: a failed, cancelled or signalled export never touches a file that already
// bears the output's name.
//
// The staging file is a hidden, unique name in the output's folder that keeps the output's
// extension (".clip.orx-Ab12Cd.mpg" for "clip.mpg"). The plug-in's own files of a two-pass
// export are named after the path it is given (the stem with "tmp" or the audio side file's
// extension), so they sit beside the staging file under its stem; on success each moves to the
// output's stem with its extension kept, on failure each is removed.
#include <string>
#include <vector>

namespace orx::host {

class OutputStaging {
 public:
  OutputStaging() = default;
  ~OutputStaging();
  OutputStaging(const OutputStaging&) = delete;
  OutputStaging& operator=(const OutputStaging&) = delete;

  // The output is the file its name leads to through symbolic links (FollowOutputLinks): the
  // staging file is made in that file's folder and renamed over it, and the audio side file
  // takes its stem. Refuses an output that exists and is not a regular file, or whose name the folder cannot
  // hold, and creates the staging file. An elementary export writes its audio beside the
  // output under the output's stem and a three-letter extension: with audioBeside, an output
  // whose stem leaves no room for that name is refused too. False with error set (naming the
  // path and the reason) when any of these fails.
  bool Prepare(const std::string& output, bool audioBeside, std::string& error);
  const std::string& stagingPath() const { return staging_; }

  // A file that no file of the export may replace (a source of the export). An audio side
  // file takes the output's stem and the plug-in's extension, so it can name a source the
  // output itself does not ("clip.mpa" beside "clip.m2v").
  void KeepUntouched(const std::string& path) { untouched_.push_back(path); }
  // Moves the staging file and the files beside it into place. False with error set when a
  // move fails or would replace a file kept untouched or one that is not a regular file (the
  // staging files are then removed and any earlier output stays).
  bool Commit(std::string& error);
  // Removes the staging file and the files beside it. Idempotent.
  void Discard();

 private:
  // Files in the output's folder that the export made beside the staging file (the staging
  // file itself not included).
  std::vector<std::string> StagedSiblings() const;

  std::string output_;
  std::string folder_;       // the output's folder, ending in '/' ("" for the working folder)
  std::string outputStem_;   // the output's name without its extension
  std::string stagingStem_;  // the staging file's name without its extension
  std::string staging_;
  std::vector<std::string> untouched_;
  bool active_ = false;
};

// The file an output name leads to through symbolic links (a link's relative target taken from
// the link's folder), so that an export writes through a link rather than replacing it; the
// name itself when it is no link (or missing). False with error set for a loop of links.
bool FollowOutputLinks(const std::string& output, std::string& target, std::string& error);

// The output's name without its extension, the stem the plug-in's side files share.
std::string OutputStem(const std::string& output);

// The names a commit may give the export's files: the output and, with audioBeside, its stem
// with each of the plug-in's endings.
std::vector<std::string> ExportFileNames(const std::string& output, bool audioBeside);

// What a signal handler finds of the export's files.
enum class OutputAtSignal {
  kNothingInPlace,       // no file of the export bears the output's names (staged ones removed)
  kBeingMovedIntoPlace,  // the commit is moving them: it must finish, or a part stays in place
  kInPlace,              // the commit is done: the output and its side files are complete
};

// Removes the staging files of the export in progress from a signal handler (only calls that
// are safe there), unless the commit already moves them into place. Does nothing when no
// export is staged.
OutputAtSignal DiscardStagedOutputFromSignal();

}  // namespace orx::host
