// Model textures: the white fallback texture and the mip-level view.
//
// The mip-level view shows which detail level of a texture the card draws:
// a block-compressed texture keeps its top level, and every smaller level
// it holds is painted one solid colour (red, green, then blue). Only the
// levels the image stores are painted and created: a file with fewer
// stored levels than its size allows keeps that many.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "base/rtl/handle.h"
#include "base/services/riff.h"
#include "engine/gr/grimage.h"
#include "engine/model/mdleffects.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"

static_assert(MDL_BLIT_SLOTS == MODEL_NUM_TEX_BLITIDS);

namespace mdltex {

// The solid colour pair of a level: first the larger word.
void LevelColors(unsigned level, uint16_t* first, uint16_t* second) {
    if (level == 1) {
        *first = 0xF800, *second = 0xF000;
    } else if (level == 2) {
        *first = 0x07E0, *second = 0x07D0;
    } else {
        *first = 0x001F, *second = 0x001E;
    }
}

}  // namespace mdltex

HGrTexture ModelTexCreateWhite(uint32_t flags) {
    // One 8-byte DXT1 block serves all three levels (the texture copies
    // it): both colours white, every index 2.
    ASSERT(!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP));
    uint8_t block[8];
    ByteStoreLe16(block, 0xFFFF);
    ByteStoreLe16(block + 2, 0xFFFF);
    ByteStoreLe32(block + 4, 0xAAAAAAAA);
    uint8_t* levels[3] = {block, block, block};
    return GrTextureCreate(levels, GR_FORMAT_DXT1, {4, 4}, 3, flags);
}

unsigned MdlTexRecolor(uint8_t* const* bits, unsigned format, Coord2u dims, unsigned storedLevels) {
    if (format != GR_FORMAT_DXT1 && format != GR_FORMAT_DXT3 && format != GR_FORMAT_DXT5)
        return 0;
    const unsigned blockBytes = format == GR_FORMAT_DXT1 ? 8 : 16;
    const unsigned colorOffset = format == GR_FORMAT_DXT1 ? 0 : 8;
    unsigned levels = 1;
    Coord2u size = dims;
    while (levels < storedLevels && size.x / 2 && size.y / 2) {
        size = {size.x / 2, size.y / 2};
        uint16_t first, second;
        mdltex::LevelColors(levels, &first, &second);
        // The first w x h / 16 blocks: all of them while both sides reach 4.
        const unsigned blocks = size.x * size.y / 16;
        uint8_t* level = bits[levels];
        for (unsigned b = 0; b < blocks; ++b) {
            uint8_t* color = level + size_t(b) * blockBytes + colorOffset;
            // A DXT1 block whose first colour is not the larger is a
            // three-colour block with transparency: it stays one.
            const bool fourColor =
                format != GR_FORMAT_DXT1 || ByteLoadLe16(color) > ByteLoadLe16(color + 2);
            ByteStoreLe16(color, fourColor ? first : second);
            ByteStoreLe16(color + 2, fourColor ? second : first);
        }
        ++levels;
    }
    return levels;
}

HGrTexture MdlTex(const char16_t* modelFileName, const char16_t* texturePath) {
    char16_t path[MAX_PATH];
    if (!texturePath[0] || !FileResolveName(modelFileName, texturePath, path, MAX_PATH))
        return ModelTexCreateWhite(0);
    uint8_t** bits = nullptr;
    unsigned format = 0, stored = 0;
    Coord2u dims{0, 0};
    FileLabel label;
    FileLabelInit(&label, path);
    if (!GrImageLoadFile(path, &bits, nullptr, &format, &dims, &stored)) {
        LogMsg(2, "MdlTex: can't load texture '%S'", label.text);
        return ModelTexCreateWhite(0);
    }
    const bool pow2 = dims.x && dims.y && !(dims.x & (dims.x - 1)) && !(dims.y & (dims.y - 1));
    if (!pow2) {
        LogMsg(2, "MdlTex: Invalid texture dimensions for '%S'", label.text);
        GrImageFree(bits);
        return ModelTexCreateWhite(0);
    }
    const unsigned levels = MdlTexRecolor(bits, format, dims, stored);
    if (!levels) {
        GrImageFree(bits);
        return ModelTexCreateWhite(0);
    }
    // Exactly the counted levels: the texture would otherwise fill its
    // chain down to 1 x 1 from the painted ones.
    return GrTextureCreate(bits, format, dims, levels,
                           GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_FORCE_MIP_LEVELS);
}

