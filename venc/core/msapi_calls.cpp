/*
 * Keeps the table in use behind one atomic pointer, which starts at MSAPI's own entries and is
 * never null.
 */
#include "venc/core/msapi_calls.h"

#include <atomic>

namespace orx::venc {
namespace {

// Filled by position, so the order has to follow the fields of MsapiCalls.
constexpr MsapiCalls kMsapi = {dataflow::MSAPI_Initialize,          dataflow::MSAPI_Shutdown,
                               dataflow::MSAPI_Submit_MPEG2_IFrame, dataflow::MSAPI_Submit_MPEG2_PFrame,
                               dataflow::MSAPI_Submit_MPEG2_BFrame, dataflow::MSAPI_WaitForCompletion};

std::atomic<const MsapiCalls*> g_calls{&kMsapi};

}  // namespace

const MsapiCalls& DefaultMsapiCalls() { return kMsapi; }
const MsapiCalls& ActiveMsapiCalls() { return *g_calls.load(); }
void SetMsapiCalls(const MsapiCalls* calls) { g_calls.store(calls != nullptr ? calls : &kMsapi); }

}  // namespace orx::venc
