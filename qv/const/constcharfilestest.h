// Test access to the character views' file tables (test support,
// constcharfiles_testsupport.cpp: the tests link it, the program does not).
#pragma once

#include <cstdint>

#include "qv/const/constcharfiles.h"

// Puts files in the weapon table's place until set again; null gives the
// table's own placeholders back.
void ConstCharTestSetWeaponFiles(const ConstCharWeaponFiles* files);
// The same for the footstep ghosts, CONST_CHAR_FOOTSTEP_GHOSTS files.
void ConstCharTestSetFootstepGhosts(const uint32_t* files);
// The same for the splash tables (null: the data's files again).
void ConstCharTestSetSplashFiles(const uint32_t (*files)[CONST_CHAR_WATER_TYPES]);
