/*
 * Holds what a plug-in declares through the Export Param suite: for each exporter id, a store of
 * multi-groups, groups and parameters with their values, ranges, lists and private bytes. The
 * suite functions check their pointers, look up the store with StoreFor and read or change its
 * entries; a store comes into being at first use and lasts until DropStore. A multi-group must be
 * added before a group or parameter can go into it. On the host's side, ParseParamValue turns text
 * into a value, CheckParamValueAllowed holds it against the parameter's list and range, and ToJson
 * prints a whole store.
 */
#include "host/param_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/file_name_utf16.h"
#include "platform/host_sdk/utf16_text.h"

namespace orx::host {
namespace {

using host_sdk::ParamRecord;
using host_sdk::ParamValue;

// The suite is a table of plain functions, so the exporter id in each call is the only key to its
// state, and the map has to be shared by all of them. Each store sits behind its own pointer and
// keeps its address until DropStore erases it, however many exporters are added meanwhile.
std::map<uint32_t, std::unique_ptr<ParamStore>>& Stores() {
  static std::map<uint32_t, std::unique_ptr<ParamStore>> stores;
  return stores;
}

// Names and text values are converted with the same limit, kTextChars. The suite functions test a
// name for null before they call this: an optional name becomes an empty string, a required one is
// refused.
std::string Utf8(const char16_t* text) { return host_sdk::Utf16ToUtf8(text, host_sdk::kTextChars); }

// Bytes of 0x80 and above pass through as they are, so UTF-8 text stays UTF-8. The loop variable
// must be unsigned: as a signed char such a byte would be negative, fall below 0x20 and be escaped
// as a control character.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Bool(int32_t v) { return v ? "true" : "false"; }

// to_chars gives the shortest text that reads back as the same double and ignores the locale, so
// 0.1 prints as 0.1 and the decimal sign is a point, as JSON needs. It writes no terminator, hence
// the string is built from the end pointer.
std::string DoubleJson(double v) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, result.ptr);
}

// ---- Export Param suite ----

int32_t AddMultiGroup(uint32_t exporterId, int32_t* index) {
  // The check comes before StoreFor, so a refused call does not create a store.
  if (index == nullptr) return host_sdk::kSuiteErrorBadArgument;
  *index = StoreFor(exporterId).AddMultiGroup();
  return 0;
}

// The name is optional, the id and parent are not. The parent is stored as given, without a check
// that such a group exists; the store refuses only an unknown multi-group or an id already taken
// in it.
int32_t AddParamGroup(uint32_t exporterId, int32_t multiGroup, const char* parent, const char* id,
                      const char16_t* name, int32_t hidden, int32_t disabled, int32_t flags) {
  if (id == nullptr || parent == nullptr) return host_sdk::kSuiteErrorBadArgument;
  StoredGroup g;
  g.multiGroup = multiGroup;
  g.id = id;
  g.parent = parent;
  g.name = name ? Utf8(name) : "";
  g.hidden = hidden;
  g.disabled = disabled;
  g.flags = flags;
  return StoreFor(exporterId).AddGroup(g) ? 0 : host_sdk::kSuiteErrorBadArgument;
}

// Copies the description into the store, so the plug-in need not keep it after the call. No
// display name is taken here; it arrives through SetParamName.
int32_t AddParam(uint32_t exporterId, int32_t multiGroup, const char* group,
                 const host_sdk::ParamDescription* d) {
  if (d == nullptr || group == nullptr) return host_sdk::kSuiteErrorBadArgument;
  StoredParam p;
  p.multiGroup = multiGroup;
  // The identifier is a fixed array that may be filled to its last byte without a terminator;
  // strnlen keeps the read inside it.
  p.id = std::string(d->identifier, strnlen(d->identifier, sizeof(d->identifier)));
  p.group = group;
  p.type = d->type;
  p.flags = d->flags;
  p.hasRange = d->hasRange != 0;
  p.minimum = d->minimum;
  p.maximum = d->maximum;
  p.value = d->defaultValue;
  p.disabled = d->disabled;
  p.hidden = d->hidden;
  p.arbRoom = d->arbDataSize;
  return StoreFor(exporterId).AddParam(p) ? 0 : host_sdk::kSuiteErrorBadArgument;
}

