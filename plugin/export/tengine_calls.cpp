/*
 * Chooses at compile time which function table the export bridge calls through: the engine
 * library's when its header is found, otherwise one with only Create filled in. An atomic pointer
 * holds the table in use, so each Tengine() call sees the one set last. A caller that keeps the
 * returned reference stays with that table after a switch.
 */
#include "plugin/export/tengine_calls.h"

#include <atomic>

// The transcode engine joins the engine library in its own step; until it is there, an
// export finds no engine and answers that it could not create one.
#if __has_include("engine/transcode/tengine.h")
#include "engine/transcode/tengine.h"
#define ORX_HAVE_TENGINE 1
#endif

namespace orx::plugin {
namespace {

#ifdef ORX_HAVE_TENGINE
static_assert(std::is_same_v<TengineReleaseFn, QVATengineReleaseFn>);
static_assert(std::is_same_v<TengineWriteFn, QVATengineWriteFn>);

QVAStatus EngineEncodedPictures(QVAHandle engine, uint32_t* pictures) {
  TengineStatistics statistics{};
  const QVAStatus status = QVATengine_GetStatistics(engine, &statistics);
  // The count is written only on success; on failure the caller's value stays as it was.
  if (status == QVA_SUCCESS && pictures != nullptr) *pictures = statistics.encodedPictures;
  return status;
}

const TengineCalls kEngineLibrary{&QVATengine_Create,
                                  &QVATengine_SetConfig,
                                  &QVATengine_OpenVideoSource,
                                  &QVATengine_OpenAudioSource,
                                  &QVATengine_OpenTarget,
                                  &QVATengine_Control,
                                  &QVATengine_Run,
                                  &QVATengine_DeliverVideo,
                                  &QVATengine_DeliverAudio,
                                  &QVATengine_Flush,
                                  &QVATengine_Wait,
                                  &QVATengine_Release,
                                  &EngineEncodedPictures};
#else
// Clears the handle and fails, so a caller must stop here: the table's remaining entries are null
// and cannot be called.
QVAStatus NoEngine(QVAHandle* engine) {
  if (engine != nullptr) *engine = nullptr;
  return QVA_ERR_NOCOMPONENT;
}
const TengineCalls kEngineLibrary{&NoEngine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr};
#endif

std::atomic<const TengineCalls*> g_calls{&kEngineLibrary};

}  // namespace

const TengineCalls& Tengine() { return *g_calls.load(); }

void SetTengineCallsForTest(const TengineCalls* calls) {
  // Only the address is kept, so a test's table must outlive its use.
  g_calls = calls != nullptr ? calls : &kEngineLibrary;
}

}  // namespace orx::plugin
