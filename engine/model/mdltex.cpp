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
#include "engine/gr/grimage.h"
#include "engine/model/mdlinst.h"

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
