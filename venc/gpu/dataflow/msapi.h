#pragma once
// MSAPI: the flat interface between the encoder's GPU motion estimators and the dataflow motion
// search. An estimator holds one MsapiContext: MSAPI_Initialize builds the search on its frame
// buffers, each picture submits a search per direction and waits for it, the estimator reads the
// result buffers the context points at, and MSAPI_Shutdown ends the search. Every call but the
// wait takes the frame-buffer interface's process lock, so several encoders share the layer.
// Every function answers 0 on success and -1 on failure; an empty context answers -1.
#include <cstdint>

#include "venc/gpu/dataflow/fbapi.h"

namespace orx::dataflow {

class CMotionSearch;

struct MsapiContext {
  int32_t searchParams[4];  // copied into the search at every P and B submit
  int32_t mbColumns;
  int32_t mbRows;
  int32_t resultPitch;  // elements (four 16-bit words) per macroblock row of a result buffer
  uint16_t* resultP;    // P searches and the forward direction of B pictures
  uint16_t* resultB;    // the backward direction of B pictures
  CMotionSearch* search;  // null when there is no search
};

// Fills and compiles the dataflow kernels for the open devices (InitDataflowKernels); always
// 0: a kernel that did not compile surfaces when a search creates its instance.
int32_t MSAPI_LibInit();

// Builds the search on frame buffers that FBAPI_Alloc filled. A failure releases whatever the
// search had built and leaves the context empty.
int32_t MSAPI_Initialize(MsapiContext* context, const FbapiFrameBuffers* frames);
int32_t MSAPI_Shutdown(MsapiContext* context);
int32_t MSAPI_Submit_MPEG2_IFrame(MsapiContext* context, int32_t slotA, int32_t slotB);
int32_t MSAPI_Submit_MPEG2_PFrame(MsapiContext* context, int32_t current, int32_t staleSlot, int32_t coarseRef,
                                  int32_t fineRef);
// The backward search; the forward reference's slots are passed and not used.
int32_t MSAPI_Submit_MPEG2_BFrame(MsapiContext* context, int32_t current, int32_t staleSlot, int32_t forwardCoarse,
                                  int32_t forwardFine, int32_t coarseRef, int32_t fineRef);
// Without the lock: waits only on this context's search. user goes to the GPU wait hook.
int32_t MSAPI_WaitForCompletion(MsapiContext* context, void* user);

}  // namespace orx::dataflow
