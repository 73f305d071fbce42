#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/registry.h"
#include "tests/support/test_paths.h"

namespace orx::platform {
namespace {

constexpr const char* kKey = "HKCU\\Software\\ORX\\AdobePluginCS4";

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("registry");
    path_ = dir_ + "/sub/registry";
    env_ = std::make_unique<orx::test::ScopedEnv>("ORX_REGISTRY", path_.c_str());
  }
  std::string FileText() const {
    std::ifstream f(path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& text) const {
    std::filesystem::create_directories(dir_ + "/sub");
    std::ofstream f(path_);
    f << text;
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<orx::test::ScopedEnv> env_;
};

TEST_F(RegistryStore, MissingFileIsEmptyRegistry) {
  EXPECT_EQ(RegistryPath(), path_);
  uint32_t value = 7;
  std::string text = "keep";
  EXPECT_FALSE(RegistryReadDword(kKey, "GPUFlags", value));
  EXPECT_FALSE(RegistryReadString(kKey, "InstallPath", text));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(text, "keep");
}

// Without ORX_REGISTRY the store is in the user's home: HOME, else the home the password
// database gives the user, never a folder that other users share (it was
// /tmp/.config/orx/registry, which any user could create first and fill).
TEST_F(RegistryStore, TheDefaultStoreIsInTheUsersHomeEvenWithoutHome) {
  orx::test::ScopedEnv noStore("ORX_REGISTRY", nullptr);
  {
    orx::test::ScopedEnv home("HOME", dir_.c_str());
    EXPECT_EQ(RegistryPath(), dir_ + "/.config/orx/registry");
  }
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    orx::test::ScopedEnv unset("HOME", home);
    EXPECT_EQ(RegistryPath(), std::string(entry->pw_dir) + "/.config/orx/registry");
  }
}

TEST_F(RegistryStore, WritesInTheDocumentedFormatAndReadsBack) {
  ASSERT_TRUE(RegistryWriteDword(kKey, "GPUFlags", 42));
  ASSERT_TRUE(RegistryWriteString(kKey, "InstallPath", "/opt/orx/ with spaces "));
  EXPECT_EQ(FileText(),
            "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x0000002A\n"
            "HKCU\\Software\\ORX\\AdobePluginCS4\\InstallPath = string:/opt/orx/ with spaces \n");
  uint32_t value = 0;
  std::string text;
  EXPECT_TRUE(RegistryReadDword(kKey, "GPUFlags", value));
  EXPECT_EQ(value, 42u);
  EXPECT_TRUE(RegistryReadString(kKey, "InstallPath", text));
  EXPECT_EQ(text, "/opt/orx/ with spaces ");
  // Names and keys compare without case; the types do not mix.
  EXPECT_TRUE(RegistryReadDword("hkcu\\software\\orx\\adobeplugincs4", "gpuflags", value));
  EXPECT_FALSE(RegistryReadString(kKey, "GPUFlags", text));
}

TEST_F(RegistryStore, TwoValuesUnderOneKeyAndOverwrite) {
  ASSERT_TRUE(RegistryWriteDword(kKey, "ShowOnGUI", 0x100));
  ASSERT_TRUE(RegistryWriteDword(kKey, "StatsLevel", 2));
  ASSERT_TRUE(RegistryWriteDword(kKey, "ShowOnGUI", 0x40000));
  uint32_t a = 0, b = 0;
  EXPECT_TRUE(RegistryReadDword(kKey, "ShowOnGUI", a));
  EXPECT_TRUE(RegistryReadDword(kKey, "StatsLevel", b));
  EXPECT_EQ(a, 0x40000u);
  EXPECT_EQ(b, 2u);
  // The overwrite kept the value's place and wrote no second line.
  EXPECT_EQ(FileText(),
            "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00040000\n"
            "HKCU\\Software\\ORX\\AdobePluginCS4\\StatsLevel = dword:0x00000002\n");
}

TEST_F(RegistryStore, RemovedValueIsGoneOthersStay) {
  ASSERT_TRUE(RegistryWriteDword(kKey, "A", 1));
  ASSERT_TRUE(RegistryWriteDword(kKey, "B", 2));
  ASSERT_TRUE(RegistryDeleteValue(kKey, "A"));
  uint32_t v = 0;
  EXPECT_FALSE(RegistryReadDword(kKey, "A", v));
  EXPECT_TRUE(RegistryReadDword(kKey, "B", v));
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(RegistryDeleteValue(kKey, "never-there"));
}

TEST_F(RegistryStore, MalformedAndForeignLinesAreKeptOnRewrite) {
  WriteFile(
      "# a comment a user wrote\n"
      "this line is not a value\n"
      "HKCU\\Software\\ORX\\AdobePluginCS4\\Broken = dword:zz\n"
      "HKLM\\Software\\TYV Technologies\\Vidarc\\LogFilePath = string:/tmp/vidarc.log\n");
  ASSERT_TRUE(RegistryWriteDword(kKey, "GPUFlags", 0));
  EXPECT_EQ(FileText(),
            "# a comment a user wrote\n"
            "this line is not a value\n"
            "HKCU\\Software\\ORX\\AdobePluginCS4\\Broken = dword:zz\n"
            "HKLM\\Software\\TYV Technologies\\Vidarc\\LogFilePath = string:/tmp/vidarc.log\n"
            "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n");
  uint32_t v = 1;
  EXPECT_FALSE(RegistryReadDword(kKey, "Broken", v));
  std::string path;
  EXPECT_TRUE(RegistryReadString("HKLM\\Software\\TYV Technologies\\Vidarc", "LogFilePath", path));
  EXPECT_EQ(path, "/tmp/vidarc.log");
}

// Lines read with CR-LF breaks, one with a CR of its own before the break: rewrites keep every
// byte of them, so the values they hold read the same after any number of rewrites (a rewrite
// took one CR away from a line ending in two, so a string lost its CR and a dword that did not
// parse became a value).
TEST_F(RegistryStore, RewritesKeepEveryCarriageReturn) {
  const std::string before =
      "# a note\r\r\n"
      "HKCU\\Software\\ORX\\AdobePluginCS4\\Text = string:x\r\r\n"
      "HKCU\\Software\\ORX\\AdobePluginCS4\\Word = dword:0x5\r\r\n"
      "HKCU\\Software\\ORX\\AdobePluginCS4\\Plain = dword:0x7\r\n"
      "HKCU\\Software\\ORX\\AdobePluginCS4\\Unix = dword:0x9\n";
  WriteFile(before);
  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(RegistryWriteDword(kKey, "GPUFlags", round));
    char added[80];
    std::snprintf(added, sizeof added, "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x%08X\n", round);
    EXPECT_EQ(FileText(), before + added);
    std::string text;
    EXPECT_TRUE(RegistryReadString(kKey, "Text", text));
    EXPECT_EQ(text, "x\r");
    uint32_t word = 0;
    EXPECT_FALSE(RegistryReadDword(kKey, "Word", word));  // "0x5\r" is no number
    EXPECT_TRUE(RegistryReadDword(kKey, "Plain", word));
    EXPECT_EQ(word, 7u);
    EXPECT_TRUE(RegistryReadDword(kKey, "Unix", word));
    EXPECT_EQ(word, 9u);
  }
}

