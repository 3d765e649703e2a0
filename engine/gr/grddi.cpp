// The driver side of the core: the entries by interface id and the callback
// table whose address goes to the back end in every device creation.
#include <cstdarg>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grcube.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grpriv.h"

namespace {

// Interface 1 until the Direct3D 9 back end registers: there is no back end.
uint32_t NoBackEnd(uint32_t, uint32_t, const void*) {
    // The arguments are ignored, so any result pointers inside the command bytes stay unwritten
    // and the caller has only the answer to go by.
    return DDI_NO_BACK_END;
}

// Indexed directly by interface id; slot 0 is null because no interface has that id. The
// initialisers are constant addresses, so the table is filled before any start-up constructor runs
// and an early registration isn't overwritten.
DdiExecuteProc s_entries[GR_INTERFACES] = {nullptr, NoBackEnd, GrStubDdiExecute};

// Filled by position, so the order must match the fields of DdiCallbacks. The compiler rejects a
// swap only where signatures differ: slots 11 and 12 share one and could trade places unnoticed.
const DdiCallbacks s_callbacks = {
    DdiTextureSetGetTextures,   // 0
    DdiDebugMessage,            // 1
    DdiDeviceGetConstants,      // 2
    DdiDeviceGetModeMetric,     // 3
    DdiDeviceGetMode,           // 4
    DdiDeviceGetParentWindow,   // 5
    DdiDeviceGetTitle,          // 6
    DdiDeviceSetModeMetric,     // 7
    DdiDeviceSetMode,           // 8
    DdiDeviceReportReset,       // 9
    DdiGeometryGetFvf,          // 10
    DdiGeometryGetIndexCount,   // 11
    DdiGeometryGetVertexCount,  // 12
    DdiGeometryOutput,          // 13
    DdiVertexPlaneDistances,    // 14
    DdiVertexConvert,           // 15
    DdiGeosetGetIndices,        // 16
    DdiGeosetGetVertices,       // 17
    GrIdMark,                   // 18
    DdiModelGetTag,             // 19
    DdiPerfCounterAdd,          // 20
    DdiPerfGraphGetInfo,        // 21
    DdiPerfGraphSetToggle,      // 22
    DdiMaterialGetPass,         // 23
    DdiMaterialConstantRegister,  // 24
    DdiMaterialConstantGetName,   // 25
    DdiShaderGetBinary,         // 26
    DdiPixelProgramGetData,     // 27
    DdiVertexProgramGetData,    // 28
    DdiMaterialIsBinary,        // 29
    DdiTextureReleaseBits,      // 30
    DdiTextureBlt,              // 31
    DdiTextureBltRect,          // 32
    DdiTextureCubeBlt,          // 33
    DdiTextureGetInfo,          // 34
    DdiTextureGetFormat,        // 35
    DdiTextureGetType,          // 36
    DdiTextureIsValid,          // 37
    GrFrustumGetMatrices,       // 38
    GrFrustumGetBoneDepthPlanes,  // 39
    DdiModelGetBoneMatrices,       // 40
    DdiModelGetBoneMatrices4x4,    // 41
    DdiModelGetPerturbMatrices,    // 42
    DdiModelGetTextureMatrices,    // 43
};

}  // namespace

// Fills slot 1 so that the back end can call it without a null test; the variadic arguments are
// never read.
void DdiDebugMessage(const char*, uint32_t, const char*, ...) {}

uint32_t GrStubDdiExecute(uint32_t, uint32_t, const void*) {
    return DDI_NOT_SUPPORTED;
}

void GrDdiSetEntry(uint32_t interfaceId, DdiExecuteProc proc) {
    ASSERT(interfaceId == GR_INTERFACE_DX9 || interfaceId == GR_INTERFACE_STUB);
    // Null selects the default, so slots 1 and 2 always hold something callable: after a null for
    // interface 1, its commands answer 5 again.
    if (!proc)
        proc = interfaceId == GR_INTERFACE_DX9 ? NoBackEnd : GrStubDdiExecute;
    s_entries[interfaceId] = proc;
}

DdiExecuteProc GrDdiGetEntry(uint32_t interfaceId) {
    // Id 0 is below GR_INTERFACES too, so a plain bound check would let the null slot through.
    ASSERT(interfaceId == GR_INTERFACE_DX9 || interfaceId == GR_INTERFACE_STUB);
    // This is a copy of the pointer: a later GrDdiSetEntry doesn't change one already fetched.
    return s_entries[interfaceId];
}

const DdiCallbacks* GrDdiGetCallbacks() {
    // The table is constant and has static storage, so the address is the same on each call.
    return &s_callbacks;
}
