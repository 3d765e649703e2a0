// The built-in shader constants: one id per name, shared by the generator,
// the shader cache, the shader objects and the draw constants.
#include <cstring>

#include "engine/gr/dx9/dx9shader.h"

namespace {

// Maps the names of the built-in shader constants to numeric ids and back, using one constant
// table and no other state. Going from name to id is a binary search, so a new entry has to be
// placed in strcmp order or names near it stop being found. Going from id to name is a plain scan
// that needs no order. An unknown name gives DX9_CONST_BUILTINS and an unknown id gives null.
struct ConstantName {
    const char* name;
    uint32_t id;
};

// Sorted by name in byte order: the lookup searches it.
constexpr ConstantName kNames[DX9_CONST_BUILTINS] = {
    {"grBones", 53},
    {"grCameraPosition", 47},
    {"grHazeColor", 50},
    {"grHazeHeight", 51},
    {"grHazeParams", 52},
    {"grLightAmbient", 6},
    {"grLightDirDiffuse0", 7},
    {"grLightDirDiffuse1", 8},
    {"grLightDirDiffuse2", 9},
    {"grLightDirDiffuse3", 10},
    {"grLightDirDiffuse4", 11},
    {"grLightDirDiffuse5", 12},
    {"grLightDirDiffuse6", 13},
    {"grLightDirDiffuse7", 14},
    {"grLightDirDir0", 15},
    {"grLightDirDir1", 16},
    {"grLightDirDir2", 17},
    {"grLightDirDir3", 18},
    {"grLightDirDir4", 19},
    {"grLightDirDir5", 20},
    {"grLightDirDir6", 21},
    {"grLightDirDir7", 22},
    {"grLightPtDiffuse0", 23},
    {"grLightPtDiffuse1", 24},
    {"grLightPtDiffuse2", 25},
    {"grLightPtDiffuse3", 26},
    {"grLightPtDiffuse4", 27},
    {"grLightPtDiffuse5", 28},
    {"grLightPtDiffuse6", 29},
    {"grLightPtDiffuse7", 30},
    {"grLightPtPos0", 31},
    {"grLightPtPos1", 32},
    {"grLightPtPos2", 33},
    {"grLightPtPos3", 34},
    {"grLightPtPos4", 35},
    {"grLightPtPos5", 36},
    {"grLightPtPos6", 37},
    {"grLightPtPos7", 38},
    {"grModelColor", 48},
    {"grProjection", 0},
    {"grTexTrans0", 39},
    {"grTexTrans1", 40},
    {"grTexTrans2", 41},
    {"grTexTrans3", 42},
    {"grTexTrans4", 43},
    {"grTexTrans5", 44},
    {"grTexTrans6", 45},
    {"grTexTrans7", 46},
    {"grTime", 49},
    {"grView", 1},
    {"grViewProj", 2},
    {"grWorld", 3},
    {"grWorldView", 4},
    {"grWorldViewProj", 5},
};

}  // namespace

// The prefix test reads left to right and stops at the first mismatch, so a name shorter than two
// characters is not read past its terminator.
uint32_t Dx9ShaderConstantLookup(const char* name) {
    if (!name || name[0] != 'g' || name[1] != 'r')
        return DX9_CONST_BUILTINS;
    // The first entry not below the name.
    unsigned lo = 0, hi = DX9_CONST_BUILTINS;
    // Entries before lo are below the name and entries from hi on are not, so the range shrinks
    // until both meet.
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (std::strcmp(kNames[mid].name, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The search can end past the last entry or on a greater neighbour, so equality is still
    // tested.
    if (lo < DX9_CONST_BUILTINS && std::strcmp(kNames[lo].name, name) == 0)
        return kNames[lo].id;
    return DX9_CONST_BUILTINS;
}

const char* Dx9ShaderConstantName(uint32_t id) {
    for (const ConstantName& entry : kNames) {
        if (entry.id == id)
            return entry.name;
    }
    return nullptr;
}