int32_t SetParamsVersion(uint32_t exporterId, int32_t version) {
  StoreFor(exporterId).SetVersion(version);
  return 0;
}

int32_t SetParamName(uint32_t exporterId, int32_t multiGroup, const char* id,
                     const char16_t* name) {
  if (id == nullptr || name == nullptr) return host_sdk::kSuiteErrorBadArgument;
  StoreFor(exporterId).SetName(multiGroup, id, Utf8(name));
  return 0;
}

// Looks for a parameter first and then for a group, so a plug-in can ask for the state of either
// by id. A group has only its hidden and disabled flags to give; the rest of the record is reset.
// When nothing matches, the caller's record is left as it was.
int32_t GetParamValue(uint32_t exporterId, int32_t multiGroup, const char* id, ParamRecord* out) {
  if (id == nullptr || out == nullptr) return host_sdk::kSuiteErrorBadArgument;
  ParamStore& store = StoreFor(exporterId);
  if (StoredParam* p = store.FindParam(multiGroup, id)) {
    *out = ParamRecord{};
    out->type = p->type;
    out->value = p->value;
    out->hasRange = p->hasRange ? 1 : 0;
    out->minimum = p->minimum;
    out->maximum = p->maximum;
    out->disabled = p->disabled;
    out->hidden = p->hidden;
    return 0;
  }
  if (StoredGroup* g = store.FindGroup(multiGroup, id)) {
    *out = ParamRecord{};
    out->disabled = g->disabled;
    out->hidden = g->hidden;
    return 0;
  }
  return host_sdk::kSuiteErrorNotFound;
}

// Overwrites value, range and flags together, so a caller that wants to change one of them has to
// start from the record GetParamValue returned: a blank record with only hidden set would also
// reset the value and the range. The type in the record is ignored, and the value is not compared
// with the range or the list.
int32_t ChangeParam(uint32_t exporterId, int32_t multiGroup, const char* id, const ParamRecord* in) {
  if (id == nullptr || in == nullptr) return host_sdk::kSuiteErrorBadArgument;
  ParamStore& store = StoreFor(exporterId);
  if (StoredParam* p = store.FindParam(multiGroup, id)) {
    p->value = in->value;
    p->hasRange = in->hasRange != 0;
    p->minimum = in->minimum;
    p->maximum = in->maximum;
    p->disabled = in->disabled;
    p->hidden = in->hidden;
    return 0;
  }
  if (StoredGroup* g = store.FindGroup(multiGroup, id)) {
    g->disabled = in->disabled;
    g->hidden = in->hidden;
    return 0;
  }
  return host_sdk::kSuiteErrorNotFound;
}

int32_t ClearValueList(uint32_t exporterId, int32_t multiGroup, const char* id) {
  // A null id counts as an unknown parameter, here and in the list and private data calls below,
  // and StoreFor is then not reached. Groups are not searched, since only parameters have a list
  // or data.
  StoredParam* p = id ? StoreFor(exporterId).FindParam(multiGroup, id) : nullptr;
  if (p == nullptr) return host_sdk::kSuiteErrorNotFound;
  p->list.clear();
  return 0;
}

int32_t AddValueListEntry(uint32_t exporterId, int32_t multiGroup, const char* id,
                          const ParamValue* value, const char16_t* name) {
  StoredParam* p = id ? StoreFor(exporterId).FindParam(multiGroup, id) : nullptr;
  if (p == nullptr) return host_sdk::kSuiteErrorNotFound;
  if (value == nullptr) return host_sdk::kSuiteErrorBadArgument;
  // Entries keep the order of the calls, and a repeated value is added again. That order is what
  // GetValueListEntry's index counts and what ToJson prints.
  p->list.emplace_back(*value, name ? Utf8(name) : "");
  return 0;
}

