#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/file.h"
#include "platform/folder_lock.h"

namespace orx::platform {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// What a line can hold and read back: no line break, no " = " before the value's own (the first
// one ends the path), and no backslash in a name (the last one ends the key).
bool HoldsNoLineBreakOrSeparator(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos && text.find(" = ") == std::string_view::npos;
}

bool ValidKey(std::string_view key) {
  auto startsWith = [&](std::string_view prefix) {
    return key.size() > prefix.size() && EqualNoCase(key.substr(0, prefix.size()), prefix);
  };
  return (startsWith("HKCU\\") || startsWith("HKLM\\")) && HoldsNoLineBreakOrSeparator(key);
}

bool ValidName(std::string_view name) {
  return HoldsNoLineBreakOrSeparator(name) && name.find('\\') == std::string_view::npos;
}

std::string_view TrimKey(std::string_view key) {
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

// One parsed value line; lines that do not parse stay as text.
struct Line {
  std::string raw;
  // The line break as read: a CR-LF line keeps its CR-LF on a rewrite, so a CR that belongs to
  // the text before it (a line ending in two or more) stays with the text.
  std::string_view ending = "\n";
  bool isValue = false;
  std::string key;
  std::string name;
  RegistryValue value;
};

std::optional<Line> ParseValueLine(const std::string& raw) {
  size_t eq = raw.find(" = ");
  if (eq == std::string::npos) return std::nullopt;
  std::string path = raw.substr(0, eq);
  std::string rhs = raw.substr(eq + 3);
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  Line line;
  line.raw = raw;
  line.key = path.substr(0, slash);
  line.name = path.substr(slash + 1);
  if (!ValidKey(line.key)) return std::nullopt;
  if (rhs.rfind("dword:", 0) == 0) {
    std::string digits = rhs.substr(6);
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(digits.c_str(), &end, 16);
    if (digits.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul) return std::nullopt;
    line.value.type = RegistryType::kDword;
    line.value.dword = static_cast<uint32_t>(v);
  } else if (rhs.rfind("string:", 0) == 0) {
    line.value.type = RegistryType::kString;
    line.value.text = rhs.substr(7);
  } else {
    return std::nullopt;
  }
  line.isValue = true;
  return line;
}

// The store is a regular file or none. A FIFO kept the reader waiting for a writer forever, a
// device such as /dev/zero fed it one endless line, and a write renamed a file over either.
bool IsOtherThanRegularFile(const std::string& path) { return KindOfPath(path) == PathKind::kOther; }

// The whole store's bytes: "" when there is no store, nullopt when there is one that cannot be
// read to its end (no read permission, a read error, no regular file). A store read as empty
// where it could not be read was rewritten from nothing by the next write: every other value in
// it was lost.
std::optional<std::string> ReadStoreBytes(const std::string& path) {
  if (IsOtherThanRegularFile(path)) return std::nullopt;
  // Not blocking: a FIFO put in place after the check above opens at once and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace();
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        bytes.reset();
        break;
      }
      if (n == 0) break;
      bytes->append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return bytes;
}

// The store's lines, or nullopt when it cannot be read (ReadStoreBytes).
std::optional<std::vector<Line>> ReadLines(const std::string& path) {
  const std::optional<std::string> bytes = ReadStoreBytes(path);
  if (!bytes) return std::nullopt;
  std::vector<Line> lines;
  std::istringstream in(*bytes);
  std::string raw;
  while (std::getline(in, raw)) {
    const bool crlf = !raw.empty() && raw.back() == '\r';
    if (crlf) raw.pop_back();
    Line line;
    if (auto parsed = ParseValueLine(raw)) {
      line = std::move(*parsed);
    } else {
      line.raw = raw;
    }
    if (crlf) line.ending = "\r\n";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string FormatLine(std::string_view key, std::string_view name, const RegistryValue& v) {
  std::string out(key);
  out += '\\';
  out += name;
  out += " = ";
  if (v.type == RegistryType::kDword) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "dword:0x%08X", v.dword);
    out += buf;
  } else {
    out += "string:";
    out += v.text;
  }
  return out;
}

bool MakeParentFolders(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The file a rewrite replaces: the store itself, or the file its symbolic link names (a store
// kept elsewhere, linked into place, stays linked). Empty when the link names nothing.
// The folder a file lies in ("." for a bare name, "/" for one at the root).
std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

std::string FileToReplace(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string target = resolved;
  std::free(resolved);
  return target;
}

// Serialises read-modify-write cycles of every library and process on one store: the lock file
// beside the store's name, and then the folder of the file a rewrite replaces. A store has more
// than one name when it is reached through links (machines or users that share one registry file
// link their own names to it): each name had a lock file of its own, and two rewrites under two
// of them each read the file, then each replaced it, and the values of the first were lost. The
// folder is the one thing every name leads to, and a lock on it leaves no file behind.
class StoreLock {
 public:
  StoreLock(const std::string& path, const std::string& replacedFile) {
    std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A signal that arrives while another writer holds the lock ends the wait with EINTR: the
    // rewrite went on without the lock and one of the two writers' values was lost.
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    if (replacedFile.empty()) return;  // a link that names nothing: no rewrite follows
    folder_.emplace(FolderOf(replacedFile));
  }
  ~StoreLock() {
    folder_.reset();
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
  std::optional<FolderLock> folder_;
};

// A rewrite's temporary file, "<file>.tmp.<process>", removed unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& file)
      : path_(file + ".tmp." + std::to_string(::getpid())) {}
  ~TemporaryFile() {
    if (!moved_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void MarkMoved() { moved_ = true; }

 private:
  std::string path_;
  bool moved_ = false;
};

// Removes the temporary files of earlier rewrites of file that ended before their move (a
// process killed while it wrote). Called under the store lock, which every writer holds while
// its temporary file exists, so none of them is in use.
void RemoveLeftTemporaryFiles(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  const std::string prefix = file.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> left;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) left.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : left) ::unlink((slash == std::string::npos ? name : folder + name).c_str());
}

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts the folder's entries on the disk: a rename is a change of the folder, and until the folder
// is written a crash may bring the old store back, without the value the write answered as
// stored. A file system that cannot sync a folder (EINVAL) is taken as it is.
bool SyncFolderOf(const std::string& file) {
  const int fd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // a folder that may be written to but not read: nothing to sync it by
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return synced;
}

// Writes the lines into a temporary file beside the file the store names and renames it over
// that file, which keeps its permissions (a private store stays private), and syncs the folder.
bool WriteLinesAtomically(const std::string& path, const std::vector<Line>& lines) {
  const std::string file = FileToReplace(path);
  if (file.empty()) return false;
  RemoveLeftTemporaryFiles(file);
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  std::string bytes;
  for (const auto& l : lines) {
    bytes += l.raw;
    bytes += l.ending;
  }
  TemporaryFile tmp(file);
  ::unlink(tmp.path().c_str());
  // A new store gets the permissions a new file has; a rewritten one is made private until it
  // has the old file's own.
  const int fd = ::open(tmp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        exists ? 0600 : 0666);
  if (fd < 0) return false;
  // The bytes are on the disk before the rename puts them in the store's place: a write the
  // system held back and then lost (it shows at the fsync, not at the close of a local file)
  // replaced the whole store with a cut or empty file.
  bool written = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(tmp.path().c_str(), file.c_str()) != 0) return false;
  tmp.MarkMoved();
  return SyncFolderOf(file);
}

// Replaces (value given) or removes (no value) one value under the store lock.
bool Update(std::string_view key, std::string_view name, const RegistryValue* value) {
  key = TrimKey(key);
  if (!ValidKey(key) || name.empty() || !ValidName(name)) return false;
  const std::string path = RegistryPath();
  if (path.empty() || IsOtherThanRegularFile(path) || !MakeParentFolders(path)) return false;
  StoreLock lock(path, FileToReplace(path));
  if (!lock.ok()) return false;
  // A store that cannot be read is kept as it is: a rewrite would hold only this value.
  std::optional<std::vector<Line>> read = ReadLines(path);
  if (!read) return false;
  std::vector<Line>& lines = *read;
  bool replaced = false;
  std::vector<Line> kept;
  kept.reserve(lines.size() + 1);
  for (auto& l : lines) {
    if (l.isValue && EqualNoCase(l.key, key) && EqualNoCase(l.name, name)) {
      if (value != nullptr && !replaced) {
        l.raw = FormatLine(l.key, l.name, *value);
        l.value = *value;
        kept.push_back(std::move(l));
        replaced = true;
      }
      continue;  // drops duplicates of the value, and the value itself on removal
    }
    kept.push_back(std::move(l));
  }
  if (value != nullptr && !replaced) {
    Line l;
    l.raw = FormatLine(key, name, *value);
    kept.push_back(std::move(l));
  }
  return WriteLinesAtomically(path, kept);
}

// HOME, else the user's home in the password database, else "". A shared folder in its place
// (/tmp served before) let any other user's file there stand in for this user's registry.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

std::string RegistryPath() {
  if (const char* p = std::getenv("ORX_REGISTRY"); p != nullptr && *p != '\0') return p;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config/orx/registry";
}

bool RegistryRead(std::string_view key, std::string_view name, RegistryValue& out) {
  key = TrimKey(key);
  if (!ValidKey(key)) return false;
  // Later lines win, as a rewrite keeps only one.
  bool found = false;
  const std::optional<std::vector<Line>> lines = ReadLines(RegistryPath());
  if (!lines) return false;  // a store that cannot be read holds no value for its readers
  for (const auto& l : *lines) {
    if (l.isValue && EqualNoCase(l.key, key) && EqualNoCase(l.name, name)) {
      out = l.value;
      found = true;
    }
  }
  return found;
}

bool RegistryReadDword(std::string_view key, std::string_view name, uint32_t& out) {
  RegistryValue v;
  if (!RegistryRead(key, name, v) || v.type != RegistryType::kDword) return false;
  out = v.dword;
  return true;
}

bool RegistryReadString(std::string_view key, std::string_view name, std::string& out) {
  RegistryValue v;
  if (!RegistryRead(key, name, v) || v.type != RegistryType::kString) return false;
  out = v.text;
  return true;
}

bool RegistryWriteDword(std::string_view key, std::string_view name, uint32_t value) {
  RegistryValue v;
  v.type = RegistryType::kDword;
  v.dword = value;
  return Update(key, name, &v);
}

bool RegistryWriteString(std::string_view key, std::string_view name, std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  RegistryValue v;
  v.type = RegistryType::kString;
  v.text = std::string(value);
  return Update(key, name, &v);
}

bool RegistryDeleteValue(std::string_view key, std::string_view name) {
  return Update(key, name, nullptr);
}

}  // namespace orx::platform
