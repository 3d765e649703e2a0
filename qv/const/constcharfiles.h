// The archive files the character views show beside a character's own
// model: the forms, the shown weapons, the swing trail, the mission and
// status props, the level-up and stop ghosts, the ghosts the controlled
// character's steps leave on some grounds, and its splash and ripple in
// water. The data set has only the splash and the ripple: every other entry
// is a placeholder 0, which shows nothing. The tables never change, so any
// thread may read them.
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_CHAR_FORMS = 7;
inline constexpr unsigned CONST_CHAR_SHOWN_WEAPONS = 9;
// The grounds whose steps leave a ghost: surfaces 4, 44, 24 and 48, in
// that order.
inline constexpr unsigned CONST_CHAR_FOOTSTEP_GHOSTS = 4;

struct ConstCharWeaponFiles {
    uint32_t forms[CONST_CHAR_FORMS];
    uint32_t shown[CONST_CHAR_SHOWN_WEAPONS];
    uint32_t trail;
    uint32_t missionProp;
    uint32_t levelGhost;
    uint32_t statusProp;
    uint32_t stopGhost;
};

const ConstCharWeaponFiles& ConstCharGetWeaponFiles();
// The footstep ghost's file of ground index (below
// CONST_CHAR_FOOTSTEP_GHOSTS; 0: none).
uint32_t ConstCharGetFootstepGhost(unsigned ground);

// The controlled character's water effects by the map's water type (below
// CONST_CHAR_WATER_TYPES): table 0 the splash, an effect bound to it, table
// 1 the ripple that stays round it while it wades (0: none). The data set's
// files, one pair for every kind.
inline constexpr unsigned CONST_CHAR_SPLASH_TABLES = 2;
inline constexpr unsigned CONST_CHAR_WATER_TYPES = 4;
inline constexpr uint32_t CONST_CHAR_SPLASH_FILE = 0x4000137;
inline constexpr uint32_t CONST_CHAR_SPLASH_RIPPLE_FILE = 0x400013A;
uint32_t ConstCharGetSplashFile(unsigned table, unsigned waterType);
