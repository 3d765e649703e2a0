/*
 * Builds the textures that composite character models wear: it loads part textures, keeps them in
 * a shared cache, tints them and copies them into a model's blit textures. A component is filled
 * by CompositeComponentInit, may be given colours, and is drawn by CompositeComponentApply, while
 * CompositeComponentPoll swaps placeholders for full files once these exist. Guild emblems are
 * drawn layer by layer from the same cache. Texture and model calls go through a replaceable
 * function table. The cache holds its own reference to each texture and hands out duplicates, so
 * whoever gets a texture from it must close it.
 */
#include "qv/composite/comptex.h"

#include <algorithm>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "qv/composite/compdata.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/const/constcomposite.h"
#include "qv/const/constguild.h"
#include "qv/guild/guildcli.h"

namespace {

// Without a default archive the lookup is skipped and the file counts as missing, which sends
// CompositeTexCacheGet down its placeholder or missing-file path.
bool CompTexFileExists(uint32_t fileId) {
    return FileHasDefaultArchive() && FileExists(nullptr, fileId, 0);
}

HGrTexture CompTexModelBlitTexture(HModel model, unsigned blitId) {
    return ModelGetBlitTexture(model, blitId);
}

// The result starts as null, so a call that writes nothing to its last argument yields null
// instead of an indeterminate handle.
HGrTexture CompTexFileBlitTexture(HModel model, unsigned blitId) {
    HGrTexture file = nullptr;
    ModelGetBlitTexture(model, blitId, nullptr, &file);
    return file;
}

// The entries are positional and must follow the field order of CompositeGrOps. Neighbours such as
// CompTexModelBlitTexture and CompTexFileBlitTexture have the same signature, so swapping them
// would still compile and fetch the wrong texture.
const CompositeGrOps s_compGrCore = {
    GrTextureCreateFromFile, GrTextureCreate,    GrTextureCreateEmpty,     GrTextureCreateReference,
    GrTextureAdjust,         GrTextureBlt,       GrTextureBltAll,          GrTextureRemoveLevel,
    GrTextureUnpack,         GrImageLoadFile,    CompTexFileExists,        CompTexModelBlitTexture,
    CompTexFileBlitTexture, ModelCreate,       ModelCreateSkeletal,      ModelCreateBasic,
    ModelSetGeometryByFileId, ModelLink,         ModelUnlink,              ModelGetCylinder,
    ModelGetFileScale,       ModelGetScale,      ModelSetScale,            ModelGetFileFlags,
    ModelIsBuilt,            ModelSetRenderGroup, ModelSetSoundVar,         ModelSetParam,
    ModelLoadUiTextures,     GrTextureCreateSolidColor, GrTextureCubeCreateFromFile, MapIsLoaded,
    MapCubeMapGetFlagged,
};
const CompositeGrOps* s_compGr = &s_compGrCore;

// Divisor for blit coordinates, indexed by resolution: 0 keeps full size, 1 halves it.
constexpr uint32_t s_compScaleR[COMPOSITE_RESOLUTIONS] = {1, 2};
constexpr uint32_t COMPOSITE_BLIT_EMBLEM = 2;
constexpr uint32_t COMPOSITE_TEMP_FORMAT = GR_FORMAT_DXT5;
constexpr unsigned COMPOSITE_TEX_PATH_CHARS = 4;
// A twin larger than this per side is no part texture (the largest blit
// texture is 512 texels wide).
constexpr uint32_t COMPOSITE_TWIN_MAX = 1024;

struct CompTexEntry {
    // True while the texture is an enlarged half-size twin standing in for a full file that was
    // not there when it was requested.
    bool pending;
    HGrTexture texture;
};

// The file table and the skin table; each entry holds one reference.
struct CompTexCache {
    // Keyed by file id, with COMPOSITE_TEX_KEY_HALF added for half-size requests, so both sizes of
    // one file can be cached side by side.
    std::unordered_map<uint32_t, CompTexEntry> files;
    std::unordered_map<uint32_t, HGrTexture> skins;
};
CompTexCache s_compTexCache;

// Taking the array by reference fixes the buffer size at compile time, so a caller cannot pass a
// shorter one.
void CompTexPath(uint32_t fileId, char16_t (&path)[COMPOSITE_TEX_PATH_CHARS]) {
    CompositeDataMakePath(fileId, path, COMPOSITE_TEX_PATH_CHARS);
}

void CompTexAdjust(HGrTexture texture, const CompositeColorAdjust& adjust) {
    const float* v = adjust.values;
    s_compGr->textureAdjust(texture, v[0], v[1], v[2], v[3], v[4]);
}

CompositeColorAdjust CompTexAdjustOf(const ConstColorRecord& record) {
    CompositeColorAdjust adjust;
    std::copy(record.c, record.c + 5, adjust.values);
    return adjust;
}

// The half-resolution twin doubled, with one level more, as a placeholder
// for the full file; none when the twin is missing or does not decode.
HGrTexture CompTexLoadPlaceholder(uint32_t fileId) {
    // The twin is stored under the id that follows the full file's, so file 100 has its half-size
    // version in 101.
    char16_t path[COMPOSITE_TEX_PATH_CHARS];
    CompTexPath(fileId + 1, path);
    uint8_t** source = nullptr;
    // GR_FORMATS is out of range on purpose: if the loader leaves the format unset, the check
    // below rejects the picture.
    unsigned format = GR_FORMATS, levels = 0;
    Coord2u dims{};
    if (!s_compGr->imageLoadFile(path, &source, nullptr, &format, &dims, &levels) || !source ||
        format >= GR_FORMATS || dims.x < 4 || dims.y < 4 || dims.x > COMPOSITE_TWIN_MAX ||
        dims.y > COMPOSITE_TWIN_MAX) {
        LogMsg(2, "Composite texture file %u is missing and its twin %u does not load; loading it as it is", fileId,
               fileId + 1);
        // The loader can deliver a picture that then fails the format or size checks, so it has to
        // be freed on this path too.
        if (source)
            GrImageFree(source);
        return nullptr;
    }
    // At least one level is assumed, so the doubled picture has two or more. A 256 by 256 twin
    // with 9 levels becomes 512 by 512 with 10.
    levels = std::max(levels, 1u);
    const Coord2u doubled{dims.x * 2, dims.y * 2};
    uint8_t** bits = GrImageAlloc(format, doubled, levels + 1, nullptr);
    // Just the top level of the twin is enlarged. The smaller levels are then rebuilt from the
    // result, which is why the source can be freed before the texture is created.
    GrImageScale(bits[0], nullptr, format, doubled, source[0], nullptr, format, dims, 1.0f);
    GrImageBuildMips(bits, nullptr, format, doubled, 1, levels + 1, 1.0f);
    GrImageFree(source);
    // GR_TEXTURE_TRANSFER_OWNERSHIP hands bits to the texture, so they must not be freed here.
    HGrTexture texture = s_compGr->textureCreate(bits, format, doubled, levels + 1,
                                                 GR_TEXTURE_TRANSFER_OWNERSHIP | COMPOSITE_TEX_FILE_FLAGS);
    ASSERT_TEXT(texture, "texture");
    return texture;
}

}  // namespace