int32_t GetValueListCount(uint32_t exporterId, int32_t multiGroup, const char* id,
                          int32_t* count) {
  StoredParam* p = id ? StoreFor(exporterId).FindParam(multiGroup, id) : nullptr;
  if (p == nullptr) return host_sdk::kSuiteErrorNotFound;
  if (count == nullptr) return host_sdk::kSuiteErrorBadArgument;
  *count = static_cast<int32_t>(p->list.size());
  return 0;
}

// Value and name are each optional, so a caller can fetch just one of them. The index runs from 0
// to the count less one.
int32_t GetValueListEntry(uint32_t exporterId, int32_t multiGroup, const char* id, int32_t index,
                          ParamValue* value, char16_t* name) {
  StoredParam* p = id ? StoreFor(exporterId).FindParam(multiGroup, id) : nullptr;
  if (p == nullptr) return host_sdk::kSuiteErrorNotFound;
  // The sign is tested before the cast, which would turn a negative index into a huge unsigned
  // one.
  if (index < 0 || static_cast<size_t>(index) >= p->list.size()) return host_sdk::kSuiteErrorBadArgument;
  if (value) *value = p->list[static_cast<size_t>(index)].first;
  if (name) host_sdk::CopyToUtf16(name, host_sdk::kTextChars, p->list[static_cast<size_t>(index)].second);
  return 0;
}

// Serves both steps of the usual exchange: with null data it only reports the stored size, with a
// buffer it also copies. On entry size is the room in the buffer, on return the full stored size,
// even if less was copied. With 10 bytes stored and room for 4, 4 are copied and size becomes 10.
int32_t GetArbData(uint32_t exporterId, int32_t multiGroup, const char* id, int32_t* size,
                   void* data) {
  StoredParam* p = id ? StoreFor(exporterId).FindParam(multiGroup, id) : nullptr;
  if (p == nullptr) return host_sdk::kSuiteErrorNotFound;
  if (size == nullptr) return host_sdk::kSuiteErrorBadArgument;
  if (data != nullptr) {
    // The incoming size has to be used before it is overwritten below; a negative one counts as no
    // room.
    size_t n = std::min<size_t>(static_cast<size_t>(std::max<int32_t>(*size, 0)), p->arbData.size());
    std::memcpy(data, p->arbData.data(), n);
  }
  *size = static_cast<int32_t>(p->arbData.size());
  return 0;
}

// Replaces the stored bytes with a copy, so the caller keeps its buffer. Size 0 empties them, and
// data may then be null.
int32_t SetArbData(uint32_t exporterId, int32_t multiGroup, const char* id, int32_t size,
                   const void* data) {
  StoredParam* p = id ? StoreFor(exporterId).FindParam(multiGroup, id) : nullptr;
  if (p == nullptr) return host_sdk::kSuiteErrorNotFound;
  if (size < 0 || (size > 0 && data == nullptr)) return host_sdk::kSuiteErrorBadArgument;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  p->arbData.assign(bytes, bytes + size);
  return 0;
}

// Filled by position: each function must stand where the suite structure declares its member, so a
// change in the order there has to be repeated here.
const host_sdk::ExportParamSuite kExportParamSuite{
    &AddMultiGroup,     &AddParamGroup, &AddParam,       &SetParamsVersion,  &SetParamName,
    &GetParamValue,     &ChangeParam,   &ClearValueList, &AddValueListEntry, &GetValueListCount,
    &GetValueListEntry, &GetArbData,    &SetArbData};

const char* TypeName(int32_t type) {
  switch (type) {
    case host_sdk::kParamInt: return "int";
    case host_sdk::kParamFloat: return "float";
    case host_sdk::kParamTime: return "time";
    case host_sdk::kParamString: return "string";
    case host_sdk::kParamButton: return "button";
    case host_sdk::kParamRatio: return "ratio";
    default: return "unknown";
  }
}

}  // namespace

// Returns the count before raising it, which is the index of the new multi-group: with two present
// it returns 2, and 0 to 2 are then valid.
int32_t ParamStore::AddMultiGroup() { return multiGroups_++; }

