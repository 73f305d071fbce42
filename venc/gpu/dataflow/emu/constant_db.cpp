/*
 * Keeps lists of pointers to the constant holders of the CPU forms, and one discard flag. A static
 * object registers the holders of g_formConstants at load; constdb_set then writes through the
 * pointers of one list, and the forms read their holders directly. Lists only grow, and the
 * pointers are kept as given, so a holder must outlive its registration.
 */
#include "venc/gpu/dataflow/emu/constant_db.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace orx::dataflow::emu {

FormConstants g_formConstants;

namespace {

struct ConstantList {
  float4* holders[kHoldersPerList];
  int32_t count;
};
// Static storage starts zeroed before any constructor runs, so the counts are already 0 when
// g_registration fills the lists.
ConstantList g_lists[kConstantLists];
uint8_t g_kill;

[[noreturn]] void Fatal(const char* format, int value) {
  std::fprintf(stderr, format, value);
  std::fflush(stderr);
  std::exit(1);
}

// The registrations of the forms' holders, at load, in their fixed order.
struct HolderRegistration {
  HolderRegistration() {
    FormConstants& c = g_formConstants;
    for (float4* holder : {&c.mvSelect16x16B, &c.tweakAllSelect, &c.tweakAllSad[0], &c.tweakAllCreate,
                           &c.mvSelect16x16Half[0], &c.sad4x4Of16x16S, &c.sad4x4Of16x16V, &c.sad4x4Of16x16H,
                           &c.mvSelect16x16D, &c.mvSelect8x8, &c.sad4x4Of8x8S, &c.mvSelect4x4, &c.interpolateBiHV,
                           &c.interpolateBiV, &c.interpolateBiH, &c.memCpy})
      constdb_register(holder, 0);
    constdb_register(&c.tweakAllSad[1], 1);
    constdb_register(&c.mvSelect16x16Half[1], 1);
    constdb_register(&c.mvSelect16x16Half[2], 2);
    constdb_register(&c.mvSelect16x16Half[3], 3);
  }
};
const HolderRegistration g_registration;

}  // namespace

float4* constdb_register(float4* holder, int32_t list) {
  if (list < 0 || list >= kConstantLists)
    Fatal("total number constants/kernel exceeded internal limit (i.e., %d in this build)\n", kConstantLists);
  ConstantList& l = g_lists[list];
  // Checked before the store: the 64th holder goes to index 63, the next one ends the process.
  if (l.count >= kHoldersPerList)
    Fatal("total number kernels/dataflow exceeded internal limit (i.e., %d in this build)\n", kHoldersPerList);
  l.holders[l.count++] = holder;
  return holder;
}

void constdb_set(int32_t list, float x, float y, float z, float w) {
  if (list < 0 || list >= kConstantLists) Fatal("_constdb_set(%d,*) failed\n", list);
  const ConstantList& l = g_lists[list];
  // A valid list without holders is left as it is, with no error.
  for (int32_t i = 0; i < l.count; ++i) *l.holders[i] = float4(x, y, z, w);
}

int32_t constdb_count(int32_t list) { return list >= 0 && list < kConstantLists ? g_lists[list].count : 0; }

const float4* constdb_holder(int32_t list, int32_t index) {
  if (list < 0 || list >= kConstantLists || index < 0 || index >= g_lists[list].count) return nullptr;
  return g_lists[list].holders[index];
}

void texkill_reset() { g_kill = 0; }
uint8_t texkill_state() { return g_kill; }
void texkill(float x, float y, float z, float w) {
  // Only ever sets the flag, so it stays raised over later calls until texkill_reset; reset it
  // before each element.
  if (x < 0.0f || y < 0.0f || z < 0.0f || w < 0.0f) g_kill = 1;
}

}  // namespace orx::dataflow::emu
