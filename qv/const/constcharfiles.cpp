/*
 * Looks up archive file ids in constant tables, with each index checked by an assertion before the
 * table is read.
 */
#include "qv/const/constcharfiles.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// Placeholders until the data set has the files.
constexpr ConstCharWeaponFiles s_constCharWeaponFiles = {};
constexpr uint32_t s_constCharFootstepGhosts[CONST_CHAR_FOOTSTEP_GHOSTS] = {};
// The file depends on the table alone: water type 3 of table 1 gives the same ripple file as water
// type 0.
constexpr uint32_t s_constCharSplashFiles[CONST_CHAR_SPLASH_TABLES][CONST_CHAR_WATER_TYPES] = {
    {CONST_CHAR_SPLASH_FILE, CONST_CHAR_SPLASH_FILE, CONST_CHAR_SPLASH_FILE, CONST_CHAR_SPLASH_FILE},
    {CONST_CHAR_SPLASH_RIPPLE_FILE, CONST_CHAR_SPLASH_RIPPLE_FILE, CONST_CHAR_SPLASH_RIPPLE_FILE,
     CONST_CHAR_SPLASH_RIPPLE_FILE},
};

}  // namespace

// The reference is to static storage, so it stays valid for the whole run.
const ConstCharWeaponFiles& ConstCharGetWeaponFiles() {
    return s_constCharWeaponFiles;
}

// A result of 0 means no ghost, so callers have to test for it.
uint32_t ConstCharGetFootstepGhost(unsigned ground) {
    ASSERT_TEXT(ground < CONST_CHAR_FOOTSTEP_GHOSTS, "ground < CONST_CHAR_FOOTSTEP_GHOSTS");
    return s_constCharFootstepGhosts[ground];
}

uint32_t ConstCharGetSplashFile(unsigned table, unsigned waterType) {
    ASSERT_TEXT(table < CONST_CHAR_SPLASH_TABLES, "table < CONST_CHAR_SPLASH_TABLES");
    ASSERT_TEXT(waterType < CONST_CHAR_WATER_TYPES, "waterType < CONST_CHAR_WATER_TYPES");
    return s_constCharSplashFiles[table][waterType];
}
