// The shared figure lights' state (uicharmodel.cpp), for the module and
// its tests.
#pragma once

#include "engine/gr/grlight.h"

namespace uicharmodel {

inline constexpr unsigned UI_CHAR_LIGHTS = 2;
extern unsigned s_charLightRefCount;  // holders of the zone
extern HGrLightZone s_charLightZone;
extern HGrLight s_charLights[UI_CHAR_LIGHTS];
extern int s_charLightTextureMode;  // the model texture mode at the last acquire

}  // namespace uicharmodel
