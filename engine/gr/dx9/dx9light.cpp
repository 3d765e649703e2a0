// Light slots: command 29 copies a light of the core into one of the 32
// slots the draw code reads.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/dx9/dx9priv.h"

uint32_t Dx9LightSet(Dx9Context* context, const DdiCmdLight* cmd) {
    ASSERT_TEXT(cmd->slot < DX9_LIGHT_SLOTS, "lightIndex < arrsize(context->lights)");
    Dx9Light& light = context->lights[cmd->slot];
    light.type = cmd->lightType;
    std::memcpy(light.position, cmd->position, sizeof light.position);
    // The shaders read the colours as b, g, r.
    for (unsigned i = 0; i < 3; ++i) {
        light.diffuseColor[i] = cmd->color[2 - i];
        light.ambientColor[i] = cmd->color2[2 - i];
    }
    light.diffuseColor[3] = light.ambientColor[3] = 0;
    float range = cmd->farDistance;
    light.rangeScale = 32.0f / range;
    light.range = range > 1e19f ? 1e19f : range;
    return DX9_OK;
}
