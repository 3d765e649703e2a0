// The local preferences: named keys of the profile section "Prefs", kept as
// file 3 of the data archive. Flags are written as 0 or 1, enums as their
// index, values as unsigned numbers in client form, strings as text.
//
// The profile is a file the user may edit: what it holds goes through the
// same clamps as a client change, and an enum index beyond its table is
// taken as the current (default) index.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"
#include "qv/pref/prefpriv.h"

namespace {

const char16_t SECTION[] = u"Prefs";

void ProfilePath(char16_t* out, size_t chars) {
    const char16_t* path = PrefGetEnv().localPath;
    if (path && *path) {
        unsigned i = 0;
        for (; path[i] && i + 1 < chars; ++i)
            out[i] = path[i];
        out[i] = 0;
    } else {
        FileMakeArchivePathId(3, out);
    }
}

}  // namespace

bool PrefSaveLocal() {
    HProfile profile = ProfileCreate();
    for (unsigned id = 0; id < PREF_FLAGS; ++id) {
        const PrefFlagInfo& f = PrefFlagGetInfo(id);
        if (f.location == PREF_LOCATION_LOCAL)
            ProfileSetInt(profile, SECTION, f.name, PrefGetFlag(id) ? 1 : 0, 0);
    }
    for (unsigned id = 0; id < PREF_ENUMS; ++id) {
        const PrefEnumInfo& e = PrefEnumGetInfo(id);
        if (e.location == PREF_LOCATION_LOCAL)
            ProfileSetInt(profile, SECTION, e.name, int(PrefGetEnumIndex(id)), 0);
    }
    for (unsigned id = 0; id < PREF_VALUES; ++id) {
        const PrefValueInfo& v = PrefValueGetInfo(id);
        if (v.location == PREF_LOCATION_LOCAL)
            ProfileSetInt(profile, SECTION, v.name, int(PrefGetValue(id)), 0);
    }
    for (unsigned id = 0; id < PREF_STRINGS; ++id) {
        const PrefStringInfo& s = PrefStringGetInfo(id);
        if (s.location == PREF_LOCATION_LOCAL)
            ProfileSetString(profile, SECTION, s.name, PrefGetString(id), 0);
    }
    char16_t path[MAX_PATH];
    ProfilePath(path, MAX_PATH);
    bool saved = ProfileSave(profile, path);
    if (!saved)
        LogMsg(2, "Failed to write preferences file to archive.");
    HandleClose(profile);
    return saved;
}

void PrefLoadLocal() {
    char16_t path[MAX_PATH];
    ProfilePath(path, MAX_PATH);
    HProfile profile = ProfileCreate();
    if (!ProfileLoad(profile, path)) {
        HandleClose(profile);
        return;
    }
    for (unsigned id = 0; id < PREF_FLAGS; ++id) {
        const PrefFlagInfo& f = PrefFlagGetInfo(id);
        if (f.location == PREF_LOCATION_LOCAL)
            PrefStoreFlag(id, ProfileGetUnsigned(profile, SECTION, f.name, PrefGetFlag(id), 0),
                          false);
    }
    for (unsigned id = 0; id < PREF_ENUMS; ++id) {
        const PrefEnumInfo& e = PrefEnumGetInfo(id);
        if (e.location != PREF_LOCATION_LOCAL)
            continue;
        unsigned current = PrefGetEnumIndex(id);
        unsigned index = ProfileGetUnsigned(profile, SECTION, e.name, current, 0);
        if (index >= e.tableCount) {
            LogMsg(2, "Pref: enum index %u of %ls out of range", index, e.name);
            index = current;
        }
        PrefStoreEnumIndex(id, index, false);
    }
    for (unsigned id = 0; id < PREF_VALUES; ++id) {
        const PrefValueInfo& v = PrefValueGetInfo(id);
        if (v.location == PREF_LOCATION_LOCAL)
            PrefStoreMappedValue(
                id, ProfileGetUnsigned(profile, SECTION, v.name, PrefGetValue(id), 0), false);
    }
    for (unsigned id = 0; id < PREF_STRINGS; ++id) {
        const PrefStringInfo& s = PrefStringGetInfo(id);
        if (s.location == PREF_LOCATION_LOCAL)
            PrefStoreString(id, ProfileGetString(profile, SECTION, s.name, PrefGetString(id), 0),
                            false);
    }
    HandleClose(profile);
}