// A write the store could not read back is refused and leaves the file as it was: a key with a
// line break wrote a line of its own (any value a caller's key text named), and a key with
// " = " or a name with a backslash wrote a line that read back as another value or none, while
// the write answered success.
TEST_F(RegistryStore, RefusesWhatTheFormatCannotHold) {
  WriteFile("# kept\n");
  struct Row {
    const char* name;
    std::string key;
    std::string valueName;
  };
  const Row rows[] = {
      {.name = "not a full path", .key = "Software\\ORX", .valueName = "X"},
      {.name = "no name", .key = kKey, .valueName = ""},
      {.name = "a line break in the key", .key = std::string(kKey) + "\n" + kKey + "\\GPUFlags = dword:0x1\nHKCU\\Z",
       .valueName = "X"},
      {.name = "a carriage return in the key", .key = std::string(kKey) + "\r", .valueName = "X"},
      {.name = "a separator in the key", .key = std::string(kKey) + " = x", .valueName = "X"},
      {.name = "a backslash in the name", .key = kKey, .valueName = "A\\B"},
      {.name = "a line break in the name", .key = kKey, .valueName = "A\nB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(RegistryWriteString(row.key, row.valueName, "x"));
    EXPECT_FALSE(RegistryWriteDword(row.key, row.valueName, 1));
    EXPECT_EQ(FileText(), "# kept\n");
  }
  EXPECT_FALSE(RegistryWriteString(kKey, "X", "two\nlines"));
  EXPECT_EQ(FileText(), "# kept\n");
  uint32_t flags = 7;
  EXPECT_FALSE(RegistryReadDword(kKey, "GPUFlags", flags));
}

// A rewrite replaces the file the store names and nothing beside it: a store linked into place
// from another folder stays a link to its file there (it was replaced by a regular file, the
// linked file no longer written), the file keeps its permissions (a private store became
// readable by all), and the temporary files of writers killed before their move are removed
// (they stayed for good, one per process).
TEST_F(RegistryStore, ARewriteKeepsTheStoresLinkPermissionsAndFolderClean) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    bool linked;
    fs::perms mode;
    const char* leftTemporary;  // a file a killed writer left beside the store's file, or ""
  };
  const Row rows[] = {
      {.name = "private file", .linked = false, .mode = fs::perms::owner_read | fs::perms::owner_write,
       .leftTemporary = ""},
      {.name = "group-readable file", .linked = false,
       .mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, .leftTemporary = ""},
      {.name = "linked private file", .linked = true, .mode = fs::perms::owner_read | fs::perms::owner_write,
       .leftTemporary = ""},
      {.name = "left temporary file", .linked = false, .mode = fs::perms::owner_read | fs::perms::owner_write,
       .leftTemporary = "registry.tmp.4194304"},
      {.name = "left temporary file of a linked store", .linked = true,
       .mode = fs::perms::owner_read | fs::perms::owner_write, .leftTemporary = "kept.tmp.77"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_ + "/sub");
    fs::remove_all(dir_ + "/elsewhere");
    fs::create_directories(dir_ + "/sub");
    fs::create_directories(dir_ + "/elsewhere");
    const std::string file = row.linked ? dir_ + "/elsewhere/kept" : path_;
    std::ofstream(file) << "# kept\n";
    fs::permissions(file, row.mode);
    if (row.linked) fs::create_symlink(file, path_);
    std::ofstream(path_ + ".lock");  // the lock file, there from the store's first write
    const std::string folder = fs::path(file).parent_path().string();
    if (*row.leftTemporary != '\0') std::ofstream(folder + "/" + row.leftTemporary) << "half";
    const auto namesBefore = [&] {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
      std::sort(names.begin(), names.end());
      names.erase(std::remove(names.begin(), names.end(), std::string(row.leftTemporary)), names.end());
      return names;
    }();

    ASSERT_TRUE(RegistryWriteDword(kKey, "GPUFlags", 3));
    ASSERT_TRUE(RegistryWriteString(kKey, "InstallPath", "/opt/orx/"));
    EXPECT_EQ(fs::is_symlink(path_), row.linked);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "# kept\n" + std::string(kKey) + "\\GPUFlags = dword:0x00000003\n" + kKey +
                              "\\InstallPath = string:/opt/orx/\n");
    EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()), static_cast<unsigned>(row.mode));
    std::vector<std::string> namesAfter;
    for (const auto& entry : fs::directory_iterator(folder)) namesAfter.push_back(entry.path().filename());
    std::sort(namesAfter.begin(), namesAfter.end());
    EXPECT_EQ(namesAfter, namesBefore);
  }
}

