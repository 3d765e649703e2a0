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

// A cube file: shared by (name, mip key) in a table of its own and polled
// through a load queue of its own.
class CIGrTextureCubeFile : public CIGrTextureFileBase {
public:
    CIGrTextureCubeFile(const char16_t* name, unsigned key, CIGrTextureCubeData* data);
    ~CIGrTextureCubeFile() override;
    void Queue() override;
    unsigned Decode(size_t bytes, const void* content) override;
    void Store() override;
    void Fail(unsigned problem) override;

    CIGrTextureCubeData* m_data;
    // The decoded faces between Decode and Store.
    uint8_t*** m_faces = nullptr;
    unsigned m_format = GR_FORMATS, m_levels = 0;
    Coord2u m_dims{0, 0};
};

namespace {

constexpr unsigned FILE_TABLE_SLOTS = 8;

std::atomic<unsigned> s_textureCubeCount;
uint32_t s_frame;

CIGrTextureFileTable& Files() {
    static CIGrTextureFileTable s_files(FILE_TABLE_SLOTS);
    return s_files;
}

CIGrTextureFileQueue& TheQueue() {
    static CIGrTextureFileQueue s_queue;
    return s_queue;
}

// The messages of cube files, by problem.
const char16_t* const s_messages[] = {
    nullptr,
    u"Cube texture '%s' file not found",
    u"Cube texture '%s' format unrecognized",
    u"Cube texture '%s' dimensions too small",
    u"Cube texture '%s' dimensions not a power of two",
};

CIGrTextureCubeData* CubeById(uint32_t id) {
    auto* data = static_cast<CIGrTextureData*>(GrIdFromId(DDI_TEXTURE, id));
    ASSERT_TEXT(data->GetType() == DDI_TEXTURE_CUBE, "data.GetType() == DDI_TEXTURE_CUBE");
    return static_cast<CIGrTextureCubeData*>(data);
}

HGrTextureCube Wrap(CIGrTexture* texture) {
    HGrTextureCube handle = HandleCreate(texture, "HGrTextureCube", GR_KEY_TEXTURE);
    texture->Release();
    return handle;
}

}  // namespace

// ---------------------------------------------------------------- files

CIGrTextureCubeFile::CIGrTextureCubeFile(const char16_t* name, unsigned key,
                                         CIGrTextureCubeData* data)
    : CIGrTextureFileBase(name, key, s_frame), m_data(data) {
    Files().Add(this);
    TheQueue().InsertTail(this);
}

CIGrTextureCubeFile::~CIGrTextureCubeFile() {
    MemFree(m_faces);
}

void CIGrTextureCubeFile::Queue() {
    TheQueue().InsertTail(this);
}

unsigned CIGrTextureCubeFile::Decode(size_t bytes, const void* content) {
    ASSERT(!m_faces);
    // Only a DDS file holding a cube is one.
    int result = GrImageLoadCubeMemory(bytes, content, &m_faces, &m_format, &m_dims, &m_levels);
    ASSERT_TEXT(result == (m_faces != nullptr), "result == (bits != NULL)");
    return IGrTextureFileCheck(result, m_dims);
}

void CIGrTextureCubeFile::Store() {
    // The decoded faces are handed over: adopted when their layout is the
    // data's, else copied (the chain the data keeps may differ from the
    // file's) and freed.
    uint8_t*** faces = m_faces;
    m_faces = nullptr;
    m_data->SetBits(faces, m_format, m_dims, m_levels, m_levels, true, nullptr);
}

void CIGrTextureCubeFile::Fail(unsigned problem) {
    MemFree(m_faces);
    m_faces = nullptr;
    IGrTextureFileLog(m_name, s_messages[problem]);
    m_data->StorePlaceholder();
}

// ---------------------------------------------------------------- data

CIGrTextureCubeData::CIGrTextureCubeData(uint32_t flags)
    : m_flags(IGrTextureDeriveFlags(flags)) {
    s_textureCubeCount.fetch_add(1);
}

