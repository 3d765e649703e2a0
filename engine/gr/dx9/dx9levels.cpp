// The graphics device's level converter (dx9levels.h).
#include "engine/gr/dx9/dx9levels.h"

#include "engine/gr/img/img.h"
#include "platform/d3d9/render.h"

using namespace win;

unsigned Dx9LevelGrFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8: return GR_FORMAT_ARGB8888;
    case D3DFMT_X8R8G8B8: return GR_FORMAT_XRGB8888;
    case D3DFMT_A4R4G4B4: return GR_FORMAT_ARGB4444;
    case D3DFMT_A1R5G5B5: return GR_FORMAT_ARGB1555;
    case D3DFMT_R8G8B8: return GR_FORMAT_RGB888;
    case D3DFMT_R5G6B5: return GR_FORMAT_RGB565;
    case D3DFMT_X1R5G5B5: return GR_FORMAT_RGB555;
    case D3DFMT_A8L8: return GR_FORMAT_AL88;
    case D3DFMT_A4L4: return GR_FORMAT_AL44;
    case D3DFMT_L8: return GR_FORMAT_L8;
    case D3DFMT_A8: return GR_FORMAT_A8;
    case D3DFMT_DXT1: return GR_FORMAT_DXT1;
    case D3DFMT_DXT2: return GR_FORMAT_DXT2;
    case D3DFMT_DXT3: return GR_FORMAT_DXT3;
    case D3DFMT_DXT4: return GR_FORMAT_DXT4;
    case D3DFMT_DXT5: return GR_FORMAT_DXT5;
    default: return GR_FORMATS;
    }
}

bool Dx9LevelConvert(D3DFORMAT format, UINT width, UINT height, size_t pitch,
                     const uint8_t* bytes, uint32_t* out) {
    unsigned gr = Dx9LevelGrFormat(format);
    if (gr == GR_FORMATS || !width || !height || width > 0xFFFF || height > 0xFFFF ||
        pitch > 0xFFFFFFFFu)
        return false;
    uint8_t* dest[1] = {reinterpret_cast<uint8_t*>(out)};
    const uint8_t* source[1] = {bytes};
    const uint32_t destPitch[1] = {width * 4};
    const uint32_t sourcePitch[1] = {uint32_t(pitch)};
    ImgBlt(dest, nullptr, GR_FORMAT_ARGB8888, destPitch, source, nullptr, gr, sourcePitch,
           Coord2u{width, height}, 1, 0, nullptr);
    if (gr == GR_FORMAT_A8) {
        // The library widens alpha alone to white; Direct3D 9 reads black.
        for (size_t i = 0, n = size_t(width) * height; i < n; ++i)
            out[i] &= 0xFF000000u;
    }
    return true;
}

void Dx9LevelConverterInstall() {
    D3dSetLevelConverter(Dx9LevelConvert);
}
