// Cube textures (see grcube.h): creation from faces and from DDS files, the
// cube file table and load pump, and driver callback 33.
#include "engine/gr/grcube.h"

#include <algorithm>
#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "engine/gr/grimage.h"

constexpr unsigned CUBE_FACES = 6;

namespace {

// Raised in the constructor and lowered in the destructor of the cube data, so it counts data
// objects; several handles to one shared file add one.
std::atomic<unsigned> s_textureCubeCount;

// The messages of cube files, by problem.
const char16_t* const s_messages[] = {
    nullptr,
    u"Cube texture '%s' file not found",
    u"Cube texture '%s' format unrecognized",
    u"Cube texture '%s' dimensions too small",
    u"Cube texture '%s' dimensions not a power of two",
};

// 2-D and cube data share the DDI_TEXTURE id space, so the lookup also finds a 2-D texture. The
// type check must come before the downcast, which checks nothing itself.
CIGrTextureCubeData* CubeById(uint32_t id) {
    auto* data = static_cast<CIGrTextureData*>(GrIdFromId(DDI_TEXTURE, id));
    ASSERT_TEXT(data->GetType() == DDI_TEXTURE_CUBE, "data.GetType() == DDI_TEXTURE_CUBE");
    return static_cast<CIGrTextureCubeData*>(data);
}

// Takes over the caller's reference. It is released only after the handle exists; released first,
// the last reference could go and the texture with it.
HGrTextureCube Wrap(CIGrTexture* texture) {
    HGrTextureCube handle = HandleCreate(texture, "HGrTextureCube", GR_KEY_TEXTURE);
    texture->Release();
    return handle;
}

}  // namespace

// Cube files are shared and loaded as 2-D files are, apart from them.
CIGrTextureFileKind& IGrTextureCubeFiles() {
    static CIGrTextureFileKind s_files(s_messages);
    return s_files;
}

// ---------------------------------------------------------------- files

int CIGrTextureCubeData::DecodeFile(size_t bytes, const void* content, uint8_t**** faces,
                                    unsigned* format, Coord2u* dims, unsigned* levels) {
    // The comparison is between an int and a bool, so the result must be exactly 1 with faces and
    // 0 without; a result of 2 would assert even with faces set.
    int result = GrImageLoadCubeMemory(bytes, content, faces, format, dims, levels);
    ASSERT_TEXT(result == (*faces != nullptr), "result == (bits != NULL)");
    return result;
}

// ---------------------------------------------------------------- data

CIGrTextureCubeData::CIGrTextureCubeData(uint32_t flags) : CIGrTextureDataOf(flags) {
    s_textureCubeCount.fetch_add(1);
}

CIGrTextureCubeData::~CIGrTextureCubeData() {
    ASSERT_TEXT(s_textureCubeCount.load(), "s_textureCubeCount");
    s_textureCubeCount.fetch_sub(1);
}

CIGrTextureData* CIGrTextureCubeData::Clone(uint32_t) {
    ASSERT_TEXT(0, "0");
    return nullptr;
}

void CIGrTextureCubeData::GetInfo(Coord2u* dims, unsigned* levels, uint32_t* flags) {
    // A file still open and not yet ready is loaded here, so the description that follows is the
    // real one where the load succeeds.
    if (!m_ready && m_file && m_file->m_openFile)
        IGrTextureFileLoad(m_file, true, nullptr);
    // Cleared after the load, because storing faces ends in Invalidate, which sets the mark. From
    // here on the next change releases the id again.
    m_invalidated = false;
    // A render target has no system bits but a real size. Other data without bits reports one 4 x
    // 4 level, matching the placeholder block that DdiTextureCubeBlt then hands out.
    if (m_bits || (m_flags & DDI_TEXTURE_RENDER_TARGET)) {
        *dims = m_dims;
        *levels = m_levels;
    } else {
        *dims = {4, 4};
        *levels = 1;
    }
    *flags = m_flags;
}

