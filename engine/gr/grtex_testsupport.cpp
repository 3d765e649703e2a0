// The texture modules' test access (grtest.h): the reset of their shared
// state, the load queue, and a texture's name, id, size and pixels read
// back. Test support: the tests link it, the
// program does not.
#include "engine/gr/grid.h"
#include "engine/gr/grtex.h"
#include "engine/gr/grtest.h"
#include "engine/gr/img/img.h"

// Puts the texture modules' shared counters back to their start values and reads texture state out
// through handles or ids. The reset leaves queued load records in place with the frame stamps they
// had, which IGrTextureTestQueue lists head first. The two pixel readers call Flush before they
// look at m_bits and return an empty vector when there are none, so an empty result means no
// pixels to show.
void GrTextureTestReset() {
    g_grTextureGeneration = 0;
    g_grTextureModSpent = 0;
    g_grTextureModLimit = GR_TEXTURE_MOD_LIMIT;
    IGrTextureFiles().m_frame = 0;
    IGrTextureCubeFiles().m_frame = 0;
}

std::vector<std::pair<std::u16string, uint32_t>> IGrTextureTestQueue() {
    std::vector<std::pair<std::u16string, uint32_t>> out;
    for (CIGrTextureFileBase* record : IGrTextureFiles().m_queue)
        out.emplace_back(record->m_name, record->m_lastPoll);
    return out;
}

std::u16string GrTestTextureNameById(uint32_t textureId) {
    return static_cast<CIGrTextureData*>(GrIdFromId(DDI_TEXTURE, textureId))->m_name;
}

std::u16string GrTestTextureName(HGrTexture texture) {
    return IGrTextureLookup(texture)->m_data->m_name;
}

uint32_t GrTestTextureId(HGrTexture texture) {
    return IGrTextureGetId(IGrTextureLookup(texture));
}

std::vector<uint32_t> GrTestTexturePixels(HGrTexture texture) {
    CIGrTexture2dData* data = IGrTexture2d(IGrTextureLookup(texture));
    data->Flush();
    if (!data->m_bits)
        return {};
    std::vector<uint32_t> pixels(size_t(data->m_dims.x) * data->m_dims.y);
    uint8_t* dest[1] = {reinterpret_cast<uint8_t*>(pixels.data())};
    // Just level 0 is converted: one source pointer, one destination pointer and a level count of
    // 1.
    const uint8_t* source[1] = {data->m_bits[0]};
    ImgBlt(dest, nullptr, GR_FORMAT_ARGB8888, nullptr, source, nullptr, data->m_format, nullptr,
           data->m_dims, 1, 0, nullptr);
    return pixels;
}

std::vector<uint8_t> GrTestTextureBlocks(HGrTexture texture) {
    CIGrTexture2dData* data = IGrTexture2d(IGrTextureLookup(texture));
    data->Flush();
    const unsigned format = data->m_format;
    // Bytes per 4x4 block; 0 marks a format this reader does not take and gives an empty result.
    const size_t blockBytes = format == GR_FORMAT_DXT1 ? 8 : format == GR_FORMAT_DXT3 || format == GR_FORMAT_DXT5 ? 16 : 0;
    if (!data->m_bits || !blockBytes)
        return {};
    // Sides round up to whole blocks: 10x6 gives 3 * 2 = 6 blocks, so 48 bytes in DXT1.
    const size_t blocks = size_t((data->m_dims.x + 3) / 4) * ((data->m_dims.y + 3) / 4);
    return std::vector<uint8_t>(data->m_bits[0], data->m_bits[0] + blocks * blockBytes);
}

void GrTestTextureInfo(HGrTexture texture, Coord2u* dims, unsigned* levels, uint32_t* flags) {
    CIGrTextureData* data = IGrTextureLookup(texture)->m_data;
    Coord2u d = {0, 0};
    // Kinds other than 2-D report zero dimensions and zero levels, but their real flags.
    unsigned n = 0;
    uint32_t f = data->GetFlags();
    if (data->GetType() == DDI_TEXTURE_2D) {
        auto* d2 = static_cast<CIGrTexture2dData*>(data);
        d = d2->m_dims;
        n = d2->m_levels;
    }
    if (dims)
        *dims = d;
    if (levels)
        *levels = n;
    if (flags)
        *flags = f;
}
