#include "qv/const/constcharfiles.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// Placeholders until the data set has the files.
constexpr ConstCharWeaponFiles s_constCharWeaponFiles = {};
constexpr uint32_t s_constCharFootstepGhosts[CONST_CHAR_FOOTSTEP_GHOSTS] = {};

}  // namespace

const ConstCharWeaponFiles& ConstCharGetWeaponFiles() {
    return s_constCharWeaponFiles;
}

uint32_t ConstCharGetFootstepGhost(unsigned ground) {
    ASSERT_TEXT(ground < CONST_CHAR_FOOTSTEP_GHOSTS, "ground < CONST_CHAR_FOOTSTEP_GHOSTS");
    return s_constCharFootstepGhosts[ground];
}
