// Composite textures: the texture cache every composite shares, the
// component (one part of a composed character with its four textures and
// two colours), the blits of part textures into a model's blit textures,
// and the drawing of guild emblems and team colours. Game thread only.
//
// The cache holds one texture per archive file and resolution: a
// half-resolution request (flag 1) is keyed with bit 31 and reads the
// part's half-resolution twin (file N + 1), or the full file less its top
// level (flags 3). A full-resolution request (flag 2) whose file has not
// arrived yet answers the twin doubled as a pending placeholder, replaced
// by the first full request after the file arrived. NPC skins have a table
// of their own, keyed by character class.
//
// Every graphics and model call goes through one table of operations, the
// graphics core's and the model system's unless a test puts a recording
// double in their place.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/gr/img/img.h"
#include "qv/composite/compblit.h"

using HModel = HHandle;
struct GuildEmblem;

inline constexpr uint32_t COMPOSITE_TEX_HALF = 0x1;  // half resolution (the twin, or the file less a level)
inline constexpr uint32_t COMPOSITE_TEX_FULL = 0x2;  // full resolution, a placeholder while the file is missing
inline constexpr uint32_t COMPOSITE_TEX_KEY_HALF = 0x80000000u;
inline constexpr uint32_t COMPOSITE_TEX_FILE_FLAGS = 64;  // textures the composites may modify
inline constexpr unsigned COMPOSITE_COMPONENT_TEXTURES = 4;

// The graphics and model operations composite textures use.
struct CompositeGrOps {
    HGrTexture (*textureCreateFromFile)(const char16_t* fileName, unsigned flags);
    HGrTexture (*textureCreate)(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels, unsigned flags);
    HGrTexture (*textureCreateEmpty)(unsigned format, Coord2u dims, unsigned levels, unsigned flags);
    HGrTexture (*textureCreateReference)(HGrTexture texture);
    void (*textureAdjust)(HGrTexture texture, float brightness, float contrast, float hue, float saturation,
                          float lightness);
    void (*textureBlt)(HGrTexture dest, Coord2u destPos, HGrTexture source, ImgRect sourceRect,
                       unsigned sourceLevel, uint32_t mode);
    void (*textureBltAll)(HGrTexture dest, Coord2u destPos, HGrTexture source, uint32_t mode);
    void (*textureRemoveLevel)(HGrTexture texture, int invalidate);
    void (*textureUnpack)(HGrTexture texture, unsigned key);
    int (*imageLoadFile)(const char16_t* fileName, uint8_t*** bits, uint32_t** palette, unsigned* format,
                         Coord2u* dims, unsigned* levels);
    // Whether the default archive holds the file.
    bool (*fileExists)(uint32_t fileId);
    // A new handle on the model's blit texture, or none.
    HGrTexture (*modelGetBlitTexture)(HModel model, unsigned blitId);
    // A new handle on the blit texture the model file itself gives, or none.
    HGrTexture (*modelGetFileBlitTexture)(HModel model, unsigned blitId);
    HModel (*modelCreate)(const char16_t* fileName, const CVector3& position, uint32_t flags,
                          const HGrTexture* blitTextures);
    HModel (*modelCreateSkeletal)(const char16_t* fileName, const CVector3& position, uint32_t flags,
                                  const HGrTexture* blitTextures);
    HModel (*modelCreateBasic)(const char16_t* fileName, const CVector3& position);
    void (*modelSetGeometryByFileId)(HModel model, unsigned count, const uint32_t* fileIds, uint32_t* output);
    void (*modelLink)(HModel model, uint32_t key, HModel linked, uint32_t flags);
    void (*modelUnlink)(HModel model, uint32_t key, HModel linked);
    bool (*modelGetCylinder)(HModel model, unsigned index, float* radius, float* top, float* bottom);
    float (*modelGetFileScale)(HModel model);
    float (*modelGetScale)(HModel model);
    void (*modelSetScale)(HModel model, float scale);
    uint32_t (*modelGetFileFlags)(HModel model);
    bool (*modelIsBuilt)(HModel model);
    void (*modelSetRenderGroup)(HModel model, unsigned group);
    void (*modelSetVar)(HModel model, uint32_t key, int32_t value);
    void (*modelSetParam)(HModel model, unsigned index, const uint32_t value[4]);
    // The model file's interface image and its mask (new handles or none).
    void (*modelLoadUiTextures)(const char16_t* fileName, HGrTexture* image, uint32_t imageFlags, HGrTexture* mask,
                                uint32_t maskFlags);
    HGrTexture (*textureCreateSolidColor)(uint32_t argb);
    HHandle (*textureCubeCreateFromFile)(const char16_t* fileName, unsigned flags);
    bool (*mapIsLoaded)();
    // A new reference to the current map's environment cube, or none.
    HHandle (*mapGetEnvironmentCube)(unsigned index);
};
// Null puts the graphics core's and the model system's back.
void CompositeSetGrOps(const CompositeGrOps* ops);
const CompositeGrOps& CompositeGetGrOps();