// An id is unique within its multi-group across groups and parameters together, which is why both
// are searched; the same id may appear in another multi-group. This lets the suite calls look up
// an id without being told which kind it is.
bool ParamStore::AddGroup(const StoredGroup& group) {
  if (group.multiGroup < 0 || group.multiGroup >= multiGroups_ ||
      FindGroup(group.multiGroup, group.id) || FindParam(group.multiGroup, group.id)) {
    return false;
  }
  StoredGroup g = group;
  // A name that SetName had set aside for this id is dropped: the group brings its own, and the id
  // no longer belongs among the names without an owner.
  auto orphan = orphanNames_.find({g.multiGroup, g.id});
  if (orphan != orphanNames_.end()) orphanNames_.erase(orphan);
  groups_.push_back(g);
  return true;
}

bool ParamStore::AddParam(const StoredParam& param) {
  if (param.multiGroup < 0 || param.multiGroup >= multiGroups_ ||
      FindParam(param.multiGroup, param.id) || FindGroup(param.multiGroup, param.id)) {
    return false;
  }
  params_.push_back(param);
  return true;
}

// The pointer leads to the stored parameter itself, not a copy, so the suite functions edit
// through it. Null means the id is unknown in that multi-group, even if another one has it.
StoredParam* ParamStore::FindParam(int32_t multiGroup, const std::string& id) {
  for (StoredParam& p : params_) {
    if (p.multiGroup == multiGroup && p.id == id) return &p;
  }
  return nullptr;
}

StoredGroup* ParamStore::FindGroup(int32_t multiGroup, const std::string& id) {
  for (StoredGroup& g : groups_) {
    if (g.multiGroup == multiGroup && g.id == id) return &g;
  }
  return nullptr;
}

// A name whose id matches nothing is kept rather than refused, and ToJson lists it under
// otherNames; a later name for the same id replaces it. The named mark lets ToJson tell a
// parameter that was given an empty name from one that was given none, which prints as null.
void ParamStore::SetName(int32_t multiGroup, const std::string& id, const std::string& name) {
  if (StoredParam* p = FindParam(multiGroup, id)) {
    p->name = name;
    p->named = true;
  } else if (StoredGroup* g = FindGroup(multiGroup, id)) {
    g->name = name;
  } else {
    orphanNames_[{multiGroup, id}] = name;
  }
}

// Only the field that belongs to the type is read. Times are printed as whole numbers and a ratio
// as a pair, so 16:9 becomes [16, 9]. A button or unknown type has no printable value and gives
// null.
std::string ParamValueJson(int32_t type, const ParamValue& v) {
  switch (type) {
    case host_sdk::kParamInt: return std::to_string(v.intValue);
    case host_sdk::kParamFloat: return DoubleJson(v.floatValue);
    case host_sdk::kParamTime: return std::to_string(v.timeValue);
    case host_sdk::kParamString: return JsonString(Utf8(v.text));
    case host_sdk::kParamRatio:
      return "[" + std::to_string(v.ratioValue.numerator) + ", " +
             std::to_string(v.ratioValue.denominator) + "]";
    default: return "null";
  }
}

namespace {

// A whole number in decimal, with an optional minus sign: no spaces, no other base.
bool ParseDecimalInteger(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  // Skips the minus sign when counting digits. A lone "-" has none and is refused, as is "+5",
  // since a plus is not a digit. More than 19 digits are refused outright, leading zeros included,
  // as INT64_MAX has 19.
  size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits || text.size() - digits > 19 ||
      text.find_first_not_of("0123456789", digits) != std::string::npos) {
    return false;
  }
  // Nineteen digits can still overflow, as 9999999999999999999 does. strtoll reports that only
  // through errno, which it never resets on success, so it has to be cleared first.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < low || v > high) return false;
  out = v;
  return true;
}

