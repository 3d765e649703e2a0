// The pass materials post-processing draws its full-screen passes with, one
// material file's bytes a pass (POSTPROC_PASS_*). Null bytes: the pass has
// none, and the device check finds post-processing unsupported. Whoever
// fills the table keeps the bytes alive while post-processing may draw.
#pragma once

#include "engine/services/postproc/postproctest.h"

struct PostProcPassMaterial {
    const void* bytes = nullptr;
    unsigned byteCount = 0;
};
extern PostProcPassMaterial g_postProcPassMaterials[POSTPROC_PASSES];