// Null restores the built-in table. The pointer is stored as it is, so a caller's table must
// outlive its use here. The cache is not emptied, and textures made through the previous table
// stay in it until CompositeTexCachePurge.
void CompositeSetGrOps(const CompositeGrOps* ops) {
    s_compGr = ops ? ops : &s_compGrCore;
}

const CompositeGrOps& CompositeGetGrOps() {
    return *s_compGr;
}

// ---------------------------------------------------------------- the cache

HGrTexture CompositeTexCacheGet(uint32_t fileId, uint32_t flags, bool* pending) {
    ASSERT_TEXT(fileId, "fileId");
    const bool half = flags & COMPOSITE_TEX_HALF;
    const bool full = flags & COMPOSITE_TEX_FULL;
    const uint32_t key = fileId | (half ? COMPOSITE_TEX_KEY_HALF : 0);
    // For file 100, HALF alone loads the twin 101, while FULL, or no flag, loads 100. HALF with
    // FULL loads 100 as well and drops a level afterwards, so it needs no twin. Both half variants
    // share one key, and the first one requested decides which texture stays cached.
    const uint32_t loadId = half && !full ? fileId + 1 : fileId;
    const bool exists = s_compGr->fileExists(loadId);

    auto found = s_compTexCache.files.find(key);
    if (found != s_compTexCache.files.end()) {
        CompTexEntry& entry = found->second;
        // A cached entry is reused unless it is a placeholder, the request is for full size and
        // the file now exists. While the file is still missing, the placeholder is returned again
        // with pending set.
        if (!(entry.pending && !half && exists)) {
            if (pending)
                *pending = entry.pending;
            return HandleDuplicate(entry.texture);
        }
        // The full file arrived: the placeholder goes.
        HandleClose(entry.texture);
        // Components still showing the placeholder hold their own references, so dropping the
        // cache's one does not take it from them. They change over in CompositeComponentPoll.
        s_compTexCache.files.erase(found);
    }

    bool placeholder = false;
    HGrTexture texture = nullptr;
    // Only an explicit FULL request may create a placeholder. With no flags, a missing file goes
    // straight to the load below, and half-size entries are never pending.
    if (full && !half && !exists) {
        texture = CompTexLoadPlaceholder(fileId);
        placeholder = texture != nullptr;
    }
    if (!texture) {
        char16_t path[COMPOSITE_TEX_PATH_CHARS];
        CompTexPath(loadId, path);
        texture = s_compGr->textureCreateFromFile(path, COMPOSITE_TEX_FILE_FLAGS);
        if (!exists)
            LogMsg(2, "Composite texture file %u missing.", loadId);
        ASSERT_TEXT(texture, "texture");
        if (half && full)
            s_compGr->textureRemoveLevel(texture, 1);
    }
    // No entry exists under this key at this point, either because none was found or because it
    // was just erased, so the assignment overwrites no live handle. The table keeps the reference
    // from creation and the caller gets a duplicate.
    s_compTexCache.files[key] = {placeholder, texture};
    if (pending)
        *pending = placeholder;
    return HandleDuplicate(texture);
}

