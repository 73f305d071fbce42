#pragma once
// What an export pass asks the engine for: the target stream type of the container choice (the
// target video and audio subtypes of the codec choices are beside the choices).
#include <cstdint>

#include "media/media_type.h"
#include "plugin/params/export_choices.h"

namespace orx::plugin {

// All zero but the major type and the subtype. videoEnabled and audioEnabled are the
// configuration's enables; videoSubtype and audioSubtype the target subtypes.
StreamMediaType TargetStreamType(ContainerChoice container, bool videoEnabled, bool audioEnabled,
                                 uint32_t videoSubtype, uint32_t audioSubtype);

}  // namespace orx::plugin
