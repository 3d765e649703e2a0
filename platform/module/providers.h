// The modules that the program's own stand-ins provide: the start-up list
// of the module table (module.cpp) registers each of these, in this order.
#pragma once

#include "platform/module/module.h"

namespace win {

ModuleDesc ImmModuleDesc();   // "imm32.dll" (platform/ime)
ModuleDesc D3d9ModuleDesc();  // "d3d9.dll" (platform/d3d9)
ModuleDesc PortalModuleDesc();  // "QvLoginClient.dll" (platform/portal)
ModuleDesc DsoundModuleDesc();  // "dsound.dll" (platform/dsound)
// The stand-in's sound driver, "drivers\qvmix.sys" under the system folder,
// with its version resource (platform/dsound).
ModuleDesc DsoundDriverModuleDesc();
// Not in the start-up list: the program has no "ddraw.dll" unless a test
// registers it (platform/d3d9).
ModuleDesc DdrawModuleDesc();

}  // namespace win
