// libFuzzer target: the platform's two text files on any bytes. The registry store: a read of
// two values, then writes and a removal, each read back, with the other value and the lines
// that are no values left as they were. The CPUID table: a table that parses answers its leaves
// as listed, and its lines written again parse into the same table. The same bytes as a UTF-8
// text handed to the host (a file path, a parameter's text), and as UTF-16 units coming from
// it: the conversions keep every ASCII character where it stood, make only whole surrogate
// pairs, and keep within their bounds.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cpuid.h"
#include "platform/host_sdk/utf16_text.h"
#include "platform/registry.h"

namespace {

using namespace orx::platform;

// Mixed case: keys and names compare without regard to case, so the fuzzer's lines in either
// case reach the same values.
constexpr const char* kKey = "HKCU\\Software\\ORX\\Fuzz";
constexpr const char* kFirst = "First";
constexpr const char* kSecond = "second";

// A value as read (a string read from a line that ends in more than a CR-LF line break keeps
// its carriage returns but one, and keeps them through rewrites).
struct Seen {
  bool found = false;
  RegistryValue value;
  bool operator==(const Seen& o) const {
    return found == o.found &&
           (!found || (value.type == o.value.type && value.dword == o.value.dword && value.text == o.value.text));
  }
};

Seen ReadValue(const char* name) {
  Seen s;
  s.found = RegistryRead(kKey, name, s.value);
  return s;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines that name neither fuzzed value, in order, with their carriage returns (the rewrite
// keeps them byte for byte, a line break at the end of the last one added).
std::vector<std::string> OtherLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string lower = [&] {
      std::string l = line;
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    if (lower.find("hkcu\\software\\orx\\fuzz\\") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

void RegistryStore(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const Seen second = ReadValue(kSecond);
  const std::vector<std::string> others = OtherLines(text);
  // A write reads back as written and changes nothing else.
  if (!RegistryWriteDword(kKey, kFirst, 0x1234abcd)) std::abort();
  uint32_t word = 0;
  if (!RegistryReadDword(kKey, kFirst, word) || word != 0x1234abcd) std::abort();
  if (!(ReadValue(kSecond) == second)) std::abort();
  if (!RegistryWriteString(kKey, kFirst, "a = b")) std::abort();
  std::string words;
  if (!RegistryReadString(kKey, kFirst, words) || words != "a = b") std::abort();
  if (!(ReadValue(kSecond) == second)) std::abort();
  // A removal leaves the value missing and the other one as it was.
  if (!RegistryDeleteValue(kKey, kFirst) || ReadValue(kFirst).found) std::abort();
  if (!(ReadValue(kSecond) == second)) std::abort();
  if (OtherLines(FileText(path)) != others) std::abort();
}

std::string TableText(const std::vector<CpuidTableEntry>& table) {
  std::string text;
  char line[96];
  for (const CpuidTableEntry& e : table) {
    std::snprintf(line, sizeof line, "%x %x %x %x %x %x\n", e.leaf, e.subleaf, e.regs.eax, e.regs.ebx,
                  e.regs.ecx, e.regs.edx);
    text += line;
  }
  return text;
}

bool SameRegs(const CpuidRegs& a, const CpuidRegs& b) {
  return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

void CpuidTable(const std::string& text) {
  std::vector<CpuidTableEntry> table;
  if (!ParseCpuidTable(text, table)) return;
  std::vector<CpuidTableEntry> again;
  if (!ParseCpuidTable(TableText(table), again) || TableText(again) != TableText(table)) std::abort();
  if (table.empty()) return;
  SetCpuidTable(table);
  // The first line of a leaf and sub-leaf is its answer.
  for (size_t i = 0; i < table.size(); ++i) {
    bool first = true;
    for (size_t j = 0; j < i; ++j) {
      first = first && !(table[j].leaf == table[i].leaf && table[j].subleaf == table[i].subleaf);
    }
    if (first && !SameRegs(Cpuid(table[i].leaf, table[i].subleaf), table[i].regs)) std::abort();
  }
  SetCpuidTable({});
}

size_t AsciiCount(std::u16string_view units) {
  size_t n = 0;
  for (char16_t u : units) n += u < 0x80;
  return n;
}

// Every high surrogate followed by a low one, and no low one without its high one.
bool WholePairs(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] < 0xDC00, low = units[i] >= 0xDC00 && units[i] < 0xE000;
    if (low) return false;
    if (!high) continue;
    if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return false;
    ++i;
  }
  return true;
}

void HostText(const std::string& text) {
  using namespace orx::host_sdk;
  // To the host: a byte below 0x80 is that character and nothing else is (an over-long form of
  // '/' or of the terminator would change a path or cut it short on the host's side).
  const std::u16string wide = Utf8ToUtf16(text);
  size_t asciiBytes = 0;
  for (unsigned char c : text) asciiBytes += c < 0x80;
  if (AsciiCount(wide) != asciiBytes || !WholePairs(wide)) std::abort();
  // Back from the host, the same text again; a copy into a short field is a prefix of it.
  if (text.find('\0') == std::string::npos && Utf8ToUtf16(Utf16ToUtf8(wide.c_str())) != wide) std::abort();
  char16_t field[24];
  const size_t capacity = 1 + text.size() % 24;
  CopyToUtf16(field, capacity, text);
  const size_t copied = Utf16Length(field, capacity);
  if (copied >= capacity || wide.compare(0, copied, field, copied) != 0 || !WholePairs({field, copied})) std::abort();
  // From the host: any units, unpaired surrogates among them.
  std::u16string units(text.size() / 2, u'\0');
  std::memcpy(units.data(), text.data(), units.size() * 2);
  const std::string narrow = Utf16ToUtf8(units.c_str(), units.size());
  const std::string bounded = Utf16ToUtf8Bounded(units.c_str(), units.size(), text.size() % 17);
  if (bounded.size() > text.size() % 17 || narrow.compare(0, bounded.size(), bounded) != 0) std::abort();
  const std::u16string again = Utf8ToUtf16(narrow);
  if (!WholePairs(again) || AsciiCount(again) != AsciiCount(units.substr(0, Utf16Length(units.c_str(), units.size()))))
    std::abort();
}

void RemoveStore() {
  const std::string store = RegistryPath();
  std::remove(store.c_str());
  std::remove((store + ".lock").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::string store = "/tmp/orx-fuzz-registry-" + std::to_string(::getpid());
  if (::setenv("ORX_REGISTRY", store.c_str(), 1) != 0 || std::atexit(RemoveStore) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RegistryStore(RegistryPath(), text);
  CpuidTable(text);
  HostText(text);
  return 0;
}