unsigned CIGrTextureCubeData::GetFormat() {
    // The same condition as in GetInfo, so that format and size describe the same image. No load
    // is started here: an undecoded file answers DXT1.
    if (m_bits || (m_flags & DDI_TEXTURE_RENDER_TARGET))
        return m_format;
    return GR_FORMAT_DXT1;
}

void CIGrTextureCubeData::SetBits(uint8_t*** faces, unsigned format, Coord2u dims,
                                  unsigned levelsProvided, unsigned levels, bool transfer,
                                  bool* rejected) {
    ASSERT(!m_bits);
    const unsigned count = IGrTextureLevelCount(m_flags, dims, levels);
    // A transferred block is adopted only if it is one cube allocation with room for count levels,
    // since missing mips are later built in place.
    const bool adoptable = transfer && faces && ImgIsCubeAllocation(faces, format, dims, count);
    // Tells a caller who passed ownership that its block was not kept.
    if (rejected)
        *rejected = transfer && !adoptable;
    m_format = format;
    m_dims = dims;
    m_levels = count;
    if (adoptable) {
        m_bits = faces;
    } else if (!faces || (m_flags & DDI_TEXTURE_RENDER_TARGET)) {
        m_bits = nullptr;
    } else {
        // Only levels present on both sides are copied: with 8 x 8 faces, one level provided and a
        // count of 4, level 0 is copied and levels 1 to 3 are left for the mip step below.
        m_bits = ImgAllocCube(format, dims, count);
        for (unsigned face = 0; face < CUBE_FACES; ++face)
            GrImageBlt(m_bits[face], nullptr, format, faces[face], nullptr, format, dims,
                       std::min(count, levelsProvided), 0);
    }
    // The block was handed over but not kept, so it is freed here, after the copy that reads from
    // it.
    if (transfer && !adoptable)
        MemFree(faces);
    // Fills levels levelsProvided to count - 1 from those already there, for adopted and copied
    // bits alike. With no level provided there is nothing to build from.
    if (m_bits && levelsProvided && levelsProvided < count)
        for (unsigned face = 0; face < CUBE_FACES; ++face)
            GrImageBuildMips(m_bits[face], nullptr, format, dims, levelsProvided, count, 0.0f);
    m_ready = true;
    Invalidate();
}

void CIGrTextureCubeData::StorePlaceholder() {
    m_valid = false;
    ASSERT(!m_bits);
    m_format = GR_FORMAT_DXT1;
    m_dims = {4, 4};
    // Asking for 0 levels gives the full chain, 4, 2 and 1, so 3 levels, or a single level under
    // GR_TEXTURE_NO_MIPS.
    m_levels = IGrTextureLevelCount(m_flags, m_dims, 0);
    if (!(m_flags & DDI_TEXTURE_RENDER_TARGET) && m_levels) {
        m_bits = ImgAllocCube(m_format, m_dims, m_levels);
        const uint8_t* source[1] = {g_grTexturePlaceholder};
        for (unsigned face = 0; face < CUBE_FACES; ++face) {
            GrImageBlt(m_bits[face], nullptr, m_format, source, nullptr, GR_FORMAT_DXT1, m_dims, 1,
                       0);
            if (m_levels > 1)
                GrImageBuildMips(m_bits[face], nullptr, m_format, m_dims, 1, m_levels, 0.0f);
        }
    }
    // Ready although not valid: GetInfo then does not try to load the file again.
    m_ready = true;
    Invalidate();
}

// Releases the id once per description: further calls do nothing until GetInfo clears the mark.
void CIGrTextureCubeData::Invalidate() {
    if (m_invalidated)
        return;
    m_invalidated = true;
    GrIdRelease(DDI_TEXTURE, m_id);
}

unsigned IGrTextureCubeCount() {
    return s_textureCubeCount.load();
}

// ---------------------------------------------------------------- creation

