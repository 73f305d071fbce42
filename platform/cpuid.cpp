/*
 * Answers CPUID queries from the first source present: an installed hook, a table file named by
 * the environment, or the instruction itself. SetCpuidTable uses the hook path as well, storing
 * its rows under a mutex and installing a lookup function over them. The environment is consulted
 * at the first query that finds no hook, and that outcome is kept from then on.
 */
#include "platform/cpuid.h"

#include <cpuid.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/file.h"

namespace orx::platform {
namespace {

std::atomic<CpuidFn> g_hook{nullptr};
std::mutex g_tableMutex;
std::vector<CpuidTableEntry> g_table;

// An exact match anywhere in the table comes before the fallback, whatever the order of the rows;
// among duplicates the first row counts.
CpuidRegs FromTable(const std::vector<CpuidTableEntry>& table, uint32_t leaf, uint32_t subleaf) {
  for (const auto& e : table) {
    if (e.leaf == leaf && e.subleaf == subleaf) return e.regs;
  }
  // A leaf listed without sub-leaves answers every sub-leaf alike.
  for (const auto& e : table) {
    if (e.leaf == leaf && e.subleaf == 0) return e.regs;
  }
  return {};
}

CpuidRegs TableHook(uint32_t leaf, uint32_t subleaf) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return FromTable(g_table, leaf, subleaf);
}

// The environment table, read once. Held by value, so a library that is unloaded leaves
// nothing allocated behind.
const std::vector<CpuidTableEntry>* EnvironmentTable() {
  static const std::optional<std::vector<CpuidTableEntry>> table =
      []() -> std::optional<std::vector<CpuidTableEntry>> {
    const char* path = std::getenv("ORX_CPUID_TABLE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    std::vector<CpuidTableEntry> t;
    // A named file that fails to load gives an empty table, not nullopt, so queries then read
    // zeros instead of reaching the real processor. The clear drops rows parsed before a bad line.
    if (!LoadCpuidTableFile(path, t)) t.clear();
    return t;
  }();
  return table ? &*table : nullptr;
}

}  // namespace

CpuidRegs HardwareCpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) {
  if (CpuidFn hook = g_hook.load(std::memory_order_acquire)) return hook(leaf, subleaf);
  if (const auto* table = EnvironmentTable()) return FromTable(*table, leaf, subleaf);
  return HardwareCpuid(leaf, subleaf);
}

CpuidFn SetCpuidHook(CpuidFn hook) { return g_hook.exchange(hook, std::memory_order_acq_rel); }

void SetCpuidTable(std::vector<CpuidTableEntry> table) {
  // Taken before the move below, after which the parameter's contents are unspecified.
  bool empty = table.empty();
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_table = std::move(table);
  }
  // Installed after the rows are stored, so a query that arrives through the new hook finds them.
  SetCpuidHook(empty ? nullptr : &TableHook);
}

// On false, out still holds the rows read before the bad line, so callers must not use it.
bool ParseCpuidTable(const std::string& text, std::vector<CpuidTableEntry>& out) {
  out.clear();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string word;
    uint32_t values[6];
    int n = 0;
    while (fields >> word) {
      if (n == 6) return false;
      char* end = nullptr;
      unsigned long v = std::strtoul(word.c_str(), &end, 16);
      // The whole word must be a hexadecimal number of at most 32 bits: 1f and 0x1F both give 31,
      // while 1g stops at the g and is refused.
      if (end == word.c_str() || *end != '\0' || v > 0xFFFFFFFFul) return false;
      values[n++] = static_cast<uint32_t>(v);
    }
    if (n == 0) continue;
    if (n != 6) return false;
    out.push_back({values[0], values[1], {values[2], values[3], values[4], values[5]}});
  }
  return true;
}

bool LoadCpuidTableFile(const std::string& path, std::vector<CpuidTableEntry>& out) {
  // Only a regular file is read: a FIFO kept the loading library waiting for a writer forever.
  if (KindOfPath(path) != PathKind::kRegularFile) return false;
  std::ifstream f(path);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  return ParseCpuidTable(ss.str(), out);
}

std::string CpuVendorString() {
  CpuidRegs r = Cpuid(0, 0);
  char vendor[13];
  // The text lies in EBX, EDX, ECX, in that order and not the order of the struct. If leaf 0 reads
  // as zeros, the result is an empty string.
  std::memcpy(vendor + 0, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  vendor[12] = '\0';
  return vendor;
}

}  // namespace orx::platform
