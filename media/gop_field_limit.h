#pragma once
// The field limit of a standard-definition MPEG-2 group of pictures (15 to 18 pictures): at most
// 36 fields, counting a repeated field for every second picture still to come. The encoder's
// picture-type planning keeps every such group within it; MULTIVENC deals its instances' batches
// by the first group that leaves, so both take the rule from here.
#include <algorithm>

inline constexpr int kMaxGopFields = 36;

// Whether a group planned with `planned` pictures after its I picture may exceed the limit.
constexpr bool GroupMayExceedFieldLimit(int planned) {
  return ((planned + 2) >> 1) + 2 + 2 * planned > kMaxGopFields;
}

// Takes one anchor distance of pictures (a P anchor and the B pictures before it) off the plan at
// a time until the group's `fields` fit within the limit.
inline void FitGroupInFieldLimit(int& plannedP, int& plannedB, int anchorDistance, int fields) {
  while (fields > kMaxGopFields) {
    plannedP = std::max(plannedP - 1, 0);
    plannedB = std::max(plannedB + 1 - anchorDistance, 0);
    fields -= 2 * anchorDistance + (anchorDistance >> 1);
  }
}
