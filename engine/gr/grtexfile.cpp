// Texture files: one 2-D data object per (file name, mip key), filled by a
// load queue that the per-frame pump polls within a byte budget.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtex.h"

namespace {

constexpr uint32_t POLL_FRAMES = 10;          // a record is polled at most this often
// Tested after each load, so the file that crosses the limit is still decoded: 60000 bytes and
// then 10000 make 70000, and the pump stops there.
constexpr uint32_t FRAME_BYTES = 0x10000;     // file bytes decoded per frame
constexpr unsigned FILE_TABLE_SLOTS = 8;

// The copy belongs to the record, whose destructor frees it with MemFree.
char16_t* CopyName(const char16_t* name) {
    size_t chars = StrLen(name) + 1;
    auto* copy = static_cast<char16_t*>(MemAlloc(chars * sizeof(char16_t), 0, __FILE__, __LINE__));
    std::memcpy(copy, name, chars * sizeof(char16_t));
    return copy;
}

// The messages of 2-D files, by problem.
const char16_t* const s_texfileMessages[] = {
    nullptr,
    u"Texture '%s' file not found",
    u"Texture '%s' format unrecognized",
    u"Texture '%s' dimensions too small",
    u"Texture '%s' dimensions not a power of two",
};

}  // namespace

CIGrTextureFileKind& IGrTextureFiles() {
    static CIGrTextureFileKind s_files(s_texfileMessages);
    return s_files;
}

// Folds ASCII letters only; other characters keep their case.
std::u16string IGrTextureFoldName(const char16_t* name) {
    std::u16string folded(name);
    for (char16_t& ch : folded)
        if (ch >= u'A' && ch <= u'Z')
            ch = char16_t(ch - u'A' + u'a');
    return folded;
}

// The hash ignores case because operator== does: keys that compare equal must hash equal.
uint32_t CIGrTextureFileKey::GetHash() const {
    return StrHashI(m_name) ^ m_key;
}

bool CIGrTextureFileKey::operator==(const CIGrTextureFileKey& other) const {
    return m_key == other.m_key && !StrCmpI(m_name, other.m_name);
}

// ---------------------------------------------------------------- what both kinds share

CIGrTextureFileKind::CIGrTextureFileKind(const char16_t* const* messages)
    : m_files(FILE_TABLE_SLOTS), m_messages(messages) {}

// A new record enters both the table and the queue. Its poll stamp is the current frame, so one
// made at frame 5 is first polled by the pump at frame 15.
CIGrTextureFileBase::CIGrTextureFileBase(CIGrTextureFileKind& kind, const char16_t* name,
                                         unsigned key)
    : CIGrTextureFileKey{CopyName(name), key}, m_kind(kind), m_lastPoll(kind.m_frame) {
    kind.m_files.Add(this);
    kind.m_queue.InsertTail(this);
}

CIGrTextureFileBase::~CIGrTextureFileBase() {
    if (m_openFile)
        HandleClose(m_openFile);
    // Both links go before the name is freed, since the table's key compares through that name.
    m_hashLink.Unlink();
    m_queueLink.Unlink();
    MemFree(const_cast<char16_t*>(m_name));
}

void CIGrTextureFileBase::Queue() {
    m_kind.m_queue.InsertTail(this);
}

void IGrTextureFileLog(const char16_t* name, const char16_t* format) {
    // Declared outside the branch because name may point at it until the log call. "0x", eight
    // digits and the terminator make the 11 characters allowed below.
    char16_t label[16];
    if (uint32_t id = ExtractArchiveFileId(name, nullptr)) {
        StrPrintf(label, 11, u"%#08x", id);
        name = label;
    }
    LogMsgW(2, format, name);
}

// The order decides which problem is reported: dimensions count only after a successful decode,
// and 2x2 is too small although it is a power of two. Sides may differ, so 256x64 passes.
unsigned IGrTextureFileCheck(int result, Coord2u dims) {
    if (!result)
        return CIGrTextureFileBase::FILE_UNRECOGNIZED;
    if (dims.x <= 3 || dims.y <= 3)
        return CIGrTextureFileBase::FILE_TOO_SMALL;
    if (!MathIsPow2(dims.x) || !MathIsPow2(dims.y))
        return CIGrTextureFileBase::FILE_NOT_POW2;
    return CIGrTextureFileBase::FILE_OK;
}

