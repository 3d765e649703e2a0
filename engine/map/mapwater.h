// The water plane's own numbers: its four waves, the textures it makes for
// itself (fresnel ramp, perturbation map, sun glint spot) and the size of
// its reflection target. The plane's model, materials and passes build on
// these.
#pragma once

#include <cstdint>
#include <string>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/img/img.h"

inline constexpr unsigned MAP_WATER_TEXTURE_SIDE = 256;
inline constexpr unsigned MAP_WATER_FRESNEL_ROWS = 4;

// Advances the process-wide wave phases (each wrapped at 2 pi) and gives
// the wave: sum of sin(phase i) x (i - 1) x 0.25, within -1.5 .. 1.5.
float MapWaterAdvanceWaves(float elapsed);
// The plane's z for a wave: wave x 2 x w1 - w0.
float MapWaterLevel(float wave, float w0, float w1);
// For tests: the phases back to 0.
void MapWaterResetWaves();

// One level of the fresnel ramp: width alpha bytes (every row the same),
// floor(255 / (1 + j / width)^8).
void MapWaterFresnelRow(unsigned width, uint8_t* out);
// One level of the perturbation map: side x side texels of two signed
// bytes (the cosines', then the sines' sum) at amplitude e.
void MapWaterPerturbationLevel(unsigned side, float amplitude, int8_t* out);
// One level of the glint spot: side x side luminance bytes,
// (1 - d / 0.6)^8 x 255 clamped, d the distance from the middle in
// texture units.
void MapWaterSpecularLevel(unsigned side, uint8_t* out);

// The reflection target's size for the quality (0 low, 1 high), the video
// memory and the device's width and height: high falls to low below
// 64 MiB; 0 x 0 unless both sides are at least 2.
Coord2u MapWaterTargetSize(unsigned quality, uint32_t videoMemory, uint32_t width, uint32_t height);

// The Water chunk: its reflection quality (an empty payload: high; version
// 1 and a quality byte: that, non-zero as 1; anything else: low) and its 32
// noise frame names. A list of fewer than 32 names, or with an empty one,
// gives none (the frames are then solid grey), logged at severity 2.
inline constexpr unsigned MAP_WATER_NOISE_FRAMES = 32;
struct MapWaterChunk {
    unsigned reflectQuality;
    std::u16string frames[MAP_WATER_NOISE_FRAMES];  // all empty when the list did not serve
    bool hasFrames;
};
void MapWaterReadChunk(unsigned bytes, const void* data, const char16_t* names, MapWaterChunk* out);

// The technique the settings ask for: 1; 2 with a detail scale (w3 > 0);
// with a fresnel value (w7 > 0) 4 when there is a specular strength (w8),
// else 3.
unsigned MapWaterDesiredTechnique(float w3, float w7, float w8);
// Clears the capability flags (one per technique 0 to 4) the device's
// metric 19 rules out: 1 to 4 without bit 0x80000, 3 and 4 without both
// 0x8000 and 0x800000.
void MapWaterApplyCaps(uint32_t caps, bool capable[5]);
// From the desired technique down to 1 the first that is capable and that
// the device accepts (a refused one loses its capability flag); else 0.
template <class Accept>
unsigned MapWaterChooseTechnique(unsigned desired, bool capable[5], Accept accepts) {
    for (unsigned t = desired < 4 ? desired : 4; t >= 1; --t) {
        if (!capable[t])
            continue;
        if (accepts(t))
            return t;
        capable[t] = false;
    }
    return 0;
}

// The water disc: a centre and 16 rings of 24 vertices (the last
// repeating the first) at (i / 15)^2 x the far distance, facing up.
inline constexpr unsigned MAP_WATER_DISC_VERTICES = 1 + 16 * 24;
inline constexpr unsigned MAP_WATER_DISC_INDICES = 3 * 24 + 15 * 23 * 6;
struct MapWaterVertex {  // position and normal
    float x, y, z;
    float nx, ny, nz;
};
void MapWaterBuildDisc(float farDistance, MapWaterVertex* vertices, uint16_t* indices);

// The factor of a pattern or detail transform: the inverse of its uniform
// scale, or 1 (the identity) for a scale of 0 or one that is not finite
// (the settings' values arrive unchecked).
float MapWaterInverseScale(float scale);
// The sun glint's centre on the screen from the clip-space image of the
// sun's reflection (x, y, w): false when it lies behind the eye (w not
// above 0; its division would mirror it onto the water or divide by 0) or
// is not finite; the glint then goes off the screen.
bool MapWaterGlintCentre(float x, float y, float w, float* sx, float* sy);
// Where the glint goes when it has no centre: far outside the screen.
inline constexpr float MAP_WATER_GLINT_AWAY = 1e6f;

// ------------------------------------------------------------ the plane
struct CMapWater;

// Techniques: 0 a plain pattern; 1 reflection with animated noise; 2 with
// a detail map; 3 a fresnel shader; 4 with the sun's glint. 5: not built,
// the next update builds.
inline constexpr unsigned MAP_WATER_REBUILD = 5;
// Whether the technique draws the reflection target.
inline bool MapWaterUsesReflection(unsigned technique) { return technique >= 1 && technique <= 4; }

