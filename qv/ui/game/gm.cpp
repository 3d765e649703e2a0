#include "qv/ui/game/gm.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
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

int GmViewProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

void GmCameraGetSpawnView(const GmSpawnRecord& spawn, float facing, float eye[3], float target[3]) {
    constexpr float PITCH = 0.224f, DISTANCE = 400.0f, LIFT = 80.0f;
    target[0] = spawn.x;
    target[1] = spawn.y;
    target[2] = spawn.groundHeight - LIFT;
    const float c = std::cos(PITCH);
    eye[0] = target[0] - DISTANCE * c * std::cos(facing);
    eye[1] = target[1] - DISTANCE * c * std::sin(facing);
    eye[2] = target[2] - DISTANCE * std::sin(PITCH);
}

namespace {

unsigned s_iconRefs;
unsigned s_iconTrims;
unsigned s_iconsPreloaded;

}  // namespace

void SkillImageIconCacheAcquire() {
    ++s_iconRefs;
}
void SkillImageIconCacheRelease() {
    ASSERT_TEXT(s_iconRefs, "s_iconTextureCache");
    --s_iconRefs;
}
void SkillImageIconCacheTrim(unsigned keep) {
    (void)keep;
    ++s_iconTrims;
}
unsigned SkillImageIconCacheGetRefs() {
    return s_iconRefs;
}
unsigned SkillImageIconCacheGetTrims() {
    return s_iconTrims;
}
unsigned SkillImageIconCacheGetPreloaded() {
    return s_iconsPreloaded;
}
void Controls::SkillImage::PreloadIcons(unsigned count, const uint32_t* iconFileIds) {
    ASSERT_TEXT(s_iconRefs, "Controls::SkillImage::s_iconTextureCache");
    if (count)
        ASSERT_TEXT(iconFileIds, "iconFileIdFirst");
    s_iconsPreloaded += count;
}
void SkillImageIconCacheTestReset() {
    s_iconRefs = s_iconTrims = s_iconsPreloaded = 0;
}
