// Texture objects, 2-D texture data and the texture callbacks of the driver
// table (see grtex.h).
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "engine/gr/grcube.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtex.h"

// Creates texture objects and 2-D texture data, and answers the back end's queries about them by
// id. A creation call builds the data, fills it through SetBits or marks it ready without bits,
// and wraps it in a texture object and a handle. Invalidate then makes the devices forget the
// data, and the next GetInfo clears the mark, so that later changes are reported again. Partial
// changes gather in one shared list that GrTextureFlushDirtyRects empties. The system copy can go
// once a device holds it; the paths that read bits first call ReloadIfReleased.
std::atomic<unsigned> g_grTextures;  // live 2-D data objects

// Eight bytes 0xFF: one DXT1 block of transparent black (both end points
// 0xFFFF, every index 3).
uint8_t g_grTexturePlaceholder[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

uint32_t g_grTextureGeneration;

namespace {

unsigned s_serial;      // names data made from bits, for tests

CListDecl<CIGrTexture2dData, &CIGrTexture2dData::m_dirtyLink>& DirtyList() {
    static CListDecl<CIGrTexture2dData, &CIGrTexture2dData::m_dirtyLink> s_list;
    return s_list;
}

// Halves per level but never below 1, so long thin textures keep a valid chain: 64 x 16 at level 5
// gives 2 x 1.
Coord2u Tex2dLevelDims(Coord2u dims, unsigned level) {
    return {std::max(1u, dims.x >> level), std::max(1u, dims.y >> level)};
}


// The increment comes first, so the first name is "#1". Copying char by char into UTF-16 is enough
// because the text is plain ASCII. Clones, empty textures and render targets draw from the same
// counter.
std::u16string SerialName() {
    std::string name = "#" + std::to_string(++s_serial);
    return std::u16string(name.begin(), name.end());
}

// Takes over the reference that IGrTextureCreateObject added for its caller. The handle must exist
// before the Release, which would otherwise drop the object's last reference.
HGrTexture Tex2dWrap(CIGrTexture* texture) {
    HGrTexture handle = HandleCreate(texture, "HGrTexture", GR_KEY_TEXTURE);
    texture->Release();  // the handle holds it now
    return handle;
}

// The range check comes first because ImgFmtClassify is then given a real format. Render targets
// do not pass through here, so their sides need not be powers of two.
void CheckCreate(unsigned format, Coord2u dims) {
    ASSERT(format < GR_FORMATS);
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    ASSERT(!CIGrTexture2dData::CheckDimsError(dims));
}

// Every texture data kind shares the id kind; 2-D and cube data are told
// apart by their type.
CIGrTextureData* DataById(uint32_t id) {
    return static_cast<CIGrTextureData*>(GrIdFromId(DDI_TEXTURE, id));
}

// The cast is unchecked, so the type test has to come before it: cube data lives under the same id
// kind and has no 2-D levels to read.
CIGrTexture2dData* Data2dById(uint32_t id) {
    CIGrTextureData* data = DataById(id);
    ASSERT_TEXT(data->GetType() == DDI_TEXTURE_2D, "data.GetType() == DDI_TEXTURE_2D");
    return static_cast<CIGrTexture2dData*>(data);
}

void Tex2dReportSlow(unsigned passes, const char16_t* where, unsigned destFormat,
                unsigned sourceFormat) {
    if (passes > 1)
        GrPerfWarnSlowBlit(__FILE__, __LINE__, where, destFormat, sourceFormat, 0);
}

}  // namespace

// The steps feed each other and must stay in this order: a cursor gains NO_MIPS, and through that
// FULL_DETAIL. Deriving already derived flags changes nothing, which lets IGrTextureMakePrivate
// pass GetFlags() to Clone. The transfer bit is dropped because it describes the bits of one call,
// not the data.
uint32_t IGrTextureDeriveFlags(uint32_t flags) {
    flags &= ~GR_TEXTURE_TRANSFER_OWNERSHIP;
    if (flags & (GR_TEXTURE_CURSOR | DDI_TEXTURE_RENDER_TARGET))
        flags |= GR_TEXTURE_NO_MIPS;
    if (flags & GR_TEXTURE_NO_MIPS)
        flags |= GR_TEXTURE_FULL_DETAIL;
    if (flags & GR_TEXTURE_ENABLE_MODIFICATION)
        flags |= GR_TEXTURE_BLIT_SOURCE;
    return flags;
}

unsigned IGrTextureLevelCount(uint32_t flags, Coord2u dims, unsigned levels) {
    // Tested before NO_MIPS, so an explicit count wins when both flags are set: 3 levels with both
    // gives 3, while 0 levels falls through to 1.
    if (levels && (flags & GR_TEXTURE_FORCE_MIP_LEVELS))
        return levels;
    if (flags & GR_TEXTURE_NO_MIPS)
        return 1;
    return ImgCalcLevelCount(dims);
}

// ---------------------------------------------------------------- texture objects

CIGrTexture::CIGrTexture(CIGrTextureData* data, bool readOnly) : m_data(data) {
    ASSERT(data);
    data->AddOwner(this, readOnly);
}

CIGrTexture::~CIGrTexture() {
    // The callback runs while the object still owns its data, so m_data can be read from it. After
    // RemoveOwner the data may be gone.
    if (m_releaseProc)
        m_releaseProc(this, m_user);
    m_data->RemoveOwner(this);
}

// The object comes back with one reference that belongs to the caller.
CIGrTexture* IGrTextureCreateObject(CIGrTextureData* data, bool readOnly) {
    ASSERT(data);
    auto* texture = new CIGrTexture(data, readOnly);
    texture->AddRef();
    return texture;
}

CIGrTexture* IGrTextureLookup(HGrTexture texture) {
    auto* ptr = static_cast<CIGrTexture*>(HandleGetObject(texture, GR_KEY_TEXTURE));
    ASSERT_TEXT(ptr, "texturePtr");
    return ptr;
}

uint32_t IGrTextureGetType(const CIGrTexture* texture) {
    return texture->m_data->GetType();
}

uint32_t IGrTextureGetId(const CIGrTexture* texture) {
    return texture->m_data->m_id;
}

bool IGrTextureIsReady(const CIGrTexture* texture) {
    return texture->m_data->IsReady();
}

void IGrTextureFlush(CIGrTexture* texture) {
    texture->m_data->Flush();
}

uint32_t IGrTextureGetGeneration() {
    return g_grTextureGeneration;
}

void IGrTextureSetReleaseCallback(CIGrTexture* texture, GrTextureReleaseProc proc,
                                  uintptr_t user) {
    texture->m_releaseProc = proc;
    texture->m_user = user;
}

CIGrTexture2dData* IGrTexture2d(const CIGrTexture* texture) {
    ASSERT(IGrTextureGetType(texture) == DDI_TEXTURE_2D);
    return static_cast<CIGrTexture2dData*>(texture->m_data);
}

// Example: objects A and B share data with an owner count of 2. A change through A gets 0 from
// PrepareModify, A moves to a clone and the count falls to 1. A later change through B then finds
// a single owner and works in place, with no second copy.
void IGrTextureMakePrivate(CIGrTexture* texture) {
    CIGrTextureData* data = texture->m_data;
    if (data->PrepareModify())
        return;
    // Others share the data: this object moves to a copy of its own.
    CIGrTextureData* copy = data->Clone(data->GetFlags());
    // A temporary reference that holds the copy until AddOwner has taken one of its own.
    copy->AddRef();
    data->RemoveOwner(texture);
    texture->m_data = copy;
    copy->AddOwner(texture, false);
    copy->Release();
    ++g_grTextureGeneration;
}

// ---------------------------------------------------------------- what 2-D and cube data share

bool CIGrTextureImageData::CheckDimsError(Coord2u dims) {
    // True means the dims are bad: 2 x 64 and 48 x 64 are refused, 4 x 256 passes.
    return dims.x < 4 || dims.y < 4 || !MathIsPow2(dims.x) || !MathIsPow2(dims.y);
}

void CIGrTextureImageData::AddOwner(CIGrTexture* texture, bool readOnly) {
    // Unmodifiable data gets a single texture object. GrTextureCreateReference keeps to this by
    // making another handle to that object instead of a second owner.
    if (!(m_flags & GR_TEXTURE_ENABLE_MODIFICATION))
        ASSERT(!m_ownerCount);
    // Each owner holds one reference, given back in RemoveOwner. The owner count is kept apart
    // from it because others, such as a queued modification holding its source, can also hold
    // references without being owners.
    AddRef();
    ++m_ownerCount;
    if (readOnly) {
        ASSERT(!m_readOnlyTexture);
        m_readOnlyTexture = texture;
    }
}

void CIGrTextureImageData::RemoveOwner(CIGrTexture* texture) {
    if (m_readOnlyTexture == texture)
        m_readOnlyTexture = nullptr;
    ASSERT(m_ownerCount);
    // Must come before the Release, which may destroy the data. The data can also outlive its last
    // owner while something else still references it.
    if (!--m_ownerCount)
        LastOwnerGone();
    Release();
}

// ---------------------------------------------------------------- 2-D data

CIGrTexture2dData::CIGrTexture2dData(uint32_t flags) : CIGrTextureDataOf(flags) {
    g_grTextures.fetch_add(1);
}

// The bits and the file record go after this.
CIGrTexture2dData::~CIGrTexture2dData() {
    // The chains and lists link the data itself, so it has to leave all of them before its memory
    // goes.
    IGrTextureUnlinkAllModifications(this);
    ASSERT_TEXT(g_grTextures.load(), "s_textureCount");
    g_grTextures.fetch_sub(1);
    IGrTextureDirtyUnlink(this);
    IGrTexturePendingUnlink(this);
}

void CIGrTexture2dData::LastOwnerGone() {
    IGrTextureDropModifications(this);
}

// Drops the system copy once a device has its own. The asserts keep this to data that can be read
// again from its file and that nothing will modify or blit from. Format, dims and levels stay as
// they are, and ReloadIfReleased brings the bits back when needed.
void CIGrTexture2dData::ReleaseBits() {
    ASSERT(!m_modHead);
    ASSERT(m_flags & DDI_TEXTURE_TRANSFER_DEVICE);
    ASSERT(!(m_flags & GR_TEXTURE_BLIT_SOURCE));
    ASSERT(!(m_flags & GR_TEXTURE_ENABLE_MODIFICATION));
    ASSERT(m_file);
    MemFree(m_bits);
    m_bits = nullptr;
}

// The clone starts without bits and not ready; the copy that fills it may run at once or wait in
// the chains. It gets a serial name even when the source came from a file. Data whose bits may be
// released is refused as a source.
CIGrTextureData* CIGrTexture2dData::Clone(uint32_t flags) {
    ASSERT(!(m_flags & DDI_TEXTURE_TRANSFER_DEVICE));
    auto* copy = new CIGrTexture2dData(flags);
    copy->m_name = SerialName();
    copy->m_valid = m_valid;
    IGrTextureQueueCopy(copy, this);
    return copy;
}

// The result tells that an attempt was made, not that an image arrived: a bad file also gives
// true.
bool CIGrTexture2dData::FinishLoad() {
    if (m_ready || !m_file || !m_file->m_openFile)
        return false;
    IGrTextureFileLoad(m_file, true, nullptr);
    return true;
}

// The file comes first, because the queued modifications need its image to work on. They are then
// forced, whatever is left of the frame's budget.
void CIGrTexture2dData::Flush() {
    if (!m_ready)
        FinishLoad();
    IGrTextureProcessModifications(this, true);
}

void CIGrTexture2dData::ReloadIfReleased() {
    // The valid mark keeps a file that already failed from being read again at every query.
    if (!m_bits && m_valid && (m_flags & DDI_TEXTURE_TRANSFER_DEVICE) && m_file)
        Reload(true);
}

void CIGrTexture2dData::GetInfo(Coord2u* dims, unsigned* levels, uint32_t* flags) {
    if (m_modHead || !m_ready) {
        if (!m_ready)
            FinishLoad();
        IGrTextureProcessModifications(this, true);
    }
    // The back end is asking now, so it must hear of later changes: while the mark is set,
    // Invalidate and MarkDirty return at once. The load above sets the mark through SetBits, so
    // clearing it earlier would have no lasting effect.
    m_invalidated = false;
    ReloadIfReleased();
    // Describes the placeholder block that DdiTextureBlt will deliver. Render targets have no bits
    // either but report their real size; an empty texture reports 4 x 4 until it has bits.
    if (!m_bits && !IsRenderTarget()) {
        *dims = {4, 4};
        *levels = 1;
    } else {
        *dims = m_dims;
        *levels = m_levels;
    }
    *flags = m_flags;
}

unsigned CIGrTexture2dData::GetFormat() {
    // The answer has to match the placeholder when there are no bits, even if m_format already
    // names another format. Unlike GetInfo, this does not force a pending load.
    if (!m_bits) {
        ReloadIfReleased();
        if (!m_bits && !IsRenderTarget())
            return GR_FORMAT_DXT1;
    }
    return m_format;
}

const uint8_t* CIGrTexture2dData::GetLevel(unsigned level, unsigned* format, Coord2u* dims) {
    ASSERT(!(m_flags & DDI_TEXTURE_RENDER_TARGET));
    ReloadIfReleased();
    // GR_FORMATS marks the missing image, and the dims are those of a 4 x 4 chain: 4, 2, 1 for
    // levels 0, 1, 2. DdiTextureBlt relies on these dims when it puts the placeholder in.
    if (!m_bits) {
        *format = GR_FORMATS;
        *dims = {std::max(1u, 4u >> level), std::max(1u, 4u >> level)};
        return nullptr;
    }
    ASSERT(level < m_levels);
    *format = m_format;
    *dims = Tex2dLevelDims(m_dims, level);
    return m_bits[level];
}

int CIGrTexture2dData::PrepareModify() {
    // Zero tells the caller to clone first. Nothing has been touched yet, so the other owners keep
    // the file record and its sharing.
    if (m_ownerCount > 1)
        return 0;
    if (m_file) {
        // A changed texture is never found again by its file name.
        if (!m_file->IsQueued()) {
            delete m_file;
            m_file = nullptr;
        } else {
            // The load still needs this record to deliver its image, so it stays alive and just
            // leaves the table. The next open of the same name then builds new data.
            m_file->Unshare();
        }
    }
    return 1;
}

int CIGrTexture2dData::Save(const char16_t* path) {
    // Nothing is loaded or reloaded here, so the caller must see to it that the bits are present.
    ASSERT(m_bits);
    return GrImageSaveFile(path, m_bits, nullptr, m_format, m_dims, m_levels);
}

// levelsProvided is what the bits contain, levels what the caller asks to keep. With transfer the
// bits belong to this call on every path: they are adopted or freed. Data that already has bits
// must have released them before.
void CIGrTexture2dData::SetBits(uint8_t** bits, unsigned format, Coord2u dims,
                                unsigned levelsProvided, unsigned levels, bool transfer,
                                bool* rejected) {
    ASSERT(!m_bits);
    if (rejected)
        *rejected = false;
    if ((m_flags & GR_TEXTURE_CURSOR) && (dims.x != 32 || dims.y != 32)) {
        LogMsg(2, "Cursor dimensions must be %ux%u", 32u, 32u);
        if (transfer)
            MemFree(bits);  // handed over: nobody else frees them
        return;
    }
    const unsigned count = IGrTextureLevelCount(m_flags, dims, levels);
    // Adoption needs a block laid out as ImgAlloc would lay it out for the full kept chain, since
    // m_bits is later freed and indexed as such. A transfer that fails this test is copied, freed
    // and reported through rejected.
    bool adoptable = transfer && bits && ImgIsAllocation(bits, format, dims, count, nullptr);
    if (rejected)
        *rejected = transfer && !adoptable;
    m_format = format;
    m_dims = dims;
    m_levels = count;
    if (!bits || IsRenderTarget()) {
        m_bits = nullptr;
        if (transfer)
            MemFree(bits);
    } else if (adoptable) {
        m_bits = bits;
    } else {
        m_bits = ImgAlloc(format, dims, count, nullptr);
        GrImageBlt(m_bits, nullptr, format, bits, nullptr, format, dims,
                   std::min(count, levelsProvided), 0);
        if (transfer)
            MemFree(bits);
    }
    // Example: with 2 levels provided and 5 kept, the blit above copies 2 and the remaining 3 are
    // built here. An adopted block with too few levels filled in is completed the same way.
    if (m_bits && levelsProvided && levelsProvided < count)
        GrImageBuildMips(m_bits, nullptr, format, dims, levelsProvided, count, 0.0f);
    // Set before the chain is run, because modifications wait for data that is not ready. They run
    // unforced here, so some may stay queued for the frame pump.
    m_ready = true;
    Invalidate();
    if (m_modHead)
        IGrTextureProcessModifications(this, false);
}

void CIGrTexture2dData::Invalidate() {
    if (m_invalidated)
        return;
    m_invalidated = true;
    // The whole texture will be fetched again, which makes a waiting partial update pointless.
    IGrTextureDirtyUnlink(this);
    GrIdRelease(DDI_TEXTURE, m_id);
}

// The rectangle's far edges are exclusive, and one box covers all changes until the flush: 0,0,8,8
// followed by 16,4,32,12 gives 0,0,32,12. While the data is not in the list, m_dirty holds old
// values and is overwritten, not widened.
void CIGrTexture2dData::MarkDirty(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    if (m_invalidated)
        return;  // the whole texture goes again
    if (!m_dirtyLink.IsLinked()) {
        m_dirty[0] = x0, m_dirty[1] = y0, m_dirty[2] = x1, m_dirty[3] = y1;
        DirtyList().InsertTail(this);
        return;
    }
    m_dirty[0] = std::min(m_dirty[0], x0);
    m_dirty[1] = std::min(m_dirty[1], y0);
    m_dirty[2] = std::max(m_dirty[2], x1);
    m_dirty[3] = std::max(m_dirty[3], y1);
}

void IGrTextureDirtyUnlink(CIGrTexture2dData* data) {
    if (data->m_dirtyLink.IsLinked())
        DirtyList().Unlink(data);
}

void GrTextureFlushDirtyRects() {
    while (CIGrTexture2dData* data = DirtyList().Head()) {
        // Taking the head out is what ends the loop, and a MarkDirty after this point starts a
        // fresh rectangle.
        DirtyList().Unlink(data);
        GrIdUpdateTexture(data->m_id, data->m_dirty);
    }
}

// ---------------------------------------------------------------- creation

CIGrTexture* IGrTextureCreate(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels,
                              unsigned flags) {
    ASSERT(bits);
    CheckCreate(format, dims);
    ASSERT(levels);
    ASSERT(PropIsInteractive());
    auto* data = new CIGrTexture2dData(flags);
    data->m_name = SerialName();
    // The transfer bit is read from the caller's flags, because the data's own copy has lost it in
    // IGrTextureDeriveFlags.
    data->SetBits(bits, format, dims, levels, levels, flags & GR_TEXTURE_TRANSFER_OWNERSHIP,
                  nullptr);
    return IGrTextureCreateObject(data, !(flags & GR_TEXTURE_ENABLE_MODIFICATION));
}

HGrTexture GrTextureCreate(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels,
                           unsigned flags) {
    return Tex2dWrap(IGrTextureCreate(bits, format, dims, levels, flags));
}

HGrTexture GrTextureCreateEmpty(unsigned format, Coord2u dims, unsigned levels, unsigned flags) {
    CheckCreate(format, dims);
    // An explicit count would be ignored without the force flag, so asking for one without it is
    // refused. Zero lets the flags decide.
    ASSERT(!levels || (flags & GR_TEXTURE_FORCE_MIP_LEVELS));
    ASSERT(PropIsInteractive());
    // Modification is switched on whatever the caller passed, since changes are the way such a
    // texture gets its contents.
    auto* data = new CIGrTexture2dData(flags | GR_TEXTURE_ENABLE_MODIFICATION);
    data->m_name = SerialName();
    data->m_format = format;
    data->m_dims = dims;
    // Uses the derived flags, not the caller's, so that a cursor counts as having no mips.
    data->m_levels = IGrTextureLevelCount(data->m_flags, dims, levels);
    data->m_ready = true;
    data->Invalidate();
    return Tex2dWrap(IGrTextureCreateObject(data, false));
}

HGrTexture GrTextureCreateRenderTargetFormat(Coord2u dims, unsigned format, int resident) {
    ASSERT(format < GR_FORMATS);
    ASSERT(PropIsInteractive());
    uint32_t flags = DDI_TEXTURE_RENDER_TARGET | GR_TEXTURE_FORCE_MIP_LEVELS |
                     GR_TEXTURE_FULL_DETAIL | (resident ? GR_TEXTURE_RESIDENT : 0);
    auto* data = new CIGrTexture2dData(flags);
    data->m_name = SerialName();
    data->m_format = format;
    data->m_dims = dims;
    data->m_levels = 1;
    data->m_ready = true;
    data->Invalidate();
    return Tex2dWrap(IGrTextureCreateObject(data, true));
}

HGrTexture GrTextureCreateRenderTarget(Coord2u dims, int withAlpha) {
    return GrTextureCreateRenderTargetFormat(
        dims, withAlpha ? GR_FORMAT_ARGB8888 : GR_FORMAT_XRGB8888, 0);
}

void GrTextureResizeRenderTarget(HGrTexture texture, Coord2u dims, unsigned format) {
    CIGrTexture2dData* data = IGrTexture2d(IGrTextureLookup(texture));
    ASSERT(data->GetFlags() & DDI_TEXTURE_RENDER_TARGET);
    data->m_dims = dims;
    data->m_format = format;
    // Called directly instead of through Invalidate, which does nothing while its mark is still
    // set. Devices are told of the new size at every resize this way.
    GrIdRelease(DDI_TEXTURE, data->m_id);
}

HGrTexture GrTextureCreateReference(HGrTexture texture) {
    CIGrTexture* ptr = IGrTextureLookup(texture);
    // Modifiable data gets a second texture object, so a later change through either handle can
    // split them. Otherwise both handles refer to one object, and its release callback runs once,
    // when that object goes.
    if (ptr->m_data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION)
        return Tex2dWrap(IGrTextureCreateObject(ptr->m_data, false));
    return HandleCreate(ptr, "HGrTexture", GR_KEY_TEXTURE);
}

unsigned GrTextureSampleAlpha(HGrTexture texture, const float uv[2], unsigned level) {
    CIGrTexture* ptr = IGrTextureLookup(texture);
    CIGrTexture2dData* data = IGrTexture2d(ptr);
    data->ReloadIfReleased();
    // Sampling needs the finished image now, so a pending load and queued modifications are forced
    // instead of waiting for the pump.
    if (data->m_modHead || !data->m_ready) {
        data->FinishLoad();
        data->Flush();
    }
    // A level past the end reads the smallest one: level 9 of 7 becomes 6. Data without levels
    // skips GetLevel altogether and answers 255.
    if (data->m_levels && level >= data->m_levels)
        level = data->m_levels - 1;
    unsigned format;
    Coord2u dims;
    const uint8_t* bits = data->m_levels ? data->GetLevel(level, &format, &dims) : nullptr;
    if (!bits)
        return 255;
    return ImgSample(bits, format, dims, uv[0], uv[1]);
}

// ---------------------------------------------------------------- callbacks 30 to 37

void DdiTextureReleaseBits(uint32_t textureId) {
    DataById(textureId)->ReleaseBits();
}

void DdiTextureBlt(uint32_t textureId, uint8_t* destBits, uint32_t destFormat,
                   uint32_t destPitch, uint32_t level) {
    CIGrTexture2dData* data = Data2dById(textureId);
    unsigned format;
    Coord2u dims;
    const uint8_t* bits = data->GetLevel(level, &format, &dims);
    if (!bits) {
        bits = g_grTexturePlaceholder;
        format = GR_FORMAT_DXT1;
    }
    // The pointer already stands at the wanted level, so ImgBlt is given chains of a single level.
    const uint8_t* source[1] = {bits};
    uint8_t* dest[1] = {destBits};
    uint32_t pitches[1] = {destPitch};
    unsigned passes = 0;
    ImgBlt(dest, nullptr, destFormat, pitches, source, nullptr, format, nullptr, dims, 1, 0,
           &passes);
    Tex2dReportSlow(passes, u"DdiTextureBlt()", destFormat, format);
}

void DdiTextureBltRect(uint32_t textureId, uint8_t* const* destLevels, uint32_t format,
                       const uint32_t position[2], const uint32_t dims[2],
                       const uint32_t* pitches, const uint32_t rect[4], uint32_t levelCount) {
    // An id that is no longer valid is passed over quietly, as is data without bits below: no
    // placeholder is written for a partial update.
    if (!GrIdGetManager(DDI_TEXTURE).IsValid(textureId))
        return;
    CIGrTexture2dData* data = Data2dById(textureId);
    ASSERT(!(data->m_flags & DDI_TEXTURE_RENDER_TARGET));
    data->ReloadIfReleased();
    if (!data->m_bits)
        return;
    unsigned passes = 0;
    ImgBltRect(destLevels, nullptr, format, {position[0], position[1]}, {dims[0], dims[1]},
               pitches, data->m_bits, nullptr, data->m_format, {rect[0], rect[1], rect[2], rect[3]},
               data->m_dims, nullptr, std::min<unsigned>(levelCount, data->m_levels), 0, &passes);
    Tex2dReportSlow(passes, u"DdiTextureBltRect()", format, data->m_format);
}

void DdiTextureGetInfo(uint32_t textureId, uint32_t dims[2], uint32_t* levels,
                       uint32_t* flags) {
    Coord2u d;
    unsigned n;
    DataById(textureId)->GetInfo(&d, &n, flags);
    dims[0] = d.x;
    dims[1] = d.y;
    *levels = n;
}

// Lists substitutes in order of preference for a back end that cannot take the format itself. For
// RGB888 that is ARGB8888, RGB565, RGB555, ARGB1555, ARGB4444. No format yields more than nine
// entries, which the array in DdiTextureGetFormat must be able to hold.
unsigned GrTextureFormatCandidates(unsigned format, unsigned* out) {
    unsigned n = 0;
    uint32_t cls = ImgFmtClassify(format);
    // Bump data has no substitute, so any choice above 0 fails for it.
    if (cls & IMG_FMT_BUMP_DUDV)
        return 0;
    if (cls & IMG_FMT_PACKED_LUMINANCE)
        out[n++] = GR_FORMAT_AL88;
    if (format == GR_FORMAT_RGB888)
        out[n++] = GR_FORMAT_ARGB8888;
    else if (format == GR_FORMAT_RGB555)
        out[n++] = GR_FORMAT_ARGB1555;
    else if (format == GR_FORMAT_DXTA)
        out[n++] = GR_FORMAT_DXT5;
    else if (format == GR_FORMAT_DXT1)
        out[n++] = GR_FORMAT_DXT3;
    if (!(cls & IMG_FMT_ALPHA)) {
        if (format != GR_FORMAT_RGB565)
            out[n++] = GR_FORMAT_RGB565;
        if (format != GR_FORMAT_RGB555)
            out[n++] = GR_FORMAT_RGB555;
    }
    // RGB555 is left out because it was already given ARGB1555 above.
    if (!(cls & IMG_FMT_ALPHA_MULTIBIT) && format != GR_FORMAT_RGB555 &&
        format != GR_FORMAT_ARGB1555)
        out[n++] = GR_FORMAT_ARGB1555;
    if (format != GR_FORMAT_ARGB4444)
        out[n++] = GR_FORMAT_ARGB4444;
    if (!(cls & IMG_FMT_ALPHA)) {
        // ARGB8888 already leads the list for this format, so going on would offer it the format
        // itself.
        if (format == GR_FORMAT_RGB888)
            return n;
        out[n++] = GR_FORMAT_RGB888;
        if (format != GR_FORMAT_XRGB8888)
            out[n++] = GR_FORMAT_XRGB8888;
    }
    if (format != GR_FORMAT_RGB888 && format != GR_FORMAT_ARGB8888)
        out[n++] = GR_FORMAT_ARGB8888;
    return n;
}

int DdiTextureGetFormat(uint32_t textureId, uint32_t choice, uint32_t* format,
                        uint32_t* bitCount) {
    unsigned own = DataById(textureId)->GetFormat();
    *format = GR_FORMATS;
    if (bitCount)
        *bitCount = 0;
    if (own >= GR_FORMATS)
        return 0;
    unsigned answer = own;
    // Choice 0 is the data's own format, choice k the candidate at k - 1. For RGB888, choice 5
    // gives ARGB4444 and choice 6 returns 0, with the format left at GR_FORMATS, so a caller can
    // count upwards until it gets 0.
    if (choice) {
        unsigned candidates[16];
        unsigned n = GrTextureFormatCandidates(own, candidates);
        if (choice > n)
            return 0;
        answer = candidates[choice - 1];
    }
    *format = answer;
    if (bitCount)
        *bitCount = ImgFmtGetBitCount(answer);
    return 1;
}

uint32_t DdiTextureGetType(uint32_t textureId) {
    return DataById(textureId)->GetType();
}

int DdiTextureIsValid(uint32_t textureId) {
    return GrIdGetManager(DDI_TEXTURE).IsValid(textureId);
}

