// Own bodies of the MMX and integer-SSE motion-estimation cores, which the factories build
// only for processors without SSE2.
#include "venc/dsp/motion_estimation_core_variants.h"
#include "venc/dsp/not_built.h"

namespace orx::dsp {


}  // namespace orx::dsp
