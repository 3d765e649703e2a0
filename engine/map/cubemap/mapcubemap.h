// The map's environment cube textures, sampled at points of the map. A
// model asks for the cube nearest to it; the character preview for the
// first sample when it is flagged. Without samples a neutral grey cube
// answers. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrTextureCube = HHandle;

inline constexpr uint32_t MAP_CUBEMAP_SIGNATURE = 0x45425543;  // "CUBE"
inline constexpr uint32_t MAP_CUBEMAP_VERSION = 2;
inline constexpr uint32_t MAP_CUBEMAP_FLAG_PREVIEW = 0x1;   // MapCubeMapGetFlagged may give it
inline constexpr uint32_t MAP_CUBEMAP_DEFAULT_COLOR = 0xff808080;
inline constexpr uint32_t MAP_CUBEMAP_BAD_COLOR = 0xffffffff;  // a sample whose image did not decode

struct MapCubeMapSample {
    CVector3 position;
    HGrTextureCube texture;
    uint32_t flags;
};

struct CMapCubeMap {
    CArray<MapCubeMapSample> samples{12};
    HGrTextureCube defaultTexture = nullptr;  // made at the first request without samples
};

CMapCubeMap* MapCubeMapCreate();
// The CubeMap chunk's payload; null on a format error. The dependency
// names are not used.
CMapCubeMap* MapCubeMapLoad(unsigned bytes, const void* data, const char16_t* names);
void MapCubeMapDestroy(CMapCubeMap* cubeMap);
// The texture of the sample nearest to the point (the earlier of equally
// near ones), else the default; not a new reference.
HGrTextureCube MapCubeMapGetTexture(CMapCubeMap* cubeMap, const CVector3& point);
// which 1: a new reference to the first sample's texture when that sample
// is flagged; anything else, or a null component, gives none.
HGrTextureCube MapCubeMapGetFlagged(const CMapCubeMap* cubeMap, unsigned which);
