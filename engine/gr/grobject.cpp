// Material lookups.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtex.h"

CGrMaterial::~CGrMaterial() {
    // The hook, if set, runs before the parts are released.
    if (GrTestNoteForget)
        GrTestNoteForget(this);
    IGrMaterialReleaseParts(this);
}

CGrMaterial* GrMaterialLookup(HGrMaterial material) {
    auto* ptr = static_cast<CGrMaterial*>(HandleGetObject(material, GR_KEY_MATERIAL));
    // A failed lookup asserts here, not at the caller's first use.
    ASSERT_TEXT(ptr, "materialPtr");
    return ptr;
}

