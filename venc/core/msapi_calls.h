#pragma once
// The MSAPI entries the GPU motion estimators call, gathered in one table so that a test can put
// its own in (to fail one chosen call and hand the others on) without a runtime that fails.
#include <cstdint>

#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/msapi.h"

namespace orx::venc {

struct MsapiCalls {
  int32_t (*initialize)(dataflow::MsapiContext* context, const dataflow::FbapiFrameBuffers* frames);
  int32_t (*shutdown)(dataflow::MsapiContext* context);
  int32_t (*submitI)(dataflow::MsapiContext* context, int32_t slotA, int32_t slotB);
  int32_t (*submitP)(dataflow::MsapiContext* context, int32_t current, int32_t staleSlot, int32_t coarseRef,
                     int32_t fineRef);
  int32_t (*submitB)(dataflow::MsapiContext* context, int32_t current, int32_t staleSlot, int32_t forwardCoarse,
                     int32_t forwardFine, int32_t coarseRef, int32_t fineRef);
  int32_t (*wait)(dataflow::MsapiContext* context, void* user);
};

// MSAPI's own entries.
const MsapiCalls& DefaultMsapiCalls();
// The table the estimators use: MSAPI's own unless a test set another.
const MsapiCalls& ActiveMsapiCalls();
// Puts a table in use (it must outlive its use); null puts MSAPI's own back.
void SetMsapiCalls(const MsapiCalls* calls);

}  // namespace orx::venc