CIGrTextureCubeData::~CIGrTextureCubeData() {
    MemFree(m_bits);
    m_bits = nullptr;
    delete m_file;
    m_file = nullptr;
    ASSERT_TEXT(s_textureCubeCount.load(), "s_textureCubeCount");
    s_textureCubeCount.fetch_sub(1);
}

bool CIGrTextureCubeData::CheckDimsError(Coord2u dims) {
    return dims.x < 4 || dims.y < 4 || !MathIsPow2(dims.x) || !MathIsPow2(dims.y);
}

void CIGrTextureCubeData::AddOwner(CIGrTexture* texture, bool readOnly) {
    ASSERT_TEXT(!m_ownerCount, "!m_ownerCount");
    AddRef();
    ++m_ownerCount;
    if (readOnly) {
        ASSERT_TEXT(!m_readOnlyTexture, "!m_readOnlyTexture");
        m_readOnlyTexture = texture;
    }
}

void CIGrTextureCubeData::RemoveOwner(CIGrTexture* texture) {
    if (m_readOnlyTexture == texture)
        m_readOnlyTexture = nullptr;
    ASSERT_TEXT(m_ownerCount, "m_ownerCount");
    --m_ownerCount;
    Release();
}

CIGrTextureData* CIGrTextureCubeData::Clone(uint32_t) {
    ASSERT_TEXT(0, "0");
    return nullptr;
}

void CIGrTextureCubeData::GetInfo(Coord2u* dims, unsigned* levels, uint32_t* flags) {
    if (!m_ready && m_file && m_file->m_openFile)
        IGrTextureFileLoad(m_file, true, nullptr);
    m_invalidated = false;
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
    if (m_bits || (m_flags & DDI_TEXTURE_RENDER_TARGET))
        return m_format;
    return GR_FORMAT_DXT1;
}

void CIGrTextureCubeData::SetBits(uint8_t*** faces, unsigned format, Coord2u dims,
                                  unsigned levelsProvided, unsigned levels, bool transfer,
                                  bool* rejected) {
    ASSERT(!m_bits);
    const unsigned count = IGrTextureLevelCount(m_flags, dims, levels);
    const bool adoptable = transfer && faces && ImgIsCubeAllocation(faces, format, dims, count);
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
        m_bits = ImgAllocCube(format, dims, count);
        for (unsigned face = 0; face < CUBE_FACES; ++face)
            GrImageBlt(m_bits[face], nullptr, format, faces[face], nullptr, format, dims,
                       std::min(count, levelsProvided), 0);
    }
    if (transfer && !adoptable)
        MemFree(faces);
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
    m_ready = true;
    Invalidate();
}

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
    const unsigned key = (flags & GR_TEXTURE_NO_MIPS) ? 0 : 1;
    auto* record =
        static_cast<CIGrTextureCubeFile*>(Files().Find(CIGrTextureFileKey{filename, key}));
    const bool fresh = !record;
    CIGrTextureCubeData* data;
    if (record) {
        data = record->m_data;
        data->m_flags |= flags;
    } else {
        data = new CIGrTextureCubeData(flags);
        data->m_name = IGrTextureFoldName(filename);
        record = new CIGrTextureCubeFile(filename, key, data);
    }
    CIGrTexture* texture = data->m_readOnlyTexture;
    if (texture)
        texture->AddRef();
    else
        texture = IGrTextureCreateObject(data, true);
    if (fresh) {
        if (IGrTextureFileLoad(record, false, nullptr)) {
            ASSERT(!data->m_file);
            data->m_file = record;
        } else {
            delete record;
        }
    }
    return Wrap(texture);
}

// ---------------------------------------------------------------- pump and callback

void GrTextureCubeProcessFrame() {
    IGrTextureFilesPump(TheQueue(), ++s_frame);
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
        dims = {std::max(1u, data->m_dims.x >> level), std::max(1u, data->m_dims.y >> level)};
    }
    if (!bits) {
        bits = g_grTexturePlaceholder;
        format = GR_FORMAT_DXT1;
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

void IGrTextureCubeTestReset() {
    s_frame = 0;
}