// A finite decimal number: digits with an optional sign, fraction and exponent. Not "nan",
// "inf", a hexadecimal number or one with spaces around it, which the C library would read.
bool ParseDecimalNumber(const std::string& text, double& out) {
  // Walks the whole text by hand before strtod sees it. "5." and ".5" pass because one digit on
  // either side of the point is enough; "." and "1e" do not.
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  size_t mantissa = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++mantissa;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++mantissa;
  }
  if (mantissa == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    size_t exponent = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left over, such as a unit or a trailing space, refuses the text.
  if (i != n) return false;
  double v = std::strtod(text.c_str(), nullptr);
  // Well-formed text can still exceed a double: "1e999" reads as infinity and is refused here.
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

// Converts text by the parameter's type alone; whether the parameter accepts the value is for
// CheckParamValueAllowed. The result is reset first and its fields are set only on success, so a
// refused text leaves no half-read value. Buttons and unknown types take no text.
bool ParseParamValue(int32_t type, const std::string& text, ParamValue& out) {
  out = ParamValue{};
  switch (type) {
    case host_sdk::kParamInt: {
      int64_t v = 0;
      if (!ParseDecimalInteger(text, INT32_MIN, INT32_MAX, v)) return false;
      out.intValue = static_cast<int32_t>(v);
      return true;
    }
    case host_sdk::kParamFloat:
      return ParseDecimalNumber(text, out.floatValue);
    case host_sdk::kParamTime:
      // The lowest 64-bit value is left out, so every accepted time can be negated without
      // overflow.
      return ParseDecimalInteger(text, INT64_MIN + 1, INT64_MAX, out.timeValue);
    case host_sdk::kParamRatio: {
      // Splits at the first colon or slash, so "16:9" and "30000/1001" both work. A second
      // separator stays in the right half and fails there as a non-digit.
      size_t sep = text.find_first_of(":/");
      if (sep == std::string::npos) return false;
      int64_t num = 0, den = 0;
      // A ratio of no parts or of negative parts is no aspect or rate a dialog offers.
      if (!ParseDecimalInteger(text.substr(0, sep), 1, INT32_MAX, num) ||
          !ParseDecimalInteger(text.substr(sep + 1), 1, INT32_MAX, den)) {
        return false;
      }
      out.ratioValue.numerator = static_cast<int32_t>(num);
      out.ratioValue.denominator = static_cast<int32_t>(den);
      return true;
    }
    case host_sdk::kParamString:
      // A text the parameter cannot hold whole is refused, not cut: a cut log file path
      // would name another file.
      // Its bytes go as a file name's do: a log file name that is not UTF-8 keeps its bytes.
      if (const std::u16string wide = FileNameToUtf16(text);
          wide.size() < static_cast<size_t>(host_sdk::kTextChars)) {
        // The size test left one unit free, which the closing zero takes.
        std::copy(wide.begin(), wide.end(), out.text);
        out.text[wide.size()] = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

namespace {

// Text for the messages of CheckParamValueAllowed, with ratios in the form ParseParamValue reads.
// Strings and buttons give nothing, as that check lets them pass before any message is built.
std::string ValueText(int32_t type, const ParamValue& v) {
  switch (type) {
    case host_sdk::kParamInt: return std::to_string(v.intValue);
    case host_sdk::kParamTime: return std::to_string(v.timeValue);
    case host_sdk::kParamFloat: {
      char text[64];
      // Seventeen significant digits tell any two doubles apart, so a value just beyond a limit is
      // not printed as the limit itself.
      std::snprintf(text, sizeof text, "%.17g", v.floatValue);
      return text;
    }
    case host_sdk::kParamRatio:
      return std::to_string(v.ratioValue.numerator) + ":" + std::to_string(v.ratioValue.denominator);
    default: return std::string();
  }
}

// -1, 0 or 1 as a is below, equal to or above b; 2 when the type has no order.
int Compare(int32_t type, const ParamValue& a, const ParamValue& b) {
  auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  switch (type) {
    case host_sdk::kParamInt: return order(a.intValue, b.intValue);
    case host_sdk::kParamTime: return order(a.timeValue, b.timeValue);
    case host_sdk::kParamFloat: return order(a.floatValue, b.floatValue);
    case host_sdk::kParamRatio:
      // Compares by cross products instead of dividing, which is exact: 4:3 against 16:9 gives 36
      // against 48, so 4:3 is lower. The cast to 64 bits is needed because two 32-bit parts can
      // overflow when multiplied. The order holds for positive denominators.
      return order(static_cast<int64_t>(a.ratioValue.numerator) * b.ratioValue.denominator,
                   static_cast<int64_t>(b.ratioValue.numerator) * a.ratioValue.denominator);
    default: return 2;
  }
}

// A listed ratio has to match part by part: 4:2 is not the listed 2:1, though Compare calls them
// equal.
bool SameListValue(int32_t type, const ParamValue& a, const ParamValue& b) {
  if (type == host_sdk::kParamRatio) {
    return a.ratioValue.numerator == b.ratioValue.numerator &&
           a.ratioValue.denominator == b.ratioValue.denominator;
  }
  return Compare(type, a, b) == 0;
}

}  // namespace

// Picks the listed duration closest to the given one in proportion, not in ticks. From 210, with
// 100 and 400 listed, it picks 400 (a factor of about 1.9) over 100 (a factor of 2.1), though 100
// is fewer ticks away. The duration comes back unchanged if it is not positive or the list has no
// positive entry.
int64_t NearestListedFrameDuration(const StoredParam& param, int64_t ticks) {
  if (ticks <= 0) return ticks;
  int64_t best = ticks;
  double bestDistance = HUGE_VAL;
  for (const auto& [listed, name] : param.list) {
    if (listed.timeValue <= 0) continue;
    // The logarithm makes half and double equally distant; it needs a positive ratio, hence the
    // skip above. On a tie the earlier entry stays.
    double distance = std::fabs(std::log(static_cast<double>(listed.timeValue) / ticks));
    if (distance < bestDistance) {
      best = listed.timeValue;
      bestDistance = distance;
    }
  }
  return best;
}

// The order of the tests decides the outcome. With 0, 1 and 7 listed and a range of 0 to 4, 7
// passes by the list, 9 fails with the range message and 3, inside the range, fails with the list
// message; unlisted lets 3 and 9 through. Without a list, unlisted changes nothing and the range
// still holds. The error is written only when the result is false.
bool CheckParamValueAllowed(const StoredParam& param, const ParamValue& value, bool unlisted,
                            std::string& error) {
  const int32_t type = param.type;
  // Only types with an order can be checked; strings and buttons are accepted as they are.
  if (type != host_sdk::kParamInt && type != host_sdk::kParamFloat &&
      type != host_sdk::kParamTime && type != host_sdk::kParamRatio) {
    return true;
  }
  // The list fixes the choices of a list parameter: a listed value is what the dialog offers,
  // taken also where the plug-in's range does not reach it ('MP2B' and '264B' list container 7,
  // 'F4V_' container 6, with a range of 0 to 4).
  for (const auto& [listed, name] : param.list) {
    if (SameListValue(type, listed, value)) return true;
  }
  // With --unlisted a list parameter takes any value, as from an old preset; its range does not
  // hold it back either, since the list already overrides it (the video codec's range is 0 to
  // 0, while the H.264 types list 2). The plug-in validates what it is given.
  if (unlisted && !param.list.empty()) return true;
  // A range the plug-in gave inverted is kept as given and not enforced: it allows nothing.
  bool ranged = param.hasRange && Compare(type, param.minimum, param.maximum) <= 0;
  // Both limits belong to the range.
  if (ranged && (Compare(type, value, param.minimum) < 0 || Compare(type, value, param.maximum) > 0)) {
    error = param.id + " takes a value from " + ValueText(type, param.minimum) + " to " +
            ValueText(type, param.maximum) + ", not " + ValueText(type, value);
    return false;
  }
  if (param.list.empty() || unlisted) return true;
  error = param.id + " takes one of ";
  for (size_t i = 0; i < param.list.size(); ++i) {
    error += (i > 0 ? ", " : "") + ValueText(type, param.list[i].first);
    if (!param.list[i].second.empty()) error += " (" + param.list[i].second + ")";
  }
  error += ", not " + ValueText(type, value) + " (--unlisted lets a value off the list through)";
  return false;
}

// Goes through the multi-groups by index and, within each, prints groups and parameters in the
// order they were added, so the same sequence of suite calls gives the same text. A range appears
// only if the parameter has one.
std::string ParamStore::ToJson(const std::string& fileType) const {
  std::string out = "{\n  \"fileType\": " + JsonString(fileType) + ",\n";
  out += "  \"paramsVersion\": " + std::to_string(version_) + ",\n";
  out += "  \"multiGroups\": [";
  for (int32_t mg = 0; mg < multiGroups_; ++mg) {
    out += mg == 0 ? "\n" : ",\n";
    out += "    {\"index\": " + std::to_string(mg) + ",\n     \"groups\": [";
    bool first = true;
    for (const StoredGroup& g : groups_) {
      if (g.multiGroup != mg) continue;
      out += first ? "\n" : ",\n";
      first = false;
      out += "      {\"id\": " + JsonString(g.id) + ", \"parent\": " + JsonString(g.parent) +
             ", \"name\": " + JsonString(g.name) + ", \"hidden\": " + Bool(g.hidden) +
             ", \"disabled\": " + Bool(g.disabled) + ", \"flags\": " + std::to_string(g.flags) + "}";
    }
    out += "],\n     \"params\": [";
    first = true;
    for (const StoredParam& p : params_) {
      if (p.multiGroup != mg) continue;
      out += first ? "\n" : ",\n";
      first = false;
      out += "      {\"id\": " + JsonString(p.id) + ", \"group\": " + JsonString(p.group) +
             ", \"type\": \"" + TypeName(p.type) + "\", \"flags\": " + std::to_string(p.flags) +
             ", \"name\": " + (p.named ? JsonString(p.name) : "null") +
             ", \"value\": " + ParamValueJson(p.type, p.value);
      if (p.hasRange) {
        out += ", \"min\": " + ParamValueJson(p.type, p.minimum) +
               ", \"max\": " + ParamValueJson(p.type, p.maximum);
      }
      out += ", \"hidden\": " + Bool(p.hidden) + ", \"disabled\": " + Bool(p.disabled);
      out += ", \"list\": [";
      for (size_t i = 0; i < p.list.size(); ++i) {
        if (i) out += ", ";
        out += "[" + ParamValueJson(p.type, p.list[i].first) + ", " + JsonString(p.list[i].second) + "]";
      }
      out += "]";
      // Private data is printed only for buttons: the size announced in the description, then the
      // bytes as two hex digits each, so 0x0a becomes 0a.
      if (p.type == host_sdk::kParamButton) {
        out += ", \"arbRoom\": " + std::to_string(p.arbRoom) + ", \"arbData\": \"";
        for (uint8_t b : p.arbData) {
          char hex[3];
          std::snprintf(hex, sizeof(hex), "%02x", b);
          out += hex;
        }
        out += "\"";
      }
      out += "}";
    }
    out += "],\n     \"otherNames\": {";
    first = true;
    // Names that SetName could not match to a parameter or group when it was called.
    for (const auto& [key, name] : orphanNames_) {
      if (key.first != mg) continue;
      out += first ? "" : ", ";
      first = false;
      out += JsonString(key.second) + ": " + JsonString(name);
    }
    out += "}}";
  }
  out += "\n  ]\n}\n";
  return out;
}

// Never fails for an unknown id: it creates an empty store, so a lookup there simply finds
// nothing. The reference is valid until DropStore is called for the id.
ParamStore& StoreFor(uint32_t exporterId) {
  auto& stores = Stores();
  auto& slot = stores[exporterId];
  if (!slot) slot = std::make_unique<ParamStore>();
  return *slot;
}

// Ends every reference and pointer into this exporter's store. An unknown id is ignored, and a
// later StoreFor with the same id starts from an empty store.
void DropStore(uint32_t exporterId) { Stores().erase(exporterId); }

const host_sdk::ExportParamSuite* ExportParamSuiteTable() { return &kExportParamSuite; }

}  // namespace orx::host
