#include "qv/const/constmanifest.h"

#include "base/os/win32/exe/errdump/errassert.h"

// The manifests name files of the game data, which come with the data
// itself; until a data set is configured here they are empty, and asking
// for them fetches nothing.
const uint32_t* ConstManifestGet(unsigned manifest, unsigned* count) {
    ASSERT(count);
    static const uint32_t s_none[1] = {0};
    switch (manifest) {
        case 0:
        case 1:
        case 2:
            *count = 0;
            return s_none;
        default:
            ASSERT_SWITCH(manifest);
    }
}

uint32_t ProgramGetFileId() {
    return 381143;
}