HGrTextureCube GrTextureCubeCreate(uint8_t*** faces, unsigned format, Coord2u dims,
                                   unsigned levels, unsigned flags) {
    ASSERT_TEXT(faces, "bits");
    ASSERT(format < GR_FORMATS);
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    ASSERT(!CIGrTextureCubeData::CheckDimsError(dims));
    ASSERT(levels);
    ASSERT(!(flags & GR_TEXTURE_ENABLE_MODIFICATION));
    ASSERT(PropIsInteractive());
    auto* data = new CIGrTextureCubeData(flags);
    data->m_name = u"#cube";
    data->SetBits(faces, format, dims, levels, levels, flags & GR_TEXTURE_TRANSFER_OWNERSHIP,
                  nullptr);
    return Wrap(IGrTextureCreateObject(data, true));
}

HGrTextureCube GrTextureCubeCreateFromFile(const char16_t* filename, unsigned flags) {
    ASSERT(filename);
    ASSERT(!(flags & GR_TEXTURE_CURSOR));
    ASSERT(!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP));
    ASSERT(!(flags & GR_TEXTURE_ENABLE_MODIFICATION));
    ASSERT(PropIsInteractive());
    bool fresh;
    CIGrTextureCubeFile* record = CIGrTextureCubeFile::Open(IGrTextureCubeFiles(), filename, flags, &fresh);
    CIGrTextureCubeData* data = record->m_data;
    // The data is shared, so a later opener's flags are added to those already set and affect the
    // earlier users too.
    if (!fresh)
        data->m_flags |= flags;
    CIGrTexture* texture = data->m_readOnlyTexture;
    // An existing object gets a reference of its own, because Wrap gives one up on either path.
    if (texture)
        texture->AddRef();
    else
        texture = IGrTextureCreateObject(data, true);
    // Started last, so the data already has its texture object when the load begins.
    if (fresh)
        CIGrTextureCubeFile::Start(record);
    return Wrap(texture);
}

// ---------------------------------------------------------------- pump and callback

void GrTextureCubeProcessFrame() {
    IGrTextureCubeFiles().Pump();
}

void DdiTextureCubeBlt(uint32_t textureId, uint32_t face, uint8_t* destBits, uint32_t destFormat,
                       uint32_t destPitch, uint32_t level) {
    CIGrTextureCubeData* data = CubeById(textureId);
    ASSERT_TEXT(!(data->m_flags & DDI_TEXTURE_RENDER_TARGET),
                "!(m_flags & DDI_TEXTURE_RENDER_TARGET)");
    ASSERT(face < CUBE_FACES);
    const uint8_t* bits = nullptr;
    unsigned format = GR_FORMAT_DXT1;
    Coord2u dims;
    if (data->m_bits) {
        ASSERT(level < data->m_levels);
        bits = data->m_bits[face][level];
        format = data->m_format;
        // Each side halves by itself and stops at 1: 64 x 32 at level 6 is 1 x 1, though 32 >> 6
        // is 0.
        dims = {std::max(1u, data->m_dims.x >> level), std::max(1u, data->m_dims.y >> level)};
    }
    if (!bits) {
        bits = g_grTexturePlaceholder;
        format = GR_FORMAT_DXT1;
        // Level 0 gives 4, level 1 gives 2 and higher levels 1. The level is capped at 31 because
        // shifting a 32-bit value by 32 or more is undefined.
        const unsigned side = std::min(4u, std::max(1u, 4u >> std::min(level, 31u)));
        dims = {side, side};
    }
    const uint8_t* source[1] = {bits};
    uint8_t* dest[1] = {destBits};
    uint32_t pitches[1] = {destPitch};
    unsigned passes = 0;
    ImgBlt(dest, nullptr, destFormat, pitches, source, nullptr, format, nullptr, dims, 1, 0,
           &passes);
    if (passes > 1)
        GrPerfWarnSlowBlit(__FILE__, __LINE__, u"DdiTextureCubeBlt()", destFormat, format, 0);
}