// A link that names nothing is not replaced by a file of its own: the write fails and the link
// stays as it was.
TEST_F(RegistryStore, ALinkThatNamesNothingIsNotReplaced) {
  std::filesystem::create_directories(dir_ + "/sub");
  std::filesystem::create_symlink(dir_ + "/missing/registry", path_);
  EXPECT_FALSE(RegistryWriteDword(kKey, "GPUFlags", 1));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(std::filesystem::read_symlink(path_), dir_ + "/missing/registry");
}

// A store that is there but cannot be read is kept as it is: a write and a removal fail. A store
// the writer may not read was read as an empty registry, and the write replaced it with a file
// holding that one value: every other setting of the user was gone. The writes run in a child
// process as another user (root reads every file), in a folder that user may write to.
TEST_F(RegistryStore, AStoreThatCannotBeReadIsNotRewritten) {
  namespace fs = std::filesystem;
  enum class Store { kUnreadableFile, kFifo, kFolder };
  struct Row {
    const char* name;
    Store store;
  };
  const Row rows[] = {
      {.name = "a file the writer may not read", .store = Store::kUnreadableFile},
      {.name = "a FIFO", .store = Store::kFifo},
      {.name = "a folder", .store = Store::kFolder},
  };
  const std::string kept = std::string(kKey) + "\\StatsLevel = dword:0x00000002\n# a note\n";
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_ + "/sub");
    fs::create_directories(dir_ + "/sub");
    fs::permissions(dir_ + "/sub", fs::perms::all);
    if (row.store == Store::kUnreadableFile) {
      WriteFile(kept);
      fs::permissions(path_, fs::perms::owner_write);
    } else if (row.store == Store::kFifo) {
      ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0);
    } else {
      fs::create_directories(path_);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
      uint32_t value = 0;
      const bool anyAnswered = RegistryWriteDword(kKey, "GPUFlags", 1) || RegistryDeleteValue(kKey, "StatsLevel") ||
                               RegistryReadDword(kKey, "StatsLevel", value);
      ::_exit(anyAnswered ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a write, a removal or a read answered success";

    if (row.store == Store::kUnreadableFile) {
      EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_write);
      fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(FileText(), kept);
    } else {
      EXPECT_EQ(fs::is_fifo(path_), row.store == Store::kFifo);
      EXPECT_EQ(fs::is_directory(path_), row.store == Store::kFolder);
    }
  }
}