// The map's water plane.
struct CMapWater {
    uint32_t constantIds[4] = {};  // waterAbsorption, waterFresnel, waterPattern, waterSpecularColor
    bool capable[5] = {true, true, true, true, true};
    uint32_t absorptionColor = 0xC0C0C0C0;
    float farDistance = 28072.0f;  // not the plane's, so the first update builds
    std::u16string frames[MAP_WATER_NOISE_FRAMES];  // noise frame names, all empty for none
    std::u16string textureA;  // the pattern's file, empty for none
    std::u16string textureB;  // the perturbation's file, empty for the made one
    unsigned reflectQuality = 0;
    float level = 0;
    unsigned technique = MAP_WATER_REBUILD;
    // The build's textures (null when not built).
    HGrTexture absorption = nullptr;
    HGrTexture fresnel = nullptr;
    HGrTexture noise[MAP_WATER_NOISE_FRAMES] = {};
    HGrTexture pattern = nullptr;
    HGrTexture perturbation = nullptr;
    HGrTexture target = nullptr;  // the reflection's, with its size
    Coord2u targetSize{0, 0};
    HGrTexture specular = nullptr;
    // The build: the material drawn, technique 1's noise frames (frame 0
    // is the one it validates), the model and the four programs (pixel and
    // vertex of the one-pass technique, then of the glint's second pass).
    HGrMaterial material = nullptr;
    HGrMaterial frameMaterials[MAP_WATER_NOISE_FRAMES] = {};
    HGrModel model = nullptr;
    HHandle programs[4] = {};
    bool visible = true;
};

// What the environment hands the water every frame: w0 the altitude (the
// plane's base z is -w0), w1 wave height, w2 noise scale, w3 detail scale,
// w4 detail speed, w5 pattern scale, w6 pattern speed, w7 fresnel, w8
// specular strength, w9 glint size; the disc's radius; the horizontal wind
// direction; colour A the absorption and colour B the surface (ARGB).
inline constexpr float MAP_WATER_FAR_DISTANCE = 33941.0f;
struct MapWaterValues {
    float w[10];
    float farDistance;
    float windX, windY;
    uint32_t colorA, colorB;
};

// A plane without a Water chunk (low reflection quality); a created one
// then takes the chunk's payload and double-terminated name list.
CMapWater* MapWaterCreate();
bool MapWaterLoad(CMapWater* water, unsigned bytes, const void* data, const char16_t* names);
void MapWaterDestroy(CMapWater* water);
float MapWaterGetLevel(const CMapWater* water);
// A new quality (non-zero is high) drops what was built.
void MapWaterSetReflectQuality(CMapWater* water, unsigned quality);
// The environment's texture names (null or empty for none): what was built
// is dropped.
void MapWaterSetTextureA(CMapWater* water, const char16_t* name);
void MapWaterSetTextureB(CMapWater* water, const char16_t* name);
// The frame: the waves move the level, the technique is chosen, and
// *reflectionNeeded tells whether the reflection pass has anything to give
// (a technique with the target, colour A not clear, colour B not opaque).
void MapWaterUpdate(CMapWater* water, float elapsed, const CVector3& focus, const CVector3& sunDirection,
                    uint32_t sunColor, const MapWaterValues& values, int32_t* reflectionNeeded);

// Chooses the technique and builds what it draws: anew for a new capable
// technique or radius (everything made again), else only the materials and
// model when a technique with the reflection finds its target re-created.
// Nothing without a device.
void MapWaterBuild(CMapWater* water, const MapWaterValues& values);
// The frame's state of a built plane: colour and visibility, its place at
// the level, the pattern, reflection, glint and detail transforms, the
// absorption colour, the shader constants and the noise frame.
void MapWaterApply(CMapWater* water, float elapsed, const CVector3& focus, const CVector3& sunDirection,
                   uint32_t sunColor, const MapWaterValues& values);
// Appends the plane's model when it is visible.
void MapWaterRender(CMapWater* water, CArray<HHandle>* renderList);
// For tests: the process-wide scroll offsets and noise clock back to 0.
void MapWaterResetScroll();

// The glint's texture matrix from the view's half extents at distance 1:
// view-space points, divided by their depth (row 2), onto the screen and
// from there onto the spot centred on the screen point (cx, cy) and
// scaled by 1 / (2 x size); a size of 0 or not finite leaves it unscaled.
void MapWaterGlintMatrix(float extentX, float extentY, float cx, float cy, float size, GrMatrix* out);
// A scrolling map of the ground plane: u, v = scale x (x, y) + offset, of
// world points (the caller puts the inverse view before it). A scale of 0
// or not finite maps at scale 1.
void MapWaterPlaneMatrix(float scale, float offsetX, float offsetY, GrMatrix* out);

// Makes the textures the plane lacks on the device: absorption (colour A,
// its alpha kept in 1 .. 254), fresnel, noise frames (solid grey without
// names), pattern (texture A, else solid black), perturbation (texture B,
// else made), specular, and the reflection target for the quality and the
// device (kept when its size stays). True when the target was made anew.
bool MapWaterBuildTextures(CMapWater* water, uint32_t colorA);
// The reflection target for the quality and the device, made anew only
// when its size changed: true when it was.
bool MapWaterBuildTarget(CMapWater* water);
// Releases every texture of the build.
void MapWaterReleaseTextures(CMapWater* water);

// Draws the models into the reflection target with its depth buffer,
// clipped to what lies above the plane (the plane (0, 0, -1, level + 1)),
// then gives drawing back to the device without clip planes. Nothing
// without a target.
void MapWaterRenderReflection(CMapWater* water, unsigned count, const HHandle* models);

