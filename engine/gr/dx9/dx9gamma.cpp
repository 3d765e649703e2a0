// The full-screen gamma ramp from the gamma setting, and the haze values
// the shaders read.
#include <cmath>
#include <cstring>

#include "engine/gr/dx9/dx9priv.h"

using namespace win;

void Dx9GammaBuild(uint32_t metric, D3DGAMMARAMP* ramp) {
    // Single precision throughout: the ramp the card gets is the one the
    // settings always gave. The power is the correctly rounded single of the
    // single inputs, so no maths library's last bit changes a ramp.
    float gamma = metric ? float(metric) / 65536.0f : 1.0f;
    float exponent = 1.0f / gamma;
    for (unsigned i = 0; i < 256; ++i) {
        float base = float(i) / 255.0f;
        float v = float(std::pow(double(base), double(exponent))) * 65535.0f;
        auto entry = WORD(v);
        ramp->red[i] = ramp->green[i] = ramp->blue[i] = entry;
    }
}

void Dx9GammaApply(Dx9Context* context) {
    uint32_t metric = 0;
    if (!(context->adapter.devCaps & DX9_CAPS_GAMMA) || !context->device ||
        !context->callbacks.deviceGetModeMetric(context->deviceIndex, GR_METRIC_GAMMA, &metric))
        return;
    D3DGAMMARAMP current{}, ramp{};
    context->device->GetGammaRamp(0, &current);
    Dx9GammaBuild(metric, &ramp);
    // A ramp equal to the one in force may not be taken again by the
    // driver; one bit off makes sure it is.
    if (std::memcmp(&current, &ramp, sizeof ramp) == 0) {
        ramp.red[255] ^= 1;
        ramp.green[255] ^= 1;
        ramp.blue[255] ^= 1;
    }
    context->device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

uint32_t Dx9HazeSet(Dx9Context* context, const DdiCmdHaze* cmd) {
    float nearDistance = cmd->nearDistance, farDistance = cmd->farDistance;
    // On only with a depth range: far equal to near would divide by zero.
    context->hazeEnabled = farDistance != 0 && farDistance > nearDistance;
    if (!context->hazeEnabled)
        return DX9_OK;
    float span = farDistance - nearDistance;
    context->hazeParams[0] = nearDistance;
    context->hazeParams[1] = farDistance;
    context->hazeParams[2] = 1.0f / span;
    context->hazeParams[3] = farDistance / span;
    const float scale = 1.0f / 255.0f;
    context->hazeColorVec[0] = float(cmd->color >> 16 & 0xFF) * scale;
    context->hazeColorVec[1] = float(cmd->color >> 8 & 0xFF) * scale;
    context->hazeColorVec[2] = float(cmd->color & 0xFF) * scale;
    context->hazeColorVec[3] = 1.0f;
    context->hazeColor = cmd->color;
    return DX9_OK;
}

uint32_t Dx9HazeHeightSet(Dx9Context* context, const DdiCmdHazeHeight* cmd) {
    if (context->adapter.compatFlags & COMPAT_NO_HAZE_HEIGHT)
        return DX9_OK;
    float low = cmd->lower, high = cmd->upper;
    context->hazeHeightEnabled = high > low;
    if (context->hazeHeightEnabled) {
        float span = high - low;
        context->hazeHeightParams[0] = low;
        context->hazeHeightParams[1] = 1.0f / (2.0f * span);
        context->hazeHeightParams[2] = 1.0f / span;
        context->hazeHeightParams[3] = high / span;
    }
    return DX9_OK;
}
