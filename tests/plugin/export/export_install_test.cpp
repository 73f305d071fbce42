// orx-export from an installation of its own: the program copied into bin/ and the libraries it
// loads by name in lib/ beside it, under a folder whose name holds spaces, a comma and non-ASCII
// letters. A library the export needs that is missing, empty, not a library or without its entry
// point fails the export with a line naming it and nothing written; a complete installation
// exports, however the program is started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

namespace fs = std::filesystem;
using orx::test::ProcessResult;

// How one library of the installation is broken.
enum class Breakage { kMissing, kEmptyFile, kNotElf, kNoEntry };

struct InstallRow {
  const char* name;
  const char* library;  // the file of lib/ that is broken
  Breakage breakage = Breakage::kMissing;
  std::vector<std::string> args = {};  // after a 10-frame export of the 352x240 pattern
  const char* output = "out.mpg";
  int exit = 5;
  const char* message;  // what standard error holds
};

class ExportInstall : public orx::test::ExportFolderTest {
 protected:
  ExportInstall() : ExportFolderTest("export_install") {}

  // A fresh installation under root: bin/orx-export copied (the program looks for lib/ beside
  // the file it runs from, links resolved), lib/ linking every built library.
  static void Install(const fs::path& root) {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::copy_file(orx::test::ProgramDir() + "/orx-export", root / "bin" / "orx-export");
    for (const fs::directory_entry& entry : fs::directory_iterator(orx::test::LibraryDir())) {
      const fs::path link = root / "lib" / entry.path().filename();
      if (entry.is_directory()) fs::create_directory_symlink(entry.path(), link);
      else fs::create_symlink(entry.path(), link);
    }
  }

  static void Break(const fs::path& file, Breakage breakage) {
    fs::remove(file);
    if (breakage == Breakage::kEmptyFile) std::ofstream(file.string());
    if (breakage == Breakage::kNotElf) std::ofstream(file.string()) << std::string(256, '#') << "\nnot a library\n";
    // A library that exports a create entry and nothing else.
    if (breakage == Breakage::kNoEntry) fs::copy_file(fs::path(orx::test::TestLibraryDir()) / "libengine_no_libinit.so", file);
  }

  ProcessResult Export(const fs::path& program, const fs::path& workDir, const std::vector<std::string>& args,
                       const std::string& output) {
    std::vector<std::string> argv = {program.string(), "export", "--no-progress", "--pattern", "352x240@29.97",
                                     "--frames", "10", "--output", output};
    argv.insert(argv.end(), args.begin(), args.end());
    orx::test::ProcessOptions options = options_;
    options.workingDir = workDir.string();
    options.setEnv["ORX_PROCESSOR_COUNT"] = "1";
    return orx::test::RunProcess(argv, options);
  }
};

const char kInstallFolder[] = "orx install, \xC3\xBC\xE6\x97\xA5";  // "orx install, ü日"

TEST_F(ExportInstall, ALibraryTheExportNeedsThatCannotBeLoadedFailsItByName) {
  const std::vector<std::string> tone = {"--tone"};
  const InstallRow rows[] = {
      // Before, these three answered "exported 10 frames" with exit 0: the program stream had no
      // audio, or was a bare MPEG-2 video stream, or its pictures were cut to 320 columns
      // instead of scaled.
      {.name = "program stream without the audio encoder", .library = "libqvaaenc.so", .args = tone,
       .message = "Engine: the target needs qvaaenc, which could not be created: "},
      {.name = "program stream without the multiplexer", .library = "qvacmux.so",
       .message = "Engine: the target needs qvacmux, which could not be created: "},
      {.name = "scaled export without the scaler", .library = "qvavscaler.so",
       .args = {"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=320"},
       .message = "Engine: the target needs qvavscaler, which could not be created: "},
      // Before, this one waited for an output that never ended and named no library.
      {.name = "program stream without the video encoder", .library = "libqvavenc.so", .args = tone,
       .message = "Engine: the target needs MULTIVENC, which could not be created: none of "
                  "libqvavenc.so,qvavenc.dll is in "},
      {.name = "Layer II side file, an empty audio encoder", .library = "libqvaaenc.so",
       .breakage = Breakage::kEmptyFile, .args = {"--tone", "--set", "ORXMultiplexerContainer=0"},
       .output = "out.m2v", .message = "libqvaaenc.so: file too short"},
      {.name = "Layer III side file, an audio encoder that is no library", .library = "libqvaaenc.so",
       .breakage = Breakage::kNotElf,
       .args = {"--tone", "--set", "ORXMultiplexerContainer=0", "--set", "ADBEAudioCodec=2"}, .output = "out.m2v",
       .message = "libqvaaenc.so: invalid ELF header"},
      {.name = "MP2B, a video encoder without its entry", .library = "libqvavenc.so", .breakage = Breakage::kNoEntry,
       .args = {"--type", "MP2B"}, .output = "out.m2v", .message = "libqvavenc.so has no QVACompLibInit"},
      {.name = "H264 MP4 without the multiplexer", .library = "qvacmux.so", .args = {"--type", "H264", "--tone"},
       .output = "out.mp4", .message = "Engine: the target needs qvacmux"},
      {.name = "F4V without the audio encoder", .library = "libqvaaenc.so",
       .args = {"--unregistered-type", "F4V_", "--tone"}, .output = "out.f4v",
       .message = "Engine: the target needs qvaaenc"},
      // The plug-in itself.
      {.name = "no plug-in", .library = "ExporterORXEncoder.so", .exit = 2,
       .message = "ExporterORXEncoder.so: cannot open shared object file"},
      {.name = "a plug-in that is no library", .library = "ExporterORXEncoder.so", .breakage = Breakage::kNotElf,
       .exit = 2, .message = "invalid ELF header"},
      {.name = "a plug-in without its entry", .library = "ExporterORXEncoder.so", .breakage = Breakage::kNoEntry,
       .exit = 2, .message = "ExporterORXEncoder.so has no xSDKExport"},
  };
  int index = 0;
  for (const InstallRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = fs::path(dir_) / (std::string(kInstallFolder) + " " + std::to_string(index++));
    Install(root);
    Break(root / "lib" / row.library, row.breakage);
    const fs::path work = root / "work";
    fs::create_directories(work);
    const ProcessResult r = Export(root / "bin" / "orx-export", work, row.args, row.output);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exported"), std::string::npos) << r.err;
    // Nothing claimed: no output, no side file, no staging file.
    EXPECT_TRUE(fs::is_empty(work)) << fs::directory_iterator(work)->path();
  }
}

// A complete installation exports its audio and video, started by its path from another folder
// or through a link to the program.
TEST_F(ExportInstall, ACompleteInstallationIsFoundHoweverTheProgramIsStarted) {
  const fs::path root = fs::path(dir_) / kInstallFolder;
  Install(root);
  const fs::path work = fs::path(dir_) / "elsewhere";
  fs::create_directories(work);
  fs::create_symlink(root / "bin" / "orx-export", work / "orx-link");
  const struct {
    const char* name;
    fs::path program;
  } ways[] = {
      {.name = "by its path", .program = root / "bin" / "orx-export"},
      {.name = "through a link", .program = work / "orx-link"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string output = work.string() + "/out.mpg";
    fs::remove(output);
    const ProcessResult r = Export(way.program, work, {"--tone"}, output);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(orx::test::ProbeStream(output, "v:0")["codec_name"], "mpeg2video");
    EXPECT_EQ(orx::test::ProbeStream(output, "a:0")["codec_name"], "mp2");
  }
}

}  // namespace
}  // namespace orx::plugin::test