// Makes every later call of the system call nr in this process fail with error.
bool RefuseSystemCall(long nr, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A rewrite whose bytes the system could not put on the disk fails and leaves the store as it
// was: it was renamed into the store's place unchecked, so a write lost after the close (which
// a local file reports only to fsync) left a cut or empty store where every setting had been.
TEST_F(RegistryStore, ARewriteTheDiskDidNotTakeLeavesTheStore) {
  const std::string kept = std::string(kKey) + "\\StatsLevel = dword:0x00000002\n";
  WriteFile(kept);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!RefuseSystemCall(__NR_fsync, EIO)) ::_exit(2);
    ::_exit(RegistryWriteDword(kKey, "GPUFlags", 1) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot filter system calls here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write answered success";
  EXPECT_EQ(FileText(), kept);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/sub")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

// The folder of the store is put on the disk after the rename that replaced the store: until
// then a crash could bring the old store back without the value the write answered as stored.
// A child traps fsync (the trap answers success) and tells whether the store's folder was one
// of the descriptors synced.
#if defined(__x86_64__)
ino_t g_storeFolderInode = 0;
volatile sig_atomic_t g_folderSynced = 0;

void OnTrappedCall(int, siginfo_t* info, void* context) {
  auto* machine = static_cast<ucontext_t*>(context);
  struct stat st {};
  const int fd = static_cast<int>(machine->uc_mcontext.gregs[REG_RDI]);
  if (info->si_syscall == __NR_fsync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_ino == g_storeFolderInode) {
    g_folderSynced = 1;
  }
  machine->uc_mcontext.gregs[REG_RAX] = 0;
}

bool TrapSystemCall(long nr) {
  struct sigaction action {};
  action.sa_sigaction = OnTrappedCall;
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(RegistryStore, ARewriteSyncsTheStoresFolder) {
  for (const bool storeExists : {false, true}) {
    SCOPED_TRACE(storeExists ? "rewrite" : "first write");
    if (storeExists) WriteFile(std::string(kKey) + "\\StatsLevel = dword:0x00000002\n");
    std::filesystem::create_directories(dir_ + "/sub");
    struct stat folder {};
    ASSERT_EQ(::stat((dir_ + "/sub").c_str(), &folder), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_storeFolderInode = folder.st_ino;
      if (!TrapSystemCall(__NR_fsync)) ::_exit(2);
      if (!RegistryWriteDword(kKey, "GPUFlags", 1)) ::_exit(3);
      ::_exit(g_folderSynced ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot filter system calls here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the folder was not synced, 3: the write failed";
  }
}
#endif

// A signal that ends the wait for the store's lock (EINTR) while another writer holds it: the
// writer waits on. It went on without the lock, and of two rewrites at once one's value was lost.
std::atomic<int> g_signalsHandled{0};
void OnSignal(int) { g_signalsHandled.fetch_add(1); }

TEST_F(RegistryStore, ASignalDuringTheLockWaitDoesNotSkipTheLock) {
  // Where a thread waits is read from /proc: without it the moment to interrupt is unknown.
  if (!std::ifstream("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/syscall").good())
    GTEST_SKIP() << "no /proc/<task>/syscall here";
  g_signalsHandled = 0;
  std::filesystem::create_directories(dir_ + "/sub");
  const int held = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct sigaction action {}, previous {};
  action.sa_handler = OnSignal;  // no SA_RESTART: a waiting flock ends with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> done{false};
  bool written = false;
  std::thread writer([&] {
    writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    written = RegistryWriteDword(kKey, "GPUFlags", 7);
    done = true;
  });
  // Waits until the writer is in the flock call, then interrupts it.
  const auto inFlock = [&] {
    std::ifstream call("/proc/self/task/" + std::to_string(writerTid.load()) + "/syscall");
    long nr = -1;
    return static_cast<bool>(call >> nr) && nr == __NR_flock;
  };
  for (int i = 0; i < 20000 && (writerTid.load() == 0 || !inFlock()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(inFlock()) << "the writer never waited for the store's lock";
  ::pthread_kill(writer.native_handle(), SIGUSR1);
  while (g_signalsHandled.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A writer that took the interruption for the lock finishes at once.
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(done) << "the write went on while another held the store's lock";
  uint32_t value = 0;
  EXPECT_FALSE(RegistryReadDword(kKey, "GPUFlags", value));

  ::flock(held, LOCK_UN);
  ::close(held);
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(written);
  EXPECT_TRUE(RegistryReadDword(kKey, "GPUFlags", value));
  EXPECT_EQ(value, 7u);
}

// Two processes write values into one store at once through two of its names: the file, and a
// link to it (as machines that share one registry file link their own names to it). Each
// rewrite reads the file and replaces it, so the two must take turns: every value of both stays.
TEST_F(RegistryStore, WritersThroughTwoNamesOfOneStoreLoseNoValue) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ + "/sub");
  fs::create_directories(dir_ + "/elsewhere");
  const std::string file = dir_ + "/elsewhere/shared";
  std::ofstream(file) << "# shared\n";
  fs::create_symlink(file, path_);
  constexpr int kValues = 150;
  const auto writeValues = [](const char* prefix) {
    int failed = 0;
    for (int i = 0; i < kValues; ++i) failed += RegistryWriteDword(kKey, prefix + std::to_string(i), i) ? 0 : 1;
    return failed;
  };
  // The child starts writing when the parent does: it waits for a byte on a pipe.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    char go = 0;
    const bool started = ::read(gate[0], &go, 1) == 1;
    ::setenv("ORX_REGISTRY", file.c_str(), 1);
    ::_exit(started && writeValues("Child") == 0 ? 0 : 1);
  }
  ::close(gate[0]);
  ASSERT_EQ(::write(gate[1], "g", 1), 1);
  ::close(gate[1]);
  EXPECT_EQ(writeValues("Parent"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's writes failed";

  EXPECT_TRUE(fs::is_symlink(path_));
  int lost = 0;
  for (const char* prefix : {"Parent", "Child"}) {
    for (int i = 0; i < kValues; ++i) {
      uint32_t value = 0;
      if (!RegistryReadDword(kKey, prefix + std::to_string(i), value) || value != static_cast<uint32_t>(i)) ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "of " << 2 * kValues << " values";
}

}  // namespace
}  // namespace orx::platform