// ---------------------------------------------------------------- the cache

// A new handle on the texture of file fileId (not 0) at the resolution the
// flags ask; *pending (may be null) tells whether it is a placeholder.
HGrTexture CompositeTexCacheGet(uint32_t fileId, uint32_t flags, bool* pending);
// The skin texture cached for an NPC class: a new handle, or none.
HGrTexture CompositeTexCacheGetSkin(uint32_t classId);
// Keeps a reference to texture as the class's skin (replacing one kept).
void CompositeTexCacheSetSkin(uint32_t classId, HGrTexture texture);
// Releases every entry of both tables.
void CompositeTexCachePurge();
unsigned CompositeTexCacheGetCount();

// ---------------------------------------------------------------- blits

// An empty modifiable texture of a blit's format and size at a resolution;
// flag 8 is added at resolution 1.
HGrTexture CompositeCreateBlitTexture(uint32_t blitId, uint32_t resolution, uint32_t flags);
// The emblem texture: blit 2's, modifiable.
HGrTexture CompositeCreateEmblemTexture(uint32_t resolution);

// The component's rectangles of source into the model's blit texture, each
// from where it lies in the component's bounds; nothing when the model has
// no such blit texture.
void CompositeBlitPlain(HModel model, HGrTexture source, uint32_t profession, uint32_t sex, uint32_t blitId,
                        uint32_t component, uint32_t resolution, uint32_t mode);
// The side of the square temporary texture a masked blit over bounds uses:
// the larger side rounded up to a power of two.
uint32_t CompositeBlitTempSize(const ImgRect& bounds);
namespace Composite {
// The same, coloured: with a mask, through a temporary texture over the
// component's bounds that takes the source, the mask as its alpha and the
// colour, laid over the source's rectangles; without one, through a
// coloured reference copy of the source.
void ITextureBlit(HModel model, HGrTexture source, uint32_t profession, uint32_t sex, uint32_t blitId,
                  uint32_t component, uint32_t resolution, uint32_t mode, const CompositeColorAdjust& color,
                  HGrTexture mask);
}  // namespace Composite

// ---------------------------------------------------------------- components

enum : uint32_t {
    COMPOSITE_COMP_DYE_0 = 0x1,       // texture 0 dyed through mask texture 1
    COMPOSITE_COMP_DYE_2 = 0x2,       // texture 2 dyed through mask texture 3
    COMPOSITE_COMP_HALF = 0x8,        // resolution 1
    COMPOSITE_COMP_OVERLAY = 0x10,    // geometry added over the base part's
    COMPOSITE_COMP_LOADING = 0x1E0,   // bit 5 + i: texture i still loading
    COMPOSITE_COMP_LOADING_SHIFT = 5,
};

struct CompositeComponent {
    uint32_t flags = 0;
    uint32_t fileOffset = 0;  // 0 for sex 0, 5 for sex 1
    uint32_t m_id = 0;        // composite id, 0 empty
    uint32_t geometry = 0;    // geometry file id, 0 none
    HGrTexture m_texture[COMPOSITE_COMPONENT_TEXTURES] = {};
    bool hasColorA = false;   // colour A tints texture 0
    bool hasColorB = false;   // colour B tints texture 2
    CompositeColorAdjust colorA{};
    CompositeColorAdjust colorB{};
};

// Empties the component and fills it from composite id (which must name a
// part) for a sex and resolution; *pending (may be null): textures still
// loading.
void CompositeComponentInit(CompositeComponent* component, uint32_t id, uint32_t sex, uint32_t resolution,
                            bool* pending);
// Asks again for the textures still loading; true while any still is.
bool CompositeComponentPoll(CompositeComponent* component);
// The geometry file (0 none); *overlay: whether it goes over the base part's.
uint32_t CompositeComponentGetGeometry(const CompositeComponent* component, bool* overlay);
// From a 5-byte skin or hair colour entry.
void CompositeComponentSetColorA(CompositeComponent* component, const uint8_t* entry);
void CompositeComponentSetColorB(CompositeComponent* component, const uint8_t* entry);
// An item's dye: both colours.
void CompositeComponentSetColor(CompositeComponent* component, const CompositeColorAdjust& color);
// Texture 2 into blit 0 (mode 1) and texture 0 into blit 1 (mode 0), dyed
// where the component has the mask flag and the colour.
void CompositeComponentApply(const CompositeComponent* component, HModel model, uint32_t profession, uint32_t sex,
                             uint32_t componentIndex, uint32_t resolution);
// Releases the textures and the colours; the component is empty.
void CompositeComponentReset(CompositeComponent* component);

// ---------------------------------------------------------------- emblems

// Draws a guild's tabard (emblem, 7 words: background, pattern and emblem
// colours, shape, pattern, emblem, style) and/or a team colour into target
// (an emblem texture). One of the two must be given.
void CompositeDrawEmblemInto(HGrTexture target, uint32_t resolution, uint32_t teamColorId, const GuildEmblem* emblem);
