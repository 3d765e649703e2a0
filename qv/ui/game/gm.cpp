#include "qv/ui/game/gm.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"

namespace {

float s_fov;
float s_rotationSpeed = 1;
bool s_context;
unsigned s_resets;

// The skill list's filter (16), sort method (17) and view mode (18): the
// pairs are ours, the first is the default.
const PrefMapPair s_mapRarity[] = {{0, 0}, {1, 1}, {2, 2}};
const PrefMapPair s_mapSort[] = {{2, 0}, {0, 1}, {1, 2}, {3, 3},
                                 {4, 4}, {5, 5}, {6, 6}, {7, 7}};
const PrefMapPair s_mapViewMode[] = {{1, 0}, {0, 1}, {2, 2}};

}  // namespace

void GmCamSetFov(float fov) {
    s_fov = fov;
}
void GmCamSetRotationSpeed(float factor) {
    s_rotationSpeed = factor;
}
float GmCamGetFov() {
    return s_fov;
}
float GmCamGetRotationSpeed() {
    return s_rotationSpeed;
}

void GmContextCreate() {
    ASSERT_TEXT(!s_context, "!s_gmContext");
    s_context = true;
}
void GmContextDestroy() {
    s_context = false;
}
void GmContextReset() {
    ++s_resets;
}
bool GmContextExists() {
    return s_context;
}
unsigned GmContextGetResetCount() {
    return s_resets;
}

void GmGetPrefMapping(unsigned pref, const PrefMapPair** table, unsigned* count) {
    *table = nullptr;
    *count = 0;
    switch (pref) {
        case PREF_VALUE_SKILL_LIST_FILTER_RARITY:
            *table = s_mapRarity;
            *count = 3;
            break;
        case PREF_VALUE_SKILL_LIST_SORT_METHOD:
            *table = s_mapSort;
            *count = 8;
            break;
        case PREF_VALUE_SKILL_LIST_VIEW_MODE:
            *table = s_mapViewMode;
            *count = 3;
            break;
        default:
            break;
    }
}