// Returns 0 only when a disk file cannot be opened. 1 covers a finished load, a file still being
// waited for and a decode problem, which is passed on through Fail. The size is added to *bytes,
// so one total can run over several calls.
int IGrTextureFileLoad(CIGrTextureFileBase* record, bool blocking, uint32_t* bytes) {
    if (!record->IsQueued())
        return 1;
    if (!record->m_openFile) {
        record->m_openFile = GrImageOpenForRead(record->m_name);
        if (!record->m_openFile) {
            if (ExtractArchiveFileId(record->m_name, nullptr))
                return 1;  // not in the archive yet: the pump tries again
            // A disk file that is gone is gone for good: the record leaves
            // the queue, so no later poll finds it half done.
            record->m_queueLink.Unlink();
            record->Fail(CIGrTextureFileBase::FILE_NOT_FOUND);
            return 0;
        }
        record->Queue();
    }
    if (!blocking && !FileIsReady(record->m_openFile))
        return 1;
    uint32_t size = 0;
    const void* content = FileLock(record->m_openFile, &size);
    // Counted before decoding, so a file that turns out to be bad uses up the frame's bytes too.
    if (bytes)
        *bytes += size;
    // Decode has to finish before the unlock, as content is only valid while the file is locked.
    unsigned problem = record->Decode(size, content);
    FileUnlock(record->m_openFile, content);
    HandleClose(record->m_openFile);
    // Cleared so that the destructor does not close the handle again and a later Reload opens the
    // file anew.
    record->m_openFile = nullptr;
    record->m_queueLink.Unlink();
    if (problem)
        record->Fail(problem);
    else
        record->Store();
    return 1;
}

// A polled record goes to the tail stamped with this frame. When the loop meets it again the
// difference is 0, which is below POLL_FRAMES, so the pass ends even if no file was ready.
void CIGrTextureFileKind::Pump() {
    const uint32_t frame = ++m_frame;
    uint32_t total = 0;
    while (CIGrTextureFileBase* record = m_queue.Head()) {
        if (frame - record->m_lastPoll < POLL_FRAMES)
            break;
        record->m_lastPoll = frame;
        record->Queue();  // to the tail: the others go first next time
        // A disk file gone since it was queued leaves the queue with the
        // placeholder shown; its record keeps the name shared.
        IGrTextureFileLoad(record, false, &total);
        if (total >= FRAME_BYTES)
            break;
    }
}

// ---------------------------------------------------------------- 2-D files

int CIGrTexture2dData::DecodeFile(size_t bytes, const void* content, uint8_t*** bits,
                                  unsigned* format, Coord2u* dims, unsigned* levels) {
    int result = GrImageLoadMemory(bytes, content, bits, nullptr, format, dims, levels);
    ASSERT_TEXT(result == (*bits != nullptr), "result == (m_bits != nullptr)");
    return result;
}

uint32_t IGrTextureFrameNumber() {
    return IGrTextureFiles().m_frame;
}

void CIGrTexture2dData::StorePlaceholder() {
    // While this is false, TexmodRun skips every operation on the data but a copy into it, so the
    // placeholder is not edited as if it were the picture.
    m_valid = false;
    uint8_t* level[1] = {g_grTexturePlaceholder};
    SetBits(level, GR_FORMAT_DXT1, {4, 4}, 1, 0, false, nullptr);
}

// Adds a further user's flags to shared data. Blits and modifications need the pixels in memory,
// so valid data without bits is loaded again from its file and the transfer flag is dropped.
void CIGrTexture2dData::MergeFlags(uint32_t flags) {
    if ((m_flags & DDI_TEXTURE_TRANSFER_DEVICE) &&
        (flags & (GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION))) {
        if (m_valid && !m_bits && m_file)
            Reload(false);
        m_flags &= ~DDI_TEXTURE_TRANSFER_DEVICE;
    }
    m_flags |= flags & ~GR_TEXTURE_TRANSFER_OWNERSHIP;
    // Modifiable data always counts as a blit source as well.
    if (m_flags & GR_TEXTURE_ENABLE_MODIFICATION)
        m_flags |= GR_TEXTURE_BLIT_SOURCE;
}

void CIGrTexture2dData::Reload(bool blocking) {
    ASSERT(m_file);
    // Until the load has finished, new changes are queued instead of run on the old pixels.
    m_ready = false;
    m_file->Queue();
    if (blocking && m_file->m_openFile && !m_ready)
        IGrTextureFileLoad(m_file, true, nullptr);
}

HGrTexture GrTextureCreateFromFile(const char16_t* filename, unsigned flags) {
    ASSERT(filename);
    ASSERT(!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP));
    ASSERT(PropIsInteractive());
    bool fresh;
    CIGrTextureFile* record = CIGrTextureFile::Open(IGrTextureFiles(), filename, flags, &fresh);
    CIGrTexture2dData* data = record->m_data;
    if (!fresh)
        data->MergeFlags(flags);
    CIGrTexture* texture;
    // Users who will not modify the texture share one read-only object per data; a modifying user
    // gets an object of their own.
    if (!(flags & GR_TEXTURE_ENABLE_MODIFICATION) && data->m_readOnlyTexture) {
        texture = data->m_readOnlyTexture;
        texture->AddRef();
    } else {
        texture = IGrTextureCreateObject(data, !(flags & GR_TEXTURE_ENABLE_MODIFICATION));
    }
    if (fresh)
        CIGrTextureFile::Start(record);
    HGrTexture handle = HandleCreate(texture, "HGrTexture", GR_KEY_TEXTURE);
    // Drops the reference taken by AddRef or by the creation; from here the handle keeps the
    // texture.
    texture->Release();
    return handle;
}

// Loads go first, so changes waiting for a file that completes in this frame can run in the same
// frame.
void GrTextureProcessFrame() {
    IGrTextureFiles().Pump();
    IGrTextureProcessPending();
}

