// Task records of the terrain's work queues. The queues and their scheduler
// come with the update code; the texturing steps already take their record.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"
#include "engine/map/terrain/trngrid.h"

namespace ITerrain {

struct TextureTask {
    uint32_t key = 0;
    CListLink link;
    TrnDims coord{};
    uint32_t phase = 0;  // 0 to 5
    uint32_t step = 0;   // the texturing code's step counter
};

}  // namespace ITerrain