HHandle ModelTexLoadOne(const char16_t* modelFileName, const char16_t* texturePath, bool cube, uint32_t flags) {
    ASSERT(modelFileName && texturePath);
    // Names resolve as every name a model file holds: a pseudo path as it
    // stands, a disk model's relative names in its folder and below, and
    // nothing else (refusals are logged). Paths keep their case: the file system here
    // tells case apart, and the core shares textures by name without it.
    // A refused name gets the white texture: the materials always find one.
    char16_t path[MAX_PATH];
    if (!FileResolveName(modelFileName, texturePath, path, MAX_PATH))
        return cube ? GrTextureCubeCreateSolidColor(0xFFFFFFFF, flags) : ModelTexCreateWhite(flags);
    return cube ? GrTextureCubeCreateFromFile(path, flags) : GrTextureCreateFromFile(path, flags);
}

namespace mdltex {

// One texture reference of a material: a layer's or a binary record's.
void LoadReference(ModelGeometryFile* geom, uint32_t pathByte, uint32_t slotByte, uint32_t slotFlags,
                   uint32_t baseFlags, HGrTexture* blit, uint32_t flagWord) {
    const uint32_t index = pathByte & 0x7F;
    const bool cube = (pathByte & 0x80) != 0;
    if (index >= geom->m_texturePaths.Count())
        return;
    const unsigned slot = slotByte & 0x1F;
    const char16_t* name = geom->Name();
    if (slot < MDL_BLIT_SLOTS) {
        if (blit[slot])
            return;
        if (!geom->m_slotTexs[slot] && !(flagWord & 1)) {
            geom->m_slotTexs[slot] = ModelTexLoadOne(name, geom->m_texturePaths.Name(index), cube, slotFlags);
            if ((slotByte & 0x20) && !geom->m_secondSlotTexs[slot] && index + 1 < geom->m_texturePaths.Count())
                geom->m_secondSlotTexs[slot] =
                    ModelTexLoadOne(name, geom->m_texturePaths.Name(index + 1), cube, 0);
        }
        // A composite's file loads no slot textures: a slot the instance
        // has none of its own for stays empty.
        if (geom->m_slotTexs[slot])
            blit[slot] = GrTextureCreateReference(geom->m_slotTexs[slot]);
        return;
    }
    if (geom->m_baseTexs.Count() < geom->m_texturePaths.Count()) {
        const unsigned old = geom->m_baseTexs.Count();
        geom->m_baseTexs.SetCount(geom->m_texturePaths.Count());
        for (unsigned i = old; i < geom->m_baseTexs.Count(); ++i)
            geom->m_baseTexs[i] = nullptr;
    }
    if (!geom->m_baseTexs[index])
        geom->m_baseTexs[index] = ModelTexLoadOne(name, geom->m_texturePaths.Name(index), cube, baseFlags);
}

}  // namespace mdltex