// Null means that no skin is stored for the class. Otherwise the caller owns the returned
// reference.
HGrTexture CompositeTexCacheGetSkin(uint32_t classId) {
    auto found = s_compTexCache.skins.find(classId);
    return found == s_compTexCache.skins.end() ? nullptr : HandleDuplicate(found->second);
}

void CompositeTexCacheSetSkin(uint32_t classId, HGrTexture texture) {
    ASSERT_TEXT(texture, "texture");
    HGrTexture& slot = s_compTexCache.skins[classId];
    HGrTexture previous = slot;
    // The new reference is taken before the old one is closed, so storing the texture that is
    // already in the slot cannot release it in between. The caller keeps its own reference.
    slot = HandleDuplicate(texture);
    HandleCloseSafe(previous);
}

// Releases just the cache's references. Textures held by components stay valid until those
// components close them.
void CompositeTexCachePurge() {
    for (auto& [key, entry] : s_compTexCache.files)
        HandleClose(entry.texture);
    for (auto& [key, texture] : s_compTexCache.skins)
        HandleClose(texture);
    s_compTexCache.files.clear();
    s_compTexCache.skins.clear();
}

// Counts entries, so a file cached at both full and half size counts twice.
unsigned CompositeTexCacheGetCount() {
    return unsigned(s_compTexCache.files.size() + s_compTexCache.skins.size());
}

// ---------------------------------------------------------------- blits

HGrTexture CompositeCreateBlitTexture(uint32_t blitId, uint32_t resolution, uint32_t flags) {
    uint32_t width = 0, height = 0;
    CompositeBlitDims(blitId, resolution, &width, &height);
    if (resolution == 1)
        flags |= 8;
    return s_compGr->textureCreateEmpty(ConstCompositeGetBlitFormat(blitId), Coord2u{width, height}, 0, flags);
}

HGrTexture CompositeCreateEmblemTexture(uint32_t resolution) {
    return CompositeCreateBlitTexture(COMPOSITE_BLIT_EMBLEM, resolution, COMPOSITE_TEX_FILE_FLAGS);
}

