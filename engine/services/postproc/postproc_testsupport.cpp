// Post-processing's test support: tests hand in the pass materials that the
// program's own table would hold. The tests link it, the program does not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/services/postproc/postprocpass.h"

void PostProcTestSetPassMaterial(unsigned pass, const void* bytes, unsigned byteCount) {
    ASSERT(pass < POSTPROC_PASSES);
    g_postProcPassMaterials[pass] = PostProcPassMaterial{bytes, byteCount};
}
