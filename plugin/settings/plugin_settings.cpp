/*
 * Wraps the registry calls for the plug-in's settings, turning a root and a key into one path and
 * success into 1 or 0.
 */
#include "plugin/settings/plugin_settings.h"

#include <cstring>
#include <string>

#include "platform/registry.h"

namespace orx::plugin {
namespace {

std::string FullKey(RegRoot root, const char* key) {
  return std::string(root == RegRoot::kCurrentUser ? "HKCU\\" : "HKLM\\") + key;
}

}  // namespace

int RegWriteDword(RegRoot root, const char* key, const char* name, uint32_t value) {
  return platform::RegistryWriteDword(FullKey(root, key), name, value) ? 1 : 0;
}

int RegReadDword(RegRoot root, const char* key, const char* name, uint32_t* out) {
  // Read into a local first, so a failed read leaves the caller's value untouched; ReadShowOnGui
  // depends on this.
  uint32_t value = 0;
  if (!platform::RegistryReadDword(FullKey(root, key), name, value)) return 0;
  *out = value;
  return 1;
}

int RegWriteString(RegRoot root, const char* key, const char* name, const char* text) {
  // A null text is stored as an empty string.
  return platform::RegistryWriteString(FullKey(root, key), name, text ? text : "") ? 1 : 0;
}

int RegReadString(RegRoot root, const char* key, const char* name, char* buffer, uint32_t size) {
  std::string value;
  if (buffer == nullptr || size == 0) return 0;
  if (!platform::RegistryReadString(FullKey(root, key), name, value)) return 0;
  // The terminator counts: a buffer of 512 takes 511 characters, and a longer value leaves the
  // buffer unchanged instead of being cut.
  if (value.size() + 1 > size) return 0;  // does not fit: the read fails, as the system's does
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 1;
}

uint32_t ReadShowOnGui(uint32_t fallback) {
  uint32_t value = fallback;
  // The result can be ignored, since value still holds the fallback when nothing was read.
  RegReadDword(RegRoot::kCurrentUser, kPluginKey, kValueShowOnGui, &value);
  return value;
}

// False means that no choice is stored, and the caller's variable keeps what it held.
bool ReadSourceScaler(uint32_t* choice) {
  uint32_t value = 0;
  if (!RegReadDword(RegRoot::kCurrentUser, kPluginKey, kValueSourceScaler, &value)) return false;
  // The scaling parameter lists 0 and 1 only; a stored 5 was shown as it was.
  *choice = value != 0 ? 1 : 0;
  return true;
}

}  // namespace orx::plugin
