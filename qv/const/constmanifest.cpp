/*
 * Keeps one list of file ids per manifest in memory, filled from a caller's array or from a
 * profile file, and hands the lists out by pointer. Loading goes through the same setter as direct
 * callers, so both replace a list whole.
 */
#include "qv/const/constmanifest.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"

// The manifests name files of the game data, which come with the data
// itself: a data set gives them in a manifest file, and without one they are
// empty, so asking for them fetches nothing.
namespace {

CArray<uint32_t>& Manifest(unsigned manifest) {
    static CArray<uint32_t> s_manifests[CONST_MANIFESTS];
    return s_manifests[manifest];
}

}  // namespace

// The pointer leads into the stored list, so it is good only until the next ConstManifestSet for
// that manifest.
const uint32_t* ConstManifestGet(unsigned manifest, unsigned* count) {
    ASSERT(count);
    // Gives an empty manifest a non-null pointer; its single 0 is not counted, as *count is 0
    // then.
    static const uint32_t s_none[1] = {0};
    switch (manifest) {
        case 0:
        case 1:
        case 2: {
            const CArray<uint32_t>& ids = Manifest(manifest);
            *count = ids.Count();
            return ids.Count() ? ids.Ptr() : s_none;
        }
        default:
            ASSERT_SWITCH(manifest);
    }
}

void ConstManifestSet(unsigned manifest, const uint32_t* ids, unsigned count) {
    ASSERT(manifest < CONST_MANIFESTS);
    ASSERT(ids || !count);
    CArray<uint32_t>& list = Manifest(manifest);
    list.Clear();
    list.Append(ids, count);
}

bool ConstManifestLoad(const char16_t* path) {
    HProfile profile = ProfileCreate();
    bool ok = ProfileLoad(profile, path);
    if (ok) {
        static const char16_t* const s_keys[CONST_MANIFESTS] = {u"0", u"1", u"2"};
        for (unsigned m = 0; m < CONST_MANIFESTS; ++m) {
            // Starts empty for each manifest, so a key without ids empties the list an earlier
            // load left, while a file that fails to load leaves the lists as they were.
            CArray<uint32_t> ids;
            for (unsigned i = 0; i < CONST_MANIFEST_MAX_IDS; ++i) {
                unsigned id = ProfileGetUnsigned(profile, u"Manifest", s_keys[m], 0, i);
                if (!id)
                    break;
                ids.Add(id);
            }
            ConstManifestSet(m, ids.Ptr(), ids.Count());
        }
    }
    HandleClose(profile);
    return ok;
}

uint32_t ConstManifestGetLimit() {
    return 381143;
}

uint32_t ProgramGetFileId() {
    return ConstManifestGetLimit();
}