void ModelTexLoad(ModelGeometryFile* geom, bool blitFlag, HGrTexture* blit, uint32_t flagWord) {
    ASSERT(geom && blit);
    const auto& layered = geom->m_layeredMtls;
    for (const ModelLayeredMtl& mtl : layered.mtls) {
        ASSERT_TEXT(mtl.shaderCount < MDL_MAX_MTL_SHADERS, "mtlData->shaderCount < MDLEXP_MAX_MTL_SHADERS");
        const uint32_t f = (mtl.extraFlags & 0x8) ? 0x20 : 0;
        for (unsigned k = 0; k < mtl.shaderCount; ++k) {
            const unsigned layer = mtl.firstLayer + k;
            if (layer >= layered.shaders.texPathIndex.Count())
                break;
            const uint32_t pathByte = layered.shaders.texPathIndex[layer];
            const uint32_t slotFlags = f | ((pathByte & 0x80) ? 0 : 0x40) | (blitFlag ? 0x80 : 0);
            mdltex::LoadReference(geom, pathByte, layered.shaders.blitSlot[layer], slotFlags, f, blit, flagWord);
        }
    }
    for (const ModelBinaryTexture& t : geom->m_binaryMtls.textures) {
        const uint32_t slotFlags = ((t.pathByte & 0x80) ? 0 : 0x40) | (blitFlag ? 0x80 : 0);
        mdltex::LoadReference(geom, t.pathByte, t.blitSlot, slotFlags, 0, blit, flagWord);
    }
}

void ModelTexShutdown() {
    // The placeholder textures and materials of the material builders come
    // with them; the effects tables go here.
    ModelMtlSharedDestroy();
    ModelEffectsClear(MODEL_EFFECTS_ARCHIVE_TABLE);
    ModelEffectsClear(MODEL_EFFECTS_DISK_TABLE);
}

void ModelLoadUiTextures(const char16_t* modelFileName, HGrTexture* first, uint32_t firstFlags, HGrTexture* second,
                         uint32_t secondFlags) {
    ASSERT(modelFileName && first && second);
    *first = *second = nullptr;
    unsigned stream = 0;
    if (const uint32_t fileId = ExtractArchiveFileId(modelFileName, &stream)) {
        // The unpacking of the images from a model file that has none yet
        // comes with the file expansion; stream 1 written is used.
        if (!FileExists(nullptr, fileId, MDL_STREAM_UI_IMPOSTOR))
            return;
        char16_t path[4];
        FileMakeArchivePath(fileId, MDL_STREAM_UI_IMPOSTOR, path);
        *first = GrTextureCreateFromFile(path, firstFlags);
        if (FileExists(nullptr, fileId, MDL_STREAM_UI_IMPOSTOR2)) {
            FileMakeArchivePath(fileId, MDL_STREAM_UI_IMPOSTOR2, path);
            *second = GrTextureCreateFromFile(path, secondFlags);
        }
        return;
    }
    uint32_t error = 0;
    HFile file = FileOpen(modelFileName, FILE_OPEN_READ, &error);
    if (!file)
        return;
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    const unsigned type = data ? RiffGetType(bytes, data) : 0;
    HRiff riff = (type == MDL_RIFF_TYPE_MODEL || type == MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR)
                     ? RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data)
                     : nullptr;
    if (riff) {
        unsigned chunkBytes = 0;
        if (const auto* chunk = static_cast<const uint8_t*>(RiffChunkRead(riff, MDL_CHUNK_UI_IMPOSTOR, &chunkBytes))) {
            // {1, _, 1, offset}: the image follows the 16-byte head; an
            // offset outside the chunk is refused before decoding.
            const uint32_t offset = chunkBytes >= 16 ? ByteLoadLe32(chunk + 12) : 0;
            if (chunkBytes >= 16 && ByteLoadLe32(chunk) == 1 && ByteLoadLe32(chunk + 8) == 1 && offset >= 16 &&
                offset <= chunkBytes) {
                uint8_t** bits = nullptr;
                unsigned format = 0, levels = 0;
                Coord2u dims{0, 0};
                if (GrImageLoadMemory(chunkBytes - offset, chunk + 16, &bits, nullptr, &format, &dims, &levels))
                    *first = GrTextureCreate(bits, format, dims, levels, firstFlags | GR_TEXTURE_TRANSFER_OWNERSHIP);
                else
                    *first = ModelTexCreateWhite(0x40);
            }
            RiffChunkReadEnd(riff, MDL_CHUNK_UI_IMPOSTOR);
        }
        HandleClose(riff);
    }
    if (data)
        FileUnlock(file, data);
    HandleClose(file);
}
