// Files of the tests' choosing in the character views' file tables
// (constcharfilestest.h). Test support: the tests and fuzz targets link it,
// the program does not. Their links wrap ConstCharGetWeaponFiles and
// ConstCharGetFootstepGhost (the link options come with this library,
// under the functions' mangled names), so every reader meets the files set.
#include <optional>

#include "qv/const/constcharfiles.h"
#include "qv/const/constcharfilestest.h"

// The accessors themselves, and their stand-ins in the links (the table's
// by its symbol's name: a reference is no C type).
const ConstCharWeaponFiles& ConstCharRealWeaponFiles() asm("__real__Z23ConstCharGetWeaponFilesv");
const ConstCharWeaponFiles& ConstCharWrapWeaponFiles() asm("__wrap__Z23ConstCharGetWeaponFilesv");
extern "C" uint32_t __real__Z25ConstCharGetFootstepGhostj(unsigned ground);
extern "C" uint32_t __wrap__Z25ConstCharGetFootstepGhostj(unsigned ground);
extern "C" uint32_t __real__Z22ConstCharGetSplashFilejj(unsigned table, unsigned waterType);
extern "C" uint32_t __wrap__Z22ConstCharGetSplashFilejj(unsigned table, unsigned waterType);

namespace {

std::optional<ConstCharWeaponFiles> s_constCharTestWeapons;
std::optional<uint32_t> s_constCharTestGhosts[CONST_CHAR_FOOTSTEP_GHOSTS];
bool s_constCharTestSplashSet = false;
uint32_t s_constCharTestSplash[CONST_CHAR_SPLASH_TABLES][CONST_CHAR_WATER_TYPES];

}  // namespace

const ConstCharWeaponFiles& ConstCharWrapWeaponFiles() {
    return s_constCharTestWeapons ? *s_constCharTestWeapons : ConstCharRealWeaponFiles();
}

uint32_t __wrap__Z25ConstCharGetFootstepGhostj(unsigned ground) {
    // The real accessor checks the index first.
    const uint32_t file = __real__Z25ConstCharGetFootstepGhostj(ground);
    return s_constCharTestGhosts[ground] ? *s_constCharTestGhosts[ground] : file;
}

uint32_t __wrap__Z22ConstCharGetSplashFilejj(unsigned table, unsigned waterType) {
    const uint32_t file = __real__Z22ConstCharGetSplashFilejj(table, waterType);
    return s_constCharTestSplashSet ? s_constCharTestSplash[table][waterType] : file;
}

void ConstCharTestSetWeaponFiles(const ConstCharWeaponFiles* files) {
    if (files)
        s_constCharTestWeapons = *files;
    else
        s_constCharTestWeapons.reset();
}

void ConstCharTestSetFootstepGhosts(const uint32_t* files) {
    for (unsigned i = 0; i < CONST_CHAR_FOOTSTEP_GHOSTS; ++i)
        if (files)
            s_constCharTestGhosts[i] = files[i];
        else
            s_constCharTestGhosts[i].reset();
}

void ConstCharTestSetSplashFiles(const uint32_t (*files)[CONST_CHAR_WATER_TYPES]) {
    s_constCharTestSplashSet = files != nullptr;
    for (unsigned t = 0; t < CONST_CHAR_SPLASH_TABLES; ++t)
        for (unsigned w = 0; w < CONST_CHAR_WATER_TYPES; ++w)
            s_constCharTestSplash[t][w] = files ? files[t][w] : 0;
}