namespace {

// The rectangles of a blit at a resolution: where each goes and where it
// lies in the source (relative to the bounds), both divided by the scale.
// Empty rectangles and ones outside the blit texture are skipped.
struct CompBlitRects {
    ImgRect bounds;  // divided, clipped to the blit texture
    uint32_t count = 0;
    Coord2u dest[64];
    ImgRect source[64];
};

void CompBlitGetRects(uint32_t profession, uint32_t sex, uint32_t blitId, uint32_t component, uint32_t resolution,
                      CompBlitRects* out) {
    ASSERT(resolution < COMPOSITE_RESOLUTIONS);
    const uint32_t s = s_compScaleR[resolution];
    uint32_t width = 0, height = 0;
    CompositeBlitDims(blitId, resolution, &width, &height);
    ImgRect b = CompositeBlitBounds(profession, sex, blitId, component);
    // Bounds are scaled and clipped the same way as the rectangles below, which keeps the two
    // comparable when one is subtracted from the other.
    b = {b.x0 / s, b.y0 / s, std::min(b.x1 / s, width), std::min(b.y1 / s, height)};
    out->bounds = b;
    out->count = 0;
    uint32_t count = 0;
    const ConstCompositeRect* rects = ConstCompositeGetBlit(profession, sex, blitId, component, &count);
    // Stops at the 64 entries the arrays can hold; further rectangles are left out.
    for (uint32_t i = 0; i < count && out->count < std::size(out->dest); ++i) {
        const ConstCompositeRect& r = rects[i];
        // The signs are tested before the casts below, since -1 as uint32_t would become
        // 4294967295.
        if (r.x0 < 0 || r.y0 < 0 || r.x1 <= r.x0 || r.y1 <= r.y0)
            continue;
        const uint32_t x0 = uint32_t(r.x0) / s, y0 = uint32_t(r.y0) / s;
        const uint32_t x1 = std::min(uint32_t(r.x1) / s, width), y1 = std::min(uint32_t(r.y1) / s, height);
        // Halving rounds down and can empty a narrow rectangle: 2 to 3 becomes 1 to 1 and is
        // dropped. The clipping above can empty one as well.
        if (x1 <= x0 || y1 <= y0)
            continue;
        out->dest[out->count] = {x0, y0};
        // Part textures cover only the bounds, so the source is counted from the bounds' corner.
        // With scale 2, a rectangle from x 64 to 128 and bounds starting at 32 give destination 32
        // and source 16 to 48. The bounds must not start beyond a rectangle, because the unsigned
        // subtraction would wrap.
        out->source[out->count] = {x0 - b.x0, y0 - b.y0, x1 - b.x0, y1 - b.y0};
        ++out->count;
    }
}

// Returns the smallest power of two not below the value, and 1 for 0. The value must not exceed
// 2^31, the largest power p can hold.
uint32_t CompPow2(uint32_t value) {
    uint32_t p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

}  // namespace

// Side of a square that holds the bounds: 96 by 40 gives 128 and 64, hence 128. The bounds must
// not be inverted, since the extents are unsigned.
uint32_t CompositeBlitTempSize(const ImgRect& bounds) {
    return std::max(CompPow2(bounds.x1 - bounds.x0), CompPow2(bounds.y1 - bounds.y0));
}

// Copies the part without any colour change. A model that lacks this blit texture is skipped
// silently, and the target handle obtained here is closed again at the end.
void CompositeBlitPlain(HModel model, HGrTexture source, uint32_t profession, uint32_t sex, uint32_t blitId,
                        uint32_t component, uint32_t resolution, uint32_t mode) {
    HGrTexture target = s_compGr->modelGetBlitTexture(model, blitId);
    if (!target)
        return;
    CompBlitRects rects;
    CompBlitGetRects(profession, sex, blitId, component, resolution, &rects);
    for (uint32_t i = 0; i < rects.count; ++i)
        s_compGr->textureBlt(target, rects.dest[i], source, rects.source[i], 0, mode);
    HandleClose(target);
}

// Draws a part with its colour applied. With a mask, the untinted source is drawn first and a
// tinted, masked version goes over it; without one, the whole part is tinted. The caller keeps
// ownership of source and mask.
void Composite::ITextureBlit(HModel model, HGrTexture source, uint32_t profession, uint32_t sex, uint32_t blitId,
                             uint32_t component, uint32_t resolution, uint32_t mode,
                             const CompositeColorAdjust& color, HGrTexture mask) {
    HGrTexture target = s_compGr->modelGetBlitTexture(model, blitId);
    if (!target) {
        LogMsg(2, "Composite::ITextureBlit(): ModelGetTexture() with blit id %u failed", blitId);
        return;
    }
    CompBlitRects rects;
    CompBlitGetRects(profession, sex, blitId, component, resolution, &rects);
    if (mask) {
        const ImgRect& b = rects.bounds;
        // Empty bounds leave nothing to draw and no sensible size for the temporary texture.
        if (b.x1 > b.x0 && b.y1 > b.y0) {
            const uint32_t side = CompositeBlitTempSize(b);
            HGrTexture temp = s_compGr->textureCreateEmpty(COMPOSITE_TEMP_FORMAT, Coord2u{side, side}, 0,
                                                           COMPOSITE_TEX_FILE_FLAGS);
            // Source and mask both start at the corner of temp, so the rectangles relative to the
            // bounds fit temp as well as source. The mask has to go in before the adjustment and
            // the copies to the target.
            s_compGr->textureBltAll(temp, Coord2u{0, 0}, source, 0);
            s_compGr->textureBltAll(temp, Coord2u{0, 0}, mask, 4);
            CompTexAdjust(temp, color);
            for (uint32_t i = 0; i < rects.count; ++i) {
                // The order matters within each rectangle: the plain source is the base and the
                // tinted temp is laid over it.
                s_compGr->textureBlt(target, rects.dest[i], source, rects.source[i], 0, mode);
                s_compGr->textureBlt(target, rects.dest[i], temp, rects.source[i], 0, 3);
            }
            HandleClose(temp);
        }
    } else {
        // The adjustment goes to this separate handle and not to source, which the cache shares
        // with other components.
        HGrTexture copy = s_compGr->textureCreateReference(source);
        CompTexAdjust(copy, color);
        for (uint32_t i = 0; i < rects.count; ++i)
            s_compGr->textureBlt(target, rects.dest[i], copy, rects.source[i], 0, mode);
        HandleClose(copy);
    }
    HandleClose(target);
}

// ---------------------------------------------------------------- components

void CompositeComponentInit(CompositeComponent* component, uint32_t id, uint32_t sex, uint32_t resolution,
                            bool* pending) {
    ASSERT(component);
    ASSERT(sex < CHAR_APPEARANCE_SEXES);
    ASSERT(resolution < COMPOSITE_RESOLUTIONS);
    const CompositeItem& item = CompositeDataGetItem(id);
    CompositeComponentReset(component);
    // An item lists five files for each sex: the geometry, then the textures. For sex 1 the
    // geometry is file[5] and m_texture[0] comes from file[6].
    const uint32_t offset = sex ? 5 : 0;
    uint32_t flags = (item.descriptor & COMPOSITE_DESC_OVERLAY) ? uint32_t(COMPOSITE_COMP_OVERLAY) : 0u;
    if (resolution == 1)
        flags |= COMPOSITE_COMP_HALF;
    if (CompositeDescType(item.descriptor) < COMPOSITE_TYPE_ITEM) {
        flags |= COMPOSITE_COMP_DYE_0 | COMPOSITE_COMP_DYE_2;
    } else {
        // file[2] and file[4] become m_texture[1] and m_texture[3], the masks that
        // CompositeComponentApply passes along with textures 0 and 2. Texture 2 can also be dyed
        // without a mask if the descriptor says so.
        if (item.file[2 + offset])
            flags |= COMPOSITE_COMP_DYE_0;
        if (item.file[4 + offset] || (item.descriptor & COMPOSITE_DESC_DYE))
            flags |= COMPOSITE_COMP_DYE_2;
    }
    component->fileOffset = offset;
    component->m_id = id;
    component->geometry = item.file[0 + offset];
    const uint32_t request = resolution == 1 ? COMPOSITE_TEX_HALF : COMPOSITE_TEX_FULL;
    for (unsigned i = 0; i < COMPOSITE_COMPONENT_TEXTURES; ++i) {
        const uint32_t fileId = item.file[1 + i + offset];
        if (!fileId)
            continue;
        bool loading = false;
        component->m_texture[i] = CompositeTexCacheGet(fileId, request, &loading);
        // One bit per texture slot, so that the poll asks again just for the slots still showing a
        // placeholder.
        if (loading)
            flags |= 1u << (COMPOSITE_COMP_LOADING_SHIFT + i);
    }
    component->flags = flags;
    if (pending)
        *pending = flags & COMPOSITE_COMP_LOADING;
}

// Returns true while at least one texture is still a placeholder. It does not redraw anything, so
// a model already drawn shows the new texture only after another CompositeComponentApply.
bool CompositeComponentPoll(CompositeComponent* component) {
    if (!(component->flags & COMPOSITE_COMP_LOADING))
        return false;
    ASSERT_TEXT(component->m_id, "m_id");
    const CompositeItem& item = CompositeDataGetItem(component->m_id);
    // FULL is left out here: the placeholder is already in the cache, and its entry is replaced
    // once the file exists.
    const uint32_t request = (component->flags & COMPOSITE_COMP_HALF) ? COMPOSITE_TEX_HALF : 0;
    for (unsigned i = 0; i < COMPOSITE_COMPONENT_TEXTURES; ++i) {
        const uint32_t bit = 1u << (COMPOSITE_COMP_LOADING_SHIFT + i);
        if (!(component->flags & bit))
            continue;
        const uint32_t fileId = item.file[1 + i + component->fileOffset];
        ASSERT_TEXT(fileId, "fileId");
        bool loading = false;
        HGrTexture texture = CompositeTexCacheGet(fileId, request, &loading);
        if (loading) {
            // The cache returned another reference to the placeholder the component already holds,
            // so it is given back.
            HandleClose(texture);
            continue;
        }
        ASSERT_TEXT(component->m_texture[i], "m_texture[index]");
        HandleClose(component->m_texture[i]);
        // The reference from the cache passes to the component, which closes it on reset.
        component->m_texture[i] = texture;
        component->flags &= ~bit;
    }
    return component->flags & COMPOSITE_COMP_LOADING;
}

uint32_t CompositeComponentGetGeometry(const CompositeComponent* component, bool* overlay) {
    ASSERT_TEXT(component->m_id, "m_id");
    ASSERT_TEXT(overlay, "overlay");
    *overlay = component->flags & COMPOSITE_COMP_OVERLAY;
    return component->geometry;
}

// Colour A tints texture 0 and colour B texture 2. The setters only record the colour; it takes
// effect at the next apply, and only if the matching dye flag was set at initialisation.
void CompositeComponentSetColorA(CompositeComponent* component, const uint8_t* entry) {
    component->colorA = CompositeColorAdjustFromEntry(entry);
    component->hasColorA = true;
}

void CompositeComponentSetColorB(CompositeComponent* component, const uint8_t* entry) {
    component->colorB = CompositeColorAdjustFromEntry(entry);
    component->hasColorB = true;
}

void CompositeComponentSetColor(CompositeComponent* component, const CompositeColorAdjust& color) {
    component->colorA = color;
    component->colorB = color;
    component->hasColorA = component->hasColorB = true;
}

// Texture 2 goes to blit 0 and texture 0 to blit 1, each tinted through its mask if it is dyeable
// and has a colour, and copied plainly otherwise. Placeholders are drawn like finished textures.
void CompositeComponentApply(const CompositeComponent* component, HModel model, uint32_t profession, uint32_t sex,
                             uint32_t componentIndex, uint32_t resolution) {
    ASSERT_TEXT(model, "model");
    ASSERT(profession < CHAR_PROFESSIONS);
    ASSERT(componentIndex < COMPOSITE_COMPONENTS);
    ASSERT(resolution < COMPOSITE_RESOLUTIONS);
    const CompositeComponent& c = *component;
    if (c.m_texture[2]) {
        if ((c.flags & COMPOSITE_COMP_DYE_2) && c.hasColorB)
            Composite::ITextureBlit(model, c.m_texture[2], profession, sex, 0, componentIndex, resolution, 1,
                                    c.colorB, c.m_texture[3]);
        else
            CompositeBlitPlain(model, c.m_texture[2], profession, sex, 0, componentIndex, resolution, 1);
    }
    if (c.m_texture[0]) {
        if ((c.flags & COMPOSITE_COMP_DYE_0) && c.hasColorA)
            Composite::ITextureBlit(model, c.m_texture[0], profession, sex, 1, componentIndex, resolution, 0,
                                    c.colorA, c.m_texture[1]);
        else
            CompositeBlitPlain(model, c.m_texture[0], profession, sex, 1, componentIndex, resolution, 0);
    }
}

// Closes the textures and then clears all fields, so a second reset finds no stale handles and
// colours from the previous item do not carry over.
void CompositeComponentReset(CompositeComponent* component) {
    for (HGrTexture& texture : component->m_texture)
        HandleCloseSafe(texture);
    *component = CompositeComponent{};
}

// ---------------------------------------------------------------- emblems

void CompositeDrawEmblemInto(HGrTexture target, uint32_t resolution, uint32_t teamColorId, const GuildEmblem* emblem) {
    ASSERT_TEXT(teamColorId || emblem, "teamColorId || tabard");
    ASSERT(target);
    ASSERT(resolution < COMPOSITE_RESOLUTIONS);
    // The emblem is read as seven little-endian words. Words 0 to 2 colour the background, pattern
    // and emblem picture; words 3 to 6 select the shape, pattern, emblem picture and style. With
    // no emblem they stay zero, which selects shape 0.
    uint32_t words[7] = {};
    if (emblem)
        for (unsigned i = 0; i < 7; ++i)
            words[i] = ByteLoadLe32(emblem->bytes + 4 * i);
    // At half size the full file is loaded and reduced, so these files need no twin under the next
    // id.
    const uint32_t load = resolution == 1 ? COMPOSITE_TEX_HALF | COMPOSITE_TEX_FULL : 0;
    // Colour words are packed guild colours: their low byte.
    auto guildColor = [](uint32_t packed) {
        ConstColorRecord record;
        ConstColorGetGuildRecord(packed & 0xFF, &record);
        return CompTexAdjustOf(record);
    };

    // The shape, tinted with the team colour or the background colour.
    const ConstGuildTabardStyle* shape = ConstGuildGetTabardStyle(words[3]);
    HGrTexture shapeTexture = nullptr;
    if (shape->fileIds[0]) {
        shapeTexture = CompositeTexCacheGet(shape->fileIds[0], load, nullptr);
        s_compGr->textureBltAll(target, Coord2u{0, 0}, shapeTexture, 0);
    }
    const CompositeColorAdjust team = teamColorId ? CompTexAdjustOf(*ConstColorGetInfo(teamColorId))
                                                  : CompositeColorAdjust{};
    CompTexAdjust(target, teamColorId ? team : guildColor(words[0]));
    if (!emblem) {
        HandleCloseSafe(shapeTexture);
        return;
    }

    // The pattern, cut to the shape.
    const uint32_t patternFile = *ConstGuildGetTabardPattern(words[4]);
    // The pattern is drawn into a copy of the shape, so it needs a shape. The copy also keeps the
    // cached shape texture unchanged.
    if (patternFile && shapeTexture) {
        HGrTexture copy = s_compGr->textureCreateReference(shapeTexture);
        HGrTexture pattern = CompositeTexCacheGet(patternFile, load, nullptr);
        s_compGr->textureBltAll(copy, Coord2u{0, 0}, pattern, 4);
        CompositeColorAdjust color = team;
        // The pattern uses the team colour with its first value lowered by 0.25, for instance from
        // 0.5 to 0.25, so that it stands out from the shape beneath.
        if (teamColorId)
            color.values[0] -= 0.25f;
        else
            color = guildColor(words[1]);
        CompTexAdjust(copy, color);
        s_compGr->textureBltAll(target, Coord2u{0, 0}, copy, 3);
        HandleClose(pattern);
        HandleClose(copy);
    }
    HandleCloseSafe(shapeTexture);

    // The style's overlay.
    CompositeColorAdjust style;
    if (CompositeEmblemStyle(words[6], &style) && shape->fileIds[1]) {
        HGrTexture overlay = CompositeTexCacheGet(shape->fileIds[1], load, nullptr);
        HGrTexture copy = s_compGr->textureCreateReference(overlay);
        // This pass must come before the adjustment, as it uses the copy while it is still
        // untinted; the second pass uses the tinted one.
        s_compGr->textureBltAll(target, Coord2u{0, 0}, copy, 5);
        CompTexAdjust(copy, style);
        s_compGr->textureUnpack(copy, 1);
        s_compGr->textureBltAll(target, Coord2u{0, 0}, copy, 3);
        HandleClose(copy);
        HandleClose(overlay);
    }

    // The emblem.
    const uint32_t emblemFile = *ConstGuildGetEmblem(words[5]);
    if (emblemFile) {
        // Unlike the other layers, the picture is shifted sideways by an amount that depends on
        // the resolution. Both passes must use the same position to line up.
        const Coord2u at{CompositeEmblemX(resolution), 0};
        HGrTexture picture = CompositeTexCacheGet(emblemFile, load, nullptr);
        HGrTexture copy = s_compGr->textureCreateReference(picture);
        s_compGr->textureBltAll(target, at, copy, 5);
        CompTexAdjust(copy, guildColor(words[2]));
        s_compGr->textureUnpack(copy, 1);
        s_compGr->textureBltAll(target, at, copy, 3);
        HandleClose(copy);
        HandleClose(picture);
    }
}
